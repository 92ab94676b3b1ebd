/*
 * Stands in for the Windows calls a program makes through a Platform table, so that a test can
 * script their results and read back what was called. StartFakePlatform copies a FakeScript into a
 * FakePlatform, resets its state and returns the table with that object as the context of every
 * call. A recorded call goes through Record, which logs it and spoils the last error, then asks
 * Fails or the script's switches whether to fail, and only then acts on the in-memory files,
 * handles and signatures. The signature calls hand on the contents they work on through
 * messageContents and stateContents, so they must run in the usual Windows order.
 * FinishFakePlatform releases the memory the tested code left behind.
 */
#include "fake_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

const char kFakeNewVersion[] = "new version";
const char kFakePartialCopy[] = "part of the new version";

namespace {

// The one process object the fake hands out; the handle to it never changes.
char gProcessObject;
// Handles here are only addresses to compare with; no code reads or writes the objects behind
// them.
void* const kProcessHandle = &gProcessObject;
// The file objects, one for each file open at once, and the one module and search.
const size_t kFakeFileHandles = 4;
// The position of an object in this array is also the index into openFileNames, fileHandleOpen,
// openFileBytes and openFilePointers, which is how a handle leads to its file's state.
char gFileObjects[kFakeFileHandles];
char gModuleObject;
char gSearchObject;
void* const kSearchHandle = &gSearchObject;
// The trust services' objects: one of each at a time.
char gStoreObject;
char gMessageObject;
char gCertificateObject;
char gStateObject;
char gChainObject;
const uint32_t kCryptNoMatch = 0x80092009u; // CRYPT_E_NO_MATCH
const uint32_t kTrustGarbage = 0x8009310Bu; // CRYPT_E_ASN1_BADTAG
const uint32_t kErrorSharingViolation = 32u;
const uint32_t kWaitTimeout = 258u;

// What a call that isn't GetLastError leaves as the last error: anything but the copy's code,
// so a run that fetches the code too late shows the wrong one.
const uint32_t kClobberedError = 0xDEADu;

FakePlatform* Fake(void* context) {
    return static_cast<FakePlatform*>(context);
}

// The digits set a minimum width filled with zeros, so Hex(0x800, 8) gives "0x00000800" and
// Hex(0x10, 2) gives "0x10". Expected call lists compare these texts exactly, so a change of width
// here changes every recorded call that uses it.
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

// Gives handles stable names for the call log, since addresses differ from run to run. The first
// file slot is plain "file" and the others count from two: index 1 becomes "file2". A handle that
// is already closed keeps its name, because only the address is looked at.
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
    const void* const trust[] = {&gStoreObject, &gMessageObject, &gCertificateObject, &gStateObject,
                                 &gChainObject};
    const char* const trustNames[] = {"store", "message", "certificate", "state", "chain"};
    for (size_t i = 0; i < 5; ++i) {
        if (handle == trust[i]) {
            return trustNames[i];
        }
    }
    return handle == kProcessHandle ? "process" : "?";
}

// Looks at files held by other programs as well as the fake's own open handles. A closed slot
// keeps its old name in openFileNames, so the name counts only together with fileHandleOpen.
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

// A fake that reports an error must set lastError after this call, or the value is overwritten.
// For the same reason Fails is asked after Record.
void Record(FakePlatform* fake, const std::string& call) {
    fake->calls.push_back(call);
    fake->lastError = kClobberedError;
}

// Whether the script makes this call, just recorded, fail; it then sets the last error.
bool Fails(FakePlatform* fake, const char* name) {
    const FakeScript& script = fake->script;
    // The short circuit makes skippedCalls count calls of the scripted name alone. With
    // failingSkip 2 and failingTimes 1, the first two such calls pass, the third fails and the
    // fourth passes again; with failingTimes 0 every call from the third on fails.
    if (script.failingCall != name || fake->skippedCalls++ < script.failingSkip ||
        (script.failingTimes != 0 && fake->failedCalls >= script.failingTimes)) {
        return false;
    }
    ++fake->failedCalls;
    fake->lastError = script.failingError;
    return true;
}

// Signatures are keyed by a file's contents, not its path, so a copied or renamed file keeps its
// signature. The result points into the script's map and is null for unsigned contents.
const FakeSignature* SignatureOf(const FakePlatform* fake, const std::string& contents) {
    std::map<std::string, FakeSignature>::const_iterator found =
        fake->script.signatures.find(contents);
    return found != fake->script.signatures.end() ? &found->second : 0;
}

// The index of an open file handle, or kFakeFileHandles.
size_t OpenFileIndex(const FakePlatform* fake, const void* handle) {
    const size_t index = FileIndex(handle);
    return index < fake->fileHandleOpen.size() && fake->fileHandleOpen[index] ? index
                                                                              : kFakeFileHandles;
}

// Builds one DER element: tag, length, value. DER wants the shortest length form, so 5 bytes give
// the length 05, 200 bytes give 81 C8 and 300 bytes give 82 01 2C. Nested calls build nested
// elements from the inside out.
std::string Der(unsigned char tag, const std::string& value) {
    std::string element(1, static_cast<char>(tag));
    const size_t length = value.size();
    if (length < 0x80) {
        element += static_cast<char>(length);
    } else if (length < 0x100) {
        element += "\x81";
        element += static_cast<char>(length);
    } else if (length < 0x10000) {
        element += "\x82";
        element += static_cast<char>(length >> 8);
        element += static_cast<char>(length & 0xFF);
    } else {
        element += "\x83";
        element += static_cast<char>(length >> 16);
        element += static_cast<char>((length >> 8) & 0xFF);
        element += static_cast<char>(length & 0xFF);
    }
    return element + value;
}

const char kFakeBlobStart[] = "pkcs7:";
const char kFakeContentStart[] = "content:";
// What stands for a signature's page hashes in its blob and its signed content: a mark, then
// as many bytes as the signature declares.
const char kFakePageHashesMark = '\x01';

// A signature that declares 3 bytes gives the mark and "###"; one that declares none gives
// nothing, not even the mark. BlobContents relies on the mark to find where the contents end, so
// the contents themselves must not hold it.
std::string PageHashes(const FakeSignature& signature) {
    return signature.pageHashBytes == 0
               ? std::string()
               : kFakePageHashesMark + std::string(signature.pageHashBytes, '#');
}

