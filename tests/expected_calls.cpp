/*
 * Builds the system calls expected of a run, as lists of strings in order, and the texts of its
 * message boxes. Small builders spell one call or one step, and larger ones join them into whole
 * stretches of a run. No system call is made and no state kept, so a result depends on the
 * arguments alone. Handles appear as words: file2 is in turn the folder, a leftover and the run's
 * copy, each closed before the next is opened.
 */
#include "expected_calls.h"

#include <stdio.h>

#include "fake_platform.h"

const char kErrorBoxCall[] = "MessageBoxA(0,Error -- CopyFile failed.,0x10)";
const char kSuccessBoxCall[] = "MessageBoxA(0,UPDATE,0x40)";
const char kNewFileClosed[] = "CloseHandle(file)";
const char kChainBuilt[] = "CertGetCertificateChain(certificate)";

namespace {

std::string Number(const char* format, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

} // namespace

Calls Join(const std::vector<Calls>& parts) {
    Calls all;
    for (size_t i = 0; i < parts.size(); ++i) {
        all.insert(all.end(), parts[i].begin(), parts[i].end());
    }
    return all;
}

Calls DllSearchRestricted() {
    return {"SetDefaultDllDirectories(0x00000800)", "SetDllDirectoryA(\"\")"};
}

Calls Started() {
    return Join({DllSearchRestricted(), {"GetCommandLineA"}});
}

std::string Opened(uint32_t processId) {
    return "OpenProcess(0x00100000,0," + Number("%u", processId) + ")";
}

// The calls in meanwhile sit between the opening and the wait, so the process handle is held while
// that work goes on.
Calls Waited(uint32_t processId, const Calls& meanwhile) {
    return Join({{"GetCurrentProcessId", Opened(processId)},
                 meanwhile,
                 {"WaitForSingleObject(process,0xFFFFFFFF)", "CloseHandle(process)"}});
}

// With no handle there is nothing to wait for or close, yet the work in meanwhile still follows.
Calls OpenFailed(uint32_t processId, const Calls& meanwhile) {
    return Join({{"GetCurrentProcessId", Opened(processId)}, meanwhile});
}

Calls NotWaited(const Calls& meanwhile) {
    return Join({{"GetCurrentProcessId"}, meanwhile});
}

std::string TrustLoaded() {
    return "LoadLibraryExA(wintrust.dll,0x00000800)";
}

std::string ReadOpened(const std::string& path) {
    return "CreateFileA(" + path + ",0x80000000,1,3)";
}

Calls HeadersRead(const std::string& handle) {
    return {"ReadFile(" + handle + ",0,4096)"};
}

Calls UnsignedRead(const std::string& destination) {
    return Join(
        {{TrustLoaded(), ReadOpened(destination)}, HeadersRead("file"), {"CloseHandle(file)"}});
}

Calls MissingRead(const std::string& destination) {
    return {TrustLoaded(), ReadOpened(destination), "GetLastError"};
}

// Contents of 11 bytes give 6 + 11 = 17; 20 bytes of page hashes make that 17 + 1 + 20 = 38.
uint32_t FakeTableSize(const std::string& contents, size_t pageHashBytes) {
    // The page hashes follow a mark of one byte.
    const size_t pageHashes = pageHashBytes != 0 ? 1 + pageHashBytes : 0;
    return static_cast<uint32_t>(sizeof "pkcs7:" - 1 + contents.size() + pageHashes);
}

// The table is read in two steps, 8 bytes at 512 and then tableSize bytes at 520, so tableSize
// must not count those first 8.
Calls SignerRead(const std::string& destination, uint32_t tableSize) {
    return Join({{TrustLoaded(), ReadOpened(destination)},
                 HeadersRead("file"),
                 {"ReadFile(file,512,8)", "ReadFile(file,520," + Number("%u", tableSize) + ")",
                  "CloseHandle(file)", "CryptQueryObject(" + Number("%u", tableSize) + ")",
                  "CryptMsgGetParam(message,7,0)", "CryptMsgGetParam(message,7,0)",
                  "CertGetSubjectCertificateFromStore(store)"}});
}

std::string NewFileOpened(const std::string& source) {
    return "CreateFileA(" + source + ",0x80000000,1,3)";
}

namespace {

std::string FolderOf(const std::string& destination) {
    return destination.substr(0, destination.find_last_of("\\/:") + 1);
}

} // namespace

Calls FolderOpened(const std::string& destination) {
    return {"CreateFileA(" + FolderOf(destination) + ".,0x00000000,7,3,0x02000000)",
            "GetFinalPathNameByHandleA(file2)", "CloseHandle(file2)"};
}

Calls CleanedUp(const std::string& source, const std::string& destination,
                const std::vector<Calls>& entries) {
    return Join(
        {{NewFileOpened(source)}, FolderOpened(destination), Searched(destination, entries)});
}

// Stands for entries files found, none with calls of its own. The count must not be negative, as
// the cast would make it huge.
Calls Prepared(const std::string& source, const std::string& destination, int entries) {
    return Prepared(source, destination, std::vector<Calls>(static_cast<size_t>(entries)));
}

Calls Prepared(const std::string& source, const std::string& destination,
               const std::vector<Calls>& entries, const std::string& temporary) {
    return Join({CleanedUp(source, destination, entries),
                 {Created(temporary.empty() ? TemporaryName(destination, 0) : temporary)}});
}

Calls UnsignedPrepared(const std::string& source, const std::string& destination, int entries,
                       const std::string& temporary) {
    return Join({UnsignedRead(destination),
                 Prepared(source, destination, std::vector<Calls>(static_cast<size_t>(entries)),
                          temporary)});
}

std::string LeftoverOpened(const std::string& path) {
    return "CreateFileA(" + path + ",0x00010000,3,3)";
}

Calls LeftoverRemoved(const std::string& path, bool readOnly) {
    Calls calls = {LeftoverOpened(path), "GetFinalPathNameByHandleA(file2)"};
    // The attribute has to go before the deletion mark, since Windows refuses to mark a read-only
    // file this way.
    if (readOnly) {
        calls.push_back("SetFileAttributesA(" + path + ",0x00000080)");
    }
    calls.push_back("SetFileInformationByHandle(file2,4)");
    calls.push_back("CloseHandle(file2)");
    return calls;
}

// The first WinVerifyTrust yields the state that the next two calls look into, and the second one,
// given that state, releases it. The sizes come from FakeTableSize, so contents and pageHashBytes
// must be those of the signed file being copied.
Calls CopyVerified(const std::string& copy, const std::string& contents, uint32_t algId,
                   size_t pageHashBytes) {
    // For contents of 11 bytes without page hashes the table is 17 bytes and the value 17 - 6 + 8
    // = 19: one prefix is exchanged for the other.
    const uint32_t tableSize = FakeTableSize(contents, pageHashBytes);
    const std::string size = Number("%u", tableSize);
    // The content's value: "content:", the contents and the page hashes.
    const std::string valueSize = Number("%u", tableSize - 6 + 8);
    return Join(
        {{"WinVerifyTrust(" + copy + ",file2,1,0)", "WTHelperProvDataFromStateData(state)",
          "CertVerifyCertificateChainPolicy(chain)", "WinVerifyTrust(" + copy + ",file2,2,state)"},
         HeadersRead("file2"),
         {"ReadFile(file2,512,8)", "ReadFile(file2,520," + size + ")",
          "CryptQueryObject(" + size + ")", "CryptMsgGetParam(message,2,0)",
          "CryptMsgGetParam(message,2,0)", "CryptMsgGetParam(message,28,0)",
          "CryptMsgGetParam(message,28,0)",
          "CryptHashCertificate(" + Number("0x%04X", algId) + "," + valueSize + ")"}});
}

// The process id comes before the attempt in the name, the reverse of the parameters: a.exe,
// attempt 2, process 77 gives a.exe.update-77-2.tmp.
std::string TemporaryName(const std::string& destination, uint32_t attempt, uint32_t processId) {
    return destination + ".update-" + Number("%u", processId) + "-" + Number("%u", attempt) +
           ".tmp";
}

std::string Created(const std::string& temporary) {
    return "CreateFileA(" + temporary + ",0xC0010000,1,1)";
}

std::string CreatedFor(const std::string& destination, uint32_t attempt) {
    return Created(TemporaryName(destination, attempt));
}

// Size 0 gives a single read; 11 gives a read, a write of 11 and a read; 300000 gives writes of
// 262144 and 37856 among three reads.
Calls Copied(uint32_t size) {
    // In pieces of 256 KiB at the file pointer, until a read gives nothing.
    const uint32_t piece = 262144;
    Calls calls;
    for (uint32_t offset = 0;; offset += piece) {
        calls.push_back("ReadFile(file,pointer,262144)");
        if (offset >= size) {
            break;
        }
        const uint32_t bytes = size - offset < piece ? size - offset : piece;
        calls.push_back("WriteFile(file2," + Number("%u", bytes) + ")");
        // After a short piece the closing read is added here; after a full one the next turn of
        // the loop adds it.
        if (bytes < piece) {
            calls.push_back("ReadFile(file,pointer,262144)");
            break;
        }
    }
    return calls;
}

const char kFlushed[] = "FlushFileBuffers(file2)";

Calls Renamed(const std::string& destination) {
    return {"SetFileInformationByHandle(file2,3," + destination + ")", "CloseHandle(file2)"};
}

Calls Removed() {
    return {"SetFileInformationByHandle(file2,4)", "CloseHandle(file2)"};
}

Calls Searched(const std::string& destination, int entries) {
    return Searched(destination, std::vector<Calls>(static_cast<size_t>(entries)));
}

// FindNextFileA follows every entry, the last one too, where it finds nothing more. An empty list
// stands for a failed search, which leaves no find handle to close.
Calls Searched(const std::string& destination, const std::vector<Calls>& entries) {
    Calls calls = {"FindFirstFileA(" + FolderOf(destination) + "*)"};
    if (!entries.empty()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            calls.insert(calls.end(), entries[i].begin(), entries[i].end());
            calls.push_back("FindNextFileA(find)");
        }
        calls.push_back("FindClose(find)");
    }
    return calls;
}

