#include "update/platform_win32.h"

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
static_assert(kMoveFileFlags == (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
              "MoveFileExA flags");
static_assert(kErrorFileExists == ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS");
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS");
static_assert(kGenericRead == GENERIC_READ, "GENERIC_READ");
static_assert(kFileShareRead == FILE_SHARE_READ, "FILE_SHARE_READ");
static_assert(kOpenExisting == OPEN_EXISTING, "OPEN_EXISTING");
static_assert(kGenericWrite == GENERIC_WRITE, "GENERIC_WRITE");
static_assert(kWaitObject0 == WAIT_OBJECT_0, "WAIT_OBJECT_0");
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY, "FILE_ATTRIBUTE_DIRECTORY");
static_assert(kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE");
static_assert(sizeof(PlatformFindData) == sizeof(WIN32_FIND_DATAA), "WIN32_FIND_DATAA");
static_assert(offsetof(PlatformFindData, fileAttributes) ==
                  offsetof(WIN32_FIND_DATAA, dwFileAttributes),
              "dwFileAttributes");
static_assert(offsetof(PlatformFindData, fileName) == offsetof(WIN32_FIND_DATAA, cFileName),
              "cFileName");
static_assert(kMaxFoundNameBytes == sizeof(WIN32_FIND_DATAA().cFileName), "MAX_PATH");
static_assert(kTrustNoSignature == static_cast<uint32_t>(TRUST_E_NOSIGNATURE),
              "TRUST_E_NOSIGNATURE");
static_assert(kTrustSubjectFormUnknown == static_cast<uint32_t>(TRUST_E_SUBJECT_FORM_UNKNOWN),
              "TRUST_E_SUBJECT_FORM_UNKNOWN");
static_assert(kTrustSubjectNotTrusted == static_cast<uint32_t>(TRUST_E_SUBJECT_NOT_TRUSTED),
              "TRUST_E_SUBJECT_NOT_TRUSTED");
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
                               uint32_t shareMode, uint32_t creationDisposition) {
    // No attributes: the file exists (OPEN_EXISTING is all the run asks for).
    HANDLE file = ::CreateFileA(fileName, desiredAccess, shareMode, 0, creationDisposition, 0, 0);
    // cppcheck-suppress resourceLeak ; the handle is the caller's, who closes it
    return file != INVALID_HANDLE_VALUE ? file : 0;
}

// The trust services are looked up in the DLLs the run has loaded from the system folder,
// never imported: an import would load them before the DLL search is restricted.
typedef LONG(WINAPI* WinVerifyTrustFunction)(HWND window, GUID* action, void* data);
typedef CRYPT_PROVIDER_DATA*(WINAPI* ProviderDataFunction)(HANDLE stateData);
typedef BOOL(WINAPI* ChainPolicyFunction)(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                          PCERT_CHAIN_POLICY_PARA parameters,
                                          PCERT_CHAIN_POLICY_STATUS status);

const uint32_t kTrustFailure = 0x800B010Bu; // TRUST_E_FAIL: the services are not there

// WINTRUST_ACTION_GENERIC_VERIFY_V2
const GUID kVerifyAction = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

struct TrustFunctions {
    WinVerifyTrustFunction winVerifyTrust;
    ProviderDataFunction providerData;
    ChainPolicyFunction chainPolicy;
};

// GetProcAddress through void (*)(), the generic function type -Wcast-function-type accepts.
void (*Find(HMODULE module, const char* name))() {
    return reinterpret_cast<void (*)()>(::GetProcAddress(module, name));
}

// In wintrust.dll, which the run has loaded, and crypt32.dll, which that loaded with it.
bool FindTrustFunctions(TrustFunctions* functions) {
    // A module that is not loaded gives no handle, and GetProcAddress on that no function (the
    // exe exports none).
    HMODULE wintrust = ::GetModuleHandleA("wintrust.dll");
    HMODULE crypt32 = ::GetModuleHandleA("crypt32.dll");
    functions->winVerifyTrust =
        reinterpret_cast<WinVerifyTrustFunction>(Find(wintrust, "WinVerifyTrust"));
    functions->providerData =
        reinterpret_cast<ProviderDataFunction>(Find(wintrust, "WTHelperProvDataFromStateData"));
    functions->chainPolicy =
        reinterpret_cast<ChainPolicyFunction>(Find(crypt32, "CertVerifyCertificateChainPolicy"));
    return functions->winVerifyTrust != 0 && functions->providerData != 0 &&
           functions->chainPolicy != 0;
}

// The first signer's certificate chain against the Authenticode policy (under Wine,
// WinVerifyTrust leaves out the chain check for some certificates), then the subject of the
// chain's first certificate, the signer's own. 0 when both are had.
uint32_t CheckSigner(const TrustFunctions* functions, HANDLE stateData, PlatformSigner* signer) {
    CRYPT_PROVIDER_DATA* data = functions->providerData(stateData);
    if (data == 0 || data->csSigners == 0 || data->pasSigners[0].pChainContext == 0) {
        return kTrustFailure;
    }
    // A chain starts with the certificate it was built for: its first has at least that.
    PCCERT_CHAIN_CONTEXT chain = data->pasSigners[0].pChainContext;
    CERT_CHAIN_POLICY_PARA policy = CERT_CHAIN_POLICY_PARA();
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status = CERT_CHAIN_POLICY_STATUS();
    status.cbSize = sizeof status;
    if (functions->chainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy, &status) == FALSE) {
        return kTrustFailure;
    }
    if (status.dwError != 0) {
        return status.dwError;
    }
    const CERT_NAME_BLOB& subject =
        chain->rgpChain[0]->rgpElement[0]->pCertContext->pCertInfo->Subject;
    if (subject.cbData > kMaxSignerSubjectBytes) {
        return kTrustFailure;
    }
    memcpy(signer->subject, subject.pbData, subject.cbData);
    signer->subjectLength = subject.cbData;
    return 0;
}

