#include "model_platform.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

// Begin raises this and End lowers it, so it is above 0 exactly while a recorded call is under
// way. It is one counter for the whole process, not one per model. A path that leaves a call
// without End, or ends it twice, would shift the depth for whatever runs afterwards.
int gDepth = 0;

const uint32_t kGenericAll = 0x10000000u;
const uint32_t kFileReadData = 0x1u;
const uint32_t kFileWriteData = 0x2u;
const uint32_t kFileAppendData = 0x4u;
const uint32_t kAllSharing = kFileShareRead | kFileShareWrite | kFileShareDelete;
const uint32_t kNteBadAlgId = 0x80090008u;         // NTE_BAD_ALGID
const uint32_t kCryptInvalidMsgType = 0x80091004u; // CRYPT_E_INVALID_MSG_TYPE
const size_t kMaxNameBytes = 255;
const uint32_t kParamSizeSlack = 16; // what a size query of CryptMsgGetParam adds
// The longest path that fits a 260-byte MAX_PATH buffer along with its terminating zero.
// PathRefused therefore turns a path away from 260 bytes on, and accepts one of exactly 259.
const size_t kMaxPathBytes = 259;
// Handles point into a block of their own, at their index: nothing is read through them.
const size_t kMaxHandles = 1 << 16;
// A closed handle keeps its slot in the world's vector, so an index is not given out again and a
// stale handle stays recognisable. The price is that this block bounds the handles of a world over
// its whole life, the ones other programs hold included, not just those open at once.
char gHandles[kMaxHandles];

const char kBlobStart[] = "pkcs7:";
const char kGarbageStart[] = "garbage:";
const char kContentStart[] = "content:";
const char kCertInfoStart[] = "certinfo:";
const char kFieldEnd = '\x1F';

ModelPlatform* Model(void* context) {
    return static_cast<ModelPlatform*>(context);
}

std::string Hex(uint32_t value) {
    // Gives eight digits whatever the value, so 255 becomes 000000FF; ParseHex turns it back. The
    // buffer has room for the eight digits and the terminator.
    char text[16];
    snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

std::string Decimal64(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

// The end of a signature's validity: 2099 where it names none.
uint64_t NotAfterOf(const ModelSignature& signature) {
    return signature.notAfter != 0 ? signature.notAfter : 20991231235959ull;
}

uint32_t ParseHex(const std::string& text) {
    return static_cast<uint32_t>(strtoul(text.c_str(), 0, 16));
}

// --- Paths --------------------------------------------------------------------------------

bool IsLead(const std::string& leadBytes, char byte) {
    // A zero byte is refused even if the list contains it, so the end of a C string can't be taken
    // for the first half of a character.
    return byte != '\0' && leadBytes.find(byte) != std::string::npos;
}

// Returns path less a "\\?\" or "\\.\" prefix of a drive's path ("\\?\UNC\" as the two
// separators of a plain UNC name), and a path in a drive's current folder relative to it, as
// relative paths are kept (in the current drive's, without its drive).
std::string Unprefixed(const std::string& given) {
    std::string path = given;
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        path.erase(2, 6);
    } else if ((path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0) &&
               path.size() > 5 && path[5] == ':') {
        path.erase(0, 4);
    }
    // A path from the root is on the current drive, C:.
    if (path.size() > 1 && path[0] == '\\' && path[1] != '\\') {
        path.insert(0, "C:");
    }
    // Each drive's current folder is its \cwd; C: is the current drive.
    const std::string current = std::string(kModelCurrentFolder + 2) + "\\";
    const bool drive =
        path.size() > 2 && isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':';
    if (drive && path.compare(2, current.size(), current) == 0 &&
        path.size() > 2 + current.size()) {
        path.erase(2, current.size());
    }
    // (Not where another drive follows: "C:D:x" is no name, and stays as it is.)
    if (drive && path[0] == 'C' && path[2] != '\\' && !(path.size() > 3 && path[3] == ':')) {
        path.erase(0, 2);
    }
    return path;
}

std::string OneSeparatorEach(const std::string& raw, const std::string& leadBytes, bool* separator);

// The path as the model keys it: '/' as '\', each run of separators as one (a UNC name keeps its
// first two), and Unprefixed.
std::string Canonical(const std::string& path, const std::string& leadBytes) {
    std::string canonical = path;
    for (size_t at = 0; at < canonical.size(); ++at) {
        if (IsLead(leadBytes, canonical[at]) && at + 1 < canonical.size()) {
            ++at;
        } else if (canonical[at] == '/') {
            canonical[at] = '\\';
        }
    }
    bool separator = false;
    return Unprefixed(OneSeparatorEach(canonical, leadBytes, &separator));
}

// Where the last component of path starts, after its last separator of its own ('\', '/' or
// the drive's ':'); a trailing '\' (of a folder's name) does not count.
size_t NameStart(const std::string& path, const std::string& leadBytes) {
    const size_t end = path.size();
    size_t start = 0;
    for (size_t at = 0; at < end;) {
        const bool lead = IsLead(leadBytes, path[at]) && at + 1 < end;
        const char c = path[at];
        // A trail byte can have the value of '\' (0x5C in Shift-JIS, for one), so the separator
        // test applies to single-byte characters alone. Without the lead test such a character
        // would split a name in two. The last byte is left out of the test, which is why a
        // folder's closing '\' starts no empty component.
        if (!lead && (c == '\\' || c == '/' || c == ':') && at + 1 < end) {
            start = at + 1;
        }
        at += lead ? 2 : 1;
    }
    return start;
}

// Whether a component of path has more than 255 bytes.
bool NameTooLong(const std::string& path, const std::string& leadBytes) {
    size_t length = 0;
    for (size_t at = 0; at < path.size();) {
        const bool lead = IsLead(leadBytes, path[at]) && at + 1 < path.size();
        // Expects a path Canonical has been through, since '/' is not looked for here. A
        // double-byte character counts as two bytes, as the limit is on bytes: a component of 255
        // passes and one of 256 does not. The count starts anew after a separator, so the length
        // of the whole path plays no part.
        if (!lead && (path[at] == '\\' || path[at] == ':')) {
            length = 0;
            ++at;
            continue;
        }
        length += lead ? 2 : 1;
        at += lead ? 2 : 1;
        if (length > kMaxNameBytes) {
            return true;
        }
    }
    return false;
}

// Whether path ends in a lead byte without its trail byte: no name the system can convert.
bool EndsInHalfCharacter(const std::string& path, const std::string& leadBytes) {
    bool half = false;
    for (size_t at = 0; at < path.size();) {
        const bool lead = IsLead(leadBytes, path[at]);
        // The answer is worked out anew for each character, so the last one decides. With 0x83 as
        // a lead byte, "a" and 0x83 ends in half a character, while 0x83 0x83 does not: the second
        // byte is the trail byte of the first.
        half = lead && at + 1 == path.size();
        at += lead ? 2 : 1;
    }
    return half;
}

// Whether path has a ':' that is not its drive's (after a first letter, or after "\\?\" or
// "\\.\" and a letter): Windows takes no such name (a name's ':' would start a stream, which
// the model leaves out).
bool HasStrayColon(const std::string& path, const std::string& leadBytes) {
    const bool prefixed = path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0;
    // The index at which a drive's colon may stand: 1 in C:\a, and 5 in \\?\C:\a, after four bytes
    // of prefix and the letter. A colon anywhere else is stray, and so is one at that index
    // without a letter before it. The byte before is read only where the index matches, so a colon
    // at index 0 reads nothing in front of the string.
    const size_t drive = prefixed ? 5 : 1;
    for (size_t at = 0; at < path.size();) {
        const bool lead = IsLead(leadBytes, path[at]) && at + 1 < path.size();
        if (!lead && path[at] == ':' &&
            !(at == drive && isalpha(static_cast<unsigned char>(path[at - 1])) != 0)) {
            return true;
        }
        at += lead ? 2 : 1;
    }
    return false;
}

// --- Signatures and program files ---------------------------------------------------------

void Put32(std::string* bytes, size_t at, uint32_t value) {
    // Little-endian, lowest byte first, as PE headers are laid out. It overwrites four bytes that
    // must already be there; it does not lengthen the string.
    for (size_t i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

uint32_t Get32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Runs from the highest byte down, so that each step shifts what it has and adds the next
    // byte. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
    // upper bits. The caller must have checked that four bytes are there.
    for (size_t i = 4; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return value;
}

// MZ, the PE signature at peOffset (0x80), one section, a PE32 optional header of 16
// directories, and the certificate table at 0x200, of the entries given: each its
// WIN_CERTIFICATE header (its own length, which may be odd), then its bytes, padded to 8. No
// entry, no table.
std::string ProgramBytes(const std::vector<std::string>& entries, uint32_t peOffset) {
    // The headers fill 0x200 bytes and the PE header itself is put at 0x80 whatever peOffset says.
    // That value goes only into the field at 0x3C that points to it, so a caller can make a
    // program whose header can't be found by passing another offset.
    std::string bytes(0x200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(&bytes, 0x3C, peOffset);
    Put32(&bytes, 0x80, 0x00004550u);
    bytes[0x86] = 1;
    // 0xE0 is the optional header's size: 96 fixed bytes and 16 directories of 8 bytes each, 224
    // in all. The optional header starts at 0x98, which is 0x80 plus the 24 bytes of the PE
    // signature and the file header.
    bytes[0x94] = static_cast<char>(0xE0);
    Put32(&bytes, 0x98, 0x10Bu);
    Put32(&bytes, 0x98 + 92, 16u);
    std::string table;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string entry(8, '\0');
        // The length covers the 8-byte header and the entry's bytes but not the padding. For 13
        // bytes it says 21, while the entry takes (21 + 7) / 8 * 8 = 24 bytes in the table, so
        // that the next one starts at a multiple of 8. ReadProgram relies on the unpadded length
        // to cut out the blob without trailing zeros.
        Put32(&entry, 0, static_cast<uint32_t>(8 + entries[i].size()));
        entry[5] = 0x02; // WIN_CERT_REVISION_2_0
        entry[6] = 0x02; // WIN_CERT_TYPE_PKCS_SIGNED_DATA
        entry += entries[i];
        entry.resize((entry.size() + 7) / 8 * 8, '\0');
        table += entry;
    }
    if (!table.empty()) {
        // The security directory is the fifth, index 4, which puts it at 0x98 + 96 + 32 = 0x118.
        // Unlike the other directories its address is an offset in the file, here just behind the
        // headers. Without entries both numbers stay 0, which ReadProgram reads as an unsigned
        // program.
        Put32(&bytes, 0x98 + 96 + 4 * 8, 0x200u);
        Put32(&bytes, 0x98 + 96 + 4 * 8 + 4, static_cast<uint32_t>(table.size()));
    }
    return bytes + table;
}

// What stands for a signature's page hashes in its blob and its signed content: a mark, then
// as many bytes as the signature declares.
std::string PageHashes(const ModelSignature& signature) {
    return signature.pageHashBytes == 0 ? std::string()
                                        : '\x01' + std::string(signature.pageHashBytes, '#');
}

std::string HexBytes(const std::string& bytes) {
    std::string hex;
    // Two digits for each byte, so that usages of any value can stand in a blob: as raw bytes, a
    // 0x1F among them would end the field early. FromHex is the way back and ignores a last digit
    // without a partner.
    for (size_t i = 0; i < bytes.size(); ++i) {
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(bytes[i]));
        hex += digits;
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(strtoul(hex.substr(i, 2).c_str(), 0, 16));
    }
    return bytes;
}

const int kBlobFields = 13;

// A signature's PKCS #7, as the model decodes it: its fields, the contents it signs, and its
// page hashes.
std::string Blob(const std::string& contents, const ModelSignature& signature) {
    std::string blob = kBlobStart;
    const std::string fields[kBlobFields] = {
        signature.subject,
        Hex(signature.trust),
        Hex(signature.policyError),
        signature.forged ? "1" : "0",
        Hex(signature.algId),
        Hex(signature.chainStatus),
        signature.hasUsage ? "1" : "0",
        HexBytes(signature.usages),
        signature.usageCritical ? "1" : "0",
        Decimal64(signature.notAfter),
        signature.timestamped ? "1" : "0",
        Hex(static_cast<uint32_t>(signature.pageHashBytes)),
        Hex(static_cast<uint32_t>(contents.size())),
    };
    for (int i = 0; i < kBlobFields; ++i) {
        blob += fields[i] + kFieldEnd;
    }
    return blob + contents + PageHashes(signature);
}

// Reads a blob Blob made, and only such a blob whole: nothing cut, nothing after it.
bool ReadBlob(const std::string& blob, ModelSignature* signature, std::string* contents) {
    const size_t start = sizeof kBlobStart - 1;
    if (blob.compare(0, start, kBlobStart) != 0) {
        return false;
    }
    std::vector<std::string> fields;
    size_t at = start;
    for (int i = 0; i < kBlobFields; ++i) {
        const size_t end = blob.find(kFieldEnd, at);
        if (end == std::string::npos) {
            return false;
        }
        fields.push_back(blob.substr(at, end - at));
        at = end + 1;
    }
    signature->subject = fields[0];
    signature->trust = ParseHex(fields[1]);
    signature->policyError = ParseHex(fields[2]);
    signature->forged = fields[3] == "1";
    signature->algId = ParseHex(fields[4]);
    signature->chainStatus = ParseHex(fields[5]);
    signature->hasUsage = fields[6] == "1";
    signature->usages = FromHex(fields[7]);
    signature->usageCritical = fields[8] == "1";
    signature->notAfter = strtoull(fields[9].c_str(), 0, 10);
    signature->timestamped = fields[10] == "1";
    signature->pageHashBytes = ParseHex(fields[11]);
    signature->secondEntry = false;
    const size_t length = ParseHex(fields[12]);
    if (blob.size() - at < length) {
        return false;
    }
    *contents = blob.substr(at, length);
    return blob.compare(at + length, std::string::npos, PageHashes(*signature)) == 0;
}

// Returns where a PE file's certificate table starts, or 0 where its headers name none.
uint32_t CertificateTableOffset(const std::string& bytes) {
    if (bytes.size() < 0x40) {
        return 0;
    }
    const uint32_t pe = Get32(bytes, 0x3C);
    const size_t entry = static_cast<size_t>(pe) + 24 + 96 + size_t{4} * 8;
    return pe < bytes.size() && entry + 8 <= bytes.size() ? Get32(bytes, entry) : 0;
}

// What WinVerifyTrust and a reader of the headers see in a file's bytes.
enum ProgramForm { kNotProgram, kNoSignature, kMalformed, kSignature };

ProgramForm ReadProgram(const std::string& bytes, std::string* blob) {
    // 0x40 bytes are the size of the DOS header, whose last four bytes, at 0x3C, are read next. A
    // shorter file, or one without the two letters, is no program rather than a malformed one.
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return kNotProgram;
    }
    const uint32_t pe = Get32(bytes, 0x3C);
    // 24 bytes of signature and file header, 96 of optional header and 40 for five directories:
    // with these 160 bytes there, the reads of the security directory below stay inside the file.
    // The offset is compared with the size first, so that the subtraction can't wrap.
    if (pe > bytes.size() || bytes.size() - pe < 24 + 96 + 40) {
        return kMalformed;
    }
    if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return kNotProgram;
    }
    const size_t entry = pe + 24 + 96 + 4 * 8;
    const uint32_t address = Get32(bytes, entry);
    const uint32_t size = Get32(bytes, entry + 4);
    if (address == 0 && size == 0) {
        return kNoSignature;
    }
    // The table must lie in the file and have room for one entry's header. Subtracting the address
    // from the size, after comparing them, avoids the 32-bit overflow that address plus size could
    // have.
    if (size < 8 || address > bytes.size() || bytes.size() - address < size) {
        return kMalformed;
    }
    // Only the first entry is looked at, which is why a second signature in the table has no
    // influence on the verdict. Its length is checked from both sides: under 8 the blob's size
    // would wrap below zero, over the table's size it would take bytes that are not the table's.
    const uint32_t length = Get32(bytes, address);
    if (length < 8 || length > size) {
        return kMalformed;
    }
    *blob = bytes.substr(address + 8, length - 8);
    return kSignature;
}

