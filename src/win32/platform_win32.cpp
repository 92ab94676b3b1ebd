// Implements the Platform table with the Win32 and msvcrt calls: the updater's only code that
// includes windows.h, apart from its entry.
#include "win32/platform_win32.h"

#include <process.h>
#include <stddef.h>
#include <string.h>
#include <windows.h>

// After windows.h, which they need.
#include <wincrypt.h>
#include <wintrust.h>

#include "update/update_request.h"

// The run's own copies of the Windows values must be the real ones.
static_assert(kSynchronize == SYNCHRONIZE, "SYNCHRONIZE");
static_assert(kInfinite == INFINITE, "INFINITE");
static_assert(kFormatMessageFlags == (FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM),
              "FormatMessageA flags");
static_assert(kLangUserDefault == LANG_USER_DEFAULT, "LANG_USER_DEFAULT");
static_assert(kMbIconError == (MB_ICONERROR | MB_OK), "MB_ICONERROR");
static_assert(kMbIconInformation == (MB_ICONINFORMATION | MB_OK), "MB_ICONINFORMATION");
static_assert(kErrorFileExists == ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS");
static_assert(kGenericRead == GENERIC_READ, "GENERIC_READ");
static_assert(kFileShareRead == FILE_SHARE_READ, "FILE_SHARE_READ");
static_assert(kOpenExisting == OPEN_EXISTING, "OPEN_EXISTING");
static_assert(kGenericWrite == GENERIC_WRITE, "GENERIC_WRITE");
static_assert(kDelete == DELETE, "DELETE");
static_assert(kFileShareWrite == FILE_SHARE_WRITE, "FILE_SHARE_WRITE");
static_assert(kFileShareDelete == FILE_SHARE_DELETE, "FILE_SHARE_DELETE");
static_assert(kCreateNew == CREATE_NEW, "CREATE_NEW");
static_assert(kFileFlagBackupSemantics == FILE_FLAG_BACKUP_SEMANTICS, "FILE_FLAG_BACKUP_SEMANTICS");
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT,
              "FILE_ATTRIBUTE_REPARSE_POINT");
static_assert(kFileWriteAttributes == FILE_WRITE_ATTRIBUTES, "FILE_WRITE_ATTRIBUTES");
static_assert(kFileBasicInfo == FileBasicInfo, "FileBasicInfo");
static_assert(kFileRenameInfo == FileRenameInfo, "FileRenameInfo");
static_assert(kFileDispositionInfo == FileDispositionInfo, "FileDispositionInfo");
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY, "FILE_ATTRIBUTE_DIRECTORY");
static_assert(kErrorInvalidName == ERROR_INVALID_NAME, "ERROR_INVALID_NAME");
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION");
static_assert(kErrorExeMachineTypeMismatch == ERROR_EXE_MACHINE_TYPE_MISMATCH,
              "ERROR_EXE_MACHINE_TYPE_MISMATCH");
static_assert(kMachineX86 == IMAGE_FILE_MACHINE_I386 && kMachineX64 == IMAGE_FILE_MACHINE_AMD64 &&
                  kMachineArm64 == IMAGE_FILE_MACHINE_ARM64,
              "IMAGE_FILE_MACHINE_*");
