// ParseUpdateRequest on any bytes: it rejects exactly in the five cases, yields the oracle's
// paths and identifier otherwise, keeps every path terminated within its buffer, and leaves
// the argument string unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oracle.h"
#include "update/update_request.h"

namespace {

// A path is terminated inside its buffer, at most kMaxPathChars long, without a quote.
void CheckPath(const char* path, const std::string& expected, const char* property) {
    Check(memchr(path, '\0', kMaxPathChars + 1) != 0, "a path is terminated inside its buffer");
    Check(strchr(path, '"') == 0, "an accepted path holds no double quote");
    Check(strlen(path) <= kMaxPathChars, "an accepted path is at most 511 bytes");
    CheckEqual(expected, path, property);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A heap block of exactly the string's size, so a read past the terminator is caught.
    char* arguments = static_cast<char*>(malloc(size + 1));
    memcpy(arguments, data, size);
    arguments[size] = '\0';
    const std::string before(arguments, size + 1);

    UpdateRequest request;
    memset(&request, 0x5A, sizeof request); // not terminated: the parser must do it
    bool valid = ParseUpdateRequest(arguments, &request);

    OracleRequest expected = OracleReadRequest(arguments);
    Check(valid == (expected.verdict == kAccepted),
          "rejected exactly in the five cases: first byte not a quote, source not closed, no "
          "destination quote, destination not closed, identifier 0");
    if (valid) {
        CheckPath(request.sourcePath, expected.sourcePath, "the source path");
        CheckPath(request.destinationPath, expected.destinationPath, "the destination path");
        Check(request.processId == expected.processId, "the identifier, wrapped to 32 bits");
        Check(request.processId != 0, "an accepted identifier is never 0");
    }
    Check(before == std::string(arguments, size + 1), "the argument string is left unchanged");

    free(arguments);
    return 0;
}
