#include "script.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "whole_files.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The line's words split at blanks alone (no quotes, escapes or substitutions): enough for the
// first words of `case`, `template` and `row` lines, which are names.
Words BareWords(const std::string& line) {
    Words words;
    size_t at = 0;
    while (at < line.size()) {
        if (IsBlank(line[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < line.size() && !IsBlank(line[end])) {
            ++end;
        }
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool IsName(const std::string& word) {
    if (word.empty()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        bool good = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
        if (!good) {
            return false;
        }
    }
    return true;
}

bool IsHeader(const std::string& word) {
    return word == "case" || word == "template" || word == "row";
}

const Block* FindBlock(const std::vector<Block>& blocks, const std::string& name) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].name == name) {
            return &blocks[i];
        }
    }
    return 0;
}

// Reads a `case`, `template` or `row` line into the script. False (with error) for a bad one.
bool ReadHeader(const ScriptLine& line, const Words& words, Script* script, std::string* error) {
    const std::string& kind = words[0];
    bool shaped = kind == "row" ? words.size() >= 3 && IsName(words[2]) : words.size() == 2;
    if (!shaped || !IsName(words[1])) {
        *error = At(*script, line.number) +
                 (kind == "row" ? "row NAME TEMPLATE WORD..." : kind + " NAME") +
                 " expected, with names of letters, digits, _ . or -";
        return false;
    }
    if (kind == "template") {
        if (FindBlock(script->templates, words[1]) != 0) {
            *error = At(*script, line.number) + "a second template " + words[1];
            return false;
        }
        Block block = {words[1], line.number, std::vector<ScriptLine>()};
        script->templates.push_back(block);
        return true;
    }
    for (size_t i = 0; i < script->names.size(); ++i) {
        if (script->names[i] == words[1]) {
            *error = At(*script, line.number) + "a second case or row " + words[1];
            return false;
        }
    }
    script->names.push_back(words[1]);
    if (kind == "case") {
        Block block = {words[1], line.number, std::vector<ScriptLine>()};
        script->cases.push_back(block);
    } else {
        Row row = {words[1], words[2], line};
        script->rows.push_back(row);
    }
    return true;
}

// The line that starts at bytes[*at], without its line end; *at moves to the next one.
std::string NextLine(const std::string& bytes, size_t* at) {
    size_t end = bytes.find('\n', *at);
    if (end == std::string::npos) {
        end = bytes.size();
    }
    std::string line = bytes.substr(*at, end - *at);
    *at = end + 1;
    return line;
}

// Checks that every row names a template of the script.
bool CheckRows(const Script& script, std::string* error) {
    for (size_t i = 0; i < script.rows.size(); ++i) {
        if (FindBlock(script.templates, script.rows[i].templateName) == 0) {
            *error = At(script, script.rows[i].line.number) + "no template " +
                     script.rows[i].templateName;
            return false;
        }
    }
    return true;
}

// The system's text for code. Where insert is given, the system fills in the text's inserts
// itself, each %1 being insert: what a box shows where the updater puts the file of the failed
// step in the text.
std::string SystemText(DWORD code, const std::string* insert = 0) {
    char* text = 0;
    DWORD_PTR arguments[] = {insert != 0 ? reinterpret_cast<DWORD_PTR>(insert->c_str()) : 0};
    const DWORD inserts =
        insert != 0 ? FORMAT_MESSAGE_ARGUMENT_ARRAY : FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | inserts | FORMAT_MESSAGE_FROM_SYSTEM, 0,
                       code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0,
                       insert != 0 ? reinterpret_cast<va_list*>(arguments) : 0);
    std::string result;
    if (length != 0 && text != 0) {
        result.assign(text, length);
    }
    if (text != 0) {
        LocalFree(text);
    }
    return result;
}

