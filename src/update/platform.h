// The platform calls the updater makes, nothing more: one table of functions, each named and
// shaped after the Windows call it stands for. The real program fills it with the Win32 calls
// (src/win32/platform_win32.cpp), the host tests and the whole-run fuzz target with a model of
// what a run can see (tests/model_platform.cpp). Nothing here includes a Windows header.
//
// The calls are listed once, in platform_calls.h, and the table below is made from that list. A
// new platform call is made in these places, and in no others (docs/testing.md says more):
//   1. its entry in platform_calls.h, with a sentence on what it does if the Windows call's
//      name and shape do not say it, and any Windows value its user passes or compares that
//      is not below yet: that value below, with its static_assert in platform_win32.cpp;
//   2. its wrapper Real<name> in src/win32/platform_win32.cpp (where it does more than pass the
//      call on, its stand-in, its #define and #undef, and its row in
//      tests/win32/platform_win32_calls.cpp: what it passes on, what it turns failures into, the
//      last error it leaves);
//   3. its behaviour Model<name> in tests/model_platform.cpp: a function that answers it by
//      Windows' rules (between Begin and End, asking Injected whether a fault makes it fail);
//   4. the code that uses it. A test that makes it fail names it in a fault; nothing else does.
#ifndef UPDATER_PLATFORM_H
#define UPDATER_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// The values the updater passes to the platform, as Windows defines them.
const uint32_t kSynchronize = 0x00100000u;    // SYNCHRONIZE
const uint32_t kInfinite = 0xFFFFFFFFu;       // INFINITE
const uint32_t kFormatMessageFlags = 0x1300u; // ALLOCATE_BUFFER|IGNORE_INSERTS|FROM_SYSTEM
const uint32_t kLangUserDefault = 0x0400u;    // LANG_USER_DEFAULT
const uint32_t kMbIconError = 0x10u;          // MB_ICONERROR, OK button only
const uint32_t kMbIconInformation = 0x40u;    // MB_ICONINFORMATION, OK button only
const uint32_t kErrorFileExists = 80u;        // ERROR_FILE_EXISTS
const uint32_t kLoadLibrarySearchSystem32 = 0x00000800u; // LOAD_LIBRARY_SEARCH_SYSTEM32
const uint32_t kGenericRead = 0x80000000u;               // GENERIC_READ
const uint32_t kFileShareRead = 0x1u;                    // FILE_SHARE_READ
const uint32_t kOpenExisting = 3u;                       // OPEN_EXISTING
const uint32_t kGenericWrite = 0x40000000u;              // GENERIC_WRITE
const uint32_t kDelete = 0x00010000u;                    // DELETE
const uint32_t kFileShareWrite = 0x2u;                   // FILE_SHARE_WRITE
const uint32_t kFileShareDelete = 0x4u;                  // FILE_SHARE_DELETE
const uint32_t kCreateNew = 1u;                          // CREATE_NEW
const uint32_t kFileFlagBackupSemantics = 0x02000000u;   // FILE_FLAG_BACKUP_SEMANTICS
const uint32_t kFileAttributeReparsePoint = 0x400u;      // FILE_ATTRIBUTE_REPARSE_POINT
const uint32_t kFileWriteAttributes = 0x100u;            // FILE_WRITE_ATTRIBUTES
const uint32_t kFileBasicInfo = 0u;                      // FileBasicInfo
const uint32_t kFileRenameInfo = 3u;                     // FileRenameInfo
const uint32_t kFileDispositionInfo = 4u;                // FileDispositionInfo
const uint32_t kFileRenameInfoEx = 22u;                  // FileRenameInfoEx
const uint32_t kAtFilePointer = 0xFFFFFFFFu;             // ReadFile's offset: none
const uint32_t kFileAttributeDirectory = 0x10u;          // FILE_ATTRIBUTE_DIRECTORY
const uint32_t kErrorFilenameExcedRange = 206u;          // ERROR_FILENAME_EXCED_RANGE
const uint32_t kErrorInvalidName = 123u;                 // ERROR_INVALID_NAME
const uint32_t kErrorSharingViolation = 32u;             // ERROR_SHARING_VIOLATION
const uint32_t kErrorExeMachineTypeMismatch = 216u;      // ERROR_EXE_MACHINE_TYPE_MISMATCH

// FileRenameInfo without ReplaceIfExists: the updater's own value for that rename, which the
// platform passes on as FileRenameInfo (no class of Windows has it).
const uint32_t kFileRenameInfoNoReplace = 0x100u | kFileRenameInfo;

// Machines, as a PE file header and IsWow64Process2 name them.
const uint16_t kMachineX86 = 0x14Cu;    // IMAGE_FILE_MACHINE_I386
const uint16_t kMachineX64 = 0x8664u;   // IMAGE_FILE_MACHINE_AMD64
const uint16_t kMachineArm64 = 0xAA64u; // IMAGE_FILE_MACHINE_ARM64

