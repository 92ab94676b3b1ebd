#include "fake_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char kFakeNewVersion[] = "new version";
const char kFakePartialCopy[] = "part of the new version";

namespace {

// The one process object the fake hands out; the handle to it never changes.
char gProcessObject;
void* const kProcessHandle = &gProcessObject;
// The one file object, likewise, and the one module.
char gFileObject;
void* const kFileHandle = &gFileObject;
char gModuleObject;

// What a call that isn't GetLastError leaves as the last error: anything but the copy's code,
// so a run that fetches the code too late shows the wrong one.
const uint32_t kClobberedError = 0xDEADu;

FakePlatform* Fake(void* context) {
    return static_cast<FakePlatform*>(context);
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string Decimal(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    return text;
}

std::string HandleName(const void* handle) {
    if (handle == 0) {
        return "0";
    }
    if (handle == kFileHandle) {
        return "file";
    }
    return handle == kProcessHandle ? "process" : "?";
}

void Record(FakePlatform* fake, const std::string& call) {
    fake->calls.push_back(call);
    fake->lastError = kClobberedError;
}

int FakeSetDefaultDllDirectories(void* context, uint32_t directoryFlags) {
    FakePlatform* fake = Fake(context);
    Record(fake, "SetDefaultDllDirectories(" + Hex(directoryFlags, 8) + ")");
    bool works = !fake->script.noSetDefaultDllDirectories && !fake->script.dllSearchFails;
    return works ? 1 : 0;
}

int FakeSetDllDirectoryA(void* context, const char* pathName) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("SetDllDirectoryA(\"") + pathName + "\")");
    return fake->script.dllSearchFails ? 0 : 1;
}

const char* FakeGetCommandLineA(void* context) {
    FakePlatform* fake = Fake(context);
    Record(fake, "GetCommandLineA");
    return fake->script.commandLine.c_str();
}

int FakeIsDBCSLeadByte(void* context, unsigned char byte) {
    FakePlatform* fake = Fake(context);
    bool lead =
        byte != 0 && fake->script.leadBytes.find(static_cast<char>(byte)) != std::string::npos;
    return lead ? 1 : 0;
}

PlatformHandle FakeOpenProcess(void* context, uint32_t desiredAccess, int inheritHandle,
                               uint32_t processId) {
    FakePlatform* fake = Fake(context);
    Record(fake, "OpenProcess(" + Hex(desiredAccess, 8) + "," + Decimal(inheritHandle) + "," +
                     Decimal(processId) + ")");
    if (fake->script.openFails) {
        return 0;
    }
    ++fake->openHandles;
    return kProcessHandle;
}

uint32_t FakeWaitForSingleObject(void* context, PlatformHandle handle, uint32_t milliseconds) {
    FakePlatform* fake = Fake(context);
    Record(fake, "WaitForSingleObject(" + HandleName(handle) + "," + Hex(milliseconds, 8) + ")");
    return fake->script.waitFails ? 0xFFFFFFFFu : 0u;
}

int FakeCloseHandle(void* context, PlatformHandle handle) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CloseHandle(" + HandleName(handle) + ")");
    if (handle == kProcessHandle && fake->openHandles > 0) {
        --fake->openHandles;
        return 1;
    }
    if (handle == kFileHandle && fake->openFiles > 0) {
        --fake->openFiles;
        return 1;
    }
    return 0;
}

PlatformHandle FakeLoadLibraryExA(void* context, const char* fileName, uint32_t flags) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("LoadLibraryExA(") + fileName + "," + Hex(flags, 8) + ")");
    if (fake->script.loadFails) {
        fake->lastError = fake->script.loadError;
        return 0;
    }
    return &gModuleObject;
}

PlatformHandle FakeCreateFileA(void* context, const char* fileName, uint32_t desiredAccess,
                               uint32_t shareMode, uint32_t creationDisposition) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("CreateFileA(") + fileName + "," + Hex(desiredAccess, 8) + "," +
                     Decimal(shareMode) + "," + Decimal(creationDisposition) + ")");
    if (fake->script.createFileFails) {
        fake->lastError = fake->script.createFileError;
        return 0;
    }
    ++fake->openFiles;
    return kFileHandle;
}

