// Reads the installed program file's publisher and checks the run's copy against it, with the
// small DER reader the check needs for what the trust services leave unchecked.
#include "update/check_signature.h"

#include <string.h>

#include "update/security_directory.h"

namespace {

const unsigned char kTagBoolean = 0x01;
const unsigned char kTagOctetString = 0x04;
const unsigned char kTagObjectId = 0x06;
const unsigned char kTagSequence = 0x30;
const unsigned char kTagSet = 0x31;
const unsigned char kTagAuthenticatedAttributes = 0xA0; // [0] IMPLICIT SET OF Attribute
const unsigned char kLongFormBit = 0x80;
const unsigned char kHighTagNumber = 0x1F;
const size_t kMaxLengthBytes = 4;
const size_t kMaxHashBytes = 64;
const unsigned char kTagExtensions = 0xA3; // [3] EXPLICIT Extensions, in a TBSCertificate
const unsigned char kTagVersion = 0xA0;    // [0] EXPLICIT Version, in a TBSCertificate
const unsigned char kTagUtcTime = 0x17;
const unsigned char kTagGeneralizedTime = 0x18;
// A TBSCertificate's fields before its validity, after the version: serial number, signature
// algorithm, issuer.
const int kFieldsBeforeValidity = 3;

// Where a certificate table can end at most (the PE format's offsets are 32 bits).
const uint64_t kLargestCertificateEnd = 0xFFFFFFFFu;

// 2.5.29.37, extKeyUsage, and 1.3.6.1.5.5.7.3.3, codeSigning, as DER content octets.
const unsigned char kExtendedKeyUsageOid[] = {0x55, 0x1D, 0x25};
const unsigned char kCodeSigningOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};

// 1.2.840.113549.1.9.4, messageDigest, as DER content octets.
const unsigned char kMessageDigestOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};

bool SameBytes(const unsigned char* bytes, size_t length, const unsigned char* other,
               size_t otherLength) {
    return length == otherLength && memcmp(bytes, other, length) == 0;
}

// The hash algorithms a signer may name, by their object identifiers' content octets: SHA-1
// (1.3.14.3.2.26), and SHA-256, SHA-384 and SHA-512 (2.16.840.1.101.3.4.2.1 to .3), which
// differ in their last octet only, as their CALG_ values do in their last bits.
const unsigned char kSha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const unsigned char kSha2Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
const unsigned char kSha2Kinds = 3;
static_assert(kCalgSha384 == kCalgSha256 + 1 && kCalgSha512 == kCalgSha256 + 2, "CALG_SHA_*");

// Returns the hash algorithm an object identifier names, or 0 if it names none of them.
uint32_t HashAlgorithmOf(const unsigned char* oid, size_t length) {
    if (SameBytes(oid, length, kSha1Oid, sizeof kSha1Oid)) {
        return kCalgSha1;
    }
    const size_t last = sizeof kSha2Oid;
    if (length != last + 1 || memcmp(oid, kSha2Oid, last) != 0 || oid[last] == 0 ||
        oid[last] > kSha2Kinds) {
        return 0;
    }
    return kCalgSha256 + oid[last] - 1;
}

// A block of the process heap that holds one part of a signature.
struct HeapBlock {
    unsigned char* bytes;
    uint32_t size;
};

// Allocates size bytes into block. Returns 0 if that worked, ERROR_FILE_TOO_LARGE for more
// than maxBytes, the most a part of a signature may take, and ERROR_NOT_ENOUGH_MEMORY if the
// heap has no room.
uint32_t Allocate(uint32_t size, uint32_t maxBytes, const Platform* platform, HeapBlock* block) {
    block->bytes = 0;
    block->size = 0;
    if (size > maxBytes) {
        return kErrorFileTooLarge;
    }
    block->bytes = static_cast<unsigned char*>(platform->HeapAlloc(platform->context, size));
    if (block->bytes == 0) {
        return kErrorNotEnoughMemory;
    }
    block->size = size;
    return 0;
}

// Releases a block Allocate filled; an empty block is left as it is.
void Release(const Platform* platform, HeapBlock* block) {
    if (block->bytes != 0) {
        platform->HeapFree(platform->context, block->bytes);
    }
    block->bytes = 0;
    block->size = 0;
}

// Opens the file at path for reading, others allowed to read it only (nobody may write, rename
// or delete it while it is held). Returns the open file, or no handle.
PlatformHandle OpenToRead(const char* path, const Platform* platform) {
    return platform->CreateFileA(platform->context, path, kGenericRead, kFileShareRead,
                                 kOpenExisting, 0);
}

