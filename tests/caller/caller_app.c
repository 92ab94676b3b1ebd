/* caller_app: a test application that hands over to an updater through the caller library and
 * exits at once, as an application does.
 *   caller_app.exe UPDATER NEW_PROGRAM STATUS
 * It calls StartUpdater(UPDATER, NEW_PROGRAM, <its own path>) and exits with STATUS when that
 * worked, with 100 + the result code when it did not (then also writing the result's text and
 * the system's error code to "<its own path>.failed"). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "update_caller.h"

enum { kFailedBase = 100, kBadUsage = 99 };

int main(int argc, char** argv) {
    char self[MAX_PATH];
    char report[MAX_PATH + 16];
    DWORD length;
    uint32_t updaterId = 0;
    uint32_t error = 0;
    UpdateCallerResult result;
    FILE* file;

    if (argc != 4) {
        (void)fprintf(stderr, "usage: caller_app UPDATER NEW_PROGRAM STATUS\n");
        return kBadUsage;
    }
    length = GetModuleFileNameA(NULL, self, sizeof self);
    if (length == 0 || length >= sizeof self) {
        return kBadUsage;
    }
    result = StartUpdater(argv[1], argv[2], self, &updaterId, &error);
    if (result == kUpdateCallerOk) {
        return (int)strtol(argv[3], NULL, 10);
    }
    (void)snprintf(report, sizeof report, "%s.failed", self);
    file = fopen(report, "wb");
    if (file != NULL) {
        (void)fprintf(file, "%s (error %lu)", UpdateCallerResultText(result), (unsigned long)error);
        (void)fclose(file);
    }
    return kFailedBase + (int)result;
}
