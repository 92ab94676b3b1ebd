// Reads the argument string into an UpdateRequest: the two quoted paths and the process id.
#include "update/update_request.h"

namespace {

const char kQuote = '"';

// Returns the first double quote at or after text, or 0 when the string ends first.
const char* FindQuote(const char* text) {
    while (*text != '\0' && *text != kQuote) {
        ++text;
    }
    return *text == kQuote ? text : 0;
}

// Copies the bytes from begin up to end into path, cut to kMaxPathChars, and terminates it.
void CopyPath(const char* begin, const char* end, char* path) {
    size_t length = static_cast<size_t>(end - begin);
    if (length > kMaxPathChars) {
        length = kMaxPathChars;
    }
    for (size_t i = 0; i < length; ++i) {
        path[i] = begin[i];
    }
    path[length] = '\0';
}

bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal number the way the C library's atoi does in practice: white space, an
// optional sign, digits up to the first non-digit. The value is built in 32 bits and wraps
// around on overflow; the result is the 32-bit pattern of the signed value.
uint32_t ReadProcessId(const char* text) {
    while (IsWhiteSpace(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
        ++text;
    }
    return negative ? 0u - value : value;
}

} // namespace

bool ParseUpdateRequest(const char* arguments, UpdateRequest* request) {
    request->sourcePath[0] = '\0';
    request->destinationPath[0] = '\0';
    request->processId = 0;

    // The source path, between the first two quotes; the first byte must be the quote.
    if (arguments[0] != kQuote) {
        return false;
    }
    const char* sourceBegin = arguments + 1;
    const char* sourceEnd = FindQuote(sourceBegin);
    if (sourceEnd == 0) {
        return false;
    }

    // Whatever lies before the next quote is skipped unread; then the destination path.
    const char* destinationOpen = FindQuote(sourceEnd + 1);
    if (destinationOpen == 0) {
        return false;
    }
    const char* destinationBegin = destinationOpen + 1;
    const char* destinationEnd = FindQuote(destinationBegin);
    if (destinationEnd == 0) {
        return false;
    }

    // The process id follows the destination's closing quote; 0 means none was given.
    uint32_t processId = ReadProcessId(destinationEnd + 1);
    if (processId == 0) {
        return false;
    }

    CopyPath(sourceBegin, sourceEnd, request->sourcePath);
    CopyPath(destinationBegin, destinationEnd, request->destinationPath);
    request->processId = processId;
    return true;
}
