// The e2e driver's steps (listed in e2e_driver.cpp): the driver's state while a case runs, the
// record it keeps, and the table of steps, which alone says how many and which words each
// step takes.
#ifndef UPDATER_TESTS_E2E_STEPS_H
#define UPDATER_TESTS_E2E_STEPS_H

#include <windows.h>

#include <map>
#include <string>

#include "script.h"

struct Held {
    HANDLE process;  // cppcheck-suppress unusedStructMember ; used through the map of held ones
    DWORD processId; // cppcheck-suppress unusedStructMember ; used through the map of held ones
};

// A program started by `run-named`, kept by its name: the process and its first thread.
struct Named {
    HANDLE process;  // cppcheck-suppress unusedStructMember ; used through the map of named ones
    HANDLE thread;   // cppcheck-suppress unusedStructMember ; used through the map of named ones
    DWORD processId; // cppcheck-suppress unusedStructMember ; used through the map of named ones
};

struct Driver {
    const Script* script;
    HANDLE record;
    bool echo;
    DWORD timeoutMs;
    Variables variables;
    std::map<std::string, Held> held;
    HANDLE program;       // the process `run` started, or 0
    HANDLE programThread; // its first thread, or 0
    DWORD programId;      // its id
    bool programNamed;    // the program is one of named, which keeps its handles
    std::map<std::string, Named> named;
    bool watchAll;       // watch every process's boxes, not only the program's
    HWND box;            // the current box, or 0
    std::string failure; // why the case failed; empty while it passes
};

// A driver with nothing started, recording nowhere yet, with the variables every script gets
// (${no-process}).
void StartDriver(Driver* driver, const Script* script);

// Writes a line to the record file.
void Record(Driver* driver, const std::string& line);

// Records a failure; the first one is the case's.
void Fail(Driver* driver, const std::string& why);

// Checks, before anything runs, that every step line of the script names a step and gives it
// the words it takes (a line whose step is itself a ${...} is checked when it runs). False,
// with "PATH:LINE: why" in error, for the first line that does not.
bool CheckSteps(const Script& script, std::string* error);

// Runs one step line: its substitutions, its words checked again, then the step. False when
// it failed (the failure is recorded, naming the line).
bool RunStepLine(Driver* driver, const ScriptLine& line);

// Ends whatever the case left running, so no process outlives it.
void CleanUp(Driver* driver);

#endif