uint32_t FakeWinVerifyTrust(void* context, const char* fileName, PlatformHandle file,
                            PlatformSigner* signer) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("WinVerifyTrust(") + fileName + "," + HandleName(file) + ")");
    std::map<std::string, FakeSignature>::const_iterator signature =
        fake->script.signatures.find(fileName);
    if (signature == fake->script.signatures.end()) {
        return kTrustNoSignature;
    }
    if (signature->second.trust == 0) {
        const std::string& subject = signature->second.subject;
        signer->subjectLength =
            subject.size() < kMaxSignerSubjectBytes ? subject.size() : kMaxSignerSubjectBytes;
        memcpy(signer->subject, subject.data(), signer->subjectLength);
    }
    return signature->second.trust;
}

uint32_t FakeGetCurrentProcessId(void* context) {
    Record(Fake(context), "GetCurrentProcessId");
    return kFakeUpdaterProcessId;
}

bool IsExistsError(uint32_t code) {
    return code == kErrorFileExists || code == kErrorAlreadyExists;
}

int FakeCopyFileA(void* context, const char* existingFileName, const char* newFileName,
                  int failIfExists) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("CopyFileA(") + existingFileName + "," + newFileName + "," +
                     Decimal(failIfExists) + ")");
    std::map<std::string, std::string>& files = fake->files;
    if (failIfExists != 0 && files.count(newFileName) != 0) {
        fake->lastError = kErrorFileExists; // nothing written
        return 0;
    }
    if (fake->script.copyFails) {
        if (!IsExistsError(fake->script.copyError)) {
            files[newFileName] = kFakePartialCopy;
            fake->writes.push_back(std::string("CopyFileA:") + newFileName);
        }
        fake->lastError = fake->script.copyError;
        return 0;
    }
    std::map<std::string, std::string>::const_iterator source = files.find(existingFileName);
    files[newFileName] = source != files.end() ? source->second : kFakeNewVersion;
    fake->writes.push_back(std::string("CopyFileA:") + newFileName);
    return 1;
}

int FakeMoveFileExA(void* context, const char* existingFileName, const char* newFileName,
                    uint32_t flags) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("MoveFileExA(") + existingFileName + "," + newFileName + "," +
                     Hex(flags, 8) + ")");
    std::map<std::string, std::string>& files = fake->files;
    if (fake->script.replaceFails) {
        fake->lastError = fake->script.replaceError;
        return 0;
    }
    std::map<std::string, std::string>::iterator moved = files.find(existingFileName);
    if (moved == files.end()) {
        fake->lastError = 2u; // ERROR_FILE_NOT_FOUND
        return 0;
    }
    const bool replace = (flags & 1u) != 0; // MOVEFILE_REPLACE_EXISTING
    if (!replace && files.count(newFileName) != 0) {
        fake->lastError = kErrorAlreadyExists;
        return 0;
    }
    std::string contents = moved->second;
    files.erase(moved);
    files[newFileName] = contents;
    fake->writes.push_back(std::string("MoveFileExA:") + existingFileName);
    fake->writes.push_back(std::string("MoveFileExA:") + newFileName);
    return 1;
}

int FakeDeleteFileA(void* context, const char* fileName) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("DeleteFileA(") + fileName + ")");
    if (fake->script.deleteFails) {
        fake->lastError = 5u; // ERROR_ACCESS_DENIED
        return 0;
    }
    if (fake->files.erase(fileName) == 0) {
        fake->lastError = 2u;
        return 0;
    }
    fake->writes.push_back(std::string("DeleteFileA:") + fileName);
    return 1;
}

uint32_t FakeGetLastError(void* context) {
    FakePlatform* fake = Fake(context);
    fake->calls.push_back("GetLastError");
    return fake->lastError;
}

