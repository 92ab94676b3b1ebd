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

void RecordFailure(ReplaceFailure* failure, uint32_t error, const char* path, const char* extraLine,
                   const char* extraLinePath) {
    failure->error = error;
    failure->path = path;
    failure->extraLine = extraLine;
    failure->extraLinePath = extraLinePath;
}

namespace {

// The temporary file is always a new one, so a name that is taken (by a live run's file, or by
// a file that another program holds open) is passed over for the next attempt's.
const uint32_t kTemporaryNameAttempts = 10;
const char kTemporaryNameInfix[] = ".update-";
const char kTemporaryNameSuffix[] = "-0.tmp"; // the 0 is the attempt's digit
const char kTemporaryNameEnd[] = ".tmp";
const char kShortNameMark[] = "~0"; // the 0 is the attempt's digit
// What the system puts before a final path: of a drive's path, and of a UNC one's.
const char kFinalPrefix[] = "\\\\?\\";
const char kFinalUncPrefix[] = "\\\\?\\UNC\\";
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

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns whether text starts with the length bytes of name, letters of one byte compared
// without their case (as the file system compares names; a double-byte character's bytes are
// compared as they are).
bool StartsWithName(const char* text, const char* name, size_t length, const Platform* platform) {
    for (size_t at = 0; at < length;) {
        const size_t width = CharacterWidth(name + at, platform);
        if (width == 1 && AsciiLower(text[at]) == AsciiLower(name[at])) {
            at += 1;
        } else if (width == 2 && at + 2 <= length && text[at] == name[at] &&
                   text[at + 1] == name[at + 1]) {
            at += 2;
        } else {
            return false;
        }
    }
    return true;
}

// Returns whether found, a file name in the program file's folder, is one of the updater's
// temporary names for this program file (programName, of nameLength bytes, in any letter
// case): the short form (programName cut to shortKept bytes), if shortNames says the program
// file may have such names, or the long form ("<program file name>.update-", then an id of 1
// to 10 digits and the attempt).
bool IsTemporaryName(const char* found, const char* programName, size_t nameLength,
                     size_t shortKept, bool shortNames, const Platform* platform) {
    if (shortNames && found[0] == kShortNameMark[0] && IsDigit(found[1]) &&
        StartsWithName(found + 2, programName, shortKept, platform) &&
        found[2 + shortKept] == '\0') {
        return true;
    }
    const size_t infix = sizeof kTemporaryNameInfix - 1;
    if (!StartsWithName(found, programName, nameLength, platform) ||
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

// Reads the final path of an open file (as the system resolves it, links followed) into path,
// less the "\\?\" the system puts before it: "C:\..." for a drive's, "\\server\..." for a
// UNC one's, so that it is spelled as a path given to the "A" calls. Returns false if it can't
// be had whole.
bool ReadFinalPath(PlatformHandle file, const Platform* platform, ComposedText* path) {
    const uint32_t length =
        platform->GetFinalPathNameByHandleA(platform->context, file, path->text, sizeof path->text);
    path->length = length;
    if (length == 0 || length >= sizeof path->text) {
        return false;
    }
    const char* text = path->text;
    size_t drop = 0;
    if (strncmp(text, kFinalUncPrefix, sizeof kFinalUncPrefix - 1) == 0) {
        drop = sizeof kFinalUncPrefix - 1 - 2; // "\\?\UNC" goes, its '\' and one more stay
        path->text[drop] = '\\';
    } else if (strncmp(text, kFinalPrefix, sizeof kFinalPrefix - 1) == 0 && text[4] != '\0' &&
               text[5] == ':') {
        drop = sizeof kFinalPrefix - 1;
    }
    memmove(path->text, path->text + drop, length - drop + 1);
    path->length = length - drop;
    return true;
}

// Reads the final path of the object at path, opened for no access and shared every way (the
// folder's with flags kFileFlagBackupSemantics), into final. Returns false if it can't be had.
bool ReadFinalPathOf(const char* path, uint32_t flags, const Platform* platform,
                     ComposedText* final) {
    PlatformHandle opened = platform->CreateFileA(
        platform->context, path, 0, kFileShareRead | kFileShareWrite | kFileShareDelete,
        kOpenExisting, flags);
    if (opened == 0) {
        return false;
    }
    const bool known = ReadFinalPath(opened, platform, final);
    platform->CloseHandle(platform->context, opened);
    return known;
}

// Resolves the program path into target, the file the update replaces: a symbolic link's
// target (so that the link stays and what it leads to is updated), in the spelling the file
// system has (its letter case, long names, no "\\?\"), so that every run of one program file
// names its temporary files alike, whatever spelling it was given. A program file that can't
// be opened (it may not exist yet) is its folder's final path and the name given; where that
// can't be had either, the path as given. folder receives target's folder, with its closing
// '\', where it is a final path. Returns whether it is.
bool ResolveProgramPath(const char* programPath, const Platform* platform, ComposedText* target,
                        ComposedText* folder) {
    const size_t nameStart = FileNameStart(programPath, platform);
    StartText(target);
    AppendText(target, programPath);
    // A path that names no file has no folder of the updater's to look in.
    if (programPath[nameStart] == '\0') {
        return false;
    }
    if (ReadFinalPathOf(programPath, 0, platform, folder)) {
        *target = *folder;
        CutText(folder, FileNameStart(folder->text, platform));
        return folder->length != 0;
    }
    // The folder's own final path: "." names it whatever its spelling (or the current
    // directory, for a program path without one), but in a "\\?\" path, which is taken as it
    // is, only the folder's name with its closing '\' does.
    ComposedText path;
    StartText(&path);
    AppendText(&path, programPath);
    CutText(&path, nameStart);
    if (strncmp(programPath, kFinalPrefix, sizeof kFinalPrefix - 1) != 0) {
        AppendText(&path, ".");
    }
    if (!ReadFinalPathOf(path.text, kFileFlagBackupSemantics, platform, folder)) {
        return false;
    }
    // (A drive's root ends with its '\'; a folder's last character may be a double-byte one
    // whose second byte is 0x5C.)
    if (FileNameStart(folder->text, platform) != folder->length) {
        AppendText(folder, "\\");
    }
    *target = *folder;
    AppendText(target, programPath + nameStart);
    return true;
}

// Removes one leftover, found as entry in the folder whose final path is folder (with its
// closing '\'), at path. It is opened for deletion with write sharing but not delete sharing:
// a file that another process holds without delete sharing (a live run's own, the new file)
// can't be, and the name can't be renamed or removed by anybody else while it is open. It is
// removed only if its final path is the folder's and its name: a symbolic link leads
// elsewhere (Windows also shows a reparse point in its attributes, which keep it from being
// opened at all; Wine shows none on a link to a file). First its attributes are set to
// FILE_ATTRIBUTE_NORMAL, so that a read-only one can go, through the same handle
// (FileBasicInfo): it is the file opened that changes, whatever its path names by then, and
// whatever its entry said. Windows sets attributes only through a handle with
// FILE_WRITE_ATTRIBUTES, so the file is opened with that access too. Wine, for a user who is
// not root, opens no read-only file with it (it opens the unix file for writing, which the
// file's mode refuses: ERROR_ACCESS_DENIED), but sets FileBasicInfo through a handle with delete
// access alone (fchmod on its unix file, no access checked: its own SetFileAttributesA sets
// them through a handle opened with no access to the file). So where that open is refused, the
// file is opened again with delete access alone. A failure is not reported: the next run tries
// again.
void RemoveLeftover(const char* path, const PlatformFindData* entry, const ComposedText* folder,
                    const Platform* platform) {
    PlatformHandle file =
        platform->CreateFileA(platform->context, path, kDelete | kFileWriteAttributes,
                              kFileShareRead | kFileShareWrite, kOpenExisting, 0);
    if (file == 0) {
        file = platform->CreateFileA(platform->context, path, kDelete,
                                     kFileShareRead | kFileShareWrite, kOpenExisting, 0);
    }
    if (file == 0) {
        return;
    }
    ComposedText final;
    if (ReadFinalPath(file, platform, &final) && final.length > folder->length &&
        strncmp(final.text, folder->text, folder->length) == 0 &&
        strcmp(final.text + folder->length, entry->fileName) == 0) {
        platform->SetFileInformationByHandle(platform->context, file, kFileBasicInfo, 0);
        platform->SetFileInformationByHandle(platform->context, file, kFileDispositionInfo, 0);
    }
    platform->CloseHandle(platform->context, file);
}

// Removes the temporary files of the program file at target (its folder's final path folder,
// with its closing '\') that earlier runs left beside it, of the short form (if it can have
// them) and of the long form, whatever their id and the letter case of their program file's
// name: a live run holds its own open, without delete sharing, from its creation to its
// rename, so what is not held is a leftover. Neither folders nor reparse points are touched.
void RemoveLeftovers(const char* target, const ComposedText* folder, const Platform* platform) {
    const size_t nameStart = FileNameStart(target, platform);
    const char* programName = target + nameStart;
    const size_t shortKept = WholeCharacters(programName, ShortNameRoom(nameStart), platform);
    const bool shortNames = MayHaveShortNames(target, nameStart);
    const size_t nameLength = strlen(programName);

    // Every entry of the folder: a pattern of the updater's names would also match the short
    // 8.3 names that Windows gives long ones.
    ComposedText path;
    StartText(&path);
    AppendText(&path, target);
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
            IsTemporaryName(found.fileName, programName, nameLength, shortKept, shortNames,
                            platform)) {
            CutText(&path, nameStart);
            AppendText(&path, found.fileName);
            RemoveLeftover(path.text, &found, folder, platform);
        }
    } while (platform->FindNextFileA(platform->context, search, &found) != 0);
    platform->FindClose(platform->context, search);
}

// Creates the run's temporary file under the first free name (the attempt's digit at
// attemptAt of replace->temporary), for reading, writing and deletion, others allowed to read
// it only. Returns it, or no handle (*failure says why, on newFilePath: the box names the
// new file that could not be copied).
PlatformHandle CreateTemporary(PreparedReplace* replace, size_t attemptAt, uint32_t firstAttempt,
                               const char* newFilePath, const Platform* platform,
                               ReplaceFailure* failure) {
    char* temporary = replace->temporary.text;
    for (uint32_t attempt = firstAttempt; attempt < kTemporaryNameAttempts; ++attempt) {
        // The attempt is a single digit.
        temporary[attemptAt] = static_cast<char>('0' + attempt);
        // A short name can be the program file's own: that one is taken.
        if (strcmp(temporary, replace->target.text) == 0) {
            continue;
        }
        PlatformHandle file = platform->CreateFileA(platform->context, temporary,
                                                    kGenericRead | kGenericWrite | kDelete,
                                                    kFileShareRead, kCreateNew, 0);
        if (file != 0) {
            return file;
        }
        // A name taken by a file that is not this run's is passed over: that file stays.
        const uint32_t error = platform->GetLastError(platform->context);
        if (error != kErrorFileExists) {
            RecordFailure(failure, error, newFilePath, 0, 0);
            return 0;
        }
    }
    RecordFailure(failure, kErrorFileExists, newFilePath, kEveryNameTakenLine, temporary);
    return 0;
}

// Copies the open file from, at its file pointer, into the open file to, up to its end.
// Returns true if it did; otherwise false, with *failure the call that failed (on fromPath,
// the file the box names).
bool CopyThrough(PlatformHandle from, PlatformHandle to, const char* fromPath,
                 const Platform* platform, ReplaceFailure* failure) {
    for (;;) {
        uint32_t read = 0;
        uint32_t written = 0;
        if (platform->ReadFile(platform->context, from, kAtFilePointer, gCopyBuffer,
                               kCopyBufferBytes, &read) == 0) {
            RecordFailure(failure, platform->GetLastError(platform->context), fromPath, 0, 0);
            return false;
        }
        // The end: a read at the file pointer gives no bytes there.
        if (read == 0) {
            return true;
        }
        if (platform->WriteFile(platform->context, to, gCopyBuffer, read, &written) == 0) {
            RecordFailure(failure, platform->GetLastError(platform->context), fromPath, 0, 0);
            return false;
        }
    }
}

// Creates the run's temporary file beside the program file it replaces (replace->target), its
// name composed into replace->temporary, from attempt firstAttempt on. Returns the open copy,
// or no handle (*failure says why).
PlatformHandle CreateCopy(const UpdateRequest* request, uint32_t processId, uint32_t firstAttempt,
                          PreparedReplace* replace, const Platform* platform,
                          ReplaceFailure* failure) {
    const char* target = replace->target.text;
    const size_t nameStart = FileNameStart(target, platform);
    // A program path that ends in a separator names no file: nothing is created.
    if (target[nameStart] == '\0') {
        RecordFailure(failure, kErrorInvalidName, request->destinationPath, 0, 0);
        return 0;
    }
    const size_t attemptAt =
        ComposeTemporaryName(target, nameStart, processId, platform, &replace->temporary);
    // The folder's path alone is too long for a file of the updater's: nothing is created.
    if (attemptAt == 0) {
        RecordFailure(failure, kErrorFilenameExcedRange, request->destinationPath, 0, 0);
        return 0;
    }
    replace->attemptAt = attemptAt;
    return CreateTemporary(replace, attemptAt, firstAttempt, request->sourcePath, platform,
                           failure);
}

// Removes the run's own copy after a failed step: marked for deletion through its open file,
// then closed. A removal that failed is noted in *failure for the box, after that step's error:
// the file left behind matters more to the user than the file of the step that failed. Returns
// whether it was removed.
bool RemoveCopy(PreparedReplace* replace, const Platform* platform, ReplaceFailure* failure) {
    const bool removed = platform->SetFileInformationByHandle(platform->context, replace->copy,
                                                              kFileDispositionInfo, 0) != 0;
    if (!removed) {
        RecordFailure(failure, failure->error, failure->path, kNotRemovedLine,
                      replace->temporary.text);
    }
    platform->CloseHandle(platform->context, replace->copy);
    replace->copy = 0;
    return removed;
}

// Returns the attempt after the copy's own: the name a copy made again takes, as the removed
// one's may stay taken while another program still holds it.
uint32_t NextAttempt(const PreparedReplace* replace) {
    return static_cast<uint32_t>(replace->temporary.text[replace->attemptAt] - '0') + 1;
}

// Opens the new file for reading, others allowed to read it only, so that nobody writes,
// renames or removes it while it is held (the open fails while somebody still writes it).
// Before the wait (beforeWait), where somebody still does, it is opened with write sharing
// instead, and replace->shared says so. Returns false if it could not be opened (*failure
// says why).
bool OpenNewFile(const UpdateRequest* request, bool beforeWait, PreparedReplace* replace,
                 const Platform* platform, ReplaceFailure* failure) {
    replace->shared = false;
    replace->newFile = platform->CreateFileA(platform->context, request->sourcePath, kGenericRead,
                                             kFileShareRead, kOpenExisting, 0);
    if (replace->newFile == 0 && beforeWait &&
        platform->GetLastError(platform->context) == kErrorSharingViolation) {
        replace->shared = true;
        replace->newFile =
            platform->CreateFileA(platform->context, request->sourcePath, kGenericRead,
                                  kFileShareRead | kFileShareWrite, kOpenExisting, 0);
    }
    if (replace->newFile == 0) {
        RecordFailure(failure, platform->GetLastError(platform->context), request->sourcePath,
                      kNotOpenedLine, request->sourcePath);
        return false;
    }
    return true;
}

// Renames the copy over the program file, through its open file: with POSIX semantics first,
// which also replaces a program file that another program (a scanner, an indexer) holds open
// with delete sharing, then, where the system refuses that, by the plain rename. Where no
// program file was found once the application had ended (replaces false), it takes the name
// only while nothing has it: a file put there since is none the run has looked at. Returns
// whether it was renamed.
bool RenameCopy(const PreparedReplace* replace, bool replaces, const Platform* platform) {
    const char* target = replace->target.text;
    if (!replaces) {
        return platform->SetFileInformationByHandle(platform->context, replace->copy,
                                                    kFileRenameInfoNoReplace, target) != 0;
    }
    return platform->SetFileInformationByHandle(platform->context, replace->copy, kFileRenameInfoEx,
                                                target) != 0 ||
           platform->SetFileInformationByHandle(platform->context, replace->copy, kFileRenameInfo,
                                                target) != 0;
}

// Fills the copy with the new file from its file pointer (its start): copies it, flushes the
// copy to the disk and, if publisher is given, checks it as the publisher's, all through the
// one open copy. Returns true if the copy may be installed; otherwise false, with *failure
// saying which step failed.
bool FillCopy(const UpdateRequest* request, PreparedReplace* replace,
              const PlatformSigner* publisher, const Platform* platform, ReplaceFailure* failure) {
    replace->checked = false;
    if (!CopyThrough(replace->newFile, replace->copy, request->sourcePath, platform, failure)) {
        return false;
    }
    const char* temporary = replace->temporary.text;
    if (platform->FlushFileBuffers(platform->context, replace->copy) == 0) {
        RecordFailure(failure, platform->GetLastError(platform->context), temporary,
                      kFlushFailedLine, temporary);
        return false;
    }
    if (publisher != 0) {
        const uint32_t error =
            CheckCopySignature(temporary, replace->copy, publisher, kMaxSignatureBytes, platform,
                               &replace->signerNotAfter);
        if (error != 0) {
            RecordFailure(failure, error, temporary, 0, 0);
            return false;
        }
        replace->checked = true;
        replace->checkedFor = *publisher;
    }
    return true;
}

// Checks the copy filled before the wait for publisher, the signer of the program file as it
// is now (0: none), where its check does not stand: made for another signer, or for none (the
// program file was unsigned then), or outlived by the signer's certificate (from the second
// its validity ends, the trust services may refuse a signature without a time stamp). Returns
// 0 if the copy may be installed; otherwise the check's error.
uint32_t CheckFilledCopy(const PreparedReplace* replace, const PlatformSigner* publisher,
                         const Platform* platform) {
    if (publisher == 0 || (replace->checked && IsSameSigner(&replace->checkedFor, publisher) &&
                           CurrentTime(platform) < replace->signerNotAfter)) {
        return 0;
    }
    return CheckCopySignature(replace->temporary.text, replace->copy, publisher, kMaxSignatureBytes,
                              platform);
}

// Opens the new file again, now that the application has ended: the same file it opened
// before the wait, others allowed to read it only, so that nobody writes it any more (the
// open fails while somebody still does), its file pointer at its start. Returns false if it
// could not, with *failure saying why.
bool ReopenNewFile(const UpdateRequest* request, PreparedReplace* replace, const Platform* platform,
                   ReplaceFailure* failure) {
    PlatformHandle newFile =
        platform->ReOpenFile(platform->context, replace->newFile, kGenericRead, kFileShareRead);
    if (newFile == 0) {
        RecordFailure(failure, platform->GetLastError(platform->context), request->sourcePath,
                      kNotOpenedLine, request->sourcePath);
    }
    platform->CloseHandle(platform->context, replace->newFile);
    replace->newFile = newFile;
    replace->shared = false;
    return newFile != 0;
}

// Closes an open handle, if it is one, and forgets it.
void LetGo(PlatformHandle* handle, const Platform* platform) {
    if (*handle != 0) {
        platform->CloseHandle(platform->context, *handle);
        *handle = 0;
    }
}

} // namespace

