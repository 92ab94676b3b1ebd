// SkipProgramName on any command line and any set of lead bytes: the argument string is a
// tail of the command line that starts with no separator, and, for a code page whose lead
// bytes are all 0x80 or above, exactly the oracle's.
//
// Input: one byte n, then n % 8 lead bytes, then the command line.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "model_platform.h"
#include "oracle.h"
#include "update/program_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t leadCount = data[0] % 8u;
    if (size < 1 + leadCount) {
        return 0;
    }
    std::string leadBytes(reinterpret_cast<const char*>(data) + 1, leadCount);
    const char* rest = reinterpret_cast<const char*>(data) + 1 + leadCount;
    size_t restSize = size - 1 - leadCount;

    // The command line, in a heap block of exactly its size.
    char* commandLine = static_cast<char*>(malloc(restSize + 1));
    memcpy(commandLine, rest, restSize);
    commandLine[restSize] = '\0';
    size_t length = strlen(commandLine);

    ModelSituation situation;
    situation.leadBytes = leadBytes;
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation);
    const char* arguments = SkipProgramName(commandLine, &platform);

    Check(arguments >= commandLine && arguments <= commandLine + length,
          "the argument string is the command line's own tail");
    unsigned char first = static_cast<unsigned char>(*arguments);
    Check(first == 0 || first > 32, "the argument string starts with no separator");
    Check(model.events.empty(), "skipping the name makes no recorded platform call");

    bool realCodePage = true;
    for (size_t i = 0; i < leadBytes.size(); ++i) {
        if (static_cast<unsigned char>(leadBytes[i]) < 0x80) {
            realCodePage = false;
        }
    }
    if (realCodePage) {
        size_t expected = OracleProgramNameLength(commandLine, leadBytes);
        CheckEqual(std::string(commandLine + expected), arguments,
                   "the argument string is what follows the name and its separators");
    }

    FinishModelPlatform(&model);
    free(commandLine);
    return 0;
}
