// The platform calls the updater makes, nothing more: one table of functions, each named and
// shaped after the Windows call it stands for. The real program fills it with the Win32 calls
// (platform_win32.cpp), the host tests with a fake that records every call and can make any of
// them fail. Nothing here includes a Windows header.
#ifndef UPDATER_PLATFORM_H
#define UPDATER_PLATFORM_H

#include <stdint.h>

// The values the updater passes to the platform, as Windows defines them.
const uint32_t kSynchronize = 0x00100000u;    // SYNCHRONIZE
const uint32_t kInfinite = 0xFFFFFFFFu;       // INFINITE
const uint32_t kFormatMessageFlags = 0x1300u; // ALLOCATE_BUFFER|IGNORE_INSERTS|FROM_SYSTEM
const uint32_t kLangUserDefault = 0x0400u;    // LANG_USER_DEFAULT
const uint32_t kMbIconError = 0x10u;          // MB_ICONERROR, OK button only
const uint32_t kMbIconInformation = 0x40u;    // MB_ICONINFORMATION, OK button only
const uint32_t kMoveFileFlags = 0x9u;         // MOVEFILE_REPLACE_EXISTING|MOVEFILE_WRITE_THROUGH
const uint32_t kErrorFileExists = 80u;        // ERROR_FILE_EXISTS
const uint32_t kErrorAlreadyExists = 183u;    // ERROR_ALREADY_EXISTS
const uint32_t kLoadLibrarySearchSystem32 = 0x00000800u; // LOAD_LIBRARY_SEARCH_SYSTEM32

// An opaque platform handle; 0 is "no handle".
typedef void* PlatformHandle;

// Every function gets `context` first. Failure is reported by the result: 0 or no handle;
// success by anything else.
struct Platform {
    void* context;

    // kernel32's SetDefaultDllDirectories, looked up at run time (GetModuleHandleA and
    // GetProcAddress), so that a system without it still runs the updater: there it gives 0
    // and does nothing.
    int (*SetDefaultDllDirectories)(void* context, uint32_t directoryFlags);
    int (*SetDllDirectoryA)(void* context, const char* pathName);

    // The process's whole command line.
    const char* (*GetCommandLineA)(void* context);
    // Whether byte is the lead byte of a double-byte character in the ANSI code page.
    int (*IsDBCSLeadByte)(void* context, unsigned char byte);
    PlatformHandle (*OpenProcess)(void* context, uint32_t desiredAccess, int inheritHandle,
                                  uint32_t processId);
    uint32_t (*WaitForSingleObject)(void* context, PlatformHandle handle, uint32_t milliseconds);
    int (*CloseHandle)(void* context, PlatformHandle handle);
    uint32_t (*GetCurrentProcessId)(void* context);
    int (*CopyFileA)(void* context, const char* existingFileName, const char* newFileName,
                     int failIfExists);
    int (*MoveFileExA)(void* context, const char* existingFileName, const char* newFileName,
                       uint32_t flags);
    int (*DeleteFileA)(void* context, const char* fileName);
    uint32_t (*GetLastError)(void* context);
    // FormatMessageA with FORMAT_MESSAGE_ALLOCATE_BUFFER and no message source or inserts:
    // returns the text the platform allocated, or 0 when it has none for the code.
    char* (*FormatMessageA)(void* context, uint32_t flags, uint32_t messageId, uint32_t languageId);
    // Releases a text that FormatMessageA allocated.
    void (*LocalFree)(void* context, char* memory);
    int (*MessageBoxA)(void* context, PlatformHandle owner, const char* text, const char* caption,
                       uint32_t type);
    // _execl(path, argument, NULL): on success the process ends and the call never returns.
    intptr_t (*_execl)(void* context, const char* path, const char* argument);
};

#endif
