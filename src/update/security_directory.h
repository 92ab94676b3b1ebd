// Finds where a program file keeps its Authenticode signature (ReadSecurityDirectory), from
// the first bytes of the file, so that "no signature" can be told from "a signature" without
// the trust services.
#ifndef UPDATER_SECURITY_DIRECTORY_H
#define UPDATER_SECURITY_DIRECTORY_H

#include <stddef.h>
#include <stdint.h>

// How many of a file's first bytes to read for its headers: the PE headers of every program a
// linker makes lie within them (they usually end within the first 1 KiB).
const size_t kSecurityDirectoryReadBytes = 4096;

// The WIN_CERTIFICATE header before each certificate's data in a certificate table: its
// length, revision and type.
const uint32_t kCertificateHeaderBytes = 8;

// Returns the little-endian 32-bit field at bytes (4 bytes the caller has made sure it has).
inline uint32_t ReadLittleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

enum SecurityDirectoryKind {
    // No "MZ" at the start, or an MZ program without the PE signature: nothing that can carry
    // an Authenticode signature of this kind.
    kNotPortableExecutable,
    // A PE file whose security directory is empty (address and size 0), or whose headers
    // declare four data directories or fewer (so none for security): not signed.
    kSecurityDirectoryEmpty,
    // A PE file with a security directory: fileOffset and size say where it lies.
    kSecurityDirectoryFound,
    // An MZ file whose headers can't be read: an offset past the bytes read or the file, a
    // sum that overflows, an optional header of no known kind or too short for the entries it
    // declares, or a security directory that is half empty, too small for its header, inside
    // the headers or past the end of the file.
    kHeadersMalformed,
};

struct SecurityDirectory {
    SecurityDirectoryKind kind;
    uint32_t fileOffset; // kSecurityDirectoryFound only: where the certificates start
    uint32_t size;       // kSecurityDirectoryFound only: how many bytes they take
};

// Reads the security directory (data directory 4 of the PE headers, whose address is a file
// offset, not a memory address) from bytes, the first `size` bytes of a file of fileSize bytes
// (at least size), into *directory. Only those bytes are read.
void ReadSecurityDirectory(const unsigned char* bytes, size_t size, uint64_t fileSize,
                           SecurityDirectory* directory);

#endif
