// A fake platform for host tests: it plays a script (which calls fail, with what) and records
// every call the run makes, with its arguments, the boxes it shows and what it allocates.
#ifndef UPDATER_TESTS_FAKE_PLATFORM_H
#define UPDATER_TESTS_FAKE_PLATFORM_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "update/platform.h"

// What a file's contents carry, by the forms the check tells apart.
enum FakeSignatureForm {
    kFakeSigned,         // a PE file whose security directory holds a PKCS #7 signature
    kFakeEmptyDirectory, // a PE file with an empty security directory: not signed
    kFakeMalformed,      // an MZ file whose headers can't be read
    kFakeGarbage,        // a security directory whose bytes are no PKCS #7
};

// A signature, as the trust services read it: its signer's subject, what WinVerifyTrust and the
// chain policy answer, whether its signer's message digest is another content's (a forged
// file), whether it is hashed with SHA-1 rather than SHA-256, the error status of the chain
// built for its signer, the purposes its certificate's extended key usage names (DER object
// identifiers, one after another) where it has that extension, how many bytes of page hashes
// its signed content carries besides, and whether the certificate table holds a second entry
// after it (another signature's, which is no part of this one).
struct FakeSignature {
    FakeSignatureForm form;
    std::string subject;
    uint32_t trust;
    uint32_t policyError;
    bool forged;
    bool sha1;
    uint32_t chainStatus;
    bool hasUsage;
    std::string usages;
    size_t pageHashBytes;
    bool secondEntry;
};

// What the platform does. Zero-initialised, every call succeeds and the code page has no
// lead bytes.
struct FakeScript {
    bool noSetDefaultDllDirectories; // a system older than SetDefaultDllDirectories: it gives 0
    bool dllSearchFails;             // SetDefaultDllDirectories and SetDllDirectoryA give 0
    std::string commandLine;         // what GetCommandLineA gives
    std::string leadBytes;           // the bytes IsDBCSLeadByte says yes to
    bool openFails;                  // OpenProcess gives no handle
    bool waitFails;                  // WaitForSingleObject gives WAIT_FAILED
    bool copyFails;                  // WriteFile leaves a partial copy, gives 0 and sets copyError
    uint32_t copyError;
    bool replaceFails; // the rename by handle gives 0 and sets replaceError, changing nothing
    uint32_t replaceError;
    bool deleteFails; // the deletion by handle gives 0 (ERROR_ACCESS_DENIED), changing nothing
    bool loadFails;   // LoadLibraryExA gives no module and sets loadError
    uint32_t loadError;
    bool createFileFails; // CreateFileA for reading gives no handle and sets createFileError
    uint32_t createFileError;
    bool writeOpenFails; // CreateFileA for writing gives no handle and sets createFileError
    bool endFails;       // ReadFile at an offset at the end of a file gives 0 and
                         // ERROR_HANDLE_EOF, as the system does; otherwise it gives no bytes
    bool flushFails;     // FlushFileBuffers gives 0 and sets flushError
    uint32_t flushError;
    // The files another program holds open without delete sharing (a live run's temporary
    // file, say): they can't be opened for deletion, nor renamed over.
    std::vector<std::string> heldFiles;
    // The files another program holds open without any sharing (a downloader still writing):
    // they can't be opened at all.
    std::vector<std::string> lockedFiles;
    // The files with the read-only attribute: they can't be deleted until it is cleared.
    std::vector<std::string> readOnlyFiles;
    // Symbolic links, by their path, to the files they lead to: an open one's final path is
    // its target's, and removing it removes the target. Where linkBit is set the search shows
    // them as reparse points, as Windows does; otherwise as plain files, as Wine does.
    std::map<std::string, std::string> links;
    bool linkBit;
    // The processes that live: a wait of 0 ms on them times out; any other has ended.
    std::vector<uint32_t> liveProcessIds;
    // The signatures, by the contents of the files that carry them: such a file reads as a PE
    // file of that form; a file of any other contents reads as those bytes (not a PE file),
    // and WinVerifyTrust says TRUST_E_NOSIGNATURE of it.
    std::map<std::string, FakeSignature> signatures;
    // The calls of this name (as recorded, up to the parenthesis) fail and set failingError as
    // the last error (WinVerifyTrust answers it): after the first failingSkip of them, the next
    // failingTimes, or all where that is 0.
    std::string failingCall;
    uint32_t failingError;
    int failingSkip;
    int failingTimes;
    // The files that exist before the run, with their contents. Only the calls that write
    // change them; a file that is not among them reads as kFakeNewVersion (where the row lists
    // no files at all; otherwise it can't be opened).
    std::map<std::string, std::string> files;
    bool noSystemText;      // FormatMessageA has no text for the code
    std::string systemText; // its text otherwise
    bool boxFails;          // MessageBoxA gives 0
    bool execFails;         // _execl comes back with -1
};

