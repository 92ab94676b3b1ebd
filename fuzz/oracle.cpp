#include "oracle.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

const size_t kKeptPathBytes = 511;

// Reads the identifier as a 64-bit value kept to its low 32 bits, which is what 32-bit
// wrap-around gives.
uint32_t OracleIdentifier(const std::string& text) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) {
        return 0;
    }
    bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') {
        ++at;
    }
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = (value * 10 + static_cast<uint64_t>(text[at] - '0')) % 0x100000000ull;
    }
    if (negative) {
        value = (0x100000000ull - value) % 0x100000000ull;
    }
    return static_cast<uint32_t>(value);
}

void ShowBytes(const char* label, const std::string& text) {
    fprintf(stderr, "%s (%zu bytes): \"", label, text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 32 && byte < 127 && byte != '\\' && byte != '"') {
            fputc(byte, stderr);
        } else {
            fprintf(stderr, "\\x%02x", byte);
        }
    }
    fprintf(stderr, "\"\n");
}

} // namespace

OracleRequest OracleReadRequest(const std::string& arguments) {
    OracleRequest request = OracleRequest();

    // Where the first four quotes are; the grammar needs exactly those.
    std::vector<size_t> quotes;
    for (size_t at = arguments.find('"'); at != std::string::npos && quotes.size() < 4;
         at = arguments.find('"', at + 1)) {
        quotes.push_back(at);
    }
    if (quotes.empty() || quotes[0] != 0) {
        request.verdict = kFirstNotQuote;
    } else if (quotes.size() == 1) {
        request.verdict = kSourceNotClosed;
    } else if (quotes.size() == 2) {
        request.verdict = kNoDestinationQuote;
    } else if (quotes.size() == 3) {
        request.verdict = kDestinationNotClosed;
    } else {
        request.processId = OracleIdentifier(arguments.substr(quotes[3] + 1));
        request.verdict = request.processId == 0 ? kIdentifierZero : kAccepted;
    }
    if (request.verdict != kAccepted) {
        request.processId = 0;
        return request;
    }
    request.sourcePath = arguments.substr(1, quotes[1] - 1).substr(0, kKeptPathBytes);
    request.destinationPath =
        arguments.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1).substr(0, kKeptPathBytes);
    return request;
}

size_t OracleProgramNameLength(const std::string& commandLine, const std::string& leadBytes) {
    // Split the line into characters: a lead byte and the byte after it, or one byte.
    std::vector<std::string> characters;
    for (size_t at = 0; at < commandLine.size();) {
        size_t width =
            leadBytes.find(commandLine[at]) != std::string::npos && at + 1 < commandLine.size() ? 2
                                                                                                : 1;
        characters.push_back(commandLine.substr(at, width));
        at += width;
    }

    // The name ends at the first one-byte blank or control character outside quotes.
    size_t length = 0;
    bool quoted = false;
    size_t i = 0;
    for (; i < characters.size(); ++i) {
        const std::string& c = characters[i];
        bool separator = c.size() == 1 && static_cast<unsigned char>(c[0]) <= 32;
        if (c == "\"") {
            quoted = !quoted;
        } else if (separator && !quoted) {
            break;
        }
        length += c.size();
    }

    // Then every separator after it (a lead byte is never one in a real code page).
    while (length < commandLine.size() && static_cast<unsigned char>(commandLine[length]) <= 32) {
        ++length;
    }
    return length;
}

void Check(bool holds, const char* property) {
    if (!holds) {
        fprintf(stderr, "property broken: %s\n", property);
        abort();
    }
}

void CheckEqual(const std::string& expected, const std::string& actual, const char* property) {
    if (expected != actual) {
        fprintf(stderr, "property broken: %s\n", property);
        ShowBytes("expected", expected);
        ShowBytes("actual", actual);
        abort();
    }
}
