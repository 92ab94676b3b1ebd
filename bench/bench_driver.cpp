// bench_driver: runs the Wine (or Windows) side of the benchmarks and writes one record line
// per run to a file. Every wait has a deadline.
//   bench_driver.exe --warm-up
//       creates and destroys one window (exit 0 if that worked), for a fresh wineserver
//   bench_driver.exe clock RECORD
//       records `clock STAMP`, the time now as bench_target stamps it, to compare with the
//       host's clock
//   bench_driver.exe latency RECORD RUNS SETTLE_MS DIR TARGET NAME=EXE...
//       for each run and each program EXE (the order turns every run): starts TARGET awaiting,
//       starts EXE with `"EXE" "DIR\lat-RUN-NAME.src" "DIR\lat-RUN-NAME.exe" PID`, lets it
//       settle into its wait for SETTLE_MS, releases TARGET, dismisses EXE's box and waits
//       for its end. Record: latency NAME RUN STAMP EXIT RESULT, where STAMP is TARGET's last
//       moment (FILETIME, 100 ns units since 1601).
//   bench_driver.exe overhead RECORD RUNS DIR UPDATER NAME=EXE... LABEL...
//       for each run, each LABEL and each program (the order turns every run): copies
//       DIR\big-LABEL.src over DIR\big-LABEL-NAME.exe with the program (the updater, the
//       first, with a process id no process can have, so nothing is waited for; the others
//       with SOURCE DESTINATION), dismisses its box and waits for its end. A first round is not
//       recorded (it creates the destinations and warms the file cache). Record: overhead NAME
//       LABEL RUN MICROSECONDS EXIT RESULT, the time from CreateProcessA to the process's end.
//   bench_driver.exe gap RECORD RUNS DIR TARGET NAME=EXE... LABEL:CLOSE_MS...
//       for each run and each LABEL:CLOSE_MS (the order of the labels turns every run), each
//       program EXE in turn, back to back (their order turns every run, so that each run pairs
//       them on one label): starts TARGET awaiting, starts EXE with
//       `"EXE" "DIR\gap-LABEL.src" "DIR\gap-LABEL\app.exe" PID`, releases TARGET CLOSE_MS later
//       (an application that takes that long to close after starting the updater), dismisses
//       the box, waits for EXE's end and for the restarted program (a copy of TARGET) to stamp
//       its first moment in the mapping bench-restart. A first round is not recorded. Record:
//       gap NAME LABEL CLOSE_MS RUN MICROSECONDS EXIT RESULT BEGIN END, the time from TARGET's
//       last moment to the restarted program's first, and the moments (FILETIME) just before
//       EXE was started and just after its end was seen, by which a host's record of the
//       process's CPU time is matched to the run. After the first program's run the program is
//       started once more, by the driver itself: start LABEL CLOSE_MS RUN MICROSECONDS EXIT
//       RESULT, the time from CreateProcessA to the program's first moment (its own start in
//       that folder).
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "message_boxes.h"
#include "no_process.h"

namespace {

const DWORD kStartTimeoutMs = 30000;
const DWORD kRunTimeoutMs = 120000;
const DWORD kBoxPollMs = 1;
const DWORD kPauseMs = 200; // between runs: the restarted program ends meanwhile
const int kMaxPrograms = 4;
const int kMaxLabels = 12;
const size_t kMaxCommandChars = 2048;

struct Program {
    char name[64];
    char path[MAX_PATH];
};

FILE* gRecord = 0;

bool ParseProgram(const char* argument, Program* program) {
    const char* equals = strchr(argument, '=');
    if (equals == 0 || equals == argument ||
        static_cast<size_t>(equals - argument) >= sizeof program->name ||
        strlen(equals + 1) >= sizeof program->path) {
        return false;
    }
    memcpy(program->name, argument, static_cast<size_t>(equals - argument));
    program->name[equals - argument] = '\0';
    memcpy(program->path, equals + 1, strlen(equals + 1) + 1);
    return true;
}

// Waits for a box of the process and presses its OK; false when none came in time.
bool DismissBox(DWORD processId, HANDLE process) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < kRunTimeoutMs) {
        HWND box = FindMessageBox(processId);
        if (box != 0) {
            PressOk(box);
            return true;
        }
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            return false; // ended without a box
        }
        Sleep(kBoxPollMs);
    }
    return false;
}

