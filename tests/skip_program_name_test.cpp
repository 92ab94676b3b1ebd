// The start-up's rule for the program's own name: what is left is the argument string.
#include <gtest/gtest.h>

#include <string>

#include "model_platform.h"
#include "update/program_name.h"

namespace {

struct SkipCase {
    const char* name;
    std::string commandLine;
    std::string leadBytes; // lead bytes of the code page in force
    std::string arguments; // what must be left
};

const SkipCase kSkipCases[] = {
    {"Typical", "updater.exe \"new.exe\" \"app.exe\" 12", "", "\"new.exe\" \"app.exe\" 12"},
    {"QuotedNameWithBlanks", "\"C:\\Program Files\\up dater.exe\"  \t \"a\" \"b\" 1", "",
     "\"a\" \"b\" 1"},
    {"NameOnly", "updater.exe", "", ""},
    {"NameAndSeparatorsOnly", "updater.exe \t\r\n ", "", ""},
    {"EmptyCommandLine", "", "", ""},
    {"QuoteInsideName", "up\"da te\"r.exe rest", "", "rest"},
    {"UnclosedQuoteTakesAll", "\"updater.exe a b", "", ""},
    {"NameEndsAtControlByte", "updater.exe\x01\x1f\x02rest", "", "rest"},
    {"ArgumentsAloneLoseSource", "\"new.exe\" \"app.exe\" 12", "", "\"app.exe\" 12"},
    {"ArgumentsKeepTheirInnerBlanks", "u  \"a\"   \"b\"  7  ", "", "\"a\"   \"b\"  7  "},
    // Bytes of 0x80 and above are ordinary name bytes when the code page has no lead bytes.
    {"HighByteInName", "x\xe9y \"a b\" 5", "", "\"a b\" 5"},
    {"ByteFFInName", "\xff\xa0\x80 r", "", "r"},
    // A lead byte takes the next byte along, even a blank or a quote.
    {"LeadByteTakesBlank", "ab\x81 cd \"s\" \"d\" 5", "\x81", "\"s\" \"d\" 5"},
    {"LeadByteTakesQuote", "\"a\x81\" b\" \"s\"", "\x81", "\"s\""},
    {"LeadByteTakesTab", "ab\x81\tcd\trest", "\x81", "rest"},
    {"LeadByteBeforeTerminator", "ab\x81", "\x81", ""},
    {"LeadByteOutsideNameIsArgumentText", "ab \x81 c", "\x81", "\x81 c"},
    {"TrailByteIsNotALeadByte", "a\x81\x81 b", "\x81", "b"},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const SkipCase& c, std::ostream* os) {
    *os << c.name;
}

class SkipProgramNameTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipProgramNameTest, LeavesTheArgumentString) {
    const SkipCase& c = GetParam();
    ModelSituation situation;
    situation.leadBytes = c.leadBytes;
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation);

    const char* arguments = SkipProgramName(c.commandLine.c_str(), &platform);

    EXPECT_EQ(c.arguments, std::string(arguments));
    // The argument string is the command line's own tail, not a copy.
    EXPECT_GE(arguments, c.commandLine.c_str());
    EXPECT_LE(arguments, c.commandLine.c_str() + c.commandLine.size());
    FinishModelPlatform(&model);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipProgramNameTest, ::testing::ValuesIn(kSkipCases),
                         [](const ::testing::TestParamInfo<SkipCase>& info) {
                             return std::string(info.param.name);
                         });

// Every byte from 1 to 32 ends the name and is skipped after it; 33 and above do neither.
TEST(SkipProgramNameBytes, SeparatorsAreExactlyOneToThirtyTwo) {
    for (int byte = 1; byte < 256; ++byte) {
        std::string commandLine =
            std::string("up") + static_cast<char>(byte) + "x" + static_cast<char>(byte) + "rest";
        ModelPlatform model;
        Platform platform = StartModelPlatform(&model, ModelSituation());
        std::string arguments = SkipProgramName(commandLine.c_str(), &platform);
        FinishModelPlatform(&model);

        if (byte <= 32) {
            EXPECT_EQ(std::string("x") + static_cast<char>(byte) + "rest", arguments) << byte;
        } else {
            EXPECT_EQ("", arguments) << byte;
        }
    }
}

// Inside quotes, separators belong to the name.
TEST(SkipProgramNameBytes, SeparatorsInsideQuotesBelongToTheName) {
    for (int byte = 1; byte <= 32; ++byte) {
        std::string commandLine = std::string("\"u") + static_cast<char>(byte) + "p\" rest";
        ModelPlatform model;
        Platform platform = StartModelPlatform(&model, ModelSituation());
        EXPECT_EQ("rest", std::string(SkipProgramName(commandLine.c_str(), &platform))) << byte;
        FinishModelPlatform(&model);
    }
}

} // namespace
