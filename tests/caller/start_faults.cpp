// start_faults: UpdateCallerStart's steps failing one by one, with real processes. The caller
// library is compiled in here with its process calls routed through wrappers that call the
// real function, or fail with a chosen error code without calling it. Each row checks the
// result, the error code, the creations tried (none inheriting this process's handles), the
// handle given to the updater (to this process, SYNCHRONIZE only, not inheritable, no options),
// that a created updater was ended before it ran, that the library left no handle to it or
// its thread open, that each creation copied an environment naming the new file, and that this
// process's environment is as it was afterwards.
//   start_faults.exe UPDATER   UPDATER: any program (created suspended; it runs only in the
//                              rows where every step works)
// Exit status 0 when every row passed, 1 otherwise; one line per row on standard output.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// What the wrappers do in the current row: 0 lets a call through, an error code makes it
// fail with that code. The two creations are told apart by their flags.
struct Faults {
    DWORD createWithBreakaway;
    DWORD createInJob;
    DWORD duplicate;
    DWORD resume;
};

Faults gFaults;
std::vector<DWORD> gCreateFlags;        // the flags of every creation tried
std::vector<DWORD> gInheritingFlags;    // the flags of every creation that inherits handles
std::vector<std::string> gReservations; // every handle duplicated, as Reservation() spells it
std::vector<std::string> gHandedPaths;  // per creation: the new file's path it was handed
HANDLE gCreated = 0;                    // the created updater's handle, as the library has it
HANDLE gUpdater = 0;                    // this test's own handle to the created updater
DWORD gUpdaterId = 0;                   // its id
DWORD gThreadId = 0;                    // the id of its thread

// Records the creation; fails it or creates the process and keeps a handle of the test's own.
BOOL FaultyCreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                          LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                          LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                          LPPROCESS_INFORMATION info) {
    gCreateFlags.push_back(flags);
    // The environment the creation copies (the parent's own, environment being NULL).
    char handed[MAX_PATH] = "";
    if (GetEnvironmentVariableA("UPDATE_CALLER_NEW_FILE", handed, sizeof handed) == 0 ||
        environment != NULL) {
        handed[0] = '\0';
    }
    gHandedPaths.push_back(handed);
    if (inherit != FALSE) {
        gInheritingFlags.push_back(flags);
    }
    DWORD fault = (flags & CREATE_BREAKAWAY_FROM_JOB) != 0 ? gFaults.createWithBreakaway
                                                           : gFaults.createInJob;
    if (fault != 0) {
        SetLastError(fault);
        return FALSE;
    }
    if (CreateProcessA(application, commandLine, process, thread, inherit, flags, environment,
                       directory, startup, info) == FALSE) {
        return FALSE;
    }
    DuplicateHandle(GetCurrentProcess(), info->hProcess, GetCurrentProcess(), &gUpdater, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    gCreated = info->hProcess;
    gUpdaterId = info->dwProcessId;
    gThreadId = info->dwThreadId;
    SetLastError(0);
    return TRUE;
}

// A duplication of a handle: from which process, of what, into which, with which access,
// inheritance and options.
std::string Reservation(const void* sourceProcess, const void* source, const void* targetProcess,
                        DWORD access, BOOL inherit, DWORD options) {
    const void* self = GetCurrentProcess();
    return std::string(sourceProcess == self ? "this process" : "another process") + "," +
           (source == self ? "this process" : "another handle") + "," +
           (targetProcess == gCreated ? "the updater" : "another process") + "," +
           (access == SYNCHRONIZE ? "SYNCHRONIZE" : std::to_string(access)) + "," +
           (inherit == FALSE ? "not inheritable" : "inheritable") + "," + std::to_string(options);
}

// The handle the updater must be given.
const char kReservation[] = "this process,this process,the updater,SYNCHRONIZE,not inheritable,0";

BOOL FaultyDuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                           LPHANDLE target, DWORD access, BOOL inherit, DWORD options) {
    gReservations.push_back(
        Reservation(sourceProcess, source, targetProcess, access, inherit, options));
    if (gFaults.duplicate != 0) {
        SetLastError(gFaults.duplicate);
        return FALSE;
    }
    return DuplicateHandle(sourceProcess, source, targetProcess, target, access, inherit, options);
}

