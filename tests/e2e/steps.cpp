#include "steps.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "message_boxes.h"
#include "no_process.h"
#include "whole_files.h"

namespace {

const DWORD kPollMs = 10;
// How long a check's read waits out a sharing violation: a file just renamed into place (the
// probe's) may be unreadable for a moment under Wine.
const DWORD kSharingWaitMs = 2000;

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

void Echo(Driver* driver, const std::string& text) {
    if (driver->echo) {
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }
}

// ---- Files ----------------------------------------------------------------------------------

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

// Reads a file for a check, waiting out a sharing violation for a moment.
bool ReadCheckedFile(Driver* driver, const std::string& path, std::string* bytes) {
    DWORD start = GetTickCount();
    while (!ReadWholeFile(path, bytes)) {
        if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - start > kSharingWaitMs) {
            return false;
        }
        Record(driver, "waiting: " + path + " is in use");
        Sleep(kPollMs);
    }
    return true;
}

// ---- Processes and boxes --------------------------------------------------------------------

HWND CurrentBox(Driver* driver) {
    return FindMessageBox(driver->watchAll ? 0 : driver->programId);
}

bool ProgramEnded(Driver* driver) {
    return driver->program == 0 || WaitForSingleObject(driver->program, 0) == WAIT_OBJECT_0;
}