static_assert(kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE");
static_assert(sizeof(PlatformFindData) == sizeof(WIN32_FIND_DATAA), "WIN32_FIND_DATAA");
static_assert(offsetof(PlatformFindData, fileAttributes) ==
                  offsetof(WIN32_FIND_DATAA, dwFileAttributes),
              "dwFileAttributes");
static_assert(offsetof(PlatformFindData, fileName) == offsetof(WIN32_FIND_DATAA, cFileName),
              "cFileName");
static_assert(kMaxFoundNameBytes == sizeof(WIN32_FIND_DATAA().cFileName), "MAX_PATH");
static_assert(sizeof(PlatformSystemTime) == sizeof(SYSTEMTIME) &&
                  offsetof(PlatformSystemTime, second) == offsetof(SYSTEMTIME, wSecond),
              "SYSTEMTIME");
static_assert(kTrustNoSignature == static_cast<uint32_t>(TRUST_E_NOSIGNATURE),
              "TRUST_E_NOSIGNATURE");
static_assert(kTrustSubjectNotTrusted == static_cast<uint32_t>(TRUST_E_SUBJECT_NOT_TRUSTED),
              "TRUST_E_SUBJECT_NOT_TRUSTED");
static_assert(kTrustBadDigest == static_cast<uint32_t>(TRUST_E_BAD_DIGEST), "TRUST_E_BAD_DIGEST");
static_assert(kTrustFailure == static_cast<uint32_t>(TRUST_E_FAIL), "TRUST_E_FAIL");
static_assert(kErrorHandleEof == ERROR_HANDLE_EOF, "ERROR_HANDLE_EOF");
static_assert(kErrorBadExeFormat == ERROR_BAD_EXE_FORMAT, "ERROR_BAD_EXE_FORMAT");
static_assert(kStateActionVerify == WTD_STATEACTION_VERIFY, "WTD_STATEACTION_VERIFY");
static_assert(kStateActionClose == WTD_STATEACTION_CLOSE, "WTD_STATEACTION_CLOSE");
static_assert(kCmsgContentParam == CMSG_CONTENT_PARAM, "CMSG_CONTENT_PARAM");
static_assert(kCmsgSignerCertInfoParam == CMSG_SIGNER_CERT_INFO_PARAM,
              "CMSG_SIGNER_CERT_INFO_PARAM");
static_assert(kCmsgEncodedSigner == CMSG_ENCODED_SIGNER, "CMSG_ENCODED_SIGNER");
static_assert(kCalgSha1 == CALG_SHA1, "CALG_SHA1");
static_assert(kCalgSha256 == CALG_SHA_256, "CALG_SHA_256");
static_assert(kCalgSha384 == CALG_SHA_384, "CALG_SHA_384");
static_assert(kCalgSha512 == CALG_SHA_512, "CALG_SHA_512");
static_assert(sizeof(PlatformHandle) == sizeof(HCERTSTORE) &&
                  sizeof(PlatformHandle) == sizeof(HCRYPTMSG),
              "HCERTSTORE, HCRYPTMSG");
static_assert(kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY");
static_assert(kErrorFileTooLarge == ERROR_FILE_TOO_LARGE, "ERROR_FILE_TOO_LARGE");
static_assert(kCertChaining == static_cast<uint32_t>(CERT_E_CHAINING), "CERT_E_CHAINING");
static_assert(kCertUntrustedRoot == static_cast<uint32_t>(CERT_E_UNTRUSTEDROOT),
              "CERT_E_UNTRUSTEDROOT");
static_assert(kTrustCertSignature == static_cast<uint32_t>(TRUST_E_CERT_SIGNATURE),
              "TRUST_E_CERT_SIGNATURE");
static_assert(kCertWrongUsage == static_cast<uint32_t>(CERT_E_WRONG_USAGE), "CERT_E_WRONG_USAGE");
static_assert(kCertTrustIsNotSignatureValid == CERT_TRUST_IS_NOT_SIGNATURE_VALID,
              "CERT_TRUST_IS_NOT_SIGNATURE_VALID");
static_assert(kCertTrustIsUntrustedRoot == CERT_TRUST_IS_UNTRUSTED_ROOT,
              "CERT_TRUST_IS_UNTRUSTED_ROOT");
static_assert(kCertTrustIsCyclic == CERT_TRUST_IS_CYCLIC, "CERT_TRUST_IS_CYCLIC");
static_assert(kCertTrustIsPartialChain == CERT_TRUST_IS_PARTIAL_CHAIN,
              "CERT_TRUST_IS_PARTIAL_CHAIN");
static_assert(kLoadLibrarySearchSystem32 == LOAD_LIBRARY_SEARCH_SYSTEM32,
              "LOAD_LIBRARY_SEARCH_SYSTEM32");

namespace {

// SetDefaultDllDirectories is looked up, not imported: systems before Windows 8 (without its
// update) lack it, and an import would stop the updater from starting there.
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD directoryFlags);

int RealSetDefaultDllDirectories(void*, uint32_t directoryFlags) {
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll"); // always there
    // Through void (*)(), the generic function type that -Wcast-function-type accepts.
    SetDefaultDllDirectoriesFunction setDefaultDllDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(
            reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    return setDefaultDllDirectories != 0 ? setDefaultDllDirectories(directoryFlags) : 0;
}

// IsWow64Process2 is looked up, not imported: it came with Windows 10 1511. Where it is
// missing, GetNativeSystemInfo tells the machine: the systems without IsWow64Process2 run on
// x86 and x64 only, where it answers truly (an x86 process on ARM64 may be told x86).
typedef BOOL(WINAPI* IsWow64Process2Function)(HANDLE process, USHORT* processMachine,
                                              USHORT* nativeMachine);

int RealIsWow64Process2(void*, uint16_t* processMachine, uint16_t* nativeMachine) {
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll"); // always there
    IsWow64Process2Function isWow64Process2 = reinterpret_cast<IsWow64Process2Function>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "IsWow64Process2")));
    USHORT process = 0;
    USHORT native = 0;
    if (isWow64Process2 != 0 && isWow64Process2(::GetCurrentProcess(), &process, &native) != 0) {
        *processMachine = process;
        *nativeMachine = native;
        return 1;
    }
    SYSTEM_INFO system;
    ::GetNativeSystemInfo(&system);
    const WORD architecture = system.wProcessorArchitecture;
    *processMachine = 0;
    *nativeMachine = architecture == PROCESSOR_ARCHITECTURE_INTEL   ? kMachineX86
                     : architecture == PROCESSOR_ARCHITECTURE_AMD64 ? kMachineX64
                     : architecture == PROCESSOR_ARCHITECTURE_ARM64 ? kMachineArm64
                                                                    : 0;
    return *nativeMachine != 0 ? 1 : 0;
}

