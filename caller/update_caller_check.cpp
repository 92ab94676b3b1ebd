// UpdateCallerCheck: the new file checked by CheckNewProgramFile through the Win32 calls, the
// same table the updater runs on.
#include "update_caller.h"

#include "new_file_check.h"
#include "update/platform_win32.h"

extern "C" UpdateCallerResult UpdateCallerCheck(const char* newProgramPath,
                                                const char* programPath, uint32_t* systemError) {
    uint32_t error = 0;
    const UpdateCallerResult result =
        CheckNewProgramFile(newProgramPath, programPath, Win32Platform(), &error);
    if (systemError != 0) {
        *systemError = error;
    }
    return result;
}
