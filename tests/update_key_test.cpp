// Reading the publisher's update key: the DER of the key and of a signature, as openssl writes
// them, with every other form refused; and the key from a program file's resources, through the
// model's files, with every resource tree that can't be followed refused in a few small reads.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "model_platform.h"
#include "update/security_directory.h"
#include "update/update_key.h"

namespace {

// --- Fixtures made with openssl ---------------------------------------------------------------

// A key and two signatures made once with the openssl command line (OpenSSL 3):
//   openssl ecparam -name prime256v1 -genkey -noout -out key.pem
//   openssl ec -in key.pem -pubout -outform DER -out key.der
//   printf 'the new file' >new.bin
//   openssl dgst -sha256 -sign key.pem -out NEW.sig new.bin   (run until each form came up)
// and checked with `openssl dgst -sha256 -verify key.der -keyform DER -signature NEW.sig new.bin`;
// the numbers below are those `openssl asn1parse -inform DER` shows of each.
const unsigned char kOpensslKey[] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a,
    0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0x17, 0x1b, 0xac, 0x57, 0x6b,
    0xbd, 0xa0, 0xb6, 0x5f, 0x8f, 0x29, 0x7c, 0x45, 0xbf, 0x88, 0xda, 0x13, 0xcd, 0x37, 0xee, 0x81,
    0x0a, 0x21, 0x73, 0x90, 0x23, 0xac, 0x97, 0x99, 0x74, 0xcd, 0xdc, 0x44, 0xfc, 0xf9, 0xde, 0x31,
    0x30, 0xf3, 0x88, 0x53, 0xc5, 0x9c, 0x7d, 0x86, 0x3d, 0xd3, 0xdb, 0xe8, 0xe4, 0x2a, 0x77, 0x95,
    0x60, 0x5f, 0xdc, 0x4b, 0x7c, 0x85, 0xea, 0x45, 0x51, 0x1e, 0x74};
// The same key as `openssl ec -pubout` writes it by default: PEM text.
const char kOpensslKeyPem[] = "-----BEGIN PUBLIC KEY-----\n"
                              "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEFxusV2u9oLZfjyl8Rb+I2hPNN+6B\n"
                              "CiFzkCOsl5l0zdxE/PneMTDziFPFnH2GPdPb6OQqd5VgX9xLfIXqRVEedA==\n"
                              "-----END PUBLIC KEY-----\n";
const char kKeyX[] = "171BAC576BBDA0B65F8F297C45BF88DA13CD37EE810A21739023AC979974CDDC";
const char kKeyY[] = "44FCF9DE3130F38853C59C7D863DD3DBE8E42A7795605FDC4B7C85EA45511E74";

// r and s both without the high bit: 32 bytes each.
const unsigned char kOpensslSignature[] = {
    0x30, 0x44, 0x02, 0x20, 0x0b, 0x44, 0x93, 0x8a, 0x70, 0xb3, 0xef, 0x55, 0x62, 0x6c,
    0x0e, 0xe6, 0xc4, 0x79, 0xd6, 0xb7, 0xf3, 0xf4, 0x87, 0xb8, 0x76, 0xdc, 0xb1, 0x39,
    0x90, 0xe0, 0x6d, 0xcd, 0x64, 0x03, 0xef, 0x76, 0x02, 0x20, 0x76, 0x23, 0x6a, 0x73,
    0x96, 0x0c, 0xef, 0x7f, 0x2d, 0xa4, 0xaa, 0xad, 0xe5, 0x9c, 0x40, 0x2f, 0x03, 0x5d,
    0x65, 0x01, 0xe7, 0x79, 0xcf, 0x5d, 0x2c, 0x00, 0x4c, 0x99, 0x29, 0xcb, 0x76, 0x19};
const char kOpensslR[] = "0B44938A70B3EF55626C0EE6C479D6B7F3F487B876DCB13990E06DCD6403EF76";
const char kOpensslS[] = "76236A73960CEF7F2DA4AAADE59C402F035D6501E779CF5D2C004C9929CB7619";

// s with the high bit: 33 bytes, a leading 0x00.
const unsigned char kOpensslSignatureHighS[] = {
    0x30, 0x45, 0x02, 0x20, 0x21, 0x39, 0xad, 0x86, 0xfa, 0x04, 0x91, 0xad, 0xbe, 0x40, 0xf2,
    0x54, 0x8f, 0xe2, 0xce, 0xbb, 0x3c, 0x8f, 0xa1, 0x7c, 0x1e, 0x27, 0x6f, 0x80, 0x12, 0xd4,
    0x86, 0x0d, 0x65, 0x68, 0x21, 0xb2, 0x02, 0x21, 0x00, 0x8c, 0x86, 0x7a, 0x8e, 0xfd, 0xc7,
    0x4d, 0x7d, 0xd8, 0x4a, 0x40, 0x8d, 0xec, 0xb9, 0xaf, 0x7f, 0x79, 0xf1, 0x5c, 0x4e, 0x31,
    0xb7, 0x0a, 0xdc, 0xd4, 0xf7, 0x3b, 0x73, 0xea, 0x74, 0xf8, 0x5d};
const char kOpensslHighSR[] = "2139AD86FA0491ADBE40F2548FE2CEBB3C8FA17C1E276F8012D4860D656821B2";
const char kOpensslHighSS[] = "8C867A8EFDC74D7DD84A408DECB9AF7F79F15C4E31B70ADCD4F73B73EA74F85D";

// r with the high bit.
const unsigned char kOpensslSignatureHighR[] = {
    0x30, 0x45, 0x02, 0x21, 0x00, 0x82, 0x03, 0x3e, 0x19, 0x21, 0x17, 0xaf, 0xa5, 0x97, 0x08,
    0xb7, 0x75, 0x8b, 0x3e, 0x43, 0xe3, 0xa7, 0xc0, 0x1d, 0x37, 0xcb, 0xd6, 0xf3, 0x0b, 0xcc,
    0x27, 0x96, 0x1b, 0x55, 0x04, 0x1d, 0xc9, 0x02, 0x20, 0x2f, 0x42, 0x86, 0xce, 0x13, 0x30,
    0x69, 0x39, 0xda, 0x42, 0xed, 0x6a, 0x85, 0x6c, 0x9c, 0xfc, 0xc6, 0xc7, 0xc5, 0x22, 0xde,
    0x34, 0x02, 0x4f, 0x28, 0x69, 0x98, 0xd6, 0x1a, 0x49, 0x7f, 0xd9};
const char kOpensslHighRR[] = "82033E192117AFA59708B7758B3E43E3A7C01D37CBD6F30BCC27961B55041DC9";
const char kOpensslHighRS[] = "2F4286CE13306939DA42ED6A856C9CFCC6C7C522DE34024F286998D61A497FD9";