int RealSetDllDirectoryA(void*, const char* pathName) {
    return ::SetDllDirectoryA(pathName);
}

const char* RealGetCommandLineA(void*) {
    return ::GetCommandLineA();
}

int RealIsDBCSLeadByte(void*, unsigned char byte) {
    return ::IsDBCSLeadByte(byte);
}

PlatformHandle RealOpenProcess(void*, uint32_t desiredAccess, int inheritHandle,
                               uint32_t processId) {
    return ::OpenProcess(desiredAccess, inheritHandle, processId);
}

uint32_t RealWaitForSingleObject(void*, PlatformHandle handle, uint32_t milliseconds) {
    return ::WaitForSingleObject(static_cast<HANDLE>(handle), milliseconds);
}

int RealCloseHandle(void*, PlatformHandle handle) {
    return ::CloseHandle(static_cast<HANDLE>(handle));
}

PlatformHandle RealLoadLibraryExA(void*, const char* fileName, uint32_t flags) {
    return ::LoadLibraryExA(fileName, 0, flags);
}

PlatformHandle RealCreateFileA(void*, const char* fileName, uint32_t desiredAccess,
                               uint32_t shareMode, uint32_t creationDisposition,
                               uint32_t flagsAndAttributes) {
    HANDLE file = ::CreateFileA(fileName, desiredAccess, shareMode, 0, creationDisposition,
                                flagsAndAttributes, 0);
    // cppcheck-suppress resourceLeak ; the handle is the caller's, who closes it
    return file != INVALID_HANDLE_VALUE ? file : 0;
}

PlatformHandle RealReOpenFile(void*, PlatformHandle original, uint32_t desiredAccess,
                              uint32_t shareMode) {
    HANDLE file = ::ReOpenFile(static_cast<HANDLE>(original), desiredAccess, shareMode, 0);
    // cppcheck-suppress resourceLeak ; the handle is the caller's, who closes it
    return file != INVALID_HANDLE_VALUE ? file : 0;
}

