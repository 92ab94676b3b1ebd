// Checks a new program file as the updater will, with the updater's own signature check, and
// reads a PE file's headers for its machine and where its data ends.
#include "new_file_check.h"

#include "update/check_signature.h"
#include "update/security_directory.h"

namespace {

const uint16_t kOptionalHeader32 = 0x10B; // IMAGE_NT_OPTIONAL_HDR32_MAGIC
const uint16_t kOptionalHeader64 = 0x20B; // IMAGE_NT_OPTIONAL_HDR64_MAGIC
const size_t kFileHeaderBytes = 20;       // IMAGE_FILE_HEADER
const size_t kSectionHeaderBytes = 40;    // IMAGE_SECTION_HEADER
const size_t kSizeOfHeadersAt = 60;       // in both kinds of optional header
const size_t kMzLfanewAt = 0x3C;

uint16_t Read16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The first bytes of the file whose headers are read, out of the stack (a page).
unsigned char gHeaders[kSecurityDirectoryReadBytes];

// Returns the last error of the call that failed, or TRUST_E_FAIL if it left none.
uint32_t LastError(const Platform* platform) {
    const uint32_t error = platform->GetLastError(platform->context);
    return error != 0 ? error : kTrustFailure;
}

// Reads the headers of the open file into *image. Returns 0, or the read's error.
uint32_t ReadImageOf(PlatformHandle file, const Platform* platform, ProgramImage* image) {
    uint32_t read = 0;
    if (platform->ReadFile(platform->context, file, 0, gHeaders, sizeof gHeaders, &read) == 0) {
        const uint32_t error = LastError(platform);
        if (error != kErrorHandleEof) {
            return error;
        }
        read = 0; // an empty file
    }
    ReadProgramImage(gHeaders, read, image);
    return 0;
}

// Opens path to read, others allowed to read it only, as the updater's check opens files.
PlatformHandle OpenToRead(const char* path, const Platform* platform) {
    return platform->CreateFileA(platform->context, path, kGenericRead, kFileShareRead,
                                 kOpenExisting, 0);
}

// Reads the headers of the file at path into *image. Returns 0, or the error.
uint32_t ReadImageAt(const char* path, const Platform* platform, ProgramImage* image) {
    PlatformHandle file = OpenToRead(path, platform);
    if (file == 0) {
        return LastError(platform);
    }
    const uint32_t error = ReadImageOf(file, platform, image);
    platform->CloseHandle(platform->context, file);
    return error;
}

// Checks that the open file is a whole Windows program for machine. Returns kUpdateCallerOk
// or why not, with *systemError set.
UpdateCallerResult CheckWholeProgram(PlatformHandle file, uint16_t machine,
                                     const Platform* platform, uint32_t* systemError) {
    ProgramImage image;
    *systemError = ReadImageOf(file, platform, &image);
    if (*systemError != 0) {
        return kUpdateCallerCheckFailed;
    }
    *systemError = kErrorBadExeFormat;
    if (image.kind != kImageProgram) {
        return kUpdateCallerNotAProgram;
    }
    if (image.machine != machine) {
        return kUpdateCallerOtherMachine;
    }
    // The file's last byte of data must be there: one byte read where it lies.
    if (image.dataEnd > 0) {
        if (image.dataEnd > 0xFFFFFFFFu) {
            return kUpdateCallerProgramCut;
        }
        unsigned char last = 0;
        uint32_t read = 0;
        if (platform->ReadFile(platform->context, file, static_cast<uint32_t>(image.dataEnd - 1),
                               &last, 1, &read) == 0) {
            const uint32_t error = LastError(platform);
            if (error != kErrorHandleEof) {
                *systemError = error;
                return kUpdateCallerCheckFailed;
            }
            read = 0;
        }
        if (read != 1) {
            return kUpdateCallerProgramCut;
        }
    }
    *systemError = 0;
    return kUpdateCallerOk;
}

} // namespace

void ReadProgramImage(const unsigned char* bytes, size_t size, ProgramImage* image) {
    image->kind = kImageNotProgram;
    image->machine = 0;
    image->dataEnd = 0;
    if (size < kMzLfanewAt + 4 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return;
    }
    const uint32_t peAt = ReadLittleEndian32(bytes + kMzLfanewAt);
    // The PE signature, the file header and the optional header's magic.
    if (peAt > size || size - peAt < 4 + kFileHeaderBytes + 2) {
        image->kind = kImageUnreadable;
        return;
    }
    const unsigned char* pe = bytes + peAt;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
        return;
    }
    image->kind = kImageUnreadable;
    const uint16_t sections = Read16(pe + 6);
    const uint16_t optionalSize = Read16(pe + 20);
    const size_t optionalAt = peAt + 4 + kFileHeaderBytes;
    const uint16_t magic = Read16(bytes + optionalAt);
    if ((magic != kOptionalHeader32 && magic != kOptionalHeader64) ||
        optionalSize < kSizeOfHeadersAt + 4) {
        return;
    }
    const size_t tableAt = optionalAt + optionalSize;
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
    image->kind = kImageProgram;
    image->machine = Read16(pe + 4);
    image->dataEnd = dataEnd;
}

UpdateCallerResult CheckNewProgramFile(const char* newProgramPath, const char* programPath,
                                       const Platform* platform, uint32_t* systemError) {
    *systemError = 0;
    if (newProgramPath == 0 || newProgramPath[0] == '\0' || programPath == 0 ||
        programPath[0] == '\0') {
        return kUpdateCallerEmptyPath;
    }
    // Who signed the program file, read as the updater reads it; a signature that can't be
    // read refuses any new file there too.
    InstalledSignature installed;
    ReadInstalledSignature(programPath, platform, &installed, 0);
    if (installed.kind == kInstalledMissing) {
        *systemError = installed.errorCode;
        return kUpdateCallerCheckFailed;
    }
    if (installed.kind == kInstalledUnread) {
        *systemError = installed.errorCode;
        return kUpdateCallerSignatureRefused;
    }
    ProgramImage program;
    *systemError = ReadImageAt(programPath, platform, &program);
    if (*systemError != 0) {
        return kUpdateCallerCheckFailed;
    }

    // The new file held for reading only, while both checks read it.
    PlatformHandle file = OpenToRead(newProgramPath, platform);
    if (file == 0) {
        *systemError = LastError(platform);
        return kUpdateCallerCheckFailed;
    }
    UpdateCallerResult result = kUpdateCallerOk;
    if (installed.kind == kInstalledSigned) {
        *systemError = CheckCopySignature(newProgramPath, file, &installed.publisher,
                                          kMaxSignatureBytes, platform);
        if (*systemError != 0) {
            result = kUpdateCallerSignatureRefused;
        }
    }
    if (result == kUpdateCallerOk && program.kind == kImageProgram) {
        result = CheckWholeProgram(file, program.machine, platform, systemError);
    }
    platform->CloseHandle(platform->context, file);
    return result;
}
