// e2e_driver: runs one case of a script against real Windows (or Wine) services: starts a
// program with an exact raw command line, finds its message boxes, checks files and processes
// while a box is up, dismisses the boxes and checks the exit status. Plain Win32 only, so the
// same driver runs on Windows; every wait has a deadline.
//
// Command line:
//   e2e_driver.exe [options] SCRIPT CASE RECORD   run case CASE of SCRIPT, record to RECORD
//   e2e_driver.exe --warm-up                      create and destroy one window (exit 0 if it
//                                                 worked), for a freshly started wineserver
// Options:
//   --set NAME=VALUE   define ${NAME} for the script (repeatable)
//   --timeout-ms N     deadline of every wait (default 30000)
//   --echo             also print each box, each `show` and each failure on standard output
// Exit status: 0 every check passed; 1 a check failed or a wait ran out; 2 bad usage, script
// or set-up. The record file gets every step, every box byte for byte (escaped) and every
// failure; it is a file because a crashing program's debugger output goes to standard output.
//
// Script: lines of blank-separated words; `#` starts a comment line; `case NAME` starts a case,
// whose steps run in order in the current directory until the first failed check. A table:
// `template NAME` starts steps that use ${1}, ${2}, ...; each `row CASE TEMPLATE WORD...` is a
// case that runs the template with its words. A word is
// bare or "quoted", with \n \t \r \\ \" \$ \xHH escapes in either. ${...} is replaced in any
// word: ${NAME} (from --set or `set`; ${dir} is the current directory), ${pid:HELD} (a held
// process's id in decimal), ${sys:CODE} (FormatMessageA's text for a decimal error code, as the
// system in use words it), ${reason:CODE} (the same, or where the system has no text the
// updater's line naming the code), ${repeat:N:TEXT} (TEXT N times).
// Steps:
//   set NAME VALUE            define ${NAME}
//   mkdir PATH                create a directory
//   write PATH TEXT           create or replace PATH holding exactly TEXT (and its folders)
//   copy FROM TO              copy a file (replacing TO; creating its folders)
//   fill PATH BYTES TEXT      create or replace PATH holding BYTES bytes: TEXT repeated
//   hold NAME [PATH]          start a process that stays alive (this exe, suspended); with
//                             PATH it holds that file open without any sharing
//   end NAME                  end a held process and wait until it has ended
//   alive NAME / ended NAME   check a held process, or `program` (the one `run` started)
//   run EXE CMDLINE           start EXE with CMDLINE as its exact command line; the boxes of
//                             that process are the ones watched from then on
//   watch-all                 watch the boxes of every process but this one
//   watch-id PATH             wait until PATH exists and holds a process id (decimal); that
//                             process becomes the program: its boxes are watched, `exit` and
//                             `alive program` are about it (for a process started by another)
//   box [CAPTION TEXT [cut N]]  wait for a box, record it, and compare it (TEXT cut after its
//                             first N bytes when `cut N` is given)
//   no-box MS                 check that no box appears within MS milliseconds
//   ok                        dismiss the current box with OK and wait until it is gone
//   await-user [MS]           wait up to MS milliseconds (or the deadline of every wait) until
//                             somebody dismisses the box
//   exit STATUS               wait for the program's end (failing on any box meanwhile) and
//                             compare its exit status (decimal, or `any`)
//   file PATH TEXT            check that PATH holds exactly TEXT
//   same PATH OTHER           check that two files hold the same bytes
//   missing PATH              check that PATH does not exist
//   files DIR [NAME]...       check that folder DIR holds exactly these entries (any order)
//   wait-file PATH            wait until PATH exists
//   wait-for PATH TEXT        wait until PATH holds TEXT somewhere
//   show PATH                 record (and echo) the contents of PATH
//   rect PATH                 write the current box's place on the screen to PATH, as an X
//                             geometry (WIDTHxHEIGHT+LEFT+TOP)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const DWORD kDefaultTimeoutMs = 30000;
const DWORD kPollMs = 10;
const char kBoxClass[] = "#32770";
const int kBoxTextId = 0xFFFF;
const int kMaxBoxChars = 8192;

struct Held {
    HANDLE process;  // cppcheck-suppress unusedStructMember ; used through the map of held ones
    DWORD processId; // cppcheck-suppress unusedStructMember ; used through the map of held ones
};

struct Driver {
    HANDLE record;
    bool echo;
    DWORD timeoutMs;
    std::map<std::string, std::string> variables;
    std::map<std::string, Held> held;
    HANDLE program;      // the process `run` started, or 0
    DWORD programId;     // its id
    bool watchAll;       // watch every process's boxes, not only the program's
    HWND box;            // the current box, or 0
    std::string failure; // why the case failed; empty while it passes
};

