// Tells whether a file is a whole Windows program that this system runs (CheckWholeProgram),
// from its PE headers (ReadProgramImage), through one open file: a download cut short, a page
// of text saved under a program's name or a build for another machine is no update of a
// Windows program. Written against the Platform table alone.
#ifndef UPDATER_PROGRAM_IMAGE_H
#define UPDATER_PROGRAM_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "update/platform.h"

enum ProgramImageKind {
    kImageNotProgram, // no "MZ" at the start, or no PE signature where its header points
    kImageUnreadable, // MZ and PE, but headers that lie past the bytes read or make no sense
    kImageProgram,    // a PE file whose headers were read: the fields below hold them
};

// What a file's headers say of it as a program.
struct ProgramImage {
    ProgramImageKind kind;
    uint16_t machine; // the file header's Machine (0x14C x86, 0x8664 x64, 0xAA64 ARM64, ...)
    // Where the headers, the furthest section's raw data and the certificate table end in the
    // file (a certificate table lies past the sections, in no section).
    uint64_t dataEnd;
    // Where the COFF symbol table ends (its string table follows, its size first), or 0 where
    // the file header names none.
    uint64_t symbolsEnd;
};

// Returns the last error of the call that failed, or TRUST_E_FAIL if it left none, so that a
// failure never shows as success.
inline uint32_t LastCallError(const Platform* platform) {
    const uint32_t error = platform->GetLastError(platform->context);
    return error != 0 ? error : kTrustFailure;
}

// Reads up to size bytes of the open file at offset into buffer; *read receives how many there
// were (0 at or past the end). An offset the platform's read can't be given reads nothing: one
// past 32 bits, and 0xFFFFFFFF, which stands for the file pointer (no PE offset reaches it).
// Returns 0, or the read's error.
uint32_t ReadUpTo(PlatformHandle file, uint64_t offset, void* buffer, uint32_t size,
                  const Platform* platform, uint32_t* read);

// Reads what the first `size` bytes of a file say of it as a program into *image. Only those
// bytes are read: headers and a section table that end past them are unreadable.
void ReadProgramImage(const unsigned char* bytes, size_t size, ProgramImage* image);

// What CheckWholeProgram found.
enum WholeProgramAnswer {
    kWholeProgram,      // a whole program of a machine this system runs
    kNotAProgram,       // no Windows program, or one whose headers can't be read
    kProgramCut,        // a Windows program whose data ends past the end of the file
    kOtherMachine,      // a whole program of a machine this system does not run
    kProgramReadFailed, // a read failed
};

// Checks that the open file is a whole Windows program this system runs: its headers
// readable, every section's raw data, the COFF symbol table and its string table (where the
// header names one) and the certificate table within the file, and its machine the installed
// program's (installedMachine), x86 or the system's own (IsWow64Process2's native machine).
// The file is read at offsets only (which moves its file pointer). Returns the answer,
// with *error the system's code for it: 0, ERROR_BAD_EXE_FORMAT, ERROR_EXE_MACHINE_TYPE_MISMATCH
// or the failed read's error.
WholeProgramAnswer CheckWholeProgram(PlatformHandle file, uint16_t installedMachine,
                                     const Platform* platform, uint32_t* error);

#endif
