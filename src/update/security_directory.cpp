// Reads a PE file's security directory from its first bytes.
#include "update/security_directory.h"

namespace {

// The fields on the way to the security directory, as the PE format places them.
const size_t kNewHeaderField = 0x3C;             // the DOS header's e_lfanew
const size_t kDosHeaderBytes = 0x40;             // the DOS header as a whole
const uint32_t kPeSignature = 0x00004550;        // "PE\0\0", read as a little-endian field
const size_t kSignatureBytes = 4;                // its size
const size_t kFileHeaderBytes = 20;              // the COFF file header after it
const size_t kSectionCountField = 2;             // NumberOfSections, in the file header
const size_t kOptionalSizeField = 16;            // SizeOfOptionalHeader, in the file header
const size_t kSectionHeaderBytes = 40;           // each entry of the section table
const uint32_t kMagicPe32 = 0x10B;               // the optional header of a 32-bit image
const uint32_t kMagicPe32Plus = 0x20B;           // the optional header of a 64-bit image
const size_t kPe32DirectoryCountField = 92;      // NumberOfRvaAndSizes, in a PE32 one
const size_t kPe32PlusDirectoryCountField = 108; // NumberOfRvaAndSizes, in a PE32+ one
const size_t kDirectoryEntryBytes = 8;           // VirtualAddress and Size
const uint32_t kSecurityDirectoryIndex = 4;      // IMAGE_DIRECTORY_ENTRY_SECURITY
const uint32_t kLargestFileEnd = 0xFFFFFFFFu;    // the PE format's offsets are 32 bits

// Return little-endian fields of the buffer; the caller has made sure they lie within it.
uint32_t Read16(const unsigned char* bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8);
}

uint32_t Read32(const unsigned char* bytes, size_t at) {
    return ReadLittleEndian32(bytes + at);
}

// Returns true if `length` bytes from `at` lie within the first `size` bytes, without a sum
// that could wrap around.
bool Within(size_t at, size_t length, size_t size) {
    return at <= size && length <= size - at;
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

    // The PE signature, where the DOS header says the new header is. From here on every
    // offset lies within the buffer plus a few hundred bytes, and every sum stays far from
    // wrapping around.
    const uint32_t newHeader = Read32(bytes, kNewHeaderField);
    if (!Within(newHeader, kSignatureBytes, size)) {
        return;
    }
    const size_t signature = newHeader;
    if (Read32(bytes, signature) != kPeSignature) {
        directory->kind = kNotPortableExecutable;
        return;
    }

    // The file header, then the optional header's magic: its kind says where the directories
    // are.
    const size_t fileHeader = signature + kSignatureBytes;
    const size_t optionalHeader = fileHeader + kFileHeaderBytes;
    if (!Within(optionalHeader, 2, size)) {
        return;
    }
    const size_t optionalSize = Read16(bytes, fileHeader + kOptionalSizeField);
    const uint32_t magic = Read16(bytes, optionalHeader);
    size_t countField = 0;
    if (magic == kMagicPe32) {
        countField = kPe32DirectoryCountField;
    } else if (magic == kMagicPe32Plus) {
        countField = kPe32PlusDirectoryCountField;
    } else {
        return;
    }

    // A header that declares no more than four directories has no security entry, so no
    // signature (the system runs such a program). Otherwise the entry must lie within the
    // optional header, as its size gives it.
    if (countField + 4 > optionalSize || !Within(optionalHeader + countField, 4, size)) {
        return;
    }
    if (Read32(bytes, optionalHeader + countField) <= kSecurityDirectoryIndex) {
        directory->kind = kSecurityDirectoryEmpty;
        return;
    }
    const size_t entry = countField + 4 + kSecurityDirectoryIndex * kDirectoryEntryBytes;
    if (entry + kDirectoryEntryBytes > optionalSize ||
        !Within(optionalHeader + entry, kDirectoryEntryBytes, size)) {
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
    const size_t headersEnd = optionalHeader + optionalSize +
                              Read16(bytes, fileHeader + kSectionCountField) * kSectionHeaderBytes;
    if (offset == 0 || length < kCertificateHeaderBytes || offset < headersEnd ||
        length > kLargestFileEnd - offset || static_cast<uint64_t>(offset) + length > fileSize) {
        return;
    }
    directory->kind = kSecurityDirectoryFound;
    directory->fileOffset = offset;
    directory->size = length;
}
