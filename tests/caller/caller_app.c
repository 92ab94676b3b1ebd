/* caller_app: a test application that hands over to an updater through the caller library and
 * exits at once, as an application does.
 *   caller_app.exe UPDATER NEW_PROGRAM STATUS [hold]
 * With "hold" it first opens its own program file for reading, sharing only reading, with an
 * inheritable handle that it keeps open until it exits (as an application may hold its own
 * files). It calls UpdateCallerStart(UPDATER, NEW_PROGRAM, <its own path>). When that worked, it
 * writes the updater's process id in decimal to "<its own path>.updater" (whole or not at all) and
 * exits with STATUS; when it did not, it writes the result's text and the system's error code to
 * "<its own path>.failed" and exits with 100 + the result code. 98: the id could not be
 * written; 99: bad usage, or its program file could not be held. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "update_caller.h"

enum { kFailedBase = 100, kNotReported = 98, kBadUsage = 99, kReportSize = MAX_PATH + 16 };

/* Writes text to path, under another name first, then renamed. Nonzero when it worked. */
static int WriteReport(const char* path, const char* text) {
    char partial[kReportSize];
    FILE* file;

    (void)snprintf(partial, sizeof partial, "%s.partial", path);
    file = fopen(partial, "wb");
    if (file == NULL) {
        return 0;
    }
    (void)fputs(text, file);
    if (fclose(file) != 0) {
        return 0;
    }
    return MoveFileExA(partial, path, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

int main(int argc, char** argv) {
    char self[MAX_PATH];
    char report[kReportSize];
    char text[128];
    DWORD length;
    uint32_t updaterId = 0;
    uint32_t error = 0;
    UpdateCallerResult result;

    if ((argc != 4 && argc != 5) || (argc == 5 && strcmp(argv[4], "hold") != 0)) {
        (void)fprintf(stderr, "usage: caller_app UPDATER NEW_PROGRAM STATUS [hold]\n");
        return kBadUsage;
    }
    length = GetModuleFileNameA(NULL, self, sizeof self);
    if (length == 0 || length >= sizeof self) {
        return kBadUsage;
    }
    if (argc == 5) {
        /* Closed by the exit: only a process that inherited it still holds the file then. */
        SECURITY_ATTRIBUTES inheritable;
        HANDLE held;
        memset(&inheritable, 0, sizeof inheritable);
        inheritable.nLength = sizeof inheritable;
        inheritable.bInheritHandle = TRUE;
        held =
            CreateFileA(self, GENERIC_READ, FILE_SHARE_READ, &inheritable, OPEN_EXISTING, 0, NULL);
        if (held == INVALID_HANDLE_VALUE) {
            return kBadUsage;
        }
        /* cppcheck-suppress resourceLeak ; held until the exit, on purpose */
    }
    result = UpdateCallerStart(argv[1], argv[2], self, &updaterId, &error);
    if (result == kUpdateCallerOk) {
        (void)snprintf(report, sizeof report, "%s.updater", self);
        (void)snprintf(text, sizeof text, "%lu", (unsigned long)updaterId);
        return WriteReport(report, text) != 0 ? (int)strtol(argv[3], NULL, 10) : kNotReported;
    }
    (void)snprintf(report, sizeof report, "%s.failed", self);
    (void)snprintf(text, sizeof text, "%s (error %lu)", UpdateCallerResultText(result),
                   (unsigned long)error);
    (void)WriteReport(report, text);
    return kFailedBase + (int)result;
}