// Records a box and returns its caption and text.
void RecordBox(Driver* driver, HWND box, std::string* caption, std::string* text) {
    ReadMessageBox(box, caption, text);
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

// Starts a held process; with path, it holds that file open with the access and sharing given.
bool StartHeld(Driver* driver, const std::string& name, const std::string* path, DWORD access,
               DWORD shareMode) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(0, self, sizeof self);
    if (length == 0 || length >= sizeof self) {
        Fail(driver, "GetModuleFileNameA failed");
        return false;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    if (path != 0) {
        // An inheritable handle, opened and sharing as asked, handed to the held process and
        // then closed here, so the file is held open by that process alone.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
        file = CreateFileA(path->c_str(), access, shareMode, &inherit, OPEN_EXISTING,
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
    driver->variables["pid:" + name] = Decimal(info.dwProcessId);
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

// Lets go of the program's handles, unless a name keeps them.
void ForgetProgram(Driver* driver) {
    if (!driver->programNamed) {
        if (driver->program != 0) {
            CloseHandle(driver->program);
        }
        if (driver->programThread != 0) {
            CloseHandle(driver->programThread);
        }
    }
    driver->program = 0;
    driver->programThread = 0;
    driver->programNamed = false;
}

bool StartProgram(Driver* driver, const std::string& exe, const std::string& commandLine) {
    Record(driver, "run exe=\"" + Escaped(exe) + "\" cmdline=\"" + Escaped(commandLine) + "\"");
    ForgetProgram(driver);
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
    driver->program = info.hProcess;
    driver->programThread = info.hThread;
    driver->programId = info.dwProcessId;
    driver->watchAll = false;
    return true;
}

// Starts EXE with CMDLINE, a blank and the started process's own id as its command line. An id
// is known only once the process exists: it is created suspended under a guess (the last id
// seen plus the last step between two ids), and ended and created again under a new guess
// until the guess names it (the system ignores an id's two low bits).
bool StartProgramWithOwnId(Driver* driver, const std::string& exe, const std::string& commandLine) {
    const int kTries = 200;
    DWORD lastId = 0;
    DWORD step = 4;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const DWORD guess = lastId + step;
        const std::string line = commandLine + " " + Decimal(guess);
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info;
        std::vector<char> writable(line.begin(), line.end());
        writable.push_back('\0');
        if (CreateProcessA(exe.c_str(), writable.data(), 0, 0, FALSE, CREATE_SUSPENDED, 0, 0,
                           &startup, &info) == FALSE) {
            Fail(driver, "cannot start " + exe + ": error " + Decimal(GetLastError()));
            return false;
        }
        if ((info.dwProcessId & ~3u) == (guess & ~3u)) {
            Record(driver, "run exe=\"" + Escaped(exe) + "\" cmdline=\"" + Escaped(line) +
                               "\" (its own id, at attempt " + Decimal(attempt + 1) + ")");
            ResumeThread(info.hThread);
            ForgetProgram(driver);
            driver->program = info.hProcess;
            driver->programThread = info.hThread;
            driver->programId = info.dwProcessId;
            driver->watchAll = false;
            return true;
        }
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, driver->timeoutMs);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        if (lastId != 0 && info.dwProcessId > lastId) {
            step = info.dwProcessId - lastId;
        }
        lastId = info.dwProcessId;
    }
    Fail(driver,
         "no start of " + exe + " got the id it was given in " + Decimal(kTries) + " tries");
    return false;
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
    if (!ReadCheckedFile(driver, path, &bytes)) {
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
    if (words.size() == 5) {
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

// The steps. Each gets the line's words, the step's name first, as the table allows them,
// and returns false when it failed (the failure is recorded).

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

// Renames a file (not over an existing one), as an application that moves its program file
// away and back does.
bool StepMove(Driver* driver, const Words& words) {
    if (MoveFileExA(words[1].c_str(), words[2].c_str(), 0) == FALSE) {
        Fail(driver, "cannot move " + words[1] + ": error " + Decimal(GetLastError()));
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
    return StartHeld(driver, words[1], words.size() == 3 ? &words[2] : 0,
                     GENERIC_READ | GENERIC_WRITE, 0);
}

// For reading alone (one that lets others read opens for reading, or they could not).
bool StepHoldReadable(Driver* driver, const Words& words) {
    return StartHeld(driver, words[1], &words[2], GENERIC_READ, FILE_SHARE_READ);
}

// Defines ${NAME} as the 8.3 short spelling of PATH, as GetShortPathNameA gives it.
bool StepShortName(Driver* driver, const Words& words) {
    char shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameA(words[2].c_str(), shortPath, sizeof shortPath);
    if (length == 0 || length >= sizeof shortPath) {
        Fail(driver, "no short name for " + words[2] + ": error " + Decimal(GetLastError()));
        return false;
    }
    driver->variables[words[1]] = shortPath;
    Record(driver, "short-name " + words[1] + " " + shortPath);
    return true;
}

// As a scanner or an indexer holds a file: for reading, letting others read, write, rename and
// delete it.
bool StepHoldShared(Driver* driver, const Words& words) {
    return StartHeld(driver, words[1], &words[2], GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

// As an application holds the download it is still writing: for writing, letting others read
// and write it, but not rename or delete it.
bool StepHoldWriting(Driver* driver, const Words& words) {
    return StartHeld(driver, words[1], &words[2], GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// Opens the existing file path for writing, letting others read and write it meanwhile, as an
// application that opens its download again to write the rest does, and writes bytes over it
// in place (cutting it where they end). With keepTime, its times are set back afterwards to
// what they were before, as a downloader that stamps the server's date on its file does.
// Returns 0, or the error of the open (*opened false) or of the writing (*opened true).
DWORD RewriteFile(const std::string& path, const std::string& bytes, bool keepTime, bool* opened) {
    *opened = false;
    // Reading its attributes takes no sharing: the open is for writing as far as others go.
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    *opened = true;
    FILETIME created;
    FILETIME accessed;
    FILETIME written;
    if (keepTime && GetFileTime(file, &created, &accessed, &written) == FALSE) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error;
    }
    DWORD wrote = 0;
    DWORD error = 0;
    if (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, 0) == FALSE ||
        SetEndOfFile(file) == FALSE ||
        (keepTime && SetFileTime(file, &created, &accessed, &written) == FALSE)) {
        error = GetLastError();
    } else if (wrote != bytes.size()) {
        error = ERROR_WRITE_FAULT;
    }
    CloseHandle(file);
    return error;
}

bool StepRewrite(Driver* driver, const Words& words) {
    std::string bytes;
    if (!ReadWholeFile(words[2], &bytes)) {
        Fail(driver, "cannot read " + words[2] + ": error " + Decimal(GetLastError()));
        return false;
    }
    bool opened = false;
    const DWORD error = RewriteFile(words[1], bytes, false, &opened);
    if (error != 0 && !opened) {
        Fail(driver, "cannot open " + words[1] + " to write it: error " + Decimal(error));
        return false;
    }
    if (error != 0) {
        Fail(driver, "cannot write " + words[1] + ": error " + Decimal(error));
        return false;
    }
    return true;
}

// Tries to rewrite PATH with FROM's bytes as `rewrite` does (with keepTime, FROM of PATH's own
// size and PATH's times set back afterwards, so that neither its size nor its times would
// show it), and checks that the open for writing is refused with a sharing violation and that
// PATH holds its bytes and its last write time as before.
bool RewriteRefused(Driver* driver, const Words& words, bool keepTime) {
    std::string from;
    if (!ReadWholeFile(words[2], &from)) {
        Fail(driver, "cannot read " + words[2] + ": error " + Decimal(GetLastError()));
        return false;
    }
    std::string before;
    WIN32_FILE_ATTRIBUTE_DATA was;
    if (!ReadCheckedFile(driver, words[1], &before) ||
        GetFileAttributesExA(words[1].c_str(), GetFileExInfoStandard, &was) == FALSE) {
        Fail(driver, "cannot read " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    if (keepTime && from.size() != before.size()) {
        Fail(driver, words[2] + " has " + Decimal(from.size()) + " bytes, " + words[1] + " " +
                         Decimal(before.size()) + ": no rewrite that keeps the size");
        return false;
    }
    bool opened = false;
    const DWORD error = RewriteFile(words[1], from, keepTime, &opened);
    if (opened && error == 0) {
        Fail(driver, words[1] + " was opened for writing and written: nobody held it from that");
        return false;
    }
    if (opened) {
        Fail(driver, words[1] +
                         " was opened for writing (nobody held it from that), and its "
                         "writing failed with error " +
                         Decimal(error));
        return false;
    }
    if (error != ERROR_SHARING_VIOLATION) {
        Fail(driver, "opening " + words[1] + " for writing failed with error " + Decimal(error) +
                         ", expected " + Decimal(ERROR_SHARING_VIOLATION));
        return false;
    }
    std::string after;
    WIN32_FILE_ATTRIBUTE_DATA now;
    if (!ReadCheckedFile(driver, words[1], &after) ||
        GetFileAttributesExA(words[1].c_str(), GetFileExInfoStandard, &now) == FALSE) {
        Fail(driver, "cannot read " + words[1] + " again: error " + Decimal(GetLastError()));
        return false;
    }
    if (after != before || CompareFileTime(&now.ftLastWriteTime, &was.ftLastWriteTime) != 0) {
        Fail(driver, words[1] + " changed though its opening for writing was refused");
        return false;
    }
    Record(driver, "rewrite of " + words[1] + " refused: error " + Decimal(error));
    return true;
}

bool StepRewriteRefused(Driver* driver, const Words& words) {
    return RewriteRefused(driver, words, false);
}

bool StepRewriteKeepTimeRefused(Driver* driver, const Words& words) {
    return RewriteRefused(driver, words, true);
}

// Sets the number of data directories a PE file's optional header declares
// (NumberOfRvaAndSizes, 92 bytes into a PE32 optional header).
bool StepPeDirectories(Driver* driver, const Words& words) {
    std::string bytes;
    if (!ReadWholeFile(words[1], &bytes) || bytes.size() < 0x40) {
        Fail(driver, "cannot read the headers of " + words[1]);
        return false;
    }
    const size_t pe = static_cast<unsigned char>(bytes[0x3C]) |
                      (static_cast<size_t>(static_cast<unsigned char>(bytes[0x3D])) << 8);
    const size_t count = pe + 4 + 20 + 92;
    if (bytes.size() < count + 4) {
        Fail(driver, "no optional header in " + words[1]);
        return false;
    }
    const unsigned long directories = strtoul(words[2].c_str(), 0, 10);
    for (size_t i = 0; i < 4; ++i) {
        bytes[count + i] = static_cast<char>((directories >> (8 * i)) & 0xFF);
    }
    if (!WriteWholeFile(words[1], bytes)) {
        Fail(driver, "cannot write " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    return true;
}

bool IsDecimal(const std::string& word);

// Writes a step's changed file back; false (the failure recorded) when that failed.
bool WriteBack(Driver* driver, const std::string& path, const std::string& bytes) {
    if (!WriteWholeFile(path, bytes)) {
        Fail(driver, "cannot write " + path + ": error " + Decimal(GetLastError()));
        return false;
    }
    return true;
}

// Cuts a file to its first SIZE bytes (or the first half of them, `half`), as a download cut
// short leaves it.
bool StepTruncate(Driver* driver, const Words& words) {
    std::string bytes;
    if (!ReadWholeFile(words[1], &bytes)) {
        Fail(driver, "cannot read " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    if (words[2] != "half" && !IsDecimal(words[2])) {
        Fail(driver, "truncate: the size is BYTES or half, not " + words[2]);
        return false;
    }
    const size_t size = words[2] == "half" ? bytes.size() / 2 : strtoul(words[2].c_str(), 0, 10);
    if (size > bytes.size()) {
        Fail(driver,
             words[1] + " has " + Decimal(bytes.size()) + " bytes, fewer than " + Decimal(size));
        return false;
    }
    bytes.resize(size);
    Record(driver, "truncate " + words[1] + " to " + Decimal(size) + " bytes");
    return WriteBack(driver, words[1], bytes);
}

// Adds TEXT after a file's last byte, as data a program carries past its image does.
bool StepAppend(Driver* driver, const Words& words) {
    std::string bytes;
    if (!ReadWholeFile(words[1], &bytes)) {
        Fail(driver, "cannot read " + words[1] + ": error " + Decimal(GetLastError()));
        return false;
    }
    return WriteBack(driver, words[1], bytes + words[2]);
}

uint32_t Little16(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

uint32_t Little32(const std::string& bytes, size_t at) {
    return Little16(bytes, at) | (Little16(bytes, at + 2) << 16);
}

// Reads a PE file whole and finds its file header (after the "PE\0\0" that e_lfanew points
// at) and the section table after the optional header, both within the file. False (the
// failure recorded) when it has none.
bool ReadPeFile(Driver* driver, const std::string& path, std::string* bytes, size_t* fileHeader,
                size_t* sectionTable) {
    if (!ReadWholeFile(path, bytes) || bytes->size() < 0x40) {
        Fail(driver, "cannot read the headers of " + path);
        return false;
    }
    const size_t pe = Little32(*bytes, 0x3C);
    if (pe > bytes->size() || bytes->size() - pe < 4 + 20 ||
        bytes->compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        Fail(driver, "no PE file header in " + path);
        return false;
    }
    *fileHeader = pe + 4;
    *sectionTable = *fileHeader + 20 + Little16(*bytes, *fileHeader + 16);
    if (*sectionTable > bytes->size() ||
        (bytes->size() - *sectionTable) / 40 < Little16(*bytes, *fileHeader + 2)) {
        Fail(driver, "no whole section table in " + path);
        return false;
    }
    return true;
}

// Sets the machine a PE file's header names (the file header's Machine, in hex: AA64 for
// ARM64), as a build for another processor has it.
bool StepPeMachine(Driver* driver, const Words& words) {
    char* end = 0;
    const unsigned long machine = strtoul(words[2].c_str(), &end, 16);
    if (words[2].empty() || *end != '\0' || machine > 0xFFFFu) {
        Fail(driver, "pe-machine: no machine in hex: " + words[2]);
        return false;
    }
    std::string bytes;
    size_t fileHeader = 0;
    size_t sectionTable = 0;
    if (!ReadPeFile(driver, words[1], &bytes, &fileHeader, &sectionTable)) {
        return false;
    }
    bytes[fileHeader] = static_cast<char>(machine & 0xFF);
    bytes[fileHeader + 1] = static_cast<char>(machine >> 8);
    return WriteBack(driver, words[1], bytes);
}

// Cuts a PE file inside the COFF symbol table its file header names (`symbols`: in the middle
// of the symbols) or inside the string table after it (`strings`: one byte short of its end).
// The step fails unless the file holds both tables whole and nothing else its headers name
// (the headers, each section's raw data, the certificate table) ends past the cut: so only
// that table is cut.
bool StepPeCut(Driver* driver, const Words& words) {
    if (words[2] != "symbols" && words[2] != "strings") {
        Fail(driver, "pe-cut: the part is symbols or strings, not " + words[2]);
        return false;
    }
    std::string bytes;
    size_t fileHeader = 0;
    size_t sectionTable = 0;
    if (!ReadPeFile(driver, words[1], &bytes, &fileHeader, &sectionTable)) {
        return false;
    }
    const uint64_t symbols = Little32(bytes, fileHeader + 8);
    const uint64_t count = Little32(bytes, fileHeader + 12);
    const uint64_t strings = symbols + count * 18;
    if (symbols == 0 || count == 0 || strings + 4 > bytes.size() ||
        strings + Little32(bytes, static_cast<size_t>(strings)) > bytes.size()) {
        Fail(driver, words[1] + " has no whole COFF symbol table and string table");
        return false;
    }
    const uint64_t stringsEnd = strings + Little32(bytes, static_cast<size_t>(strings));
    const uint64_t cut = words[2] == "symbols" ? symbols + count / 2 * 18 + 9 : stringsEnd - 1;
    // The headers, the sections' raw data and the certificate table (the security directory,
    // the fifth, of a PE32 or a PE32+ optional header).
    const size_t optional = fileHeader + 20;
    uint64_t dataEnd = Little32(bytes, optional + 60);
    for (size_t i = 0; i < Little16(bytes, fileHeader + 2); ++i) {
        const size_t section = sectionTable + i * 40;
        const uint64_t end =
            static_cast<uint64_t>(Little32(bytes, section + 20)) + Little32(bytes, section + 16);
        dataEnd = std::max(dataEnd, end);
    }
    const size_t security = optional + (Little16(bytes, optional) == 0x20B ? 112 : 96) + 4 * 8;
    if (security + 8 <= sectionTable) {
        dataEnd = std::max(dataEnd, static_cast<uint64_t>(Little32(bytes, security)) +
                                        Little32(bytes, security + 4));
    }
    if (dataEnd > cut) {
        Fail(driver, words[1] + "'s sections or certificate table end at " +
                         Decimal(static_cast<unsigned long>(dataEnd)) + ", past the cut at " +
                         Decimal(static_cast<unsigned long>(cut)));
        return false;
    }
    bytes.resize(static_cast<size_t>(cut));
    Record(driver, "pe-cut " + words[1] + " to " + Decimal(static_cast<unsigned long>(cut)) +
                       " bytes: symbols at " + Decimal(static_cast<unsigned long>(symbols)) +
                       ", strings at " + Decimal(static_cast<unsigned long>(strings)) + " to " +
                       Decimal(static_cast<unsigned long>(stringsEnd)));
    return WriteBack(driver, words[1], bytes);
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

bool StepRunOwnId(Driver* driver, const Words& words) {
    return StartProgramWithOwnId(driver, words[1], words[2]);
}

bool StepRunNamed(Driver* driver, const Words& words) {
    if (driver->named.count(words[1]) != 0) {
        Fail(driver, "a second program named " + words[1]);
        return false;
    }
    if (!StartProgram(driver, words[2], words[3])) {
        return false;
    }
    Named named = {driver->program, driver->programThread, driver->programId};
    driver->named[words[1]] = named;
    driver->programNamed = true;
    driver->variables["pid:" + words[1]] = Decimal(driver->programId);
    return true;
}

bool StepProgram(Driver* driver, const Words& words) {
    if (driver->named.count(words[1]) == 0) {
        Fail(driver, "no program named " + words[1]);
        return false;
    }
    ForgetProgram(driver);
    const Named& named = driver->named[words[1]];
    driver->program = named.process;
    driver->programThread = named.thread;
    driver->programId = named.processId;
    driver->programNamed = true;
    driver->watchAll = false;
    driver->box = 0;
    Record(driver, "program " + words[1]);
    return true;
}

// Stops the program's first thread, or lets it run on.
bool SuspendProgram(Driver* driver, bool suspend) {
    if (driver->programThread == 0) {
        Fail(driver, std::string(suspend ? "suspend" : "resume") + ": no program was started");
        return false;
    }
    DWORD count =
        suspend ? SuspendThread(driver->programThread) : ResumeThread(driver->programThread);
    if (count == static_cast<DWORD>(-1)) {
        Fail(driver, std::string(suspend ? "cannot suspend" : "cannot resume") +
                         " the program: error " + Decimal(GetLastError()));
        return false;
    }
    Record(driver, suspend ? "suspended" : "resumed");
    return true;
}

bool StepSuspend(Driver* driver, const Words& /*words*/) {
    return SuspendProgram(driver, true);
}

bool StepResume(Driver* driver, const Words& /*words*/) {
    return SuspendProgram(driver, false);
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
    ForgetProgram(driver);
    driver->program = process;
    driver->programId = processId;
    driver->watchAll = false;
    Record(driver, "watching process " + Decimal(processId));
    return true;
}

bool StepBox(Driver* driver, const Words& words) {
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
    PressOk(driver->box);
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
    if (!ReadCheckedFile(driver, words[2], &other)) {
        Fail(driver, "cannot read " + words[2]);
        return false;
    }
    return CheckFile(driver, words[1], other);
}

bool StepReadOnly(Driver* driver, const Words& words) {
    DWORD attributes = GetFileAttributesA(words[1].c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        SetFileAttributesA(words[1].c_str(), attributes | FILE_ATTRIBUTE_READONLY) == FALSE) {
        Fail(driver, "cannot make " + words[1] + " read-only: error " + Decimal(GetLastError()));
        return false;
    }
    return true;
}

bool StepWritable(Driver* driver, const Words& words) {
    DWORD attributes = GetFileAttributesA(words[1].c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Fail(driver, "cannot read " + words[1] + "'s attributes: error " + Decimal(GetLastError()));
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        Fail(driver, words[1] + " is read-only");
        return false;
    }
    Record(driver, "writable " + words[1] + " ok");
    return true;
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
    if (!ReadCheckedFile(driver, words[1], &bytes)) {
        Fail(driver, "cannot read " + words[1]);
        return false;
    }
    Record(driver, "show " + words[1] + " \"" + Escaped(bytes) + "\"");
    Echo(driver, "[file " + words[1] + "]\n" + bytes);
    return true;
}

// ---- The table ------------------------------------------------------------------------------

// A step: its name, the words it takes after it, and what it does. The words are written as in
// e2e_driver.cpp's list: an upper-case word is any word, a lower-case one stands for itself,
// [...] may be left out (as a whole, and only at the end), [...]... also repeated; N, MS and
// BYTES are decimal numbers.
struct Step {
    const char* name;
    const char* usage;
    // cppcheck-suppress unusedStructMember ; called through FindStep
    bool (*run)(Driver* driver, const Words& words);
};

const Step kSteps[] = {
    {"set", "NAME VALUE", StepSet},
    {"mkdir", "PATH", StepMkdir},
    {"write", "PATH TEXT", StepWrite},
    {"copy", "FROM TO", StepCopy},
    {"move", "FROM TO", StepMove},
    {"fill", "PATH BYTES TEXT", StepFill},
    {"truncate", "PATH SIZE", StepTruncate},
    {"append", "PATH TEXT", StepAppend},
    {"hold", "NAME [PATH]", StepHold},
    {"hold-readable", "NAME PATH", StepHoldReadable},
    {"hold-shared", "NAME PATH", StepHoldShared},
    {"hold-writing", "NAME PATH", StepHoldWriting},
    {"short-name", "NAME PATH", StepShortName},
    {"rewrite", "PATH FROM", StepRewrite},
    {"rewrite-refused", "PATH FROM", StepRewriteRefused},
    {"rewrite-keep-time-refused", "PATH FROM", StepRewriteKeepTimeRefused},
    {"pe-directories", "PATH N", StepPeDirectories},
    {"pe-machine", "PATH HEX", StepPeMachine},
    {"pe-cut", "PATH PART", StepPeCut},
    {"end", "NAME", StepEnd},
    {"alive", "NAME", StepAlive},
    {"ended", "NAME", StepEnded},
    {"run", "EXE CMDLINE", StepRun},
    {"run-own-id", "EXE CMDLINE", StepRunOwnId},
    {"run-named", "NAME EXE CMDLINE", StepRunNamed},
    {"program", "NAME", StepProgram},
    {"suspend", "", StepSuspend},
    {"resume", "", StepResume},
    {"watch-all", "", StepWatchAll},
    {"watch-id", "PATH", StepWatchId},
    {"box", "[CAPTION TEXT [cut N]]", StepBox},
    {"no-box", "MS", StepNoBox},
    {"ok", "", StepOk},
    {"await-user", "[MS]", StepAwaitUser},
    {"rect", "PATH", StepRect},
    {"exit", "STATUS", StepExit},
    {"file", "PATH TEXT", StepFile},
    {"same", "PATH OTHER", StepSame},
    {"read-only", "PATH", StepReadOnly},
    {"writable", "PATH", StepWritable},
    {"missing", "PATH", StepMissing},
    {"files", "DIR [NAME]...", StepFiles},
    {"wait-file", "PATH", StepWaitFile},
    {"wait-for", "PATH TEXT", StepWaitFor},
    {"show", "PATH", StepShow},
};

const Step* FindStep(const std::string& name) {
    for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
        if (name == kSteps[i].name) {
            return &kSteps[i];
        }
    }
    return 0;
}

bool IsDecimal(const std::string& word) {
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// Whether a word fits a usage word. A word still holding a ${...} (checked before it is
// substituted) fits any.
bool Fits(const std::string& part, const std::string& word) {
    if (word.find("${") != std::string::npos) {
        return true;
    }
    if (part[0] >= 'a' && part[0] <= 'z') {
        return word == part;
    }
    if (part == "N" || part == "MS" || part == "BYTES") {
        return IsDecimal(word);
    }
    return true;
}

// A usage read as its words, the counts of words it may end after (each "[" is such a place,
// as is the end: an optional part only ever ends a usage), and where the repeated part starts
// when it ends in "..." (else its size).
struct Usage {
    Words parts;
    std::vector<size_t> ends;
    size_t repeatFrom;
};

Usage ReadUsage(const char* text) {
    Usage usage;
    size_t lastOpen = 0;
    std::string word;
    for (const char* at = text;; ++at) {
        bool mark = *at == '[' || *at == ']' || *at == '.';
        if ((*at == ' ' || *at == '\0' || mark) && !word.empty()) {
            usage.parts.push_back(word);
            word.clear();
        }
        if (*at == '\0') {
            break;
        }
        if (*at == '[') {
            lastOpen = usage.parts.size();
            usage.ends.push_back(lastOpen);
        } else if (!mark && *at != ' ') {
            word += *at;
        }
    }
    usage.ends.push_back(usage.parts.size());
    usage.repeatFrom = strstr(text, "...") != 0 ? lastOpen : usage.parts.size();
    return usage;
}

// Whether the words after a step's name are ones its usage allows.
bool Allows(const Usage& usage, const Words& given) {
    size_t repeated = usage.parts.size() - usage.repeatFrom;
    bool counted =
        std::find(usage.ends.begin(), usage.ends.end(), given.size()) != usage.ends.end() ||
        (repeated != 0 && given.size() > usage.parts.size() &&
         (given.size() - usage.repeatFrom) % repeated == 0);
    if (!counted) {
        return false;
    }
    for (size_t i = 0; i < given.size(); ++i) {
        size_t part =
            i < usage.parts.size() ? i : usage.repeatFrom + (i - usage.repeatFrom) % repeated;
        if (!Fits(usage.parts[part], given[i])) {
            return false;
        }
    }
    return true;
}

// Checks a step line's words (its name first) against the table. False, with why, when the
// step is unknown or its words are not the ones it takes.
bool CheckWords(const Words& words, std::string* why) {
    const Step* step = FindStep(words[0]);
    if (step == 0) {
        *why = "no step " + words[0];
        return false;
    }
    Words given(words.begin() + 1, words.end());
    if (!Allows(ReadUsage(step->usage), given)) {
        *why = std::string(step->name) + (*step->usage != '\0' ? " takes " : " takes no words") +
               step->usage + ", not these " + Decimal(given.size()) + " words";
        return false;
    }
    return true;
}

} // namespace

void StartDriver(Driver* driver, const Script* script) {
    driver->script = script;
    driver->record = INVALID_HANDLE_VALUE;
    driver->echo = false;
    driver->timeoutMs = 30000;
    driver->program = 0;
    driver->programThread = 0;
    driver->programId = 0;
    driver->programNamed = false;
    driver->watchAll = false;
    driver->box = 0;
    driver->variables["no-process"] = Decimal(kNoProcessId);
}

void Record(Driver* driver, const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(driver->record, text.data(), static_cast<DWORD>(text.size()), &written, 0);
}

void Fail(Driver* driver, const std::string& why) {
    if (driver->failure.empty()) {
        driver->failure = why;
    }
    Record(driver, "FAIL: " + why);
    Echo(driver, "FAIL: " + why + "\n");
}

void CleanUp(Driver* driver) {
    if (driver->program != 0 && WaitForSingleObject(driver->program, 0) == WAIT_TIMEOUT) {
        Record(driver, "ending the program, still running");
        EndProcess(driver, driver->program);
    }
    ForgetProgram(driver);
    for (std::map<std::string, Named>::iterator it = driver->named.begin();
         it != driver->named.end(); ++it) {
        if (WaitForSingleObject(it->second.process, 0) == WAIT_TIMEOUT) {
            Record(driver, "ending " + it->first + ", still running");
            EndProcess(driver, it->second.process);
        }
        CloseHandle(it->second.process);
        CloseHandle(it->second.thread);
    }
    driver->named.clear();
    for (std::map<std::string, Held>::iterator it = driver->held.begin(); it != driver->held.end();
         ++it) {
        if (WaitForSingleObject(it->second.process, 0) == WAIT_TIMEOUT) {
            EndProcess(driver, it->second.process);
        }
        CloseHandle(it->second.process);
    }
    driver->held.clear();
}

bool CheckSteps(const Script& script, std::string* error) {
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<Block>& blocks = kind == 0 ? script.cases : script.templates;
        for (size_t b = 0; b < blocks.size(); ++b) {
            for (size_t i = 0; i < blocks[b].steps.size(); ++i) {
                const ScriptLine& line = blocks[b].steps[i];
                Words words;
                std::string why;
                if (!SplitWords(line.text, 0, &words, &why) ||
                    (words[0].find("${") == std::string::npos && !CheckWords(words, &why))) {
                    *error = At(script, line.number) + why;
                    return false;
                }
            }
        }
    }
    return true;
}

bool RunStepLine(Driver* driver, const ScriptLine& line) {
    Words words;
    std::string why;
    bool ran = false;
    if (!SplitWords(line.text, &driver->variables, &words, &why) || !CheckWords(words, &why)) {
        Fail(driver, At(*driver->script, line.number) + why);
    } else {
        ran = FindStep(words[0])->run(driver, words);
    }
    if (!ran) {
        Record(driver, "at " + At(*driver->script, line.number) + line.text);
    }
    return ran;
}