// ---- Recording ------------------------------------------------------------------------------

std::string Escaped(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c >= 127) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void Record(Driver* driver, const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(driver->record, text.data(), static_cast<DWORD>(text.size()), &written, 0);
}

void Echo(Driver* driver, const std::string& text) {
    if (driver->echo) {
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }
}

void Fail(Driver* driver, const std::string& why) {
    if (driver->failure.empty()) {
        driver->failure = why;
    }
    Record(driver, "FAIL: " + why);
    Echo(driver, "FAIL: " + why + "\n");
}

std::string Decimal(unsigned long value) {
    char digits[24];
    snprintf(digits, sizeof digits, "%lu", value);
    return digits;
}

// ---- Files ----------------------------------------------------------------------------------

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bytes->clear();
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    for (;;) {
        if (ReadFile(file, buffer, sizeof buffer, &got, 0) == FALSE) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes->append(buffer, got);
    }
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, 0);
    CloseHandle(file);
    return ok != FALSE && written == bytes.size();
}

// Creates the folders above path that don't exist yet.
// The path is walked character by character (CharNextA, in the code page in use), so the
// second byte of a double-byte character is never taken for a backslash.
void CreateParents(const std::string& path) {
    const char* begin = path.c_str();
    for (const char* at = begin; *at != '\0'; at = CharNextA(at)) {
        if (*at == '\\' && at != begin) {
            CreateDirectoryA(std::string(begin, at).c_str(), 0);
        }
    }
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- Words and substitutions ----------------------------------------------------------------

std::string SystemText(DWORD code) {
    char* text = 0;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_FROM_SYSTEM,
                                  0, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, 0);
    std::string result;
    if (length != 0 && text != 0) {
        result.assign(text, length);
    }
    if (text != 0) {
        LocalFree(text);
    }
    return result;
}

