// A whole run, RunUpdateFromCommandLine against the fake platform, where the input chooses
// the command line, which platform calls fail, the failing step's error code, the system's
// text (or none) and how many temporary names are taken already. On every input the run must
// make exactly the calls, show exactly the boxes, give exactly the status and leave exactly
// the files that the oracle's reading of the command line calls for.
//
// Input: a byte of faults, four bytes of the error code (little-endian), one byte that is the
// code page's lead byte when not 0, one byte whose low four bits are how many of the
// temporary names are taken, then the command line up to a NUL byte and the system text after
// it (up to the next NUL).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "oracle.h"

namespace {

const size_t kHeaderBytes = 7;
const uint32_t kAttempts = 10;
const std::string kErrorBoxCall = "MessageBoxA(0,Error -- CopyFile failed.,0x10)";
const std::string kSuccessBoxCall = "MessageBoxA(0,UPDATE,0x40)";

// The composed text the user must see: the whole text's first 1023 bytes.
std::string Cut(const std::string& text) {
    return text.substr(0, kMaxMessageChars);
}

std::string Number(const char* format, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

// The index of the first call that starts with prefix, or calls.size().
size_t FindCall(const std::vector<std::string>& calls, const std::string& prefix) {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].compare(0, prefix.size(), prefix) == 0) {
            return i;
        }
    }
    return calls.size();
}

size_t CountCalls(const std::vector<std::string>& calls, const std::string& prefix) {
    size_t count = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        count += calls[i].compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return count;
}

bool IsExistsError(uint32_t code) {
    return code == 80u || code == 183u;
}

// The name of the temporary file of an attempt, beside the program file.
std::string TemporaryName(const std::string& destination, uint32_t attempt) {
    return destination + ".update-" + Number("%u", kFakeUpdaterProcessId) + "-" +
           Number("%u", attempt) + ".tmp";
}

typedef std::map<std::string, std::string> Files;

// A recorded call: name(arguments, joined by commas).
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

// The replace as the oracle reads it: its calls from GetCurrentProcessId to the box, whether
// it failed with which code, and the temporary name it came to.
struct ReplaceModel {
    std::vector<std::string> calls;
    bool failed;
    uint32_t errorCode;
    std::string temporary;
};

// The copy goes to the first temporary name that is free (a taken one is never written);
// the complete copy then replaces the program file in one step, and a failure removes what
// the run wrote.
ReplaceModel ModelReplace(const FakeScript& script, const std::string& source,
                          const std::string& destination, const Files& filesBefore) {
    ReplaceModel model = ReplaceModel();
    model.calls.push_back("GetCurrentProcessId");
    bool copied = false;
    for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
        model.temporary = TemporaryName(destination, attempt);
        model.calls.push_back(Call("CopyFileA", source, model.temporary, "1"));
        bool taken = filesBefore.count(model.temporary) != 0;
        if (!taken && !script.copyFails) {
            copied = true;
            break;
        }
        model.calls.push_back("GetLastError");
        model.errorCode = taken ? 80u : script.copyError;
        if (!IsExistsError(model.errorCode)) {
            model.calls.push_back("DeleteFileA(" + model.temporary + ")");
            break;
        }
    }
    model.failed = !copied;
    if (copied) {
        model.calls.push_back(Call("MoveFileExA", model.temporary, destination, "0x00000009"));
        if (script.replaceFails) {
            model.calls.push_back("GetLastError");
            model.calls.push_back("DeleteFileA(" + model.temporary + ")");
            model.errorCode = script.replaceError;
            model.failed = true;
        }
    }
    return model;
}

