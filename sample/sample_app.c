/* A sample application that updates itself through the updater. Built twice, as version 1 and
 * version 2 (SAMPLE_VERSION). Each run appends a line about itself to sample.log beside the
 * program (and prints it when it has a standard output). When the next version waits in
 * updates\sample-<version + 1>.exe beside the program, the application starts updater.exe
 * (also beside it) to put that file in its own place, and exits at once so the copy can go on;
 * the updater then starts the new version from the same path. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "update_caller.h"

#ifndef SAMPLE_VERSION
#error "SAMPLE_VERSION must be defined"
#endif

enum { kLineSize = 2048 };

/* Appends line to sample.log in folder, and prints it when there is a standard output. */
static void Report(const char* folder, const char* line) {
    char logPath[MAX_PATH];
    HANDLE out;
    DWORD written = 0;
    FILE* log;

    (void)snprintf(logPath, sizeof logPath, "%s\\sample.log", folder);
    log = fopen(logPath, "ab");
    if (log != NULL) {
        (void)fprintf(log, "%s\r\n", line);
        (void)fclose(log);
    }
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != NULL && out != INVALID_HANDLE_VALUE) {
        WriteFile(out, line, (DWORD)strlen(line), &written, NULL);
        WriteFile(out, "\n", 1, &written, NULL);
    }
}

/* WinMain's parameters are fixed by the platform; none is used. */
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance,
                   LPSTR lpCmdLine, /* NOLINT(readability-non-const-parameter) */
                   int nShowCmd) {
    char self[MAX_PATH] = "";
    char folder[MAX_PATH];
    char updater[MAX_PATH];
    char update[MAX_PATH];
    char commandLine[kUpdateCallerCommandLineSize];
    char line[kLineSize];
    char* lastSlash;
    DWORD length;
    uint32_t updaterId = 0;
    uint32_t error = 0;
    UpdateCallerResult result;

    (void)hInstance;
    (void)hPrevInstance;
    (void)lpCmdLine;
    (void)nShowCmd;

    /* Where this program is: the update and the updater are found beside it. */
    length = GetModuleFileNameA(NULL, self, sizeof self);
    if (length == 0 || length >= sizeof self) {
        return 1;
    }
    memcpy(folder, self, length + 1);
    lastSlash = strrchr(folder, '\\');
    if (lastSlash == NULL) {
        return 1;
    }
    *lastSlash = '\0';
    (void)snprintf(line, sizeof line, "sample version %d, running as %s, command line: %s",
                   SAMPLE_VERSION, self, GetCommandLineA());
    Report(folder, line);

    /* Is the next version there? */
    (void)snprintf(update, sizeof update, "%s\\updates\\sample-%d.exe", folder, SAMPLE_VERSION + 1);
    if (GetFileAttributesA(update) == INVALID_FILE_ATTRIBUTES) {
        (void)snprintf(line, sizeof line, "sample version %d: up to date", SAMPLE_VERSION);
        Report(folder, line);
        return 0;
    }

    /* Hand over to the updater and exit, so that it can replace this file. */
    (void)snprintf(updater, sizeof updater, "%s\\updater.exe", folder);
    (void)UpdateCallerComposeCommandLine(updater, update, self, GetCurrentProcessId(), commandLine,
                                         sizeof commandLine);
    result = UpdateCallerStart(updater, update, self, &updaterId, &error);
    if (result != kUpdateCallerOk) {
        (void)snprintf(line, sizeof line,
                       "sample version %d: cannot start the updater: %s (error %lu)",
                       SAMPLE_VERSION, UpdateCallerResultText(result), (unsigned long)error);
        Report(folder, line);
        return 1;
    }
    (void)snprintf(line, sizeof line, "sample version %d: started the updater (process %lu): %s",
                   SAMPLE_VERSION, (unsigned long)updaterId, commandLine);
    Report(folder, line);
    return 0;
}