// Reads exactly size bytes from offset. Returns 0 if it did, ERROR_HANDLE_EOF if the file
// ends first, otherwise the read's error.
uint32_t ReadAt(PlatformHandle file, uint32_t offset, void* buffer, uint32_t size,
                const Platform* platform) {
    uint32_t read = 0;
    if (platform->ReadFile(platform->context, file, offset, buffer, size, &read) == 0) {
        return LastCallError(platform);
    }
    return read == size ? 0 : kErrorHandleEof;
}

// The first bytes of a file whose certificate table is looked for: a page, kept out of the
// stack so that no frame needs more than one (a run reads one file at a time).
unsigned char gHeaders[kSecurityDirectoryReadBytes];

// Reads the PKCS #7 of the first entry of an open PE file's certificate table into entry, a
// block of the heap of at most maxBytes, and, if image is given, what the file's headers say of
// it as a program into *image. Returns 0 if it did, or if the file carries no
// signature (entry then empty); otherwise the error. Only that entry's own bytes are read: its
// length, in its WIN_CERTIFICATE header, counts the header and may be odd, and the entries after it
// (padded to 8 bytes) are no part of the signature that is checked.
uint32_t ReadCertificateEntry(PlatformHandle file, uint32_t maxBytes, const Platform* platform,
                              HeapBlock* entry, ProgramImage* image) {
    entry->bytes = 0;
    entry->size = 0;
    unsigned char* headers = gHeaders;
    // An empty file has no headers: the system fails a read at its end.
    uint32_t read = 0;
    if (platform->ReadFile(platform->context, file, 0, headers, sizeof gHeaders, &read) == 0) {
        const uint32_t error = LastCallError(platform);
        if (error != kErrorHandleEof) {
            return error;
        }
        read = 0;
    }
    if (image != 0) {
        ReadProgramImage(headers, read, image);
    }
    // The file's size is not asked for: a table said to lie past its end is found short when
    // it is read.
    SecurityDirectory directory;
    ReadSecurityDirectory(headers, read, kLargestCertificateEnd, &directory);
    if (directory.kind == kHeadersMalformed) {
        return kErrorBadExeFormat;
    }
    if (directory.kind != kSecurityDirectoryFound) {
        return 0;
    }
    unsigned char header[kCertificateHeaderBytes];
    uint32_t error = ReadAt(file, directory.fileOffset, header, sizeof header, platform);
    if (error != 0) {
        return error;
    }
    const uint32_t length = ReadLittleEndian32(header);
    if (length <= kCertificateHeaderBytes || length > directory.size) {
        return kErrorBadExeFormat;
    }
    error = Allocate(length - kCertificateHeaderBytes, maxBytes, platform, entry);
    if (error == 0) {
        // The table ends within 32 bits: ReadSecurityDirectory found it so.
        error = ReadAt(file, directory.fileOffset + kCertificateHeaderBytes, entry->bytes,
                       entry->size, platform);
    }
    if (error != 0) {
        Release(platform, entry);
    }
    return error;
}

// Reads a parameter of a decoded message into block, a block of the heap of the size the
// message asks for (at most maxBytes). Returns 0 if it did, otherwise the error.
uint32_t ReadMessageParam(PlatformHandle message, uint32_t paramType, uint32_t maxBytes,
                          const Platform* platform, HeapBlock* block) {
    block->bytes = 0;
    block->size = 0;
    uint32_t size = 0;
    if (platform->CryptMsgGetParam(platform->context, message, paramType, 0, 0, &size) == 0) {
        return LastCallError(platform);
    }
    uint32_t error = Allocate(size, maxBytes, platform, block);
    if (error != 0) {
        return error;
    }
    if (platform->CryptMsgGetParam(platform->context, message, paramType, 0, block->bytes, &size) ==
        0) {
        error = LastCallError(platform);
        Release(platform, block);
        return error;
    }
    // The second answer may be shorter than the first.
    block->size = size < block->size ? size : block->size;
    return 0;
}