// The files afterwards: the program file is the old or the whole new version, nothing else
// changed but a temporary file whose removal failed, and only the replacing call touched the
// program file.
void CheckFiles(const FakeScript& script, const FakePlatform& fake, const ReplaceModel& model,
                const std::string& source, const std::string& destination,
                const Files& filesBefore) {
    Files filesAfter = filesBefore;
    if (!model.failed) {
        filesAfter[destination] = filesBefore.find(source)->second;
    }
    for (Files::const_iterator file = fake.files.begin(); file != fake.files.end(); ++file) {
        if (filesBefore.count(file->first) == 0) {
            Check(model.failed && script.deleteFails && file->first == model.temporary,
                  "only a temporary file whose removal failed is left behind");
            filesAfter[file->first] = file->second;
        }
    }
    Files::const_iterator program = fake.files.find(destination);
    Check(program != fake.files.end(), "the program file is there");
    CheckEqual(filesAfter[destination], program->second,
               "the program file is the old or the whole new version");
    Check(filesAfter == fake.files, "no file but the program file changes");
    for (size_t i = 0; i < fake.writes.size(); ++i) {
        Check(fake.writes[i] != "CopyFileA:" + destination &&
                  fake.writes[i] != "DeleteFileA:" + destination,
              "only the replacing call touches the program file");
    }
}

std::string Joined(const std::vector<std::string>& calls) {
    std::string all;
    for (size_t i = 0; i < calls.size(); ++i) {
        all += calls[i] + "\n";
    }
    return all;
}

