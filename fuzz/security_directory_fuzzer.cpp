// ReadSecurityDirectory on any bytes and any file size: it reads only the bytes it is given,
// changes none, and says what the oracle says (the kind, and for a signature where it lies,
// always within the file); and ReadProgramImage on the same bytes, which reads only them too.
//
// Input: the file's size (8 bytes, little-endian), then its first bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oracle.h"
#include "update/program_image.h"
#include "update/security_directory.h"

namespace {

const char* KindName(SecurityDirectoryKind kind) {
    switch (kind) {
    case kNotPortableExecutable:
        return "not a PE file";
    case kSecurityDirectoryEmpty:
        return "empty";
    case kSecurityDirectoryFound:
        return "found";
    case kHeadersMalformed:
        return "malformed";
    }
    return "no kind";
}

const size_t kFileSizeBytes = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kFileSizeBytes) {
        return 0;
    }
    uint64_t fileSize = 0;
    for (size_t i = kFileSizeBytes; i > 0; --i) {
        fileSize = (fileSize << 8) | data[i - 1];
    }
    const size_t length = size - kFileSizeBytes;

    // The bytes in a heap block of exactly their size, so a read past them is caught.
    unsigned char* bytes = static_cast<unsigned char*>(malloc(length == 0 ? 1 : length));
    memcpy(bytes, data + kFileSizeBytes, length);
    const std::string before(reinterpret_cast<const char*>(bytes), length);

    SecurityDirectory directory;
    ReadSecurityDirectory(bytes, length, fileSize, &directory);
    const OracleDirectory expected = OracleReadSecurityDirectory(before, fileSize);

    CheckEqual(expected.kind, KindName(directory.kind), "the kind is the oracle's");
    Check(expected.fileOffset == directory.fileOffset, "the offset is the oracle's");
    Check(expected.size == directory.size, "the size is the oracle's");
    if (directory.kind == kSecurityDirectoryFound) {
        Check(directory.size >= 8, "a signature holds at least its header");
        Check(static_cast<uint64_t>(directory.fileOffset) + directory.size <= fileSize,
              "a signature lies within the file");
    }
    // The program's headers read from the same bytes: only those bytes, and a program only
    // where the security directory could be read; its data ends at or past its certificate
    // table's end.
    ProgramImage image;
    ReadProgramImage(bytes, length, &image);
    Check((image.kind == kImageNotProgram) == (directory.kind == kNotPortableExecutable) ||
              fileSize < length,
          "a program's headers are a PE file's");
    if (image.kind == kImageProgram && directory.kind == kSecurityDirectoryFound) {
        Check(image.dataEnd >= static_cast<uint64_t>(directory.fileOffset) + directory.size,
              "a program's data ends at or past its certificate table's end");
    }
    CheckEqual(before, std::string(reinterpret_cast<const char*>(bytes), length),
               "the bytes are only read");
    free(bytes);
    return 0;
}