// The contents a blob's signature is of: its bytes after the start, up to any page hashes.
std::string BlobContents(const std::string& blob) {
    // The sizeof counts the string's terminator, hence the minus one. The blob must be at least
    // this long, or substr throws; FakeCryptQueryObject compares the start before it calls.
    const size_t start = sizeof kFakeBlobStart - 1;
    // Without a mark, find gives npos, and npos less the start is still more than what is left, so
    // substr takes everything to the end. "pkcs7:abc" and "pkcs7:abc" with a mark and hashes both
    // give "abc".
    return blob.substr(start, blob.find(kFakePageHashesMark, start) - start);
}

// The signed content of a signature, DER: a SEQUENCE around the contents and the page hashes.
std::string SignedContent(const std::string& contents, const FakeSignature& signature) {
    return Der(0x30, kFakeContentStart + contents + PageHashes(signature));
}

// The signer's certificate, DER: a TBSCertificate of the usual fields, with the extended key
// usage extension where the signature has one, then the signature's algorithm and value.
std::string Certificate(const FakeSignature& signature) {
    // The fields have to stand in the order X.509 gives them, because a reader finds the subject
    // and the extensions by stepping over the elements before them. Issuer, validity and key hold
    // plain text in place of their real structure, so only their tags and lengths can be relied
    // on.
    std::string tbs = Der(0xA0, Der(0x02, "\x02")) + Der(0x02, "\x11\x22") +
                      Der(0x30, Der(0x06, "\x2A\x86")) + Der(0x30, "issuer") +
                      Der(0x30, "validity") + Der(0x30, signature.subject) + Der(0x30, "key");
    const std::string basicConstraints =
        Der(0x30, Der(0x06, "\x55\x1D\x13") + Der(0x01, "\xFF") + Der(0x04, Der(0x30, "")));
    // Without a usage the whole extensions element is left out, basic constraints included. With
    // one, the usage comes second, so a reader must step over another extension, one with a
    // critical flag, to reach it.
    if (signature.hasUsage) {
        const std::string usage =
            Der(0x30, Der(0x06, "\x55\x1D\x25") + Der(0x04, Der(0x30, signature.usages)));
        tbs += Der(0xA3, Der(0x30, basicConstraints + usage));
    }
    return Der(0x30, Der(0x30, tbs) + Der(0x30, Der(0x06, "\x2A\x86")) + Der(0x03, "sig"));
}

