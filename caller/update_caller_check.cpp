// UpdateCallerCheck and UpdateCallerCheckSelf: the new file checked by CheckNewProgramFile
// through the Win32 calls, the same table the updater runs on.
#include "update_caller.h"

#include <windows.h>

#include "new_file_check.h"
#include "win32/platform_win32.h"

extern "C" UpdateCallerResult UpdateCallerCheck(const char* newProgramPath, const char* programPath,
                                                uint32_t* systemError) {
    uint32_t error = 0;
    const UpdateCallerResult result =
        CheckNewProgramFile(newProgramPath, programPath, Win32Platform(), &error);
    if (systemError != 0) {
        *systemError = error;
    }
    return result;
}

extern "C" UpdateCallerResult UpdateCallerCheckSelf(const char* newProgramPath,
                                                    uint32_t* systemError) {
    if (systemError != 0) {
        *systemError = 0;
    }
    // One byte more than a path may take: a path that fills it is too long.
    char programPath[kUpdateCallerMaxPathChars + 2];
    const DWORD length = ::GetModuleFileNameA(0, programPath, sizeof programPath);
    if (length == 0) {
        if (systemError != 0) {
            *systemError = ::GetLastError();
        }
        return kUpdateCallerNoProgramPath;
    }
    if (length > kUpdateCallerMaxPathChars) {
        return kUpdateCallerPathTooLong;
    }
    return UpdateCallerCheck(newProgramPath, programPath, systemError);
}
