// Independent readings of the argument string and of the program's name, and a model of a
// whole run, for the fuzz targets to compare the core against. They are written for
// plainness, not speed, and on purpose not the way the core does it: whole-string searches
// over std::string instead of pointer walks, and the run as one list of what happens.
#ifndef UPDATER_FUZZ_ORACLE_H
#define UPDATER_FUZZ_ORACLE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"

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

typedef std::map<std::string, std::string> OracleFiles;

// What a whole run (RunUpdater) must do, as the oracle reads the command line and the fake
// platform's script, for the files there are before it.
struct OracleRun {
    std::vector<std::string> calls; // every call, in order, as the fake records them
    std::vector<std::string> boxTexts;
    std::string restartArgument; // "" when nothing is started
    int status;
    bool updateFailed;      // the copy or the replace failed
    std::string temporary;  // the last temporary name the run came to
    std::string fileLine;   // what the failure box adds about the temporary file
    std::string stepFile;   // the file of the step that failed, in the system text's %1
    OracleFiles filesAfter; // the files afterwards
};

OracleRun OracleExpectRun(const FakeScript& script, const std::string& arguments,
                          const OracleRequest& request, const OracleFiles& filesBefore);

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
