// Checks a new program file before the application hands it to the updater
// (CheckNewProgramFile): by the updater's own signature check where the program file is
// signed, and, where the program file is a Windows program, whether the new file is a whole
// one of the same machine (ReadProgramImage reads the headers that tells from). Written against
// the Platform table alone, so that the host tests run it on the model of the platform.
#ifndef UPDATE_CALLER_NEW_FILE_CHECK_H
#define UPDATE_CALLER_NEW_FILE_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "update/platform.h"
#include "update_caller.h"

enum ProgramImageKind {
    kImageNotProgram, // no "MZ" at the start, or no PE signature where its header points
    kImageUnreadable, // MZ and PE, but headers that lie past the bytes read or make no sense
    kImageProgram,    // a PE file whose headers were read: machine and dataEnd hold them
};

struct ProgramImage {
    ProgramImageKind kind;
    uint16_t machine; // the PE header's Machine (0x14C x86, 0x8664 x64, 0xAA64 ARM64, ...)
    uint64_t dataEnd; // where the headers and the furthest section's raw data end in the file
};

// Reads what the first `size` bytes of a file say of it as a program into *image. Only those
// bytes are read: headers and a section table that end past them are unreadable.
void ReadProgramImage(const unsigned char* bytes, size_t size, ProgramImage* image);

// Checks the new file at newProgramPath against the program file at programPath, as
// UpdateCallerCheck documents, through platform. Returns kUpdateCallerOk or why not, with
// *systemError the code that says why (0 if there is none).
UpdateCallerResult CheckNewProgramFile(const char* newProgramPath, const char* programPath,
                                       const Platform* platform, uint32_t* systemError);

#endif