// Checks that the signer's message digest is the hash of the signed content's value octets
// (the content without its own tag and length): a comparison some systems leave out. Returns
// 0 if it is, otherwise TRUST_E_BAD_DIGEST or the error of the call that failed.
uint32_t CheckMessageDigest(PlatformHandle message, uint32_t maxBytes, const Platform* platform) {
    HeapBlock content;
    HeapBlock signerInfo;
    uint32_t error = ReadMessageParam(message, kCmsgContentParam, maxBytes, platform, &content);
    if (error != 0) {
        return error;
    }
    error = ReadMessageParam(message, kCmsgEncodedSigner, maxBytes, platform, &signerInfo);
    DerElement value;
    SignerDigest digest;
    if (error == 0 &&
        (!ReadDerElement(content.bytes, 0, content.size, &value) || value.next != content.size ||
         !ReadSignerDigest(signerInfo.bytes, signerInfo.size, &digest))) {
        error = kTrustBadDigest;
    }
    if (error == 0) {
        unsigned char hash[kMaxHashBytes];
        uint32_t hashSize = kMaxHashBytes;
        if (platform->CryptHashCertificate(
                platform->context, digest.algId, content.bytes + value.valueStart,
                static_cast<uint32_t>(value.valueLength), hash, &hashSize) == 0) {
            error = LastCallError(platform);
        } else if (!SameBytes(signerInfo.bytes + digest.digestStart, digest.digestLength, hash,
                              hashSize)) {
            error = kTrustBadDigest;
        }
    }
    Release(platform, &signerInfo);
    Release(platform, &content);
    return error;
}

// Reads a certificate's time (UTCTime "YYMMDDHHMMSSZ", a year under 50 in the 2000s, or
// GeneralizedTime "YYYYMMDDHHMMSSZ") as the number YYYYMMDDHHMMSS. Returns 0 if it is of
// neither form.
uint64_t ReadCertificateTime(const unsigned char* bytes, const DerElement& time) {
    const size_t digits = time.tag == kTagUtcTime ? 12 : 14;
    if ((time.tag != kTagUtcTime && time.tag != kTagGeneralizedTime) ||
        time.valueLength != digits + 1 || bytes[time.valueStart + digits] != 'Z') {
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const unsigned char digit = bytes[time.valueStart + i];
        if (digit < '0' || digit > '9') {
            return 0;
        }
        value = value * 10 + (digit - '0');
    }
    if (time.tag == kTagUtcTime) {
        value += (value < 500000000000ull ? 20000000000000ull : 19000000000000ull);
    }
    return value;
}

// Returns the end of a certificate's validity (DER: its TBSCertificate's validity, after the
// version, serial number, signature algorithm and issuer) as YYYYMMDDHHMMSS, or 0 if it can't
// be read.
uint64_t ReadCertificateNotAfter(const unsigned char* certificate, size_t size) {
    DerElement outer;
    DerElement field;
    if (certificate == 0 || !ReadDerElement(certificate, 0, size, &outer) ||
        outer.tag != kTagSequence ||
        !ReadDerElement(certificate, outer.valueStart, outer.next, &field) ||
        field.tag != kTagSequence) {
        return 0;
    }
    const size_t end = field.next;
    if (!ReadDerElement(certificate, field.valueStart, end, &field)) {
        return 0;
    }
    for (int skipped = field.tag == kTagVersion ? -1 : 0; skipped < kFieldsBeforeValidity;
         ++skipped) {
        if (!ReadDerElement(certificate, field.next, end, &field)) {
            return 0;
        }
    }
    DerElement notBefore;
    DerElement notAfter;
    if (field.tag != kTagSequence ||
        !ReadDerElement(certificate, field.valueStart, field.next, &notBefore) ||
        !ReadDerElement(certificate, notBefore.next, field.next, &notAfter)) {
        return 0;
    }
    return ReadCertificateTime(certificate, notAfter);
}

// Checks the first signer of a file WinVerifyTrust passed: the Authenticode policy's answer
// on its chain, the chain's own error status (some systems pass a chain that reaches no
// trusted root), its subject against the publisher's and its certificate's usage (which some
// systems leave unchecked). Returns 0 if the signer is the publisher, otherwise the first
// error found.
uint32_t CheckSigner(PlatformHandle state, const PlatformSigner* publisher,
                     const Platform* platform, uint64_t* signerNotAfter) {
    PlatformSigner offered;
    PlatformSignerChain signerChain;
    uint32_t policyError = 0;
    PlatformHandle chain =
        platform->WTHelperProvDataFromStateData(platform->context, state, &offered, &signerChain);
    if (chain == 0 ||
        platform->CertVerifyCertificateChainPolicy(platform->context, chain, &policyError) == 0) {
        return kTrustFailure;
    }
    if (policyError != 0) {
        return policyError;
    }
    const uint32_t chainError = ChainStatusError(signerChain.errorStatus);
    if (chainError != 0) {
        return chainError;
    }
    if (!SameBytes(offered.subject, offered.subjectLength, publisher->subject,
                   publisher->subjectLength)) {
        return kTrustSubjectNotTrusted;
    }
    *signerNotAfter = ReadCertificateNotAfter(signerChain.certificate, signerChain.certificateSize);
    return CheckCodeSigningUsage(signerChain.certificate, signerChain.certificateSize);
}

