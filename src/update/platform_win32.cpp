#include "update/platform_win32.h"

#include <process.h>
#include <windows.h>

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
static_assert(kLoadLibrarySearchSystem32 == LOAD_LIBRARY_SEARCH_SYSTEM32,
              "LOAD_LIBRARY_SEARCH_SYSTEM32");

namespace {

// SetDefaultDllDirectories is looked up, not imported: systems before Windows 8 (without its
// update) lack it, and an import would stop the updater from starting there.
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD directoryFlags);

int RealSetDefaultDllDirectories(void*, uint32_t directoryFlags) {
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    if (kernel32 == 0) {
        return 0;
    }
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

uint32_t RealGetLastError(void*) {
    return ::GetLastError();
}

char* RealFormatMessageA(void*, uint32_t flags, uint32_t messageId, uint32_t languageId) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the allocated text.
    // A call that fails allocates nothing.
    char* text = 0;
    DWORD length =
        ::FormatMessageA(flags, 0, messageId, languageId, reinterpret_cast<LPSTR>(&text), 0, 0);
    return length != 0 ? text : 0;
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
    RealGetCurrentProcessId,
    RealCopyFileA,
    RealMoveFileExA,
    RealDeleteFileA,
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