std::string Der(unsigned char tag, const std::string& value) {
    std::string element(1, static_cast<char>(tag));
    const size_t length = value.size();
    // DER wants the shortest form of a length: one byte below 128, otherwise a byte that says how
    // many length bytes follow, then these with the highest first. A value of 300 bytes gets 82 01
    // 2C. The longest form written here has three length bytes, so a value must stay below 16 MB.
    if (length < 0x80) {
        element += static_cast<char>(length);
    } else if (length < 0x100) {
        element += "\x81";
        element += static_cast<char>(length);
    } else if (length < 0x10000) {
        element += "\x82";
        element += static_cast<char>(length >> 8);
        element += static_cast<char>(length & 0xFF);
    } else {
        element += "\x83";
        element += static_cast<char>(length >> 16);
        element += static_cast<char>((length >> 8) & 0xFF);
        element += static_cast<char>(length & 0xFF);
    }
    return element + value;
}

// The signed content of a signature, DER: a SEQUENCE around the contents and the page hashes.
std::string SignedContent(const std::string& contents, const ModelSignature& signature) {
    // The value inside the SEQUENCE is byte for byte what SignerInfo hashes for a signature that
    // is not forged. A digest has to be taken of the value without its tag and length; over the
    // whole element it would not match.
    return Der(0x30, kContentStart + contents + PageHashes(signature));
}

// The signer's certificate, DER: a TBSCertificate of the usual fields, with the extended key
// usage extension where the signature has one (its critical flag TRUE where it is critical),
// then the signature's algorithm and value.
// A certificate's validity: from 2020 to notAfter (YYYYMMDDHHMMSS), each a UTCTime before 2050
// and a GeneralizedTime from then on, as certificates have them.
std::string Validity(uint64_t notAfter) {
    const std::string digits = Decimal64(notAfter);
    const std::string end =
        notAfter < 20500000000000ull ? Der(0x17, digits.substr(2) + "Z") : Der(0x18, digits + "Z");
    return Der(0x17, "200101000000Z") + end;
}

std::string Certificate(const ModelSignature& signature) {
    std::string tbs = Der(0xA0, Der(0x02, "\x02")) + Der(0x02, "\x11\x22") +
                      Der(0x30, Der(0x06, "\x2A\x86")) + Der(0x30, "issuer") +
                      Der(0x30, Validity(NotAfterOf(signature))) + Der(0x30, signature.subject) +
                      Der(0x30, "key");
    const std::string basicConstraints =
        Der(0x30, Der(0x06, "\x55\x1D\x13") + Der(0x01, "\xFF") + Der(0x04, Der(0x30, "")));
    if (signature.hasUsage) {
        const std::string critical = signature.usageCritical ? Der(0x01, "\xFF") : "";
        const std::string usage = Der(0x30, Der(0x06, "\x55\x1D\x25") + critical +
                                                Der(0x04, Der(0x30, signature.usages)));
        tbs += Der(0xA3, Der(0x30, basicConstraints + usage));
    }
    return Der(0x30, Der(0x30, tbs) + Der(0x30, Der(0x06, "\x2A\x86")) + Der(0x03, "sig"));
}