// Verifies the open copy with WinVerifyTrust, then its signer (CheckSigner); the state is
// released whatever the answer. Returns 0 if the copy is the publisher's, otherwise the error.
uint32_t VerifyTrust(const char* path, PlatformHandle file, const PlatformSigner* publisher,
                     const Platform* platform, uint64_t* signerNotAfter) {
    PlatformHandle state = 0;
    uint32_t trust =
        platform->WinVerifyTrust(platform->context, path, file, kStateActionVerify, &state);
    if (trust == 0) {
        trust = CheckSigner(state, publisher, platform, signerNotAfter);
    }
    platform->WinVerifyTrust(platform->context, path, file, kStateActionClose, &state);
    return trust;
}

// Decodes the PKCS #7 of a certificate entry. Returns 0 if that worked, otherwise the error.
uint32_t Decode(const HeapBlock* entry, const Platform* platform, PlatformHandle* store,
                PlatformHandle* message) {
    return platform->CryptQueryObject(platform->context, entry->bytes, entry->size, store,
                                      message) != 0
               ? 0
               : LastCallError(platform);
}

// Reads the signer's certificate of a decoded signature into *certificate and its subject
// into publisher. Returns 0 if it did, otherwise the error.
uint32_t ReadSigner(PlatformHandle store, PlatformHandle message, const Platform* platform,
                    PlatformSigner* publisher, PlatformHandle* certificate) {
    // The signer's CERT_INFO is only handed on.
    HeapBlock certInfo;
    uint32_t error = ReadMessageParam(message, kCmsgSignerCertInfoParam, kMaxSignatureBytes,
                                      platform, &certInfo);
    if (error == 0) {
        *certificate = platform->CertGetSubjectCertificateFromStore(platform->context, store,
                                                                    certInfo.bytes, publisher);
        if (*certificate == 0) {
            error = LastCallError(platform);
        }
    }
    Release(platform, &certInfo);
    return error;
}

// Finds the extensions of a certificate (DER): its TBSCertificate's [3] element, after the
// subject's public key. Returns true if the certificate could be read; *list is then the
// SEQUENCE of its extensions if *found says it has one.
bool FindExtensions(const unsigned char* certificate, size_t size, DerElement* list, bool* found) {
    DerElement outer;
    DerElement tbs;
    *found = false;
    if (certificate == 0 || !ReadDerElement(certificate, 0, size, &outer) ||
        outer.tag != kTagSequence ||
        !ReadDerElement(certificate, outer.valueStart, outer.next, &tbs) ||
        tbs.tag != kTagSequence) {
        return false;
    }
    DerElement field;
    for (size_t at = tbs.valueStart; at < tbs.next; at = field.next) {
        if (!ReadDerElement(certificate, at, tbs.next, &field)) {
            return false;
        }
        if (field.tag == kTagExtensions) {
            if (*found || !ReadDerElement(certificate, field.valueStart, field.next, list) ||
                list->tag != kTagSequence || list->next != field.next) {
                return false;
            }
            *found = true;
        }
    }
    return true;
}

// Reads the value of an extended key usage extension, its OCTET STRING `value`: a SEQUENCE OF
// purpose identifiers that fills it. Returns true if it could be read, with *codeSigning true
// if code signing is among them.
bool ReadUsages(const unsigned char* certificate, const DerElement& value, bool* codeSigning) {
    DerElement usages;
    if (!ReadDerElement(certificate, value.valueStart, value.next, &usages) ||
        usages.tag != kTagSequence || usages.next != value.next) {
        return false;
    }
    DerElement purpose;
    for (size_t at = usages.valueStart; at < usages.next; at = purpose.next) {
        if (!ReadDerElement(certificate, at, usages.next, &purpose) ||
            purpose.tag != kTagObjectId) {
            return false;
        }
        *codeSigning =
            *codeSigning || SameBytes(certificate + purpose.valueStart, purpose.valueLength,
                                      kCodeSigningOid, sizeof kCodeSigningOid);
    }
    return true;
}

} // namespace

