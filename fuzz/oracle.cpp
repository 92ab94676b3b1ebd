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

namespace {

// A little-endian field of `width` bytes at `at`, or false where it does not lie within bytes.
bool Field(const std::string& bytes, uint64_t at, size_t width, uint64_t* value) {
    if (at > bytes.size() || bytes.size() - at < width) {
        return false;
    }
    *value = 0;
    for (size_t i = width; i > 0; --i) {
        *value = (*value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return true;
}

OracleDirectory Directory(const char* kind) {
    OracleDirectory directory = {kind, 0, 0};
    return directory;
}

} // namespace

OracleDirectory OracleReadSecurityDirectory(const std::string& bytes, uint64_t fileSize) {
    if (bytes.compare(0, 2, "MZ") != 0) {
        return Directory("not a PE file");
    }
    if (bytes.size() > fileSize || bytes.size() < 64) {
        return Directory("malformed");
    }
    uint64_t pe = 0;
    Field(bytes, 60, 4, &pe);
    if (pe + 4 > bytes.size()) {
        return Directory("malformed");
    }
    if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return Directory("not a PE file");
    }

    // PE32 keeps its 16 directories from offset 96 of the optional header, PE32+ from 112,
    // each the count field's 4 bytes after it.
    uint64_t magic = 0;
    uint64_t optionalSize = 0;
    uint64_t sections = 0;
    const uint64_t optional = pe + 24;
    if (!Field(bytes, optional, 2, &magic)) {
        return Directory("malformed");
    }
    Field(bytes, pe + 6, 2, &sections);
    Field(bytes, pe + 20, 2, &optionalSize);
    uint64_t directories = 0;
    if (magic == 0x10B) {
        directories = 96;
    } else if (magic == 0x20B) {
        directories = 112;
    } else {
        return Directory("malformed");
    }
    const uint64_t security = directories + 32; // the fifth entry of 8 bytes
    uint64_t count = 0;
    uint64_t address = 0;
    uint64_t length = 0;
    // Four directories or fewer leave no room for the security entry: unsigned.
    if (optionalSize < directories || !Field(bytes, optional + directories - 4, 4, &count)) {
        return Directory("malformed");
    }
    if (count < 5) {
        return Directory("empty");
    }
    if (optionalSize < security + 8 || !Field(bytes, optional + security, 4, &address) ||
        !Field(bytes, optional + security + 4, 4, &length)) {
        return Directory("malformed");
    }

    if (address == 0 && length == 0) {
        return Directory("empty");
    }
    const uint64_t end = address + length;
    const bool afterHeaders = address >= optional + optionalSize + sections * 40;
    if (address == 0 || length < 8 || !afterHeaders || end > fileSize || end >= (1ull << 32)) {
        return Directory("malformed");
    }
    OracleDirectory found = {"found", address, length};
    return found;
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
