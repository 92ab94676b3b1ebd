// Reads the key a publisher without a code-signing certificate names in its program: an RCDATA
// resource named UPDATE_KEY in the program file (ReadUpdateKey), holding an ECDSA P-256 public
// key as `openssl ec -pubout -outform DER` writes it (ReadUpdateKeyDer); and the signature that
// comes with each download as `openssl dgst -sha256 -sign` writes it (ReadEcdsaSignature). Only
// the reading: the system's CNG verifies a signature with the key (BCryptImportKeyPair with a
// BCRYPT_ECCPUBLIC_BLOB of x and y, BCryptVerifySignature with r and s). Written against the
// Platform table alone.
#ifndef UPDATER_UPDATE_KEY_H
#define UPDATER_UPDATE_KEY_H

#include <stddef.h>
#include <stdint.h>

#include "update/platform.h"

// The bytes of a coordinate of a P-256 point, and of each of a signature's two numbers.
const size_t kUpdateKeyCoordinateBytes = 32;

// The most bytes of an UPDATE_KEY resource that are read: a P-256 key takes 91; a larger
// resource is no key of that form.
const uint32_t kMaxUpdateKeyBytes = 256;

// The most entries of one resource directory that are looked at: a directory that holds more
// before the one sought is refused rather than walked.
const uint32_t kMaxResourceEntries = 4096;

// A P-256 public key: the point's coordinates, big-endian, as a BCRYPT_ECCPUBLIC_BLOB carries
// them after its header.
struct UpdateKey {
    unsigned char x[kUpdateKeyCoordinateBytes];
    unsigned char y[kUpdateKeyCoordinateBytes];
};

// Reads a DER SubjectPublicKeyInfo of exactly this form into *key: SEQUENCE { SEQUENCE { OID
// 1.2.840.10045.2.1 id-ecPublicKey, OID 1.2.840.10045.3.1.7 prime256v1 }, BIT STRING with no
// unused bits holding the uncompressed point 0x04 || X || Y }, nothing after it. Returns false
// for any other bytes: another algorithm or curve, parameters of another kind, a compressed
// point, a length in the long form, unused bits or bytes after the key; *key is then left
// unchanged.
bool ReadUpdateKeyDer(const unsigned char* der, size_t size, UpdateKey* key);

// Reads a DER ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }, nothing after it, into rs: r
// then s, each as a 32-byte big-endian number (a shorter one padded with zeros on the left).
// Returns false for a zero or negative number, one wider than 32 bytes, an INTEGER or length not
// in its shortest form, or any other shape; rs is then left unchanged.
bool ReadEcdsaSignature(const unsigned char* der, size_t size,
                        unsigned char rs[2 * kUpdateKeyCoordinateBytes]);

// What ReadUpdateKey found.
enum UpdateKeyKind {
    // No PE headers that can be read, no resource directory, or none of the type RT_RCDATA
    // with an entry named UPDATE_KEY in it.
    kNoUpdateKey,
    // The key was read: *key holds it.
    kUpdateKeyFound,
    // A resource directory, entry, name or data that lies outside the file or the section that
    // holds it, a subdirectory where data is expected or the reverse, a directory that holds
    // more entries than are looked at, or an UPDATE_KEY whose data is no key ReadUpdateKeyDer
    // reads: ERROR_BAD_EXE_FORMAT.
    kUpdateKeyUnreadable,
    // A read failed: its error, or TRUST_E_FAIL where it left none.
    kUpdateKeyReadFailed,
};

// Reads the publisher's key from the open program file: its PE headers (its first
// kSecurityDirectoryReadBytes bytes), the resource directory they name, the entry of type
// RT_RCDATA (ID 10), then the one named UPDATE_KEY (as resource compilers store names, in upper
// case), then its first language, and the data that entry names. The file is read at offsets
// only, never at its file pointer, and in small fixed buffers: three levels of directories, at
// most kMaxResourceEntries entries of each looked at, at most kMaxUpdateKeyBytes of data; an
// entry that leads back to a directory above is read as the next level's, so no walk goes round.
// Returns what it found, with *error 0, ERROR_BAD_EXE_FORMAT or the failed read's error; *key is
// written only when the key is found.
UpdateKeyKind ReadUpdateKey(PlatformHandle file, const Platform* platform, UpdateKey* key,
                            uint32_t* error);

#endif
