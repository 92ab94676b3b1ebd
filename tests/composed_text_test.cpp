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

// Appending to a full text keeps it full and terminated.
TEST(ComposedTextCut, AppendingToAFullTextChangesNothing) {
    ComposedText text;
    StartText(&text);
    AppendText(&text, std::string(1100, 'q').c_str());
    AppendText(&text, "more");
    AppendDecimal(&text, 7);
    EXPECT_EQ(1023u, text.length);
    EXPECT_EQ('\0', text.text[1023]);
    EXPECT_EQ(std::string(1023, 'q'), std::string(text.text));
}

} // namespace