std::string AlgorithmOid(uint32_t algId) {
    if (algId == kCalgSha1) {
        return std::string("\x2B\x0E\x03\x02\x1A", 5);
    }
    std::string sha2("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
    // The last byte becomes 1, 2 or 3 for SHA-256, SHA-384 and SHA-512. This relies on their
    // algorithm identifiers following one another in that order, as the CryptoAPI's do.
    sha2[8] = static_cast<char>(1 + (algId - kCalgSha256));
    return sha2;
}

// A SignerInfo whose messageDigest is the hash of the content's value, or of another's for a
// forged signature.
std::string SignerInfo(const std::string& contents, const ModelSignature& signature) {
    // The signed attributes are a content type and then the message digest, so a reader must look
    // for the digest by its identifier and not take the first attribute. A forged signature is
    // well formed in every other respect: its digest has the right length and algorithm but is the
    // hash of the contents behind another prefix.
    const std::string messageDigest("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9);
    const std::string contentType("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
    const std::string hashed = signature.forged
                                   ? "forged" + contents
                                   : std::string(kContentStart) + contents + PageHashes(signature);
    const std::string attributes =
        Der(0x30, Der(0x06, contentType) + Der(0x31, Der(0x06, "\x2B\x06"))) +
        Der(0x30,
            Der(0x06, messageDigest) + Der(0x31, Der(0x04, ModelHash(signature.algId, hashed))));
    return Der(0x30, Der(0x02, "\x01") + Der(0x30, Der(0x30, "issuer") + Der(0x02, "\x05")) +
                         Der(0x30, Der(0x06, AlgorithmOid(signature.algId)) + Der(0x05, "")) +
                         Der(0xA0, attributes) + Der(0x30, Der(0x06, "\x2A\x86")) +
                         Der(0x04, "signature"));
}

// --- The world ----------------------------------------------------------------------------

// The object a path names, or -1; folders are found with or without their trailing '\'.
int Find(const ModelWorld& world, const std::string& path) {
    // Folders are kept under names with a closing '\' and files without, hence the second look:
    // C:\dir finds the key C:\dir\. The reverse does not hold, so a file asked for with a closing
    // '\' is not found. Names are compared byte for byte, upper and lower case apart, and links
    // are not followed.
    std::map<std::string, int>::const_iterator found = world.names.find(path);
    if (found == world.names.end() && !path.empty() && path[path.size() - 1] != '\\') {
        found = world.names.find(path + "\\");
    }
    return found != world.names.end() ? found->second : -1;
}

// Whether the folder a path lies in is there ("" is the current folder).
bool FolderThere(const ModelWorld& world, const std::string& folder) {
    if (folder.empty()) {
        return true;
    }
    const int object = Find(world, folder);
    return object >= 0 && world.objects[static_cast<size_t>(object)].folder;
}

int AddObject(ModelWorld* world, const std::string& data, bool folder) {
    // Objects are appended and not removed, so an index stays good for the world's whole life,
    // even once the file has lost its name. Adding one can move the others in memory, however, so
    // a reference to an object must not be kept across this call. The object has no name until the
    // caller gives it one.
    ModelObject object = ModelObject();
    object.data = data;
    object.onDisk = false;
    object.folder = folder;
    world->objects.push_back(object);
    return static_cast<int>(world->objects.size() - 1);
}

// Names object at name (-1: the name goes), a change of its folder the disk does not have yet.
void Rename(ModelWorld* world, const std::string& name, int object) {
    // The change goes into the names at once and into the journal behind them. This keeps a rule
    // that ModelAfterPowerCut builds on: the names on the disk, with the journal replayed over
    // them in order, give the current names. The counter tells KeepState that the world is no
    // longer the one it kept last.
    ++world->changes;
    if (object < 0) {
        world->names.erase(name);
    } else {
        world->names[name] = object;
    }
    ModelFolderChange change = {name, object};
    world->journal.push_back(change);
}

// Puts every folder change on the disk, as a write-through rename does.
void CommitFolders(ModelWorld* world) {
    world->diskNames = world->names;
    world->journal.clear();
}

bool Reads(uint32_t access) {
    // Asked for both sides of a sharing check, for a new open and for the handles that are there,
    // and again before a read through a handle.
    return (access & (kGenericRead | kGenericAll | kFileReadData)) != 0;
}

bool Writes(uint32_t access) {
    return (access & (kGenericWrite | kGenericAll | kFileWriteData | kFileAppendData)) != 0;
}

bool Deletes(uint32_t access) {
    return (access & (kDelete | kGenericAll)) != 0;
}

bool HoldsFile(const ModelHandle& handle) {
    // A running program's mapping counts like an open file here, so it takes part in sharing and
    // keeps a deleted file's name alive. Handles of other kinds must stay out: some of them use
    // their object field for a handle's index, which could equal a file's.
    return handle.open && (handle.kind == kModelFile || handle.kind == kModelImage);
}

// Whether an open with access and share fits beside every handle open on object.
bool SharingAllows(const ModelWorld& world, int object, uint32_t access, uint32_t share,
                   uint32_t holder = 0) {
    for (size_t i = 0; i < world.handles.size(); ++i) {
        const ModelHandle& held = world.handles[i];
        if (!HoldsFile(held) || held.object != object ||
            (holder != 0 && !held.run && held.kind == kModelFile && held.processId == holder)) {
            continue;
        }
        if ((Reads(access) && (held.share & kFileShareRead) == 0) ||
            (Writes(access) && (held.share & kFileShareWrite) == 0) ||
            (Deletes(access) && (held.share & kFileShareDelete) == 0) ||
            (Reads(held.access) && (share & kFileShareRead) == 0) ||
            (Writes(held.access) && (share & kFileShareWrite) == 0) ||
            (Deletes(held.access) && (share & kFileShareDelete) == 0)) {
            return false;
        }
    }
    return true;
}

bool AnyHandle(const ModelWorld& world, int object) {
    for (size_t i = 0; i < world.handles.size(); ++i) {
        if (HoldsFile(world.handles[i]) && world.handles[i].object == object) {
            return true;
        }
    }
    return false;
}

// The name object has, or "".
std::string NameOf(const ModelWorld& world, int object) {
    // Searches the names for the object, as an object does not know its own name. A file renamed
    // through a handle is thus found under its new name. Once its name is gone the result is
    // empty, which callers have to expect.
    const std::map<std::string, int>::const_iterator name =
        std::find_if(world.names.begin(), world.names.end(),
                     [object](const std::pair<const std::string, int>& entry) {
                         return entry.second == object;
                     });
    return name != world.names.end() ? name->first : "";
}

// Closes a handle; a file that was deleted while open goes with its last handle.
void CloseOne(ModelWorld* world, size_t index) {
    ModelHandle& handle = world->handles[index];
    const bool file = HoldsFile(handle);
    // Must come before AnyHandle is asked, or the handle being closed would count as one that
    // still keeps the file, and a deletion would not be carried out.
    handle.open = false;
    if (!file || handle.object < 0) {
        return;
    }
    ModelObject& object = world->objects[static_cast<size_t>(handle.object)];
    // A deletion takes effect here and not when it was asked for: the name goes and the space
    // comes back with the last handle, whoever holds it. While another program has the file open,
    // the run's close leaves the name in place with the deletion still pending.
    if (object.deletePending && !AnyHandle(*world, handle.object)) {
        object.deletePending = false;
        const std::string name = NameOf(*world, handle.object);
        if (!name.empty()) {
            Rename(world, name, -1);
            if (world->limitedSpace) {
                world->freeBytes += object.data.size();
            }
        }
    }
}

PlatformHandle HandleValue(size_t index) {
    return &gHandles[index];
}

// The index of an open handle of the run's of that kind, or -1.
int HandleIndex(const ModelWorld& world, PlatformHandle value, ModelHandleKind kind) {
    const char* handle = static_cast<const char*>(value);
    if (handle < gHandles || handle >= gHandles + kMaxHandles) {
        return -1;
    }
    const size_t index = static_cast<size_t>(handle - gHandles);
    // A handle passes only if it is open, of the kind asked for and the run's own. Handles that
    // the situation gives to other programs have indices too, but the run can't use them even if
    // it came up with such a value. Null lies outside the block and gives -1 as well.
    if (index >= world.handles.size() || !world.handles[index].open || !world.handles[index].run ||
        world.handles[index].kind != kind) {
        return -1;
    }
    return static_cast<int>(index);
}

size_t AddHandle(ModelWorld* world, ModelHandleKind kind, int object, bool run) {
    ModelHandle handle = ModelHandle();
    handle.kind = kind;
    handle.open = true;
    handle.run = run;
    handle.object = object;
    world->handles.push_back(handle);
    return world->handles.size() - 1;
}

ModelProcessState* ProcessOf(ModelWorld* world, uint32_t id) {
    // Windows process ids are multiples of 4 and the system ignores the two lowest bits when one
    // is looked up, so 4662 finds the process 4660. The result points into the world's vector and
    // is good only until processes are added or the world is replaced.
    const std::vector<ModelProcessState>::iterator process =
        std::find_if(world->processes.begin(), world->processes.end(),
                     [id](const ModelProcessState& one) { return (one.id & ~3u) == (id & ~3u); });
    return process != world->processes.end() ? &*process : 0;
}

// Ends a process: its mapping of its program file goes, and so do the files it holds open.
void EndProcess(ModelWorld* world, ModelProcessState* process) {
    process->live = false;
    for (size_t i = 0; i < world->handles.size(); ++i) {
        ModelHandle& handle = world->handles[i];
        if (handle.open && handle.kind == kModelImage && handle.processId == process->id) {
            world->objects[static_cast<size_t>(handle.object)].imageOf = 0;
            CloseOne(world, i);
        } else if (handle.open && !handle.run && handle.kind == kModelFile &&
                   handle.processId == process->id) {
            CloseOne(world, i);
        }
    }
}

// --- One call -----------------------------------------------------------------------------

// Starts the record of a call.
ModelEvent* Begin(ModelPlatform* model, const char* call) {
    // The record starts with -1 for its object, target and handle, as 0 is a valid index. The
    // pointer returned leads into the vector of events and is good until another event is added;
    // End may add some for acts, so nothing may be written through it after that.
    ++gDepth;
    ModelEvent event = ModelEvent();
    event.call = call;
    event.object = -1;
    event.target = -1;
    event.handle = -1;
    model->events.push_back(event);
    return &model->events.back();
}

bool Names(const ModelEvent& event, const std::string& path) {
    // A fault or an act without a path fits any call of its name. With a path it fits a call that
    // has it as either its first or its second, so a rename can be picked by its source or by its
    // target.
    return path.empty() || event.path == path || event.path2 == path;
}

// Whether a fault of the situation makes this call fail; where it does, with which error.
bool Injected(ModelPlatform* model, uint32_t* error) {
    ModelEvent& event = model->events.back();
    bool fails = false;
    for (size_t i = 0; i < model->situation.faults.size(); ++i) {
        const ModelFault& fault = model->situation.faults[i];
        if (fault.call != event.call ||
            !Names(event, Canonical(fault.path, model->situation.leadBytes)) ||
            (!fault.part.empty() && fault.part != event.part)) {
            continue;
        }
        const int seen = model->faultCalls[i]++;
        if (!fails && seen >= fault.skip && (fault.times == 0 || seen < fault.skip + fault.times)) {
            fails = true;
            *error = fault.error;
        }
    }
    event.injected = fails;
    return fails;
}

// Keeps the world as it is now, where it changed since the last one kept (or where always).
void KeepState(ModelPlatform* model, bool midCall, bool always = false) {
    // The world is compared by its count of changes, not by its contents. A state kept in mid-call
    // is not trusted for that: ModelWriteFile puts the world back after it, and the finished write
    // then arrives at the same count with other contents. Such a state is therefore followed by a
    // new one in any case.
    const bool changed = model->states.empty() || model->states.back().midCall ||
                         model->states.back().world.changes != model->world.changes;
    if (model->keepStates && (changed || always)) {
        ModelState state;
        state.world = model->world;
        state.events = model->events.size();
        state.midCall = midCall;
        model->states.push_back(state);
    }
}

// Another program's writes that follow this call.
void Act(ModelPlatform* model) {
    const ModelEvent done = model->events.back();
    for (size_t i = 0; i < model->situation.acts.size(); ++i) {
        const ModelAct& act = model->situation.acts[i];
        if (act.call != done.call || !Names(done, Canonical(act.on, model->situation.leadBytes)) ||
            model->actCalls[i]++ != act.skip) {
            continue;
        }
        ModelWorld& world = model->world;
        const std::string path = Canonical(act.path, model->situation.leadBytes);
        const int object = Find(world, path);
        ModelEvent event = ModelEvent();
        event.call = "act";
        event.path = path;
        event.object = object;
        event.target = -1;
        event.handle = -1;
        if (object < 0) {
            const int created = AddObject(&world, act.bytes, false);
            world.objects[static_cast<size_t>(created)].onDisk = true;
            Rename(&world, path, created);
            event.object = created;
        } else if (SharingAllows(world, object, kGenericWrite, kAllSharing, act.by) &&
                   !world.objects[static_cast<size_t>(object)].readOnly &&
                   !world.objects[static_cast<size_t>(object)].folder) {
            ModelObject& file = world.objects[static_cast<size_t>(object)];
            file.data = act.bytes;
            file.onDisk = true;
            file.written = ++world.changes;
        } else {
            event.failed = true;
        }
        model->events.push_back(event);
    }
}

// Ends the call: the last error it leaves, the world kept (unless keep says it need not be),
// and the acts that follow it.
void End(ModelPlatform* model, bool failed, uint32_t error, bool setsLastError = true,
         bool keep = true) {
    ModelEvent& event = model->events.back();
    event.failed = failed;
    event.error = failed ? error : 0;
    if (event.object >= 0 && static_cast<size_t>(event.object) < model->world.objects.size()) {
        const ModelObject& object = model->world.objects[static_cast<size_t>(event.object)];
        event.written = object.written;
        // What the file holds now, once for each of its last write times (not at each write of
        // a copy, which the next call on it sees whole).
        const std::pair<int, uint64_t> version(event.object, object.written);
        if (event.call != "WriteFile" && model->contents.count(version) == 0) {
            model->contents[version] = object.data;
        }
    }
    if (setsLastError) {
        model->lastError = failed ? error : kModelClobberedError;
    }
    // A power cut with a box up (the success box above all) is a moment of its own.
    const bool box = event.call == "MessageBoxA";
    Act(model);
    if (keep) {
        KeepState(model, false, box);
    }
    --gDepth;
}

// Ends a call that failed; gives its failure value.
template <typename Result> Result Failed(ModelPlatform* model, uint32_t error, Result result) {
    // Stands in a return statement, once for a call that Begin has opened. It ends the call before
    // the result is handed on, so acts and the kept world come after a failure too, such as a
    // write that filled the disk.
    End(model, true, error);
    return result;
}

// Whether a path is refused before anything is looked up: a first path argument of more than
// 259 bytes (Wine's rule for "A" calls, without long paths), a name of more than 255.
bool PathRefused(const ModelPlatform* model, const std::string& path, bool first) {
    // The limit on the whole path falls away with long paths and does not apply to the new name of
    // a rename, which is passed with first as false. The limit on a component holds in both cases.
    return (first && !model->situation.longPaths && path.size() > kMaxPathBytes) ||
           NameTooLong(path, model->situation.leadBytes);
}

// Looks a path up: its object, or -1 with the error (206, 123, 3 or 2).
int Lookup(const ModelPlatform* model, const std::string& path, bool first, uint32_t* error) {
    if (path.empty()) {
        *error = kErrorPathNotFound;
        return -1;
    }
    if (PathRefused(model, path, first)) {
        *error = kErrorFilenameExcedRange;
        return -1;
    }
    if (EndsInHalfCharacter(path, model->situation.leadBytes) ||
        HasStrayColon(path, model->situation.leadBytes)) {
        *error = kErrorInvalidName;
        return -1;
    }
    // A "\\?\" or "\\.\" path that is neither a drive's nor a UNC one names a device the model
    // has none of, and a UNC path names a share before any file.
    const std::string folder = ModelFolderOf(path, model->situation.leadBytes);
    const bool unc = path.compare(0, 2, "\\\\") == 0;
    if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0 ||
        (unc && path.find('\\', 2) == std::string::npos) || !FolderThere(model->world, folder)) {
        *error = kErrorPathNotFound;
        return -1;
    }
    // A link leads to its target, wherever that is.
    const std::map<std::string, std::string>::const_iterator link = model->world.links.find(path);
    const int object = Find(model->world, link != model->world.links.end() ? link->second : path);
    if (object < 0) {
        *error = kErrorFileNotFound;
    }
    return object;
}

// Whether text starts with prefix and goes on, if at all, with a separator of its own.
bool StartsWithComponents(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0 &&
           (text.size() == prefix.size() || text[prefix.size()] == '\\' ||
            prefix[prefix.size() - 1] == '\\');
}

// The path as the model keys the object it names (Canonical), another spelling of a path
// (another letter case, an 8.3 short name) taken as the path it spells.
std::string Spelling(const ModelSituation& situation, const std::string& given) {
    std::string path = Canonical(given, situation.leadBytes);
    // A spelling may lead to a path that is another's spelling (a folder's letters, then the
    // file's): each is followed, as many as there are.
    for (size_t step = 0; step <= situation.spellings.size(); ++step) {
        std::string longest;
        for (std::map<std::string, std::string>::const_iterator spelling =
                 situation.spellings.begin();
             spelling != situation.spellings.end(); ++spelling) {
            if (StartsWithComponents(path, spelling->first) &&
                spelling->first.size() > longest.size()) {
                longest = spelling->first;
            }
        }
        if (longest.empty()) {
            break;
        }
        const std::string next =
            Unprefixed(situation.spellings.find(longest)->second + path.substr(longest.size()));
        if (next == path) {
            break;
        }
        path = next;
    }
    return path;
}

std::string PathOf(const ModelPlatform* model, const char* path) {
    return Spelling(model->situation, path != 0 ? path : "");
}

// --- The calls ----------------------------------------------------------------------------

int ModelSetDefaultDllDirectories(void* context, uint32_t directoryFlags) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "SetDefaultDllDirectories");
    event->flags = directoryFlags;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    model->world.searchSystemOnly = (directoryFlags & kLoadLibrarySearchSystem32) != 0;
    End(model, false, 0);
    return 1;
}

int ModelSetDllDirectoryA(void* context, const char* pathName) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "SetDllDirectoryA");
    event->path = pathName != 0 ? pathName : "(null)";
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    model->world.currentFolderLeftOut = pathName != 0 && pathName[0] == '\0';
    End(model, false, 0);
    return 1;
}

// Gives the situation's machine as the system's, and x86 as the updater's where that is
// another (WoW64).
int ModelIsWow64Process2(void* context, uint16_t* processMachine, uint16_t* nativeMachine) {
    ModelPlatform* model = Model(context);
    Begin(model, "IsWow64Process2");
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    *nativeMachine = model->situation.nativeMachine;
    *processMachine = model->situation.nativeMachine == kMachineX86 ? 0 : kMachineX86;
    End(model, false, 0);
    return 1;
}

const char* ModelGetCommandLineA(void* context) {
    ModelPlatform* model = Model(context);
    Begin(model, "GetCommandLineA");
    End(model, false, 0, false);
    // The text belongs to the model's situation. It stays where it is until the model is started
    // anew or its situation is changed, so the caller must not free it.
    return model->situation.commandLine.c_str();
}

int ModelIsDBCSLeadByte(void* context, unsigned char byte) {
    const ModelPlatform* model = Model(context);
    // Goes without Begin and End: it leaves no event and no state, keeps the last error as it is,
    // and can't be made to fail by a fault.
    return IsLead(model->situation.leadBytes, static_cast<char>(byte)) ? 1 : 0;
}

PlatformHandle ModelOpenProcess(void* context, uint32_t desiredAccess, int inheritHandle,
                                uint32_t processId) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "OpenProcess");
    // The record has no fields of its own for these arguments, so the process id stands in flags
    // and the access asked for in share. A test that looks at an OpenProcess event must read them
    // from there.
    event->flags = processId;
    event->share = desiredAccess;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, PlatformHandle(0));
    }
    if (inheritHandle != 0) {
        model->broken.push_back("OpenProcess: an inheritable handle");
    }
    ModelProcessState* process = ProcessOf(&model->world, processId);
    bool held = false;
    for (size_t i = 0; process != 0 && i < model->world.handles.size(); ++i) {
        const ModelHandle& handle = model->world.handles[i];
        held = held || (handle.open && handle.kind == kModelProcessHandle &&
                        handle.processId == process->id);
    }
    // An ended process stays openable while a handle to it is open.
    if (process == 0 || (!process->live && !held)) {
        return Failed(model, kErrorInvalidParameter, PlatformHandle(0));
    }
    const size_t index = AddHandle(&model->world, kModelProcessHandle, -1, true);
    // Stores the process's own id, not the one asked for, which may differ in its two lowest bits.
    // EndProcess and the test for held handles compare ids exactly and would miss the other form.
    model->world.handles[index].processId = process->id;
    model->events.back().handle = static_cast<int>(index);
    End(model, false, 0);
    return HandleValue(index);
}

// Fills in the file a handle-based call is on, for its record and its faults.
int FileCall(ModelPlatform* model, ModelEvent* event, PlatformHandle file) {
    const int index = HandleIndex(model->world, file, kModelFile);
    event->handle = index;
    // A bad handle leaves the path empty and the object at -1. A fault tied to a path then does
    // not fit the call, while one without a path still does.
    if (index >= 0) {
        event->object = model->world.handles[static_cast<size_t>(index)].object;
        event->path = model->world.handles[static_cast<size_t>(index)].path;
    }
    return index;
}

// Fills in the handle of the given kind a call is on (a file's with its object and path) and
// asks whether a fault fails the call. Returns the handle's index, or -1 with *error the call's
// error: the fault's, or invalidError for a handle that is not an open one of that kind.
int HandleCall(ModelPlatform* model, ModelEvent* event, PlatformHandle handle, ModelHandleKind kind,
               uint32_t invalidError, uint32_t* error) {
    int index = -1;
    if (kind == kModelFile) {
        index = FileCall(model, event, handle);
    } else {
        index = HandleIndex(model->world, handle, kind);
        event->handle = index;
    }
    // The fault is asked before the handle's validity is judged, so an injected error wins over
    // the one for a bad handle, and the fault's count goes on in both cases.
    if (Injected(model, error)) {
        return -1;
    }
    if (index < 0) {
        *error = invalidError;
    }
    return index;
}