// The trust services are looked up in the DLLs the run has loaded from the system folder,
// never imported: an import would load them before the DLL search is restricted. A module that
// is not loaded has no handle, and GetProcAddress on that finds no function (the exe exports
// none).
// Every call is crypt32.dll's but for WinVerifyTrust and WTHelperProvDataFromStateData.
void (*FindTrustCall(const char* name, bool inWintrust = false))() {
    HMODULE module = ::GetModuleHandleA(inWintrust ? "wintrust.dll" : "crypt32.dll");
    // Through void (*)(), the generic function type that -Wcast-function-type accepts.
    return reinterpret_cast<void (*)()>(::GetProcAddress(module, name));
}

// Writes path, of at most 511 bytes, as a wide string to wide, of 512 characters: it always
// fits, each byte or pair of bytes one character. Returns the characters written, the
// terminator's included.
int WidePath(const char* path, WCHAR* wide) {
    return ::MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kMaxPathChars + 1);
}

// Fails as the trust services do when they can't be had: stands for a call that is not there.
int NoTrustCall() {
    ::SetLastError(TRUST_E_FAIL);
    return 0;
}

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

typedef BOOL(WINAPI* CryptQueryObjectFunction)(DWORD, const void*, DWORD, DWORD, DWORD, DWORD*,
                                               DWORD*, DWORD*, HCERTSTORE*, HCRYPTMSG*,
                                               const void**);
typedef BOOL(WINAPI* CryptMsgGetParamFunction)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*);
typedef PCCERT_CONTEXT(WINAPI* SubjectCertificateFunction)(HCERTSTORE, DWORD, PCERT_INFO);
typedef LONG(WINAPI* WinVerifyTrustFunction)(HWND, GUID*, void*);
typedef CRYPT_PROVIDER_DATA*(WINAPI* ProviderDataFunction)(HANDLE);
typedef BOOL(WINAPI* ChainPolicyFunction)(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                          PCERT_CHAIN_POLICY_STATUS);
typedef BOOL(WINAPI* ChainFunction)(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                    PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT*);
typedef BOOL(WINAPI* HashFunction)(HCRYPTPROV_LEGACY, ALG_ID, DWORD, const BYTE*, DWORD, BYTE*,
                                   DWORD*);

// WINTRUST_ACTION_GENERIC_VERIFY_V2
const GUID kVerifyAction = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

int RealReadFile(void*, PlatformHandle file, uint32_t offset, void* buffer, uint32_t bytesToRead,
                 uint32_t* bytesRead) {
    // On a synchronous handle the OVERLAPPED only says where to read; the call returns when
    // the read is done. Without one (much faster under Wine) it reads at the file pointer.
    OVERLAPPED overlapped = OVERLAPPED();
    overlapped.Offset = offset;
    DWORD read = 0;
    const BOOL done = ::ReadFile(static_cast<HANDLE>(file), buffer, bytesToRead, &read,
                                 offset != kAtFilePointer ? &overlapped : 0);
    *bytesRead = read;
    return done;
}

int RealCryptQueryObject(void*, const void* blob, uint32_t blobSize, PlatformHandle* certStore,
                         PlatformHandle* message) {
    CryptQueryObjectFunction query =
        reinterpret_cast<CryptQueryObjectFunction>(FindTrustCall("CryptQueryObject"));
    if (query == 0) {
        return NoTrustCall();
    }
    // The blob is only read, though its type says otherwise.
    CRYPT_DATA_BLOB data = {blobSize, static_cast<BYTE*>(const_cast<void*>(blob))};
    // A PlatformHandle is what HCERTSTORE and HCRYPTMSG are: the handles are written straight
    // into the caller's.
    return query(CERT_QUERY_OBJECT_BLOB, &data, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                 CERT_QUERY_FORMAT_FLAG_BINARY, 0, 0, 0, 0, certStore, message, 0);
}