// Faults to inject, as bits that a test row or a fuzz input can combine.
enum {
    kOpenFails = 1,
    kWaitFails = 2,
    kCopyFails = 4,
    kNoSystemText = 8,
    kBoxFails = 16,
    kExecFails = 32,
    kReplaceFails = 64,
    kDeleteFails = 128,
    kNoSetDefaultDllDirectories = 256,
    kDllSearchFails = 512,
    kLoadFails = 1024,
    kCreateFileFails = 2048,
    kWriteOpenFails = 4096,
    kFlushFails = 8192,
    kEndFails = 16384,
    kLinksShown = 32768, // links show as reparse points (linkBit)
};

// What GetCurrentProcessId gives: the updater's own id.
const uint32_t kFakeUpdaterProcessId = 4660;
// What a successful copy writes when its source is not among the files; what a failed one
// leaves behind.
extern const char kFakeNewVersion[];
extern const char kFakePartialCopy[];

// The bytes a file of these contents reads as, given the script's signatures.
std::string FakeFileBytes(const FakeScript& script, const std::string& contents);
// The hash the fake's CryptHashCertificate gives of data.
std::string FakeHash(const std::string& data);

// Sets the script's failure switches from faults (bits above), leaving the rest as it is.
void SetFakeFaults(FakeScript* script, int faults);

struct FakeBox {
    PlatformHandle owner;
    std::string text;
    std::string caption;
    uint32_t type;
};

struct FakePlatform {
    FakeScript script;

    // Every call but IsDBCSLeadByte, in order, as "Name(arg,...)". The process handle shows
    // as "process", the file handles as "file", "file2", ... in the order of their opening
    // (among those open at once), a search as "find", the system text as "systemText";
    // anything else as "?". Numbers are in decimal, but flags in hex.
    std::vector<std::string> calls;
    std::vector<FakeBox> boxes;
    std::string execArgument;
    std::map<std::string, std::string> files; // the files as the calls have left them
    // Each file a call wrote to, created or removed, as "Name:file", in order (a failed call
    // that changed nothing is not among them): "CreateFileA:", "WriteFile:", "Renamed:" (the
    // file renamed over), "Deleted:" and "SetFileAttributesA:".
    std::vector<std::string> writes;

    uint32_t lastError; // as GetLastError would give it now
    int openHandles;    // process handles given out and not closed
    int openFiles;      // file handles given out and not closed
    int openTrust;      // trust states WinVerifyTrust kept and not released
    int failedCalls;    // calls of failingCall that have failed
    int skippedCalls;   // calls of failingCall made
    // The file each file handle has open, and whether it is: such a file can't be deleted or
    // moved, as the run opens files without delete sharing. A folder's handle has its path
    // with "." last.
    std::vector<std::string> openFileNames;
    std::vector<bool> fileHandleOpen;
    std::vector<std::string> openFileBytes; // each file handle's file as it reads
    std::vector<size_t> openFilePointers;   // ... and where a read at its file pointer starts
    std::string messageContents;            // the contents whose signature was decoded last
    std::string stateContents;              // the contents WinVerifyTrust verified last
    uint32_t openedProcessId;               // of the process handle given out last
    std::vector<std::string> foundNames;    // the entries of the search under way
    std::string foundFolder;                // ... in this folder
    size_t foundNext;                       // the next of them to give
    int openSearches;                       // searches given out and not closed
    int textsAllocated;                     // system texts given out by FormatMessageA
    int textsFreed;                         // ... and released with LocalFree
    char* liveText;                         // the one given out and not yet released
    std::string certificate;                // the signer's certificate the chain gave last
    std::vector<void*> heapBlocks;          // the blocks HeapAlloc gave and HeapFree did not
    std::vector<std::string> readOnlyFiles; // the files with the read-only attribute now
    // The bytes of each signed file of the script, and its contents.
    std::vector<std::pair<std::string, std::string>> signedFiles;
    int heapAllocations; // blocks HeapAlloc gave in all
};

// Prepares fake to play script and returns the Platform table that runs through it. The
// table refers to fake, which must outlive its use; FinishFakePlatform releases what the run
// left allocated.
Platform StartFakePlatform(FakePlatform* fake, const FakeScript& script);
void FinishFakePlatform(FakePlatform* fake);

#endif