// A SignerInfo whose messageDigest is the hash of the content's value, or of another's for a
// forged signature.
std::string SignerInfo(const std::string& contents, const FakeSignature& signature) {
    const std::string sha256("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
    const std::string sha1("\x2B\x0E\x03\x02\x1A", 5);
    const std::string messageDigest("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9);
    const std::string contentType("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
    // The digest covers the value inside the SEQUENCE that SignedContent builds, without its tag
    // and length, as PKCS #7 requires for the messageDigest attribute. Both functions must
    // therefore put the same pieces together in the same order, or an honest signature would look
    // forged.
    const std::string hashed = signature.forged
                                   ? "forged" + contents
                                   : kFakeContentStart + contents + PageHashes(signature);
    // The messageDigest attribute stands after contentType, so it has to be found by its
    // identifier and not by position.
    const std::string attributes =
        Der(0x30, Der(0x06, contentType) + Der(0x31, Der(0x06, "\x2B\x06"))) +
        Der(0x30, Der(0x06, messageDigest) + Der(0x31, Der(0x04, FakeHash(hashed))));
    // The sha1 flag changes only the algorithm named here. The digest above comes from FakeHash in
    // both cases and is 32 bytes long.
    return Der(0x30, Der(0x02, "\x01") + Der(0x30, Der(0x30, "issuer") + Der(0x02, "\x05")) +
                         Der(0x30, Der(0x06, signature.sha1 ? sha1 : sha256) + Der(0x05, "")) +
                         Der(0xA0, attributes) + Der(0x30, Der(0x06, "\x2A\x86")) +
                         Der(0x04, "signature"));
}

// Writes the value low byte first, as PE headers store it: 0x200 becomes 00 02 00 00. The four
// bytes must already exist, since indexing doesn't lengthen the string.
void Put32(std::string* bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

int FakeSetDefaultDllDirectories(void* context, uint32_t directoryFlags) {
    FakePlatform* fake = Fake(context);
    Record(fake, "SetDefaultDllDirectories(" + Hex(directoryFlags, 8) + ")");
    // Two switches make this fail: one takes away this call alone, so that a fallback to
    // SetDllDirectoryA can still work, the other makes both calls fail.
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
    // The pointer leads into the script held by the fake, so it stays good as long as that string
    // isn't changed or the fake restarted.
    return fake->script.commandLine.c_str();
}

// Not recorded, so a scan over a command line neither fills the call log nor spoils the last
// error.
int FakeIsDBCSLeadByte(void* context, unsigned char byte) {
    FakePlatform* fake = Fake(context);
    // Zero is ruled out first, so a string's terminator can't be taken for the first half of a
    // double-byte character, whatever the script lists.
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
    // Counted up here and down in FakeCloseHandle, so a count other than zero at the end of a run
    // shows a handle left open.
    ++fake->openHandles;
    fake->openedProcessId = processId;
    return kProcessHandle;
}

// Uses the id remembered by FakeOpenProcess, so the open must come first. A process counts as
// running only where the script lists it as live and the wait is a poll of zero milliseconds; a
// longer wait returns as if the process had ended meanwhile.
uint32_t FakeWaitForSingleObject(void* context, PlatformHandle handle, uint32_t milliseconds) {
    FakePlatform* fake = Fake(context);
    Record(fake, "WaitForSingleObject(" + HandleName(handle) + "," + Hex(milliseconds, 8) + ")");
    if (fake->script.waitFails) {
        return 0xFFFFFFFFu;
    }
    const std::vector<uint32_t>& live = fake->script.liveProcessIds;
    for (size_t i = 0; i < live.size(); ++i) {
        // Windows ignores the two low bits of a process id when it opens one, so ids are compared
        // without them: 1001 and 1003 both match 1000.
        if (milliseconds == 0 && (live[i] & ~3u) == (fake->openedProcessId & ~3u)) {
            return kWaitTimeout;
        }
    }
    return 0u;
}

int FakeCloseHandle(void* context, PlatformHandle handle) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CloseHandle(" + HandleName(handle) + ")");
    // The process handle and the file handles are counted apart. Closing a handle that isn't open
    // returns 0 and leaves the counts alone, so a double close can't hide a leak.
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

// Tests the reasons to fail in a fixed order: the scripted call failure, the switches by access,
// whether the file exists, sharing, and last a free slot. Nothing is created or changed before all
// of them pass. The share mode is recorded but decides nothing.
PlatformHandle FakeCreateFileA(void* context, const char* fileName, uint32_t desiredAccess,
                               uint32_t shareMode, uint32_t creationDisposition,
                               uint32_t flagsAndAttributes) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("CreateFileA(") + fileName + "," + Hex(desiredAccess, 8) + "," +
                     Decimal(shareMode) + "," + Decimal(creationDisposition) +
                     (flagsAndAttributes != 0 ? "," + Hex(flagsAndAttributes, 8) : "") + ")");
    if (Fails(fake, "CreateFileA")) {
        return 0;
    }
    // Write access is looked at first, so an open for both reading and writing follows
    // writeOpenFails alone. An open with neither, such as one for deletion, passes these two
    // switches.
    if ((desiredAccess & kGenericWrite) != 0  ? fake->script.writeOpenFails
        : (desiredAccess & kGenericRead) != 0 ? fake->script.createFileFails
                                              : false) {
        fake->lastError = fake->script.createFileError;
        return 0;
    }
    // A folder is opened by its path with "." last; it is there where the row says nothing of
    // folders.
    const bool folder = (flagsAndAttributes & kFileFlagBackupSemantics) != 0;
    if (!folder && creationDisposition == kCreateNew && fake->files.count(fileName) != 0) {
        fake->lastError = kErrorFileExists;
        return 0;
    }
    // The script's own list is asked, not the current files: where it is empty, a path that isn't
    // known opens anyway and reads as kFakeNewVersion. Where it names files, a file deleted during
    // the run is no longer found even if none is left.
    if (!folder && creationDisposition != kCreateNew && fake->files.count(fileName) == 0 &&
        !fake->script.files.empty()) {
        fake->lastError = 2u; // ERROR_FILE_NOT_FOUND: a row that lists its files has no other
        return 0;
    }
    const std::vector<std::string>& locked = fake->script.lockedFiles;
    // A locked file refuses every access. Opening for deletion also fails while the same path is
    // open through another handle, so the tested code has to close its own handle first.
    if (std::find(locked.begin(), locked.end(), std::string(fileName)) != locked.end() ||
        ((desiredAccess & kDelete) != 0 && IsOpen(fake, fileName))) {
        fake->lastError = kErrorSharingViolation;
        return 0;
    }
    size_t file = 0;
    // Takes the lowest free slot, so a file opened after another was closed can get the same
    // handle and the same name in the log.
    while (file < fake->fileHandleOpen.size() && fake->fileHandleOpen[file]) {
        ++file;
    }
    if (file == kFakeFileHandles) {
        fake->lastError = 4u; // ERROR_TOO_MANY_OPEN_FILES
        return 0;
    }
    // Runs before the contents are looked up below, so a new file is found there and starts out
    // empty instead of as kFakeNewVersion.
    if (!folder && creationDisposition == kCreateNew) {
        fake->files[fileName] = "";
        fake->writes.push_back(std::string("CreateFileA:") + fileName);
        if ((flagsAndAttributes & kFileAttributeReadonly) != 0) {
            fake->readOnlyFiles.push_back(fileName);
        }
    }
    std::map<std::string, std::string>::const_iterator contents = fake->files.find(fileName);
    // The handle reads from its own copy of the bytes made here. A later change to the file
    // through another handle doesn't show in it.
    const std::string bytes = FakeFileBytes(
        fake->script, contents != fake->files.end() ? contents->second : kFakeNewVersion);
    // The four vectors grow together and keep one length, which the other functions rely on when
    // they test the index against just one of them. A reused slot must have its read position set
    // back to zero as well.
    if (file == fake->openFileNames.size()) {
        fake->openFileNames.push_back(fileName);
        fake->fileHandleOpen.push_back(true);
        fake->openFileBytes.push_back(bytes);
        fake->openFilePointers.push_back(0);
    } else {
        fake->openFileNames[file] = fileName;
        fake->fileHandleOpen[file] = true;
        fake->openFileBytes[file] = bytes;
        fake->openFilePointers[file] = 0;
    }
    ++fake->openFiles;
    return &gFileObjects[file];
}

uint32_t FakeGetCurrentProcessId(void* context) {
    Record(Fake(context), "GetCurrentProcessId");
    return kFakeUpdaterProcessId;
}

// The contents a file holds once these bytes were written to it: the contents whose bytes
// they are, where a signature of the script's is, otherwise the bytes themselves.
std::string ContentsOf(const FakePlatform* fake, const std::string& bytes) {
    for (size_t i = 0; i < fake->signedFiles.size(); ++i) {
        if (fake->signedFiles[i].first == bytes) {
            return fake->signedFiles[i].second;
        }
    }
    return bytes;
}

// Whether path is open through another handle than the one at index, or held by another
// program.
bool IsOpenElsewhere(const FakePlatform* fake, const std::string& path, size_t index) {
    const std::vector<std::string>& held = fake->script.heldFiles;
    if (std::find(held.begin(), held.end(), path) != held.end()) {
        return true;
    }
    for (size_t i = 0; i < fake->openFileNames.size(); ++i) {
        if (i != index && fake->fileHandleOpen[i] && fake->openFileNames[i] == path) {
            return true;
        }
    }
    return false;
}

bool IsReadOnly(const FakePlatform* fake, const std::string& path) {
    return std::find(fake->readOnlyFiles.begin(), fake->readOnlyFiles.end(), path) !=
           fake->readOnlyFiles.end();
}

// The file a path leads to: a link's target, or the path itself.
std::string Resolved(const FakePlatform* fake, const std::string& path) {
    std::map<std::string, std::string>::const_iterator link = fake->script.links.find(path);
    return link != fake->script.links.end() ? link->second : path;
}

// Adds to the end of the handle's bytes, whatever its read position is, then stores the whole
// again as the file's contents. The write is therefore visible under the file's name at once,
// without a flush or close.
int FakeWriteFile(void* context, PlatformHandle file, const void* buffer, uint32_t bytesToWrite,
                  uint32_t* bytesWritten) {
    FakePlatform* fake = Fake(context);
    Record(fake, "WriteFile(" + HandleName(file) + "," + Decimal(bytesToWrite) + ")");
    *bytesWritten = 0;
    const size_t index = OpenFileIndex(fake, file);
    if (Fails(fake, "WriteFile")) {
        return 0;
    }
    if (index == kFakeFileHandles) {
        fake->lastError = 6u; // ERROR_INVALID_HANDLE
        return 0;
    }
    const std::string& name = fake->openFileNames[index];
    // Logged before the copy can fail, since even a failed copy has touched the file. A call
    // stopped by Fails or by a bad handle leaves no entry in writes.
    fake->writes.push_back("WriteFile:" + name);
    // The failed copy leaves a recognisable part in the file and in the handle's bytes, so a test
    // can tell whether the tested code cleaned up or restored it.
    if (fake->script.copyFails) {
        fake->files[name] = kFakePartialCopy;
        fake->openFileBytes[index] = kFakePartialCopy;
        fake->lastError = fake->script.copyError;
        return 0;
    }
    std::string& bytes = fake->openFileBytes[index];
    bytes.append(static_cast<const char*>(buffer), bytesToWrite);
    fake->files[name] = ContentsOf(fake, bytes);
    *bytesWritten = bytesToWrite;
    return 1;
}

// Renames for kFileRenameInfo and deletes for any other class. Both work on the name the handle
// has now, and both take effect at once while the handle stays open.
int FakeSetFileInformationByHandle(void* context, PlatformHandle file, uint32_t infoClass,
                                   const char* newFileName) {
    FakePlatform* fake = Fake(context);
    const bool rename = infoClass == kFileRenameInfo;
    Record(fake, "SetFileInformationByHandle(" + HandleName(file) + "," + Decimal(infoClass) +
                     (rename ? std::string(",") + newFileName : std::string()) + ")");
    const size_t index = OpenFileIndex(fake, file);
    if (Fails(fake, "SetFileInformationByHandle")) {
        return 0;
    }
    if (index == kFakeFileHandles) {
        fake->lastError = 6u; // ERROR_INVALID_HANDLE
        return 0;
    }
    std::map<std::string, std::string>& files = fake->files;
    // A copy, not a reference: the slot's name is replaced further down while the old name is
    // still needed.
    const std::string name = fake->openFileNames[index];
    if (rename) {
        if (fake->script.replaceFails) {
            fake->lastError = fake->script.replaceError;
            return 0;
        }
        if (IsOpenElsewhere(fake, newFileName, index)) {
            fake->lastError = 5u; // ERROR_ACCESS_DENIED, as a rename over a held file gives
            return 0;
        }
        // The contents are taken out before either entry is touched, so a rename onto an existing
        // file replaces it and a rename onto the same name loses nothing.
        const std::string contents = files[name];
        files.erase(name);
        files[newFileName] = contents;
        // The attributes go with the file.
        std::vector<std::string>& readOnly = fake->readOnlyFiles;
        // Asked before the list changes. When a read-only file is renamed to its own name, the
        // erase drops its one entry and the replace finds nothing, so the last step has to put it
        // back. With different names, the erase removes the attribute of the file that is replaced
        // and the replace moves the renamed file's own.
        const bool wasReadOnly = IsReadOnly(fake, name);
        readOnly.erase(std::remove(readOnly.begin(), readOnly.end(), std::string(newFileName)),
                       readOnly.end());
        std::replace(readOnly.begin(), readOnly.end(), name, std::string(newFileName));
        if (wasReadOnly && !IsReadOnly(fake, newFileName)) {
            readOnly.push_back(newFileName);
        }
        // Later calls through this handle, such as a delete or FakeWinVerifyTrust, find the file
        // by this name, so it must follow the rename.
        fake->openFileNames[index] = newFileName;
        fake->writes.push_back(std::string("Renamed:") + newFileName);
        return 1;
    }
    // A link's target goes, as under Wine: the file the open name leads to.
    const std::string target = Resolved(fake, name);
    // A read-only target can't be deleted until FakeSetFileAttributesA has cleared the attribute,
    // as on Windows.
    if (fake->script.deleteFails || IsReadOnly(fake, target)) {
        fake->lastError = 5u; // ERROR_ACCESS_DENIED
        return 0;
    }
    files.erase(target);
    fake->writes.push_back("Deleted:" + target);
    return 1;
}

uint32_t FakeGetFinalPathNameByHandleA(void* context, PlatformHandle file, char* path,
                                       uint32_t pathSize) {
    FakePlatform* fake = Fake(context);
    Record(fake, "GetFinalPathNameByHandleA(" + HandleName(file) + ")");
    const size_t index = OpenFileIndex(fake, file);
    if (Fails(fake, "GetFinalPathNameByHandleA") || index == kFakeFileHandles) {
        return 0;
    }
    // A link as the path it leads to; otherwise the path with its folder's separators as
    // backslashes, and a folder (opened as its path with "." last) without the "." and its last
    // backslash, but a root's; a name follows its folder after a backslash.
    const std::string& opened = fake->openFileNames[index];
    std::string name = Resolved(fake, opened);
    if (name == opened) {
        // Without a separator find_last_of gives npos, and adding one wraps to 0, so the folder is
        // empty and the whole text is the name.
        const size_t nameStart = opened.find_last_of("\\/:") + 1;
        std::string folder = opened.substr(0, nameStart);
        std::replace(folder.begin(), folder.end(), '/', '\\');
        const bool isFolder = opened.compare(nameStart, std::string::npos, ".") == 0;
        // A root keeps its backslash because "C:" without it means something else than "C:\". So
        // "C:\." becomes "C:\", while "C:\dir\." becomes "C:\dir" and "C:/dir/a.exe" becomes
        // "C:\dir\a.exe".
        const bool root = folder == "\\" || (folder.size() == 3 && folder[1] == ':');
        if (!folder.empty() && folder[folder.size() - 1] == '\\' && !root) {
            folder.erase(folder.size() - 1);
        }
        name = folder;
        if (!isFolder) {
            if (!folder.empty() && folder[folder.size() - 1] != '\\') {
                name += '\\';
            }
            name += opened.substr(nameStart);
        }
    }
    const std::string final = "\\\\?\\" + name;
    // The result counts the terminator only where the buffer is too small. A caller can thus tell
    // the cases apart: a value below pathSize is a length that was written, a larger one is the
    // size to ask for, and 0 is a failure. Nothing is written to the buffer in the second case.
    if (final.size() >= pathSize) {
        return static_cast<uint32_t>(final.size() + 1);
    }
    memcpy(path, final.c_str(), final.size() + 1);
    return static_cast<uint32_t>(final.size());
}

int FakeSetFileAttributesA(void* context, const char* fileName, uint32_t fileAttributes) {
    FakePlatform* fake = Fake(context);
    Record(fake,
           std::string("SetFileAttributesA(") + fileName + "," + Hex(fileAttributes, 8) + ")");
    if (Fails(fake, "SetFileAttributesA")) {
        return 0;
    }
    // A path that is a link acts on its target, the same file a later delete through that link
    // would check for the attribute.
    const std::string target = Resolved(fake, fileName);
    if ((fileAttributes & kFileAttributeReadonly) == 0) {
        fake->readOnlyFiles.erase(
            std::remove(fake->readOnlyFiles.begin(), fake->readOnlyFiles.end(), target),
            fake->readOnlyFiles.end());
    }
    fake->writes.push_back("SetFileAttributesA:" + target);
    return 1;
}

int FakeFlushFileBuffers(void* context, PlatformHandle file) {
    FakePlatform* fake = Fake(context);
    Record(fake, "FlushFileBuffers(" + HandleName(file) + ")");
    if (fake->script.flushFails) {
        fake->lastError = fake->script.flushError;
        return 0;
    }
    // A flush through a closed or foreign handle fails too, so flushing after the close is
    // noticed.
    const size_t index = FileIndex(file);
    return index < fake->fileHandleOpen.size() && fake->fileHandleOpen[index] ? 1 : 0;
}

// Reads either at a given offset, which leaves the handle's position alone, or at the position
// itself, which then moves on by the bytes read.
int FakeReadFile(void* context, PlatformHandle file, uint32_t offset, void* buffer,
                 uint32_t bytesToRead, uint32_t* bytesRead) {
    FakePlatform* fake = Fake(context);
    const bool atPointer = offset == kAtFilePointer;
    Record(fake, "ReadFile(" + HandleName(file) + "," + (atPointer ? "pointer" : Decimal(offset)) +
                     "," + Decimal(bytesToRead) + ")");
    *bytesRead = 0;
    const size_t index = OpenFileIndex(fake, file);
    if (Fails(fake, "ReadFile") || index == kFakeFileHandles) {
        return 0;
    }
    const std::string& bytes = fake->openFileBytes[index];
    const size_t at = atPointer ? fake->openFilePointers[index] : offset;
    // Windows may report a read at an offset past the end as an error, or as success with no
    // bytes; endFails picks the first. A read at the file position isn't affected and gives
    // success with a count of zero at the end.
    if (!atPointer && at >= bytes.size() && bytesToRead != 0 && fake->script.endFails) {
        fake->lastError = kErrorHandleEof;
        return 0;
    }
    // Limits the read to what is there: with 10 bytes, a request for 8 at offset 8 gives 2. At or
    // past the end the amount left is 0, which also keeps the subtraction from wrapping.
    const uint64_t left = at < bytes.size() ? bytes.size() - at : 0;
    const uint32_t count = left < bytesToRead ? static_cast<uint32_t>(left) : bytesToRead;
    memcpy(buffer, bytes.data() + at, count);
    *bytesRead = count;
    if (atPointer) {
        fake->openFilePointers[index] += count;
    }
    return 1;
}

int FakeCryptQueryObject(void* context, const void* blob, uint32_t blobSize,
                         PlatformHandle* certStore, PlatformHandle* message) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CryptQueryObject(" + Decimal(blobSize) + ")");
    *certStore = 0;
    *message = 0;
    const std::string bytes(static_cast<const char*>(blob), blobSize);
    const size_t start = sizeof kFakeBlobStart - 1;
    // The start is compared before BlobContents runs, so a short or foreign blob gives a null
    // signature and not an exception.
    const FakeSignature* signature =
        bytes.compare(0, start, kFakeBlobStart) == 0 ? SignatureOf(fake, BlobContents(bytes)) : 0;
    if (Fails(fake, "CryptQueryObject")) {
        return 0;
    }
    // Only a blob that is exactly one signature decodes: nothing cut, nothing after it.
    if (signature == 0 || signature->form != kFakeSigned ||
        bytes != kFakeBlobStart + BlobContents(bytes) + PageHashes(*signature)) {
        fake->lastError = kCryptNoMatch;
        return 0;
    }
    // The one link between this call and the message: the parameter and certificate calls look up
    // the signature by it. A second query replaces it for both.
    fake->messageContents = BlobContents(bytes);
    *certStore = &gStoreObject;
    *message = &gMessageObject;
    return 1;
}

int FakeCryptMsgGetParam(void* context, PlatformHandle message, uint32_t paramType, uint32_t index,
                         void* data, uint32_t* dataSize) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CryptMsgGetParam(" + HandleName(message) + "," + Decimal(paramType) + "," +
                     Decimal(index) + ")");
    const FakeSignature* signature = SignatureOf(fake, fake->messageContents);
    if (Fails(fake, "CryptMsgGetParam") || message != &gMessageObject || signature == 0) {
        return 0;
    }
    std::string value;
    if (paramType == kCmsgContentParam) {
        value = SignedContent(fake->messageContents, *signature);
    } else if (paramType == kCmsgEncodedSigner) {
        value = SignerInfo(fake->messageContents, *signature);
    } else if (paramType == kCmsgSignerCertInfoParam) {
        // Stands for the signer's certificate information. FakeCertGetSubjectCertificateFromStore
        // builds the same text and compares, which shows whether the caller passed on what it got
        // from here.
        value = "certinfo:" + fake->messageContents;
    } else {
        fake->lastError = 0x80091004u; // CRYPT_E_INVALID_MSG_TYPE
        return 0;
    }
    // The usual pair of calls: the first with no buffer learns the size, the second gets the
    // bytes. Both are recorded and both count for Fails, so failingSkip can pick out the second.
    if (data == 0) {
        *dataSize = static_cast<uint32_t>(value.size());
        return 1;
    }
    if (value.size() > *dataSize) {
        fake->lastError = 234u; // ERROR_MORE_DATA
        return 0;
    }
    memcpy(data, value.data(), value.size());
    *dataSize = static_cast<uint32_t>(value.size());
    return 1;
}

