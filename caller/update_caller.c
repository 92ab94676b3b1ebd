/* The caller library: the updater's command line composed and checked, the updater started
 * suspended, given a handle to this process and resumed, and the results' texts. */
#include "update_caller.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

/* Returns kUpdateCallerOk if the command line can carry path, otherwise why not. */
static UpdateCallerResult CheckPath(const char* path) {
    size_t length;
    if (path == NULL || path[0] == '\0') {
        return kUpdateCallerEmptyPath;
    }
    if (strchr(path, '"') != NULL) {
        return kUpdateCallerPathHasQuote;
    }
    length = strlen(path);
    if (length > kUpdateCallerMaxPathChars) {
        return kUpdateCallerPathTooLong;
    }
    return kUpdateCallerOk;
}

/* Appends text at *length if it fits with the terminator. Returns 1 if it did, 0 if not. */
static int Append(char* buffer, size_t bufferSize, size_t* length, const char* text) {
    size_t textLength = strlen(text);
    if (textLength >= bufferSize - *length) {
        return 0;
    }
    memcpy(buffer + *length, text, textLength + 1);
    *length += textLength;
    return 1;
}

UpdateCallerResult UpdateCallerComposeCommandLine(const char* updaterPath,
                                                  const char* newProgramPath,
                                                  const char* programPath, uint32_t processId,
                                                  char* buffer, size_t bufferSize) {
    const char* paths[3];
    char digits[11]; /* 4294967295 and the terminator */
    size_t start = sizeof digits - 1;
    size_t length = 0;
    size_t i;

    if (buffer == NULL || bufferSize == 0) {
        return kUpdateCallerBufferTooSmall;
    }
    buffer[0] = '\0';

    /* Refuse what the format can't carry. */
    paths[0] = updaterPath;
    paths[1] = newProgramPath;
    paths[2] = programPath;
    for (i = 0; i < 3; ++i) {
        UpdateCallerResult result = CheckPath(paths[i]);
        if (result != kUpdateCallerOk) {
            return result;
        }
    }
    if (processId == 0) {
        return kUpdateCallerNoProcessId;
    }

    /* The process id in decimal. */
    digits[start] = '\0';
    do {
        --start;
        digits[start] = (char)('0' + processId % 10u);
        processId /= 10u;
    } while (processId != 0);

    /* "UPDATER" "NEW" "PROGRAM" PID */
    for (i = 0; i < 3; ++i) {
        if (Append(buffer, bufferSize, &length, "\"") == 0 ||
            Append(buffer, bufferSize, &length, paths[i]) == 0 ||
            Append(buffer, bufferSize, &length, "\" ") == 0) {
            buffer[0] = '\0';
            return kUpdateCallerBufferTooSmall;
        }
    }
    if (Append(buffer, bufferSize, &length, digits + start) == 0) {
        buffer[0] = '\0';
        return kUpdateCallerBufferTooSmall;
    }
    return kUpdateCallerOk;
}

#ifdef _WIN32
/* How long to wait for a half-started updater to be gone after TerminateProcess. */
enum { kEndWaitMs = 10000 };

/* Creates the updater suspended, out of this process's job if the job lets it go. A job
 * that forbids breakaway makes CreateProcessA fail with ERROR_ACCESS_DENIED; the updater is
 * then started in the job, as any child. */
static BOOL CreateSuspendedUpdater(const char* updaterPath, char* commandLine,
                                   PROCESS_INFORMATION* process) {
    STARTUPINFOA startup;
    BOOL created;

    /* The updater inherits no handle, so it holds nothing of this process's files open. */
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    created =
        CreateProcessA(updaterPath, commandLine, NULL, NULL, FALSE,
                       CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB, NULL, NULL, &startup, process);
    if (created == FALSE && GetLastError() == ERROR_ACCESS_DENIED) {
        created = CreateProcessA(updaterPath, commandLine, NULL, NULL, FALSE, CREATE_SUSPENDED,
                                 NULL, NULL, &startup, process);
    }
    return created;
}

/* Ends an updater that never ran and closes its handles, keeping the error code of the step
 * that failed. */
static UpdateCallerResult AbandonUpdater(const PROCESS_INFORMATION* process,
                                         UpdateCallerResult result, uint32_t* systemError) {
    DWORD error = GetLastError();
    if (systemError != NULL) {
        *systemError = error;
    }
    if (TerminateProcess(process->hProcess, 1) != FALSE) {
        (void)WaitForSingleObject(process->hProcess, kEndWaitMs);
    }
    CloseHandle(process->hThread);
    CloseHandle(process->hProcess);
    return result;
}

UpdateCallerResult UpdateCallerStart(const char* updaterPath, const char* newProgramPath,
                                     const char* programPath, uint32_t* updaterProcessId,
                                     uint32_t* systemError) {
    char commandLine[kUpdateCallerCommandLineSize];
    PROCESS_INFORMATION process;
    HANDLE reservation = NULL;
    UpdateCallerResult result;

    if (updaterProcessId != NULL) {
        *updaterProcessId = 0;
    }
    if (systemError != NULL) {
        *systemError = 0;
    }
    result = UpdateCallerComposeCommandLine(updaterPath, newProgramPath, programPath,
                                            GetCurrentProcessId(), commandLine, sizeof commandLine);
    if (result != kUpdateCallerOk) {
        return result;
    }

    if (CreateSuspendedUpdater(updaterPath, commandLine, &process) == FALSE) {
        if (systemError != NULL) {
            *systemError = GetLastError();
        }
        return kUpdateCallerStartFailed;
    }

    /* Before the updater runs, it gets a handle to this process (SYNCHRONIZE only, not
     * inheritable), which it keeps until it ends. While a handle to a process is open, the
     * process's id belongs to it, ended or not: the id on the updater's command line can't be
     * handed to another process before the updater has opened it, however late that is. The
     * updater never uses the handle itself; its end closes it. */
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), process.hProcess, &reservation,
                        SYNCHRONIZE, FALSE, 0) == FALSE) {
        return AbandonUpdater(&process, kUpdateCallerReserveFailed, systemError);
    }
    if (ResumeThread(process.hThread) == (DWORD)-1) {
        return AbandonUpdater(&process, kUpdateCallerResumeFailed, systemError);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (updaterProcessId != NULL) {
        *updaterProcessId = process.dwProcessId;
    }
    return kUpdateCallerOk;
}
#endif

const char* UpdateCallerResultText(UpdateCallerResult result) {
    switch (result) {
    case kUpdateCallerOk:
        return "ok";
    case kUpdateCallerEmptyPath:
        return "a path is empty";
    case kUpdateCallerPathHasQuote:
        return "a path holds a double quote";
    case kUpdateCallerPathTooLong:
        return "a path is longer than 511 bytes";
    case kUpdateCallerNoProcessId:
        return "the process id is 0";
    case kUpdateCallerBufferTooSmall:
        return "the buffer is too small for the command line";
    case kUpdateCallerStartFailed:
        return "the updater could not be started";
    case kUpdateCallerReserveFailed:
        return "the updater could not be given a handle to this process";
    case kUpdateCallerResumeFailed:
        return "the updater could not be resumed";
    }
    return "unknown result";
}
