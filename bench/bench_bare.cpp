// bench_bare: the overhead baseline, the platform's calls of an update and nothing else.
//   bench_bare.exe SOURCE DESTINATION
// Keeps the DLL search to the system folder, loads the trust services and reads DESTINATION's
// headers for its security directory (for an unsigned program file that is all the updater's
// check does), copies SOURCE to a temporary file beside
// DESTINATION (named as the updater names it) and moves that over DESTINATION, shows the
// success box and starts DESTINATION with its quoted path as the whole command line, as the
// updater does, without reading a request, waiting, or composing any text but the two names.
// Built as bench_flush (BENCH_FLUSH), it also flushes the temporary file to the disk before the
// move (opened for writing, FlushFileBuffers), so that the new file's data is on the disk before
// its name takes DESTINATION's place: the flush's cost is the difference to bench_bare.
// Built as bench_copy (BENCH_ONE_CALL_COPY), it neither looks at signatures nor uses a temporary
// file, but copies SOURCE straight over DESTINATION in one CopyFileA: what an update costs
// without either. Each is linked with the updater's resources, so they all show the same box.
#include <windows.h>

#include <process.h>
#include <stdio.h>
#include <stdlib.h>

#include "update/security_directory.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    if (__argc != 3) {
        return 1;
    }
    const char* source = __argv[1];
    const char* destination = __argv[2];

    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD directoryFlags);
    SetDefaultDllDirectoriesFunction setDefaultDllDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories != 0) {
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    SetDllDirectoryA("");

#ifndef BENCH_ONE_CALL_COPY
    if (LoadLibraryExA("wintrust.dll", 0, LOAD_LIBRARY_SEARCH_SYSTEM32) == 0) {
        return 2;
    }
    // The look the updater takes at every program file: its first bytes and its size, and
    // where its signature would lie. What it finds is not this baseline's business (the
    // benchmark's signed files are the updater's alone to measure).
    HANDLE program =
        CreateFileA(destination, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (program != INVALID_HANDLE_VALUE) {
        static unsigned char headers[kSecurityDirectoryReadBytes];
        DWORD read = 0;
        LARGE_INTEGER size;
        if (ReadFile(program, headers, sizeof headers, &read, 0) != 0 &&
            GetFileSizeEx(program, &size) != 0) {
            SecurityDirectory directory;
            ReadSecurityDirectory(headers, read, static_cast<uint64_t>(size.QuadPart), &directory);
        }
        CloseHandle(program);
    }
#endif

#ifdef BENCH_ONE_CALL_COPY
    if (CopyFileA(source, destination, FALSE) == 0) {
        return 2;
    }
#else
    char temporary[MAX_PATH + 40];
    snprintf(temporary, sizeof temporary, "%s.update-%lu-0.tmp", destination,
             static_cast<unsigned long>(GetCurrentProcessId()));
    if (CopyFileA(source, temporary, TRUE) == 0) {
        DeleteFileA(temporary);
        return 2;
    }
#ifdef BENCH_FLUSH
    HANDLE copy =
        CreateFileA(temporary, GENERIC_WRITE, 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (copy == INVALID_HANDLE_VALUE) {
        DeleteFileA(temporary);
        return 2;
    }
    BOOL flushed = FlushFileBuffers(copy);
    CloseHandle(copy);
    if (flushed == 0) {
        DeleteFileA(temporary);
        return 2;
    }
#endif
    if (MoveFileExA(temporary, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
        0) {
        DeleteFileA(temporary);
        return 2;
    }
#endif
    MessageBoxA(0, "The program was successfully updated.", "UPDATE", MB_ICONINFORMATION);

    char quoted[MAX_PATH + 3];
    size_t length = 0;
    quoted[length++] = '"';
    for (const char* at = destination; *at != '\0' && length < sizeof quoted - 2; ++at) {
        quoted[length++] = *at;
    }
    quoted[length++] = '"';
    quoted[length] = '\0';
    _execl(destination, quoted, static_cast<const char*>(0));
    return 0;
}
