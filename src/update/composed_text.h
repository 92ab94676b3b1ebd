// Composes texts (ComposedText): a box's text, the restart argument, a temporary file's
// name, each built into a fixed buffer, cut where it is full and always terminated; nothing
// appended is read as a format.
#ifndef UPDATER_COMPOSED_TEXT_H
#define UPDATER_COMPOSED_TEXT_H

#include <stddef.h>
#include <stdint.h>

// The most bytes of a composed text; its buffer holds these and the terminator.
const size_t kMaxMessageChars = 1023;

struct ComposedText {
    char text[kMaxMessageChars + 1];
    size_t length;
};

// Starts an empty text.
void StartText(ComposedText* composed);
// Appends text, cut where the buffer is full. Text is copied as it is.
void AppendText(ComposedText* composed, const char* text);
// Appends a system message's text, each of its "%1" inserts (not followed by another digit)
// replaced by insert, and every other byte as it is.
void AppendWithInsert(ComposedText* composed, const char* text, const char* insert);
// Keeps the first length bytes (all of them if there are fewer).
void CutText(ComposedText* composed, size_t length);
// Appends value in decimal.
void AppendDecimal(ComposedText* composed, uint32_t value);
// Appends value as 0x and eight hex digits.
void AppendHex(ComposedText* composed, uint32_t value);

#endif
