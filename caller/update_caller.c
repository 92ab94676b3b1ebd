/* The caller library: the updater's command line composed and checked, the updater started
 * suspended, given a handle to this process and resumed with the new file's path in its
 * environment, this process's own paths, the path taken back after a restart, and the results'
 * texts. The check of a new file is update_caller_check.cpp's: this file and the header alone
 * make the library without it. */
#include "update_caller.h"

#include <stdlib.h>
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

/* Creates the updater suspended (CreateSuspendedUpdater) with UPDATE_CALLER_NEW_FILE_VARIABLE
 * set to newProgramPath in the environment it copies from this process, then gives this
 * process's environment its earlier value (or none) again. Returns whether it was created,
 * with CreateProcessA's error as the last error if not. */
static BOOL CreateWithNewFilePath(const char* updaterPath, char* commandLine,
                                  const char* newProgramPath, PROCESS_INFORMATION* process) {
    char earlier[kUpdateCallerMaxPathChars + 1];
    DWORD earlierLength;
    BOOL created;
    DWORD error;

    earlierLength =
        GetEnvironmentVariableA(UPDATE_CALLER_NEW_FILE_VARIABLE, earlier, (DWORD)sizeof earlier);
    if (SetEnvironmentVariableA(UPDATE_CALLER_NEW_FILE_VARIABLE, newProgramPath) == FALSE) {
        return FALSE;
    }
    created = CreateSuspendedUpdater(updaterPath, commandLine, process);
    error = GetLastError();
    /* A value too long for the buffer is no path the library set: it is not kept. */
    (void)SetEnvironmentVariableA(UPDATE_CALLER_NEW_FILE_VARIABLE,
                                  earlierLength > 0 && earlierLength < sizeof earlier ? earlier
                                                                                      : NULL);
    SetLastError(error);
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

    if (CreateWithNewFilePath(updaterPath, commandLine, newProgramPath, &process) == FALSE) {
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

/* Writes this process's program path to path (kUpdateCallerMaxPathChars + 1 bytes) and
 * returns kUpdateCallerOk, or why not. */
static UpdateCallerResult OwnProgramPath(char* path, uint32_t* systemError) {
    /* One byte more than a path may take: a path that fills it is too long. */
    char found[kUpdateCallerMaxPathChars + 2];
    DWORD length = GetModuleFileNameA(NULL, found, (DWORD)sizeof found);
    if (length == 0) {
        if (systemError != NULL) {
            *systemError = GetLastError();
        }
        return kUpdateCallerNoProgramPath;
    }
    if (length > kUpdateCallerMaxPathChars) {
        return kUpdateCallerPathTooLong;
    }
    memcpy(path, found, length + 1);
    return kUpdateCallerOk;
}

/* Returns where the name of path starts: after its last backslash or slash, read in the ANSI
 * code page (a double-byte character's second byte may be a backslash). */
static size_t NameStart(const char* path) {
    size_t start = 0;
    size_t i = 0;
    while (path[i] != '\0') {
        if (IsDBCSLeadByte((BYTE)path[i]) != FALSE && path[i + 1] != '\0') {
            i += 2;
            continue;
        }
        if (path[i] == '\\' || path[i] == '/') {
            start = i + 1;
        }
        ++i;
    }
    return start;
}

UpdateCallerResult UpdateCallerStartSelf(const char* newProgramPath, uint32_t* updaterProcessId,
                                         uint32_t* systemError) {
    static const char kUpdaterName[] = "updater.exe";
    char programPath[kUpdateCallerMaxPathChars + 1];
    char updaterPath[kUpdateCallerMaxPathChars + 1];
    UpdateCallerResult result;
    size_t folderLength;

    if (updaterProcessId != NULL) {
        *updaterProcessId = 0;
    }
    if (systemError != NULL) {
        *systemError = 0;
    }
    result = OwnProgramPath(programPath, systemError);
    if (result != kUpdateCallerOk) {
        return result;
    }
    folderLength = NameStart(programPath);
    if (folderLength + sizeof kUpdaterName > sizeof updaterPath) {
        return kUpdateCallerPathTooLong;
    }
    memcpy(updaterPath, programPath, folderLength);
    memcpy(updaterPath + folderLength, kUpdaterName, sizeof kUpdaterName);
    return UpdateCallerStart(updaterPath, newProgramPath, programPath, updaterProcessId,
                             systemError);
}

UpdateCallerResult UpdateCallerTakeNewFilePath(char* buffer, size_t bufferSize) {
    DWORD length;
    DWORD size;

    if (buffer == NULL || bufferSize == 0) {
        return kUpdateCallerBufferTooSmall;
    }
    buffer[0] = '\0';
    size = bufferSize > 0xFFFFu ? 0xFFFFu : (DWORD)bufferSize;
    length = GetEnvironmentVariableA(UPDATE_CALLER_NEW_FILE_VARIABLE, buffer, size);
    if (length == 0) {
        buffer[0] = '\0';
        return kUpdateCallerNoNewFilePath;
    }
    if (length >= size) {
        buffer[0] = '\0';
        return kUpdateCallerBufferTooSmall;
    }
    /* Out of the C runtime's copy (getenv, _spawn, system) and out of the system's
     * (CreateProcess). */
    (void)_putenv(UPDATE_CALLER_NEW_FILE_VARIABLE "=");
    (void)SetEnvironmentVariableA(UPDATE_CALLER_NEW_FILE_VARIABLE, NULL);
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
    case kUpdateCallerSignatureRefused:
        return "the updater would refuse the new file's signature";
    case kUpdateCallerNotAProgram:
        return "the new file is not a Windows program";
    case kUpdateCallerProgramCut:
        return "the new file is a Windows program cut short";
    case kUpdateCallerOtherMachine:
        return "the new file is a program for another machine";
    case kUpdateCallerCheckFailed:
        return "a file could not be read for the check";
    case kUpdateCallerNoProgramPath:
        return "this program's own path could not be found";
    case kUpdateCallerNoNewFilePath:
        return "no new file's path was handed over";
    }
    return "unknown result";
}
