// The e2e driver's scripts: reading a script into its cases, templates and rows, and splitting
// a line into words (bare or quoted, with escapes and ${...} substitutions). What a step does
// with its words is steps.h's concern; the format is documented in e2e_driver.cpp.
#ifndef UPDATER_TESTS_E2E_SCRIPT_H
#define UPDATER_TESTS_E2E_SCRIPT_H

#include <map>
#include <string>
#include <vector>

typedef std::vector<std::string> Words;
typedef std::map<std::string, std::string> Variables;

// One line of a script, with its number (from 1) for the messages.
struct ScriptLine {
    std::string text; // without the blanks around it
    int number;
};

// A `case` or a `template`: its name and its step lines.
struct Block {
    std::string name;
    int number;
    std::vector<ScriptLine> steps;
};

// A `row NAME TEMPLATE WORD...`: a case that runs TEMPLATE with ${1}, ${2}, ... set to its
// WORDs (which are split, with their substitutions, only when the row runs).
struct Row {
    std::string name;
    std::string templateName;
    ScriptLine line;
};

struct Script {
    std::string path;
    std::vector<Block> cases;
    std::vector<Block> templates;
    std::vector<Row> rows;
    std::vector<std::string> names; // of the cases and rows, in the script's order
};

// Reads and checks the script's shape: every `case`, `template` and `row` starts a line (an
// indented one would be taken for a step), is named once, with letters, digits, `_`, `.` or
// `-`; every row names a template the script has; every step line belongs to a case or a
// template. False, with "PATH:LINE: why" in error, when the script is missing or not so.
bool ReadScript(const std::string& path, Script* script, std::string* error);

// The steps of case or row `name`, and for a row its line (else 0). False when there is none.
bool FindCase(const Script& script, const std::string& name, const Block** steps, const Row** row);

// Splits a line into words: blank-separated, each bare or "quoted", with \n \t \r \\ \" \$ and
// \xHH escapes in either. With variables, ${...} is replaced in any word: ${NAME} from
// variables (a held process's id is its `pid:NAME` there), ${dir} the current directory,
// ${sys:CODE} the system's text for an error code (${sys:CODE:FILE} with FILE in its %1),
// ${repeat:N:TEXT} TEXT N times. Without (variables 0), a ${...} stays in its word as it is
// written. False, with why in error, for an unclosed quote or a bad or unknown ${...}.
bool SplitWords(const std::string& line, const Variables* variables, Words* words,
                std::string* error);

// "PATH:LINE: " for a message about a line of the script.
std::string At(const Script& script, int number);

std::string Decimal(unsigned long value);

#endif
