#include "update_caller.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

/* Whether path can be carried by the command line; kUpdateCallerOk if so. */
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

/* Appends text at *length, if it fits with the terminator; false when it doesn't. */
static int Append(char* buffer, size_t bufferSize, size_t* length, const char* text) {
    size_t textLength = strlen(text);
    if (textLength >= bufferSize - *length) {
        return 0;
    }
    memcpy(buffer + *length, text, textLength + 1);
    *length += textLength;
    return 1;
}

UpdateCallerResult ComposeUpdaterCommandLine(const char* updaterPath, const char* newProgramPath,
                                             const char* programPath, uint32_t processId,
                                             char* buffer, size_t bufferSize) {
    const char* paths[3];
    char digits[11]; /* 4294967295 and the terminator */
    size_t start = sizeof digits - 1;
    size_t length = 0;
    size_t i;

    if (buffer == NULL || bufferSize == 0) {
        return kUpdateCallerResultTooLong;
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
        if (!Append(buffer, bufferSize, &length, "\"") ||
            !Append(buffer, bufferSize, &length, paths[i]) ||
            !Append(buffer, bufferSize, &length, "\" ")) {
            buffer[0] = '\0';
            return kUpdateCallerResultTooLong;
        }
    }
    if (!Append(buffer, bufferSize, &length, digits + start)) {
        buffer[0] = '\0';
        return kUpdateCallerResultTooLong;
    }
    return kUpdateCallerOk;
}

#ifdef _WIN32
UpdateCallerResult StartUpdater(const char* updaterPath, const char* newProgramPath,
                                const char* programPath, uint32_t* updaterProcessId,
                                uint32_t* systemError) {
    char commandLine[kUpdateCallerCommandLineSize];
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    UpdateCallerResult result;

    if (updaterProcessId != NULL) {
        *updaterProcessId = 0;
    }
    if (systemError != NULL) {
        *systemError = 0;
    }
    result = ComposeUpdaterCommandLine(updaterPath, newProgramPath, programPath,
                                       GetCurrentProcessId(), commandLine, sizeof commandLine);
    if (result != kUpdateCallerOk) {
        return result;
    }

    /* The updater inherits no handle, so it holds nothing of this process's files open. */
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(updaterPath, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                        &process)) {
        if (systemError != NULL) {
            *systemError = GetLastError();
        }
        return kUpdateCallerStartFailed;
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
    case kUpdateCallerResultTooLong:
        return "the command line does not fit its buffer";
    case kUpdateCallerStartFailed:
        return "the updater could not be started";
    }
    return "unknown result";
}