uint32_t RealWinVerifyTrust(void*, const char* fileName, PlatformHandle file,
                            PlatformSigner* signer) {
    TrustFunctions functions;
    WCHAR path[kMaxPathChars + 1];
    if (!FindTrustFunctions(&functions)) {
        return kTrustFailure;
    }
    // A path of at most 511 bytes always fits, each byte or pair of bytes one character.
    ::MultiByteToWideChar(CP_ACP, 0, fileName, -1, path, kMaxPathChars + 1);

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
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);
    // WinVerifyTrust only reads the action, though its type says otherwise.
    GUID* action = const_cast<GUID*>(&kVerifyAction);
    uint32_t trust = static_cast<uint32_t>(functions.winVerifyTrust(noWindow, action, &data));
    if (trust == 0) {
        trust = CheckSigner(&functions, data.hWVTStateData, signer);
    }
    // The state WinVerifyTrust kept for the checks above is released.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    functions.winVerifyTrust(noWindow, action, &data);
    return trust;
}

uint32_t RealGetCurrentProcessId(void*) {
    return ::GetCurrentProcessId();
}

int RealCopyFileA(void*, const char* existingFileName, const char* newFileName, int failIfExists) {
    return ::CopyFileA(existingFileName, newFileName, failIfExists);
}

int RealMoveFileExA(void*, const char* existingFileName, const char* newFileName, uint32_t flags) {
    return ::MoveFileExA(existingFileName, newFileName, flags);
}

int RealDeleteFileA(void*, const char* fileName) {
    return ::DeleteFileA(fileName);
}

int RealFlushFileBuffers(void*, PlatformHandle file) {
    return ::FlushFileBuffers(static_cast<HANDLE>(file));
}

// The entry is written straight into the caller's PlatformFindData, which has its layout.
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

intptr_t RealExecl(void*, const char* path, const char* argument) {
    return ::_execl(path, argument, static_cast<const char*>(0));
}

const Platform kWin32Platform = {
    0,
    RealSetDefaultDllDirectories,
    RealSetDllDirectoryA,
    RealGetCommandLineA,
    RealIsDBCSLeadByte,
    RealOpenProcess,
    RealWaitForSingleObject,
    RealCloseHandle,
    RealLoadLibraryExA,
    RealCreateFileA,
    RealWinVerifyTrust,
    RealGetCurrentProcessId,
    RealCopyFileA,
    RealMoveFileExA,
    RealDeleteFileA,
    RealFlushFileBuffers,
    RealFindFirstFileA,
    RealFindNextFileA,
    RealFindClose,
    RealGetLastError,
    RealFormatMessageA,
    RealLocalFree,
    RealMessageBoxA,
    RealExecl,
};

} // namespace

const Platform* Win32Platform() {
    return &kWin32Platform;
}
