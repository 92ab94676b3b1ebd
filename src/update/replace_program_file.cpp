#include "update/replace_program_file.h"

#include <stddef.h>
#include <string.h>

#include "update/check_signature.h"

const char kEveryNameTakenLine[] = "Every Name Taken:";
const char kFlushFailedLine[] = "Flush Failed:";
const char kNotRemovedLine[] = "Not Removed:";

namespace {

// The copy never replaces an existing file, so a name that is taken (by a file that another
// program holds open, say) is passed over for the next attempt's.
const uint32_t kTemporaryNameAttempts = 10;
const char kTemporaryNameInfix[] = ".update-";
const char kTemporaryNameSuffix[] = "-0.tmp"; // the 0 is the attempt's digit
const char kTemporaryNameEnd[] = ".tmp";
const char kShortNameMark[] = "~0"; // the 0 is the attempt's digit
const ptrdiff_t kMaxProcessIdDigits = 10;
const uint32_t kProcessIdBits = ~3u;

// The width of the character that starts at text: 2 for a lead byte with a byte after it.
size_t CharacterWidth(const char* text, const Platform* platform) {
    const unsigned char byte = static_cast<unsigned char>(text[0]);
    return platform->IsDBCSLeadByte(platform->context, byte) != 0 && text[1] != '\0' ? 2 : 1;
}

// How many bytes of whole characters of text fit in room bytes.
size_t WholeCharacters(const char* text, size_t room, const Platform* platform) {
    size_t length = 0;
    while (text[length] != '\0') {
        const size_t width = CharacterWidth(text + length, platform);
        if (length + width > room) {
            break;
        }
        length += width;
    }
    return length;
}

// The short name's room for the program file's name, for a folder of nameStart bytes.
size_t ShortNameRoom(size_t nameStart) {
    const size_t room = kMaxFirstPathBytes - nameStart;
    const size_t nameRoom = room < kMaxFileNameBytes ? room : kMaxFileNameBytes;
    return nameRoom - (sizeof kShortNameMark - 1);
}

// Whether a run could have named a temporary file of this program file in the short form:
// only where the long form, with an id of the most digits, would pass a limit. Beside other
// program files a name of the short form's pattern is somebody else's.
bool MayHaveShortNames(const char* programPath, size_t nameStart) {
    const size_t longest = strlen(programPath) + (sizeof kTemporaryNameInfix - 1) +
                           kMaxProcessIdDigits + (sizeof kTemporaryNameSuffix - 1);
    return longest > kMaxFirstPathBytes || longest - nameStart > kMaxFileNameBytes;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether found, a file name in the program file's folder, is one of the updater's temporary
// names for this program file: the short form (programName cut to shortKept bytes), where
// shortNames says the program file may have such names, or the long
// form (longStart, "<program file name>.update-", then the id and the attempt), whose id goes
// to *processId (0 for the short form, which has none).
bool IsTemporaryName(const char* found, const char* programName, size_t shortKept, bool shortNames,
                     const ComposedText* longStart, uint32_t* processId) {
    *processId = 0;
    if (shortNames && found[0] == kShortNameMark[0] && IsDigit(found[1]) &&
        strncmp(found + 2, programName, shortKept) == 0 && found[2 + shortKept] == '\0') {
        return true;
    }
    if (strncmp(found, longStart->text, longStart->length) != 0) {
        return false;
    }
    const char* digits = found + longStart->length;
    const char* at = digits;
    for (; IsDigit(*at) && at - digits < kMaxProcessIdDigits; ++at) {
        *processId = *processId * 10u + static_cast<uint32_t>(*at - '0');
    }
    return at != digits && at[0] == '-' && IsDigit(at[1]) && strcmp(at + 2, kTemporaryNameEnd) == 0;
}

// Whether owner, the id in a temporary name, names a live process other than this one: an
// earlier process with this run's id has ended (the run makes its own files only after the
// clean-up), and a process that can't be opened is taken for ended.
bool IsLiveOtherProcess(uint32_t owner, uint32_t self, const Platform* platform) {
    if (owner == 0 || IsSameProcessId(owner, self)) {
        return false;
    }
    PlatformHandle process = platform->OpenProcess(platform->context, kSynchronize, 0, owner);
    if (process == 0) {
        return false;
    }
    const bool live = platform->WaitForSingleObject(platform->context, process, 0) != kWaitObject0;
    platform->CloseHandle(platform->context, process);
    return live;
}

// Removes the temporary files of this program file that earlier runs left beside it: those of
// the short form (where it can have them), and those of the long form whose process has ended.
// A file that another process holds open can't be deleted and stays (the new file among them:
// the run holds it meanwhile); a run that is still at work holds its own open while it copies
// and flushes it, and its process is live in between. A failed delete is not reported: the file
// is a live run's or held by another program, and the next run tries again.
void RemoveLeftovers(const char* programPath, size_t nameStart, uint32_t processId,
                     const Platform* platform) {
    const char* programName = programPath + nameStart;
    const size_t shortKept = WholeCharacters(programName, ShortNameRoom(nameStart), platform);
    const bool shortNames = MayHaveShortNames(programPath, nameStart);
    ComposedText longStart;
    StartText(&longStart);
    AppendText(&longStart, programName);
    AppendText(&longStart, kTemporaryNameInfix);

    // Every entry of the folder: a pattern of the updater's names would also match the short
    // 8.3 names that Windows gives long ones.
    ComposedText path;
    StartText(&path);
    AppendText(&path, programPath);
    CutText(&path, nameStart);
    AppendText(&path, "*");
    PlatformFindData found;
    PlatformHandle search = platform->FindFirstFileA(platform->context, path.text, &found);
    if (search == 0) {
        return;
    }
    do {
        uint32_t owner = 0;
        // The program file itself may have a name of the short form's pattern: it stays.
        if ((found.fileAttributes & kFileAttributeDirectory) == 0 &&
            strcmp(found.fileName, programName) != 0 &&
            IsTemporaryName(found.fileName, programName, shortKept, shortNames, &longStart,
                            &owner) &&
            !IsLiveOtherProcess(owner, processId, platform)) {
            CutText(&path, nameStart);
            AppendText(&path, found.fileName);
            // A copy of a read-only new file is read-only too; it is the updater's all the same.
            if ((found.fileAttributes & kFileAttributeReadonly) != 0) {
                platform->SetFileAttributesA(platform->context, path.text, kFileAttributeNormal);
            }
            platform->DeleteFileA(platform->context, path.text);
        }
    } while (platform->FindNextFileA(platform->context, search, &found) != 0);
    platform->FindClose(platform->context, search);
}

// Removes the run's own temporary file after a failed step; failure notes a removal that
// failed where the file is there (a copy that failed at once created none), for the box.
void RemoveTemporary(const Platform* platform, ReplaceFailure* failure) {
    if (platform->DeleteFileA(platform->context, failure->temporary.text) == 0) {
        const uint32_t error = platform->GetLastError(platform->context);
        if (error != kErrorFileNotFound && error != kErrorPathNotFound) {
            failure->fileLine = kNotRemovedLine;
        }
    }
}

// Makes the complete copy's data durable before the rename: without it a power cut soon
// after the rename could leave the program file's name on data that never reached the disk.
// The copy is opened for writing, and it may only be read by others meanwhile.
int FlushTemporary(const Platform* platform, ReplaceFailure* failure) {
    // The copy has the new file's attributes: a read-only one would be neither opened for
    // writing nor installed as a program file that can be updated again.
    platform->SetFileAttributesA(platform->context, failure->temporary.text, kFileAttributeNormal);
    PlatformHandle copy =
        platform->CreateFileA(platform->context, failure->temporary.text,
                              kGenericRead | kGenericWrite, kFileShareRead, kOpenExisting);
    if (copy == 0) {
        failure->errorCode = platform->GetLastError(platform->context);
        return 0;
    }
    const int flushed = platform->FlushFileBuffers(platform->context, copy);
    if (flushed == 0) {
        failure->errorCode = platform->GetLastError(platform->context);
    }
    platform->CloseHandle(platform->context, copy);
    return flushed;
}

// Copies the new version to the first free temporary name (the attempt's digit at attemptAt of
// failure->temporary). Returns 1 when it did; otherwise 0, the run's own copy removed.
int CopyToTemporary(const char* sourcePath, const char* programPath, size_t attemptAt,
                    const Platform* platform, ReplaceFailure* failure) {
    char* temporary = failure->temporary.text;
    for (uint32_t attempt = 0;; ++attempt) {
        // The attempt is a single digit.
        temporary[attemptAt] = static_cast<char>('0' + attempt);
        // A short name can be the program file's own: that one is taken.
        if (strcmp(temporary, programPath) == 0) {
            failure->errorCode = kErrorFileExists;
        } else if (platform->CopyFileA(platform->context, sourcePath, temporary, 1) != 0) {
            return 1;
        } else {
            failure->errorCode = platform->GetLastError(platform->context);
        }
        if (failure->errorCode != kErrorFileExists && failure->errorCode != kErrorAlreadyExists) {
            // Whatever a copy that failed midway wrote goes.
            RemoveTemporary(platform, failure);
            return 0;
        }
        // The name is taken by a file that is not this run's: it stays as it is.
        if (attempt + 1 == kTemporaryNameAttempts) {
            failure->fileLine = kEveryNameTakenLine;
            return 0;
        }
    }
}

} // namespace

bool IsSameProcessId(uint32_t one, uint32_t other) {
    return (one & kProcessIdBits) == (other & kProcessIdBits);
}

size_t FileNameStart(const char* path, const Platform* platform) {
    size_t start = 0;
    for (size_t at = 0; path[at] != '\0';) {
        const size_t width = CharacterWidth(path + at, platform);
        if (width == 1 && (path[at] == '\\' || path[at] == '/' || path[at] == ':')) {
            start = at + 1;
        }
        at += width;
    }
    return start;
}

size_t ComposeTemporaryName(const char* programPath, size_t nameStart, uint32_t processId,
                            const Platform* platform, ComposedText* name) {
    // At most 511 + 8 + 10 + 2 + 4 bytes: never cut.
    StartText(name);
    AppendText(name, programPath);
    AppendText(name, kTemporaryNameInfix);
    AppendDecimal(name, processId);
    AppendText(name, kTemporaryNameSuffix);
    if (name->length <= kMaxFirstPathBytes && name->length - nameStart <= kMaxFileNameBytes) {
        return name->length - (sizeof kTemporaryNameSuffix - 1) + 1;
    }
    if (nameStart + sizeof kShortNameMark - 1 > kMaxFirstPathBytes) {
        return 0;
    }
    const char* programName = programPath + nameStart;
    const size_t kept = WholeCharacters(programName, ShortNameRoom(nameStart), platform);
    CutText(name, nameStart);
    AppendText(name, kShortNameMark);
    AppendText(name, programName);
    CutText(name, nameStart + sizeof kShortNameMark - 1 + kept);
    return nameStart + 1;
}

int ReplaceProgramFile(const UpdateRequest* request, uint32_t processId,
                       const PlatformSigner* publisher, const Platform* platform,
                       ReplaceFailure* failure) {
    const char* programPath = request->destinationPath;
    const size_t nameStart = FileNameStart(programPath, platform);
    const size_t attemptAt =
        ComposeTemporaryName(programPath, nameStart, processId, platform, &failure->temporary);
    failure->stepFile = programPath;
    if (attemptAt == 0) {
        // The folder's path alone is too long for a file of the updater's: nothing is created.
        failure->errorCode = kErrorFilenameExcedRange;
        return 0;
    }
    // The new file is held with read sharing only during the clean-up and the copy, so that
    // neither the clean-up nor anybody else removes or changes it meanwhile; it is let go
    // before the rename, which may be over that same file.
    failure->stepFile = request->sourcePath;
    PlatformHandle newFile = platform->CreateFileA(platform->context, request->sourcePath,
                                                   kGenericRead, kFileShareRead, kOpenExisting);
    if (newFile == 0) {
        failure->errorCode = platform->GetLastError(platform->context);
        return 0;
    }
    RemoveLeftovers(programPath, nameStart, processId, platform);
    const int copied =
        CopyToTemporary(request->sourcePath, programPath, attemptAt, platform, failure);
    platform->CloseHandle(platform->context, newFile);
    if (copied == 0) {
        return 0;
    }

    char* temporary = failure->temporary.text;
    // Flush, check what is to be installed, then rename.
    failure->stepFile = temporary;
    if (FlushTemporary(platform, failure) == 0) {
        failure->fileLine = kFlushFailedLine;
        RemoveTemporary(platform, failure);
        return 0;
    }
    if (publisher != 0) {
        failure->errorCode = CheckCopySignature(temporary, publisher, platform);
        if (failure->errorCode != 0) {
            RemoveTemporary(platform, failure);
            return 0;
        }
    }
    failure->stepFile = programPath;
    if (platform->MoveFileExA(platform->context, temporary, programPath, kMoveFileFlags) == 0) {
        failure->errorCode = platform->GetLastError(platform->context);
        RemoveTemporary(platform, failure);
        return 0;
    }
    return 1;
}
