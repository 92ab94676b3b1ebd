// A whole run, RunUpdater against the fake platform, where the input chooses the command line,
// which platform calls fail, the failing step's error code, the system's text (or none), how
// many temporary names are taken already, the DLL search's faults and what the program file's
// and the new file's signatures are. On every input the run must make exactly the calls, show
// exactly the boxes, give exactly the status and leave exactly the files that the oracle's
// reading of the command line calls for.
//
// Input: a byte of faults, four bytes of the error code (little-endian), one byte that is the
// code page's lead byte when not 0, one byte whose low four bits are how many of the
// temporary names are taken (bit 4: no SetDefaultDllDirectories; bit 5: the DLL search's
// calls fail; bit 6: the trust services can't be loaded; bit 7: the new file can't be opened),
// one byte of signatures (bits 0 to 3: the program file's, bits 4 to 7: the new file's, as
// kSignatures lists them, carried by their contents), one byte of the copy's faults (bit 0: the
// temporary file can't be created; bit 1: the flush fails; bit 2: a read at an offset at the
// end of a file fails with ERROR_HANDLE_EOF, as the system's does; bit 3: the taken names are held by a live run; bit 4: they
// are read-only; bit 5: the new file is held by its downloader, who lets nobody open it), then
// the command line up to a NUL byte and the system text after it (up to the next NUL).
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "expected_calls.h"
#include "fake_platform.h"
#include "oracle.h"
#include "update/composed_text.h"
#include "update/program_name.h"
#include "update/update_run.h"