// The value of one ${...}; false (and why) for a bad or unknown one.
bool Substitute(const Variables& variables, const std::string& name, std::string* value,
                std::string* error) {
    if (name.compare(0, 4, "sys:") == 0) {
        DWORD code = static_cast<DWORD>(strtoul(name.c_str() + 4, 0, 10));
        const size_t colon = name.find(':', 4);
        const std::string insert = colon != std::string::npos ? name.substr(colon + 1) : "";
        *value = SystemText(code, colon != std::string::npos ? &insert : 0);
        if (value->empty()) {
            *error = "the system has no text for " + name.substr(4);
            return false;
        }
        return true;
    }
    if (name.compare(0, 7, "reason:") == 0) {
        // As the updater's failure box words a code: the system's text, or where the system
        // has none a line that names the code.
        DWORD code = static_cast<DWORD>(strtoul(name.c_str() + 7, 0, 10));
        *value = SystemText(code);
        if (value->empty()) {
            char line[96];
            snprintf(line, sizeof line,
                     "System error %lu (0x%08lX); the system has no text for it.",
                     static_cast<unsigned long>(code), static_cast<unsigned long>(code));
            *value = line;
        }
        return true;
    }
    if (name.compare(0, 7, "repeat:") == 0) {
        size_t colon = name.find(':', 7);
        if (colon == std::string::npos) {
            *error = "bad ${" + name + "}";
            return false;
        }
        unsigned long count = strtoul(name.c_str() + 7, 0, 10);
        value->clear();
        for (unsigned long i = 0; i < count; ++i) {
            *value += name.substr(colon + 1);
        }
        return true;
    }
    if (name == "dir") {
        char directory[MAX_PATH];
        DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
        value->assign(directory, length < sizeof directory ? length : 0);
        return true;
    }
    Variables::const_iterator it = variables.find(name);
    if (it == variables.end()) {
        *error = name.compare(0, 4, "pid:") == 0 ? "no held process " + name.substr(4)
                                                 : "no variable " + name;
        return false;
    }
    *value = it->second;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Appends the character that the escape at line[*at] (just after the backslash) stands for.
void ReadEscape(const std::string& line, size_t* at, std::string* word) {
    char escaped = line[*at];
    ++*at;
    if (escaped == 'n') {
        *word += '\n';
    } else if (escaped == 't') {
        *word += '\t';
    } else if (escaped == 'r') {
        *word += '\r';
    } else if (escaped == 'x' && *at + 1 < line.size() && HexDigit(line[*at]) >= 0 &&
               HexDigit(line[*at + 1]) >= 0) {
        *word += static_cast<char>(HexDigit(line[*at]) * 16 + HexDigit(line[*at + 1]));
        *at += 2;
    } else {
        *word += escaped; // \\ \" \$ and any other escaped character stand for themselves
    }
}

// Appends the value of the ${...} at line[*at] (at the dollar sign), or the ${...} itself
// without variables. False on a bad one.
bool ReadSubstitution(const std::string& line, const Variables* variables, size_t* at,
                      std::string* word, std::string* error) {
    size_t end = line.find('}', *at + 2);
    if (end == std::string::npos) {
        *error = "unclosed ${ in: " + line;
        return false;
    }
    std::string value;
    if (variables == 0) {
        value = line.substr(*at, end + 1 - *at);
    } else if (!Substitute(*variables, line.substr(*at + 2, end - *at - 2), &value, error)) {
        return false;
    }
    *word += value;
    *at = end + 1;
    return true;
}

// Reads the word at line[*at], bare or quoted. False on a bad one.
bool ReadWord(const std::string& line, const Variables* variables, size_t* at, std::string* word,
              std::string* error) {
    bool quoted = line[*at] == '"';
    if (quoted) {
        ++*at;
    }
    while (*at < line.size()) {
        char c = line[*at];
        if (quoted && c == '"') {
            ++*at;
            return true;
        }
        if (!quoted && IsBlank(c)) {
            return true;
        }
        if (c == '\\' && *at + 1 < line.size()) {
            ++*at;
            ReadEscape(line, at, word);
        } else if (c == '$' && *at + 1 < line.size() && line[*at + 1] == '{') {
            if (!ReadSubstitution(line, variables, at, word, error)) {
                return false;
            }
        } else {
            *word += c;
            ++*at;
        }
    }
    if (quoted) {
        *error = "unclosed quote in: " + line;
        return false;
    }
    return true;
}

} // namespace

std::string Decimal(unsigned long value) {
    char digits[24];
    snprintf(digits, sizeof digits, "%lu", value);
    return digits;
}

std::string At(const Script& script, int number) {
    return script.path + ":" + Decimal(static_cast<unsigned long>(number)) + ": ";
}

bool ReadScript(const std::string& path, Script* script, std::string* error) {
    script->path = path;
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        *error = "cannot read " + path + ": error " + Decimal(GetLastError());
        return false;
    }
    std::vector<Block>* blocks = 0; // whose last case or template the step lines go to
    size_t at = 0;
    for (int number = 1; at < bytes.size(); ++number) {
        std::string text = NextLine(bytes, &at);
        size_t first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos || text[first] == '#') {
            continue;
        }
        text.erase(text.find_last_not_of(" \t\r") + 1);
        Words words = BareWords(text);
        ScriptLine line = {text.substr(first), number};
        if (IsHeader(words[0])) {
            if (first != 0) {
                *error = At(*script, number) + words[0] +
                         " is indented: case, template and row start their line";
                return false;
            }
            if (!ReadHeader(line, words, script, error)) {
                return false;
            }
            blocks = words[0] == "case"       ? &script->cases
                     : words[0] == "template" ? &script->templates
                                              : 0;
            continue;
        }
        if (blocks == 0) {
            *error = At(*script, number) + "a step outside any case or template";
            return false;
        }
        blocks->back().steps.push_back(line);
    }
    return CheckRows(*script, error);
}

bool FindCase(const Script& script, const std::string& name, const Block** steps, const Row** row) {
    *row = 0;
    *steps = FindBlock(script.cases, name);
    for (size_t i = 0; *steps == 0 && i < script.rows.size(); ++i) {
        if (script.rows[i].name == name) {
            *row = &script.rows[i];
            *steps = FindBlock(script.templates, script.rows[i].templateName);
        }
    }
    return *steps != 0;
}

bool SplitWords(const std::string& line, const Variables* variables, Words* words,
                std::string* error) {
    words->clear();
    size_t at = 0;
    while (at < line.size()) {
        if (IsBlank(line[at])) {
            ++at;
            continue;
        }
        std::string word;
        if (!ReadWord(line, variables, &at, &word, error)) {
            return false;
        }
        words->push_back(word);
    }
    return true;
}