int RealCryptMsgGetParam(void*, PlatformHandle message, uint32_t paramType, uint32_t index,
                         void* data, uint32_t* dataSize) {
    CryptMsgGetParamFunction getParam =
        reinterpret_cast<CryptMsgGetParamFunction>(FindTrustCall("CryptMsgGetParam"));
    if (getParam == 0) {
        return NoTrustCall();
    }
    DWORD size = *dataSize;
    const BOOL done = getParam(message, paramType, index, data, &size);
    *dataSize = size;
    return done;
}

PlatformHandle RealCertGetSubjectCertificateFromStore(void*, PlatformHandle certStore,
                                                      const void* certInfo,
                                                      PlatformSigner* subject) {
    SubjectCertificateFunction find = reinterpret_cast<SubjectCertificateFunction>(
        FindTrustCall("CertGetSubjectCertificateFromStore"));
    if (find == 0) {
        NoTrustCall();
        return 0;
    }
    // The CERT_INFO is only read, though its type says otherwise.
    PCCERT_CONTEXT certificate =
        find(certStore, kEncoding, static_cast<PCERT_INFO>(const_cast<void*>(certInfo)));
    if (certificate == 0) {
        return 0;
    }
    // A subject longer than the buffer is kept as none, which no checked copy's matches.
    const CERT_NAME_BLOB& name = certificate->pCertInfo->Subject;
    subject->subjectLength = name.cbData <= kMaxSignerSubjectBytes ? name.cbData : 0;
    memcpy(subject->subject, name.pbData, subject->subjectLength);
    return const_cast<CERT_CONTEXT*>(certificate);
}

uint32_t RealWinVerifyTrust(void*, const char* fileName, PlatformHandle file, uint32_t stateAction,
                            PlatformHandle* stateData) {
    WinVerifyTrustFunction verify =
        reinterpret_cast<WinVerifyTrustFunction>(FindTrustCall("WinVerifyTrust", true));
    if (verify == 0) {
        return static_cast<uint32_t>(TRUST_E_FAIL);
    }
    WCHAR path[kMaxPathChars + 1];
    WidePath(fileName, path);
    WINTRUST_FILE_INFO fileInfo = WINTRUST_FILE_INFO();
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path;
    fileInfo.hFile = static_cast<HANDLE>(file);
    WINTRUST_DATA data = WINTRUST_DATA();
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // fdwRevocationChecks stays WTD_REVOKE_NONE (0).
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = stateAction;
    data.hWVTStateData = static_cast<HANDLE>(*stateData);
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    // WinVerifyTrust only reads the action, though its type says otherwise.
    GUID* action = const_cast<GUID*>(&kVerifyAction);
    const LONG trust = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), action, &data);
    *stateData = data.hWVTStateData;
    return static_cast<uint32_t>(trust);
}

PlatformHandle RealWTHelperProvDataFromStateData(void*, PlatformHandle stateData,
                                                 PlatformSigner* signer,
                                                 PlatformSignerChain* signerChain) {
    ProviderDataFunction providerData = reinterpret_cast<ProviderDataFunction>(
        FindTrustCall("WTHelperProvDataFromStateData", true));
    CRYPT_PROVIDER_DATA* data = providerData != 0 ? providerData(stateData) : 0;
    if (data == 0 || data->csSigners == 0 || data->pasSigners[0].pChainContext == 0) {
        return 0;
    }
    // A chain starts with the certificate it was built for: its first has at least that. A
    // subject longer than the signer's buffer gives no chain.
    PCCERT_CHAIN_CONTEXT chain = data->pasSigners[0].pChainContext;
    PCCERT_CONTEXT certificate = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    const CERT_NAME_BLOB& name = certificate->pCertInfo->Subject;
    if (name.cbData > kMaxSignerSubjectBytes) {
        return 0;
    }
    signer->subjectLength = name.cbData;
    memcpy(signer->subject, name.pbData, signer->subjectLength);
    // The chain context, and the certificate in it, belong to the state until it is released.
    signerChain->errorStatus = chain->TrustStatus.dwErrorStatus;
    signerChain->certificate = certificate->pbCertEncoded;
    signerChain->certificateSize = certificate->cbCertEncoded;
    return const_cast<CERT_CHAIN_CONTEXT*>(chain);
}