bool Start(const char* path, char* commandLine, PROCESS_INFORMATION* started) {
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    return CreateProcessA(path, commandLine, 0, 0, FALSE, 0, 0, 0, &startup, started) != 0;
}

// Waits for the end of a started process; returns its exit status, or -1 on a time-out.
long Finish(PROCESS_INFORMATION* started, DWORD timeoutMs) {
    long status = -1;
    if (WaitForSingleObject(started->hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(started->hProcess, &exitCode);
        status = static_cast<long>(exitCode);
    } else {
        TerminateProcess(started->hProcess, 99);
    }
    CloseHandle(started->hThread);
    CloseHandle(started->hProcess);
    return status;
}

// One wake-up run of one program; writes its record.
void LatencyRun(const Program* program, int run, DWORD settleMs, const char* folder,
                const char* target) {
    char readyName[64];
    char goName[64];
    char stampName[64];
    DWORD self = GetCurrentProcessId();
    snprintf(readyName, sizeof readyName, "bench-ready-%lu-%d", self, run);
    snprintf(goName, sizeof goName, "bench-go-%lu-%d", self, run);
    snprintf(stampName, sizeof stampName, "bench-stamp-%lu-%d", self, run);
    HANDLE ready = CreateEventA(0, TRUE, FALSE, readyName);
    HANDLE go = CreateEventA(0, TRUE, FALSE, goName);
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, 0, PAGE_READWRITE, 0, sizeof(uint64_t), stampName);
    volatile uint64_t* stamp =
        mapping != 0
            ? static_cast<volatile uint64_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
            : 0;
    const char* result = "ok";
    long status = -1;
    PROCESS_INFORMATION awaited;
    PROCESS_INFORMATION updater;
    char command[kMaxCommandChars];

    if (ready == 0 || go == 0 || stamp == 0) {
        result = "set-up-failed";
        goto done;
    }
    *stamp = 0;

    snprintf(command, sizeof command, "\"%s\" await %s %s %s", target, readyName, goName,
             stampName);
    if (!Start(target, command, &awaited)) {
        result = "target-not-started";
        goto done;
    }
    if (WaitForSingleObject(ready, kStartTimeoutMs) != WAIT_OBJECT_0) {
        result = "target-not-ready";
        Finish(&awaited, 0);
        goto done;
    }

    snprintf(command, sizeof command, "\"%s\" \"%s\\lat-%d-%s.src\" \"%s\\lat-%d-%s.exe\" %lu",
             program->path, folder, run, program->name, folder, run, program->name,
             awaited.dwProcessId);
    if (!Start(program->path, command, &updater)) {
        result = "program-not-started";
        SetEvent(go);
        Finish(&awaited, kStartTimeoutMs);
        goto done;
    }
    Sleep(settleMs);
    if (WaitForSingleObject(updater.hProcess, 0) == WAIT_OBJECT_0) {
        result = "program-did-not-wait";
    }

    // Release the awaited process: its stamp is the start of the measured time.
    SetEvent(go);
    if (Finish(&awaited, kStartTimeoutMs) != 0) {
        result = "target-failed";
    }
    if (!DismissBox(updater.dwProcessId, updater.hProcess)) {
        result = "no-box";
    }
    status = Finish(&updater, kRunTimeoutMs);

done:
    fprintf(gRecord, "latency %s %d %llu %ld %s\n", program->name, run,
            stamp != 0 ? static_cast<unsigned long long>(*stamp) : 0ULL, status, result);
    fflush(gRecord);
    if (stamp != 0) {
        UnmapViewOfFile(const_cast<uint64_t*>(stamp));
    }
    if (mapping != 0) {
        CloseHandle(mapping);
    }
    if (go != 0) {
        CloseHandle(go);
    }
    if (ready != 0) {
        CloseHandle(ready);
    }
}

