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
// The file objects, one for each file open at once, and the one module and search.
const size_t kFakeFileHandles = 4;
char gFileObjects[kFakeFileHandles];
char gModuleObject;
char gSearchObject;
void* const kSearchHandle = &gSearchObject;
const uint32_t kErrorSharingViolation = 32u;
const uint32_t kWaitTimeout = 258u;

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

// The index of a file handle, or kFakeFileHandles for anything else.
size_t FileIndex(const void* handle) {
    for (size_t i = 0; i < kFakeFileHandles; ++i) {
        if (handle == &gFileObjects[i]) {
            return i;
        }
    }
    return kFakeFileHandles;
}

std::string HandleName(const void* handle) {
    if (handle == 0) {
        return "0";
    }
    const size_t file = FileIndex(handle);
    if (file == 0) {
        return "file";
    }
    if (file < kFakeFileHandles) {
        return "file" + Decimal(static_cast<uint32_t>(file + 1));
    }
    if (handle == kSearchHandle) {
        return "find";
    }
    return handle == kProcessHandle ? "process" : "?";
}

bool IsOpen(const FakePlatform* fake, const std::string& fileName) {
    const std::vector<std::string>& held = fake->script.heldFiles;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i] == fileName) {
            return true;
        }
    }
    for (size_t i = 0; i < fake->openFileNames.size(); ++i) {
        if (fake->fileHandleOpen[i] && fake->openFileNames[i] == fileName) {
            return true;
        }
    }
    return false;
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
    fake->openedProcessId = processId;
    return kProcessHandle;
}

uint32_t FakeWaitForSingleObject(void* context, PlatformHandle handle, uint32_t milliseconds) {
    FakePlatform* fake = Fake(context);
    Record(fake, "WaitForSingleObject(" + HandleName(handle) + "," + Hex(milliseconds, 8) + ")");
    if (fake->script.waitFails) {
        return 0xFFFFFFFFu;
    }
    const std::vector<uint32_t>& live = fake->script.liveProcessIds;
    for (size_t i = 0; i < live.size(); ++i) {
        if (milliseconds == 0 && (live[i] & ~3u) == (fake->openedProcessId & ~3u)) {
            return kWaitTimeout;
        }
    }
    return 0u;
}

int FakeCloseHandle(void* context, PlatformHandle handle) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CloseHandle(" + HandleName(handle) + ")");
    if (handle == kProcessHandle && fake->openHandles > 0) {
        --fake->openHandles;
        return 1;
    }
    const size_t file = FileIndex(handle);
    if (file < fake->fileHandleOpen.size() && fake->fileHandleOpen[file]) {
        fake->fileHandleOpen[file] = false;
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
    const bool forWriting = (desiredAccess & kGenericWrite) != 0;
    if (forWriting ? fake->script.writeOpenFails : fake->script.createFileFails) {
        fake->lastError = fake->script.createFileError;
        return 0;
    }
    if (fake->files.count(fileName) == 0 && !fake->script.files.empty()) {
        fake->lastError = 2u; // ERROR_FILE_NOT_FOUND: a row that lists its files has no other
        return 0;
    }
    size_t file = 0;
    while (file < fake->fileHandleOpen.size() && fake->fileHandleOpen[file]) {
        ++file;
    }
    if (file == kFakeFileHandles) {
        fake->lastError = 4u; // ERROR_TOO_MANY_OPEN_FILES
        return 0;
    }
    if (file == fake->openFileNames.size()) {
        fake->openFileNames.push_back(fileName);
        fake->fileHandleOpen.push_back(true);
    } else {
        fake->openFileNames[file] = fileName;
        fake->fileHandleOpen[file] = true;
    }
    ++fake->openFiles;
    return &gFileObjects[file];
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
    if (IsOpen(fake, existingFileName) || IsOpen(fake, newFileName)) {
        fake->lastError = kErrorSharingViolation;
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
    if (IsOpen(fake, fileName)) {
        fake->lastError = kErrorSharingViolation;
        return 0;
    }
    if (fake->files.erase(fileName) == 0) {
        fake->lastError = 2u;
        return 0;
    }
    fake->writes.push_back(std::string("DeleteFileA:") + fileName);
    return 1;
}

int FakeFlushFileBuffers(void* context, PlatformHandle file) {
    FakePlatform* fake = Fake(context);
    Record(fake, "FlushFileBuffers(" + HandleName(file) + ")");
    if (fake->script.flushFails) {
        fake->lastError = fake->script.flushError;
        return 0;
    }
    const size_t index = FileIndex(file);
    return index < fake->fileHandleOpen.size() && fake->fileHandleOpen[index] ? 1 : 0;
}

// Gives the search's next entry, a file of the fake's (never a folder).
int GiveFound(FakePlatform* fake, PlatformFindData* findData) {
    if (fake->foundNext == fake->foundNames.size()) {
        fake->lastError = 18u; // ERROR_NO_MORE_FILES
        return 0;
    }
    const std::string& name = fake->foundNames[fake->foundNext++];
    findData->fileAttributes = 0x80u; // FILE_ATTRIBUTE_NORMAL
    snprintf(findData->fileName, sizeof findData->fileName, "%s", name.c_str());
    return 1;
}

// Only "<folder>*" is searched: every file whose path is the folder and a name.
PlatformHandle FakeFindFirstFileA(void* context, const char* fileName, PlatformFindData* findData) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("FindFirstFileA(") + fileName + ")");
    std::string folder = fileName;
    fake->foundNames.clear();
    fake->foundNext = 0;
    if (folder.empty() || folder[folder.size() - 1] != '*') {
        fake->lastError = 123u; // ERROR_INVALID_NAME
        return 0;
    }
    folder.erase(folder.size() - 1);
    for (std::map<std::string, std::string>::const_iterator file = fake->files.begin();
         file != fake->files.end(); ++file) {
        const std::string& path = file->first;
        if (path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size() &&
            path.find_first_of("\\/:", folder.size()) == std::string::npos) {
            fake->foundNames.push_back(path.substr(folder.size()));
        }
    }
    if (GiveFound(fake, findData) == 0) {
        fake->lastError = kErrorFileNotFound;
        return 0;
    }
    ++fake->openSearches;
    return kSearchHandle;
}

int FakeFindNextFileA(void* context, PlatformHandle findFile, PlatformFindData* findData) {
    FakePlatform* fake = Fake(context);
    Record(fake, "FindNextFileA(" + HandleName(findFile) + ")");
    return findFile == kSearchHandle ? GiveFound(fake, findData) : 0;
}

int FakeFindClose(void* context, PlatformHandle findFile) {
    FakePlatform* fake = Fake(context);
    Record(fake, "FindClose(" + HandleName(findFile) + ")");
    if (findFile != kSearchHandle || fake->openSearches == 0) {
        return 0;
    }
    --fake->openSearches;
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
    script->writeOpenFails = (faults & kWriteOpenFails) != 0;
    script->flushFails = (faults & kFlushFails) != 0;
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
    fake->openFileNames.clear();
    fake->fileHandleOpen.clear();
    fake->openedProcessId = 0;
    fake->foundNames.clear();
    fake->foundNext = 0;
    fake->openSearches = 0;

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
        FakeFlushFileBuffers,
        FakeFindFirstFileA,
        FakeFindNextFileA,
        FakeFindClose,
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
