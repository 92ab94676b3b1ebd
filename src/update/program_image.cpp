// Reads a PE file's headers for its machine and where its data ends, and checks that a file is
// a whole program of a machine this system runs.
#include "update/program_image.h"

#include "update/security_directory.h"

namespace {

const size_t kFileHeaderBytes = 20;    // IMAGE_FILE_HEADER
const size_t kSectionHeaderBytes = 40; // IMAGE_SECTION_HEADER
const size_t kSymbolBytes = 18;        // IMAGE_SYMBOL
const size_t kSizeOfHeadersAt = 60;    // in both kinds of optional header
const size_t kMzLfanewAt = 0x3C;
// The largest offset a read of the platform's can start at.
const uint64_t kLargestOffset = 0xFFFFFFFFu;

uint16_t Read16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The first bytes of the file whose headers are read, out of the stack (a page).
unsigned char gImageHeaders[kSecurityDirectoryReadBytes];

// Returns whether a program of machine runs here: the installed program's own machine, x86
// (which every Windows this updater runs on runs) or the system's native one.
bool RunsHere(uint16_t machine, uint16_t installedMachine, const Platform* platform) {
    if (machine == installedMachine || machine == kMachineX86) {
        return true;
    }
    uint16_t processMachine = 0;
    uint16_t nativeMachine = 0;
    return platform->IsWow64Process2(platform->context, &processMachine, &nativeMachine) != 0 &&
           nativeMachine != 0 && machine == nativeMachine;
}

} // namespace

uint32_t ReadUpTo(PlatformHandle file, uint64_t offset, void* buffer, uint32_t size,
                  const Platform* platform, uint32_t* read) {
    *read = 0;
    if (offset >= kAtFilePointer) {
        return 0;
    }
    if (platform->ReadFile(platform->context, file, static_cast<uint32_t>(offset), buffer, size,
                           read) == 0) {
        const uint32_t error = LastCallError(platform);
        *read = 0;
        return error == kErrorHandleEof ? 0 : error;
    }
    return 0;
}

void ReadProgramImage(const unsigned char* bytes, size_t size, ProgramImage* image) {
    image->kind = kImageNotProgram;
    image->machine = 0;
    image->dataEnd = 0;
    image->symbolsEnd = 0;
    // The headers up to the optional header's directories, and the certificate table, as the
    // signature check reads them: where they can be read, the DOS header, the PE signature,
    // the file header and the optional header up to its security entry lie within the bytes.
    SecurityDirectory directory;
    ReadSecurityDirectory(bytes, size, kLargestOffset, &directory);
    if (directory.kind == kNotPortableExecutable) {
        return;
    }
    image->kind = kImageUnreadable;
    if (directory.kind == kHeadersMalformed) {
        return;
    }
    const size_t fileHeader = ReadLittleEndian32(bytes + kMzLfanewAt) + 4;
    const unsigned char* header = bytes + fileHeader;
    const uint16_t sections = Read16(header + 2);
    const size_t optionalAt = fileHeader + kFileHeaderBytes;
    const size_t tableAt = optionalAt + Read16(header + 16);
    if (tableAt > size || (size - tableAt) / kSectionHeaderBytes < sections) {
        return;
    }
    uint64_t dataEnd = ReadLittleEndian32(bytes + optionalAt + kSizeOfHeadersAt);
    for (size_t i = 0; i < sections; ++i) {
        const unsigned char* section = bytes + tableAt + i * kSectionHeaderBytes;
        const uint32_t rawSize = ReadLittleEndian32(section + 16);
        const uint64_t end = static_cast<uint64_t>(ReadLittleEndian32(section + 20)) + rawSize;
        if (rawSize != 0 && end > dataEnd) {
            dataEnd = end;
        }
    }
    // The certificate table lies past the sections, in none of them.
    const uint64_t tableEnd = static_cast<uint64_t>(directory.fileOffset) + directory.size;
    image->dataEnd = tableEnd > dataEnd ? tableEnd : dataEnd;
    const uint32_t symbolsAt = ReadLittleEndian32(header + 8);
    if (symbolsAt != 0) {
        image->symbolsEnd =
            symbolsAt + static_cast<uint64_t>(ReadLittleEndian32(header + 12)) * kSymbolBytes;
    }
    image->kind = kImageProgram;
    image->machine = Read16(header);
}

WholeProgramAnswer CheckWholeProgram(PlatformHandle file, uint16_t installedMachine,
                                     const Platform* platform, uint32_t* error) {
    uint32_t read = 0;
    *error = ReadUpTo(file, 0, gImageHeaders, sizeof gImageHeaders, platform, &read);
    if (*error != 0) {
        return kProgramReadFailed;
    }
    ProgramImage image;
    ReadProgramImage(gImageHeaders, read, &image);
    *error = kErrorBadExeFormat;
    if (image.kind != kImageProgram) {
        return kNotAProgram;
    }
    // The string table after the symbols: its size (which counts its own four bytes) first.
    uint64_t dataEnd = image.dataEnd;
    if (image.symbolsEnd != 0) {
        unsigned char size[4];
        *error = ReadUpTo(file, image.symbolsEnd, size, sizeof size, platform, &read);
        if (*error != 0) {
            return kProgramReadFailed;
        }
        *error = kErrorBadExeFormat;
        if (read != sizeof size) {
            return kProgramCut;
        }
        const uint32_t stringsSize = ReadLittleEndian32(size);
        const uint64_t end = image.symbolsEnd + (stringsSize > sizeof size ? stringsSize : 4);
        dataEnd = end > dataEnd ? end : dataEnd;
    }
    // The file's last byte of data must be there: one byte read where it lies.
    if (dataEnd > 0) {
        unsigned char last = 0;
        *error = ReadUpTo(file, dataEnd - 1, &last, 1, platform, &read);
        if (*error != 0) {
            return kProgramReadFailed;
        }
        *error = kErrorBadExeFormat;
        if (read != 1) {
            return kProgramCut;
        }
    }
    if (!RunsHere(image.machine, installedMachine, platform)) {
        *error = kErrorExeMachineTypeMismatch;
        return kOtherMachine;
    }
    *error = 0;
    return kWholeProgram;
}