uint32_t ModelWaitForSingleObject(void* context, PlatformHandle handle, uint32_t milliseconds) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "WaitForSingleObject");
    event->flags = milliseconds;
    uint32_t error = 0;
    const int index =
        HandleCall(model, event, handle, kModelProcessHandle, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, kWaitFailed);
    }
    ModelProcessState* process =
        ProcessOf(&model->world, model->world.handles[static_cast<size_t>(index)].processId);
    uint32_t result = kWaitObject0;
    if (process->live && process->endsWhenWaitedFor && milliseconds != 0) {
        EndProcess(&model->world, process);
        if (model->situation.nowAfterWait != 0) {
            model->world.now = model->situation.nowAfterWait;
        }
    } else if (process->live && milliseconds != kInfinite) {
        result = kWaitTimeout;
    } else if (process->live) {
        model->broken.push_back("WaitForSingleObject: waits for ever for a process that lives on");
        return Failed(model, kErrorInvalidHandle, kWaitFailed);
    }
    End(model, false, 0);
    return result;
}

int ModelCloseHandle(void* context, PlatformHandle handle) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CloseHandle");
    // A file is tried first and then a process, the two kinds the run closes with this call. A
    // search, a module or a handle closed before matches neither, which is noted as a broken rule.
    // Where a fault fails the call, the handle stays open and a deletion still waits for it.
    int index = HandleIndex(model->world, handle, kModelFile);
    if (index < 0) {
        index = HandleIndex(model->world, handle, kModelProcessHandle);
    }
    event->handle = index;
    if (index >= 0) {
        event->object = model->world.handles[static_cast<size_t>(index)].object;
        event->path = model->world.handles[static_cast<size_t>(index)].path;
    }
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    if (index < 0) {
        model->broken.push_back("CloseHandle: not a handle of the run's");
        return Failed(model, kErrorInvalidHandle, 0);
    }
    CloseOne(&model->world, static_cast<size_t>(index));
    End(model, false, 0);
    return 1;
}

// Returns the file a load of fileName finds before the system's library ("" for none): the file
// a path names, or, unless the search is kept to the system folder (by flags or by
// SetDefaultDllDirectories), a file of that name beside the updater or, unless
// SetDllDirectoryA("") left it out, in the current folder.
std::string PlantedLibrary(const ModelPlatform* model, const std::string& fileName,
                           uint32_t flags) {
    const ModelWorld& world = model->world;
    const std::string& leadBytes = model->situation.leadBytes;
    if (fileName.find_first_of("\\/:") != std::string::npos) {
        const std::string path = Canonical(fileName, leadBytes);
        return Find(world, path) >= 0 ? path : "";
    }
    if ((flags & kLoadLibrarySearchSystem32) != 0 || world.searchSystemOnly) {
        return "";
    }
    const std::string& commandLine = model->situation.commandLine;
    const bool quoted = !commandLine.empty() && commandLine[0] == '"';
    const std::string program = quoted ? commandLine.substr(1, commandLine.find('"', 1) - 1)
                                       : commandLine.substr(0, commandLine.find(' '));
    const std::string updaterFolder = ModelFolderOf(program, leadBytes);
    std::vector<std::string> folders(1, updaterFolder);
    if (!world.currentFolderLeftOut) {
        folders.push_back(model->situation.currentFolder.empty() ? updaterFolder
                                                                 : model->situation.currentFolder);
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        std::string path = Canonical(folders[i] + fileName, leadBytes);
        const int object = Find(world, path);
        if (object >= 0 && !world.objects[static_cast<size_t>(object)].folder) {
            return path;
        }
    }
    return "";
}

PlatformHandle ModelLoadLibraryExA(void* context, const char* fileName, uint32_t flags) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "LoadLibraryExA");
    event->path = fileName;
    event->flags = flags;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, PlatformHandle(0));
    }
    const std::string planted = PlantedLibrary(model, fileName, flags);
    std::string name = fileName;
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    if (planted.empty() && name != "wintrust.dll" && name != "crypt32.dll") {
        return Failed(model, kErrorModNotFound, PlatformHandle(0));
    }
    // A planted library is loaded in the system's place, and brings no trust services.
    model->events.back().path2 = planted;
    model->world.trustLoaded = model->world.trustLoaded || planted.empty();
    const size_t index = AddHandle(&model->world, kModelModule, -1, true);
    model->events.back().handle = static_cast<int>(index);
    End(model, false, 0);
    return HandleValue(index);
}

// Whether path names a folder by its "." entry ("." alone: the current folder); folder receives
// the folder's own path ("" for the current folder).
bool IsDotFolder(const std::string& path, std::string* folder) {
    const bool dot =
        path == "." || (path.size() > 1 && path.compare(path.size() - 2, 2, "\\.") == 0);
    // The folder's path keeps its closing '\': C:\dir\. gives C:\dir\, the very key the folder has
    // in the world. A lone "." gives an empty path. C:. ends in no separator before its dot and is
    // left to IsDriveDot.
    if (dot) {
        *folder = path.substr(0, path.size() - 1);
    }
    return dot;
}

// Whether path is the current folder's "." of a drive ("C:."), which a drive-relative path lies
// in.
bool IsDriveDot(const std::string& path) {
    return path.size() == 3 && path[1] == ':' && path[2] == '.';
}

// Returns the object CreateFileA opens at path, or -1 with *error saying why there is none.
// A folder's "." finds the folder by its own path, as the files in it do; the current folder
// (currentFolder) is no object.
int LookupOpened(ModelPlatform* model, const std::string& path, bool dot, bool currentFolder,
                 const std::string& dotFolder, uint32_t* error) {
    if (!dot) {
        return Lookup(model, path, true, error);
    }
    // A device's path ("\\.\" or "\\?\", not a drive's) has no folder of the model's.
    const bool device = path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "\\\\?\\") == 0;
    if (!device && PathRefused(model, path, true)) {
        *error = kErrorFilenameExcedRange;
    } else if (!device && HasStrayColon(path, model->situation.leadBytes)) {
        *error = kErrorInvalidName;
    } else if (device || (!currentFolder && !FolderThere(model->world, dotFolder))) {
        *error = kErrorPathNotFound;
    } else if (!currentFolder) {
        return Find(model->world, dotFolder);
    }
    return -1;
}

// Returns why an existing object can't be opened with this access and sharing, or 0 if it can.
uint32_t OpenRefusal(const ModelPlatform* model, int object, bool dot, bool currentFolder,
                     uint32_t desiredAccess, uint32_t shareMode, uint32_t flagsAndAttributes) {
    const ModelWorld& world = model->world;
    const ModelObject* file = currentFolder ? 0 : &world.objects[static_cast<size_t>(object)];
    const bool folder = currentFolder || file->folder;
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and not for writing or deletion
    // here; a file's "." is no folder.
    if ((folder && ((flagsAndAttributes & kFileFlagBackupSemantics) == 0 || Writes(desiredAccess) ||
                    Deletes(desiredAccess))) ||
        (!folder && dot)) {
        return kErrorAccessDenied;
    }
    // (Wine opens a read-only file's unix file for writing for FILE_WRITE_ATTRIBUTES too.)
    const bool wineWrites =
        !model->situation.writeAttributesChecked && (desiredAccess & kFileWriteAttributes) != 0;
    if (!folder &&
        (file->deletePending || (file->readOnly && (Writes(desiredAccess) || wineWrites)))) {
        return kErrorAccessDenied;
    }
    if (!currentFolder && !SharingAllows(world, object, desiredAccess, shareMode)) {
        return kErrorSharingViolation;
    }
    return 0;
}

// Ends an open that worked: the run's new handle on object, with its access, sharing and path.
PlatformHandle OpenedFile(ModelPlatform* model, int object, uint32_t access, uint32_t share,
                          const std::string& path) {
    const size_t index = AddHandle(&model->world, kModelFile, object, true);
    ModelHandle& handle = model->world.handles[index];
    handle.access = access;
    handle.share = share;
    handle.path = path;
    model->events.back().handle = static_cast<int>(index);
    End(model, false, 0);
    return HandleValue(index);
}

PlatformHandle ModelCreateFileA(void* context, const char* fileName, uint32_t desiredAccess,
                                uint32_t shareMode, uint32_t creationDisposition,
                                uint32_t flagsAndAttributes) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CreateFileA");
    const std::string path = PathOf(model, fileName);
    event->path = path;
    event->flags = desiredAccess;
    event->share = shareMode;
    event->creation = creationDisposition;
    event->attributes = flagsAndAttributes;
    uint32_t error = 0;
    std::string dotFolder;
    const bool dot = IsDotFolder(path, &dotFolder) || IsDriveDot(path);
    const bool currentFolder = dot && (dotFolder.empty() || IsDriveDot(path));
    int object = LookupOpened(model, path, dot, currentFolder, dotFolder, &error);
    // A "\\?\" path is taken as it is given: a folder's "." is no name of it.
    if (dot && fileName != 0 && strncmp(fileName, "\\\\?\\", 4) == 0) {
        object = -1;
        error = kErrorInvalidName;
    }
    event->object = object;
    if (Injected(model, &error)) {
        return Failed(model, error, PlatformHandle(0));
    }
    if (dot && object < 0 && error == kErrorInvalidName) {
        return Failed(model, error, PlatformHandle(0));
    }
    int opened = object;
    if (creationDisposition == kCreateNew) {
        // A name that is there, a link's too, is taken.
        if (object >= 0 || model->world.links.count(path) != 0) {
            return Failed(model, kErrorFileExists, PlatformHandle(0));
        }
        if (error != kErrorFileNotFound || dot) {
            return Failed(model, dot ? kErrorAccessDenied : error, PlatformHandle(0));
        }
        opened = AddObject(&model->world, "", false);
        model->world.objects[static_cast<size_t>(opened)].readOnly =
            (flagsAndAttributes & kFileAttributeReadonly) != 0;
        Rename(&model->world, path, opened);
        event = &model->events.back();
        event->object = opened;
    } else if (creationDisposition != kOpenExisting) {
        model->broken.push_back("CreateFileA: only OPEN_EXISTING and CREATE_NEW are modelled");
        return Failed(model, kErrorInvalidParameter, PlatformHandle(0));
    } else if (object < 0 && !currentFolder) {
        return Failed(model, error, PlatformHandle(0));
    } else {
        error = OpenRefusal(model, object, dot, currentFolder, desiredAccess, shareMode,
                            flagsAndAttributes);
        if (error != 0) {
            return Failed(model, error, PlatformHandle(0));
        }
    }
    return OpenedFile(model, opened, desiredAccess, shareMode, path);
}

// Opens the file of an open handle again: no path is looked up, so the same file, whatever its
// name leads to now; refused as an open of it by its path would be.
PlatformHandle ModelReOpenFile(void* context, PlatformHandle original, uint32_t desiredAccess,
                               uint32_t shareMode) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "ReOpenFile");
    event->flags = desiredAccess;
    event->share = shareMode;
    uint32_t error = 0;
    const int index = HandleCall(model, event, original, kModelFile, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, PlatformHandle(0));
    }
    const ModelHandle& from = model->world.handles[static_cast<size_t>(index)];
    if (from.object < 0 || model->world.objects[static_cast<size_t>(from.object)].folder) {
        model->broken.push_back("ReOpenFile: only a file's handle is modelled");
        return Failed(model, kErrorInvalidParameter, PlatformHandle(0));
    }
    const int object = from.object;
    const std::string path = from.path;
    error = OpenRefusal(model, object, false, false, desiredAccess, shareMode, 0);
    if (error != 0) {
        return Failed(model, error, PlatformHandle(0));
    }
    return OpenedFile(model, object, desiredAccess, shareMode, path);
}

// Gives the world's time: the situation's, and once the application has ended its time then.
void ModelGetSystemTime(void* context, PlatformSystemTime* systemTime) {
    ModelPlatform* model = Model(context);
    Begin(model, "GetSystemTime");
    uint64_t now = model->world.now;
    uint16_t* fields[] = {&systemTime->second, &systemTime->minute, &systemTime->hour,
                          &systemTime->day, &systemTime->month};
    *systemTime = PlatformSystemTime();
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        *fields[i] = static_cast<uint16_t>(now % 100);
        now /= 100;
    }
    systemTime->year = static_cast<uint16_t>(now);
    End(model, false, 0, false);
}

uint32_t ModelGetCurrentProcessId(void* context) {
    ModelPlatform* model = Model(context);
    Begin(model, "GetCurrentProcessId");
    End(model, false, 0, false);
    return model->situation.updaterId;
}

// A flush puts the file's data on the disk, and with it every folder change made so far: the
// file system's journal is written in order.
int ModelFlushFileBuffers(void* context, PlatformHandle file) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "FlushFileBuffers");
    uint32_t error = 0;
    const int index = HandleCall(model, event, file, kModelFile, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, 0);
    }
    // As on Windows, a flush needs a handle that may write. This also keeps folders out, which
    // can't be opened for writing, so there is an object to mark below.
    if (!Writes(model->world.handles[static_cast<size_t>(index)].access)) {
        return Failed(model, kErrorAccessDenied, 0);
    }
    model->world.objects[static_cast<size_t>(model->events.back().object)].onDisk = true;
    CommitFolders(&model->world);
    // No name and no byte differs after a flush, but what a power cut can leave does. Counting it
    // as a change makes KeepState keep a world of its own for this moment.
    ++model->world.changes;
    End(model, false, 0);
    return 1;
}