bool PrepareReplace(const UpdateRequest* request, uint32_t processId,
                    const InstalledSignature* installed, const Platform* platform,
                    PreparedReplace* replace, ReplaceFailure* failure) {
    const bool beforeWait = installed != 0;
    replace->copy = 0;
    replace->programFile = 0;
    replace->filled = false;
    replace->checked = false;
    replace->failed = false;
    replace->nextAttempt = 0;
    if (!OpenNewFile(request, beforeWait, replace, platform, failure)) {
        return false;
    }
    ComposedText folder;
    if (ResolveProgramPath(request->destinationPath, platform, &replace->target, &folder)) {
        RemoveLeftovers(replace->target.text, &folder, platform);
    }
    replace->copy = CreateCopy(request, processId, 0, replace, platform, failure);
    // While the application closes the copy is filled too, where nobody can write the new
    // file any more and the program file's signer is known. Where a step of that fails, the
    // copy goes at once (so that it takes no room while the application saves what it keeps)
    // and is made again, under the next name, once the application has ended: only that
    // answer counts. A copy that can't be removed ends the replace there.
    const bool known = beforeWait && (installed->kind == kInstalledSigned ||
                                      installed->kind == kInstalledUnsigned);
    if (known && !replace->shared && replace->copy != 0) {
        const PlatformSigner* publisher =
            installed->kind == kInstalledSigned ? &installed->publisher : 0;
        ReplaceFailure filling = *failure;
        replace->filled = FillCopy(request, replace, publisher, platform, &filling);
        if (!replace->filled) {
            replace->nextAttempt = NextAttempt(replace);
            replace->failed = !RemoveCopy(replace, platform, &filling);
            if (replace->failed) {
                *failure = filling;
            }
        }
    }
    return true;
}

