// Composes texts: bounded appends of texts and numbers to a fixed buffer.
#include "update/composed_text.h"

// Comes before any append: the other functions continue from the length set here.
void StartText(ComposedText* composed) {
    composed->length = 0;
    composed->text[0] = '\0';
}

void AppendText(ComposedText* composed, const char* text) {
    size_t length = composed->length;
    // Stopping at 1023 leaves the buffer's last byte for the terminator; text beyond that is
    // dropped without a sign to the caller.
    while (length < kMaxMessageChars && *text != '\0') {
        composed->text[length] = *text;
        ++length;
        ++text;
    }
    composed->length = length;
    composed->text[length] = '\0';
}

void AppendWithInsert(ComposedText* composed, const char* text, const char* insert) {
    for (; *text != '\0'; ++text) {
        // Reading text[2] stays in bounds, since after a '1' it is at worst the terminator. "%12"
        // is copied unchanged.
        if (text[0] == '%' && text[1] == '1' && !(text[2] >= '0' && text[2] <= '9')) {
            AppendText(composed, insert);
            // Steps over the '%'; the loop's own step passes the '1'.
            ++text;
        } else {
            const char byte[2] = {*text, '\0'};
            AppendText(composed, byte);
        }
    }
}

void CutText(ComposedText* composed, size_t length) {
    if (length < composed->length) {
        composed->length = length;
        composed->text[length] = '\0';
    }
}

void AppendDecimal(ComposedText* composed, uint32_t value) {
    char digits[11]; // 4294967295 and the terminator
    size_t start = sizeof digits - 1;
    digits[start] = '\0';
    // Digits are written from the end backwards, and the body runs once even for 0, giving "0".
    do {
        --start;
        digits[start] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    AppendText(composed, digits + start);
}

void AppendHex(ComposedText* composed, uint32_t value) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    char digits[11]; // 0x, eight digits and the terminator
    digits[0] = '0';
    digits[1] = 'x';
    for (int i = 0; i < 8; ++i) {
        // The shift falls from 28 to 0, highest digit first, keeping leading zeros: 5 gives
        // 0x00000005.
        digits[2 + i] = kHexDigits[(value >> (28 - 4 * i)) & 0xFu];
    }
    digits[10] = '\0';
    AppendText(composed, digits);
}