// Names the part of its file a read is on (ModelFault's parts) by where the bytes it reads
// start, at its offset or at the file pointer, and keeps what a read of the certificate entry's
// header or of its PKCS #7 tells of the part's size and file.
void NameReadPart(ModelPlatform* model, ModelEvent* event, PlatformHandle file, uint32_t given) {
    const int index = HandleIndex(model->world, file, kModelFile);
    if (index < 0) {
        return;
    }
    const ModelHandle& handle = model->world.handles[static_cast<size_t>(index)];
    const std::string& data = model->world.objects[static_cast<size_t>(handle.object)].data;
    const uint32_t table = CertificateTableOffset(data);
    const uint64_t offset = given == kAtFilePointer ? handle.position : given;
    if (offset == 0) {
        event->part = "headers";
    } else if (table != 0 && offset == table) {
        event->part = "entry header";
        const uint32_t length = data.size() >= table + 8 ? Get32(data, table) : 0;
        if (length > 8) {
            model->sizesTold[length - 8] = std::make_pair(std::string("entry"), handle.path);
        }
    } else if (table != 0 && offset == table + 8) {
        event->part = "entry";
        const uint32_t length = Get32(data, table);
        if (length > 8 && data.size() >= table + length) {
            model->entryFiles[data.substr(table + 8, length - 8)] = handle.path;
        }
    }
}

// Keeps what the read under way put in the run's memory: the bytes of a range read before
// that it fills again are no longer that read's.
void KeepReadBytes(ModelPlatform* model, const void* buffer, uint32_t count) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t end = start + count;
    std::vector<ModelReadBytes> kept;
    for (size_t i = 0; i < model->readBytes.size(); ++i) {
        const ModelReadBytes& read = model->readBytes[i];
        const uintptr_t readEnd = read.memory + read.bytes.size();
        if (readEnd <= start || read.memory >= end) {
            kept.push_back(read);
            continue;
        }
        if (read.memory < start) {
            const ModelReadBytes before = {read.memory, read.event,
                                           read.bytes.substr(0, start - read.memory)};
            kept.push_back(before);
        }
        if (readEnd > end) {
            const ModelReadBytes after = {end, read.event, read.bytes.substr(end - read.memory)};
            kept.push_back(after);
        }
    }
    const ModelReadBytes read = {start, model->events.size() - 1,
                                 std::string(static_cast<const char*>(buffer), count)};
    kept.push_back(read);
    model->readBytes.swap(kept);
}

// Reads at offset, or at the file pointer (kAtFilePointer); either way the file pointer ends
// after the bytes read, as a synchronous read leaves it.
int ModelReadFile(void* context, PlatformHandle file, uint32_t offset, void* buffer,
                  uint32_t bytesToRead, uint32_t* bytesRead) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "ReadFile");
    *bytesRead = 0;
    event->flags = offset;
    NameReadPart(model, event, file, offset);
    uint32_t error = 0;
    const int index = HandleCall(model, event, file, kModelFile, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, 0);
    }
    ModelHandle& handle = model->world.handles[static_cast<size_t>(index)];
    if (!Reads(handle.access)) {
        return Failed(model, kErrorAccessDenied, 0);
    }
    const std::string& data = model->world.objects[static_cast<size_t>(handle.object)].data;
    // A read at an offset at or past the end fails; one at the file pointer there reads nothing.
    if (offset != kAtFilePointer && offset >= data.size()) {
        return Failed(model, kErrorHandleEof, 0);
    }
    const uint64_t at = offset == kAtFilePointer ? handle.position : offset;
    const size_t left = at < data.size() ? data.size() - static_cast<size_t>(at) : 0;
    const uint32_t count = left < bytesToRead ? static_cast<uint32_t>(left) : bytesToRead;
    if (count != 0) {
        memcpy(buffer, data.data() + at, count);
        KeepReadBytes(model, buffer, count);
    }
    handle.position = at + count;
    *bytesRead = count;
    model->events.back().at = at;
    model->events.back().count = count;
    End(model, false, 0);
    return 1;
}

// Links a write given bytes to the reads they are, as those read them (memory not changed
// since): each such read is copied by this write.
void TraceWrittenBytes(ModelPlatform* model, const void* buffer, uint32_t count) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t end = start + count;
    const char* bytes = static_cast<const char*>(buffer);
    for (size_t i = 0; count != 0 && i < model->readBytes.size(); ++i) {
        const ModelReadBytes& read = model->readBytes[i];
        const uintptr_t from = read.memory > start ? read.memory : start;
        const uintptr_t to = std::min<uintptr_t>(read.memory + read.bytes.size(), end);
        if (from < to && memcmp(bytes + (from - start), read.bytes.data() + (from - read.memory),
                                to - from) == 0) {
            model->events[read.event].copiedBy = static_cast<int>(model->events.size() - 1);
        }
    }
}

// Writes bytes at a file's file pointer into the file's data, as far as the disk has room (a
// write that runs out of it leaves what fitted). A kill inside the write leaves half of it.
void WriteAt(ModelWorld* world, ModelHandle* handle, const char* bytes, size_t count) {
    ModelObject& file = world->objects[static_cast<size_t>(handle->object)];
    const size_t at = static_cast<size_t>(handle->position);
    if (file.data.size() < at + count) {
        file.data.resize(at + count, '\0');
    }
    file.data.replace(at, count, bytes, count);
    file.onDisk = false;
    handle->position = at + count;
    file.written = ++world->changes;
}

int ModelWriteFile(void* context, PlatformHandle file, const void* buffer, uint32_t bytesToWrite,
                   uint32_t* bytesWritten) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "WriteFile");
    *bytesWritten = 0;
    event->flags = bytesToWrite;
    TraceWrittenBytes(model, buffer, bytesToWrite);
    uint32_t error = 0;
    const int index = HandleCall(model, event, file, kModelFile, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, 0);
    }
    ModelWorld& world = model->world;
    if (!Writes(world.handles[static_cast<size_t>(index)].access)) {
        return Failed(model, kErrorAccessDenied, 0);
    }
    const char* bytes = static_cast<const char*>(buffer);
    const ModelHandle& handle = world.handles[static_cast<size_t>(index)];
    const size_t size = world.objects[static_cast<size_t>(handle.object)].data.size();
    const uint64_t end = handle.position + bytesToWrite;
    uint64_t growth = end > size ? end - size : 0;
    uint32_t count = bytesToWrite;
    const bool fits = !world.limitedSpace || growth <= world.freeBytes;
    if (!fits) {
        count -= static_cast<uint32_t>(growth - world.freeBytes);
        growth = world.freeBytes;
    }
    // A kill inside a file's first write leaves half of it; a kill after any later one is kept
    // as after the first (part of the copy written), so that a large copy keeps few worlds.
    const bool first = world.handles[static_cast<size_t>(index)].writes == 0;
    if (first && count > 1) {
        const ModelWorld before = world;
        WriteAt(&model->world, &model->world.handles[static_cast<size_t>(index)], bytes, count / 2);
        KeepState(model, true);
        model->world = before;
    }
    if (world.limitedSpace) {
        world.freeBytes -= growth;
    }
    model->events.back().at = world.handles[static_cast<size_t>(index)].position;
    model->events.back().count = count;
    WriteAt(&world, &world.handles[static_cast<size_t>(index)], bytes, count);
    *bytesWritten = count;
    if (!fits) {
        return Failed(model, kErrorDiskFull, 0);
    }
    ++world.handles[static_cast<size_t>(index)].writes;
    End(model, false, 0, true, first);
    return 1;
}

// The rename of an open file over whatever its new name names (where replaceIfExists; otherwise
// only where it names nothing, not even a link): not across drives, never over a folder, a
// read-only file or a running program's file; over a file another handle holds only with POSIX
// semantics (posix), and only where every holder shares deletion.
int RenameHandle(ModelPlatform* model, int index, const std::string& target, int replaced,
                 uint32_t targetError, bool posix, bool replaceIfExists) {
    ModelWorld& world = model->world;
    ModelHandle& handle = world.handles[static_cast<size_t>(index)];
    const std::string source = NameOf(world, handle.object);
    const bool link = world.links.count(target) != 0;
    if (!replaceIfExists && (replaced >= 0 || link)) {
        return Failed(model, kErrorAlreadyExists, 0);
    }
    if (replaced < 0 && !link && targetError != kErrorFileNotFound) {
        return Failed(model, targetError, 0);
    }
    if (replaced == handle.object) {
        End(model, false, 0);
        return 1;
    }
    const bool drives =
        source.size() > 1 && source[1] == ':' && target.size() > 1 && target[1] == ':';
    if (drives && source[0] != target[0]) {
        return Failed(model, kErrorNotSameDevice, 0);
    }
    if (replaced >= 0) {
        const ModelObject& old = world.objects[static_cast<size_t>(replaced)];
        if (old.folder || old.readOnly || old.imageOf != 0 || old.deletePending ||
            (!posix && AnyHandle(world, replaced)) ||
            !SharingAllows(world, replaced, kDelete, kAllSharing)) {
            return Failed(model, kErrorAccessDenied, 0);
        }
        if (world.limitedSpace) {
            world.freeBytes += old.data.size();
        }
    }
    // A link in the way is replaced itself, not the file it leads to.
    world.links.erase(target);
    Rename(&world, source, -1);
    Rename(&world, target, handle.object);
    handle.path = target;
    End(model, false, 0);
    return 1;
}

int ModelSetFileInformationByHandle(void* context, PlatformHandle file, uint32_t infoClass,
                                    const char* newFileName) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "SetFileInformationByHandle");
    event->flags = infoClass;
    const int index = FileCall(model, event, file);
    const bool rename = infoClass == kFileRenameInfo || infoClass == kFileRenameInfoEx ||
                        infoClass == kFileRenameInfoNoReplace;
    std::string target;
    int replaced = -1;
    uint32_t targetError = 0;
    if (rename) {
        target = PathOf(model, newFileName);
        event->path2 = target;
        if (model->world.links.count(target) == 0) {
            replaced = Lookup(model, target, false, &targetError);
        }
        event->target = replaced;
        event->durable =
            event->object >= 0 && model->world.objects[static_cast<size_t>(event->object)].onDisk;
    }
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    if (index < 0) {
        return Failed(model, kErrorInvalidHandle, 0);
    }
    const ModelHandle& handle = model->world.handles[static_cast<size_t>(index)];
    if (infoClass == kFileBasicInfo) {
        // The attributes set to FILE_ATTRIBUTE_NORMAL, read-only cleared, on a handle with
        // FILE_WRITE_ATTRIBUTES (where the system checks it).
        event->attributes = kFileAttributeNormal;
        const bool access =
            (handle.access & (kFileWriteAttributes | kGenericWrite | kGenericAll)) != 0 ||
            !model->situation.writeAttributesChecked;
        if (!access || handle.object < 0) {
            return Failed(model, kErrorAccessDenied, 0);
        }
        model->world.objects[static_cast<size_t>(handle.object)].readOnly = false;
        ++model->world.changes;
        End(model, false, 0);
        return 1;
    }
    if (!rename && infoClass != kFileDispositionInfo) {
        model->broken.push_back("SetFileInformationByHandle: only a rename, a delete and the "
                                "basic information are modelled");
        return Failed(model, kErrorInvalidParameter, 0);
    }
    const bool posix = infoClass == kFileRenameInfoEx;
    if (posix && !model->situation.posixRename) {
        return Failed(model, kErrorInvalidParameter, 0);
    }
    if (!Deletes(handle.access) || handle.object < 0) {
        return Failed(model, kErrorAccessDenied, 0);
    }
    ModelObject& object = model->world.objects[static_cast<size_t>(handle.object)];
    if (rename) {
        if (object.deletePending) {
            return Failed(model, kErrorAccessDenied, 0);
        }
        return RenameHandle(model, index, target, replaced, targetError, posix,
                            infoClass != kFileRenameInfoNoReplace);
    }
    // Deleted with its last handle: not a folder, a read-only file or a running program's file.
    if (object.folder || object.readOnly || object.imageOf != 0) {
        return Failed(model, kErrorAccessDenied, 0);
    }
    object.deletePending = true;
    ++model->world.changes;
    End(model, false, 0);
    return 1;
}

// Returns name with each run of separators as one (a UNC name keeps its first two);
// *separator tells whether the result ends in one.
std::string OneSeparatorEach(const std::string& raw, const std::string& leadBytes,
                             bool* separator) {
    const bool unc = raw.compare(0, 2, "\\\\") == 0;
    // A UNC name gets its first separator here and the loop starts at the second, with no
    // separator noted yet, so that one is kept too. A third in a row is dropped. In an ordinary
    // name C:\\a\\\b becomes C:\a\b.
    std::string name = unc ? "\\" : "";
    *separator = false; // the last character kept is a separator
    for (size_t at = unc ? 1 : 0; at < raw.size();) {
        const bool lead = IsLead(leadBytes, raw[at]) && at + 1 < raw.size();
        const bool next = !lead && raw[at] == '\\';
        if (!(next && *separator)) {
            name.append(raw, at, lead ? 2 : 1);
        }
        *separator = next;
        at += lead ? 2 : 1;
    }
    return name;
}

// The path of an object as the system resolves it: "\\?\", then its name with each run of
// separators as one, a folder's without its closing '\' (but a drive's root), a relative one in
// the current folder.
std::string FinalPath(const ModelWorld& world, int object, const std::string& opened,
                      const std::string& leadBytes) {
    // Each drive's current folder is its \cwd.
    const std::string current = kModelCurrentFolder + 1;
    // A handle without an object is the current folder's. The drive is the one in the name it was
    // opened by, as in "C:.", or C where the name has none.
    if (object < 0) {
        const char drive = opened.size() > 1 && opened[1] == ':' ? opened[0] : 'C';
        return std::string("\\\\?\\") + drive + current;
    }
    // A name given with "\\?\" or "\\.\" is the same path without it; a UNC one keeps its
    // first two separators.
    std::string raw = NameOf(world, object);
    if (raw.compare(0, 4, "\\\\?\\") == 0 || raw.compare(0, 4, "\\\\.\\") == 0) {
        raw.erase(0, 4);
    }
    bool separator = false;
    std::string name = OneSeparatorEach(raw, leadBytes, &separator);
    if (world.objects[static_cast<size_t>(object)].folder && separator && name.size() > 3) {
        name.erase(name.size() - 1);
    }
    const bool drive = name.size() > 1 && name[1] == ':';
    // A name with a drive and a '\' behind it, or a UNC name, is complete. Anything else gets the
    // current folder put in: C:a.exe ends as C:\cwd\a.exe and a bare a.exe as the same, both
    // behind the prefix.
    if ((drive && name.size() > 2 && name[2] == '\\') || name.compare(0, 2, "\\\\") == 0) {
        return "\\\\?\\" + name;
    }
    // Relative to the current folder, of its drive or of the current drive.
    return std::string("\\\\?\\") + (drive ? name[0] : 'C') + current + "\\" +
           name.substr(drive ? 2 : 0);
}