int Latency(int argc, char** argv) {
    if (argc < 9) {
        return 2;
    }
    int runs = static_cast<int>(strtol(argv[3], 0, 10));
    DWORD settleMs = strtoul(argv[4], 0, 10);
    const char* folder = argv[5];
    const char* target = argv[6];
    Program programs[kMaxPrograms];
    int count = 0;
    for (int i = 7; i < argc && count < kMaxPrograms; ++i, ++count) {
        if (!ParseProgram(argv[i], &programs[count])) {
            return 2;
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < count; ++k) {
            LatencyRun(&programs[(run + k) % count], run, settleMs, folder, target);
            Sleep(kPauseMs);
        }
    }
    return 0;
}

// The named objects of one awaited process: its events and the mapping it stamps its last
// moment in.
struct Awaited {
    char readyName[64];
    char goName[64];
    char stampName[64];
    HANDLE ready;
    HANDLE go;
    HANDLE mapping;
    volatile uint64_t* stamp;
};

bool MakeAwaited(const char* kind, int run, Awaited* awaited) {
    DWORD self = GetCurrentProcessId();
    snprintf(awaited->readyName, sizeof awaited->readyName, "bench-%s-ready-%lu-%d", kind, self,
             run);
    snprintf(awaited->goName, sizeof awaited->goName, "bench-%s-go-%lu-%d", kind, self, run);
    snprintf(awaited->stampName, sizeof awaited->stampName, "bench-%s-stamp-%lu-%d", kind, self,
             run);
    awaited->ready = CreateEventA(0, TRUE, FALSE, awaited->readyName);
    awaited->go = CreateEventA(0, TRUE, FALSE, awaited->goName);
    awaited->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, 0, PAGE_READWRITE, 0,
                                          sizeof(uint64_t), awaited->stampName);
    awaited->stamp = awaited->mapping != 0 ? static_cast<volatile uint64_t*>(MapViewOfFile(
                                                 awaited->mapping, FILE_MAP_WRITE, 0, 0, 0))
                                           : 0;
    if (awaited->stamp != 0) {
        *awaited->stamp = 0;
    }
    return awaited->ready != 0 && awaited->go != 0 && awaited->stamp != 0;
}

void FreeAwaited(Awaited* awaited) {
    if (awaited->stamp != 0) {
        UnmapViewOfFile(const_cast<uint64_t*>(awaited->stamp));
    }
    if (awaited->mapping != 0) {
        CloseHandle(awaited->mapping);
    }
    if (awaited->go != 0) {
        CloseHandle(awaited->go);
    }
    if (awaited->ready != 0) {
        CloseHandle(awaited->ready);
    }
}

const DWORD kRestartTimeoutMs = 30000;

// One gap run of one label; gives the microseconds from the awaited process's last moment to
// the restarted program's first, or -1, and the record's result.
uint64_t Now() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

double GapRun(const char* updater, const char* label, int run, DWORD closeMs, const char* folder,
              const char* target, volatile uint64_t* restart, long* status, const char** result,
              uint64_t* begin, uint64_t* end) {
    *status = -1;
    *result = "ok";
    Awaited awaited;
    PROCESS_INFORMATION application;
    PROCESS_INFORMATION started;
    char command[kMaxCommandChars];
    double microseconds = -1;
    *restart = 0;
    if (!MakeAwaited("gap", run, &awaited)) {
        *result = "set-up-failed";
        FreeAwaited(&awaited);
        return -1;
    }
    snprintf(command, sizeof command, "\"%s\" await %s %s %s", target, awaited.readyName,
             awaited.goName, awaited.stampName);
    if (!Start(target, command, &application)) {
        *result = "target-not-started";
        FreeAwaited(&awaited);
        return -1;
    }
    if (WaitForSingleObject(awaited.ready, kStartTimeoutMs) != WAIT_OBJECT_0) {
        *result = "target-not-ready";
        Finish(&application, 0);
        FreeAwaited(&awaited);
        return -1;
    }
    snprintf(command, sizeof command, "\"%s\" \"%s\\gap-%s.src\" \"%s\\gap-%s\\app.exe\" %lu",
             updater, folder, label, folder, label, application.dwProcessId);
    *begin = Now();
    if (!Start(updater, command, &started)) {
        *result = "updater-not-started";
        SetEvent(awaited.go);
        Finish(&application, kStartTimeoutMs);
        FreeAwaited(&awaited);
        return -1;
    }
    // The application closes meanwhile.
    Sleep(closeMs);
    SetEvent(awaited.go);
    if (Finish(&application, kStartTimeoutMs) != 0) {
        *result = "target-failed";
    }
    if (!DismissBox(started.dwProcessId, started.hProcess)) {
        *result = "no-box";
    }
    *status = Finish(&started, kRunTimeoutMs);
    *end = Now();
    DWORD waited = GetTickCount();
    while (*restart == 0 && GetTickCount() - waited < kRestartTimeoutMs) {
        Sleep(kBoxPollMs);
    }
    if (*restart == 0 || *awaited.stamp == 0) {
        *result = "no-restart";
    } else if (strcmp(*result, "ok") == 0) {
        microseconds = static_cast<double>(*restart - *awaited.stamp) / 10.0;
    }
    FreeAwaited(&awaited);
    return microseconds;
}