int RealCertVerifyCertificateChainPolicy(void*, PlatformHandle chain, uint32_t* policyError) {
    ChainPolicyFunction policyCheck =
        reinterpret_cast<ChainPolicyFunction>(FindTrustCall("CertVerifyCertificateChainPolicy"));
    if (policyCheck == 0) {
        return NoTrustCall();
    }
    CERT_CHAIN_POLICY_PARA policy = CERT_CHAIN_POLICY_PARA();
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status = CERT_CHAIN_POLICY_STATUS();
    status.cbSize = sizeof status;
    const BOOL done = policyCheck(CERT_CHAIN_POLICY_AUTHENTICODE,
                                  static_cast<PCCERT_CHAIN_CONTEXT>(chain), &policy, &status);
    *policyError = status.dwError;
    return done;
}

int RealCertGetCertificateChain(void*, PlatformHandle certificate) {
    ChainFunction getChain =
        reinterpret_cast<ChainFunction>(FindTrustCall("CertGetCertificateChain"));
    if (getChain == 0) {
        return NoTrustCall();
    }
    // No usage asked for: the chain is built, not judged. It is kept until the process ends,
    // as the certificate it is of.
    CERT_CHAIN_PARA para = CERT_CHAIN_PARA();
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = 0;
    return getChain(0, static_cast<PCCERT_CONTEXT>(certificate), 0, 0, &para, 0, 0, &chain);
}

int RealCryptHashCertificate(void*, uint32_t algId, const void* data, uint32_t dataSize,
                             unsigned char* hash, uint32_t* hashSize) {
    HashFunction hashData = reinterpret_cast<HashFunction>(FindTrustCall("CryptHashCertificate"));
    if (hashData == 0) {
        return NoTrustCall();
    }
    DWORD size = *hashSize;
    const BOOL done = hashData(0, algId, 0, static_cast<const BYTE*>(data), dataSize, hash, &size);
    *hashSize = size;
    return done;
}

uint32_t RealGetCurrentProcessId(void*) {
    return ::GetCurrentProcessId();
}

// Writes straight into the caller's PlatformSystemTime, which has the layout of SYSTEMTIME.
void RealGetSystemTime(void*, PlatformSystemTime* systemTime) {
    ::GetSystemTime(reinterpret_cast<SYSTEMTIME*>(systemTime));
}

int RealWriteFile(void*, PlatformHandle file, const void* buffer, uint32_t bytesToWrite,
                  uint32_t* bytesWritten) {
    static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD");
    return ::WriteFile(static_cast<HANDLE>(file), buffer, bytesToWrite,
                       reinterpret_cast<DWORD*>(bytesWritten), 0);
}

// FILE_RENAME_INFO with room for the longest path the run renames to.
struct RenameInfo {
    FILE_RENAME_INFO info;
    // cppcheck-suppress unusedStructMember ; the name is written past info, into this room
    WCHAR room[kMaxPathChars];
};
static_assert(offsetof(FILE_RENAME_INFO, ReplaceIfExists) == 0 &&
                  offsetof(FILE_RENAME_INFO, RootDirectory) >= sizeof(DWORD),
              "FILE_RENAME_INFO");

// FileRenameInfoEx's flags, in the place of FILE_RENAME_INFO's ReplaceIfExists (a union of
// the two in newer headers): replace an existing file, with POSIX semantics.
const DWORD kPosixReplaceFlags =
    FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;

// The disposition's structure and the basic information's, each always the same: deleted when
// closed; the attributes FILE_ATTRIBUTE_NORMAL, the times (0) left as they are.
const FILE_DISPOSITION_INFO kDeleteOnClose = {TRUE};
const FILE_BASIC_INFO kNormalAttributes = {{}, {}, {}, {}, FILE_ATTRIBUTE_NORMAL};

