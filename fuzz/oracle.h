// Independent readings of the argument string, of the program's name, of the temporary names
// the README gives and of a PE file's security directory, for the fuzz targets to compare the
// core against and to build situations from. They are written for plainness, not speed, and on
// purpose not the way the core does it: whole-string searches over std::string instead of
// pointer walks.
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

// The name of the temporary file of attempt (0 to 9) that a run of processId gives a program
// file, by the README's rule: the long form where it fits 259 bytes and a 255-byte name, else the
// short form in the same folder, cut between whole characters of the code page whose lead bytes
// are leadBytes; "" where the folder leaves room for neither.
std::string OracleTemporaryName(const std::string& destination, const std::string& leadBytes,
                                uint32_t processId, uint32_t attempt);
// The short form of that name, whether or not the long one fits.
std::string OracleShortName(const std::string& destination, const std::string& leadBytes,
                            uint32_t attempt);

// Whether a file name beside a program file is one of the updater's for it, by the README's
// rule: the long form with an id of 1 to 10 digits and one digit of attempt, and the short form
// only where the program file's long name with a ten-digit id would pass a limit.
bool OracleIsUpdatersName(const std::string& name, const std::string& destination,
                          const std::string& leadBytes);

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
