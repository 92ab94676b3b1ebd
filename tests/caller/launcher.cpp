// launcher: starts an application the way a launcher, terminal or service may, inside a job
// object or not, and ends the job when the application has ended.
//   launcher.exe MODE COMMAND_LINE
// COMMAND_LINE (the rest of the launcher's own command line, exactly) starts the application.
// MODE:
//   none          no job
//   breakaway-ok  a job that ends every process left in it when its last handle is closed and
//                 lets children break away (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
//                 JOB_OBJECT_LIMIT_BREAKAWAY_OK); closed as soon as the application has ended
//   no-breakaway  a job that ends every process left in it when closed and forbids breakaway
//                 (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE alone); closed only once every process in
//                 it has ended (within 30 s), as a terminal that waits for its whole job
// With a job, the launcher writes to "job.txt" in its current directory how many processes
// were still in the job right after the application ended (by rename: the file appears whole).
// It holds no handle to the application once that has ended. Exit status: the application's;
// 90 bad usage; 91 the application or the job could not be set up (the reason on standard
// error); 92 the job did not empty in time.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "whole_files.h"

namespace {

const DWORD kEmptyJobMs = 30000;
const DWORD kPollMs = 10;
const int kBadUsage = 90;
const int kSetUpFailed = 91;
const int kJobNotEmpty = 92;

int SetUpFailed(const char* what) {
    fprintf(stderr, "launcher: %s failed: error %lu\n", what,
            static_cast<unsigned long>(GetLastError()));
    return kSetUpFailed;
}

// Skips one word of a command line, quoted or bare, and the blanks after it.
const char* SkipWord(const char* at) {
    if (*at == '"') {
        const char* end = strchr(at + 1, '"');
        at = end != 0 ? end + 1 : at + strlen(at);
    } else {
        while (*at != '\0' && *at != ' ' && *at != '\t') {
            ++at;
        }
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    return at;
}

DWORD ActiveProcesses(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    ZeroMemory(&accounting, sizeof accounting);
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                  sizeof accounting, 0) == FALSE) {
        return 0xFFFFFFFFu;
    }
    return accounting.ActiveProcesses;
}

// Writes the count to job.txt, which appears whole: a test reads it as soon as it is there.
bool WriteCount(DWORD count) {
    char text[16];
    snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(count));
    return WriteWholeFileByRename("job.txt", text);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: launcher none|breakaway-ok|no-breakaway COMMAND_LINE\n");
        return kBadUsage;
    }
    std::string mode = argv[1];
    DWORD limits = 0;
    if (mode == "breakaway-ok") {
        limits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    } else if (mode == "no-breakaway") {
        limits = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    } else if (mode != "none") {
        fprintf(stderr, "launcher: unknown mode %s\n", mode.c_str());
        return kBadUsage;
    }

    HANDLE job = 0;
    if (limits != 0) {
        job = CreateJobObjectA(0, 0);
        if (job == 0) {
            return SetUpFailed("CreateJobObjectA");
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION information;
        ZeroMemory(&information, sizeof information);
        information.BasicLimitInformation.LimitFlags = limits;
        if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &information,
                                    sizeof information) == FALSE) {
            return SetUpFailed("SetInformationJobObject");
        }
    }

    // The application is in the job before it runs its first instruction.
    const char* tail = SkipWord(SkipWord(GetCommandLineA()));
    std::vector<char> commandLine(tail, tail + strlen(tail) + 1);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION application;
    if (CreateProcessA(0, commandLine.data(), 0, 0, FALSE, CREATE_SUSPENDED, 0, 0, &startup,
                       &application) == FALSE) {
        return SetUpFailed("CreateProcessA");
    }
    if (job != 0 && AssignProcessToJobObject(job, application.hProcess) == FALSE) {
        int failed = SetUpFailed("AssignProcessToJobObject");
        TerminateProcess(application.hProcess, 1);
        return failed;
    }
    ResumeThread(application.hThread);
    CloseHandle(application.hThread);
    WaitForSingleObject(application.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(application.hProcess, &status);
    CloseHandle(application.hProcess);
    if (job == 0) {
        return static_cast<int>(status);
    }

    if (!WriteCount(ActiveProcesses(job))) {
        return SetUpFailed("writing job.txt");
    }
    if (mode == "no-breakaway") {
        DWORD start = GetTickCount();
        while (ActiveProcesses(job) != 0) {
            if (GetTickCount() - start > kEmptyJobMs) {
                CloseHandle(job);
                return kJobNotEmpty;
            }
            Sleep(kPollMs);
        }
    }
    CloseHandle(job);
    return static_cast<int>(status);
}
