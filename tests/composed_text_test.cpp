// Composed texts: numbers at their limits, and the cut of a full text.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "update/composed_text.h"

namespace {

TEST(ComposedTextNumbers, DecimalAndHexAtTheirLimits) {
    const struct {
        uint32_t value;
        const char* decimal;
        const char* hex;
    } kNumbers[] = {{0, "0", "0x00000000"},
                    {5, "5", "0x00000005"},
                    {1234, "1234", "0x000004D2"},
                    {0xFFFFFFFFu, "4294967295", "0xFFFFFFFF"}};
    for (const auto& n : kNumbers) {
        ComposedText text;
        StartText(&text);
        AppendDecimal(&text, n.value);
        AppendText(&text, " ");
        AppendHex(&text, n.value);
        EXPECT_EQ(std::string(n.decimal) + " " + n.hex, std::string(text.text));
        EXPECT_EQ(strlen(text.text), text.length);
    }
}

// Every append leaves the text terminated right after its last byte, also where it is cut and
// where the buffer held other bytes before: a composed text lives in a buffer nobody cleared.
TEST(ComposedTextCut, TerminatedWhereverAnAppendEnds) {
    const struct {
        size_t firstBytes;
        size_t secondBytes;
        size_t length;
    } kAppends[] = {{10, 5, 15},     {1022, 1, 1023}, {1022, 2, 1023}, {1023, 0, 1023},
                    {1023, 4, 1023}, {1100, 4, 1023}, {0, 1500, 1023}};
    for (const auto& a : kAppends) {
        ComposedText text;
        memset(&text, '#', sizeof text);
        StartText(&text);
        AppendText(&text, std::string(a.firstBytes, 'q').c_str());
        AppendText(&text, std::string(a.secondBytes, 'r').c_str());
        std::string expected = (std::string(a.firstBytes, 'q') + std::string(a.secondBytes, 'r'))
                                   .substr(0, kMaxMessageChars);
        EXPECT_EQ(a.length, text.length) << a.firstBytes << "+" << a.secondBytes;
        EXPECT_EQ('\0', text.text[a.length]) << a.firstBytes << "+" << a.secondBytes;
        EXPECT_EQ(expected, std::string(text.text, a.length))
            << a.firstBytes << "+" << a.secondBytes;
    }
}

// Appending to a full text keeps it full and terminated, numbers too.
TEST(ComposedTextCut, AppendingToAFullTextChangesNothing) {
    ComposedText text;
    memset(&text, '#', sizeof text);
    StartText(&text);
    AppendText(&text, std::string(1100, 'q').c_str());
    AppendText(&text, "more");
    AppendDecimal(&text, 7);
    AppendHex(&text, 7);
    EXPECT_EQ(1023u, text.length);
    EXPECT_EQ('\0', text.text[1023]);
    EXPECT_EQ(std::string(1023, 'q'), std::string(text.text));
}

// A system text's %1 inserts stand for the file; nothing else in it is read as a format,
// and the insert itself is put in as it is.
TEST(ComposedTextInsert, EachFirstInsertReplacedAndNothingElse) {
    const struct {
        const char* text;
        const char* insert;
        const char* shown;
    } kInserts[] = {
        {"Bad EXE format for %1.", "C:\\app.exe", "Bad EXE format for C:\\app.exe."},
        {"%1 and %1", "f", "f and f"},
        {"%1", "", ""},
        {"No insert at all.", "f", "No insert at all."},
        {"%10 is another insert, %2 too, %% and %s are plain", "f",
         "%10 is another insert, %2 too, %% and %s are plain"},
        {"ends in %", "f", "ends in %"},
        {"%1%1", "%1", "%1%1"},
        {"path %1", "%s%n", "path %s%n"},
    };
    for (const auto& c : kInserts) {
        ComposedText text;
        memset(&text, '#', sizeof text);
        StartText(&text);
        AppendWithInsert(&text, c.text, c.insert);
        EXPECT_EQ(std::string(c.shown), std::string(text.text)) << c.text;
        EXPECT_EQ(strlen(c.shown), text.length) << c.text;
    }
    // Cut like any other append.
    ComposedText full;
    StartText(&full);
    AppendWithInsert(&full, "%1 more", std::string(1100, 'p').c_str());
    EXPECT_EQ(std::string(1023, 'p'), std::string(full.text));
}

} // namespace
