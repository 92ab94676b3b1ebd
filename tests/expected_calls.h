// The calls a run makes and the texts it shows, spelled as the fake platform records them, for
// the host tests and the whole-run fuzz target to build what they expect from.
#ifndef UPDATER_TESTS_EXPECTED_CALLS_H
#define UPDATER_TESTS_EXPECTED_CALLS_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<std::string> Calls;

extern const char kErrorBoxCall[];   // either error box
extern const char kSuccessBoxCall[]; // the success box

// The parts one after the other.
Calls Join(const std::vector<Calls>& parts);

// The DLL search restricted: the same calls on a system that lacks SetDefaultDllDirectories.
Calls DllSearchRestricted();
// What every run starts with: the DLL search restricted, the command line read.
Calls Started();

// The awaited process opened, waited for and closed; or only the attempt to open it.
std::string Opened(uint32_t processId);
Calls Waited(uint32_t processId);

// The check of the new version: the trust services loaded, the program file's signature
// looked at; where that is signed, the new file opened and its signature checked through it.
std::string TrustLoaded();
std::string ProgramFileVerified(const std::string& destination);
Calls UnsignedChecked(const std::string& destination); // the first two alone
Calls NewFileVerified(const std::string& source);
extern const char kNewFileClosed[];

// The temporary file of an attempt beside destination, for the fake updater's process id, and
// the calls on it.
std::string TemporaryName(const std::string& destination, uint32_t attempt);
std::string CopiedToTemporary(const std::string& source, const std::string& destination,
                              uint32_t attempt);
std::string Moved(const std::string& destination, uint32_t attempt);
std::string Deleted(const std::string& destination, uint32_t attempt);
// A replace that works at the first attempt.
Calls Replaced(const std::string& source, const std::string& destination);
// A copy to the first temporary file that fails, and its clean-up.
Calls CopyToTemporaryFailed(const std::string& source, const std::string& destination);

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
// What the failure box shows where the system has no text for code.
std::string NoSystemText(uint32_t code);
// A text as the user sees it: its first 1023 bytes.
std::string Cut(const std::string& text);

#endif