PlatformHandle FakeCertGetSubjectCertificateFromStore(void* context, PlatformHandle certStore,
                                                      const void* certInfo,
                                                      PlatformSigner* subject) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CertGetSubjectCertificateFromStore(" + HandleName(certStore) + ")");
    const std::string expected = "certinfo:" + fake->messageContents;
    const FakeSignature* signature = SignatureOf(fake, fake->messageContents);
    // The handle and signature are tested before the memory is compared, so certInfo is read only
    // for an open store. It must then point to at least as many bytes as the expected text.
    if (Fails(fake, "CertGetSubjectCertificateFromStore") || certStore != &gStoreObject ||
        signature == 0 || memcmp(certInfo, expected.data(), expected.size()) != 0) {
        return 0;
    }
    subject->subjectLength = signature->subject.size();
    memcpy(subject->subject, signature->subject.data(), subject->subjectLength);
    return &gCertificateObject;
}

// Verifies the contents of the file open at `file`; the state is the fake's one.
uint32_t FakeWinVerifyTrust(void* context, const char* fileName, PlatformHandle file,
                            uint32_t stateAction, PlatformHandle* stateData) {
    FakePlatform* fake = Fake(context);
    Record(fake, std::string("WinVerifyTrust(") + fileName + "," + HandleName(file) + "," +
                     Decimal(stateAction) + "," + HandleName(*stateData) + ")");
    // Closing comes before Fails, so it can't be made to fail, and it clears the caller's handle
    // so that a second close isn't counted.
    if (stateAction == kStateActionClose) {
        if (*stateData == &gStateObject) {
            --fake->openTrust;
        }
        *stateData = 0;
        return 0;
    }
    *stateData = &gStateObject;
    // The state is handed out and counted before the file is judged, because WinVerifyTrust leaves
    // one to close even where it finds no trust. A caller that closes only after success leaves
    // openTrust above zero.
    ++fake->openTrust;
    const size_t index = OpenFileIndex(fake, file);
    if (Fails(fake, "WinVerifyTrust")) {
        return fake->script.failingError;
    }
    if (index == kFakeFileHandles) {
        return 6u; // ERROR_INVALID_HANDLE
    }
    // Judges the file's current contents under the handle's name, not the bytes the handle copied
    // when it was opened.
    const std::map<std::string, std::string>::const_iterator contents =
        fake->files.find(fake->openFileNames[index]);
    const FakeSignature* signature =
        contents != fake->files.end() ? SignatureOf(fake, contents->second) : 0;
    if (signature == 0 || signature->form == kFakeEmptyDirectory) {
        return kTrustNoSignature;
    }
    if (signature->form == kFakeMalformed) {
        return 0x800B0003u; // TRUST_E_SUBJECT_FORM_UNKNOWN
    }
    if (signature->form == kFakeGarbage) {
        return kTrustGarbage;
    }
    // What the two calls on the state, FakeWTHelperProvDataFromStateData and the chain policy
    // check, look up. It is set for untrusted signatures too, so the signer can be read whatever
    // the result was.
    fake->stateContents = contents->second;
    return signature->trust;
}

