// The promises every run keeps, checked over what the model recorded of it, for the host tests
// and the whole-run fuzz target alike: the properties of the whole run, by their outcome where
// the record has one (the bytes installed are the new file's as the run held it, the new file
// held while the leftovers go and it is copied, the copy on the disk before its rename, the
// program file's headers and signer read before the wait, ...), and a kill and a power cut after
// every call, each followed by what a user would find, and a second run from what the kill left.
// Also the boxes' texts, as the README gives them.
#ifndef UPDATER_TESTS_RUN_PROMISES_H
#define UPDATER_TESTS_RUN_PROMISES_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "model_platform.h"

// What a run was asked: whether its argument string was taken and, where it was, the paths and
// the process id it gives.
struct RunRequest {
    bool accepted;
    std::string arguments;
    std::string source;
    std::string destination;
    uint32_t processId;
};

// The promises of the whole run that a finished run broke, one line each (none: it kept them
// all).
std::vector<std::string> BrokenPromises(const ModelPlatform& model, const RunRequest& request);

// Runs the situation once and kills it, and cuts the power, after each of its calls (and inside
// a copy): the program file must then be, byte for byte, what it was or what the whole run is to
// leave (as expected gives it, or else as the run left it), with at most one new file beside it;
// once the success box is up, a power cut leaves the new version; and a second run from what a
// kill left, the application gone, must leave the program file as a run from the start does, and
// no file that run does not leave. Returns the promises broken, one line each.
std::vector<std::string>
BrokenByKillsAndPowerCuts(const ModelSituation& situation, const RunRequest& request,
                          const std::map<std::string, std::string>* expected = 0);

// The boxes' texts: the rejected command line's, the failure box's (the argument string, the
// paths and the system's text, which fileLine may follow), and what the box shows where the
// system has no text for a code; every text cut after 1023 bytes.
std::string InvalidText(const std::string& arguments);
std::string FailureText(const std::string& arguments, const std::string& source,
                        const std::string& destination, const std::string& systemText);
std::string FileLine(const std::string& line, const std::string& file);
std::string NoSystemText(uint32_t code);
std::string Cut(const std::string& text);

#endif