// What the trust services answer, as Windows defines them (HRESULTs).
const uint32_t kTrustNoSignature = 0x800B0100u;       // TRUST_E_NOSIGNATURE
const uint32_t kTrustSubjectNotTrusted = 0x800B0004u; // TRUST_E_SUBJECT_NOT_TRUSTED
const uint32_t kTrustBadDigest = 0x80096010u;         // TRUST_E_BAD_DIGEST
const uint32_t kTrustFailure = 0x800B010Bu;           // TRUST_E_FAIL
const uint32_t kErrorFileNotFound = 2u;               // ERROR_FILE_NOT_FOUND
const uint32_t kErrorPathNotFound = 3u;               // ERROR_PATH_NOT_FOUND
const uint32_t kErrorHandleEof = 38u;                 // ERROR_HANDLE_EOF
const uint32_t kErrorBadExeFormat = 193u;             // ERROR_BAD_EXE_FORMAT
const uint32_t kErrorNotEnoughMemory = 8u;            // ERROR_NOT_ENOUGH_MEMORY
const uint32_t kErrorFileTooLarge = 223u;             // ERROR_FILE_TOO_LARGE
const uint32_t kCertChaining = 0x800B010Au;           // CERT_E_CHAINING
const uint32_t kCertUntrustedRoot = 0x800B0109u;      // CERT_E_UNTRUSTEDROOT
const uint32_t kTrustCertSignature = 0x80096004u;     // TRUST_E_CERT_SIGNATURE
const uint32_t kCertWrongUsage = 0x800B0110u;         // CERT_E_WRONG_USAGE

// The bits of a certificate chain's error status (CERT_TRUST_STATUS.dwErrorStatus) that make
// the chain unfit whatever a policy answers: a signature in it that does not verify, a chain
// that does not reach a root, a root nobody trusts, a chain that goes round in a circle.
const uint32_t kCertTrustIsNotSignatureValid = 0x00000008u; // CERT_TRUST_IS_NOT_SIGNATURE_VALID
const uint32_t kCertTrustIsUntrustedRoot = 0x00000020u;     // CERT_TRUST_IS_UNTRUSTED_ROOT
const uint32_t kCertTrustIsCyclic = 0x00000080u;            // CERT_TRUST_IS_CYCLIC
const uint32_t kCertTrustIsPartialChain = 0x00010000u;      // CERT_TRUST_IS_PARTIAL_CHAIN

// WinVerifyTrust's state actions: verify and keep the state, then release it.
const uint32_t kStateActionVerify = 1u; // WTD_STATEACTION_VERIFY
const uint32_t kStateActionClose = 2u;  // WTD_STATEACTION_CLOSE

// What CryptMsgGetParam is asked for.
const uint32_t kCmsgContentParam = 2u;        // CMSG_CONTENT_PARAM: the signed content, DER
const uint32_t kCmsgSignerCertInfoParam = 7u; // CMSG_SIGNER_CERT_INFO_PARAM: the signer's CERT_INFO
const uint32_t kCmsgEncodedSigner = 28u;      // CMSG_ENCODED_SIGNER: the signer's SignerInfo, DER

// Hash algorithms, as CryptHashCertificate names them.
const uint32_t kCalgSha1 = 0x8004u;   // CALG_SHA1
const uint32_t kCalgSha256 = 0x800Cu; // CALG_SHA_256
const uint32_t kCalgSha384 = 0x800Du; // CALG_SHA_384
const uint32_t kCalgSha512 = 0x800Eu; // CALG_SHA_512

// Who signed a file: the encoded subject of its signer's certificate.
const size_t kMaxSignerSubjectBytes = 1024;
struct PlatformSigner {
    unsigned char subject[kMaxSignerSubjectBytes];
    size_t subjectLength;
};

// The chain WinVerifyTrust built for a file's first signer: the chain's error status and the
// signer's own certificate, DER encoded, which stays valid until the trust state is released.
struct PlatformSignerChain {
    uint32_t errorStatus;
    const unsigned char* certificate;
    uint32_t certificateSize;
};

// One entry of a folder, as FindFirstFileA and FindNextFileA return it, laid out as
// WIN32_FIND_DATAA (the real layer checks that it is): the run reads its attributes and its
// name (MAX_PATH bytes with the terminator).
const size_t kMaxFoundNameBytes = 260;
struct PlatformFindData {
    uint32_t fileAttributes;
    uint32_t fileTimes[6]; // creation, last access and last write, as FILETIMEs
    uint32_t fileSizeHigh;
    uint32_t fileSizeLow;
    uint32_t reserved[2];
    char fileName[kMaxFoundNameBytes];
    char alternateFileName[14];
};

// The time, as GetSystemTime gives it (in UTC), laid out as SYSTEMTIME (the real layer checks
// that it is).
struct PlatformSystemTime {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// An opaque platform handle; 0 is "no handle".
typedef void* PlatformHandle;

// The table of the platform calls: the context every call is handed first, then an entry per
// call of platform_calls.h, by its name, in the list's order.
struct Platform {
    void* context;
// NOLINTNEXTLINE(bugprone-macro-parentheses): a declarator and a parameter list, not values
#define PLATFORM_CALL(name, returnType, parameters) returnType(*name) parameters;
#include "update/platform_calls.h"
#undef PLATFORM_CALL
};

#endif