// The value of one ${...}; false (and a failure) for an unknown one.
bool Substitute(Driver* driver, const std::string& name, std::string* value) {
    if (name.compare(0, 4, "pid:") == 0) {
        std::map<std::string, Held>::iterator it = driver->held.find(name.substr(4));
        if (it == driver->held.end()) {
            Fail(driver, "no held process " + name.substr(4));
            return false;
        }
        *value = Decimal(it->second.processId);
        return true;
    }
    if (name.compare(0, 4, "sys:") == 0) {
        DWORD code = static_cast<DWORD>(strtoul(name.c_str() + 4, 0, 10));
        *value = SystemText(code);
        if (value->empty()) {
            Fail(driver, "the system has no text for " + name.substr(4));
            return false;
        }
        return true;
    }
    if (name.compare(0, 7, "reason:") == 0) {
        // As the updater's failure box words a code: the system's text, or where the system
        // has none a line that names the code.
        DWORD code = static_cast<DWORD>(strtoul(name.c_str() + 7, 0, 10));
        *value = SystemText(code);
        if (value->empty()) {
            char line[96];
            snprintf(line, sizeof line,
                     "System error %lu (0x%08lX); the system has no text for it.",
                     static_cast<unsigned long>(code), static_cast<unsigned long>(code));
            *value = line;
        }
        return true;
    }
    if (name.compare(0, 7, "repeat:") == 0) {
        size_t colon = name.find(':', 7);
        if (colon == std::string::npos) {
            Fail(driver, "bad ${" + name + "}");
            return false;
        }
        unsigned long count = strtoul(name.c_str() + 7, 0, 10);
        value->clear();
        for (unsigned long i = 0; i < count; ++i) {
            *value += name.substr(colon + 1);
        }
        return true;
    }
    if (name == "dir") {
        char directory[MAX_PATH];
        DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
        value->assign(directory, length < sizeof directory ? length : 0);
        return true;
    }
    std::map<std::string, std::string>::iterator it = driver->variables.find(name);
    if (it == driver->variables.end()) {
        Fail(driver, "no variable " + name);
        return false;
    }
    *value = it->second;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Appends the character that the escape at line[*at] (just after the backslash) stands for.
void ReadEscape(const std::string& line, size_t* at, std::string* word) {
    char escaped = line[*at];
    ++*at;
    if (escaped == 'n') {
        *word += '\n';
    } else if (escaped == 't') {
        *word += '\t';
    } else if (escaped == 'r') {
        *word += '\r';
    } else if (escaped == 'x' && *at + 1 < line.size() && HexDigit(line[*at]) >= 0 &&
               HexDigit(line[*at + 1]) >= 0) {
        *word += static_cast<char>(HexDigit(line[*at]) * 16 + HexDigit(line[*at + 1]));
        *at += 2;
    } else {
        *word += escaped; // \\ \" \$ and any other escaped character stand for themselves
    }
}

// Appends the value of the ${...} at line[*at] (at the dollar sign). False on a bad one.
bool ReadSubstitution(Driver* driver, const std::string& line, size_t* at, std::string* word) {
    size_t end = line.find('}', *at + 2);
    if (end == std::string::npos) {
        Fail(driver, "unclosed ${ in: " + line);
        return false;
    }
    std::string value;
    if (!Substitute(driver, line.substr(*at + 2, end - *at - 2), &value)) {
        return false;
    }
    *word += value;
    *at = end + 1;
    return true;
}

// Reads the word at line[*at], bare or quoted. False on a bad one.
bool ReadWord(Driver* driver, const std::string& line, size_t* at, std::string* word) {
    bool quoted = line[*at] == '"';
    if (quoted) {
        ++*at;
    }
    while (*at < line.size()) {
        char c = line[*at];
        if (quoted && c == '"') {
            ++*at;
            return true;
        }
        if (!quoted && IsBlank(c)) {
            return true;
        }
        if (c == '\\' && *at + 1 < line.size()) {
            ++*at;
            ReadEscape(line, at, word);
        } else if (c == '$' && *at + 1 < line.size() && line[*at + 1] == '{') {
            if (!ReadSubstitution(driver, line, at, word)) {
                return false;
            }
        } else {
            *word += c;
            ++*at;
        }
    }
    if (quoted) {
        Fail(driver, "unclosed quote in: " + line);
        return false;
    }
    return true;
}

// Splits a script line into words, resolving escapes and ${...}. False on a bad line.
bool SplitWords(Driver* driver, const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t at = 0;
    while (at < line.size()) {
        if (IsBlank(line[at])) {
            ++at;
            continue;
        }
        std::string word;
        if (!ReadWord(driver, line, &at, &word)) {
            return false;
        }
        words->push_back(word);
    }
    return true;
}

// ---- Processes and boxes --------------------------------------------------------------------

struct BoxSearch {
    DWORD processId; // 0: any process but this one
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
    // EnumWindows hands back the pointer it was given as an LPARAM.
    BoxSearch* search =
        reinterpret_cast<BoxSearch*>(parameter); // NOLINT(performance-no-int-to-ptr)
    char className[64];
    if (GetClassNameA(window, className, sizeof className) == 0 ||
        strcmp(className, kBoxClass) != 0 || IsWindowVisible(window) == FALSE) {
        return TRUE;
    }
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    bool wanted =
        search->processId != 0 ? owner == search->processId : owner != GetCurrentProcessId();
    if (!wanted) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

HWND CurrentBox(Driver* driver) {
    BoxSearch search = {driver->watchAll ? 0 : driver->programId, 0};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool ProgramEnded(Driver* driver) {
    return driver->program == 0 || WaitForSingleObject(driver->program, 0) == WAIT_OBJECT_0;
}

// Records a box and returns its caption and text.
void RecordBox(Driver* driver, HWND box, std::string* caption, std::string* text) {
    std::vector<char> buffer(kMaxBoxChars);
    int captionLength = GetWindowTextA(box, buffer.data(), kMaxBoxChars);
    caption->assign(buffer.data(), captionLength > 0 ? captionLength : 0);
    UINT textLength = GetDlgItemTextA(box, kBoxTextId, buffer.data(), kMaxBoxChars);
    text->assign(buffer.data(), textLength);
    Record(driver, "box caption[" + Decimal(caption->size()) + "]=\"" + Escaped(*caption) +
                       "\" text[" + Decimal(text->size()) + "]=\"" + Escaped(*text) + "\"");
    Echo(driver, "[box] " + *caption + "\n" + *text + "\n");
}

bool WaitForBox(Driver* driver) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND box = CurrentBox(driver);
        if (box != 0) {
            driver->box = box;
            return true;
        }
        if (!driver->watchAll && ProgramEnded(driver)) {
            Fail(driver, "the program ended without showing a box");
            return false;
        }
        if (GetTickCount() - start > driver->timeoutMs) {
            Fail(driver, "no box within " + Decimal(driver->timeoutMs) + " ms");
            return false;
        }
        Sleep(kPollMs);
    }
}

// Waits until the current box has gone (or its process has ended).
bool WaitBoxGone(Driver* driver, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(driver->box) != FALSE && !(!driver->watchAll && ProgramEnded(driver))) {
        if (GetTickCount() - start > timeoutMs) {
            Fail(driver, "the box is still there after " + Decimal(timeoutMs) + " ms");
            return false;
        }
        Sleep(kPollMs);
    }
    driver->box = 0;
    return true;
}