bool CompleteReplace(const UpdateRequest* request, uint32_t processId, PreparedReplace* replace,
                     const InstalledSignature* installed, const Platform* platform,
                     ReplaceFailure* failure) {
    const PlatformSigner* publisher =
        installed->kind == kInstalledSigned ? &installed->publisher : 0;
    // A new file that others could write, or that a copy which failed has read, is opened
    // again: read from its start, by nobody else written.
    const bool reopen = replace->shared || replace->nextAttempt != 0;
    if (replace->failed || (reopen && !ReopenNewFile(request, replace, platform, failure))) {
        AbandonReplace(replace, platform, failure);
        return false;
    }
    // The copy filled while the application closed holds what the new file holds now: it is
    // checked again only where its check does not stand for the program file as it is now.
    bool done = false;
    if (replace->filled) {
        const uint32_t error = CheckFilledCopy(replace, publisher, platform);
        if (error != 0) {
            RecordFailure(failure, error, replace->temporary.text, 0, 0);
            AbandonReplace(replace, platform, failure);
            return false;
        }
        done = true;
    }
    if (!done && replace->copy == 0) {
        // Not made while the application closed, or removed after a step of it failed.
        replace->copy =
            CreateCopy(request, processId, replace->nextAttempt, replace, platform, failure);
    }
    if (!done && replace->copy != 0) {
        done = FillCopy(request, replace, publisher, platform, failure);
    }
    // A Windows program is replaced only by a whole program that this system runs.
    uint32_t error = 0;
    if (done && installed->image.kind == kImageProgram &&
        CheckWholeProgram(replace->copy, installed->image.machine, platform, &error) !=
            kWholeProgram) {
        RecordFailure(failure, error, request->sourcePath, 0, 0);
        done = false;
    }
    // The new file and the program file are let go before the rename, which may be over the
    // one and is over the other.
    const bool replaces = replace->programFile != 0;
    LetGo(&replace->newFile, platform);
    LetGo(&replace->programFile, platform);
    if (replace->copy == 0) {
        return false;
    }
    if (done) {
        if (RenameCopy(replace, replaces, platform)) {
            // The rename reaches the disk with this flush, before the success box. Where the
            // disk fails it, the program file is the new version all the same, and the system
            // writes the rename with its next changes.
            platform->FlushFileBuffers(platform->context, replace->copy);
            platform->CloseHandle(platform->context, replace->copy);
            replace->copy = 0;
            return true;
        }
        RecordFailure(failure, platform->GetLastError(platform->context), request->destinationPath,
                      0, 0);
    }
    RemoveCopy(replace, platform, failure);
    return false;
}

void AbandonReplace(PreparedReplace* replace, const Platform* platform, ReplaceFailure* failure) {
    LetGo(&replace->newFile, platform);
    LetGo(&replace->programFile, platform);
    if (replace->copy != 0) {
        RemoveCopy(replace, platform, failure);
    }
}
