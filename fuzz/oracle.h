// Independent readings of the argument string, of the program's name and of a PE file's
// security directory, for the fuzz targets to compare the core against. They are written for
// plainness, not speed, and on purpose not the way the core does it: whole-string searches over
// std::string instead of pointer walks. (The temporary files' names have no reading here: the
// whole-run target takes them from runs of the core itself, see run_update_fuzzer.cpp.)
#ifndef UPDATER_FUZZ_ORACLE_H
#define UPDATER_FUZZ_ORACLE_H

#include <stdint.h>

#include <string>

// Why a string was rejected; kAccepted when it was not.
enum OracleVerdict {
    kAccepted,
    kFirstNotQuote,
    kSourceNotClosed,
    kNoDestinationQuote,
    kDestinationNotClosed,
    kIdentifierZero,
};

struct OracleRequest {
    OracleVerdict verdict;
    std::string sourcePath;      // cut to 511 bytes
    std::string destinationPath; // cut to 511 bytes
    uint32_t processId;
};

// The request an argument string (up to its first NUL) stands for.
OracleRequest OracleReadRequest(const std::string& arguments);

// How many bytes of commandLine the program's name and the separators after it take, for a
// code page whose lead bytes are leadBytes. Exact only when every lead byte is 0x80 or above,
// as in every real code page: the characters are split off first, then scanned.
size_t OracleProgramNameLength(const std::string& commandLine, const std::string& leadBytes);

// What the security directory of a file's first bytes is, read apart from the core: one of
// "not a PE file", "empty", "found" (then where) and "malformed".
struct OracleDirectory {
    std::string kind;
    uint64_t fileOffset;
    uint64_t size;
};

OracleDirectory OracleReadSecurityDirectory(const std::string& bytes, uint64_t fileSize);

// Stops the fuzzer with a finding when a property does not hold.
void Check(bool holds, const char* property);
// The same, and shows the input that broke it.
void CheckEqual(const std::string& expected, const std::string& actual, const char* property);

#endif
