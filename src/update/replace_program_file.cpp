// Replaces the program file through a temporary copy of the run's own, and removes what
// earlier runs left beside it.
#include "update/replace_program_file.h"

#include <stddef.h>
#include <string.h>

#include "update/check_signature.h"

const char kNotOpenedLine[] = "Not Opened:";
const char kEveryNameTakenLine[] = "Every Name Taken:";
const char kFlushFailedLine[] = "Flush Failed:";
const char kNotRemovedLine[] = "Not Removed:";

namespace {

// The temporary file is always a new one, so a name that is taken (by a live run's file, or by
// a file that another program holds open) is passed over for the next attempt's.
const uint32_t kTemporaryNameAttempts = 10;
const char kTemporaryNameInfix[] = ".update-";
const char kTemporaryNameSuffix[] = "-0.tmp"; // the 0 is the attempt's digit
const char kTemporaryNameEnd[] = ".tmp";
const char kShortNameMark[] = "~0"; // the 0 is the attempt's digit
const ptrdiff_t kMaxProcessIdDigits = 10;
// What the copy reads and writes at a time, in a buffer of its own outside the stack (zeroed
// memory of the image, which takes no bytes of the exe's file).
const uint32_t kCopyBufferBytes = 256u * 1024;
unsigned char gCopyBuffer[kCopyBufferBytes];

// Returns the width of the character that starts at text: 2 for a lead byte with a byte after
// it, otherwise 1.
size_t CharacterWidth(const char* text, const Platform* platform) {
    const unsigned char byte = static_cast<unsigned char>(text[0]);
    return platform->IsDBCSLeadByte(platform->context, byte) != 0 && text[1] != '\0' ? 2 : 1;
}

// Returns how many bytes of whole characters of text fit in room bytes.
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

// Returns the short name's room for the program file's name, for a folder of nameStart bytes.
size_t ShortNameRoom(size_t nameStart) {
    const size_t room = kMaxFirstPathBytes - nameStart;
    const size_t nameRoom = room < kMaxFileNameBytes ? room : kMaxFileNameBytes;
    return nameRoom - (sizeof kShortNameMark - 1);
}

// Returns whether a run could have named a temporary file of this program file in the short
// form: only if the long form, with an id of the most digits, would pass a limit. Beside other
// program files a name of the short form's pattern is somebody else's.
bool MayHaveShortNames(const char* programPath, size_t nameStart) {
    const size_t longest = strlen(programPath) + (sizeof kTemporaryNameInfix - 1) +
                           kMaxProcessIdDigits + (sizeof kTemporaryNameSuffix - 1);
    return longest > kMaxFirstPathBytes || longest - nameStart > kMaxFileNameBytes;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns whether found, a file name in the program file's folder, is one of the updater's
// temporary names for this program file (programName, of nameLength bytes): the short form
// (programName cut to shortKept bytes), if shortNames says the program file may have such
// names, or the long form ("<program file name>.update-", then an id of 1 to 10 digits and the
// attempt).
bool IsTemporaryName(const char* found, const char* programName, size_t nameLength,
                     size_t shortKept, bool shortNames) {
    if (shortNames && found[0] == kShortNameMark[0] && IsDigit(found[1]) &&
        strncmp(found + 2, programName, shortKept) == 0 && found[2 + shortKept] == '\0') {
        return true;
    }
    const size_t infix = sizeof kTemporaryNameInfix - 1;
    if (strncmp(found, programName, nameLength) != 0 ||
        strncmp(found + nameLength, kTemporaryNameInfix, infix) != 0) {
        return false;
    }
    const char* digits = found + nameLength + infix;
    const char* at = digits;
    while (IsDigit(*at) && at - digits < kMaxProcessIdDigits) {
        ++at;
    }
    return at != digits && at[0] == '-' && IsDigit(at[1]) && strcmp(at + 2, kTemporaryNameEnd) == 0;
}

// Returns where the file name of path starts: after its last '\', '/' or ':' that is a
// character of its own, not the trail byte of a double-byte character.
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

// Composes into name the temporary file's path for a program file (its name at nameStart)
// and the updater's process id, for attempt 0:
//   <program file>.update-<process id>-<attempt>.tmp   if that path has at most 259 bytes
//                                                      and its file name at most 255;
//   <folder>~<attempt><program file name>              otherwise, the name cut (between whole
//                                                      characters) so that both limits hold.
// Returns where the attempt's digit is in name, or 0 if no name of the updater's fits the
// folder.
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

// Reads the final path of an open file (as the system resolves it, links followed) into path.
// Returns false if it can't be had whole.
bool ReadFinalPath(PlatformHandle file, const Platform* platform, ComposedText* path) {
    const uint32_t length =
        platform->GetFinalPathNameByHandleA(platform->context, file, path->text, sizeof path->text);
    path->length = length;
    return length != 0 && length < sizeof path->text;
}

// Removes one leftover, found as entry in the folder whose final path is folder (with its
// closing '\'), at path. It is opened for deletion with write sharing but not delete sharing:
// a file that another process holds without delete sharing (a live run's own, the new file)
// can't be, and the name can't be renamed or removed by anybody else while it is open. It is
// removed only if its final path is the folder's and its name: a symbolic link leads
// elsewhere (Windows also shows a reparse point in its attributes, which keep it from being
// opened at all; Wine shows none on a link to a file). A read-only one loses that attribute
// first. A failure is not reported: the next run tries again.
void RemoveLeftover(const char* path, const PlatformFindData* entry, const ComposedText* folder,
                    const Platform* platform) {
    PlatformHandle file = platform->CreateFileA(platform->context, path, kDelete,
                                                kFileShareRead | kFileShareWrite, kOpenExisting, 0);
    if (file == 0) {
        return;
    }
    ComposedText final;
    if (ReadFinalPath(file, platform, &final) && final.length > folder->length &&
        strncmp(final.text, folder->text, folder->length) == 0 &&
        strcmp(final.text + folder->length, entry->fileName) == 0) {
        if ((entry->fileAttributes & kFileAttributeReadonly) != 0) {
            platform->SetFileAttributesA(platform->context, path, kFileAttributeNormal);
        }
        platform->SetFileInformationByHandle(platform->context, file, kFileDispositionInfo, 0);
    }
    platform->CloseHandle(platform->context, file);
}

// Removes the temporary files of this program file that earlier runs left beside it, of the
// short form (if it can have them) and of the long form, whatever their id: a live run
// holds its own open, without delete sharing, from its creation to its rename, so what is not
// held is a leftover. Neither folders nor reparse points are touched.
void RemoveLeftovers(const char* programPath, size_t nameStart, const Platform* platform) {
    const char* programName = programPath + nameStart;
    // A path that names no file has no leftovers: the names of a folder's files are not the
    // updater's.
    if (programName[0] == '\0') {
        return;
    }
    const size_t shortKept = WholeCharacters(programName, ShortNameRoom(nameStart), platform);
    const bool shortNames = MayHaveShortNames(programPath, nameStart);
    const size_t nameLength = strlen(programName);

    // The folder's own final path, "." naming it whatever its spelling (or the current
    // directory, for a program path without one), and the '\' a name follows.
    ComposedText path;
    StartText(&path);
    AppendText(&path, programPath);
    CutText(&path, nameStart);
    AppendText(&path, ".");
    ComposedText folder;
    PlatformHandle opened = platform->CreateFileA(
        platform->context, path.text, 0, kFileShareRead | kFileShareWrite | kFileShareDelete,
        kOpenExisting, kFileFlagBackupSemantics);
    if (opened == 0) {
        return;
    }
    const bool known = ReadFinalPath(opened, platform, &folder);
    platform->CloseHandle(platform->context, opened);
    if (!known) {
        return;
    }
    // (A drive's root ends with its '\\'; a folder's last character may be a double-byte one
    // whose second byte is 0x5C.)
    if (FileNameStart(folder.text, platform) != folder.length) {
        AppendText(&folder, "\\");
    }

    // Every entry of the folder: a pattern of the updater's names would also match the short
    // 8.3 names that Windows gives long ones.
    CutText(&path, nameStart);
    AppendText(&path, "*");
    PlatformFindData found;
    PlatformHandle search = platform->FindFirstFileA(platform->context, path.text, &found);
    if (search == 0) {
        return;
    }
    do {
        // The program file itself may have a name of the short form's pattern: it stays.
        if ((found.fileAttributes & (kFileAttributeDirectory | kFileAttributeReparsePoint)) == 0 &&
            strcmp(found.fileName, programName) != 0 &&
            IsTemporaryName(found.fileName, programName, nameLength, shortKept, shortNames)) {
            CutText(&path, nameStart);
            AppendText(&path, found.fileName);
            RemoveLeftover(path.text, &found, &folder, platform);
        }
    } while (platform->FindNextFileA(platform->context, search, &found) != 0);
    platform->FindClose(platform->context, search);
}

// Creates the run's temporary file under the first free name (the attempt's digit at
// attemptAt of failure->temporary), for reading, writing and deletion, others allowed to read
// it only. Returns it, or no handle (*failure says why).
PlatformHandle CreateTemporary(const char* programPath, size_t attemptAt, const Platform* platform,
                               ReplaceFailure* failure) {
    char* temporary = failure->temporary.text;
    for (uint32_t attempt = 0;; ++attempt) {
        // The attempt is a single digit.
        temporary[attemptAt] = static_cast<char>('0' + attempt);
        // A short name can be the program file's own: that one is taken.
        failure->errorCode = kErrorFileExists;
        if (strcmp(temporary, programPath) != 0) {
            PlatformHandle file = platform->CreateFileA(platform->context, temporary,
                                                        kGenericRead | kGenericWrite | kDelete,
                                                        kFileShareRead, kCreateNew, 0);
            if (file != 0) {
                return file;
            }
            failure->errorCode = platform->GetLastError(platform->context);
        }
        if (failure->errorCode != kErrorFileExists) {
            return 0;
        }
        // The name is taken by a file that is not this run's: it stays as it is.
        if (attempt + 1 == kTemporaryNameAttempts) {
            failure->fileLine = kEveryNameTakenLine;
            failure->lineFile = temporary;
            return 0;
        }
    }
}

// Copies the open file from, at its file pointer, into the open file to, up to its end.
// Returns true if it did; otherwise false, with *errorCode the error of the call that failed.
bool CopyThrough(PlatformHandle from, PlatformHandle to, const Platform* platform,
                 uint32_t* errorCode) {
    for (;;) {
        uint32_t read = 0;
        uint32_t written = 0;
        if (platform->ReadFile(platform->context, from, kAtFilePointer, gCopyBuffer,
                               kCopyBufferBytes, &read) == 0) {
            *errorCode = platform->GetLastError(platform->context);
            return false;
        }
        // The end: a read at the file pointer gives no bytes there.
        if (read == 0) {
            return true;
        }
        if (platform->WriteFile(platform->context, to, gCopyBuffer, read, &written) == 0) {
            *errorCode = platform->GetLastError(platform->context);
            return false;
        }
    }
}

// Creates the run's temporary file, its name composed into failure->temporary. Returns the open
// copy, or no handle (*failure says why).
PlatformHandle CreateCopy(const UpdateRequest* request, uint32_t processId,
                          const Platform* platform, ReplaceFailure* failure) {
    const char* programPath = request->destinationPath;
    const size_t nameStart = FileNameStart(programPath, platform);
    failure->fileLine = 0;
    failure->stepFile = programPath;
    // A program path that ends in a separator names no file: nothing is created.
    failure->errorCode = kErrorInvalidName;
    if (programPath[nameStart] == '\0') {
        return 0;
    }
    const size_t attemptAt =
        ComposeTemporaryName(programPath, nameStart, processId, platform, &failure->temporary);
    // The folder's path alone is too long for a file of the updater's: nothing is created.
    failure->errorCode = kErrorFilenameExcedRange;
    if (attemptAt == 0) {
        return 0;
    }
    failure->stepFile = request->sourcePath;
    return CreateTemporary(programPath, attemptAt, platform, failure);
}

// Removes the run's own copy after a failed step: marked for deletion through its open file,
// then closed; *failure notes a removal that failed, for the box.
void RemoveCopy(PlatformHandle copy, const Platform* platform, ReplaceFailure* failure) {
    if (platform->SetFileInformationByHandle(platform->context, copy, kFileDispositionInfo, 0) ==
        0) {
        failure->fileLine = kNotRemovedLine;
        failure->lineFile = failure->temporary.text;
    }
    platform->CloseHandle(platform->context, copy);
}

} // namespace

PlatformHandle PrepareReplace(const UpdateRequest* request, uint32_t processId,
                              const Platform* platform, ReplaceFailure* failure,
                              PlatformHandle* copy) {
    *copy = 0;
    failure->fileLine = 0;
    failure->stepFile = request->sourcePath;
    PlatformHandle newFile = platform->CreateFileA(platform->context, request->sourcePath,
                                                   kGenericRead, kFileShareRead, kOpenExisting, 0);
    if (newFile == 0) {
        failure->errorCode = platform->GetLastError(platform->context);
        failure->fileLine = kNotOpenedLine;
        failure->lineFile = request->sourcePath;
        return 0;
    }
    const char* programPath = request->destinationPath;
    RemoveLeftovers(programPath, FileNameStart(programPath, platform), platform);
    *copy = CreateCopy(request, processId, platform, failure);
    return newFile;
}

bool ReplaceProgramFile(const UpdateRequest* request, uint32_t processId, PlatformHandle newFile,
                        PlatformHandle copy, const PlatformSigner* publisher,
                        const Platform* platform, ReplaceFailure* failure) {
    if (newFile == 0) {
        return false;
    }
    // If it could not be created while the application closed, it may be now.
    if (copy == 0) {
        copy = CreateCopy(request, processId, platform, failure);
    }
    bool done = copy != 0 && CopyThrough(newFile, copy, platform, &failure->errorCode);
    // The new file is let go before the rename, which may be over that same file. It was only
    // held, never read, before the copy: its file pointer is at its start.
    platform->CloseHandle(platform->context, newFile);
    if (copy == 0) {
        return false;
    }

    // Flush, check what is to be installed, then rename: all through the one open copy.
    const char* programPath = request->destinationPath;
    char* temporary = failure->temporary.text;
    if (done) {
        failure->stepFile = temporary;
        if (platform->FlushFileBuffers(platform->context, copy) == 0) {
            failure->errorCode = platform->GetLastError(platform->context);
            failure->fileLine = kFlushFailedLine;
            failure->lineFile = temporary;
            done = false;
        } else if (publisher != 0) {
            failure->errorCode = CheckCopySignature(temporary, copy, publisher, platform);
            done = failure->errorCode == 0;
        }
    }
    if (done) {
        failure->stepFile = programPath;
        if (platform->SetFileInformationByHandle(platform->context, copy, kFileRenameInfo,
                                                 programPath) != 0) {
            // The rename reaches the disk with this flush, before the success box. Where the
            // disk fails it, the program file is the new version all the same, and the system
            // writes the rename with its next changes.
            platform->FlushFileBuffers(platform->context, copy);
            platform->CloseHandle(platform->context, copy);
            return true;
        }
        failure->errorCode = platform->GetLastError(platform->context);
    }
    RemoveCopy(copy, platform, failure);
    return false;
}

void AbandonReplace(PlatformHandle newFile, PlatformHandle copy, const Platform* platform,
                    ReplaceFailure* failure) {
    failure->fileLine = 0;
    if (newFile != 0) {
        platform->CloseHandle(platform->context, newFile);
    }
    if (copy != 0) {
        RemoveCopy(copy, platform, failure);
    }
}