char* FakeFormatMessageA(void* context, uint32_t flags, uint32_t messageId, uint32_t languageId) {
    FakePlatform* fake = Fake(context);
    Record(fake, "FormatMessageA(" + Hex(flags, 4) + "," + Decimal(messageId) + "," +
                     Hex(languageId, 4) + ")");
    if (fake->script.noSystemText) {
        return 0;
    }
    // A heap block of exactly the text's size, so a sanitizer sees any read past it.
    const std::string& text = fake->script.systemText;
    char* memory = static_cast<char*>(malloc(text.size() + 1));
    memcpy(memory, text.c_str(), text.size() + 1);
    ++fake->textsAllocated;
    fake->liveText = memory;
    return memory;
}

void FakeLocalFree(void* context, char* memory) {
    FakePlatform* fake = Fake(context);
    bool known = memory != 0 && memory == fake->liveText;
    Record(fake, std::string("LocalFree(") + (known ? "systemText" : "?") + ")");
    if (known) {
        free(memory);
        fake->liveText = 0;
        ++fake->textsFreed;
    }
}

int FakeMessageBoxA(void* context, PlatformHandle owner, const char* text, const char* caption,
                    uint32_t type) {
    FakePlatform* fake = Fake(context);
    Record(fake, "MessageBoxA(" + HandleName(owner) + "," + caption + "," + Hex(type, 2) + ")");
    FakeBox box;
    box.owner = owner;
    box.text = text;
    box.caption = caption;
    box.type = type;
    fake->boxes.push_back(box);
    return fake->script.boxFails ? 0 : 1;
}

intptr_t FakeExecl(void* context, const char* path, const char* argument) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("_execl(") + path + "," + argument + ")");
    fake->execArgument = argument;
    return fake->script.execFails ? -1 : 0;
}

} // namespace

void SetFakeFaults(FakeScript* script, int faults) {
    script->openFails = (faults & kOpenFails) != 0;
    script->waitFails = (faults & kWaitFails) != 0;
    script->copyFails = (faults & kCopyFails) != 0;
    script->noSystemText = (faults & kNoSystemText) != 0;
    script->boxFails = (faults & kBoxFails) != 0;
    script->execFails = (faults & kExecFails) != 0;
    script->replaceFails = (faults & kReplaceFails) != 0;
    script->deleteFails = (faults & kDeleteFails) != 0;
    script->noSetDefaultDllDirectories = (faults & kNoSetDefaultDllDirectories) != 0;
    script->dllSearchFails = (faults & kDllSearchFails) != 0;
    script->loadFails = (faults & kLoadFails) != 0;
    script->createFileFails = (faults & kCreateFileFails) != 0;
}

Platform StartFakePlatform(FakePlatform* fake, const FakeScript& script) {
    fake->script = script;
    fake->calls.clear();
    fake->boxes.clear();
    fake->execArgument.clear();
    fake->lastError = 0;
    fake->openHandles = 0;
    fake->openFiles = 0;
    fake->textsAllocated = 0;
    fake->textsFreed = 0;
    fake->liveText = 0;
    fake->files = script.files;
    fake->writes.clear();

    Platform platform = {
        fake,
        FakeSetDefaultDllDirectories,
        FakeSetDllDirectoryA,
        FakeGetCommandLineA,
        FakeIsDBCSLeadByte,
        FakeOpenProcess,
        FakeWaitForSingleObject,
        FakeCloseHandle,
        FakeLoadLibraryExA,
        FakeCreateFileA,
        FakeWinVerifyTrust,
        FakeGetCurrentProcessId,
        FakeCopyFileA,
        FakeMoveFileExA,
        FakeDeleteFileA,
        FakeGetLastError,
        FakeFormatMessageA,
        FakeLocalFree,
        FakeMessageBoxA,
        FakeExecl,
    };
    return platform;
}

void FinishFakePlatform(FakePlatform* fake) {
    free(fake->liveText);
    fake->liveText = 0;
}
