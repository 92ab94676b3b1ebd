// Checks a signed program's update (ReadInstalledSignature, CheckCopySignature), and exports
// the parts of the check that read DER themselves (ReadDerElement, ReadSignerDigest,
// CheckCodeSigningUsage) and judge a chain's status (ChainStatusError).
//
// Before the wait, the installed program file names its publisher: the subject of the
// certificate that signed it, read from the Authenticode signature it carries, without hashing
// the file or verifying that signature. After the copy, the run's own temporary copy proves it
// is that publisher's: held open so that nobody can change, rename or delete it, it must verify
// in full (WinVerifyTrust and the Authenticode chain policy), be signed under the same subject,
// and its signer's message digest must be the hash of its signed content; its chain must be
// complete, reach a trusted root and carry valid signatures, and its certificate must allow
// code signing. Written against the Platform table alone.
#ifndef UPDATER_CHECK_SIGNATURE_H
#define UPDATER_CHECK_SIGNATURE_H

#include <stddef.h>
#include <stdint.h>

#include "update/platform.h"
#include "update/program_image.h"

// The most bytes the updater's check reads of a signature, of its signed content and of its
// signer's information, each held in a buffer of the process heap sized from what the file says.
// Real signatures are far smaller: a 64 MiB program's page hashes take about 600 KB.
const uint32_t kMaxSignatureBytes = 16u * 1024 * 1024;

enum InstalledSignatureKind {
    kInstalledUnsigned, // not a PE file, headers that can't be read, or no signature in them
    kInstalledSigned,   // a signature whose signer was read: publisher holds its subject
    kInstalledUnread,   // a signature, or headers, that could not be read: errorCode says why
    kInstalledMissing,  // no program file (errorCode 2 or 3): looked for again after the wait
};

struct InstalledSignature {
    InstalledSignatureKind kind;
    uint32_t errorCode;
    PlatformSigner publisher;
    PlatformHandle certificate; // the signer's, kept until the process ends
    ProgramImage image;         // what the file's headers say of it as a program
};

// Loads the trust services (wintrust.dll, and crypt32.dll with it, from the system folder
// only), then reads who signed the program file at programPath: its headers and its
// certificate table's first entry through one open file (others allowed to read it only), the
// signer's certificate from the signature, and what its headers say of it as a program. If
// held is given, that file stays open and *held
// receives it (no handle if it could not be opened), so that the caller can keep it the file
// that was read until it closes it; otherwise it is closed.
void ReadInstalledSignature(const char* programPath, const Platform* platform,
                            InstalledSignature* installed, PlatformHandle* held);

// Returns whether two signers are one: the same encoded subject, byte for byte.
bool IsSameSigner(const PlatformSigner* one, const PlatformSigner* other);

// Checks the copy at path, a file of the run's own, as the publisher's, through file, the
// run's own open copy, which nobody else may change, rename or delete; its signature, its
// signed content and its signer's information may take at most maxBytes each (the updater
// passes kMaxSignatureBytes), a larger one is refused with ERROR_FILE_TOO_LARGE before anything
// is allocated for it. Returns 0 if the copy may be installed; otherwise the error of the
// check or of the call that failed. If
// signerNotAfter is given, it receives the end of the signer certificate's validity (as
// CurrentTime gives a time; 0 where it can't be read): until then the answer of a check that
// passed stands, and after it the trust services may answer otherwise (a signature without a
// time stamp expires with its certificate).
uint32_t CheckCopySignature(const char* path, PlatformHandle file, const PlatformSigner* publisher,
                            uint32_t maxBytes, const Platform* platform,
                            uint64_t* signerNotAfter = 0);

// Returns the system's time, in UTC, as the number YYYYMMDDHHMMSS.
uint64_t CurrentTime(const Platform* platform);

// One DER element (a tag of one byte, a definite length of at most four bytes): its tag and
// where its value lies.
struct DerElement {
    unsigned char tag;
    size_t valueStart;
    size_t valueLength;
    size_t next; // the byte after the element
};

// Reads the DER element that starts at `at` of bytes into *element. Returns false if it is not
// one of that form or does not end by `end`.
bool ReadDerElement(const unsigned char* bytes, size_t at, size_t end, DerElement* element);

// The message digest a signer signed: the hash algorithm it names (kCalgSha1 ... kCalgSha512)
// and where the value of its one messageDigest attribute lies.
struct SignerDigest {
    uint32_t algId;
    size_t digestStart;
    size_t digestLength;
};

// Reads the message digest of a SignerInfo (DER, as CMSG_ENCODED_SIGNER returns it) into
// *digest. Returns false if the SignerInfo is not of that shape or names another algorithm.
bool ReadSignerDigest(const unsigned char* signerInfo, size_t size, SignerDigest* digest);

// Checks the extended key usage of a certificate (DER): returns 0 if it has none or one that
// includes code signing (1.3.6.1.5.5.7.3.3), CERT_E_WRONG_USAGE if its usages leave code
// signing out, and TRUST_E_FAIL if the certificate or its usage can't be read.
uint32_t CheckCodeSigningUsage(const unsigned char* certificate, size_t size);

// Returns the trust error for a chain's error status: 0 if none of the bits that make a chain
// unfit is set, otherwise TRUST_E_CERT_SIGNATURE, CERT_E_CHAINING or CERT_E_UNTRUSTEDROOT,
// in that order of precedence.
uint32_t ChainStatusError(uint32_t errorStatus);

#endif
