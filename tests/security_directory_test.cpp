// Reading a PE file's security directory from its first bytes: what a file is, where its
// signature lies, and every malformed header refused.
#include <gtest/gtest.h>

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "update/security_directory.h"

namespace {

// The headers of a small PE file, as fields; BuildHeaders lays them out. The defaults are those
// of a signed 32-bit program as the toolchain links it.
struct Headers {
    size_t bufferSize = 1024;
    uint64_t fileSize = 0x9000;
    bool mz = true;
    uint32_t newHeader = 0x80; // e_lfanew
    bool peSignature = true;
    uint32_t sections = 5;
    uint32_t optionalSize = 0xE0; // 224, PE32 with 16 directories
    uint32_t magic = 0x10B;
    uint32_t directoryCount = 16;
    uint32_t securityOffset = 0x8000;
    uint32_t securitySize = 0x0C00;
};

void Put16(std::vector<unsigned char>* bytes, uint64_t at, uint32_t value) {
    for (uint64_t i = 0; i < 2 && at + i < bytes->size(); ++i) {
        (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void Put32(std::vector<unsigned char>* bytes, uint64_t at, uint32_t value) {
    for (uint64_t i = 0; i < 4 && at + i < bytes->size(); ++i) {
        (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The fields that fall within the buffer are written; the rest of it is filler bytes.
std::vector<unsigned char> BuildHeaders(const Headers& headers) {
    std::vector<unsigned char> bytes(headers.bufferSize, 0xCC);
    if (headers.mz) {
        Put16(&bytes, 0, 0x5A4D);
    }
    Put32(&bytes, 0x3C, headers.newHeader);
    const uint64_t pe = headers.newHeader;
    if (headers.peSignature) {
        Put32(&bytes, pe, 0x00004550);
    }
    Put16(&bytes, pe + 4 + 2, headers.sections);
    Put16(&bytes, pe + 4 + 16, headers.optionalSize);
    const uint64_t optional = pe + 24;
    Put16(&bytes, optional, headers.magic);
    const uint64_t count = headers.magic == 0x20B ? 108 : 92;
    Put32(&bytes, optional + count, headers.directoryCount);
    Put32(&bytes, optional + count + 4 + 32, headers.securityOffset);
    Put32(&bytes, optional + count + 4 + 36, headers.securitySize);
    return bytes;
}

struct ReadCase {
    const char* name;
    Headers headers;
    SecurityDirectoryKind kind;
    uint32_t fileOffset;
    uint32_t size;
};

Headers Signed() {
    return Headers();
}

Headers Unsigned() {
    Headers headers;
    headers.securityOffset = 0;
    headers.securitySize = 0;
    return headers;
}

Headers Pe32Plus() {
    Headers headers;
    headers.magic = 0x20B;
    headers.optionalSize = 0xF0; // 240, PE32+ with 16 directories
    return headers;
}

// Headers changed by a function, so each row names only what differs from the signed file.
template <typename Change> Headers With(Headers headers, Change change) {
    change(&headers);
    return headers;
}

const SecurityDirectoryKind kFound = kSecurityDirectoryFound;
const SecurityDirectoryKind kEmpty = kSecurityDirectoryEmpty;
const SecurityDirectoryKind kNotPe = kNotPortableExecutable;
const SecurityDirectoryKind kBad = kHeadersMalformed;

std::vector<ReadCase> ReadCases() {
    std::vector<ReadCase> cases = {
        // What a file is.
        {"Signed", Signed(), kFound, 0x8000, 0x0C00},
        {"Unsigned", Unsigned(), kEmpty, 0, 0},
        {"SignedPe32Plus", Pe32Plus(), kFound, 0x8000, 0x0C00},
        {"UnsignedPe32Plus",
         With(Pe32Plus(), [](Headers* h) { h->securityOffset = h->securitySize = 0; }), kEmpty, 0,
         0},
        {"EmptyBuffer", With(Signed(), [](Headers* h) { h->bufferSize = 0; }), kNotPe, 0, 0},
        {"OneByte", With(Signed(), [](Headers* h) { h->bufferSize = 1; }), kNotPe, 0, 0},
        {"NoMz", With(Signed(), [](Headers* h) { h->mz = false; }), kNotPe, 0, 0},
        {"DosProgram", With(Signed(), [](Headers* h) { h->peSignature = false; }), kNotPe, 0, 0},

        // Where the signature lies: at the very end of the file, right after the headers, and
        // with exactly five directories.
        {"SignatureEndsTheFile", With(Signed(), [](Headers* h) { h->fileSize = 0x8C00; }), kFound,
         0x8000, 0x0C00},
        {"SignatureRightAfterSections",
         With(Signed(), [](Headers* h) { h->securityOffset = 0x80 + 24 + 0xE0 + 5 * 40; }), kFound,
         0x80 + 24 + 0xE0 + 5 * 40, 0x0C00},
        {"FiveDirectories",
         With(Signed(),
              [](Headers* h) {
                  h->directoryCount = 5;
                  h->optionalSize = 96 + 40;
              }),
         kFound, 0x8000, 0x0C00},
        {"SmallestCertificate", With(Signed(), [](Headers* h) { h->securitySize = 8; }), kFound,
         0x8000, 8},
        {"HeadersEndTheBuffer",
         With(Signed(), [](Headers* h) { h->bufferSize = 0x80 + 24 + 92 + 4 + 40; }), kFound,
         0x8000, 0x0C00},
        {"LargestOffsetAndSize",
         With(Signed(),
              [](Headers* h) {
                  h->fileSize = 0xFFFFFFFFu;
                  h->securityOffset = 0xFFFFFF00u;
                  h->securitySize = 0xFF;
              }),
         kFound, 0xFFFFFF00u, 0xFF},

        // Offsets out of the bytes read.
        {"ShortDosHeader", With(Signed(), [](Headers* h) { h->bufferSize = 0x3F; }), kBad, 0, 0},
        {"NewHeaderPastBuffer", With(Signed(), [](Headers* h) { h->newHeader = 1024; }), kBad, 0,
         0},
        {"NewHeaderHuge", With(Signed(), [](Headers* h) { h->newHeader = 0xFFFFFFFEu; }), kBad, 0,
         0},
        {"SignatureCutShort", With(Signed(), [](Headers* h) { h->bufferSize = 0x80 + 3; }), kBad, 0,
         0},
        {"MagicCutShort", With(Signed(), [](Headers* h) { h->bufferSize = 0x80 + 25; }), kBad, 0,
         0},
        {"EntryCutShort",
         With(Signed(), [](Headers* h) { h->bufferSize = 0x80 + 24 + 92 + 4 + 39; }), kBad, 0, 0},
        {"BufferLongerThanFile", With(Signed(), [](Headers* h) { h->fileSize = 1023; }), kBad, 0,
         0},

        // Headers of no known kind or too short for the entry.
        {"RomMagic", With(Signed(), [](Headers* h) { h->magic = 0x107; }), kBad, 0, 0},
        // Four directories or fewer: no security entry, so no signature, whatever the bytes
        // after them hold (the system runs such a program).
        {"FourDirectories", With(Signed(), [](Headers* h) { h->directoryCount = 4; }), kEmpty, 0,
         0},
        {"NoDirectories", With(Signed(), [](Headers* h) { h->directoryCount = 0; }), kEmpty, 0, 0},
        {"FourDirectoriesInAHeaderSizedForThem",
         With(Signed(),
              [](Headers* h) {
                  h->directoryCount = 4;
                  h->optionalSize = 96 + 32;
              }),
         kEmpty, 0, 0},
        {"CountPastTheOptionalHeader", With(Signed(), [](Headers* h) { h->optionalSize = 95; }),
         kBad, 0, 0},
        {"OptionalHeaderTooShort", With(Signed(), [](Headers* h) { h->optionalSize = 96 + 39; }),
         kBad, 0, 0},
        {"Pe32PlusSizedAsPe32", With(Pe32Plus(), [](Headers* h) { h->optionalSize = 96 + 40; }),
         kBad, 0, 0},

        // Security directories that can't be.
        {"OffsetWithoutSize", With(Signed(), [](Headers* h) { h->securitySize = 0; }), kBad, 0, 0},
        {"SizeWithoutOffset", With(Signed(), [](Headers* h) { h->securityOffset = 0; }), kBad, 0,
         0},
        {"SmallerThanItsHeader", With(Signed(), [](Headers* h) { h->securitySize = 7; }), kBad, 0,
         0},
        {"InsideTheSectionTable",
         With(Signed(), [](Headers* h) { h->securityOffset = 0x80 + 24 + 0xE0 + 5 * 40 - 1; }),
         kBad, 0, 0},
        {"InsideTheOptionalHeader", With(Signed(), [](Headers* h) { h->securityOffset = 0x100; }),
         kBad, 0, 0},
        {"PastTheEnd", With(Signed(), [](Headers* h) { h->fileSize = 0x8BFF; }), kBad, 0, 0},
        {"SumOverflows32Bits",
         With(Signed(),
              [](Headers* h) {
                  h->fileSize = 0x200000000ull;
                  h->securityOffset = 0xFFFFFF00u;
                  h->securitySize = 0x100;
              }),
         kBad, 0, 0},
    };
    return cases;
}

// A row shows as its name in GoogleTest's messages.
void PrintTo(const ReadCase& row, std::ostream* out) {
    *out << row.name;
}

class ReadSecurityDirectoryTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadSecurityDirectoryTest, Reads) {
    const ReadCase& row = GetParam();
    const std::vector<unsigned char> bytes = BuildHeaders(row.headers);
    // The bytes in a block of exactly their size, so a read past them is caught (ASan).
    std::vector<unsigned char> exact(bytes);
    const std::vector<unsigned char> before(exact);
    SecurityDirectory directory = {kSecurityDirectoryFound, 1, 1};
    ReadSecurityDirectory(exact.empty() ? 0 : exact.data(), exact.size(), row.headers.fileSize,
                          &directory);
    EXPECT_EQ(row.kind, directory.kind);
    EXPECT_EQ(row.fileOffset, directory.fileOffset);
    EXPECT_EQ(row.size, directory.size);
    EXPECT_EQ(before, exact) << "the bytes are only read";
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadSecurityDirectoryTest, testing::ValuesIn(ReadCases()),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
