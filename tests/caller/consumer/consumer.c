/* consumer: a program built against the installed caller library, in C (this file) and C++
 * (consumer_cxx.cpp). It composes a command line and starts an updater that does not exist,
 * and prints what it got; exit status 0 when both came out as they must. */
#include <stdio.h>
#include <string.h>

#include "update_caller.h"

int CheckFromCxx(void);

int main(void) {
    char commandLine[kUpdateCallerCommandLineSize];
    uint32_t updaterId = 1;
    uint32_t error = 0;
    UpdateCallerResult result;
    int failed = 0;

    result =
        UpdateCallerComposeCommandLine("C:\\App\\updater.exe", "C:\\Temp\\app-2.exe",
                                       "C:\\App\\app.exe", 4242, commandLine, sizeof commandLine);
    (void)printf("compose: %s: %s\n", UpdateCallerResultText(result), commandLine);
    if (result != kUpdateCallerOk ||
        strcmp(commandLine,
               "\"C:\\App\\updater.exe\" \"C:\\Temp\\app-2.exe\" \"C:\\App\\app.exe\" 4242") != 0) {
        failed = 1;
    }

    /* No such updater in the current folder: the start fails with the system's code 2. */
    result = UpdateCallerStart("missing-updater.exe", "new.exe", "app.exe", &updaterId, &error);
    (void)printf("start: %s (error %lu)\n", UpdateCallerResultText(result), (unsigned long)error);
    if (result != kUpdateCallerStartFailed || error != 2 || updaterId != 0) {
        failed = 1;
    }

    if (CheckFromCxx() != 0) {
        failed = 1;
    }
    (void)printf("%s\n", failed ? "FAILED" : "PASS");
    return failed;
}
