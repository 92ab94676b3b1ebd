// slow_updater: a stand-in for updater.exe that is slow to start. It takes the updater's
// command line ("UPDATER" "NEW" "PROGRAM" PID), waits 800 ms before it opens the process PID,
// as an updater held up at its start would, and writes what it found under that id to
// "PROGRAM.found", whole or not at all:
//   ended STATUS   a process that has ended, with its exit status
//   alive          a process that still runs
//   none ERROR     no process (OpenProcess failed with ERROR)
// It touches no other file and starts nothing.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "whole_files.h"

namespace {

const DWORD kStartDelayMs = 800;

std::string FoundUnder(DWORD processId) {
    char text[64];
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == 0) {
        snprintf(text, sizeof text, "none %lu", static_cast<unsigned long>(GetLastError()));
        return text;
    }
    DWORD status = 0;
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process, &status) != FALSE) {
        snprintf(text, sizeof text, "ended %lu", static_cast<unsigned long>(status));
    } else {
        snprintf(text, sizeof text, "alive");
    }
    CloseHandle(process);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: slow_updater NEW PROGRAM PID\n");
        return 2;
    }
    Sleep(kStartDelayMs);
    DWORD processId = static_cast<DWORD>(strtoul(argv[3], 0, 10));
    return WriteWholeFileByRename(std::string(argv[2]) + ".found", FoundUnder(processId)) ? 0 : 1;
}
