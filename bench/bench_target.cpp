// bench_target: the process an update waits for, and the program an update restarts.
//   bench_target.exe                          exits at once (the restarted program); where the
//                                             named mapping bench-restart exists, it first
//                                             stores the time its own work starts there
//   bench_target.exe await READY GO STAMP     opens the named event GO and the named mapping
//                                             STAMP, sets the named event READY, waits for GO,
//                                             then stores the time (FILETIME, 100 ns units)
//                                             in STAMP as its last act and exits
// The stamp is taken with GetSystemTimePreciseAsFileTime right before ExitProcess, so the
// time from it to the process's end is only the system's own exit work.
#include <windows.h>

#include <stdint.h>
#include <string.h>

namespace {

const DWORD kGoTimeoutMs = 60000;

int Await(const char* readyName, const char* goName, const char* stampName) {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, goName);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyName);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, stampName);
    if (go == 0 || ready == 0 || mapping == 0) {
        return 3;
    }
    volatile uint64_t* stamp =
        static_cast<volatile uint64_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (stamp == 0) {
        return 3;
    }
    SetEvent(ready);
    if (WaitForSingleObject(go, kGoTimeoutMs) != WAIT_OBJECT_0) {
        return 4;
    }

    // The last moment of this process's own work.
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    *stamp = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    ExitProcess(0);
    return 0;
}

// The restarted program's first moment, where the gap benchmark asks for it.
void StampRestart() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "bench-restart");
    if (mapping == 0) {
        return;
    }
    volatile uint64_t* stamp =
        static_cast<volatile uint64_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (stamp != 0) {
        *stamp = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        UnmapViewOfFile(const_cast<uint64_t*>(stamp));
    }
    CloseHandle(mapping);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "await") == 0) {
        return Await(argv[2], argv[3], argv[4]);
    }
    StampRestart();
    return 0;
}
