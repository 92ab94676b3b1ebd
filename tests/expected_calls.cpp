#include "expected_calls.h"

#include <stdio.h>

#include <algorithm>

#include "fake_platform.h"

const char kErrorBoxCall[] = "MessageBoxA(0,Error -- CopyFile failed.,0x10)";
const char kSuccessBoxCall[] = "MessageBoxA(0,UPDATE,0x40)";
const char kNewFileClosed[] = "CloseHandle(file)";

namespace {

std::string Number(const char* format, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

// name(first,second,last)
std::string Call(const char* name, const std::string& first, const std::string& second,
                 const char* last) {
    std::string call = name;
    call += '(';
    call += first;
    call += ',';
    call += second;
    call += ',';
    call += last;
    call += ')';
    return call;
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

Calls Waited(uint32_t processId, const Calls& meanwhile) {
    return Join({{"GetCurrentProcessId", Opened(processId)},
                 meanwhile,
                 {"WaitForSingleObject(process,0xFFFFFFFF)", "CloseHandle(process)"}});
}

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

uint32_t FakeTableSize(const std::string& contents, size_t pageHashBytes) {
    // The page hashes follow a mark of one byte.
    const size_t pageHashes = pageHashBytes != 0 ? 1 + pageHashBytes : 0;
    return static_cast<uint32_t>(sizeof "pkcs7:" - 1 + contents.size() + pageHashes);
}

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

Calls Held(const Calls& calls) {
    Calls held = calls;
    // The copy's source is its first argument (no path of the tables holds a comma).
    const Calls::const_iterator firstCopy =
        std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.compare(0, 10, "CopyFileA(") == 0;
        });
    if (firstCopy == calls.end()) {
        return held;
    }
    const std::string source = firstCopy->substr(10, firstCopy->find(',') - 10);
    const Calls::iterator search =
        std::find_if(held.begin(), held.end(), [](const std::string& call) {
            return call.compare(0, 15, "FindFirstFileA(") == 0;
        });
    if (search == held.end()) {
        return held;
    }
    const Calls::iterator opened = held.insert(search, NewFileOpened(source));
    Calls::iterator copy = held.end();
    for (Calls::iterator call = opened; call != held.end(); ++call) {
        if (call->compare(0, 10, "CopyFileA(") == 0) {
            copy = call;
        }
    }
    // A copy that worked lets go at once; one that failed after its clean-up, at the end of
    // the replace.
    if (copy != held.end() && copy + 1 != held.end() && *(copy + 1) != "GetLastError") {
        held.insert(copy + 1, kNewFileClosed);
    } else {
        const Calls::iterator box =
            std::find_if(held.begin(), held.end(), [](const std::string& call) {
                return call.compare(0, 15, "FormatMessageA(") == 0;
            });
        held.insert(box, kNewFileClosed);
    }
    return held;
}

Calls CopyVerified(const std::string& copy, const std::string& contents, uint32_t algId,
                   size_t pageHashBytes) {
    const uint32_t tableSize = FakeTableSize(contents, pageHashBytes);
    const std::string size = Number("%u", tableSize);
    // The content's value: "content:", the contents and the page hashes.
    const std::string valueSize = Number("%u", tableSize - 6 + 8);
    return Join({{ReadOpened(copy), "WinVerifyTrust(" + copy + ",file,1,0)",
                  "WTHelperProvDataFromStateData(state)", "CertVerifyCertificateChainPolicy(chain)",
                  "WinVerifyTrust(" + copy + ",file,2,state)"},
                 HeadersRead("file"),
                 {"ReadFile(file,512,8)", "ReadFile(file,520," + size + ")",
                  "CryptQueryObject(" + size + ")", "CryptMsgGetParam(message,2,0)",
                  "CryptMsgGetParam(message,2,0)", "CryptMsgGetParam(message,28,0)",
                  "CryptMsgGetParam(message,28,0)",
                  "CryptHashCertificate(" + Number("0x%04X", algId) + "," + valueSize + ")",
                  "CloseHandle(file)"}});
}

std::string TemporaryName(const std::string& destination, uint32_t attempt, uint32_t processId) {
    return destination + ".update-" + Number("%u", processId) + "-" + Number("%u", attempt) +
           ".tmp";
}

Calls Flushed(const std::string& destination, uint32_t attempt) {
    return {"CreateFileA(" + TemporaryName(destination, attempt) + ",0xC0000000,1,3)",
            "FlushFileBuffers(file)", "CloseHandle(file)"};
}

Calls Searched(const std::string& destination, int entries) {
    return Searched(destination, std::vector<Calls>(static_cast<size_t>(entries)));
}

Calls Searched(const std::string& destination, const std::vector<Calls>& entries) {
    const std::string folder = destination.substr(0, destination.find_last_of("\\/:") + 1);
    Calls calls = {"FindFirstFileA(" + folder + "*)"};
    if (!entries.empty()) {
        for (size_t i = 0; i < entries.size(); ++i) {
            calls.insert(calls.end(), entries[i].begin(), entries[i].end());
            calls.push_back("FindNextFileA(find)");
        }
        calls.push_back("FindClose(find)");
    }
    return calls;
}

std::string CopiedToTemporary(const std::string& source, const std::string& destination,
                              uint32_t attempt) {
    return Call("CopyFileA", source, TemporaryName(destination, attempt), "1");
}

std::string Moved(const std::string& destination, uint32_t attempt) {
    return Call("MoveFileExA", TemporaryName(destination, attempt), destination, "0x00000009");
}

std::string Deleted(const std::string& destination, uint32_t attempt) {
    return "DeleteFileA(" + TemporaryName(destination, attempt) + ")";
}

Calls Replaced(const std::string& source, const std::string& destination, int entries) {
    return Join({Searched(destination, entries),
                 {CopiedToTemporary(source, destination, 0)},
                 Flushed(destination, 0),
                 {Moved(destination, 0)}});
}

Calls CopyToTemporaryFailed(const std::string& source, const std::string& destination,
                            int entries) {
    return Join(
        {Searched(destination, entries),
         {CopiedToTemporary(source, destination, 0), "GetLastError", Deleted(destination, 0)}});
}

Calls Reported(uint32_t code, bool hasSystemText) {
    Calls calls = {"FormatMessageA(0x1300," + Number("%u", code) + ",0x0400)", kErrorBoxCall};
    if (hasSystemText) {
        calls.push_back("LocalFree(systemText)");
    }
    return calls;
}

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

std::string FileLine(const std::string& line, const std::string& file) {
    return "\n" + line + "\n\t" + file;
}

std::string NoSystemText(uint32_t code) {
    return "System error " + Number("%u", code) + " (" + Number("0x%08X", code) +
           "); the system has no text for it.";
}
