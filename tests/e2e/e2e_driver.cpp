// e2e_driver: runs one case of a script against real Windows (or Wine) services: starts a
// program with an exact raw command line, finds its message boxes, checks files and processes
// while a box is up, dismisses the boxes and checks the exit status. Plain Win32 only, so the
// same driver runs on Windows; every wait has a deadline.
//
// Command line:
//   e2e_driver.exe [options] SCRIPT CASE RECORD   run case CASE of SCRIPT, record to RECORD
//   e2e_driver.exe --list SCRIPT                  check SCRIPT, print its cases' names (one a
//                                                 line, as the script has them)
//   e2e_driver.exe --warm-up                      create and destroy one window (exit 0 if it
//                                                 worked), for a freshly started wineserver
// Options:
//   --set NAME=VALUE   define ${NAME} for the script (repeatable)
//   --timeout-ms N     deadline of every wait (default 30000)
//   --echo             also print each box, each `show` and each failure on standard output
// Exit status: 0 every check passed; 1 a check failed or a wait ran out; 2 bad usage, script
// or set-up (a bad script's error goes to standard error). The record file gets every step,
// every box byte for byte (escaped) and every failure; it is a file because a crashing
// program's debugger output goes to standard output.
//
// Script (script.h reads it): lines of blank-separated words; `#` starts a comment line;
// `case NAME` starts a case, whose steps run in order in the current directory until the first
// failed check. A table: `template NAME` starts steps that use ${1}, ${2}, ...; each
// `row CASE TEMPLATE WORD...` is a case that runs the template with its words. `case`,
// `template` and `row` start their line (an indented one is refused, as CMake registers only
// these); names are of letters, digits, _ . and -, each case's and row's its own. A word is
// bare or "quoted", with \n \t \r \\ \" \$ \xHH escapes in either. ${...} is replaced in any
// word: ${NAME} (from --set or `set`; ${dir} is the current directory), ${pid:HELD} (a held
// process's id in decimal), ${sys:CODE} (FormatMessageA's text for a decimal error code, as the
// system in use words it), ${sys:CODE:FILE} (the same, its %1 inserts filled in with FILE by
// FormatMessageA), ${reason:CODE} (the same, or where the system has no text the
// updater's line naming the code), ${repeat:N:TEXT} (TEXT N times), ${no-process} (2147483632,
// an id no process can have). The whole script is checked before a case runs: a step with other
// words than the list below gives it is an error naming its line (PATH:LINE); N, MS and BYTES are
// decimal.
// Steps:
//   set NAME VALUE            define ${NAME}
//   mkdir PATH                create a directory
//   write PATH TEXT           create or replace PATH holding exactly TEXT (and its folders)
//   copy FROM TO              copy a file (replacing TO; creating its folders)
//   move FROM TO              rename a file (never over an existing one)
//   fill PATH BYTES TEXT      create or replace PATH holding BYTES bytes: TEXT repeated
//   truncate PATH SIZE        cut PATH to its first SIZE bytes (decimal), or to the first
//                             half of them (`half`)
//   append PATH TEXT          add TEXT after PATH's last byte
//   hold NAME [PATH]          start a process that stays alive (this exe, suspended); with
//                             PATH it holds that file open without any sharing
//   hold-readable NAME PATH   the same, but the file open for reading only, and others may
//                             read it (and only read it)
//   hold-shared NAME PATH     the same, the file open for reading, and others may read, write,
//                             rename and delete it (as a scanner holds a file)
//   hold-writing NAME PATH    the same, the file open for writing, and others may read and
//                             write it (as an application holds the download it still writes)
//   short-name NAME PATH      define ${NAME} as PATH's 8.3 short spelling (GetShortPathNameA)
//   rewrite PATH FROM         write FROM's bytes over the existing PATH in place, letting
//                             others read and write it meanwhile
//   rewrite-refused PATH FROM  check that rewrite's open of PATH for writing fails with a
//                             sharing violation, and that PATH's bytes and last write time
//                             are as before
//   rewrite-keep-time-refused PATH FROM  the same for a rewrite that keeps PATH's size (FROM
//                             has as many bytes) and sets its times back afterwards
//   pe-directories PATH N     set how many data directories PATH's PE headers declare
//   pe-machine PATH HEX       set the machine PATH's PE file header names (hex: AA64 is ARM64)
//   pe-cut PATH PART          cut PATH inside the COFF symbol table its PE file header names
//                             (`symbols`: in the middle of the symbols) or inside the string
//                             table after it (`strings`: one byte short of its end); fails
//                             unless PATH holds both whole and its headers, sections and
//                             certificate table all end before the cut
//   end NAME                  end a held process and wait until it has ended
//   alive NAME / ended NAME   check a held process, or `program` (the one `run` started)
//   run EXE CMDLINE           start EXE with CMDLINE as its exact command line; the boxes of
//                             that process are the ones watched from then on
//   run-own-id EXE CMDLINE    the same, with a blank and the started process's own id after
//                             CMDLINE (it is started again until the id it is given is its own)
//   run-named NAME EXE CMDLINE  the same as run, the process kept as NAME (and ${pid:NAME})
//   program NAME              make the process run-named NAME the program again: its boxes
//                             are watched, `exit`, `suspend` and `resume` are about it
//   suspend / resume          stop the program's first thread, or let it run on
//   watch-all                 watch the boxes of every process but this one
//   watch-id PATH             wait until PATH exists and holds a process id (decimal); that
//                             process becomes the program: its boxes are watched, `exit` and
//                             `alive program` are about it (for a process started by another)
//   box [CAPTION TEXT [cut N]]  wait for a box, record it, and compare it (TEXT cut after its
//                             first N bytes when `cut N` is given)
//   no-box MS                 check that no box appears within MS milliseconds
//   ok                        dismiss the current box with OK and wait until it is gone
//   await-user [MS]           wait up to MS milliseconds (or the deadline of every wait) until
//                             somebody dismisses the box
//   exit STATUS               wait for the program's end (failing on any box meanwhile) and
//                             compare its exit status (decimal, or `any`)
//   file PATH TEXT            check that PATH holds exactly TEXT
//   same PATH OTHER           check that two files hold the same bytes
//   read-only PATH            give PATH the read-only attribute
//   writable PATH             check that PATH has not the read-only attribute
//   missing PATH              check that PATH does not exist
//   files DIR [NAME]...       check that folder DIR holds exactly these entries (any order)
//   wait-file PATH            wait until PATH exists
//   wait-for PATH TEXT        wait until PATH holds TEXT somewhere
//   show PATH                 record (and echo) the contents of PATH
//   rect PATH                 write the current box's place on the screen to PATH, as an X
//                             geometry (WIDTHxHEIGHT+LEFT+TOP)
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "message_boxes.h"
#include "script.h"
#include "steps.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: e2e_driver [--set NAME=VALUE]... [--timeout-ms N] [--echo] "
                    "SCRIPT CASE RECORD\n       e2e_driver --list SCRIPT\n"
                    "       e2e_driver --warm-up\n");
    return 2;
}