PlatformHandle FakeWTHelperProvDataFromStateData(void* context, PlatformHandle stateData,
                                                 PlatformSigner* signer,
                                                 PlatformSignerChain* chain) {
    FakePlatform* fake = Fake(context);
    Record(fake, "WTHelperProvDataFromStateData(" + HandleName(stateData) + ")");
    const FakeSignature* signature = SignatureOf(fake, fake->stateContents);
    if (Fails(fake, "WTHelperProvDataFromStateData") || stateData != &gStateObject ||
        signature == 0) {
        return 0;
    }
    signer->subjectLength = signature->subject.size();
    memcpy(signer->subject, signature->subject.data(), signer->subjectLength);
    // The fake keeps the certificate because the chain gets a pointer into it. The pointer holds
    // until the next call here or the next start, so the caller mustn't free it.
    fake->certificate = Certificate(*signature);
    chain->errorStatus = signature->chainStatus;
    chain->certificate = reinterpret_cast<const unsigned char*>(fake->certificate.data());
    chain->certificateSize = static_cast<uint32_t>(fake->certificate.size());
    return &gChainObject;
}

int FakeCertVerifyCertificateChainPolicy(void* context, PlatformHandle chain,
                                         uint32_t* policyError) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CertVerifyCertificateChainPolicy(" + HandleName(chain) + ")");
    const FakeSignature* signature = SignatureOf(fake, fake->stateContents);
    if (Fails(fake, "CertVerifyCertificateChainPolicy") || chain != &gChainObject ||
        signature == 0) {
        return 0;
    }
    *policyError = signature->policyError;
    return 1;
}

