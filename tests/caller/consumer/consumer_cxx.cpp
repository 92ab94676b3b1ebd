// The same header from C++: its declarations have C linkage, so this links against the C
// library.
#include <cstdio>
#include <cstring>

#include "update_caller.h"

extern "C" int CheckFromCxx(void);

int CheckFromCxx(void) {
    char commandLine[kUpdateCallerCommandLineSize];
    UpdateCallerResult result = UpdateCallerComposeCommandLine("u.exe", "n.exe", "p.exe", 0,
                                                               commandLine, sizeof commandLine);
    std::printf("compose from C++ with id 0: %s\n", UpdateCallerResultText(result));
    return result == kUpdateCallerNoProcessId && commandLine[0] == '\0' ? 0 : 1;
}