bool ReadDerElement(const unsigned char* bytes, size_t at, size_t end, DerElement* element) {
    if (at >= end || end - at < 2 || (bytes[at] & kHighTagNumber) == kHighTagNumber) {
        return false;
    }
    element->tag = bytes[at];
    size_t length = bytes[at + 1];
    size_t start = at + 2;
    if ((length & kLongFormBit) != 0) {
        const size_t lengthBytes = length & ~static_cast<size_t>(kLongFormBit);
        if (lengthBytes == 0 || lengthBytes > kMaxLengthBytes || end - start < lengthBytes) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < lengthBytes; ++i) {
            length = (length << 8) | bytes[start + i];
        }
        start += lengthBytes;
    }
    if (length > end - start) {
        return false;
    }
    element->valueStart = start;
    element->valueLength = length;
    element->next = start + length;
    return true;
}

bool ReadSignerDigest(const unsigned char* signerInfo, size_t size, SignerDigest* digest) {
    // SignerInfo: version, signer's identifier, digestAlgorithm, [0] authenticated attributes.
    DerElement signer;
    DerElement field;
    DerElement algorithm;
    DerElement attributes;
    if (!ReadDerElement(signerInfo, 0, size, &signer) || signer.tag != kTagSequence ||
        !ReadDerElement(signerInfo, signer.valueStart, signer.next, &field) ||
        !ReadDerElement(signerInfo, field.next, signer.next, &field) ||
        !ReadDerElement(signerInfo, field.next, signer.next, &field) || field.tag != kTagSequence ||
        !ReadDerElement(signerInfo, field.valueStart, field.next, &algorithm) ||
        algorithm.tag != kTagObjectId ||
        !ReadDerElement(signerInfo, field.next, signer.next, &attributes) ||
        attributes.tag != kTagAuthenticatedAttributes) {
        return false;
    }
    digest->algId = HashAlgorithmOf(signerInfo + algorithm.valueStart, algorithm.valueLength);
    // Each Attribute: its type, then a SET of its values. messageDigest must come once, with
    // one OCTET STRING as its value.
    bool found = false;
    for (size_t at = attributes.valueStart; at < attributes.next; at = field.next) {
        DerElement type;
        DerElement value;
        if (!ReadDerElement(signerInfo, at, attributes.next, &field) || field.tag != kTagSequence ||
            !ReadDerElement(signerInfo, field.valueStart, field.next, &type) ||
            type.tag != kTagObjectId) {
            return false;
        }
        if (SameBytes(signerInfo + type.valueStart, type.valueLength, kMessageDigestOid,
                      sizeof kMessageDigestOid)) {
            // The SET, then its one value, each filling what holds it.
            if (found || !ReadDerElement(signerInfo, type.next, field.next, &value) ||
                value.tag != kTagSet || value.next != field.next ||
                !ReadDerElement(signerInfo, value.valueStart, value.next, &value) ||
                value.tag != kTagOctetString || value.next != field.next) {
                return false;
            }
            found = true;
            digest->digestStart = value.valueStart;
            digest->digestLength = value.valueLength;
        }
    }
    return found && digest->algId != 0;
}

uint32_t CheckCodeSigningUsage(const unsigned char* certificate, size_t size) {
    DerElement list;
    bool hasExtensions = false;
    if (!FindExtensions(certificate, size, &list, &hasExtensions)) {
        return kTrustFailure;
    }
    if (!hasExtensions) {
        return 0;
    }
    // Each Extension: its identifier, an optional critical flag, then its value's octets. The
    // usage extension may come once.
    bool hasUsage = false;
    bool codeSigning = false;
    DerElement extension;
    for (size_t at = list.valueStart; at < list.next; at = extension.next) {
        DerElement id;
        DerElement value;
        if (!ReadDerElement(certificate, at, list.next, &extension) ||
            extension.tag != kTagSequence ||
            !ReadDerElement(certificate, extension.valueStart, extension.next, &id) ||
            id.tag != kTagObjectId) {
            return kTrustFailure;
        }
        if (!SameBytes(certificate + id.valueStart, id.valueLength, kExtendedKeyUsageOid,
                       sizeof kExtendedKeyUsageOid)) {
            continue;
        }
        if (hasUsage || !ReadDerElement(certificate, id.next, extension.next, &value) ||
            (value.tag == kTagBoolean &&
             !ReadDerElement(certificate, value.next, extension.next, &value)) ||
            value.tag != kTagOctetString || value.next != extension.next ||
            !ReadUsages(certificate, value, &codeSigning)) {
            return kTrustFailure;
        }
        hasUsage = true;
    }
    return !hasUsage || codeSigning ? 0 : kCertWrongUsage;
}