namespace {

const size_t kHeaderBytes = 9;

// The signatures a file can carry (the first: none): a publisher's or another's (valid, the
// others' subjects differing from the publisher's in their last byte or their length), ones
// that do not verify (a changed file, an expired certificate) or whose chain the policy refuses
// (an untrusted root), a forged one (its message digest another content's), one hashed with
// SHA-1, a PE file with an empty security directory, headers that can't be read, and a
// security directory that holds no PKCS #7; an impostor under the publisher's subject whose
// chain is partial, and the publisher's certificate for server authentication only.
const std::string kServerAuthentication("\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x01", 10);
const FakeSignature kSignatures[16] = {
    {kFakeSigned, "", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=Somebody Else", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0x80096010u, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0, 0x800B0109u, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0x800B0101u, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0, 0, true, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0, 0, false, true, 0, false, "", 0, false},
    {kFakeEmptyDirectory, "", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeMalformed, "", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeGarbage, "", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publishes", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher, O=Example", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publishe", 0, 0, false, false, 0, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0, 0, false, false, 0x10000u, false, "", 0, false},
    {kFakeSigned, "CN=The Publisher", 0, 0, false, false, 0, true, kServerAuthentication, 0, true},
};

// What the input says beyond the script.
struct InputExtras {
    uint32_t takenNames;
    const FakeSignature* programSignature;
    const FakeSignature* newSignature;
    bool takenHeld;
    bool takenReadOnly;
    bool newFileLocked;
};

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

// Reads an input into the fake's script; returns how many temporary names are taken.
InputExtras ReadInput(const uint8_t* data, size_t size, FakeScript* script) {
    uint8_t header[kHeaderBytes] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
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
    // The DLL search's and the check's faults, then the flush's.
    int faults = header[0] | (header[6] & 0xF0) << 4 | (header[8] & 0x07) << 12;
    SetFakeFaults(script, faults);
    script->copyError = static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
                        static_cast<uint32_t>(header[3]) << 16 |
                        static_cast<uint32_t>(header[4]) << 24;
    script->replaceError = script->copyError;
    if (header[5] != 0) {
        script->leadBytes.assign(1, static_cast<char>(header[5]));
    }
    script->loadError = script->copyError;
    script->createFileError = script->copyError;
    script->flushError = script->copyError;
    InputExtras extras = {
        header[6] & 0x0Fu,       &kSignatures[header[7] & 0x0Fu], &kSignatures[header[7] >> 4],
        (header[8] & 0x08) != 0, (header[8] & 0x10) != 0,         (header[8] & 0x20) != 0};
    return extras;
}

// Properties that hold on every road, whatever the oracle expects.
void CheckEveryRoad(const FakePlatform& fake) {
    const std::vector<std::string>& calls = fake.calls;
    for (size_t i = 0; i < fake.boxes.size(); ++i) {
        Check(fake.boxes[i].text.size() <= kMaxMessageChars, "a box text is at most 1023 bytes");
        Check(fake.boxes[i].owner == 0, "a box has no owner window");
    }
    Check(fake.execArgument.size() <= kMaxMessageChars, "the restart argument is at most 1023");
    Check(fake.openHandles == 0, "the process handle is closed");
    Check(fake.openFiles == 0, "the files are let go");
    Check(fake.openTrust == 0, "the trust states are released");
    Check(fake.liveText == 0 && fake.textsFreed == fake.textsAllocated,
          "the system text is released exactly once");
    Check(CountCalls(calls, "LocalFree(") == static_cast<size_t>(fake.textsAllocated),
          "LocalFree is called once per system text, on that text");
    Check(FindCall(calls, "WriteFile(") > FindCall(calls, "WaitForSingleObject(") ||
              FindCall(calls, "WaitForSingleObject(") == calls.size(),
          "the copy never comes before the wait");
    Check(FindCall(calls, "FindFirstFileA(") == calls.size() ||
              FindCall(calls, "WaitForSingleObject(") == calls.size() ||
              FindCall(calls, "FindFirstFileA(") < FindCall(calls, "WaitForSingleObject(") ||
              FindCall(calls, "GetLastError") < FindCall(calls, "WaitForSingleObject("),
          "the clean-up comes before the wait, unless something failed before it");
    Check(FindCall(calls, "_execl(") == calls.size() ||
              FindCall(calls, "_execl(") > FindCall(calls, kSuccessBoxCall),
          "the restart comes only after the success box");
    Check(FindCall(calls, "MessageBoxA(") > FindCall(calls, "SetDllDirectoryA("),
          "the DLL search is restricted before any box");
    const std::string rename = "SetFileInformationByHandle(file2,3,";
    Check(FindCall(calls, rename) == calls.size() ||
              FindCall(calls, "FlushFileBuffers(file2)") < FindCall(calls, rename),
          "the copy is flushed before its rename, through the same handle");
    Check(FindCall(calls, "WinVerifyTrust(") == calls.size() ||
              (FindCall(calls, "FlushFileBuffers(") < FindCall(calls, "WinVerifyTrust(") &&
               FindCall(calls, rename) > FindCall(calls, "WinVerifyTrust(")),
          "the copy is verified after its flush and before its rename");
    Check(FindCall(calls, "CryptQueryObject(") == calls.size() ||
              FindCall(calls, "CryptQueryObject(") > FindCall(calls, "LoadLibraryExA("),
          "the trust services are loaded before they are used");
    Check(FindCall(calls, "WriteFile(") == calls.size() ||
              FindCall(calls, "FindFirstFileA(") < FindCall(calls, "WriteFile("),
          "the leftovers are removed before the copy");
    Check(CountCalls(calls, "FindFirstFileA(") == CountCalls(calls, "FindClose(") ||
              FindCall(calls, "FindNextFileA(") == calls.size(),
          "a search that found entries is closed");
    Check(fake.openSearches == 0, "the search is closed");
}

// The files afterwards: exactly those the oracle expects; the program file is the old or the
// whole new version, and only the replacing call touched it.
void CheckFiles(const FakePlatform& fake, const OracleRun& run, const std::string& destination,
                const std::string& oldVersion) {
    OracleFiles::const_iterator program = fake.files.find(destination);
    Check(program != fake.files.end(), "the program file is there");
    Check(program->second == oldVersion || program->second == "new version",
          "the program file is the old or the whole new version");
    for (OracleFiles::const_iterator file = fake.files.begin(); file != fake.files.end(); ++file) {
        OracleFiles::const_iterator expected = run.filesAfter.find(file->first);
        Check(expected != run.filesAfter.end(), "no file is left but those expected");
        CheckEqual(expected->second, file->second, "each file holds what is expected");
    }
    Check(run.filesAfter.size() == fake.files.size(), "no file expected is missing");
    for (size_t i = 0; i < fake.writes.size(); ++i) {
        Check(fake.writes[i] == "Renamed:" + destination ||
                  fake.writes[i].compare(fake.writes[i].find(':') + 1, std::string::npos,
                                         destination) != 0,
              "only the rename touches the program file");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeScript script = FakeScript();
    const InputExtras extras = ReadInput(data, size, &script);

    // The argument string, found on a fake of its own so the run's record stays untouched.
    FakePlatform skipper;
    Platform skipPlatform = StartFakePlatform(&skipper, script);
    const std::string arguments = SkipProgramName(script.commandLine.c_str(), &skipPlatform);
    FinishFakePlatform(&skipper);
    const OracleRequest request = OracleReadRequest(arguments);

    // The files before the run: the new version, the program file, and the taken names.
    if (request.verdict == kAccepted) {
        script.files[request.destinationPath] = "old version";
        for (uint32_t attempt = 0; attempt < extras.takenNames; ++attempt) {
            const std::string taken = TemporaryName(request.destinationPath, attempt);
            script.files[taken] = "taken";
            if (extras.takenHeld) {
                script.heldFiles.push_back(taken);
            }
            if (extras.takenReadOnly) {
                script.readOnlyFiles.push_back(taken);
            }
        }
        script.files[request.sourcePath] = "new version";
        if (extras.newFileLocked) {
            script.lockedFiles.push_back(request.sourcePath);
        }
        // Entry 0 of the table is no signature; the others are given by the files' contents.
        if (extras.programSignature != &kSignatures[0]) {
            script.signatures["old version"] = *extras.programSignature;
        }
        if (extras.newSignature != &kSignatures[0]) {
            script.signatures["new version"] = *extras.newSignature;
        }
    }
    const OracleRun expected = OracleExpectRun(script, arguments, request, script.files);

    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);
    int status = RunUpdater(&platform);

    CheckEveryRoad(fake);
    CheckEqual(Joined(expected.calls), Joined(fake.calls), "the calls, in their order");
    Check(expected.boxTexts.size() == fake.boxes.size(), "the number of boxes");
    for (size_t i = 0; i < expected.boxTexts.size(); ++i) {
        CheckEqual(expected.boxTexts[i], fake.boxes[i].text,
                   "a box text is the whole text's first 1023 bytes");
    }
    CheckEqual(expected.restartArgument, fake.execArgument, "the restart argument");
    Check(status == expected.status, "the exit status");
    Check(fake.textsAllocated == (expected.updateFailed && !script.noSystemText ? 1 : 0),
          "a system text is allocated only for a failed update");
    if (request.verdict == kAccepted) {
        CheckFiles(fake, expected, request.destinationPath,
                   script.files.find(request.destinationPath)->second);
    } else {
        Check(fake.files.empty() && fake.writes.empty(), "a rejection touches no file");
    }

    FinishFakePlatform(&fake);
    return 0;
}