template <size_t size> std::string Bytes(const unsigned char (&bytes)[size]) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Bytes written as hexadecimal digits.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

const std::string kKey = Bytes(kOpensslKey);

// One DER element, its length in the short form, or in the long one where forced or needed.
std::string Der(unsigned char tag, const std::string& value, bool longForm = false) {
    std::string element(1, static_cast<char>(tag));
    const size_t length = value.size();
    if (length < 0x80 && !longForm) {
        element += static_cast<char>(length);
    } else if (length < 0x100) {
        element += "\x81";
        element += static_cast<char>(length);
    } else {
        element += "\x82";
        element += static_cast<char>(length >> 8);
        element += static_cast<char>(length & 0xFF);
    }
    return element + value;
}

// --- The key's DER ----------------------------------------------------------------------------

const std::string kEcPublicKeyOid("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
const std::string kPrime256v1Oid("\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8);
const std::string kSecp384r1Oid("\x2B\x81\x04\x00\x22", 5);
const std::string kSecp256k1Oid("\x2B\x81\x04\x00\x0A", 5);
const std::string kRsaEncryptionOid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
const std::string kPoint = "\x04" + FromHex(kKeyX) + FromHex(kKeyY);

// A SubjectPublicKeyInfo of the algorithm's fields and the BIT STRING's value.
std::string KeyInfo(const std::string& algorithm, const std::string& bits) {
    return Der(0x30, Der(0x30, algorithm) + Der(0x03, bits));
}

std::string EcKey(const std::string& curveOid, const std::string& point) {
    return KeyInfo(Der(0x06, kEcPublicKeyOid) + Der(0x06, curveOid), std::string(1, '\0') + point);
}

const std::string kBuiltKey = EcKey(kPrime256v1Oid, kPoint);

struct KeyCase {
    const char* name;
    std::string der;
    bool read;
};

void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

std::vector<KeyCase> KeyCases() {
    const std::string x = FromHex(kKeyX);
    std::vector<KeyCase> cases = {
        {"Openssl", kKey, true},
        {"BuiltLikeOpenssl", kBuiltKey, true},
        // Other bytes where the key is expected.
        {"Empty", "", false},
        {"PemText", kOpensslKeyPem, false},
        {"CutByOneByte", kKey.substr(0, kKey.size() - 1), false},
        {"TrailingByte", kKey + '\0', false},
        {"TrailingElement", kKey + Der(0x05, ""), false},
        {"BareBitString", Der(0x03, std::string(1, '\0') + kPoint), false},
        {"BarePoint", kPoint, false},
        // Other algorithms and curves.
        {"Secp384r1", EcKey(kSecp384r1Oid, kPoint), false},
        {"Secp256k1", EcKey(kSecp256k1Oid, kPoint), false},
        {"Rsa",
         KeyInfo(Der(0x06, kRsaEncryptionOid) + Der(0x05, ""), std::string(1, '\0') + kPoint),
         false},
        {"CurveLeftOut", KeyInfo(Der(0x06, kEcPublicKeyOid), std::string(1, '\0') + kPoint), false},
        {"ParametersAfterTheCurve",
         KeyInfo(Der(0x06, kEcPublicKeyOid) + Der(0x06, kPrime256v1Oid) + Der(0x05, ""),
                 std::string(1, '\0') + kPoint),
         false},
        {"CurveAsAnOctetString",
         KeyInfo(Der(0x06, kEcPublicKeyOid) + Der(0x04, kPrime256v1Oid),
                 std::string(1, '\0') + kPoint),
         false},
        {"CurveOidOneLonger", EcKey(kPrime256v1Oid + '\x01', kPoint), false},
        {"AlgorithmOidCut",
         KeyInfo(Der(0x06, kEcPublicKeyOid.substr(0, 6)) + Der(0x06, kPrime256v1Oid),
                 std::string(1, '\0') + kPoint),
         false},
        // Other points and bit strings.
        {"CompressedEvenPoint", EcKey(kPrime256v1Oid, "\x02" + x), false},
        {"CompressedOddPoint", EcKey(kPrime256v1Oid, "\x03" + x), false},
        {"HybridPoint", EcKey(kPrime256v1Oid, "\x06" + kPoint.substr(1)), false},
        {"PointOneByteShort", EcKey(kPrime256v1Oid, kPoint.substr(0, kPoint.size() - 1)), false},
        {"PointOneByteLong", EcKey(kPrime256v1Oid, kPoint + '\0'), false},
        {"UnusedBits",
         KeyInfo(Der(0x06, kEcPublicKeyOid) + Der(0x06, kPrime256v1Oid), "\x01" + kPoint), false},
        {"KeyAsAnOctetString",
         Der(0x30, Der(0x30, Der(0x06, kEcPublicKeyOid) + Der(0x06, kPrime256v1Oid)) +
                       Der(0x04, std::string(1, '\0') + kPoint)),
         false},
        // Not DER: a length in the long form, a set for a sequence.
        {"LongFormOuterLength",
         Der(0x30,
             Der(0x30, Der(0x06, kEcPublicKeyOid) + Der(0x06, kPrime256v1Oid)) +
                 Der(0x03, std::string(1, '\0') + kPoint),
             true),
         false},
        {"LongFormBitStringLength",
         Der(0x30, Der(0x30, Der(0x06, kEcPublicKeyOid) + Der(0x06, kPrime256v1Oid)) +
                       Der(0x03, std::string(1, '\0') + kPoint, true)),
         false},
        {"OuterSet", "\x31" + kKey.substr(1), false},
    };
    return cases;
}

class KeyDerTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDerTest, Reads) {
    const KeyCase& row = GetParam();
    // The bytes in a block of exactly their size, so a read past them is caught (ASan).
    const std::vector<unsigned char> der(row.der.begin(), row.der.end());
    UpdateKey key;
    memset(&key, 0xA5, sizeof key);
    const bool read = ReadUpdateKeyDer(der.empty() ? nullptr : der.data(), der.size(), &key);
    EXPECT_EQ(row.read, read);
    const std::string x(reinterpret_cast<const char*>(key.x), sizeof key.x);
    const std::string y(reinterpret_cast<const char*>(key.y), sizeof key.y);
    if (row.read) {
        EXPECT_EQ(FromHex(kKeyX), x);
        EXPECT_EQ(FromHex(kKeyY), y);
    } else {
        EXPECT_EQ(std::string(32, '\xA5'), x) << "a key refused is not written";
        EXPECT_EQ(std::string(32, '\xA5'), y);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, KeyDerTest, testing::ValuesIn(KeyCases()),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The signature's DER ----------------------------------------------------------------------

std::string Signature(const std::string& r, const std::string& s) {
    return Der(0x30, Der(0x02, r) + Der(0x02, s));
}

struct SignatureCase {
    const char* name;
    std::string der;
    std::string rs; // r then s, 32 bytes each; "" where the signature is refused
};

void PrintTo(const SignatureCase& row, std::ostream* out) {
    *out << row.name;
}

std::vector<SignatureCase> SignatureCases() {
    const std::string low(32, '\x5A');
    const std::string high(32, '\xA5');
    const std::string padded = std::string(1, '\0') + high;
    const std::string rs = low + high;
    std::vector<SignatureCase> cases = {
        // As openssl writes them.
        {"OpensslBothBelowTheHighBit", Bytes(kOpensslSignature),
         FromHex(kOpensslR) + FromHex(kOpensslS)},
        {"OpensslSWithTheHighBit", Bytes(kOpensslSignatureHighS),
         FromHex(kOpensslHighSR) + FromHex(kOpensslHighSS)},
        {"OpensslRWithTheHighBit", Bytes(kOpensslSignatureHighR),
         FromHex(kOpensslHighRR) + FromHex(kOpensslHighRS)},
        {"BothWithTheHighBit", Signature(padded, padded), high + high},
        // Shorter numbers, padded on the left.
        {"BothOneByteShort", Signature(low.substr(1), std::string(1, '\0') + high.substr(1)),
         std::string(1, '\0') + low.substr(1) + std::string(1, '\0') + high.substr(1)},
        {"ShortWithTheHighBit", Signature(std::string(1, '\0') + high.substr(2), low),
         std::string(2, '\0') + high.substr(2) + low},
        {"OneAndOne", Signature("\x01", "\x01"),
         std::string(31, '\0') + "\x01" + std::string(31, '\0') + "\x01"},
        {"HighBitOfALowByte", Signature(std::string("\x00\x80", 2), low),
         std::string(31, '\0') + "\x80" + low},
        // Numbers that can't be r or s.
        {"RZero", Signature(std::string(1, '\0'), low), ""},
        {"SZero", Signature(low, std::string(1, '\0')), ""},
        {"RNegative", Signature(high, low), ""},
        {"SNegative", Signature(low, high), ""},
        {"MinusOne", Signature("\xFF", low), ""},
        {"REmpty", Signature("", low), ""},
        {"R33BytesWide", Signature("\x01" + low, low), ""},
        {"S33BytesWide", Signature(low, "\x01" + high), ""},
        {"R34BytesWithItsZero", Signature(std::string(1, '\0') + "\x80" + low, low), ""},
        // Not DER: a leading 0x00 it leaves out, lengths in the long form.
        {"ZeroBeforeALowByte", Signature(std::string(1, '\0') + low, low), ""},
        {"TwoZerosBeforeAHighByte", Signature(std::string(2, '\0') + high, low), ""},
        {"ZeroWrittenInTwoBytes", Signature(std::string(2, '\0'), low), ""},
        {"LongFormSequence", Der(0x30, Der(0x02, low) + Der(0x02, low), true), ""},
        {"LongFormInteger", Der(0x30, Der(0x02, low, true) + Der(0x02, low)), ""},
        // Other shapes.
        {"Empty", "", ""},
        {"TrailingByte", Signature(low, low) + '\0', ""},
        {"ThirdInteger", Der(0x30, Der(0x02, low) + Der(0x02, low) + Der(0x02, low)), ""},
        {"SOnly", Der(0x30, Der(0x02, low)), ""},
        {"CutByOneByte", Bytes(kOpensslSignature).substr(0, sizeof kOpensslSignature - 1), ""},
        {"SAsAnOctetString", Der(0x30, Der(0x02, low) + Der(0x04, low)), ""},
        {"SetOfIntegers", Der(0x31, Der(0x02, low) + Der(0x02, low)), ""},
        {"RawRAndS", rs, ""},
    };
    return cases;
}

class SignatureDerTest : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureDerTest, Reads) {
    const SignatureCase& row = GetParam();
    const std::vector<unsigned char> der(row.der.begin(), row.der.end());
    unsigned char rs[64];
    memset(rs, 0xC3, sizeof rs);
    const bool read = ReadEcdsaSignature(der.empty() ? nullptr : der.data(), der.size(), rs);
    EXPECT_EQ(!row.rs.empty(), read);
    const std::string written(reinterpret_cast<const char*>(rs), sizeof rs);
    EXPECT_EQ(row.rs.empty() ? std::string(64, '\xC3') : row.rs, written);
}

INSTANTIATE_TEST_SUITE_P(Rows, SignatureDerTest, testing::ValuesIn(SignatureCases()),
                         [](const testing::TestParamInfo<SignatureCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Program files with resources -------------------------------------------------------------

void Put16(std::string* bytes, size_t at, uint32_t value) {
    (*bytes)[at] = static_cast<char>(value & 0xFF);
    (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string* bytes, size_t at, uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

uint32_t Get32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(
        ReadLittleEndian32(reinterpret_cast<const unsigned char*>(bytes.data()) + at));
}

// A resource the builder lays out: its type, by ID or, where typeName is given, by name; its
// name, by string or, where name is empty, by ID; the data of each of its languages.
struct Resource {
    uint32_t typeId;
    std::string typeName;
    std::string name;
    uint32_t nameId;
    std::vector<std::string> languages;
};

Resource Named(uint32_t type, const std::string& name, const std::string& data) {
    return Resource{type, "", name, 0, std::vector<std::string>(1, data)};
}

const uint32_t kRtIcon = 3;
const uint32_t kRtString = 6;
const uint32_t kRtRcdata = 10;
const uint32_t kRtVersion = 16;

// Where the builder put a resource's records in the tree (offsets from the tree's start): its
// type's entry in the root and its type's directory, its own entry there and its directory of
// languages, and its first language's entry, data entry and data.
struct Placed {
    size_t typeEntry;
    size_t typeDirectory;
    size_t nameEntry;
    size_t nameString; // 0 for an ID
    size_t languageDirectory;
    size_t languageEntry;
    size_t dataEntry;
    size_t data;
};

// The program file the builder lays out: an x86 program (or an x64 one) of two sections, .text
// and .rsrc, the resource directory the data directory names at the start of .rsrc; before
// RT_RCDATA, fillerTypes types of IDs 0x1000 and up, all leading to one empty directory.
struct Program {
    std::vector<Resource> resources;
    uint32_t fillerTypes;
    bool pe32Plus;
};

// The file's layout, as the builder places it.
const size_t kPeAt = 0x80;
const size_t kFileHeaderAt = kPeAt + 4;
const size_t kOptionalAt = kFileHeaderAt + 20;
const size_t kHeadersSize = 0x200;
const uint32_t kTextRva = 0x1000;
const size_t kTextAt = 0x200;
const size_t kTextSize = 0x200;
const uint32_t kRsrcRva = 0x2000;
const size_t kRsrcAt = kTextAt + kTextSize;

struct Built {
    std::string file;
    std::vector<Resource> resources;
    std::vector<Placed> placed;
    size_t directories; // where the optional header's data directories start in the file
    size_t sections;    // where the section table starts in the file
    size_t treeSize;
};

// Offsets in the file of the records the tests patch.
size_t ResourceDirectoryField(const Built& built) {
    return built.directories + 16; // the third directory's
}
size_t RsrcHeader(const Built& built) {
    return built.sections + 40;
}
size_t TextHeader(const Built& built) {
    return built.sections;
}
size_t InTree(size_t offset) {
    return kRsrcAt + offset;
}

// The resource named UPDATE_KEY, where the builder placed it (every program a row patches has
// one).
const Placed& KeyPlaced(const Built& built) {
    for (size_t i = 0; i < built.resources.size(); ++i) {
        if (built.resources[i].name == "UPDATE_KEY") {
            return built.placed[i];
        }
    }
    return built.placed.at(built.placed.size());
}

size_t Aligned(size_t at, size_t alignment) {
    return (at + alignment - 1) / alignment * alignment;
}

// The resources grouped by type, the named types first, each type's named resources first; in
// the order given otherwise. Returns the indices of the resources of each type.
std::vector<std::vector<size_t>> TypesOf(const std::vector<Resource>& resources) {
    std::vector<std::vector<size_t>> types;
    for (int namedTypes = 1; namedTypes >= 0; --namedTypes) {
        for (size_t i = 0; i < resources.size(); ++i) {
            const Resource& resource = resources[i];
            if (resource.typeName.empty() == (namedTypes == 1)) {
                continue;
            }
            bool placed = false;
            for (size_t t = 0; t < types.size() && !placed; ++t) {
                const Resource& other = resources[types[t][0]];
                if (other.typeName == resource.typeName && other.typeId == resource.typeId) {
                    types[t].push_back(i);
                    placed = true;
                }
            }
            if (!placed) {
                types.push_back(std::vector<size_t>(1, i));
            }
        }
    }
    for (size_t t = 0; t < types.size(); ++t) {
        std::vector<size_t> named;
        std::vector<size_t> ids;
        for (size_t i = 0; i < types[t].size(); ++i) {
            (resources[types[t][i]].name.empty() ? ids : named).push_back(types[t][i]);
        }
        named.insert(named.end(), ids.begin(), ids.end());
        types[t] = named;
    }
    return types;
}

// A directory's header: its counts of named entries and of entries with an ID.
void PutDirectory(std::string* tree, size_t at, size_t named, size_t ids) {
    Put16(tree, at + 12, static_cast<uint32_t>(named));
    Put16(tree, at + 14, static_cast<uint32_t>(ids));
}

// A name as resource compilers store it: its count of UTF-16 units, then the units.
void PutName(std::string* tree, size_t at, const std::string& name) {
    Put16(tree, at, static_cast<uint32_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) {
        Put16(tree, at + 2 + 2 * i, static_cast<unsigned char>(name[i]));
    }
}

const uint32_t kNamed = 0x80000000u;
const uint32_t kSubdirectory = 0x80000000u;

// Where the builder puts the tree's records: the resources grouped by type (TypesOf), how many
// of the types are named, the one empty directory the filler types lead to, each type's
// directory and name, each resource's records and the data of each of its languages, and the
// tree's size.
struct TreeLayout {
    std::vector<std::vector<size_t>> types;
    size_t namedTypes;
    size_t emptyDirectory;
    std::vector<size_t> typeDirectories;
    std::vector<size_t> typeNames;
    std::vector<Placed> placed;
    std::vector<std::vector<size_t>> data;
    size_t size;
};

// The directories: the root (its filler entries after the named types), the empty one, then each
// type's, its named resources' entries first; then each resource's directory of languages.
size_t LayOutDirectories(const Program& program, TreeLayout* layout) {
    const std::vector<Resource>& resources = program.resources;
    const size_t types = layout->types.size();
    size_t at = 16 + 8 * (types + program.fillerTypes);
    layout->emptyDirectory = at;
    at += program.fillerTypes != 0 ? 16 : 0;
    for (size_t t = 0; t < types; ++t) {
        layout->typeDirectories.push_back(at);
        const size_t rootIndex = t < layout->namedTypes ? t : t + program.fillerTypes;
        for (size_t i = 0; i < layout->types[t].size(); ++i) {
            Placed& where = layout->placed[layout->types[t][i]];
            where.typeEntry = 16 + 8 * rootIndex;
            where.typeDirectory = at;
            where.nameEntry = at + 16 + 8 * i;
        }
        at += 16 + 8 * layout->types[t].size();
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        layout->placed[i].languageDirectory = at;
        layout->placed[i].languageEntry = at + 16;
        at += 16 + 8 * resources[i].languages.size();
    }
    return at;
}

// The data entries, the names (the types' first), then the data, each at a multiple of 8.
size_t LayOutData(const Program& program, size_t at, TreeLayout* layout) {
    const std::vector<Resource>& resources = program.resources;
    for (size_t i = 0; i < resources.size(); ++i) {
        layout->placed[i].dataEntry = at;
        at += 16 * resources[i].languages.size();
    }
    for (size_t t = 0; t < layout->types.size(); ++t) {
        const std::string& name = resources[layout->types[t][0]].typeName;
        layout->typeNames.push_back(name.empty() ? 0 : at);
        at += name.empty() ? 0 : 2 + 2 * name.size();
    }
    for (size_t i = 0; i < resources.size(); ++i) {
        layout->placed[i].nameString = resources[i].name.empty() ? 0 : at;
        at += resources[i].name.empty() ? 0 : 2 + 2 * resources[i].name.size();
    }
    layout->data.assign(resources.size(), std::vector<size_t>());
    for (size_t i = 0; i < resources.size(); ++i) {
        for (size_t l = 0; l < resources[i].languages.size(); ++l) {
            at = Aligned(at, 8);
            layout->data[i].push_back(at);
            at += resources[i].languages[l].size();
        }
        layout->placed[i].data = layout->data[i].empty() ? 0 : layout->data[i][0];
    }
    return at;
}

TreeLayout LayOut(const Program& program) {
    TreeLayout layout;
    layout.types = TypesOf(program.resources);
    layout.namedTypes = 0;
    for (size_t t = 0; t < layout.types.size(); ++t) {
        layout.namedTypes += program.resources[layout.types[t][0]].typeName.empty() ? 0 : 1;
    }
    layout.placed.assign(program.resources.size(), Placed());
    layout.size = LayOutData(program, LayOutDirectories(program, &layout), &layout);
    return layout;
}

// One type's entry in the root, its name and its directory.
void PutType(const Program& program, const TreeLayout& layout, size_t t, std::string* tree) {
    const std::vector<size_t>& members = layout.types[t];
    const Resource& type = program.resources[members[0]];
    const size_t entry = layout.placed[members[0]].typeEntry;
    Put32(tree, entry,
          type.typeName.empty() ? type.typeId
                                : kNamed | static_cast<uint32_t>(layout.typeNames[t]));
    Put32(tree, entry + 4, kSubdirectory | static_cast<uint32_t>(layout.typeDirectories[t]));
    if (!type.typeName.empty()) {
        PutName(tree, layout.typeNames[t], type.typeName);
    }
    size_t named = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        named += program.resources[members[i]].name.empty() ? 0 : 1;
    }
    PutDirectory(tree, layout.typeDirectories[t], named, members.size() - named);
}

// One resource's entry in its type's directory, its name, its directory of languages, and each
// language's entry, data entry and data.
void PutResource(const Program& program, const TreeLayout& layout, size_t i, std::string* tree) {
    const Resource& resource = program.resources[i];
    const Placed& where = layout.placed[i];
    Put32(tree, where.nameEntry,
          resource.name.empty() ? resource.nameId
                                : kNamed | static_cast<uint32_t>(where.nameString));
    Put32(tree, where.nameEntry + 4,
          kSubdirectory | static_cast<uint32_t>(where.languageDirectory));
    if (!resource.name.empty()) {
        PutName(tree, where.nameString, resource.name);
    }
    PutDirectory(tree, where.languageDirectory, 0, resource.languages.size());
    for (size_t l = 0; l < resource.languages.size(); ++l) {
        const size_t entry = where.languageEntry + 8 * l;
        const size_t dataEntry = where.dataEntry + 16 * l;
        const size_t data = layout.data[i][l];
        Put32(tree, entry, static_cast<uint32_t>(0x409 + l));
        Put32(tree, entry + 4, static_cast<uint32_t>(dataEntry));
        Put32(tree, dataEntry, static_cast<uint32_t>(kRsrcRva + data));
        Put32(tree, dataEntry + 4, static_cast<uint32_t>(resource.languages[l].size()));
        tree->replace(data, resource.languages[l].size(), resource.languages[l]);
    }
}

// Lays out the tree: the root, the type directories, the name directories, the data entries,
// the names, then the data, as resource compilers order them.
std::string BuildTree(const Program& program, std::vector<Placed>* placed) {
    const TreeLayout layout = LayOut(program);
    std::string tree(layout.size, '\0');
    const size_t types = layout.types.size();
    PutDirectory(&tree, 0, layout.namedTypes, types - layout.namedTypes + program.fillerTypes);
    for (size_t f = 0; f < program.fillerTypes; ++f) {
        const size_t entry = 16 + 8 * (layout.namedTypes + f);
        Put32(&tree, entry, static_cast<uint32_t>(0x1000 + f));
        Put32(&tree, entry + 4, kSubdirectory | static_cast<uint32_t>(layout.emptyDirectory));
    }
    for (size_t t = 0; t < types; ++t) {
        PutType(program, layout, t, &tree);
    }
    for (size_t i = 0; i < program.resources.size(); ++i) {
        PutResource(program, layout, i, &tree);
    }
    *placed = layout.placed;
    return tree;
}

Built Build(const Program& program) {
    Built built;
    built.resources = program.resources;
    const std::string tree = BuildTree(program, &built.placed);
    built.treeSize = tree.size();
    const size_t rsrcRaw = Aligned(tree.size(), 0x200);
    std::string& file = built.file;
    file.assign(kRsrcAt + rsrcRaw, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put32(&file, 0x3C, kPeAt);
    Put32(&file, kPeAt, 0x00004550);
    Put16(&file, kFileHeaderAt, program.pe32Plus ? 0x8664 : 0x14C);
    Put16(&file, kFileHeaderAt + 2, 2);
    const size_t optionalSize = program.pe32Plus ? 0xF0 : 0xE0;
    Put16(&file, kFileHeaderAt + 16, static_cast<uint32_t>(optionalSize));
    Put16(&file, kFileHeaderAt + 18, 0x102);
    Put16(&file, kOptionalAt, program.pe32Plus ? 0x20B : 0x10B);
    Put32(&file, kOptionalAt + 60, kHeadersSize);
    const size_t count = kOptionalAt + (program.pe32Plus ? 108 : 92);
    Put32(&file, count, 16);
    built.directories = count + 4;
    Put32(&file, ResourceDirectoryField(built), kRsrcRva);
    Put32(&file, ResourceDirectoryField(built) + 4, static_cast<uint32_t>(tree.size()));
    built.sections = kOptionalAt + optionalSize;
    const size_t text = TextHeader(built);
    file.replace(text, 5, ".text");
    Put32(&file, text + 8, 0x10);
    Put32(&file, text + 12, kTextRva);
    Put32(&file, text + 16, kTextSize);
    Put32(&file, text + 20, kTextAt);
    const size_t rsrc = RsrcHeader(built);
    file.replace(rsrc, 5, ".rsrc");
    Put32(&file, rsrc + 8, static_cast<uint32_t>(tree.size()));
    Put32(&file, rsrc + 12, kRsrcRva);
    Put32(&file, rsrc + 16, static_cast<uint32_t>(rsrcRaw));
    Put32(&file, rsrc + 20, kRsrcAt);
    file.replace(kTextAt, 16, std::string(16, '\xC3'));
    file.replace(kRsrcAt, tree.size(), tree);
    return built;
}

// A program's resources as a resource script would declare them: a version, an icon, another
// RCDATA, and the key.
Program Typical() {
    Program program = {
        {Resource{kRtVersion, "", "", 1, {"version"}}, Resource{kRtIcon, "", "", 1, {"icon"}},
         Named(kRtRcdata, "ANOTHER", "not the key"), Named(kRtRcdata, "UPDATE_KEY", kKey)},
        0,
        false};
    return program;
}

Program With(const std::vector<Resource>& resources) {
    Program program = {resources, 0, false};
    return program;
}

// A program whose resources are the key alone.
Program Alone() {
    return With({Named(kRtRcdata, "UPDATE_KEY", kKey)});
}

// A program's file, changed by a function.
template <typename Change> std::string Patched(const Program& program, Change change) {
    Built built = Build(program);
    change(&built);
    return built.file;
}

// The resources of the mingw-built program in tests/fixtures/update_key.exe, made with the
// i686-w64-mingw32 toolchain (GCC 12, binutils 2.40) from a resource script of
//   ANOTHER RCDATA { "not the key" }
//   UPDATE_KEY RCDATA "key.der"
// (key.der: the key above) and start.c, a program of one empty function,
// `void __stdcall start(void) {}`:
//   i686-w64-mingw32-windres update_key.rc -O coff -o update_key.res.o
//   i686-w64-mingw32-gcc -Os -s -nostdlib -fno-asynchronous-unwind-tables -Wl,-e,_start@0
//       -Wl,--no-insert-timestamp -o update_key.exe start.c update_key.res.o
std::string Fixture(const std::string& name) {
    std::string path = __FILE__;
    path.erase(path.find_last_of("/\\") + 1);
    path += "fixtures/" + name;
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kProgram = "C:\\app\\app.exe";
const uint32_t kUnread = 0xFFFFu;

// The most the walk reads: the headers; three directories (16 bytes each), each with its
// entries of the kind sought (8 bytes each; of the first two at most kMaxResourceEntries, 32 a
// read), and on the second level each named entry's name (its count, then, where it has
// UPDATE_KEY's 10 units, those: 22 bytes in two reads); the data entry and the data.
const size_t kMostEntries = kMaxResourceEntries;
const size_t kMostReads = 1 + 3 + 2 * (kMostEntries / 32) + 2 * kMostEntries + 3;
const uint64_t kMostBytes = kSecurityDirectoryReadBytes + 48 + 16 * kMostEntries +
                            22 * kMostEntries + 8 + 16 + kMaxUpdateKeyBytes;

// A row: the file, the faults of its situation, what the walk finds with what error, and the
// most reads and bytes it may take.
struct ResourceCase {
    const char* name;
    std::string file;
    std::vector<ModelFault> faults;
    UpdateKeyKind kind;
    uint32_t error;
    size_t mostReads;
    uint64_t mostBytes;
};

void PrintTo(const ResourceCase& row, std::ostream* out) {
    *out << row.name;
}

ResourceCase Row(const char* name, const std::string& file, UpdateKeyKind kind) {
    const uint32_t error = kind == kUpdateKeyUnreadable ? kErrorBadExeFormat : 0;
    return ResourceCase{name, file, std::vector<ModelFault>(), kind, error, kMostReads, kMostBytes};
}

// A hostile tree's row: it ends in a few small reads (a typical walk's twelve at most), having
// walked nothing it can't reach.
ResourceCase Few(ResourceCase row) {
    row.mostReads = 12;
    row.mostBytes = kSecurityDirectoryReadBytes + 256;
    return row;
}

ResourceCase FaultRow(const char* name, const ModelFault& fault, uint32_t error) {
    return ResourceCase{name,
                        Build(Typical()).file,
                        std::vector<ModelFault>(1, fault),
                        kUpdateKeyReadFailed,
                        error,
                        kMostReads,
                        kMostBytes};
}

Program Filled(uint32_t fillerTypes) {
    Program program = Alone();
    program.fillerTypes = fillerTypes;
    return program;
}

Program ManyNames(size_t before) {
    std::vector<Resource> resources;
    for (size_t i = 0; i < before; ++i) {
        resources.push_back(Named(kRtRcdata, "NAME" + std::to_string(1000 + i), "data"));
    }
    resources.push_back(Named(kRtRcdata, "UPDATE_KEY", kKey));
    return With(resources);
}

const UpdateKeyKind kFound = kUpdateKeyFound;
const UpdateKeyKind kNone = kNoUpdateKey;
const UpdateKeyKind kBad = kUpdateKeyUnreadable;

std::vector<ResourceCase> ResourceCases() {
    Program pe32Plus = Typical();
    pe32Plus.pe32Plus = true;
    const std::string fixture = Fixture("update_key.exe");
    std::vector<ResourceCase> cases = {
        // The key found.
        Row("Found", Build(Typical()).file, kFound),
        Row("FoundAlone", Build(Alone()).file, kFound),
        Row("FoundInAnX64Program", Build(pe32Plus).file, kFound),
        Row("FoundAfterAHundredNames", Build(ManyNames(100)).file, kFound),
        Row("FoundAsTheLastTypeLookedAt", Build(Filled(kMaxResourceEntries - 1)).file, kFound),
        Row("FirstLanguageTaken",
            Build(With({Resource{kRtRcdata, "", "UPDATE_KEY", 0, {kKey, "another language"}}}))
                .file,
            kFound),
        Row("DataInAnotherSection",
            Patched(Typical(),
                    [](Built* b) {
                        const Placed& key = KeyPlaced(*b);
                        b->file.replace(kTextAt + 0x20, kKey.size(), kKey);
                        Put32(&b->file, TextHeader(*b) + 8, 0x200);
                        Put32(&b->file, InTree(key.dataEntry), kTextRva + 0x20);
                    }),
            kFound),
        Row("MingwBuiltProgram", fixture, kFound),

        // No key.
        Row("EmptyFile", "", kNone),
        Row("Text", "a page of text, not a program", kNone),
        Row("HeadersCut", Build(Typical()).file.substr(0, kOptionalAt + 0x40), kNone),
        Row("NoResourceDirectory",
            Patched(Typical(), [](Built* b) { Put32(&b->file, ResourceDirectoryField(*b), 0); }),
            kNone),
        Row("ResourceDirectoryOfNoSize",
            Patched(Typical(),
                    [](Built* b) { Put32(&b->file, ResourceDirectoryField(*b) + 4, 0); }),
            kNone),
        Row("TwoDataDirectories",
            Patched(Typical(), [](Built* b) { Put32(&b->file, b->directories - 4, 2); }), kNone),
        Row("NoRcdataType", Build(With({Resource{kRtVersion, "", "", 1, {"version"}}})).file,
            kNone),
        Row("RcdataWithoutUpdateKey", Build(With({Named(kRtRcdata, "ANOTHER", kKey)})).file, kNone),
        Row("NameOneLetterOff", Build(With({Named(kRtRcdata, "UPDATE_KEX", kKey)})).file, kNone),
        Row("NameLonger", Build(With({Named(kRtRcdata, "UPDATE_KEYS", kKey)})).file, kNone),
        Row("NameShorter", Build(With({Named(kRtRcdata, "UPDATE_KE", kKey)})).file, kNone),
        Row("NameInLowerCase", Build(With({Named(kRtRcdata, "update_key", kKey)})).file, kNone),
        Row("NameWithAUnitBeyondAscii",
            Patched(Typical(),
                    [](Built* b) { b->file[InTree(KeyPlaced(*b).nameString) + 3] = '\x01'; }),
            kNone),
        Row("KeyUnderTheNumericId10Only",
            Build(With({Resource{kRtRcdata, "", "", 10, {kKey}}})).file, kNone),
        Row("KeyUnderAnotherType", Build(With({Named(kRtString, "UPDATE_KEY", kKey)})).file, kNone),
        Row("KeyUnderATypeNamedRcdata",
            Build(With({Resource{0, "RCDATA", "UPDATE_KEY", 0, {kKey}}})).file, kNone),
        // Fixed levels: an entry that leads back to the root finds no name there.
        Few(Row("TypeEntryLeadsBackToTheRoot",
                Patched(Typical(),
                        [](Built* b) {
                            Put32(&b->file, InTree(KeyPlaced(*b).typeEntry) + 4, kSubdirectory);
                        }),
                kNone)),

        // Trees that can't be followed.
        Row("RootInNoSection",
            Patched(Typical(),
                    [](Built* b) { Put32(&b->file, ResourceDirectoryField(*b), 0x9000); }),
            kBad),
        Row("RootCutByTheSectionsEnd",
            Patched(Typical(),
                    [](Built* b) {
                        Put32(&b->file, ResourceDirectoryField(*b),
                              static_cast<uint32_t>(kRsrcRva + b->treeSize - 8));
                    }),
            kBad),
        Row("DirectoryPastTheFilesEnd",
            Patched(Typical(),
                    [](Built* b) {
                        Put32(&b->file, RsrcHeader(*b) + 20, static_cast<uint32_t>(b->file.size()));
                    }),
            kBad),
        Row("FileCutBeforeTheTree", Build(Typical()).file.substr(0, kRsrcAt), kBad),
        Row("FileCutInTheRootsEntries", Build(Typical()).file.substr(0, kRsrcAt + 20), kBad),
        Few(Row("HugeNumberOfIdEntries",
                Patched(Typical(), [](Built* b) { Put16(&b->file, InTree(14), 0xFFFF); }), kBad)),
        Few(Row("HugeNumberOfNamedEntries",
                Patched(Typical(),
                        [](Built* b) {
                            Put16(&b->file, InTree(KeyPlaced(*b).typeDirectory) + 12, 0xFFFF);
                        }),
                kBad)),
        Row("MoreTypesThanAreLookedAt", Build(Filled(kMaxResourceEntries)).file, kBad),
        Row("TypeEntryLeadsToData",
            Patched(Typical(),
                    [](Built* b) {
                        const size_t entry = InTree(KeyPlaced(*b).typeEntry) + 4;
                        Put32(&b->file, entry, Get32(b->file, entry) & ~kSubdirectory);
                    }),
            kBad),
        Row("NameEntryLeadsToData",
            Patched(Typical(),
                    [](Built* b) {
                        const size_t entry = InTree(KeyPlaced(*b).nameEntry) + 4;
                        Put32(&b->file, entry, Get32(b->file, entry) & ~kSubdirectory);
                    }),
            kBad),
        // An entry that leads back to its own directory: fixed levels find a subdirectory
        // where the data is.
        Few(Row("NameEntryLeadsBackToItsDirectory",
                Patched(Typical(),
                        [](Built* b) {
                            const Placed& key = KeyPlaced(*b);
                            Put32(&b->file, InTree(key.nameEntry) + 4,
                                  kSubdirectory | static_cast<uint32_t>(key.typeDirectory));
                        }),
                kBad)),
        Few(Row("LanguageEntryLeadsBackToItsDirectory",
                Patched(Typical(),
                        [](Built* b) {
                            const Placed& key = KeyPlaced(*b);
                            Put32(&b->file, InTree(key.languageEntry) + 4,
                                  kSubdirectory | static_cast<uint32_t>(key.languageDirectory));
                        }),
                kBad)),
        Row("UpdateKeyWithoutALanguage",
            Build(With({Resource{kRtRcdata, "", "UPDATE_KEY", 0, {}}})).file, kBad),
        Row("SecondLanguageNotLookedAt",
            Build(With({Resource{kRtRcdata, "", "UPDATE_KEY", 0, {"another language", kKey}}}))
                .file,
            kBad),
        Row("NameOutsideTheSection",
            Patched(Typical(),
                    [](Built* b) {
                        const size_t entry = InTree(KeyPlaced(*b).nameEntry - 8);
                        Put32(&b->file, entry, kNamed | 0x7FFFFFF0u);
                    }),
            kBad),
        Row("NameRunsPastTheSection",
            Patched(Typical(),
                    [](Built* b) { Put16(&b->file, InTree(KeyPlaced(*b).nameString), 0x7FFF); }),
            kBad),
        // A record or data past the virtual range of its section, which the loaded program does
        // not hold, though its raw data does; data past its raw data, though the file goes on.
        Row("DataEntryPastTheSectionsVirtualSize",
            Patched(Alone(),
                    [](Built* b) {
                        const Placed& key = KeyPlaced(*b);
                        const size_t copy = Aligned(b->treeSize, 8);
                        b->file.replace(InTree(copy), 16,
                                        b->file.substr(InTree(key.dataEntry), 16));
                        Put32(&b->file, InTree(key.languageEntry) + 4, static_cast<uint32_t>(copy));
                    }),
            kBad),
        Row("DataInNoSection",
            Patched(Typical(),
                    [](Built* b) { Put32(&b->file, InTree(KeyPlaced(*b).dataEntry), 0x9000); }),
            kBad),
        Row("DataPastItsSectionsRawData",
            Patched(Alone(),
                    [](Built* b) {
                        Put32(&b->file, RsrcHeader(*b) + 16,
                              static_cast<uint32_t>(KeyPlaced(*b).data + kKey.size() - 1));
                    }),
            kBad),
        // .text's virtual range: 16 bytes.
        Row("DataPastItsSectionsVirtualSize",
            Patched(Typical(),
                    [](Built* b) {
                        b->file.replace(kTextAt + 8, kKey.size(), kKey);
                        Put32(&b->file, InTree(KeyPlaced(*b).dataEntry), kTextRva + 8);
                    }),
            kBad),
        Row("DataPastTheFilesEnd",
            Patched(Typical(),
                    [](Built* b) {
                        Put32(&b->file, TextHeader(*b) + 8, 0x200);
                        Put32(&b->file, TextHeader(*b) + 20, 0x10000);
                        Put32(&b->file, InTree(KeyPlaced(*b).dataEntry), kTextRva);
                    }),
            kBad),
        // Where the file offset would be 0xFFFFFFFF, which a read takes for its file pointer.
        Row("DataAtTheLastOffset",
            Patched(Typical(),
                    [](Built* b) {
                        Put32(&b->file, TextHeader(*b) + 8, 0x200);
                        Put32(&b->file, TextHeader(*b) + 20, 0xFFFFFF00u);
                        Put32(&b->file, InTree(KeyPlaced(*b).dataEntry), kTextRva + 0xFF);
                    }),
            kBad),
        Row("FileCutInTheKey",
            Patched(Typical(), [](Built* b) { b->file.resize(InTree(KeyPlaced(*b).data) + 40); }),
            kBad),
        Row("DataOfNoSize",
            Patched(Typical(),
                    [](Built* b) { Put32(&b->file, InTree(KeyPlaced(*b).dataEntry) + 4, 0); }),
            kBad),
        Row("DataLargerThanTheMostRead",
            Build(With({Named(kRtRcdata, "UPDATE_KEY",
                              kKey + std::string(kMaxUpdateKeyBytes + 1 - kKey.size(), '\0'))}))
                .file,
            kBad),
        Row("DataNotAKey", Build(With({Named(kRtRcdata, "UPDATE_KEY", "not the key")})).file, kBad),
        Row("KeyWithATrailingByte", Build(With({Named(kRtRcdata, "UPDATE_KEY", kKey + '\0')})).file,
            kBad),
        Row("KeyAsPemText", Build(With({Named(kRtRcdata, "UPDATE_KEY", kOpensslKeyPem)})).file,
            kBad),
        // Its .rsrc section's raw data starts at 0xA00.
        Row("MingwBuiltProgramCutInItsResources", fixture.substr(0, 0xA40), kBad),

        // Reads that fail.
        FaultRow("HeadersReadFails", {"ReadFile", kProgram, 0, 0, kErrorIoDevice, ""},
                 kErrorIoDevice),
        FaultRow("TreeReadFails", {"ReadFile", kProgram, 1, 0, kErrorIoDevice, ""}, kErrorIoDevice),
        FaultRow("ReadFailsWithoutAnError", {"ReadFile", kProgram, 2, 0, 0, ""}, kTrustFailure),
    };
    return cases;
}

// What a read of the model's made: how many calls, how many bytes, whether all were at offsets.
struct Reads {
    size_t calls;
    uint64_t bytes;
    bool atOffsets;
};

// Reads the key of a file of the model's, as the row's situation has it.
UpdateKeyKind ReadKeyOf(const std::string& file, const std::vector<ModelFault>& faults,
                        UpdateKey* key, uint32_t* error, Reads* reads) {
    ModelSituation situation;
    situation.files[kProgram] = file;
    situation.faults = faults;
    ModelPlatform model;
    const Platform platform = StartModelPlatform(&model, situation);
    PlatformHandle handle = platform.CreateFileA(platform.context, kProgram.c_str(), kGenericRead,
                                                 kFileShareRead, kOpenExisting, 0);
    EXPECT_NE(handle, nullptr);
    const UpdateKeyKind kind = ReadUpdateKey(handle, &platform, key, error);
    platform.CloseHandle(platform.context, handle);
    EXPECT_EQ(model.broken, std::vector<std::string>()); // calls the model could not answer
    EXPECT_EQ(ModelFiles(model.world), ModelFiles(model.initial)) << "the file is only read";
    *reads = Reads{0, 0, true};
    for (size_t i = 0; i < model.events.size(); ++i) {
        const ModelEvent& event = model.events[i];
        if (event.call == "ReadFile") {
            ++reads->calls;
            reads->bytes += event.count;
            reads->atOffsets = reads->atOffsets && event.flags != kAtFilePointer;
        }
    }
    FinishModelPlatform(&model);
    return kind;
}

class ResourceTest : public testing::TestWithParam<ResourceCase> {};

TEST_P(ResourceTest, Reads) {
    const ResourceCase& row = GetParam();
    UpdateKey key;
    memset(&key, 0xA5, sizeof key);
    uint32_t error = kUnread;
    Reads reads = {0, 0, false};
    EXPECT_EQ(row.kind, ReadKeyOf(row.file, row.faults, &key, &error, &reads));
    EXPECT_EQ(row.error, error);
    const std::string x(reinterpret_cast<const char*>(key.x), sizeof key.x);
    const std::string y(reinterpret_cast<const char*>(key.y), sizeof key.y);
    EXPECT_EQ(row.kind == kFound ? FromHex(kKeyX) : std::string(32, '\xA5'), x);
    EXPECT_EQ(row.kind == kFound ? FromHex(kKeyY) : std::string(32, '\xA5'), y);
    EXPECT_TRUE(reads.atOffsets) << "a read at the file pointer";
    EXPECT_LE(reads.calls, row.mostReads);
    EXPECT_LE(reads.bytes, row.mostBytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, ResourceTest, testing::ValuesIn(ResourceCases()),
                         [](const testing::TestParamInfo<ResourceCase>& info) {
                             return std::string(info.param.name);
                         });

// Each read of a typical walk that fails is reported with its error, whichever it is; one that
// says the file ends there makes the tree unreadable (or, for the headers, the file no program).
TEST(UpdateKeyReads, EveryFailedReadReported) {
    const std::string file = Build(Typical()).file;
    UpdateKey key;
    uint32_t error = kUnread;
    Reads clean = {0, 0, false};
    ASSERT_EQ(kUpdateKeyFound, ReadKeyOf(file, std::vector<ModelFault>(), &key, &error, &clean));
    ASSERT_GT(clean.calls, 8u);
    for (size_t failing = 0; failing < clean.calls; ++failing) {
        const int skip = static_cast<int>(failing);
        Reads reads = {0, 0, false};
        const ModelFault fault = {"ReadFile", kProgram, skip, 1, kErrorIoDevice, ""};
        EXPECT_EQ(kUpdateKeyReadFailed,
                  ReadKeyOf(file, std::vector<ModelFault>(1, fault), &key, &error, &reads))
            << "read " << failing;
        EXPECT_EQ(kErrorIoDevice, error) << "read " << failing;
        EXPECT_EQ(failing + 1, reads.calls) << "nothing read after the failure";

        const ModelFault end = {"ReadFile", kProgram, skip, 1, kErrorHandleEof, ""};
        EXPECT_EQ(failing == 0 ? kNoUpdateKey : kUpdateKeyUnreadable,
                  ReadKeyOf(file, std::vector<ModelFault>(1, end), &key, &error, &reads))
            << "read " << failing;
        EXPECT_EQ(failing == 0 ? 0u : kErrorBadExeFormat, error) << "read " << failing;
    }
}

} // namespace