uint32_t ChainStatusError(uint32_t errorStatus) {
    if ((errorStatus & kCertTrustIsNotSignatureValid) != 0) {
        return kTrustCertSignature;
    }
    if ((errorStatus & (kCertTrustIsPartialChain | kCertTrustIsCyclic)) != 0) {
        return kCertChaining;
    }
    if ((errorStatus & kCertTrustIsUntrustedRoot) != 0) {
        return kCertUntrustedRoot;
    }
    return 0;
}

void ReadInstalledSignature(const char* programPath, const Platform* platform,
                            InstalledSignature* installed, PlatformHandle* held) {
    installed->kind = kInstalledUnread;
    installed->image.kind = kImageNotProgram;
    // The flag keeps the search for the DLLs that wintrust.dll needs to the system folder too.
    uint32_t loadError = 0;
    if (platform->LoadLibraryExA(platform->context, "wintrust.dll", kLoadLibrarySearchSystem32) ==
        0) {
        loadError = LastCallError(platform);
    }
    PlatformHandle file = OpenToRead(programPath, platform);
    if (held != 0) {
        *held = file;
    }
    if (file == 0) {
        installed->errorCode = LastCallError(platform);
        if (installed->errorCode == kErrorFileNotFound ||
            installed->errorCode == kErrorPathNotFound) {
            installed->kind = kInstalledMissing;
        }
        return;
    }
    HeapBlock entry;
    installed->errorCode =
        ReadCertificateEntry(file, kMaxSignatureBytes, platform, &entry, &installed->image);
    if (held == 0) {
        platform->CloseHandle(platform->context, file);
    }
    // Headers that can't be read carry no signature anybody can tell: a broken installation,
    // which any new file may repair.
    if (installed->errorCode == kErrorBadExeFormat && installed->image.kind == kImageUnreadable) {
        installed->errorCode = 0;
    }
    if (installed->errorCode != 0) {
        return;
    }
    if (entry.bytes == 0) {
        installed->kind = kInstalledUnsigned;
        return;
    }
    PlatformHandle store = 0;
    PlatformHandle message = 0;
    // A signature, and no trust services to read it with.
    installed->errorCode = loadError;
    if (installed->errorCode == 0) {
        installed->errorCode = Decode(&entry, platform, &store, &message);
    }
    if (installed->errorCode == 0) {
        installed->errorCode =
            ReadSigner(store, message, platform, &installed->publisher, &installed->certificate);
    }
    if (installed->errorCode == 0) {
        installed->kind = kInstalledSigned;
    }
    Release(platform, &entry);
}

bool IsSameSigner(const PlatformSigner* one, const PlatformSigner* other) {
    return SameBytes(one->subject, one->subjectLength, other->subject, other->subjectLength);
}

uint32_t CheckCopySignature(const char* path, PlatformHandle file, const PlatformSigner* publisher,
                            uint32_t maxBytes, const Platform* platform, uint64_t* signerNotAfter) {
    uint64_t notAfter = 0;
    uint32_t error = VerifyTrust(path, file, publisher, platform, &notAfter);
    if (signerNotAfter != 0) {
        *signerNotAfter = notAfter;
    }
    // The same open file, read again by the updater's own code for the digest.
    HeapBlock entry;
    entry.bytes = 0;
    entry.size = 0;
    if (error == 0) {
        error = ReadCertificateEntry(file, maxBytes, platform, &entry, 0);
    }
    if (error == 0 && entry.bytes == 0) {
        error = kTrustNoSignature;
    }
    PlatformHandle store = 0;
    PlatformHandle message = 0;
    if (error == 0) {
        error = Decode(&entry, platform, &store, &message);
    }
    if (error == 0) {
        error = CheckMessageDigest(message, maxBytes, platform);
    }
    Release(platform, &entry);
    return error;
}

uint64_t CurrentTime(const Platform* platform) {
    PlatformSystemTime now;
    platform->GetSystemTime(platform->context, &now);
    return ((((now.year * 100ull + now.month) * 100 + now.day) * 100 + now.hour) * 100 +
            now.minute) *
               100 +
           now.second;
}
