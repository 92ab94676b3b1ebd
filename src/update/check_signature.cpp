#include "update/check_signature.h"

#include <string.h>

#include "update/security_directory.h"

namespace {

const unsigned char kTagOctetString = 0x04;
const unsigned char kTagObjectId = 0x06;
const unsigned char kTagSequence = 0x30;
const unsigned char kTagSet = 0x31;
const unsigned char kTagAuthenticatedAttributes = 0xA0; // [0] IMPLICIT SET OF Attribute
const unsigned char kLongFormBit = 0x80;
const unsigned char kHighTagNumber = 0x1F;
const size_t kMaxLengthBytes = 4;
const size_t kMaxHashBytes = 64;

// The WIN_CERTIFICATE header before the PKCS #7 in a certificate table, and where a table can
// end at most (the PE format's offsets are 32 bits).
const uint32_t kCertificateHeaderBytes = 8;
const uint64_t kLargestCertificateEnd = 0xFFFFFFFFu;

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

// The algorithm an object identifier names, or 0.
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

// The buffers of one signature's reading: the certificate table, then the parameters.
struct SignatureBuffers {
    unsigned char table[kMaxCertificateTableBytes];
    unsigned char content[kMaxSignedContentBytes];
    unsigned char signerInfo[kMaxSignerInfoBytes];
};

// Opens the file at path for reading, others allowed to read it only (nobody may write, rename
// or delete it while it is held): the open file, or no handle.
PlatformHandle OpenToRead(const char* path, const Platform* platform) {
    return platform->CreateFileA(platform->context, path, kGenericRead, kFileShareRead,
                                 kOpenExisting);
}

// One reading at a time: the installed program's before the wait, the copy's after the copy.
SignatureBuffers gBuffers;

// The last error of the call that failed; TRUST_E_FAIL where it left none, so that a failure
// never shows as success.
uint32_t LastError(const Platform* platform) {
    const uint32_t error = platform->GetLastError(platform->context);
    return error != 0 ? error : kTrustFailure;
}

// Reads up to size bytes from offset; 0 where that worked, otherwise the error.
uint32_t ReadAt(PlatformHandle file, uint32_t offset, void* buffer, uint32_t size,
                uint32_t* bytesRead, const Platform* platform) {
    return platform->ReadFile(platform->context, file, offset, buffer, size, bytesRead) != 0
               ? 0
               : LastError(platform);
}

// Reads an open PE file's certificate table, without its header, into buffers->table: where
// the file carries one, *tableSize is its size and the result 0. A file that carries none
// gives 0 with *tableSize 0; anything else the error.
uint32_t ReadCertificateTable(PlatformHandle file, const Platform* platform,
                              SignatureBuffers* buffers, uint32_t* tableSize) {
    *tableSize = 0;
    uint32_t read = 0;
    uint32_t error = ReadAt(file, 0, buffers->table, kSecurityDirectoryReadBytes, &read, platform);
    if (error != 0) {
        return error;
    }
    // The file's size is not asked for: a table said to lie past its end is found short when
    // it is read.
    SecurityDirectory directory;
    ReadSecurityDirectory(buffers->table, read, kLargestCertificateEnd, &directory);
    if (directory.kind != kSecurityDirectoryFound && directory.kind != kHeadersMalformed) {
        return 0;
    }
    const uint32_t size = directory.size - kCertificateHeaderBytes;
    if (directory.kind == kHeadersMalformed || size > kMaxCertificateTableBytes) {
        return kErrorBadExeFormat;
    }
    // The table ends within 32 bits: ReadSecurityDirectory found it so.
    error = ReadAt(file, directory.fileOffset + kCertificateHeaderBytes, buffers->table, size,
                   &read, platform);
    if (error == 0 && read != size) {
        error = kErrorHandleEof;
    }
    *tableSize = error == 0 ? size : 0;
    return error;
}

// Whether the signer's message digest is the hash of the signed content's value octets (the
// content without its own tag and length): a comparison some systems leave out.
uint32_t CheckMessageDigest(PlatformHandle message, const Platform* platform,
                            SignatureBuffers* buffers) {
    uint32_t contentSize = kMaxSignedContentBytes;
    uint32_t signerSize = kMaxSignerInfoBytes;
    if (platform->CryptMsgGetParam(platform->context, message, kCmsgContentParam, 0,
                                   buffers->content, &contentSize) == 0 ||
        platform->CryptMsgGetParam(platform->context, message, kCmsgEncodedSigner, 0,
                                   buffers->signerInfo, &signerSize) == 0) {
        return LastError(platform);
    }
    DerElement content;
    SignerDigest digest;
    if (!ReadDerElement(buffers->content, 0, contentSize, &content) ||
        content.next != contentSize ||
        !ReadSignerDigest(buffers->signerInfo, signerSize, &digest)) {
        return kTrustBadDigest;
    }
    unsigned char hash[kMaxHashBytes];
    uint32_t hashSize = kMaxHashBytes;
    if (platform->CryptHashCertificate(
            platform->context, digest.algId, buffers->content + content.valueStart,
            static_cast<uint32_t>(content.valueLength), hash, &hashSize) == 0) {
        return LastError(platform);
    }
    const bool same =
        SameBytes(buffers->signerInfo + digest.digestStart, digest.digestLength, hash, hashSize);
    return same ? 0 : kTrustBadDigest;
}

// WinVerifyTrust on the open copy, then its signer's chain against the Authenticode policy
// (some systems leave the chain out of WinVerifyTrust for some certificates) and its subject
// against the publisher's; the state is released whatever the answer.
uint32_t VerifyTrust(const char* path, PlatformHandle file, const PlatformSigner* publisher,
                     const Platform* platform) {
    PlatformHandle state = 0;
    uint32_t trust =
        platform->WinVerifyTrust(platform->context, path, file, kStateActionVerify, &state);
    if (trust == 0) {
        PlatformSigner offered;
        uint32_t policyError = 0;
        PlatformHandle chain =
            platform->WTHelperProvDataFromStateData(platform->context, state, &offered);
        if (chain == 0 || platform->CertVerifyCertificateChainPolicy(platform->context, chain,
                                                                     &policyError) == 0) {
            trust = kTrustFailure;
        } else if (policyError != 0) {
            trust = policyError;
        } else if (!SameBytes(offered.subject, offered.subjectLength, publisher->subject,
                              publisher->subjectLength)) {
            trust = kTrustSubjectNotTrusted;
        }
    }
    platform->WinVerifyTrust(platform->context, path, file, kStateActionClose, &state);
    return trust;
}

// The certificate table's PKCS #7, decoded; 0 where that worked, otherwise the error.
uint32_t Decode(const SignatureBuffers* buffers, uint32_t tableSize, const Platform* platform,
                PlatformHandle* store, PlatformHandle* message) {
    return platform->CryptQueryObject(platform->context, buffers->table, tableSize, store,
                                      message) != 0
               ? 0
               : LastError(platform);
}

// The signer's certificate of a decoded signature, and its subject.
uint32_t ReadSigner(PlatformHandle store, PlatformHandle message, const Platform* platform,
                    SignatureBuffers* buffers, PlatformSigner* publisher) {
    // The signer's CERT_INFO is only handed on: the signer information's buffer holds it.
    uint32_t size = kMaxSignerInfoBytes;
    const bool found =
        platform->CryptMsgGetParam(platform->context, message, kCmsgSignerCertInfoParam, 0,
                                   buffers->signerInfo, &size) != 0 &&
        platform->CertGetSubjectCertificateFromStore(platform->context, store, buffers->signerInfo,
                                                     publisher) != 0;
    return found ? 0 : LastError(platform);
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

void ReadInstalledSignature(const char* programPath, const Platform* platform,
                            InstalledSignature* installed) {
    installed->kind = kInstalledUnread;
    // The flag keeps the search for the DLLs that wintrust.dll needs to the system folder too.
    uint32_t loadError = 0;
    if (platform->LoadLibraryExA(platform->context, "wintrust.dll", kLoadLibrarySearchSystem32) ==
        0) {
        loadError = LastError(platform);
    }
    PlatformHandle file = OpenToRead(programPath, platform);
    if (file == 0) {
        installed->errorCode = LastError(platform);
        // No program file yet: nothing to protect.
        if (installed->errorCode == kErrorFileNotFound ||
            installed->errorCode == kErrorPathNotFound) {
            installed->kind = kInstalledUnsigned;
        }
        return;
    }
    uint32_t tableSize = 0;
    installed->errorCode = ReadCertificateTable(file, platform, &gBuffers, &tableSize);
    platform->CloseHandle(platform->context, file);
    if (installed->errorCode != 0) {
        return;
    }
    if (tableSize == 0) {
        installed->kind = kInstalledUnsigned;
        return;
    }
    // A signature, and no trust services to read it with.
    if (loadError != 0) {
        installed->errorCode = loadError;
        return;
    }
    PlatformHandle store = 0;
    PlatformHandle message = 0;
    installed->errorCode = Decode(&gBuffers, tableSize, platform, &store, &message);
    if (installed->errorCode != 0) {
        return;
    }
    installed->errorCode = ReadSigner(store, message, platform, &gBuffers, &installed->publisher);
    if (installed->errorCode == 0) {
        installed->kind = kInstalledSigned;
    }
}

uint32_t CheckCopySignature(const char* path, const PlatformSigner* publisher,
                            const Platform* platform) {
    PlatformHandle file = OpenToRead(path, platform);
    if (file == 0) {
        return LastError(platform);
    }
    uint32_t error = VerifyTrust(path, file, publisher, platform);
    // The same open file, read again by the updater's own code for the digest.
    uint32_t tableSize = 0;
    if (error == 0) {
        error = ReadCertificateTable(file, platform, &gBuffers, &tableSize);
    }
    if (error == 0 && tableSize == 0) {
        error = kTrustNoSignature;
    }
    PlatformHandle store = 0;
    PlatformHandle message = 0;
    if (error == 0) {
        error = Decode(&gBuffers, tableSize, platform, &store, &message);
        if (error == 0) {
            error = CheckMessageDigest(message, platform, &gBuffers);
        }
    }
    platform->CloseHandle(platform->context, file);
    return error;
}