int RealSetFileInformationByHandle(void*, PlatformHandle file, uint32_t infoClass,
                                   const char* newFileName) {
    const void* information = &kDeleteOnClose;
    DWORD size = sizeof kDeleteOnClose;
    RenameInfo rename;
    if (infoClass == kFileBasicInfo) {
        information = &kNormalAttributes;
        size = sizeof kNormalAttributes;
    } else if (infoClass != kFileDispositionInfo) {
        rename.info.ReplaceIfExists = infoClass != kFileRenameInfoNoReplace ? TRUE : FALSE;
        if (infoClass == kFileRenameInfoNoReplace) {
            infoClass = kFileRenameInfo;
        }
        if (infoClass == kFileRenameInfoEx) {
            memcpy(&rename.info, &kPosixReplaceFlags, sizeof kPosixReplaceFlags);
        }
        rename.info.RootDirectory = 0;
        // The length in bytes, without the terminator.
        rename.info.FileNameLength =
            (WidePath(newFileName, rename.info.FileName) - 1) * sizeof(WCHAR);
        information = &rename;
        size = sizeof rename;
    }
    // The structure is only read, though its type says otherwise.
    return ::SetFileInformationByHandle(static_cast<HANDLE>(file),
                                        static_cast<FILE_INFO_BY_HANDLE_CLASS>(infoClass),
                                        const_cast<void*>(information), size);
}

uint32_t RealGetFinalPathNameByHandleA(void*, PlatformHandle file, char* path, uint32_t pathSize) {
    return ::GetFinalPathNameByHandleA(static_cast<HANDLE>(file), path, pathSize, 0);
}

int RealFlushFileBuffers(void*, PlatformHandle file) {
    return ::FlushFileBuffers(static_cast<HANDLE>(file));
}

// Writes the entry straight into the caller's PlatformFindData, which has its layout.
PlatformHandle RealFindFirstFileA(void*, const char* fileName, PlatformFindData* findData) {
    HANDLE findFile = ::FindFirstFileA(fileName, reinterpret_cast<WIN32_FIND_DATAA*>(findData));
    // cppcheck-suppress resourceLeak ; the search is the caller's, who closes it
    return findFile != INVALID_HANDLE_VALUE ? findFile : 0;
}

int RealFindNextFileA(void*, PlatformHandle findFile, PlatformFindData* findData) {
    return ::FindNextFileA(static_cast<HANDLE>(findFile),
                           reinterpret_cast<WIN32_FIND_DATAA*>(findData));
}

int RealFindClose(void*, PlatformHandle findFile) {
    return ::FindClose(static_cast<HANDLE>(findFile));
}

uint32_t RealGetLastError(void*) {
    return ::GetLastError();
}

void* RealHeapAlloc(void*, uint32_t bytes) {
    return ::HeapAlloc(::GetProcessHeap(), 0, bytes);
}

void RealHeapFree(void*, void* memory) {
    ::HeapFree(::GetProcessHeap(), 0, memory);
}

char* RealFormatMessageA(void*, uint32_t flags, uint32_t messageId, uint32_t languageId) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the allocated text; a
    // call that fails allocates nothing and leaves it as it is.
    char* text = 0;
    ::FormatMessageA(flags, 0, messageId, languageId, reinterpret_cast<LPSTR>(&text), 0, 0);
    return text;
}

void RealLocalFree(void*, char* memory) {
    ::LocalFree(memory);
}

int RealMessageBoxA(void*, PlatformHandle owner, const char* text, const char* caption,
                    uint32_t type) {
    return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

intptr_t Real_execl(void*, const char* path, const char* argument) {
    return ::_execl(path, argument, static_cast<const char*>(0));
}

// The table Win32Platform hands out, filled by it.
Platform gWin32Platform;

} // namespace

const Platform* Win32Platform() {
    // Each entry by its name, with the wrapper of the same name: the list of the calls makes
    // both, so no entry can be left out or given another's wrapper.
    gWin32Platform.context = 0;
#define PLATFORM_CALL(name, returnType, parameters) gWin32Platform.name = Real##name;
#include "update/platform_calls.h"
#undef PLATFORM_CALL
    return &gWin32Platform;
}