int FakeCertGetCertificateChain(void* context, PlatformHandle certificate) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CertGetCertificateChain(" + HandleName(certificate) + ")");
    // Fails stands first, so a call with a wrong handle is counted too.
    return !Fails(fake, "CertGetCertificateChain") && certificate == &gCertificateObject ? 1 : 0;
}

int FakeCryptHashCertificate(void* context, uint32_t algId, const void* data, uint32_t dataSize,
                             unsigned char* hash, uint32_t* hashSize) {
    FakePlatform* fake = Fake(context);
    Record(fake, "CryptHashCertificate(" + Hex(algId, 4) + "," + Decimal(dataSize) + ")");
    // Uses the same hash as SignerInfo, so hashing a signed content's value gives the stored
    // messageDigest unless the signature is forged.
    const std::string value = FakeHash(std::string(static_cast<const char*>(data), dataSize));
    // hashSize is the room in the buffer on entry and the length of the hash on return. Anything
    // under 32 bytes is refused and the buffer left as it was.
    if (Fails(fake, "CryptHashCertificate") || *hashSize < value.size()) {
        return 0;
    }
    // The hash's bytes, not a text: no terminator.
    std::copy(value.begin(), value.end(), hash);
    *hashSize = static_cast<uint32_t>(value.size());
    return 1;
}

