// The start-up's rule for the program's own name, applied to the whole command line.
#include "update/program_name.h"

namespace {

const unsigned char kLastSeparator = 32; // bytes 1 to 32 end the program's name

bool IsSeparator(unsigned char byte) {
    return byte != 0 && byte <= kLastSeparator;
}

} // namespace

const char* SkipProgramName(const char* commandLine, const Platform* platform) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(commandLine);

    // The program's name: up to the first separator outside quotes.
    bool inQuotes = false;
    while (*at != 0) {
        if (*at == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && IsSeparator(*at)) {
            break;
        } else if (platform->IsDBCSLeadByte(platform->context, *at) != 0 && at[1] != 0) {
            ++at; // the trail byte belongs to the character, whatever its value
        }
        ++at;
    }

    // The separators after it.
    while (IsSeparator(*at)) {
        ++at;
    }
    return reinterpret_cast<const char*>(at);
}
