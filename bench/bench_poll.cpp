// bench_poll: the wake-up baseline. It reads the updater's command line with the updater's own
// core, but instead of waiting on the process it looks every 100 ms whether the process has
// ended, as some updaters do; then it copies, shows the success box and restarts the program
// like the updater. Exit status: 0 updated, 1 bad command line, 2 the copy failed.
// Built as bench_wait (BENCH_BARE_WAIT), it is the bare wait instead: it opens the process,
// waits for its end as the updater does, opens the new file and reads its first bytes (the
// moment the wake-up is measured to), with nothing else in between; what an update's wake-up
// can't go below. It then copies, shows the box and restarts the program as the polling one
// does.
#include <windows.h>

#include <process.h>

#include "update/program_name.h"
#include "update/update_run.h"
#include "win32/platform_win32.h"

#ifndef BENCH_BARE_WAIT
namespace {

const DWORD kPollIntervalMs = 100;

// Whether the process has ended (or can't be opened, which counts the same).
bool HasEnded(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == 0) {
        return true;
    }
    DWORD exitCode = 0;
    bool ended = GetExitCodeProcess(process, &exitCode) == 0 || exitCode != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

} // namespace
#endif

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    const Platform* platform = Win32Platform();
    UpdateRequest request;
    if (!ParseUpdateRequest(SkipProgramName(GetCommandLineA(), platform), &request)) {
        return kExitInvalidCommandLine;
    }

#ifdef BENCH_BARE_WAIT
    // Wait for the process's end, then open the new file and read from it; nothing else.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, request.processId);
    if (process != 0) {
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
    }
    HANDLE newFile =
        CreateFileA(request.sourcePath, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (newFile == INVALID_HANDLE_VALUE) {
        return kExitUpdateFailed;
    }
    char first[64];
    DWORD read = 0;
    ReadFile(newFile, first, sizeof first, &read, 0);
    CloseHandle(newFile);
#else
    // Look for the process's end every 100 ms.
    while (!HasEnded(request.processId)) {
        Sleep(kPollIntervalMs);
    }
#endif

    if (CopyFileA(request.sourcePath, request.destinationPath, FALSE) == 0) {
        return kExitUpdateFailed;
    }
    MessageBoxA(0, kSuccessText, kSuccessCaption, MB_ICONINFORMATION);
    RestartProgram(&request, platform);
    return kExitDone;
}