bool StartHeld(Driver* driver, const std::string& name, const std::string* path) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(0, self, sizeof self);
    if (length == 0 || length >= sizeof self) {
        Fail(driver, "GetModuleFileNameA failed");
        return false;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (path != 0) {
        // An inheritable handle without sharing, handed to the held process and then closed here,
        // so the file is held open by that process alone.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
        file = CreateFileA(path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, 0);
        if (file == INVALID_HANDLE_VALUE) {
            Fail(driver, "cannot open " + *path + ": error " + Decimal(GetLastError()));
            return false;
        }
    }
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    std::string quoted = "\"" + std::string(self) + "\" --held";
    std::vector<char> commandLine(quoted.begin(), quoted.end());
    commandLine.push_back('\0');
    BOOL started = CreateProcessA(self, commandLine.data(), 0, 0, path != 0 ? TRUE : FALSE,
                                  CREATE_SUSPENDED, 0, 0, &startup, &info);
    DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    if (started == FALSE) {
        Fail(driver, "cannot start a held process: error " + Decimal(error));
        return false;
    }
    CloseHandle(info.hThread);
    Held held = {info.hProcess, info.dwProcessId};
    driver->held[name] = held;
    Record(driver, "held " + name + " pid " + Decimal(info.dwProcessId));
    return true;
}

bool EndProcess(Driver* driver, HANDLE process) {
    TerminateProcess(process, 0);
    if (WaitForSingleObject(process, driver->timeoutMs) != WAIT_OBJECT_0) {
        Fail(driver, "a process did not end within " + Decimal(driver->timeoutMs) + " ms");
        return false;
    }
    return true;
}

bool StartProgram(Driver* driver, const std::string& exe, const std::string& commandLine) {
    Record(driver, "run exe=\"" + Escaped(exe) + "\" cmdline=\"" + Escaped(commandLine) + "\"");
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back('\0');
    if (CreateProcessA(exe.c_str(), writable.data(), 0, 0, FALSE, 0, 0, 0, &startup, &info) ==
        FALSE) {
        Fail(driver, "cannot start " + exe + ": error " + Decimal(GetLastError()));
        return false;
    }
    CloseHandle(info.hThread);
    driver->program = info.hProcess;
    driver->programId = info.dwProcessId;
    driver->watchAll = false;
    return true;
}

bool WaitExit(Driver* driver, const std::string& expected) {
    if (driver->program == 0) {
        Fail(driver, "exit: no program was started");
        return false;
    }
    DWORD start = GetTickCount();
    while (WaitForSingleObject(driver->program, kPollMs) == WAIT_TIMEOUT) {
        HWND box = driver->watchAll ? 0 : CurrentBox(driver);
        if (box != 0) {
            std::string caption;
            std::string text;
            RecordBox(driver, box, &caption, &text);
            Fail(driver, "a box appeared instead of the end");
            return false;
        }
        if (GetTickCount() - start > driver->timeoutMs) {
            Fail(driver, "the program did not end within " + Decimal(driver->timeoutMs) + " ms");
            return false;
        }
    }
    DWORD status = 0;
    GetExitCodeProcess(driver->program, &status);
    Record(driver, "exit " + Decimal(status));
    if (expected != "any" && Decimal(status) != expected) {
        Fail(driver, "exit status " + Decimal(status) + ", expected " + expected);
        return false;
    }
    return true;
}

bool CheckHeldState(Driver* driver, const std::string& name, bool wantAlive) {
    HANDLE process = 0;
    if (name == "program") {
        process = driver->program;
    } else if (driver->held.count(name) != 0) {
        process = driver->held[name].process;
    }
    if (process == 0) {
        Fail(driver, "no process " + name);
        return false;
    }
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    Record(driver, name + (alive ? " alive" : " ended"));
    if (alive != wantAlive) {
        Fail(driver, name + (alive ? " is still alive" : " has ended"));
        return false;
    }
    return true;
}

// ---- Steps ----------------------------------------------------------------------------------