uint32_t ModelGetFinalPathNameByHandleA(void* context, PlatformHandle file, char* path,
                                        uint32_t pathSize) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "GetFinalPathNameByHandleA");
    uint32_t error = 0;
    const int index = HandleCall(model, event, file, kModelFile, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, 0u);
    }
    // The path comes from the object and not from the name the file was opened by. A file opened
    // through a link therefore shows its target's path, and one that has been renamed shows its
    // new name.
    const std::string final = FinalPath(
        model->world, model->world.handles[static_cast<size_t>(index)].object,
        model->world.handles[static_cast<size_t>(index)].path, model->situation.leadBytes);
    model->events.back().path2 = final;
    // Too small a buffer: the size it takes, with the terminator.
    if (final.size() >= pathSize) {
        End(model, false, 0);
        return static_cast<uint32_t>(final.size() + 1);
    }
    memcpy(path, final.c_str(), final.size() + 1);
    End(model, false, 0);
    return static_cast<uint32_t>(final.size());
}

// A handle of the trust services given out: the run need not release it (a decoded signature
// is kept until the process ends).
size_t AddTrustHandle(ModelPlatform* model, ModelHandleKind kind, const std::string& blob) {
    // The handle carries the complete blob, and later calls decode it again instead of sharing a
    // parsed signature. Handles therefore do not depend on each other's lifetime.
    const size_t index = AddHandle(&model->world, kind, -1, true);
    model->world.handles[index].blob = blob;
    return index;
}

// The decoded signature a handle of the trust services carries.
ModelSignature SignatureIn(const ModelPlatform* model, int handle, std::string* contents) {
    ModelSignature signature = ModelSignature();
    // The result needs no test here, as a blob is put on a handle only after it has been decoded
    // once, in ModelCryptQueryObject or by the verdict.
    ReadBlob(model->world.handles[static_cast<size_t>(handle)].blob, &signature, contents);
    return signature;
}

// Returns the file an entry's bytes were read from ("" for none read).
std::string EntryFile(const ModelPlatform* model, const std::string& entry) {
    const std::map<std::string, std::string>::const_iterator file = model->entryFiles.find(entry);
    return file != model->entryFiles.end() ? file->second : std::string();
}

// Names the part of a message a CryptMsgGetParam asks for (ModelFault's parts).
std::string ParamPart(uint32_t paramType) {
    if (paramType == kCmsgContentParam) {
        return "content";
    }
    if (paramType == kCmsgEncodedSigner) {
        return "signer";
    }
    return paramType == kCmsgSignerCertInfoParam ? "signer certificate info" : "";
}

int ModelCryptQueryObject(void* context, const void* blob, uint32_t blobSize,
                          PlatformHandle* certStore, PlatformHandle* message) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CryptQueryObject");
    const std::string bytes(static_cast<const char*>(blob), blobSize);
    event->path = EntryFile(model, bytes);
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    if (!model->world.trustLoaded) {
        return Failed(model, kTrustFailure, 0);
    }
    ModelSignature signature;
    std::string contents;
    if (!ReadBlob(bytes, &signature, &contents)) {
        return Failed(model, kCryptNoMatch, 0);
    }
    *certStore = HandleValue(AddTrustHandle(model, kModelStore, bytes));
    *message = HandleValue(AddTrustHandle(model, kModelMessage, bytes));
    End(model, false, 0);
    return 1;
}

int ModelCryptMsgGetParam(void* context, PlatformHandle message, uint32_t paramType, uint32_t index,
                          void* data, uint32_t* dataSize) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CryptMsgGetParam");
    event->flags = paramType;
    const int handle = HandleIndex(model->world, message, kModelMessage);
    event->handle = handle;
    const std::string part = ParamPart(paramType);
    event->part = part + (data == 0 && !part.empty() ? " size" : "");
    if (handle >= 0) {
        event->path = EntryFile(model, model->world.handles[static_cast<size_t>(handle)].blob);
    }
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    if (!model->world.trustLoaded) {
        return Failed(model, kTrustFailure, 0);
    }
    if (handle < 0 || index != 0) {
        return Failed(model, kErrorInvalidParameter, 0);
    }
    std::string contents;
    const ModelSignature signature = SignatureIn(model, handle, &contents);
    std::string value;
    if (paramType == kCmsgContentParam) {
        value = SignedContent(contents, signature);
    } else if (paramType == kCmsgEncodedSigner) {
        value = SignerInfo(contents, signature);
    } else if (paramType == kCmsgSignerCertInfoParam) {
        value = kCertInfoStart + model->world.handles[static_cast<size_t>(handle)].blob;
    } else {
        return Failed(model, kCryptInvalidMsgType, 0);
    }
    // The size asked for is an upper bound, as some systems give it: the parameter itself
    // may then be shorter.
    const uint32_t size = static_cast<uint32_t>(value.size());
    if (data == 0) {
        *dataSize = size + kParamSizeSlack;
        model->sizesTold[*dataSize] = std::make_pair(part, model->events.back().path);
        End(model, false, 0);
        return 1;
    }
    if (size > *dataSize) {
        *dataSize = size;
        return Failed(model, kErrorMoreData, 0);
    }
    memcpy(data, value.data(), value.size());
    *dataSize = size;
    End(model, false, 0);
    return 1;
}

// Writes subject into signer; false where it takes more than the table's 1024 bytes.
bool GiveSubject(const std::string& subject, PlatformSigner* signer) {
    // The subject is copied without a terminator and its length is given beside it, so the caller
    // must not read it as a C string.
    if (subject.size() > kMaxSignerSubjectBytes) {
        return false;
    }
    memcpy(signer->subject, subject.data(), subject.size());
    signer->subjectLength = subject.size();
    return true;
}

PlatformHandle ModelCertGetSubjectCertificateFromStore(void* context, PlatformHandle certStore,
                                                       const void* certInfo,
                                                       PlatformSigner* subject) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CertGetSubjectCertificateFromStore");
    const int store = HandleIndex(model->world, certStore, kModelStore);
    event->handle = store;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, PlatformHandle(0));
    }
    if (!model->world.trustLoaded) {
        return Failed(model, kTrustFailure, PlatformHandle(0));
    }
    if (store < 0) {
        return Failed(model, kErrorInvalidParameter, PlatformHandle(0));
    }
    const std::string blob = model->world.handles[static_cast<size_t>(store)].blob;
    const std::string expected = kCertInfoStart + blob;
    std::string contents;
    const ModelSignature signature = SignatureIn(model, store, &contents);
    // The certificate info must be the very bytes ModelCryptMsgGetParam gave for the same blob;
    // info from another signature is no match. The comparison reads as many bytes as are expected,
    // so the caller's block must be at least that long.
    if (memcmp(certInfo, expected.data(), expected.size()) != 0) {
        return Failed(model, kCryptNoMatch, PlatformHandle(0));
    }
    if (!GiveSubject(signature.subject, subject)) {
        return Failed(model, kErrorMoreData, PlatformHandle(0));
    }
    model->events.back().path2 = signature.subject;
    const size_t index = AddTrustHandle(model, kModelCertificate, blob);
    End(model, false, 0);
    return HandleValue(index);
}

// WinVerifyTrust's verdict on a file's bytes; blob receives its signature where it has one.
uint32_t Verdict(const std::string& bytes, uint64_t now, std::string* blob) {
    const ProgramForm form = ReadProgram(bytes, blob);
    if (form == kNotProgram || form == kMalformed) {
        return kTrustSubjectFormUnknown;
    }
    if (form == kNoSignature) {
        return kTrustNoSignature;
    }
    ModelSignature signature;
    std::string contents;
    if (!ReadBlob(*blob, &signature, &contents)) {
        return kCryptAsn1BadTag;
    }
    // The system's time counts whole seconds: within the second of the end, the time lies past
    // it but for its first instant.
    if (signature.trust == 0 && !signature.timestamped && now >= NotAfterOf(signature)) {
        return kCertExpired;
    }
    return signature.trust;
}

uint32_t ModelWinVerifyTrust(void* context, const char* fileName, PlatformHandle file,
                             uint32_t stateAction, PlatformHandle* stateData) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "WinVerifyTrust");
    event->path2 = PathOf(model, fileName);
    event->flags = stateAction;
    uint32_t error = 0;
    if (stateAction == kStateActionClose) {
        const int state = HandleIndex(model->world, *stateData, kModelTrustState);
        event->handle = state;
        if (Injected(model, &error)) {
            return Failed(model, error, error);
        }
        if (state >= 0) {
            // The state's chain goes with it.
            for (size_t i = 0; i < model->world.handles.size(); ++i) {
                ModelHandle& chain = model->world.handles[i];
                if (chain.open && chain.kind == kModelChain && chain.object == state) {
                    chain.open = false;
                }
            }
            ModelHandle& held = model->world.handles[static_cast<size_t>(state)];
            free(held.memory);
            held.memory = 0;
            held.open = false;
        }
        *stateData = 0;
        End(model, false, 0);
        return 0;
    }
    const int index = FileCall(model, event, file);
    // The state is kept whatever the verdict, for the close to release.
    const size_t state = AddHandle(&model->world, kModelTrustState, -1, true);
    *stateData = HandleValue(state);
    uint32_t verdict = 0;
    if (Injected(model, &error)) {
        verdict = error;
    } else if (!model->world.trustLoaded) {
        verdict = kTrustFailure;
    } else if (index < 0) {
        verdict = kErrorInvalidHandle;
    } else if (!Reads(model->world.handles[static_cast<size_t>(index)].access)) {
        verdict = kErrorAccessDenied;
    } else {
        std::string blob;
        const int object = model->events.back().object;
        verdict = Verdict(model->world.objects[static_cast<size_t>(object)].data, model->world.now,
                          &blob);
        model->world.handles[state].blob = verdict == 0 ? blob : "";
    }
    End(model, verdict != 0, verdict);
    return verdict;
}

PlatformHandle ModelWTHelperProvDataFromStateData(void* context, PlatformHandle stateData,
                                                  PlatformSigner* signer,
                                                  PlatformSignerChain* chain) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "WTHelperProvDataFromStateData");
    const int state = HandleIndex(model->world, stateData, kModelTrustState);
    event->handle = state;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, PlatformHandle(0));
    }
    if (state < 0 || model->world.handles[static_cast<size_t>(state)].blob.empty()) {
        return Failed(model, kTrustFailure, PlatformHandle(0));
    }
    std::string contents;
    const ModelSignature signature = SignatureIn(model, state, &contents);
    if (!GiveSubject(signature.subject, signer)) {
        return Failed(model, kTrustFailure, PlatformHandle(0));
    }
    // The certificate is the state's, in a block of its own until the state is released.
    ModelHandle& held = model->world.handles[static_cast<size_t>(state)];
    const std::string certificate = Certificate(signature);
    // The block from an earlier call on the same state is freed first, so a certificate pointer
    // obtained then is no longer good. The last one is freed when the state is closed, or by
    // FinishModelPlatform if it never is.
    free(held.memory);
    held.memory = malloc(certificate.size());
    memcpy(held.memory, certificate.data(), certificate.size());
    chain->errorStatus = signature.chainStatus;
    chain->certificate = static_cast<const unsigned char*>(held.memory);
    chain->certificateSize = static_cast<uint32_t>(certificate.size());
    // Copied because adding the chain's handle can move the vector and leave the reference to the
    // state's handle dangling. For the same reason the chain is then filled in by its index.
    const std::string blob = held.blob;
    const size_t index = AddTrustHandle(model, kModelChain, blob);
    model->world.handles[index].object = state;
    model->events.back().path2 = signature.subject;
    End(model, false, 0);
    return HandleValue(index);
}

int ModelCertVerifyCertificateChainPolicy(void* context, PlatformHandle chain,
                                          uint32_t* policyError) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CertVerifyCertificateChainPolicy");
    uint32_t error = 0;
    const int index = HandleCall(model, event, chain, kModelChain, kErrorInvalidParameter, &error);
    if (index < 0) {
        return Failed(model, error, 0);
    }
    std::string contents;
    *policyError = SignatureIn(model, index, &contents).policyError;
    // The call succeeds even if the policy turns the chain down; the refusal is in the policy
    // error, which the caller has to look at separately.
    End(model, false, 0);
    return 1;
}

// Builds a chain for a certificate the store gave; kept, as the certificate, until the end.
int ModelCertGetCertificateChain(void* context, PlatformHandle certificate) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CertGetCertificateChain");
    const int index = HandleIndex(model->world, certificate, kModelCertificate);
    event->handle = index;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    if (!model->world.trustLoaded) {
        return Failed(model, kTrustFailure, 0);
    }
    if (index < 0) {
        return Failed(model, kErrorInvalidParameter, 0);
    }
    const std::string blob = model->world.handles[static_cast<size_t>(index)].blob;
    std::string contents;
    model->events.back().path2 = SignatureIn(model, index, &contents).subject;
    const size_t chain = AddTrustHandle(model, kModelChain, blob);
    model->world.handles[chain].object = -1;
    End(model, false, 0);
    return 1;
}

int ModelCryptHashCertificate(void* context, uint32_t algId, const void* data, uint32_t dataSize,
                              unsigned char* hash, uint32_t* hashSize) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "CryptHashCertificate");
    event->flags = algId;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    if (!model->world.trustLoaded) {
        return Failed(model, kTrustFailure, 0);
    }
    const std::string value =
        ModelHash(algId, std::string(static_cast<const char*>(data), dataSize));
    // An empty hash means that ModelHash does not know the algorithm. The size is an input first,
    // the room in the caller's buffer, and then the number of bytes given; if the room is too
    // small, it is left as it was.
    if (value.empty()) {
        return Failed(model, kNteBadAlgId, 0);
    }
    if (*hashSize < value.size()) {
        return Failed(model, kErrorMoreData, 0);
    }
    std::copy(value.begin(), value.end(), hash);
    *hashSize = static_cast<uint32_t>(value.size());
    End(model, false, 0);
    return 1;
}

