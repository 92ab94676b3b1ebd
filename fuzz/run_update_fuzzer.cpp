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

std::string Joined(const std::vector<std::string>& calls) {
    std::string all;
    for (size_t i = 0; i < calls.size(); ++i) {
        all += calls[i] + "\n";
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[kHeaderBytes] = {0, 0, 0, 0, 0, 0, 0};
    memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
    const char* body =
        reinterpret_cast<const char*>(data) + (size < kHeaderBytes ? size : kHeaderBytes);
    size_t bodySize = size < kHeaderBytes ? 0 : size - kHeaderBytes;
    const char* nul = static_cast<const char*>(memchr(body, '\0', bodySize));
    size_t lineSize = nul != 0 ? static_cast<size_t>(nul - body) : bodySize;

    FakeScript script = FakeScript();
    script.commandLine.assign(body, lineSize);
    if (nul != 0) {
        std::string tail(nul + 1, bodySize - lineSize - 1);
        script.systemText = tail.substr(0, tail.find('\0'));
    }
    int faults = header[0];
    SetFakeFaults(&script, faults);
    script.copyError = static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
                       static_cast<uint32_t>(header[3]) << 16 |
                       static_cast<uint32_t>(header[4]) << 24;
    script.replaceError = script.copyError;
    if (header[5] != 0) {
        script.leadBytes.assign(1, static_cast<char>(header[5]));
    }
    const uint32_t takenNames = header[6] & 0x0Fu;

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
    const std::map<std::string, std::string> filesBefore = script.files;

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
        // The copy goes to the first temporary name that is free; the complete copy then
        // replaces the program file in one step.
        expectedCalls.push_back("GetCurrentProcessId");
        uint32_t errorCode = 0;
        bool copied = false;
        std::string temporary;
        for (uint32_t attempt = 0; attempt < kAttempts; ++attempt) {
            temporary = TemporaryName(destination, attempt);
            expectedCalls.push_back("CopyFileA(" + source + "," + temporary + ",1)");
            bool taken = filesBefore.count(temporary) != 0;
            if (!taken && !script.copyFails) {
                copied = true;
                break;
            }
            expectedCalls.push_back("GetLastError");
            errorCode = taken ? 80u : script.copyError;
            if (!IsExistsError(errorCode)) {
                expectedCalls.push_back("DeleteFileA(" + temporary + ")");
                break;
            }
        }
        bool failed = !copied;
        if (copied) {
            expectedCalls.push_back("MoveFileExA(" + temporary + "," + destination +
                                    ",0x00000009)");
            if (script.replaceFails) {
                expectedCalls.push_back("GetLastError");
                expectedCalls.push_back("DeleteFileA(" + temporary + ")");
                errorCode = script.replaceError;
                failed = true;
            }
        }

        // The files afterwards: the program file is the old or the whole new version, and
        // nothing else changed, but a temporary file whose removal failed.
        std::map<std::string, std::string> filesAfter = filesBefore;
        if (!failed) {
            filesAfter[destination] = filesBefore.find(source)->second;
        }
        for (std::map<std::string, std::string>::const_iterator file = fake.files.begin();
             file != fake.files.end(); ++file) {
            if (filesBefore.count(file->first) == 0) {
                Check(failed && script.deleteFails && file->first == temporary,
                      "only a temporary file whose removal failed is left behind");
                filesAfter[file->first] = file->second;
            }
        }
        Check(fake.files.count(destination) != 0, "the program file is there");
        CheckEqual(filesAfter[destination], fake.files.find(destination)->second,
                   "the program file is the old or the whole new version");
        Check(filesAfter == fake.files, "no file but the program file changes");
        // Only the one replacing call touches the program file.
        for (size_t i = 0; i < fake.writes.size(); ++i) {
            Check(fake.writes[i] != "CopyFileA:" + destination &&
                      fake.writes[i] != "DeleteFileA:" + destination,
                  "only the replacing call touches the program file");
        }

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
    Check(fake.textsAllocated == (expectedStatus == kExitCopyFailed && !script.noSystemText ? 1 : 0),
          "a system text is allocated only for a failed update");

    FinishFakePlatform(&fake);
    return 0;
}