bool CheckFile(Driver* driver, const std::string& path, const std::string& expected) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        Fail(driver, "cannot read " + path + ": error " + Decimal(GetLastError()));
        return false;
    }
    if (bytes != expected) {
        Fail(driver, path + " holds \"" + Escaped(bytes.substr(0, 200)) + "\", expected \"" +
                         Escaped(expected.substr(0, 200)) + "\"");
        return false;
    }
    Record(driver, "file " + path + " ok");
    return true;
}

bool CheckBox(Driver* driver, const std::vector<std::string>& words) {
    if (!WaitForBox(driver)) {
        return false;
    }
    std::string caption;
    std::string text;
    RecordBox(driver, driver->box, &caption, &text);
    if (words.size() < 3) {
        return true;
    }
    std::string expected = words[2];
    if (words.size() == 5 && words[3] == "cut") {
        size_t cut = strtoul(words[4].c_str(), 0, 10);
        if (expected.size() > cut) {
            expected.resize(cut);
        }
    }
    if (caption != words[1]) {
        Fail(driver,
             "caption \"" + Escaped(caption) + "\", expected \"" + Escaped(words[1]) + "\"");
        return false;
    }
    if (text != expected) {
        size_t at = 0;
        while (at < text.size() && at < expected.size() && text[at] == expected[at]) {
            ++at;
        }
        Fail(driver, "text differs at byte " + Decimal(at) + ": expected[" +
                         Decimal(expected.size()) + "]=\"" + Escaped(expected) + "\"");
        return false;
    }
    return true;
}

// The steps. Each gets the line's words, the step's name first, and returns false when it
// failed (the failure is recorded).
typedef std::vector<std::string> Words;

DWORD Milliseconds(const std::string& word) {
    return static_cast<DWORD>(strtoul(word.c_str(), 0, 10));
}

bool StepSet(Driver* driver, const Words& words) {
    driver->variables[words[1]] = words[2];
    return true;
}

bool StepMkdir(Driver* driver, const Words& words) {
    if (CreateDirectoryA(words[1].c_str(), 0) == FALSE) {
        Fail(driver, "cannot create " + words[1]);
        return false;
    }
    return true;
}

