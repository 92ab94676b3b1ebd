// A whole run, RunUpdateFromCommandLine against the fake platform, where the input chooses
// the command line, which platform calls fail, the copy's error code and the system's text
// (or none). On every input the run must make exactly the calls, show exactly the boxes and
// give exactly the status that the oracle's reading of the command line calls for.
//
// Input: a byte of faults, four bytes of the copy's error code (little-endian), one byte that
// is the code page's lead byte when not 0, then the command line up to a NUL byte and the
// system text after it (up to the next NUL).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "oracle.h"

namespace {

const size_t kHeaderBytes = 6;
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

std::string Joined(const std::vector<std::string>& calls) {
    std::string all;
    for (size_t i = 0; i < calls.size(); ++i) {
        all += calls[i] + "\n";
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[kHeaderBytes] = {0, 0, 0, 0, 0, 0};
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
    if (header[5] != 0) {
        script.leadBytes.assign(1, static_cast<char>(header[5]));
    }

    // The argument string, found on a fake of its own so the run's record stays untouched.
    FakePlatform skipper;
    Platform skipPlatform = StartFakePlatform(&skipper, script);
    const std::string arguments = SkipProgramName(script.commandLine.c_str(), &skipPlatform);
    FinishFakePlatform(&skipper);
    const OracleRequest request = OracleReadRequest(arguments);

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
        expectedCalls.push_back("CopyFileA(" + request.sourcePath + "," + request.destinationPath +
                                ",0)");
        if (script.copyFails) {
            std::string code = Number("%u", script.copyError);
            expectedCalls.push_back("GetLastError");
            expectedCalls.push_back("FormatMessageA(0x1300," + code + ",0x0400)");
            expectedCalls.push_back(kErrorBoxCall);
            std::string systemText = script.systemText;
            if (script.noSystemText) {
                systemText = "System error " + code + " (" + Number("0x%08X", script.copyError) +
                             "); the system has no text for it.";
            } else {
                expectedCalls.push_back("LocalFree(systemText)");
            }
            expectedTexts.push_back(Cut(arguments + "\n\nCopy From:\n\t" + request.sourcePath +
                                        "\nTo:\n\t" + request.destinationPath + "\n\n" +
                                        systemText));
            expectedStatus = kExitCopyFailed;
        } else {
            expectedArgument = Cut("\"" + request.destinationPath + "\"");
            expectedCalls.push_back(kSuccessBoxCall);
            expectedCalls.push_back("_execl(" + request.destinationPath + "," + expectedArgument +
                                    ")");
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
    bool textGiven = request.verdict == kAccepted && script.copyFails && !script.noSystemText;
    Check(fake.textsAllocated == (textGiven ? 1 : 0),
          "a system text is allocated only for a failed copy");

    FinishFakePlatform(&fake);
    return 0;
}
