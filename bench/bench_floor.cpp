// bench_floor: the gap benchmark's floor, the least any updater can do once the application
// has ended. It reads the updater's command line with the updater's own core and, while the
// application closes, makes a complete copy of the new file in a temporary file beside the
// program file (PROGRAM.floor.tmp), flushes it and keeps it open. Once the process has ended it
// only renames that copy over the program file through its open handle
// (SetFileInformationByHandle, FileRenameInfo, through the updater's Win32 layer), shows the
// updater's success box and starts the program as the updater does (_execl). It checks no
// signature and looks at nothing again after the wait.
// Exit status: 0 updated, 1 bad command line, 2 a step failed.
#include <windows.h>

#include <stdio.h>

#include "update/platform.h"
#include "update/platform_win32.h"
#include "update/program_name.h"
#include "update/update_run.h"

namespace {

const DWORD kCopyBufferBytes = 256 * 1024;
unsigned char gCopyBuffer[kCopyBufferBytes];

// Copies the open file from, at its file pointer, into the open file to, up to its end.
// Returns whether it did.
bool CopyThrough(HANDLE from, HANDLE to) {
    for (;;) {
        DWORD read = 0;
        DWORD written = 0;
        if (ReadFile(from, gCopyBuffer, kCopyBufferBytes, &read, 0) == 0) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        if (WriteFile(to, gCopyBuffer, read, &written, 0) == 0 || written != read) {
            return false;
        }
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    const Platform* platform = Win32Platform();
    UpdateRequest request;
    if (!ParseUpdateRequest(SkipProgramName(GetCommandLineA(), platform), &request)) {
        return kExitInvalidCommandLine;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, request.processId);

    // While the application closes: the whole copy, flushed, held open.
    char temporary[MAX_PATH];
    if (snprintf(temporary, sizeof temporary, "%s.floor.tmp", request.destinationPath) >=
        static_cast<int>(sizeof temporary)) {
        return kExitUpdateFailed;
    }
    HANDLE newFile =
        CreateFileA(request.sourcePath, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (newFile == INVALID_HANDLE_VALUE) {
        return kExitUpdateFailed;
    }
    HANDLE copy =
        CreateFileA(temporary, GENERIC_READ | GENERIC_WRITE | DELETE, 0, 0, CREATE_ALWAYS, 0, 0);
    if (copy == INVALID_HANDLE_VALUE) {
        CloseHandle(newFile);
        return kExitUpdateFailed;
    }
    bool copied = CopyThrough(newFile, copy) && FlushFileBuffers(copy) != 0;
    CloseHandle(newFile);

    if (process != 0) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }

    // Once it has ended: the rename alone.
    if (!copied || platform->SetFileInformationByHandle(platform->context, copy, kFileRenameInfo,
                                                        request.destinationPath) == 0) {
        FILE_DISPOSITION_INFO remove = {TRUE};
        SetFileInformationByHandle(copy, FileDispositionInfo, &remove, sizeof remove);
        CloseHandle(copy);
        return kExitUpdateFailed;
    }
    CloseHandle(copy);
    MessageBoxA(0, kSuccessText, kSuccessCaption, MB_ICONINFORMATION);
    RestartProgram(&request, platform);
    return kExitDone;
}