// Gives a search's next entry.
bool GiveFound(ModelPlatform* model, ModelHandle* search, PlatformFindData* findData) {
    if (search->next == search->found.size()) {
        return false;
    }
    const std::string& name = search->found[search->next++];
    const std::string folder = ModelFolderOf(search->path, model->situation.leadBytes);
    const bool dots = name == "." || name == "..";
    // A link shows its target's attributes, and where the system shows links, its own mark.
    const std::map<std::string, std::string>::const_iterator link =
        model->world.links.find(folder + name);
    const bool isLink = link != model->world.links.end();
    // The names were listed when the search began, but size and attributes are looked up now. A
    // file that has gone in the meantime is still given, with a size of 0 and normal attributes,
    // and so is a link whose target is missing.
    const int object = dots ? -1 : Find(model->world, isLink ? link->second : folder + name);
    const ModelObject* entry = object >= 0 ? &model->world.objects[static_cast<size_t>(object)] : 0;
    memset(findData, 0, sizeof *findData);
    if (dots || (entry != 0 && entry->folder)) {
        findData->fileAttributes = kFileAttributeDirectory;
    } else {
        findData->fileAttributes =
            entry != 0 && entry->readOnly ? kFileAttributeReadonly : kFileAttributeNormal;
    }
    if (isLink && model->situation.linksShown) {
        findData->fileAttributes |= kFileAttributeReparsePoint;
    }
    findData->fileSizeLow = entry != 0 ? static_cast<uint32_t>(entry->data.size()) : 0;
    snprintf(findData->fileName, sizeof findData->fileName, "%s", name.c_str());
    return true;
}

// Whether name matches pattern, '*' for any bytes and '?' for one.
bool Matches(const char* pattern, const char* name) {
    const char* star = 0;
    const char* resume = 0;
    while (*name != '\0') {
        if (*pattern == '*') {
            // Remembers the star and where in the name it was met. On a later mismatch the star
            // takes one byte more and the match goes on behind it: with *.tmp and a.tmp.tmp the
            // first .tmp fits but the name goes on, so the star grows until it covers a.tmp.
            // Without a star a mismatch is final.
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != 0) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

PlatformHandle ModelFindFirstFileA(void* context, const char* fileName,
                                   PlatformFindData* findData) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "FindFirstFileA");
    const std::string pattern = PathOf(model, fileName);
    event->path = pattern;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, PlatformHandle(0));
    }
    const std::string& leadBytes = model->situation.leadBytes;
    const std::string folder = ModelFolderOf(pattern, leadBytes);
    if (PathRefused(model, pattern, true)) {
        return Failed(model, kErrorFilenameExcedRange, PlatformHandle(0));
    }
    if (HasStrayColon(pattern, leadBytes)) {
        return Failed(model, kErrorInvalidName, PlatformHandle(0));
    }
    if (!FolderThere(model->world, folder)) {
        return Failed(model, kErrorPathNotFound, PlatformHandle(0));
    }
    // The entries as the folder has them now, in the order of their names; a folder that is
    // not a drive's root also lists itself and its parent.
    const std::string namePattern = pattern.substr(folder.size());
    std::vector<std::string> found;
    const char* const dots[] = {".", ".."};
    for (size_t i = 0; i < 2; ++i) {
        if (!folder.empty() && !(folder.size() == 3 && folder[1] == ':') &&
            Matches(namePattern.c_str(), dots[i])) {
            found.push_back(dots[i]);
        }
    }
    for (std::map<std::string, int>::const_iterator entry = model->world.names.begin();
         entry != model->world.names.end(); ++entry) {
        const ModelObject& object = model->world.objects[static_cast<size_t>(entry->second)];
        std::string path = entry->first;
        if (object.folder) {
            // The '\' has to go because the folder's name is matched and given out without it. It
            // also lets ModelFolderOf name the folder's parent, which is how entries deeper down
            // are left out.
            path.erase(path.size() - 1); // a folder's key ends with its '\'
        }
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            ModelFolderOf(path, leadBytes) == folder && !object.deletePending &&
            Matches(namePattern.c_str(), path.c_str() + folder.size())) {
            found.push_back(path.substr(folder.size()));
        }
    }
    for (std::map<std::string, std::string>::const_iterator link = model->world.links.begin();
         link != model->world.links.end(); ++link) {
        const std::string& path = link->first;
        // Links are kept apart from the other names and so come in a second pass. One that leads
        // nowhere is listed only where the system shows links as such; otherwise there would be no
        // file to show.
        if (ModelFolderOf(path, leadBytes) == folder &&
            (model->situation.linksShown || Find(model->world, link->second) >= 0) &&
            Matches(namePattern.c_str(), path.c_str() + folder.size())) {
            found.push_back(path.substr(folder.size()));
        }
    }
    // "." and "..", where the search has them, stay first; the names after them are sorted.
    std::vector<std::string>::iterator names = found.begin();
    if (!found.empty() && found[0] == ".") {
        names += found.size() > 1 && found[1] == ".." ? 2 : 1;
    }
    // Needed because the links were added after the files; each of the two groups is in order by
    // itself, but not both together.
    std::sort(names, found.end());
    if (found.empty()) {
        return Failed(model, kErrorFileNotFound, PlatformHandle(0));
    }
    const size_t index = AddHandle(&model->world, kModelSearch, -1, true);
    ModelHandle& search = model->world.handles[index];
    search.path = pattern;
    search.found = found;
    GiveFound(model, &search, findData);
    model->events.back().handle = static_cast<int>(index);
    model->events.back().path2 = findData->fileName;
    model->events.back().attributes = findData->fileAttributes;
    End(model, false, 0);
    return HandleValue(index);
}

int ModelFindNextFileA(void* context, PlatformHandle findFile, PlatformFindData* findData) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "FindNextFileA");
    uint32_t error = 0;
    const int index = HandleCall(model, event, findFile, kModelSearch, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, 0);
    }
    // The end of the list is a failure with an error of its own, so the caller can tell it from a
    // real one. The search stays open and still has to be closed.
    if (!GiveFound(model, &model->world.handles[static_cast<size_t>(index)], findData)) {
        return Failed(model, kErrorNoMoreFiles, 0);
    }
    model->events.back().path2 = findData->fileName;
    model->events.back().attributes = findData->fileAttributes;
    End(model, false, 0);
    return 1;
}

int ModelFindClose(void* context, PlatformHandle findFile) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "FindClose");
    uint32_t error = 0;
    const int index = HandleCall(model, event, findFile, kModelSearch, kErrorInvalidHandle, &error);
    if (index < 0) {
        return Failed(model, error, 0);
    }
    model->world.handles[static_cast<size_t>(index)].open = false;
    End(model, false, 0);
    return 1;
}

uint32_t ModelGetLastError(void* context) {
    return Model(context)->lastError;
}

char* ModelFormatMessageA(void* context, uint32_t flags, uint32_t messageId, uint32_t languageId) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "FormatMessageA");
    event->flags = messageId;
    event->share = flags;
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, static_cast<char*>(0));
    }
    if (flags != kFormatMessageFlags || languageId != kLangUserDefault) {
        model->broken.push_back("FormatMessageA: other flags or language than the updater's");
    }
    std::map<uint32_t, std::string>::const_iterator given =
        model->situation.systemTexts.find(messageId);
    const std::string text =
        given != model->situation.systemTexts.end() ? given->second : ModelSystemText(messageId);
    // A heap block of exactly the text's size, so a sanitizer sees any read past it.
    char* memory = static_cast<char*>(malloc(text.size() + 1));
    memcpy(memory, text.c_str(), text.size() + 1);
    const size_t index = AddHandle(&model->world, kModelText, -1, true);
    model->world.handles[index].memory = memory;
    model->events.back().handle = static_cast<int>(index);
    End(model, false, 0);
    return memory;
}

// Finds the open block of a kind that memory is; releases it unless a fault makes the call
// fail.
void ReleaseBlock(ModelPlatform* model, const char* call, ModelHandleKind kind, void* memory) {
    ModelEvent* event = Begin(model, call);
    for (size_t i = 0; i < model->world.handles.size(); ++i) {
        ModelHandle& handle = model->world.handles[i];
        // The block must be open, of the kind this call releases and not null, so a text passed to
        // HeapFree or a second release is noted as a broken rule. A fault is asked only for a
        // block that was found, and the block then stays allocated.
        if (handle.open && handle.kind == kind && handle.memory == memory && memory != 0) {
            event->handle = static_cast<int>(i);
            uint32_t error = 0;
            if (Injected(model, &error)) {
                End(model, true, error);
                return;
            }
            free(memory);
            handle.memory = 0;
            handle.open = false;
            End(model, false, 0);
            return;
        }
    }
    model->broken.push_back(std::string(call) + ": not a block the model gave");
    End(model, true, kErrorInvalidHandle);
}

void ModelLocalFree(void* context, char* memory) {
    ReleaseBlock(Model(context), "LocalFree", kModelText, memory);
}

// A block of its own for each allocation, so that a sanitizer sees any use past its end or
// after its release. HeapAlloc leaves the last error as it is.
void* ModelHeapAlloc(void* context, uint32_t bytes) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "HeapAlloc");
    event->flags = bytes;
    const std::map<uint32_t, std::pair<std::string, std::string>>::const_iterator told =
        model->sizesTold.find(bytes);
    if (told != model->sizesTold.end()) {
        event->part = told->second.first + " block";
        event->path = told->second.second;
    }
    uint32_t error = 0;
    if (Injected(model, &error)) {
        End(model, true, error, false);
        return 0;
    }
    const size_t index = AddHandle(&model->world, kModelHeapBlock, -1, true);
    model->world.handles[index].memory = malloc(bytes != 0 ? bytes : 1);
    model->events.back().handle = static_cast<int>(index);
    End(model, false, 0, false);
    return model->world.handles[index].memory;
}

void ModelHeapFree(void* context, void* memory) {
    ReleaseBlock(Model(context), "HeapFree", kModelHeapBlock, memory);
}

int ModelMessageBoxA(void* context, PlatformHandle owner, const char* text, const char* caption,
                     uint32_t type) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "MessageBoxA");
    event->path = caption;
    event->flags = type;
    ModelBox box;
    box.owner = owner;
    box.text = text;
    box.caption = caption;
    box.type = type;
    // The box is put down before a fault is asked, so a box that failed to show is in the list as
    // well. The event tells whether it was shown.
    model->boxes.push_back(box);
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, 0);
    }
    End(model, false, 0);
    return static_cast<int>(kIdOk);
}

intptr_t Model_execl(void* context, const char* path, const char* argument) {
    ModelPlatform* model = Model(context);
    ModelEvent* event = Begin(model, "_execl");
    event->path = PathOf(model, path);
    event->path2 = argument;
    model->startedPaths.push_back(path);
    uint32_t error = 0;
    if (Injected(model, &error)) {
        return Failed(model, error, intptr_t(-1));
    }
    End(model, false, 0);
    return 0;
}

} // namespace

// Every call of the list, by its name, in its order: a fault can name any of them (one on a call
// Windows never fails, as GetLastError, makes nothing fail).
const char* const kModelCalls[] = {
#define PLATFORM_CALL(name, returnType, parameters) #name,
#include "update/platform_calls.h"
#undef PLATFORM_CALL
};
const size_t kModelCallCount = sizeof kModelCalls / sizeof kModelCalls[0];

int ModelCallDepth() {
    return gDepth;
}

std::string ModelCodeSigningUsage() {
    // A complete DER element: tag 06, length 8 and eight bytes of identifier, 10 in all. Elements
    // like this can be put one after another to give a certificate several usages. The server
    // usage below differs in the last byte alone.
    return std::string("\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x03", 10);
}

std::string ModelServerAuthUsage() {
    return std::string("\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x01", 10);
}

ModelSignature ModelSignedBy(const std::string& subject) {
    // The fields not set here stay zero: a verdict and a policy error of 0, no chain status, not
    // forged, no page hashes and no second entry. This is a signature that passes, which a test
    // then spoils in the one field it is about.
    ModelSignature signature = ModelSignature();
    signature.subject = subject;
    signature.algId = kCalgSha256;
    signature.hasUsage = true;
    signature.usages = ModelCodeSigningUsage();
    return signature;
}

std::string ModelSignedProgram(const std::string& contents, const ModelSignature& signature) {
    std::vector<std::string> entries(1, Blob(contents, signature));
    if (signature.secondEntry) {
        // The second entry has the mark of a blob but none of its fields, so it would not decode
        // if anything read it. It shows whether a reader stops at the first entry's length or runs
        // on through the table.
        entries.push_back(std::string(kBlobStart) + "second entry");
    }
    return ProgramBytes(entries, 0x80);
}

std::string ModelUnsignedProgram(const std::string& contents) {
    return ProgramBytes(std::vector<std::string>(), 0x80) + contents;
}

std::string ModelMalformedProgram(const std::string& contents) {
    // The offset points far behind the end of the file, so ReadProgram finds the two letters but
    // can't reach the PE header and reports a malformed program.
    return ProgramBytes(std::vector<std::string>(), 0x7FFFFFF0u) + contents;
}

std::string ModelGarbageSignature(const std::string& contents) {
    // The headers and the table are in order, and the bytes in the entry do not decode. The
    // verdict is then an encoding error, not a missing signature.
    return ProgramBytes(std::vector<std::string>(1, kGarbageStart + contents), 0x80);
}

std::string ModelSystemText(uint32_t code) {
    char text[64];
    snprintf(text, sizeof text, "The system's text for error %u.\r\n", static_cast<unsigned>(code));
    return text;
}

