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

// The updater's own id fetched, then the awaited process opened, the program file's signer
// read meanwhile (the calls given), the process waited for and closed; or only the attempt to
// open it; or, for the updater's own id, no process at all.
std::string Opened(uint32_t processId);
Calls Waited(uint32_t processId, const Calls& meanwhile);
Calls OpenFailed(uint32_t processId, const Calls& meanwhile);
Calls NotWaited(const Calls& meanwhile);

// Who signed the program file, read before the wait: the trust services loaded, the file
// opened with read sharing only, its size and first 4 KiB read, and closed; where it holds a
// certificate table (of tableSize bytes), that read too and its signer found.
std::string TrustLoaded();
std::string ReadOpened(const std::string& path);
Calls HeadersRead(const std::string& handle);
Calls UnsignedRead(const std::string& destination); // a file that carries no signature
Calls MissingRead(const std::string& destination);  // no program file
Calls SignerRead(const std::string& destination, uint32_t tableSize);
// The size of the certificate table the fake gives a signed file of these contents.
uint32_t FakeTableSize(const std::string& contents, size_t pageHashBytes = 0);

// The new file opened with read sharing only, held during the clean-up and the copy, then
// closed; Held adds those calls to a whole run's that copies: the opening before the search for
// leftovers, the closing after a copy that worked or, where it failed, before the box.
std::string NewFileOpened(const std::string& source);
extern const char kNewFileClosed[];
Calls Held(const Calls& calls);

// The copy's check, between its flush and its rename: opened with read sharing only, verified
// through that handle with its chain policy, the trust state released, its certificate table
// read through the same handle and the message digest compared, the handle closed.
Calls CopyVerified(const std::string& copy, const std::string& contents, uint32_t algId = 0x800C,
                   size_t pageHashBytes = 0);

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
