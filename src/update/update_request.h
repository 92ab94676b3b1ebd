// The update request: what the updater is asked to do, read from its argument string.
#ifndef UPDATER_UPDATE_REQUEST_H
#define UPDATER_UPDATE_REQUEST_H

#include <stddef.h>
#include <stdint.h>

// The most bytes kept of either path; a path buffer holds these and its terminator.
const size_t kMaxPathChars = 511;

struct UpdateRequest {
    char sourcePath[kMaxPathChars + 1];      // the file that holds the new version
    char destinationPath[kMaxPathChars + 1]; // the program file that is replaced, then started
    uint32_t processId;                      // the process that must end first; never 0
};

// Reads `"SOURCE"<any text without a quote>"DESTINATION"<process id>` from the argument
// string into *request. Returns true for a valid request and false for a rejection; on a
// rejection *request holds nothing of use. The argument string is only read: paths are
// copied into the request's own buffers, cut to kMaxPathChars bytes.
bool ParseUpdateRequest(const char* arguments, UpdateRequest* request);

#endif