DWORD FaultyResumeThread(HANDLE thread) {
    if (gFaults.resume != 0) {
        SetLastError(gFaults.resume);
        return static_cast<DWORD>(-1);
    }
    return ResumeThread(thread);
}

} // namespace

// The library, its calls routed through the wrappers above (windows.h is already in, so its
// declarations keep their names).
#define CreateProcessA FaultyCreateProcessA
#define DuplicateHandle FaultyDuplicateHandle
#define ResumeThread FaultyResumeThread
#include "update_caller.c" // NOLINT(bugprone-suspicious-include): compiled in on purpose
#undef CreateProcessA
#undef DuplicateHandle
#undef ResumeThread

namespace {

const DWORD kSuspended = CREATE_SUSPENDED;
const DWORD kBreakaway = CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB;
const DWORD kEndMs = 10000;
const DWORD kGoneMs = 5000;
const DWORD kPollMs = 10;

struct Row {
    const char* name;
    Faults faults;
    UpdateCallerResult result;
    uint32_t error;
    std::vector<DWORD> createFlags;
    bool updaterRuns; // false: a created updater must have been ended (exit status 1)
};

const Row kRows[] = {
    {"every_step_works", {0, 0, 0, 0}, kUpdateCallerOk, 0, {kBreakaway}, true},
    {"job_forbids_breakaway",
     {ERROR_ACCESS_DENIED, 0, 0, 0},
     kUpdateCallerOk,
     0,
     {kBreakaway, kSuspended},
     true},
    {"start_fails",
     {ERROR_FILE_NOT_FOUND, 0, 0, 0},
     kUpdateCallerStartFailed,
     ERROR_FILE_NOT_FOUND,
     {kBreakaway},
     false},
    {"start_fails_in_the_job_too",
     {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, 0, 0},
     kUpdateCallerStartFailed,
     ERROR_NOT_ENOUGH_MEMORY,
     {kBreakaway, kSuspended},
     false},
    {"no_handle_for_the_updater",
     {0, 0, ERROR_ACCESS_DENIED, 0},
     kUpdateCallerReserveFailed,
     ERROR_ACCESS_DENIED,
     {kBreakaway},
     false},
    {"no_handle_after_the_fallback",
     {ERROR_ACCESS_DENIED, 0, ERROR_NO_SYSTEM_RESOURCES, 0},
     kUpdateCallerReserveFailed,
     ERROR_NO_SYSTEM_RESOURCES,
     {kBreakaway, kSuspended},
     false},
    {"resume_fails",
     {0, 0, 0, ERROR_INVALID_HANDLE},
     kUpdateCallerResumeFailed,
     ERROR_INVALID_HANDLE,
     {kBreakaway},
     false},
};

std::string Flags(const std::vector<DWORD>& flags) {
    std::string text;
    for (size_t i = 0; i < flags.size(); ++i) {
        text += (i == 0 ? "" : ",");
        text += flags[i] == kBreakaway ? "suspended+breakaway"
                                       : (flags[i] == kSuspended ? "suspended" : "other");
    }
    return text;
}

// Whether anything still holds the ended updater or its thread: an object that has ended
// keeps its id, and can be opened by it, as long as a handle to it is open anywhere. Wine
// hands a freed id out again only much later, but keeps an ended process openable for about
// half a second after its last handle was closed (measured: 490 ms), so the process gets a few
// seconds to be gone.
std::string StillOpen() {
    std::string open;
    DWORD start = GetTickCount();
    for (;;) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, gUpdaterId);
        if (process == 0) {
            break;
        }
        CloseHandle(process);
        if (GetTickCount() - start > kGoneMs) {
            open += " a handle to the updater is left open;";
            break;
        }
        Sleep(kPollMs);
    }
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, gThreadId);
    if (thread != 0) {
        open += " a handle to the updater's thread is left open;";
        CloseHandle(thread);
    }
    return open;
}

// This process's value of the variable that names the new file, or "(none)".
std::string NewFileVariable() {
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(UPDATE_CALLER_NEW_FILE_VARIABLE, value, sizeof value);
    return length == 0 || length >= sizeof value ? "(none)" : value;
}

