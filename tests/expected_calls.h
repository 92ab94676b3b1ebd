// The calls a run makes and the texts it shows, spelled as the fake platform records them, for
// the host tests and the whole-run fuzz target to build what they expect from.
#ifndef UPDATER_TESTS_EXPECTED_CALLS_H
#define UPDATER_TESTS_EXPECTED_CALLS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "fake_platform.h"

typedef std::vector<std::string> Calls;

extern const char kErrorBoxCall[];   // either error box
extern const char kSuccessBoxCall[]; // the success box

// The parts one after the other.
Calls Join(const std::vector<Calls>& parts);

// The DLL search restricted: the same calls on a system that lacks SetDefaultDllDirectories.
Calls DllSearchRestricted();
// What every run starts with: the DLL search restricted, the command line read.
Calls Started();

// The updater's own id fetched, then the awaited process opened, waited for and closed; or
// only the attempt to open it; or, for the updater's own id, nothing more.
std::string Opened(uint32_t processId);
Calls Waited(uint32_t processId);
Calls OpenFailed(uint32_t processId);
Calls NotWaited();

// The new file opened with read sharing only (held until after the copy), then the check of
// the new version: the trust services loaded, the program file's signature looked at; where
// that is signed, the new file's signature checked through the open file.
std::string NewFileOpened(const std::string& source);
std::string TrustLoaded();
std::string ProgramFileVerified(const std::string& destination);
Calls UnsignedChecked(const std::string& destination); // the trust loaded, the program file
Calls Checked(const std::string& source, const std::string& destination); // opened, unsigned
Calls NewFileVerified(const std::string& source);
extern const char kNewFileClosed[];

// The temporary file of an attempt beside destination, for a process id (the fake updater's
// unless given), and the calls on it.
std::string TemporaryName(const std::string& destination, uint32_t attempt,
                          uint32_t processId = kFakeUpdaterProcessId);
std::string CopiedToTemporary(const std::string& source, const std::string& destination,
                              uint32_t attempt);
// The copy opened for writing, flushed and closed.
Calls Flushed(const std::string& destination, uint32_t attempt);
std::string Moved(const std::string& destination, uint32_t attempt);
std::string Deleted(const std::string& destination, uint32_t attempt);
// The search of destination's folder for leftovers, which finds entries files (none: the
// search fails), each looked at in turn, and the search closed.
Calls Searched(const std::string& destination, int entries);
// The same, with the calls made on each entry found.
Calls Searched(const std::string& destination, const std::vector<Calls>& entries);
// A replace that works at the first attempt, in a folder of entries files.
Calls Replaced(const std::string& source, const std::string& destination, int entries = 0);
// A copy to the first temporary file that fails, and its clean-up.
Calls CopyToTemporaryFailed(const std::string& source, const std::string& destination,
                            int entries = 0);

// The failure box for code: the system's text fetched, the box, the text released (when the
// system had one).
Calls Reported(uint32_t code, bool hasSystemText);
// The success box and the restart.
Calls Restarted(const std::string& destination);
std::string RestartCall(const std::string& destination);

// The box texts.
std::string InvalidText(const std::string& arguments);
std::string FailureText(const std::string& arguments, const std::string& source,
                        const std::string& destination, const std::string& systemText);
// The line the failure box adds after the system's text, naming a file.
std::string FileLine(const std::string& line, const std::string& file);
// What the failure box shows where the system has no text for code.
std::string NoSystemText(uint32_t code);
// A text as the user sees it: its first 1023 bytes.
std::string Cut(const std::string& text);

#endif
