// The argument string's grammar: what is accepted, what it yields, and the five rejections.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "update/update_request.h"

namespace {

struct ParseCase {
    const char* name;
    std::string arguments;
    bool valid;
    std::string sourcePath;
    std::string destinationPath;
    uint32_t processId;
};

const std::string k600 = std::string(600, 'a');
const std::string k511 = std::string(511, 'a');
const std::string k512 = std::string(512, 'b');

const ParseCase kParseCases[] = {
    // The road of a typical update.
    {"Typical", "\"C:\\app\\new.exe\" \"C:\\app\\app.exe\" 1234", true, "C:\\app\\new.exe",
     "C:\\app\\app.exe", 1234},

    // The five rejections.
    {"Empty", "", false, "", "", 0},
    {"NoLeadingQuote", "new.exe \"app.exe\" 12", false, "", "", 0},
    {"LeadingBlank", " \"new.exe\" \"app.exe\" 12", false, "", "", 0},
    // Text before the first quote: rejected though the rest would read as a request.
    {"FirstByteInPlaceOfQuote", "xnew.exe\" \"app.exe\" 12", false, "", "", 0},
    {"WordBeforeQuotedPaths", "go \"new.exe\" \"app.exe\" 12", false, "", "", 0},
    {"SourceNotClosed", "\"new.exe app.exe 12", false, "", "", 0},
    {"OnePathOnly", "\"new.exe\"", false, "", "", 0},
    {"OnePathThenWord", "\"new.exe\" app.exe 12", false, "", "", 0},
    {"DestinationNotClosed", "\"new.exe\" \"app.exe 12", false, "", "", 0},
    {"NoIdentifier", "\"new.exe\" \"app.exe\"", false, "", "", 0},
    {"IdentifierZero", "\"new.exe\" \"app.exe\" 0", false, "", "", 0},
    {"IdentifierWord", "\"new.exe\" \"app.exe\" pid", false, "", "", 0},
    {"IdentifierSignOnly", "\"new.exe\" \"app.exe\" -", false, "", "", 0},
    {"IdentifierMinusZero", "\"new.exe\" \"app.exe\" -0", false, "", "", 0},
    {"IdentifierWrapsToZero", "\"a\" \"b\" 4294967296", false, "", "", 0},
    {"LoneQuote", "\"", false, "", "", 0},

    // The identifier.
    {"DigitsThenLetters", "\"a\" \"b\" 12abc", true, "a", "b", 12},
    {"WhiteSpaceBeforeNumber", "\"a\" \"b\" \t\n\v\f\r 77", true, "a", "b", 77},
    {"NoBlankBeforeNumber", "\"a\" \"b\"5", true, "a", "b", 5},
    {"PlusSign", "\"a\" \"b\" +9", true, "a", "b", 9},
    {"MinusSign", "\"a\" \"b\" -1", true, "a", "b", 0xFFFFFFFFu},
    {"MinusLarger", "\"a\" \"b\" -4", true, "a", "b", 0xFFFFFFFCu},
    {"LargestUnsigned", "\"a\" \"b\" 4294967295", true, "a", "b", 0xFFFFFFFFu},
    {"OverflowWraps", "\"a\" \"b\" 4294967297", true, "a", "b", 1},
    {"LongOverflowWraps", "\"a\" \"b\" 99999999999999999999", true, "a", "b", 1661992959u},
    {"BlankAfterSignEndsNumber", "\"a\" \"b\" + 5", false, "", "", 0},
    {"ThirdQuotedTextIgnored", "\"a\" \"b\" 3 \"c\"", true, "a", "b", 3},
    {"LeadingZeros", "\"a\" \"b\" 0007", true, "a", "b", 7},

    // Between and inside the paths.
    {"NothingBetweenPaths", "\"a\"\"b\" 3", true, "a", "b", 3},
    {"TextBetweenPathsSkipped", "\"a\" -- junk \\ here \"b\" 3", true, "a", "b", 3},
    {"EmptyPaths", "\"\" \"\" 3", true, "", "", 3},
    {"BlanksInPaths", "\"C:\\My Apps\\new app.exe\" \"C:\\My Apps\\app.exe\" 8", true,
     "C:\\My Apps\\new app.exe", "C:\\My Apps\\app.exe", 8},
    {"BackslashBeforeClosingQuote", "\"C:\\dir\\\" \"D:\\\" 8", true, "C:\\dir\\", "D:\\", 8},
    {"TabsInsidePath", "\"a\tb\" \"c\" 8", true, "a\tb", "c", 8},
    {"HighBytesInPath", "\"\xe9t\xe9.exe\" \"\x81\x40.exe\" 8", true, "\xe9t\xe9.exe",
     "\x81\x40.exe", 8},
    {"PrintfDirectivesArePathText", "\"%s%n\" \"%x%p\" 8", true, "%s%n", "%x%p", 8},

    // Lengths: cut, never refused.
    {"SourceOf600Cut", "\"" + k600 + "\" \"b\" 4", true, k511, "b", 4},
    {"DestinationOf600Cut", "\"a\" \"" + k600 + "\" 4", true, "a", k511, 4},
    {"SourceOf511Kept", "\"" + k511 + "\" \"b\" 4", true, k511, "b", 4},
    {"DestinationOf512Cut", "\"a\" \"" + k512 + "\" 4", true, "a", k512.substr(0, 511), 4},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseUpdateRequestTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUpdateRequestTest, YieldsRequestOrRejection) {
    const ParseCase& c = GetParam();
    const std::string before = c.arguments;
    UpdateRequest request;
    memset(&request, 'x', sizeof request);

    bool valid = ParseUpdateRequest(c.arguments.c_str(), &request);

    EXPECT_EQ(c.valid, valid);
    EXPECT_EQ(before, c.arguments) << "the argument string must not be altered";
    if (c.valid && valid) {
        EXPECT_EQ(c.sourcePath, std::string(request.sourcePath));
        EXPECT_EQ(c.destinationPath, std::string(request.destinationPath));
        EXPECT_EQ(c.processId, request.processId);
    }
    // Either way both buffers are terminated within their size.
    EXPECT_NE(nullptr, memchr(request.sourcePath, '\0', sizeof request.sourcePath));
    EXPECT_NE(nullptr, memchr(request.destinationPath, '\0', sizeof request.destinationPath));
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseUpdateRequestTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.name);
                         });

// The parser must stop at the terminator: a string that ends right where a quote or the
// identifier is looked for is read up to its NUL and no further. The string is placed at the
// very end of a heap block so that a sanitizer catches any read past it.
TEST(ParseUpdateRequestBounds, NeverReadsPastTheTerminator) {
    const char* const kPrefixes[] = {
        "\"",        "\"a",         "\"a\"",        "\"a\" ",        "\"a\" \"",
        "\"a\" \"b", "\"a\" \"b\"", "\"a\" \"b\" ", "\"a\" \"b\" -", "\"a\" \"b\" 1"};
    for (const char* prefix : kPrefixes) {
        size_t size = strlen(prefix) + 1;
        std::unique_ptr<char[]> exact(new char[size]);
        memcpy(exact.get(), prefix, size);
        UpdateRequest request;
        bool valid = ParseUpdateRequest(exact.get(), &request);
        EXPECT_EQ(std::string(prefix) == "\"a\" \"b\" 1", valid) << prefix;
    }
}

} // namespace