// Gives the search's next entry, a file of the fake's (never a folder).
int GiveFound(FakePlatform* fake, PlatformFindData* findData) {
    if (fake->foundNext == fake->foundNames.size()) {
        fake->lastError = 18u; // ERROR_NO_MORE_FILES
        return 0;
    }
    const std::string& name = fake->foundNames[fake->foundNext++];
    const std::string path = fake->foundFolder + name;
    findData->fileAttributes =
        IsReadOnly(fake, path) ? kFileAttributeReadonly : kFileAttributeNormal;
    // linkBit decides whether a search shows that an entry is a link. Without it a link looks like
    // a plain file and can be told only by its final path.
    if (fake->script.linkBit && fake->script.links.count(path) != 0) {
        findData->fileAttributes |= kFileAttributeReparsePoint;
    }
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
    fake->foundFolder = folder;
    // The names are collected once, in the map's sorted order, so deleting or renaming files
    // during the search doesn't upset it. For "C:\dir\*" the file "C:\dir\a.exe" gives "a.exe",
    // while "C:\dir\sub\b.exe" is left out for the separator after the folder.
    for (std::map<std::string, std::string>::const_iterator file = fake->files.begin();
         file != fake->files.end(); ++file) {
        const std::string& path = file->first;
        if (path.compare(0, folder.size(), folder) == 0 && path.size() > folder.size() &&
            path.find_first_of("\\/:", folder.size()) == std::string::npos) {
            fake->foundNames.push_back(path.substr(folder.size()));
        }
    }
    // Replaces the "no more files" error GiveFound set, as an empty first search reports that no
    // file was found. No search is counted as open, so there is nothing to close.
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
    // Guards the count, so closing twice returns 0 and doesn't take it below zero.
    if (findFile != kSearchHandle || fake->openSearches == 0) {
        return 0;
    }
    --fake->openSearches;
    return 1;
}

uint32_t FakeGetLastError(void* context) {
    FakePlatform* fake = Fake(context);
    // Added to the log directly, because Record would overwrite the very value to be returned.
    // Asking twice in a row gives the same code.
    fake->calls.push_back("GetLastError");
    return fake->lastError;
}

// A block of its own for each allocation, so that a sanitizer sees any use past its end or
// after its release. Not recorded among the calls: what matters is that each is released.
void* FakeHeapAlloc(void* context, uint32_t bytes) {
    FakePlatform* fake = Fake(context);
    // Without Record the last error survives a successful allocation; only a scripted failure
    // changes it.
    if (Fails(fake, "HeapAlloc")) {
        return 0;
    }
    // A request for no bytes still gets a block of its own, since malloc(0) may return null and
    // look like a failure.
    void* block = malloc(bytes != 0 ? bytes : 1);
    fake->heapBlocks.push_back(block);
    ++fake->heapAllocations;
    return block;
}

void FakeHeapFree(void* context, void* memory) {
    FakePlatform* fake = Fake(context);
    std::vector<void*>::iterator block =
        std::find(fake->heapBlocks.begin(), fake->heapBlocks.end(), memory);
    // Only a block still in the list is freed. A null, foreign or already released pointer is
    // passed over, so what remains in heapBlocks is what the tested code hasn't released.
    if (block != fake->heapBlocks.end()) {
        fake->heapBlocks.erase(block);
        free(memory);
    }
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
    // Remembered so that FakeLocalFree can tell this block from any other pointer. The caller owns
    // the text until it passes it there.
    fake->liveText = memory;
    return memory;
}

void FakeLocalFree(void* context, char* memory) {
    FakePlatform* fake = Fake(context);
    // Decided before anything is freed. Another pointer is logged as "?" and left alone, so a
    // wrong release shows in the call log instead of ending the test.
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
    // The text isn't part of the log entry; it is kept in boxes with the rest, where a test can
    // compare it by itself.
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
    // The real call doesn't return when it succeeds. This one returns 0, so the caller's next
    // lines run in a test.
    return fake->script.execFails ? -1 : 0;
}

} // namespace

// Each byte is the top byte of its own 32-bit FNV-1a run, with the byte's index added to the start
// value. The same data gives the same hash in each run, which is what the digest comparison needs.
// Empty data gives 32 bytes of 0x81, as the start value is 0x811C9DC5 and adding up to 31 doesn't
// reach its top byte. It is no cryptographic hash.
std::string FakeHash(const std::string& data) {
    // FNV-1a, 32 bytes of it from as many seeds.
    std::string hash(32, '\0');
    for (size_t i = 0; i < hash.size(); ++i) {
        uint32_t value = 2166136261u + static_cast<uint32_t>(i);
        for (size_t j = 0; j < data.size(); ++j) {
            value = (value ^ static_cast<unsigned char>(data[j])) * 16777619u;
        }
        hash[i] = static_cast<char>(value >> 24);
    }
    return hash;
}

