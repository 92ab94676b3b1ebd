// Checks a new program file before the application hands it to the updater
// (CheckNewProgramFile), by the updater's own checks: its signature check where the program
// file is signed, and, where the program file is a Windows program, its check that the new file
// is a whole program of a machine the system runs (CheckWholeProgram). Written against the
// Platform table alone, so that the host tests run it on the model of the platform.
#ifndef UPDATE_CALLER_NEW_FILE_CHECK_H
#define UPDATE_CALLER_NEW_FILE_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "update/platform.h"
#include "update_caller.h"

// Checks the new file at newProgramPath against the program file at programPath, as
// UpdateCallerCheck documents, through platform. Returns kUpdateCallerOk or why not, with
// *systemError the code that says why (0 if there is none).
UpdateCallerResult CheckNewProgramFile(const char* newProgramPath, const char* programPath,
                                       const Platform* platform, uint32_t* systemError);

#endif