// Reads an input into the fake's script; returns how many temporary names are taken.
uint32_t ReadInput(const uint8_t* data, size_t size, FakeScript* script) {
    uint8_t header[kHeaderBytes] = {0, 0, 0, 0, 0, 0, 0};
    memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
    const char* body =
        reinterpret_cast<const char*>(data) + (size < kHeaderBytes ? size : kHeaderBytes);
    size_t bodySize = size < kHeaderBytes ? 0 : size - kHeaderBytes;
    const char* nul = static_cast<const char*>(memchr(body, '\0', bodySize));
    size_t lineSize = nul != 0 ? static_cast<size_t>(nul - body) : bodySize;

    script->commandLine.assign(body, lineSize);
    if (nul != 0) {
        std::string tail(nul + 1, bodySize - lineSize - 1);
        script->systemText = tail.substr(0, tail.find('\0'));
    }
    int faults = header[0];
    SetFakeFaults(script, faults);
    script->copyError = static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
                        static_cast<uint32_t>(header[3]) << 16 |
                        static_cast<uint32_t>(header[4]) << 24;
    script->replaceError = script->copyError;
    if (header[5] != 0) {
        script->leadBytes.assign(1, static_cast<char>(header[5]));
    }
    return header[6] & 0x0Fu;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeScript script = FakeScript();
    const uint32_t takenNames = ReadInput(data, size, &script);

    // The argument string, found on a fake of its own so the run's record stays untouched.
    FakePlatform skipper;
    Platform skipPlatform = StartFakePlatform(&skipper, script);
    const std::string arguments = SkipProgramName(script.commandLine.c_str(), &skipPlatform);
    FinishFakePlatform(&skipper);
    const OracleRequest request = OracleReadRequest(arguments);

    // The files before the run: the new version, the program file, and the taken names.
    const std::string& source = request.sourcePath;
    const std::string& destination = request.destinationPath;
    if (request.verdict == kAccepted) {
        script.files[destination] = "old version";
        for (uint32_t attempt = 0; attempt < takenNames; ++attempt) {
            script.files[TemporaryName(destination, attempt)] = "taken";
        }
        script.files[source] = "new version";
    }
    const Files filesBefore = script.files;

    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);
    int status = RunUpdateFromCommandLine(&platform);
    const std::vector<std::string>& calls = fake.calls;

    // Properties that hold on every road.
    for (size_t i = 0; i < fake.boxes.size(); ++i) {
        Check(fake.boxes[i].text.size() <= kMaxMessageChars, "a box text is at most 1023 bytes");
        Check(fake.boxes[i].owner == 0, "a box has no owner window");
    }
    Check(fake.execArgument.size() <= kMaxMessageChars, "the restart argument is at most 1023");
    Check(fake.openHandles == 0, "the process handle is closed");
    Check(fake.liveText == 0 && fake.textsFreed == fake.textsAllocated,
          "the system text is released exactly once");
    Check(CountCalls(calls, "LocalFree(") == static_cast<size_t>(fake.textsAllocated),
          "LocalFree is called once per system text, on that text");
    Check(FindCall(calls, "CopyFileA(") > FindCall(calls, "WaitForSingleObject(") ||
              FindCall(calls, "WaitForSingleObject(") == calls.size(),
          "the copy never comes before the wait");
    Check(FindCall(calls, "_execl(") == calls.size() ||
              FindCall(calls, "_execl(") > FindCall(calls, kSuccessBoxCall),
          "the restart comes only after the success box");

    // The exact road the oracle's reading of the command line calls for.
    std::vector<std::string> expectedCalls(1, "GetCommandLineA");
    std::vector<std::string> expectedTexts;
    int expectedStatus = 0;
    std::string expectedArgument;
    if (request.verdict != kAccepted) {
        Check(calls.size() == 2 && calls[1] == kErrorBoxCall,
              "a rejection makes no call but GetCommandLineA and the box");
        expectedCalls.push_back(kErrorBoxCall);
        expectedTexts.push_back(Cut("Invalid Command Line:\n" + arguments));
        expectedStatus = kExitInvalidCommandLine;
    } else {
        expectedCalls.push_back("OpenProcess(0x00100000,0," + Number("%u", request.processId) +
                                ")");
        if (!script.openFails) {
            expectedCalls.push_back("WaitForSingleObject(process,0xFFFFFFFF)");
            expectedCalls.push_back("CloseHandle(process)");
        }
        const ReplaceModel model = ModelReplace(script, source, destination, filesBefore);
        expectedCalls.insert(expectedCalls.end(), model.calls.begin(), model.calls.end());
        CheckFiles(script, fake, model, source, destination, filesBefore);
        const bool failed = model.failed;
        const uint32_t errorCode = model.errorCode;

        if (failed) {
            std::string code = Number("%u", errorCode);
            expectedCalls.push_back("FormatMessageA(0x1300," + code + ",0x0400)");
            expectedCalls.push_back(kErrorBoxCall);
            std::string systemText = script.systemText;
            if (script.noSystemText) {
                systemText = "System error " + code + " (" + Number("0x%08X", errorCode) +
                             "); the system has no text for it.";
            } else {
                expectedCalls.push_back("LocalFree(systemText)");
            }
            expectedTexts.push_back(Cut(arguments + "\n\nCopy From:\n\t" + source + "\nTo:\n\t" +
                                        destination + "\n\n" + systemText));
            expectedStatus = kExitCopyFailed;
        } else {
            expectedArgument = Cut("\"" + destination + "\"");
            expectedCalls.push_back(kSuccessBoxCall);
            expectedCalls.push_back("_execl(" + destination + "," + expectedArgument + ")");
            expectedTexts.push_back(kSuccessText);
            expectedStatus = kExitDone;
        }
    }
    CheckEqual(Joined(expectedCalls), Joined(calls), "the calls, in their order");
    Check(expectedTexts.size() == fake.boxes.size(), "the number of boxes");
    for (size_t i = 0; i < expectedTexts.size(); ++i) {
        CheckEqual(expectedTexts[i], fake.boxes[i].text,
                   "a box text is the whole text's first 1023 bytes");
    }
    CheckEqual(expectedArgument, fake.execArgument, "the restart argument");
    Check(status == expectedStatus, "the exit status");
    Check(fake.textsAllocated ==
              (expectedStatus == kExitCopyFailed && !script.noSystemText ? 1 : 0),
          "a system text is allocated only for a failed update");

    FinishFakePlatform(&fake);
    return 0;
}