std::string ModelHash(uint32_t algId, const std::string& data) {
    size_t size = 0;
    if (algId == kCalgSha1) {
        size = 20;
    } else if (algId == kCalgSha256) {
        size = 32;
    } else if (algId == kCalgSha384) {
        size = 48;
    } else if (algId == kCalgSha512) {
        size = 64;
    }
    // FNV-1a over the algorithm and the data, spread over the hash's bytes.
    uint64_t value = 14695981039346656037ull ^ algId;
    // The algorithm goes into the starting value, so the same data hashes differently under each
    // of them. Multiplications wrap at 64 bits, which FNV-1a intends. This is good enough to tell
    // test data apart, but has no cryptographic strength.
    for (size_t j = 0; j < data.size(); ++j) {
        value = (value ^ static_cast<unsigned char>(data[j])) * 1099511628211ull;
    }
    std::string hash(size, '\0');
    for (size_t i = 0; i < hash.size(); ++i) {
        // One more round for each byte of the hash, with its index mixed in, and the top byte
        // taken each time. For an unknown algorithm the size is 0 and the result empty, which
        // callers use as their sign.
        value = (value ^ i) * 1099511628211ull;
        hash[i] = static_cast<char>(value >> 56);
    }
    return hash;
}

std::string ModelFolderOf(const std::string& path, const std::string& leadBytes) {
    return path.substr(0, NameStart(path, leadBytes));
}

std::string ModelPath(const std::string& path, const std::string& leadBytes) {
    return Canonical(path, leadBytes);
}

std::string ModelResolvedPath(const ModelSituation& situation, const std::string& path) {
    std::string spelled = Spelling(situation, path);
    const std::map<std::string, std::string>::const_iterator link = std::find_if(
        situation.links.begin(), situation.links.end(),
        [&situation, &spelled](const std::pair<const std::string, std::string>& entry) {
            return Canonical(entry.first, situation.leadBytes) == spelled;
        });
    return link != situation.links.end() ? Canonical(link->second, situation.leadBytes) : spelled;
}

int ModelObjectAt(const ModelWorld& world, const std::string& path) {
    return Find(world, path);
}

bool ModelReadOnlyAt(const ModelWorld& world, const std::string& path) {
    const int object = Find(world, path);
    return object >= 0 && world.objects[static_cast<size_t>(object)].readOnly;
}

ModelProgramForm ModelFormOf(const std::string& bytes, ModelSignature* signature) {
    std::string blob;
    std::string contents;
    switch (ReadProgram(bytes, &blob)) {
    case kNotProgram:
        return kModelNotProgram;
    case kNoSignature:
        return kModelNoSignature;
    case kMalformed:
        return kModelMalformed;
    case kSignature:
        break;
    }
    // An undecodable signature may leave some fields of the caller's signature filled in, so they
    // mean something only with the answer signed. For the forms returned above, the signature is
    // not touched.
    return ReadBlob(blob, signature, &contents) ? kModelSigned : kModelUndecodable;
}

// Adds folder and each folder it lies in, where they are not there.
void AddFolders(const std::string& path, const std::string& leadBytes, ModelWorld* world) {
    for (std::string folder = path; !folder.empty();
         folder = ModelFolderOf(folder.substr(0, folder.size() - 1), leadBytes)) {
        if (folder[folder.size() - 1] != '\\') {
            return; // a drive-relative "C:" names no folder of its own
        }
        if (world->names.count(folder) == 0) {
            const int object = AddObject(world, "", true);
            world->objects[static_cast<size_t>(object)].onDisk = true;
            world->names[folder] = object;
        }
    }
}

// Every folder of a file's path, the folders named, then the files, all on the disk.
void AddFiles(const ModelSituation& situation, ModelWorld* world) {
    const std::string& leadBytes = situation.leadBytes;
    // The named folders come first in this list and the files behind them, so the index tells
    // later whether an entry is itself a folder or a file whose folder is wanted.
    std::vector<std::string> folders = situation.folders;
    for (std::map<std::string, std::string>::const_iterator file = situation.files.begin();
         file != situation.files.end(); ++file) {
        folders.push_back(file->first);
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        std::string path = Canonical(folders[i], leadBytes);
        const bool named = i < situation.folders.size();
        if (named && !path.empty() && path[path.size() - 1] != '\\') {
            path += '\\';
        }
        AddFolders(named ? path : ModelFolderOf(path, leadBytes), leadBytes, world);
    }
    for (std::map<std::string, std::string>::const_iterator file = situation.files.begin();
         file != situation.files.end(); ++file) {
        // Files are named directly, without Rename, so that nothing goes into the journal. Two
        // spellings of one path, with '/' and with '\', are the same key here, and the later one
        // wins.
        const int object = AddObject(world, file->second, false);
        world->objects[static_cast<size_t>(object)].onDisk = true;
        world->names[Canonical(file->first, leadBytes)] = object;
    }
    for (size_t i = 0; i < situation.readOnly.size(); ++i) {
        const int object = Find(*world, Canonical(situation.readOnly[i], leadBytes));
        if (object >= 0) {
            world->objects[static_cast<size_t>(object)].readOnly = true;
        }
    }
    for (std::map<std::string, std::string>::const_iterator link = situation.links.begin();
         link != situation.links.end(); ++link) {
        world->links[Canonical(link->first, leadBytes)] = Canonical(link->second, leadBytes);
    }
    // Has to come after the last name is added. The names on the disk then equal the current ones
    // with an empty journal, so a power cut before the run does anything leaves the files as the
    // situation gives them.
    world->diskNames = world->names;
}

void AddHolds(const ModelSituation& situation, ModelWorld* world) {
    for (size_t i = 0; i < situation.holds.size(); ++i) {
        const int object = Find(*world, Canonical(situation.holds[i].path, situation.leadBytes));
        if (object >= 0) {
            const size_t index = AddHandle(world, kModelFile, object, false);
            world->handles[index].access = situation.holds[i].access;
            world->handles[index].share = situation.holds[i].share;
            world->handles[index].path = situation.holds[i].path;
            world->handles[index].processId = situation.holds[i].holder;
        }
    }
}

// The updater itself, then the others; a process's program file is mapped while it runs.
void AddProcesses(const ModelSituation& situation, ModelWorld* world) {
    // The updater must be at index 0, as ModelKilled ends the process there and ModelSituationFrom
    // starts at 1 to leave it out. It is given no mapping of a program file.
    const ModelProcessState updater = {situation.updaterId, true, false};
    world->processes.push_back(updater);
    for (size_t i = 0; i < situation.processes.size(); ++i) {
        const ModelProcess& process = situation.processes[i];
        const ModelProcessState state = {process.id, true, process.endsWhenWaitedFor};
        world->processes.push_back(state);
        const int image = process.image.empty()
                              ? -1
                              : Find(*world, Canonical(process.image, situation.leadBytes));
        if (image >= 0) {
            const size_t index = AddHandle(world, kModelImage, image, false);
            // With this access and sharing a running program's file can be opened for reading or
            // for deletion but not for writing. Opening it for deletion does not help much: the
            // imageOf mark set below makes the deletion itself, and a rename over the file, fail.
            world->handles[index].access = kGenericRead;
            world->handles[index].share = kFileShareRead | kFileShareDelete;
            world->handles[index].processId = process.id;
            world->objects[static_cast<size_t>(image)].imageOf = process.id;
        }
    }
}

Platform StartModelPlatform(ModelPlatform* model, const ModelSituation& situation,
                            bool keepStates) {
    model->situation = situation;
    model->world = ModelWorld();
    model->events.clear();
    model->boxes.clear();
    model->startedPaths.clear();
    model->faultCalls.assign(situation.faults.size(), 0);
    model->actCalls.assign(situation.acts.size(), 0);
    model->entryFiles.clear();
    model->sizesTold.clear();
    model->readBytes.clear();
    model->contents.clear();
    model->lastError = 0;
    model->keepStates = keepStates;
    model->states.clear();
    model->broken.clear();

    ModelWorld& world = model->world;
    world.freeBytes = situation.freeBytes;
    world.limitedSpace = situation.freeBytes != 0;
    world.trustLoaded = false;
    world.changes = 0;
    world.now = situation.now;
    AddFiles(situation, &world);
    AddHolds(situation, &world);
    AddProcesses(situation, &world);
    model->initial = world;
    KeepState(model, false);

    // Each entry by its name, with the model's function of the same name.
    Platform platform = Platform();
    platform.context = model;
#define PLATFORM_CALL(name, returnType, parameters) platform.name = Model##name;
#include "update/platform_calls.h"
#undef PLATFORM_CALL
    return platform;
}

void FinishModelPlatform(ModelPlatform* model) {
    for (size_t i = 0; i < model->world.handles.size(); ++i) {
        ModelHandle& handle = model->world.handles[i];
        // Kept states and other copies of the world hold the same pointers, so only the live world
        // may free them, and nothing may follow a memory pointer in a copy afterwards. Setting
        // them to null makes a second call harmless.
        free(handle.memory);
        handle.memory = 0;
    }
}

std::map<std::string, std::string> ModelFiles(const ModelWorld& world) {
    std::map<std::string, std::string> files;
    for (std::map<std::string, int>::const_iterator name = world.names.begin();
         name != world.names.end(); ++name) {
        const ModelObject& object = world.objects[static_cast<size_t>(name->second)];
        // Folders are left out, while a file whose deletion is still pending is included, since it
        // has its name until the last handle closes. To see what remains after the run, pass a
        // world that ModelKilled has made.
        if (!object.folder) {
            files[name->first] = object.data;
        }
    }
    return files;
}

bool ModelFileAt(const ModelWorld& world, const std::string& path, std::string* bytes) {
    // Takes the path as it stands, with no second look for a folder and no link followed, so it
    // should have gone through ModelPath first.
    std::map<std::string, int>::const_iterator name = world.names.find(path);
    if (name == world.names.end() || world.objects[static_cast<size_t>(name->second)].folder) {
        return false;
    }
    *bytes = world.objects[static_cast<size_t>(name->second)].data;
    return true;
}

ModelWorld ModelKilled(const ModelWorld& world, bool applicationGone) {
    ModelWorld killed = world;
    for (size_t i = 0; i < killed.handles.size(); ++i) {
        // A kill closes the run's handles as the system would, and that carries out deletions that
        // were waiting for them. Handles of other programs stay open and can still hold such a
        // file. Everything happens in the copy; the world passed in is unchanged.
        if (killed.handles[i].open && killed.handles[i].run) {
            CloseOne(&killed, i);
        }
    }
    // The updater is the first process.
    killed.processes[0].live = false;
    // Starts at 1 to pass over the updater, and ends just those processes that would have ended
    // when waited for. Their program files become free for a next run, while other processes keep
    // theirs.
    for (size_t i = 1; applicationGone && i < killed.processes.size(); ++i) {
        if (killed.processes[i].endsWhenWaitedFor && killed.processes[i].live) {
            EndProcess(&killed, &killed.processes[i]);
        }
    }
    return killed;
}

std::vector<ModelCutFile> ModelAfterPowerCut(const ModelWorld& world, const std::string& path) {
    std::vector<ModelCutFile> outcomes;
    std::map<std::string, int> names = world.diskNames;
    // Starts from the names on the disk and applies the journal one entry at a time, looking at
    // the path before the first entry and after each. A cut can thus fall after any number of
    // folder changes, but they are not reordered. Equal outcomes are not merged.
    for (size_t kept = 0;; ++kept) {
        std::map<std::string, int>::const_iterator name = names.find(path);
        if (name == names.end() || world.objects[static_cast<size_t>(name->second)].folder) {
            ModelCutFile none = {false, ""};
            outcomes.push_back(none);
        } else {
            const ModelObject& object = world.objects[static_cast<size_t>(name->second)];
            ModelCutFile whole = {true, object.data};
            outcomes.push_back(whole);
            // A name can reach the disk before the file's data does. For a replaced file with a
            // journal of two entries, the old name's end and the new name, this gives the old file
            // twice, then the new one whole, half and empty: five outcomes. Had the new file been
            // flushed, there would be three.
            if (!object.onDisk) {
                ModelCutFile half = {true, object.data.substr(0, object.data.size() / 2)};
                ModelCutFile empty = {true, ""};
                outcomes.push_back(half);
                outcomes.push_back(empty);
            }
        }
        if (kept == world.journal.size()) {
            break;
        }
        const ModelFolderChange& change = world.journal[kept];
        if (change.object < 0) {
            names.erase(change.name);
        } else {
            names[change.name] = change.object;
        }
    }
    return outcomes;
}

ModelSituation ModelSituationFrom(const ModelSituation& situation, const ModelWorld& world) {
    ModelSituation next = situation;
    next.files = ModelFiles(world);
    next.folders.clear();
    next.readOnly.clear();
    next.holds.clear();
    next.processes.clear();
    next.faults.clear();
    next.acts.clear();
    next.links = world.links;
    for (std::map<std::string, int>::const_iterator name = world.names.begin();
         name != world.names.end(); ++name) {
        const ModelObject& object = world.objects[static_cast<size_t>(name->second)];
        if (object.folder) {
            next.folders.push_back(name->first);
        } else if (object.readOnly) {
            next.readOnly.push_back(name->first);
        }
    }
    for (size_t i = 0; i < world.handles.size(); ++i) {
        const ModelHandle& handle = world.handles[i];
        if (handle.open && !handle.run && handle.kind == kModelFile) {
            ModelHold hold = {handle.path, handle.access, handle.share, handle.processId};
            next.holds.push_back(hold);
        }
    }
    for (size_t i = 1; i < world.processes.size(); ++i) {
        if (world.processes[i].live) {
            ModelProcess process = {world.processes[i].id, world.processes[i].endsWhenWaitedFor,
                                    ""};
            for (size_t j = 0; j < world.handles.size(); ++j) {
                if (world.handles[j].open && world.handles[j].kind == kModelImage &&
                    world.handles[j].processId == process.id) {
                    process.image = NameOf(world, world.handles[j].object);
                }
            }
            next.processes.push_back(process);
        }
    }
    if (world.limitedSpace) {
        next.freeBytes = world.freeBytes != 0 ? world.freeBytes : 1;
    }
    return next;
}
