#include "update/security_directory.h"

namespace {

// The fields on the way to the security directory, as the PE format places them.
const uint64_t kNewHeaderField = 0x3C;        // the DOS header's e_lfanew
const uint64_t kDosHeaderBytes = 0x40;        // the DOS header as a whole
const uint32_t kPeSignature = 0x00004550;     // "PE\0\0", read as a little-endian field
const uint64_t kSignatureBytes = 4;           // its size
const uint64_t kFileHeaderBytes = 20;         // the COFF file header after it
const uint64_t kSectionCountField = 2;        // NumberOfSections, in the file header
const uint64_t kOptionalSizeField = 16;       // SizeOfOptionalHeader, in the file header
const uint64_t kSectionHeaderBytes = 40;      // each entry of the section table
const uint32_t kMagicPe32 = 0x10B;            // the optional header of a 32-bit image
const uint32_t kMagicPe32Plus = 0x20B;        // the optional header of a 64-bit image
const uint64_t kPe32DirectoryCount = 92;      // NumberOfRvaAndSizes, PE32
const uint64_t kPe32PlusDirectoryCount = 108; // NumberOfRvaAndSizes, PE32+
const uint64_t kDirectoryEntryBytes = 8;      // VirtualAddress and Size
const uint32_t kSecurityDirectoryIndex = 4;   // IMAGE_DIRECTORY_ENTRY_SECURITY
const uint32_t kCertificateHeaderBytes = 8;   // WIN_CERTIFICATE up to its data
const uint64_t kLargestFileEnd = 0xFFFFFFFFu; // the PE format's offsets are 32 bits

// Little-endian fields of the buffer; the caller has made sure they lie within it, so the
// offset fits a size_t.
uint32_t Read16(const unsigned char* bytes, uint64_t at) {
    const size_t index = static_cast<size_t>(at);
    return static_cast<uint32_t>(bytes[index]) | (static_cast<uint32_t>(bytes[index + 1]) << 8);
}

uint32_t Read32(const unsigned char* bytes, uint64_t at) {
    return Read16(bytes, at) | (Read16(bytes, at + 2) << 16);
}

// Whether `length` bytes from `at` lie within the first `size` bytes. Every offset here is at
// most 2^32 plus a few hundred, so the sum can't overflow 64 bits.
bool Within(uint64_t at, uint64_t length, size_t size) {
    return at + length <= static_cast<uint64_t>(size);
}

} // namespace

void ReadSecurityDirectory(const unsigned char* bytes, size_t size, uint64_t fileSize,
                           SecurityDirectory* directory) {
    directory->kind = kHeadersMalformed;
    directory->fileOffset = 0;
    directory->size = 0;
    if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
        directory->kind = kNotPortableExecutable;
        return;
    }
    if (fileSize < size || !Within(0, kDosHeaderBytes, size)) {
        return;
    }

    // The PE signature, where the DOS header says the new header is.
    const uint64_t signature = Read32(bytes, kNewHeaderField);
    if (!Within(signature, kSignatureBytes, size)) {
        return;
    }
    if (Read32(bytes, signature) != kPeSignature) {
        directory->kind = kNotPortableExecutable;
        return;
    }

    // The file header, then the optional header's magic: its kind says where the directories
    // are.
    const uint64_t fileHeader = signature + kSignatureBytes;
    const uint64_t optionalHeader = fileHeader + kFileHeaderBytes;
    if (!Within(optionalHeader, 2, size)) {
        return;
    }
    const uint64_t optionalSize = Read16(bytes, fileHeader + kOptionalSizeField);
    const uint32_t magic = Read16(bytes, optionalHeader);
    uint64_t countField = 0;
    if (magic == kMagicPe32) {
        countField = kPe32DirectoryCount;
    } else if (magic == kMagicPe32Plus) {
        countField = kPe32PlusDirectoryCount;
    } else {
        return;
    }

    // The security entry must lie within the optional header, as its size gives it, and the
    // header must declare at least that many directories.
    const uint64_t entry =
        countField + 4 + static_cast<uint64_t>(kSecurityDirectoryIndex) * kDirectoryEntryBytes;
    if (entry + kDirectoryEntryBytes > optionalSize ||
        !Within(optionalHeader + entry, kDirectoryEntryBytes, size)) {
        return;
    }
    if (Read32(bytes, optionalHeader + countField) <= kSecurityDirectoryIndex) {
        return;
    }
    const uint32_t offset = Read32(bytes, optionalHeader + entry);
    const uint32_t length = Read32(bytes, optionalHeader + entry + 4);
    if (offset == 0 && length == 0) {
        directory->kind = kSecurityDirectoryEmpty;
        return;
    }

    // The certificates lie after the headers and the section table, within the file, and end
    // where a 32-bit offset can still say.
    const uint64_t headersEnd =
        optionalHeader + optionalSize +
        Read16(bytes, fileHeader + kSectionCountField) * kSectionHeaderBytes;
    if (offset == 0 || length < kCertificateHeaderBytes || offset < headersEnd ||
        static_cast<uint64_t>(offset) + length > kLargestFileEnd ||
        static_cast<uint64_t>(offset) + length > fileSize) {
        return;
    }
    directory->kind = kSecurityDirectoryFound;
    directory->fileOffset = offset;
    directory->size = length;
}