// Turns the short contents a script lists into the bytes a reader of the file gets. Unsigned
// contents are returned as they are; signed ones become a small PE image that carries its
// signature.
std::string FakeFileBytes(const FakeScript& script, const std::string& contents) {
    std::map<std::string, FakeSignature>::const_iterator signature =
        script.signatures.find(contents);
    if (signature == script.signatures.end()) {
        return contents;
    }
    // MZ, the PE signature at 0x80, one section, a PE32 optional header of 16 directories, and
    // the certificate table at 0x200: its WIN_CERTIFICATE header, then the blob.
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // A malformed file points far beyond its own end for the PE header. A reader must check the
    // offset against the file's size before it uses it.
    const uint32_t header = signature->second.form == kFakeMalformed ? 0x7FFFFFF0u : 0x80u;
    Put32(&bytes, 0x3C, header);
    Put32(&bytes, 0x80, 0x00004550u);
    bytes[0x86] = 1;
    // The size of the optional header: 96 bytes of fields and 16 directories of 8 bytes make 224,
    // which is 0xE0.
    bytes[0x94] = static_cast<char>(0xE0);
    Put32(&bytes, 0x98, 0x10Bu);
    Put32(&bytes, 0x98 + 92, 16u);
    const std::string blob =
        (signature->second.form == kFakeGarbage ? "garbage:" : kFakeBlobStart) + contents +
        PageHashes(signature->second);
    // Each entry: its WIN_CERTIFICATE header, of its own length (which may be odd), then its
    // bytes, padded to 8; a second entry holds another blob, which no signature of the script's
    // is.
    std::string table;
    const std::string entries[] = {blob, "pkcs7:second entry"};
    for (size_t i = 0; i < (signature->second.secondEntry ? 2u : 1u); ++i) {
        std::string entry(8, '\0');
        Put32(&entry, 0, static_cast<uint32_t>(8 + entries[i].size()));
        entry += entries[i];
        // For the contents "abc" without page hashes the blob is 9 bytes, so the header says 17
        // and the entry is padded to 24. A reader steps by the rounded length but must take the
        // blob's size from the header, as the padding would spoil it.
        entry.resize((entry.size() + 7) / 8 * 8, '\0');
        table += entry;
    }
    // Entry 4 of the directories is the certificate table, and its first field is a file offset,
    // not a memory address. For an empty directory both fields stay zero although the table still
    // follows, so the signature has to be judged by the directory and not by the file's length.
    if (signature->second.form != kFakeEmptyDirectory) {
        Put32(&bytes, 0x98 + 96 + 4 * 8, 0x200u);
        Put32(&bytes, 0x98 + 96 + 4 * 8 + 4, static_cast<uint32_t>(table.size()));
    }
    return bytes + table;
}

// Sets each of these switches both ways, so faults of an earlier call don't stay on; passing 0
// clears them all. Flags are combined with |. Error codes, file lists and the failingCall fields
// aren't touched.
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
    script->endFails = (faults & kEndFails) != 0;
    script->linkBit = (faults & kLinksShown) != 0;
}

// The table's context is the fake itself, so the fake must outlive the table and stay at its
// address. On a fake used before, call FinishFakePlatform first: the lists of live memory are
// emptied here without freeing anything.
Platform StartFakePlatform(FakePlatform* fake, const FakeScript& script) {
    fake->script = script;
    fake->calls.clear();
    fake->boxes.clear();
    fake->execArgument.clear();
    fake->lastError = 0;
    fake->openHandles = 0;
    fake->openFiles = 0;
    fake->openTrust = 0;
    fake->failedCalls = 0;
    fake->skippedCalls = 0;
    fake->openFileBytes.clear();
    fake->openFilePointers.clear();
    fake->messageContents.clear();
    fake->stateContents.clear();
    fake->textsAllocated = 0;
    fake->textsFreed = 0;
    fake->liveText = 0;
    // The files and the read-only list are copied out of the script because calls change them,
    // while the script stays as the test wrote it.
    fake->files = script.files;
    fake->writes.clear();
    fake->openFileNames.clear();
    fake->fileHandleOpen.clear();
    fake->openedProcessId = 0;
    fake->foundNames.clear();
    fake->foundFolder.clear();
    fake->foundNext = 0;
    fake->openSearches = 0;
    fake->readOnlyFiles = script.readOnlyFiles;
    fake->signedFiles.clear();
    // Builds each signed file's full image in advance, so ContentsOf can recognise one after a
    // write by comparing bytes. A signature added to the script later wouldn't be in this list.
    for (std::map<std::string, FakeSignature>::const_iterator signature = script.signatures.begin();
         signature != script.signatures.end(); ++signature) {
        fake->signedFiles.push_back(
            std::make_pair(FakeFileBytes(script, signature->first), signature->first));
    }
    fake->certificate.clear();
    fake->heapBlocks.clear();
    fake->heapAllocations = 0;

    // The entries are matched by position, so their order must be that of the members in Platform.
    // Functions with the same signature could be swapped without a word from the compiler.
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
        FakeGetCurrentProcessId,
        FakeFlushFileBuffers,
        FakeReadFile,
        FakeWriteFile,
        FakeSetFileInformationByHandle,
        FakeGetFinalPathNameByHandleA,
        FakeSetFileAttributesA,
        FakeCryptQueryObject,
        FakeCryptMsgGetParam,
        FakeCertGetSubjectCertificateFromStore,
        FakeWinVerifyTrust,
        FakeWTHelperProvDataFromStateData,
        FakeCertVerifyCertificateChainPolicy,
        FakeCertGetCertificateChain,
        FakeCryptHashCertificate,
        FakeFindFirstFileA,
        FakeFindNextFileA,
        FakeFindClose,
        FakeGetLastError,
        FakeHeapAlloc,
        FakeHeapFree,
        FakeFormatMessageA,
        FakeLocalFree,
        FakeMessageBoxA,
        FakeExecl,
    };
    return platform;
}

// Call it once after each run, when the tested code no longer uses its memory. The list of blocks
// keeps its size, so leaks can still be counted afterwards, but its pointers are dead and a second
// call would free them again.
void FinishFakePlatform(FakePlatform* fake) {
    // Null where the text was released or none was made, which free accepts.
    free(fake->liveText);
    fake->liveText = 0;
    for (size_t i = 0; i < fake->heapBlocks.size(); ++i) {
        free(fake->heapBlocks[i]);
    }
}
