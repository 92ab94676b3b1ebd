// Reading a signer's message digest from its SignerInfo: the algorithm it names and the value
// of its one messageDigest attribute, and every SignerInfo of another shape refused.
#include <gtest/gtest.h>

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "update/check_signature.h"

namespace {

// One DER element, its length in the short or the long form.
std::string Der(unsigned char tag, const std::string& value) {
    std::string element(1, static_cast<char>(tag));
    const size_t length = value.size();
    if (length < 0x80) {
        element += static_cast<char>(length);
    } else {
        element += "\x82";
        element += static_cast<char>(length >> 8);
        element += static_cast<char>(length & 0xFF);
    }
    return element + value;
}

const std::string kSha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
const std::string kSha512Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9);
const std::string kSha1Oid("\x2B\x0E\x03\x02\x1A", 5);
const std::string kMd5Oid("\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8);
const std::string kMessageDigestOid("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9);
const std::string kContentTypeOid("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
const std::string kDigest(32, '\x5A');

std::string Attribute(const std::string& type, const std::string& values) {
    return Der(0x30, Der(0x06, type) + Der(0x31, values));
}

// A SignerInfo: version, signer's identifier, digestAlgorithm, the attributes as given, the
// signature's algorithm and value.
std::string SignerInfo(const std::string& algorithm, const std::string& attributes,
                       unsigned char attributesTag = 0xA0) {
    return Der(0x30, Der(0x02, "\x01") + Der(0x30, Der(0x30, "issuer") + Der(0x02, "\x07")) +
                         Der(0x30, Der(0x06, algorithm) + Der(0x05, "")) +
                         Der(attributesTag, attributes) + Der(0x30, Der(0x06, "\x2A\x86")) +
                         Der(0x04, "signature"));
}

const std::string kContentType = Attribute(kContentTypeOid, Der(0x06, "\x2B\x06"));
const std::string kMessageDigest = Attribute(kMessageDigestOid, Der(0x04, kDigest));

struct DigestCase {
    const char* name;
    std::string signerInfo;
    bool read;
    uint32_t algId;
};

const std::vector<DigestCase> kDigestCases = {
    {"Sha256", SignerInfo(kSha256Oid, kContentType + kMessageDigest), true, kCalgSha256},
    {"Sha1", SignerInfo(kSha1Oid, kContentType + kMessageDigest), true, kCalgSha1},
    {"Sha512", SignerInfo(kSha512Oid, kMessageDigest + kContentType), true, kCalgSha512},
    {"LongAttributes",
     SignerInfo(kSha256Oid, kContentType +
                                Attribute("\x2B\x06\x01", Der(0x04, std::string(300, 'x'))) +
                                kMessageDigest),
     true, kCalgSha256},
    // Refused: another algorithm, no digest, two digests, a digest of two values or of
    // another type, no authenticated attributes, a cut or padded SignerInfo.
    {"Md5Refused", SignerInfo(kMd5Oid, kMessageDigest), false, 0},
    {"Sha2OfNoKnownKindRefused",
     SignerInfo(std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x04", 9), kMessageDigest), false, 0},
    {"NoDigestRefused", SignerInfo(kSha256Oid, kContentType), false, 0},
    {"TwoDigestsRefused", SignerInfo(kSha256Oid, kMessageDigest + kMessageDigest), false, 0},
    {"DigestOfTwoValuesRefused",
     SignerInfo(kSha256Oid, Attribute(kMessageDigestOid, Der(0x04, kDigest) + Der(0x04, kDigest))),
     false, 0},
    {"DigestNotAnOctetStringRefused",
     SignerInfo(kSha256Oid, Attribute(kMessageDigestOid, Der(0x03, kDigest))), false, 0},
    {"UnauthenticatedAttributesOnlyRefused", SignerInfo(kSha256Oid, kMessageDigest, 0xA1), false,
     0},
    {"AttributeNotASequenceRefused",
     SignerInfo(kSha256Oid,
                Der(0x31, Der(0x06, kMessageDigestOid) + Der(0x31, Der(0x04, kDigest)))),
     false, 0},
    {"CutRefused", SignerInfo(kSha256Oid, kMessageDigest).substr(0, 40), false, 0},
    {"EmptyRefused", "", false, 0},
    {"IndefiniteLengthRefused", std::string("\x30\x80\x02\x01\x01\x00\x00", 7), false, 0},
    {"HighTagNumberRefused", std::string("\x3F\x01\x01", 3), false, 0},
};

void PrintTo(const DigestCase& c, std::ostream* os) {
    *os << c.name;
}

class SignerDigestTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(SignerDigestTest, ReadsOrRefuses) {
    const DigestCase& c = GetParam();
    const std::vector<unsigned char> bytes(c.signerInfo.begin(), c.signerInfo.end());
    SignerDigest digest = SignerDigest();
    const bool read = ReadSignerDigest(bytes.data(), bytes.size(), &digest);
    ASSERT_EQ(c.read, read);
    if (read) {
        EXPECT_EQ(c.algId, digest.algId);
        ASSERT_LE(digest.digestStart + digest.digestLength, bytes.size());
        EXPECT_EQ(kDigest, std::string(bytes.begin() + static_cast<long>(digest.digestStart),
                                       bytes.begin() + static_cast<long>(digest.digestStart +
                                                                         digest.digestLength)));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SignerDigestTest, ::testing::ValuesIn(kDigestCases),
                         [](const ::testing::TestParamInfo<DigestCase>& info) {
                             return std::string(info.param.name);
                         });

// An element's length in each form, and lengths that pass what holds them.
struct ElementCase {
    const char* name;
    std::string bytes;
    size_t end;
    bool read;
    size_t valueStart;
    size_t valueLength;
};

const std::vector<ElementCase> kElementCases = {
    {"ShortForm", std::string("\x04\x02\xAA\xBB", 4), 4, true, 2, 2},
    {"LongFormOneByte", std::string("\x04\x81\x01\xAA", 4), 4, true, 3, 1},
    {"LongFormFourBytes", std::string("\x04\x84\x00\x00\x00\x01\xAA", 7), 7, true, 6, 1},
    {"EmptyValue", std::string("\x05\x00", 2), 2, true, 2, 0},
    {"LongFormFiveBytesRefused", std::string("\x04\x85\x00\x00\x00\x00\x01\xAA", 8), 8, false, 0,
     0},
    {"LengthPastTheEndRefused", std::string("\x04\x03\xAA\xBB", 4), 4, false, 0, 0},
    {"LengthPastTheHolderRefused", std::string("\x04\x02\xAA\xBB", 4), 3, false, 0, 0},
    {"LengthBytesCutRefused", std::string("\x04\x82\x01", 3), 3, false, 0, 0},
    {"HugeLengthRefused", std::string("\x04\x84\xFF\xFF\xFF\xFF\xAA", 7), 7, false, 0, 0},
    {"OneByteRefused", std::string("\x04", 1), 1, false, 0, 0},
};

void PrintTo(const ElementCase& c, std::ostream* os) {
    *os << c.name;
}

class DerElementTest : public ::testing::TestWithParam<ElementCase> {};

TEST_P(DerElementTest, ReadsOrRefuses) {
    const ElementCase& c = GetParam();
    const std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    DerElement element = DerElement();
    ASSERT_EQ(c.read, ReadDerElement(bytes.data(), 0, c.end, &element));
    if (c.read) {
        EXPECT_EQ(static_cast<unsigned char>(c.bytes[0]), element.tag);
        EXPECT_EQ(c.valueStart, element.valueStart);
        EXPECT_EQ(c.valueLength, element.valueLength);
        EXPECT_EQ(c.valueStart + c.valueLength, element.next);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DerElementTest, ::testing::ValuesIn(kElementCases),
                         [](const ::testing::TestParamInfo<ElementCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