// Starts the program file of a label as the updater restarts it (its quoted path alone); gives
// the microseconds from CreateProcessA to its first moment, or -1.
double StartRun(const char* label, const char* folder, volatile uint64_t* restart, long* status) {
    char path[MAX_PATH];
    char command[kMaxCommandChars];
    snprintf(path, sizeof path, "%s\\gap-%s\\app.exe", folder, label);
    snprintf(command, sizeof command, "\"%s\"", path);
    *restart = 0;
    const uint64_t begin = Now();
    PROCESS_INFORMATION started;
    if (!Start(path, command, &started)) {
        *status = -1;
        return -1;
    }
    *status = Finish(&started, kRunTimeoutMs);
    return *restart != 0 ? static_cast<double>(*restart - begin) / 10.0 : -1;
}

// One label of the gap runs and the time its application takes to close.
struct GapJob {
    char label[64];
    DWORD closeMs;
};

bool ParseGapJob(const char* argument, GapJob* job) {
    const char* colon = strchr(argument, ':');
    if (colon == 0 || colon == argument ||
        static_cast<size_t>(colon - argument) >= sizeof job->label) {
        return false;
    }
    memcpy(job->label, argument, static_cast<size_t>(colon - argument));
    job->label[colon - argument] = '\0';
    job->closeMs = strtoul(colon + 1, 0, 10);
    return true;
}

int Gap(int argc, char** argv) {
    if (argc < 7) {
        return 2;
    }
    int runs = static_cast<int>(strtol(argv[3], 0, 10));
    const char* folder = argv[4];
    const char* target = argv[5];
    Program programs[kMaxPrograms];
    int count = 0;
    int at = 6;
    for (; at < argc && strchr(argv[at], '=') != 0; ++at) {
        if (count == kMaxPrograms || !ParseProgram(argv[at], &programs[count])) {
            return 2;
        }
        ++count;
    }
    GapJob jobs[kMaxLabels];
    int labels = 0;
    for (; at < argc; ++at) {
        if (labels == kMaxLabels || !ParseGapJob(argv[at], &jobs[labels])) {
            return 2;
        }
        ++labels;
    }
    if (count < 1 || labels < 1) {
        return 2;
    }
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, 0, PAGE_READWRITE, 0,
                                        sizeof(uint64_t), "bench-restart");
    volatile uint64_t* restart =
        mapping != 0
            ? static_cast<volatile uint64_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
            : 0;
    if (restart == 0) {
        return 2;
    }
    for (int run = -1; run < runs; ++run) {
        for (int l = 0; l < labels; ++l) {
            const GapJob* job = &jobs[(run + 1 + l) % labels];
            for (int k = 0; k < count; ++k) {
                const Program* program = &programs[(run + 1 + k) % count];
                long status = -1;
                const char* result = "ok";
                uint64_t begin = 0;
                uint64_t end = 0;
                double microseconds = GapRun(program->path, job->label, run, job->closeMs, folder,
                                             target, restart, &status, &result, &begin, &end);
                Sleep(kPauseMs);
                if (run >= 0) {
                    fprintf(gRecord, "gap %s %s %lu %d %.0f %ld %s %llu %llu\n", program->name,
                            job->label, job->closeMs, run, microseconds, status, result,
                            static_cast<unsigned long long>(begin),
                            static_cast<unsigned long long>(end));
                    fflush(gRecord);
                }
                if (program == &programs[0]) {
                    long startStatus = -1;
                    double startMicroseconds = StartRun(job->label, folder, restart, &startStatus);
                    if (run >= 0) {
                        fprintf(gRecord, "start %s %lu %d %.0f %ld %s\n", job->label, job->closeMs,
                                run, startMicroseconds, startStatus,
                                startMicroseconds < 0 ? "failed" : "ok");
                        fflush(gRecord);
                    }
                    Sleep(kPauseMs);
                }
            }
        }
    }
    UnmapViewOfFile(const_cast<uint64_t*>(restart));
    CloseHandle(mapping);
    return 0;
}