// Holds no CopyVerified calls, which belong between the flush and the rename; a run that checks
// its copy has to be joined from the smaller parts.
Calls Replaced(const std::string& destination, uint32_t size) {
    return Join({Copied(size), {kNewFileClosed, kFlushed}, Renamed(destination)});
}

// Has one read and one write, so size must be from 1 to 262144. GetLastError comes before the
// clean-up calls, which could overwrite the error.
Calls CopyFailed(uint32_t size) {
    return Join({{"ReadFile(file,pointer,262144)", "WriteFile(file2," + Number("%u", size) + ")",
                  "GetLastError", kNewFileClosed},
                 Removed()});
}

Calls Reported(uint32_t code, bool hasSystemText) {
    Calls calls = {"FormatMessageA(0x1300," + Number("%u", code) + ",0x0400)", kErrorBoxCall};
    if (hasSystemText) {
        calls.push_back("LocalFree(systemText)");
    }
    return calls;
}

// The path appears twice, bare as the program to start and quoted as its first argument.
std::string RestartCall(const std::string& destination) {
    std::string call = "_execl(";
    call += destination;
    call += ",\"";
    call += destination;
    call += "\")";
    return call;
}

Calls Restarted(const std::string& destination) {
    return {kSuccessBoxCall, RestartCall(destination)};
}

std::string Cut(const std::string& text) {
    return text.substr(0, 1023);
}

std::string InvalidText(const std::string& arguments) {
    return Cut("Invalid Command Line:\n" + arguments);
}

// The cut is made after joining, so long arguments or paths push systemText off the end.
std::string FailureText(const std::string& arguments, const std::string& source,
                        const std::string& destination, const std::string& systemText) {
    std::string text = arguments;
    text += "\n\nCopy From:\n\t";
    text += source;
    text += "\nTo:\n\t";
    text += destination;
    text += "\n\n";
    text += systemText;
    return Cut(text);
}

// Starts with a newline so that it can follow the system's text, and is not cut itself.
std::string FileLine(const std::string& line, const std::string& file) {
    return "\n" + line + "\n\t" + file;
}

// Code 5 reads "System error 5 (0x00000005)" and then the fixed ending.
std::string NoSystemText(uint32_t code) {
    return "System error " + Number("%u", code) + " (" + Number("0x%08X", code) +
           "); the system has no text for it.";
}