// Reads the options into driver; returns the index of the first other argument, or -1.
int ReadOptions(Driver* driver, int argc, char** argv) {
    int at = 1;
    for (; at < argc && argv[at] != 0 && strncmp(argv[at], "--", 2) == 0; ++at) {
        const char* value = at + 1 < argc ? argv[at + 1] : 0;
        const char* equals = value != 0 ? strchr(value, '=') : 0;
        if (strcmp(argv[at], "--echo") == 0) {
            driver->echo = true;
            continue;
        }
        if (strcmp(argv[at], "--set") == 0 && equals != 0) {
            driver->variables[std::string(value, static_cast<size_t>(equals - value))] = equals + 1;
        } else if (strcmp(argv[at], "--timeout-ms") == 0 && value != 0) {
            driver->timeoutMs = static_cast<DWORD>(strtoul(value, 0, 10));
        } else {
            return -1;
        }
        ++at;
    }
    return at;
}

// Reads and checks the whole script; false (and the error on standard error) when it is bad.
bool LoadScript(const char* path, Script* script) {
    std::string error;
    if (!ReadScript(path, script, &error) || !CheckSteps(*script, &error)) {
        fprintf(stderr, "e2e_driver: %s\n", error.c_str());
        return false;
    }
    return true;
}

int List(const char* path) {
    Script script;
    if (!LoadScript(path, &script)) {
        return 2;
    }
    for (size_t i = 0; i < script.names.size(); ++i) {
        printf("%s\n", script.names[i].c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--warm-up") == 0) {
        return WarmUpWindows() ? 0 : 1;
    }
    if (argc == 3 && strcmp(argv[1], "--list") == 0) {
        return List(argv[2]);
    }

    Script script;
    Driver driver;
    StartDriver(&driver, &script);

    // Options, then the script, the case and the record file.
    int at = ReadOptions(&driver, argc, argv);
    if (at < 0 || argc - at != 3) {
        return Usage();
    }
    if (!LoadScript(argv[at], &script)) {
        return 2;
    }
    const Block* steps = 0;
    const Row* row = 0;
    if (!FindCase(script, argv[at + 1], &steps, &row)) {
        fprintf(stderr, "e2e_driver: no case %s in %s\n", argv[at + 1], argv[at]);
        return 2;
    }
    driver.record = CreateFileA(argv[at + 2], GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, 0);
    if (driver.record == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "e2e_driver: cannot create %s\n", argv[at + 2]);
        return 2;
    }

    // The steps, in order, up to the first failure.
    Record(&driver, std::string("case ") + argv[at + 1]);
    bool going = true;
    if (row != 0) {
        // A row: its words after the name and the template are the template's ${1}, ${2}, ...
        Words words;
        std::string why;
        going = SplitWords(row->line.text, &driver.variables, &words, &why);
        if (!going) {
            Fail(&driver, At(script, row->line.number) + why);
        }
        for (size_t i = 3; i < words.size(); ++i) {
            driver.variables[Decimal(i - 2)] = words[i];
        }
    }
    for (size_t i = 0; going && i < steps->steps.size(); ++i) {
        going = RunStepLine(&driver, steps->steps[i]);
    }
    CleanUp(&driver);
    Record(&driver, driver.failure.empty() ? "PASS" : "FAILED");
    CloseHandle(driver.record);
    return driver.failure.empty() ? 0 : 1;
}