// One overhead run; returns the microseconds from the start to the end, or -1.
double OverheadRun(const Program* program, bool isUpdater, const char* folder, const char* label,
                   long* status) {
    char command[kMaxCommandChars];
    if (isUpdater) {
        snprintf(command, sizeof command, "\"%s\" \"%s\\big-%s.src\" \"%s\\big-%s-%s.exe\" %lu",
                 program->path, folder, label, folder, label, program->name, kNoProcessId);
    } else {
        snprintf(command, sizeof command, "\"%s\" \"%s\\big-%s.src\" \"%s\\big-%s-%s.exe\"",
                 program->path, folder, label, folder, label, program->name);
    }
    LARGE_INTEGER frequency;
    LARGE_INTEGER begin;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    PROCESS_INFORMATION started;
    QueryPerformanceCounter(&begin);
    if (!Start(program->path, command, &started)) {
        *status = -1;
        return -1;
    }
    bool boxed = DismissBox(started.dwProcessId, started.hProcess);
    *status = Finish(&started, kRunTimeoutMs);
    QueryPerformanceCounter(&end);
    if (!boxed) {
        return -1;
    }
    return static_cast<double>(end.QuadPart - begin.QuadPart) * 1e6 /
           static_cast<double>(frequency.QuadPart);
}

int Overhead(int argc, char** argv) {
    if (argc < 8) {
        return 2;
    }
    int runs = static_cast<int>(strtol(argv[3], 0, 10));
    const char* folder = argv[4];
    // The programs are the words with a '=', the labels the words after them.
    Program programs[kMaxPrograms];
    int count = 0;
    int at = 5;
    for (; at < argc && strchr(argv[at], '=') != 0; ++at) {
        if (count == kMaxPrograms || !ParseProgram(argv[at], &programs[count])) {
            return 2;
        }
        ++count;
    }
    int labels = argc - at < kMaxLabels ? argc - at : kMaxLabels;
    if (count < 2 || labels < 1) {
        return 2;
    }
    for (int run = -1; run < runs; ++run) {
        for (int l = 0; l < labels; ++l) {
            const char* label = argv[at + l];
            for (int k = 0; k < count; ++k) {
                int which = (run + 1 + k) % count;
                long status = -1;
                double microseconds =
                    OverheadRun(&programs[which], which == 0, folder, label, &status);
                if (run >= 0) {
                    fprintf(gRecord, "overhead %s %s %d %.0f %ld %s\n", programs[which].name, label,
                            run, microseconds, status, microseconds < 0 ? "failed" : "ok");
                    fflush(gRecord);
                }
                Sleep(kPauseMs);
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--warm-up") == 0) {
        return WarmUpWindows() ? 0 : 1;
    }
    if (argc < 3) {
        return 2;
    }
    gRecord = fopen(argv[2], "w");
    if (gRecord == 0) {
        return 2;
    }
    int status = 2;
    if (strcmp(argv[1], "clock") == 0) {
        FILETIME now;
        GetSystemTimePreciseAsFileTime(&now);
        fprintf(gRecord, "clock %llu\n",
                (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
        status = 0;
    } else if (strcmp(argv[1], "latency") == 0) {
        status = Latency(argc, argv);
    } else if (strcmp(argv[1], "overhead") == 0) {
        status = Overhead(argc, argv);
    } else if (strcmp(argv[1], "gap") == 0) {
        status = Gap(argc, argv);
    }
    fclose(gRecord);
    return status;
}