bool StepWrite(Driver* driver, const Words& words) {
    CreateParents(words[1]);
    if (!WriteWholeFile(words[1], words[2])) {
        Fail(driver, "cannot write " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    return true;
}

bool StepCopy(Driver* driver, const Words& words) {
    CreateParents(words[2]);
    if (CopyFileA(words[1].c_str(), words[2].c_str(), FALSE) == FALSE) {
        Fail(driver, "cannot copy " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    return true;
}

// A file of exactly BYTES bytes: TEXT over and over, cut where the size is reached. Written in
// pieces, so sizes of megabytes need no word of that size.
bool StepFill(Driver* driver, const Words& words) {
    CreateParents(words[1]);
    unsigned long size = strtoul(words[2].c_str(), 0, 10);
    const std::string& text = words[3];
    if (text.empty()) {
        Fail(driver, "fill: empty TEXT");
        return false;
    }
    std::string piece;
    while (piece.size() < 65536) {
        piece += text;
    }
    HANDLE file =
        CreateFileA(words[1].c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(driver, "cannot create " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    bool written = true;
    for (unsigned long done = 0; written && done < size;) {
        // Each piece starts where the pattern's period does, so the file is one pattern.
        unsigned long period = static_cast<unsigned long>(text.size());
        unsigned long chunk = static_cast<unsigned long>(piece.size()) / period * period;
        DWORD length = static_cast<DWORD>(size - done < chunk ? size - done : chunk);
        DWORD wrote = 0;
        written = WriteFile(file, piece.data(), length, &wrote, 0) != FALSE && wrote == length;
        done += length;
    }
    CloseHandle(file);
    if (!written) {
        Fail(driver, "cannot write " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    return true;
}

// Checks that folder DIR holds exactly the entries NAME..., files and folders, in any order.
bool StepFiles(Driver* driver, const Words& words) {
    std::vector<std::string> expected(words.begin() + 2, words.end());
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((words[1] + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        Fail(driver, "cannot list " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    do {
        std::string name = entry.cFileName;
        if (name != "." && name != "..") {
            found.push_back(name);
        }
    } while (FindNextFileA(search, &entry) != FALSE);
    FindClose(search);
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    if (found != expected) {
        std::string list;
        for (size_t i = 0; i < found.size(); ++i) {
            list += (i == 0 ? "\"" : " \"") + Escaped(found[i]) + "\"";
        }
        Fail(driver, words[1] + " holds " + (found.empty() ? "nothing" : list));
        return false;
    }
    Record(driver, "files " + words[1] + " ok");
    return true;
}

bool StepHold(Driver* driver, const Words& words) {
    return StartHeld(driver, words[1], words.size() == 3 ? &words[2] : 0);
}

bool StepEnd(Driver* driver, const Words& words) {
    if (driver->held.count(words[1]) == 0) {
        Fail(driver, "no held process " + words[1]);
        return false;
    }
    Record(driver, "end " + words[1]);
    return EndProcess(driver, driver->held[words[1]].process);
}

bool StepAlive(Driver* driver, const Words& words) {
    return CheckHeldState(driver, words[1], true);
}

bool StepEnded(Driver* driver, const Words& words) {
    return CheckHeldState(driver, words[1], false);
}

bool StepRun(Driver* driver, const Words& words) {
    return StartProgram(driver, words[1], words[2]);
}

bool StepWatchAll(Driver* driver, const Words& /*words*/) {
    driver->watchAll = true;
    return true;
}

bool StepWatchId(Driver* driver, const Words& words) {
    DWORD start = GetTickCount();
    std::string bytes;
    while (!ReadWholeFile(words[1], &bytes) || bytes.empty()) {
        if (GetTickCount() - start > driver->timeoutMs) {
            Fail(driver, words[1] + " did not appear within " + Decimal(driver->timeoutMs) + " ms");
            return false;
        }
        Sleep(kPollMs);
    }
    DWORD processId = static_cast<DWORD>(strtoul(bytes.c_str(), 0, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == 0) {
        Fail(driver, "cannot open process " + bytes + ": error " + Decimal(GetLastError()));
        return false;
    }
    if (driver->program != 0) {
        CloseHandle(driver->program);
    }
    driver->program = process;
    driver->programId = processId;
    driver->watchAll = false;
    Record(driver, "watching process " + Decimal(processId));
    return true;
}

bool StepBox(Driver* driver, const Words& words) {
    if (words.size() == 2 || (words.size() == 5 && words[3] != "cut")) {
        Fail(driver, "box takes no words, CAPTION TEXT, or CAPTION TEXT cut N");
        return false;
    }
    return CheckBox(driver, words);
}

bool StepNoBox(Driver* driver, const Words& words) {
    DWORD waitMs = Milliseconds(words[1]);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < waitMs) {
        HWND box = CurrentBox(driver);
        if (box != 0) {
            std::string caption;
            std::string text;
            RecordBox(driver, box, &caption, &text);
            Fail(driver, "a box appeared within " + words[1] + " ms");
            return false;
        }
        Sleep(kPollMs);
    }
    Record(driver, "no box within " + words[1] + " ms");
    return true;
}

bool StepOk(Driver* driver, const Words& /*words*/) {
    if (driver->box == 0) {
        Fail(driver, "ok: no box is up");
        return false;
    }
    PostMessageA(driver->box, WM_COMMAND, IDOK, 0);
    Record(driver, "ok");
    return WaitBoxGone(driver, driver->timeoutMs);
}

bool StepAwaitUser(Driver* driver, const Words& words) {
    if (driver->box == 0) {
        Fail(driver, "await-user: no box is up");
        return false;
    }
    Record(driver, "waiting for the user to press OK");
    return WaitBoxGone(driver, words.size() == 2 ? Milliseconds(words[1]) : driver->timeoutMs);
}

bool StepRect(Driver* driver, const Words& words) {
    RECT rect;
    if (driver->box == 0 || GetWindowRect(driver->box, &rect) == FALSE) {
        Fail(driver, "rect: no box is up");
        return false;
    }
    // As an X geometry: WIDTHxHEIGHT+LEFT+TOP.
    std::string geometry = Decimal(rect.right - rect.left) + "x" + Decimal(rect.bottom - rect.top) +
                           "+" + Decimal(rect.left) + "+" + Decimal(rect.top);
    Record(driver, "rect " + geometry);
    if (!WriteWholeFile(words[1], geometry)) {
        Fail(driver, "cannot write " + words[1]);
        return false;
    }
    return true;
}

bool StepExit(Driver* driver, const Words& words) {
    return WaitExit(driver, words[1]);
}

bool StepFile(Driver* driver, const Words& words) {
    return CheckFile(driver, words[1], words[2]);
}

bool StepSame(Driver* driver, const Words& words) {
    std::string other;
    if (!ReadWholeFile(words[2], &other)) {
        Fail(driver, "cannot read " + words[2]);
        return false;
    }
    return CheckFile(driver, words[1], other);
}

bool StepMissing(Driver* driver, const Words& words) {
    if (FileExists(words[1])) {
        Fail(driver, words[1] + " exists");
        return false;
    }
    Record(driver, "missing " + words[1] + " ok");
    return true;
}

bool StepWaitFile(Driver* driver, const Words& words) {
    DWORD start = GetTickCount();
    while (!FileExists(words[1])) {
        if (GetTickCount() - start > driver->timeoutMs) {
            Fail(driver, words[1] + " did not appear within " + Decimal(driver->timeoutMs) + " ms");
            return false;
        }
        Sleep(kPollMs);
    }
    Record(driver, "appeared " + words[1]);
    return true;
}

bool StepWaitFor(Driver* driver, const Words& words) {
    DWORD start = GetTickCount();
    std::string bytes;
    while (!ReadWholeFile(words[1], &bytes) || bytes.find(words[2]) == std::string::npos) {
        if (GetTickCount() - start > driver->timeoutMs) {
            Fail(driver, words[1] + " did not come to hold \"" + Escaped(words[2]) + "\" within " +
                             Decimal(driver->timeoutMs) + " ms");
            return false;
        }
        Sleep(kPollMs);
    }
    Record(driver, "found in " + words[1] + ": \"" + Escaped(words[2]) + "\"");
    return true;
}

bool StepShow(Driver* driver, const Words& words) {
    std::string bytes;
    if (!ReadWholeFile(words[1], &bytes)) {
        Fail(driver, "cannot read " + words[1]);
        return false;
    }
    Record(driver, "show " + words[1] + " \"" + Escaped(bytes) + "\"");
    Echo(driver, "[file " + words[1] + "]\n" + bytes);
    return true;
}

struct Step {
    const char* name;
    size_t leastWords; // after the name
    size_t mostWords;
    bool (*run)(Driver* driver, const Words& words);
};

const Step kSteps[] = {
    {"set", 2, 2, StepSet},
    {"mkdir", 1, 1, StepMkdir},
    {"write", 2, 2, StepWrite},
    {"copy", 2, 2, StepCopy},
    {"fill", 3, 3, StepFill},
    {"hold", 1, 2, StepHold},
    {"end", 1, 1, StepEnd},
    {"alive", 1, 1, StepAlive},
    {"ended", 1, 1, StepEnded},
    {"run", 2, 2, StepRun},
    {"watch-all", 0, 0, StepWatchAll},
    {"watch-id", 1, 1, StepWatchId},
    {"box", 0, 4, StepBox},
    {"no-box", 1, 1, StepNoBox},
    {"ok", 0, 0, StepOk},
    {"await-user", 0, 1, StepAwaitUser},
    {"rect", 1, 1, StepRect},
    {"exit", 1, 1, StepExit},
    {"file", 2, 2, StepFile},
    {"same", 2, 2, StepSame},
    {"missing", 1, 1, StepMissing},
    {"files", 1, 1000, StepFiles},
    {"wait-file", 1, 1, StepWaitFile},
    {"wait-for", 2, 2, StepWaitFor},
    {"show", 1, 1, StepShow},
};

// Runs one step; false when it failed (the failure is recorded).
bool RunStep(Driver* driver, const Words& words) {
    size_t count = words.size() - 1;
    for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
        const Step& step = kSteps[i];
        if (words[0] == step.name && count >= step.leastWords && count <= step.mostWords) {
            return step.run(driver, words);
        }
    }
    Fail(driver, "bad step: " + words[0] + " with " + Decimal(count) + " words");
    return false;
}

// Ends whatever the case left running, so no process outlives it.
void CleanUp(Driver* driver) {
    if (driver->program != 0) {
        if (WaitForSingleObject(driver->program, 0) == WAIT_TIMEOUT) {
            Record(driver, "ending the program, still running");
            EndProcess(driver, driver->program);
        }
        CloseHandle(driver->program);
        driver->program = 0;
    }
    for (std::map<std::string, Held>::iterator it = driver->held.begin(); it != driver->held.end();
         ++it) {
        if (WaitForSingleObject(it->second.process, 0) == WAIT_TIMEOUT) {
            EndProcess(driver, it->second.process);
        }
        CloseHandle(it->second.process);
    }
    driver->held.clear();
}

// One case of the script: its own lines, or a row's template lines with the row's words.
struct Case {
    std::vector<std::string> lines;
    std::string row; // the row's line after "row ", or empty for a `case`
};

// Finds case or row `name` in the script. False when the script or the case is missing.
bool ReadCase(const std::string& script, const std::string& name, Case* found) {
    std::string bytes;
    if (!ReadWholeFile(script, &bytes)) {
        return false;
    }
    std::map<std::string, std::vector<std::string>> blocks; // "case X" and "template X"
    std::string block;
    std::string templateName;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        line = line.substr(first);
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.compare(0, 5, "case ") == 0 || line.compare(0, 9, "template ") == 0) {
            block = line;
            blocks[block];
            continue;
        }
        if (line.compare(0, 4, "row ") == 0) {
            std::string rowName = line.substr(4, line.find(' ', 4) - 4);
            if (rowName == name) {
                found->row = line.substr(4);
                size_t templateStart = line.find_first_not_of(' ', 4 + rowName.size());
                size_t templateEnd = line.find(' ', templateStart);
                templateName = line.substr(templateStart, templateEnd - templateStart);
            }
            block.clear();
            continue;
        }
        if (!block.empty()) {
            blocks[block].push_back(line);
        }
    }
    std::string key = found->row.empty() ? "case " + name : "template " + templateName;
    if (blocks.count(key) == 0) {
        return false;
    }
    found->lines = blocks[key];
    return true;
}

int WarmUp() {
    HWND window = CreateWindowExA(0, "STATIC", "warm-up", WS_OVERLAPPED, 0, 0, 10, 10, 0, 0,
                                  GetModuleHandleA(0), 0);
    if (window == 0) {
        return 1;
    }
    DestroyWindow(window);
    return 0;
}

int Usage() {
    fprintf(stderr, "usage: e2e_driver [--set NAME=VALUE]... [--timeout-ms N] [--echo] "
                    "SCRIPT CASE RECORD\n       e2e_driver --warm-up\n");
    return 2;
}

// Reads the options into driver; returns the index of the first other argument, or -1.
int ReadOptions(Driver* driver, int argc, char** argv) {
    int at = 1;
    for (; at < argc && argv[at] != 0 && strncmp(argv[at], "--", 2) == 0; ++at) {
        const char* value = at + 1 < argc ? argv[at + 1] : 0;
        const char* equals = value != 0 ? strchr(value, '=') : 0;
        if (strcmp(argv[at], "--echo") == 0) {
            driver->echo = true;
            continue;
        }
        if (strcmp(argv[at], "--set") == 0 && equals != 0) {
            driver->variables[std::string(value, static_cast<size_t>(equals - value))] = equals + 1;
        } else if (strcmp(argv[at], "--timeout-ms") == 0 && value != 0) {
            driver->timeoutMs = Milliseconds(value);
        } else {
            return -1;
        }
        ++at;
    }
    return at;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--warm-up") == 0) {
        return WarmUp();
    }

    Driver driver;
    driver.record = INVALID_HANDLE_VALUE;
    driver.echo = false;
    driver.timeoutMs = kDefaultTimeoutMs;
    driver.program = 0;
    driver.programId = 0;
    driver.watchAll = false;
    driver.box = 0;

    // Options, then the script, the case and the record file.
    int at = ReadOptions(&driver, argc, argv);
    if (at < 0 || argc - at != 3) {
        return Usage();
    }
    Case found;
    if (!ReadCase(argv[at], argv[at + 1], &found)) {
        fprintf(stderr, "e2e_driver: no case %s in %s\n", argv[at + 1], argv[at]);
        return 2;
    }
    driver.record = CreateFileA(argv[at + 2], GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, 0);
    if (driver.record == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "e2e_driver: cannot create %s\n", argv[at + 2]);
        return 2;
    }

    // The steps, in order, up to the first failure.
    Record(&driver, std::string("case ") + argv[at + 1]);
    std::vector<std::string>& lines = found.lines;
    if (!found.row.empty()) {
        // A row: its words after the name and the template are the template's ${1}, ${2}, ...
        std::vector<std::string> words;
        if (!SplitWords(&driver, found.row, &words)) {
            lines.clear();
        }
        for (size_t i = 2; i < words.size(); ++i) {
            driver.variables[Decimal(i - 1)] = words[i];
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> words;
        if (!SplitWords(&driver, lines[i], &words) || words.empty() || !RunStep(&driver, words)) {
            if (driver.failure.empty()) {
                Fail(&driver, "bad line: " + lines[i]);
            }
            Record(&driver, "at line: " + lines[i]);
            break;
        }
    }
    CleanUp(&driver);
    Record(&driver, driver.failure.empty() ? "PASS" : "FAILED");
    CloseHandle(driver.record);
    return driver.failure.empty() ? 0 : 1;
}