// Each creation must have been handed newFile in its environment, and this process must keep
// the value it had before. Returns the failures.
std::string HandoverFailures(const std::string& newFile, const std::string& before) {
    std::string failures;
    for (size_t i = 0; i < gHandedPaths.size(); ++i) {
        if (gHandedPaths[i] != newFile) {
            failures +=
                " creation " + std::to_string(i) + " was handed \"" + gHandedPaths[i] + "\";";
        }
    }
    if (NewFileVariable() != before) {
        failures +=
            " the variable is \"" + NewFileVariable() + "\" afterwards, not \"" + before + "\";";
    }
    return failures;
}

// Runs one row, this process's environment naming earlier as the new file beforehand (or
// nothing, where it is 0); returns the failures, empty when it passed.
std::string RunRow(const Row& row, const char* updater, const char* earlier) {
    std::string failures;
    char program[] = "Z:\\nowhere\\app.exe";
    const char newFile[] = "Z:\\nowhere\\new.exe";
    SetEnvironmentVariableA(UPDATE_CALLER_NEW_FILE_VARIABLE, earlier);
    const std::string before = NewFileVariable();
    gFaults = row.faults;
    gHandedPaths.clear();
    gCreateFlags.clear();
    gInheritingFlags.clear();
    gReservations.clear();
    gCreated = 0;
    gUpdater = 0;
    gUpdaterId = 0;
    gThreadId = 0;

    uint32_t updaterId = 0xDEADu;
    uint32_t error = 0xDEADu;
    UpdateCallerResult result = UpdateCallerStart(updater, newFile, program, &updaterId, &error);

    failures += HandoverFailures(newFile, before);

    if (result != row.result) {
        failures += std::string(" result \"") + UpdateCallerResultText(result) + "\", expected \"" +
                    UpdateCallerResultText(row.result) + "\";";
    }
    if (error != row.error) {
        failures +=
            " error " + std::to_string(error) + ", expected " + std::to_string(row.error) + ";";
    }
    if (gCreateFlags != row.createFlags) {
        failures +=
            " creations " + Flags(gCreateFlags) + ", expected " + Flags(row.createFlags) + ";";
    }
    if (!gInheritingFlags.empty()) {
        failures += " creations inheriting handles: " + Flags(gInheritingFlags) + ";";
    }
    // The updater, once created, is given one handle to this process, and nothing else is.
    std::vector<std::string> reservations;
    if (gUpdater != 0) {
        reservations.push_back(kReservation);
    }
    if (gReservations != reservations) {
        failures += " handles given:";
        for (size_t i = 0; i < gReservations.size(); ++i) {
            failures += " (" + gReservations[i] + ")";
        }
        failures += std::string(", expected ") + (gUpdater != 0 ? kReservation : "none") + ";";
    }
    uint32_t expectedId = result == kUpdateCallerOk ? gUpdaterId : 0;
    if (updaterId != expectedId) {
        failures += " updater id " + std::to_string(updaterId) + ", expected " +
                    std::to_string(expectedId) + ";";
    }
    if (gUpdater != 0) {
        // An updater that runs ends by itself; one that was given up must already be gone.
        DWORD wait = WaitForSingleObject(gUpdater, row.updaterRuns ? kEndMs : 0);
        DWORD status = 0;
        GetExitCodeProcess(gUpdater, &status);
        if (wait != WAIT_OBJECT_0) {
            failures += row.updaterRuns ? " the updater did not end;" : " the updater still runs;";
            TerminateProcess(gUpdater, 3);
        } else if (!row.updaterRuns && status != 1) {
            failures += " the updater ended with " + std::to_string(status) + ", not 1;";
        }
        CloseHandle(gUpdater);
        failures += StillOpen();
    } else if (row.result != kUpdateCallerStartFailed) {
        failures += " no updater was created;";
    }
    return failures;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: start_faults UPDATER\n");
        return 2;
    }
    int failed = 0;
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        // Every other row starts with the variable set, as in a program the updater restarted
        // that did not take it.
        std::string failures = RunRow(kRows[i], argv[1], i % 2 == 1 ? "Z:\\earlier\\app-1.exe" : 0);
        printf("%s %s%s\n", failures.empty() ? "ok  " : "FAIL", kRows[i].name, failures.c_str());
        failed += failures.empty() ? 0 : 1;
    }
    printf("%d of %d rows failed\n", failed, static_cast<int>(sizeof kRows / sizeof kRows[0]));
    return failed == 0 ? 0 : 1;
}
