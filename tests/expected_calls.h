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
// read and the replace prepared meanwhile (the calls given), the process waited for and
// closed; or only the attempt to open it; or, for the updater's own id, no process at all.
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
// The chain of the program file's signer built, while the application closes.
extern const char kChainBuilt[];
// The size of kFakeNewVersion, what a new file reads as where a row lists no files.
const uint32_t kNewVersionSize = 11;

// What is done while the application closes, after the program file's signer is read: the
// new file opened with read sharing only and held, then the clean-up of leftovers (the program
// file's folder opened for its final path and closed, the folder searched: Searched), then the
// run's temporary file created (of attempt 0 unless given) and held.
std::string NewFileOpened(const std::string& source);
Calls FolderOpened(const std::string& destination);
Calls CleanedUp(const std::string& source, const std::string& destination,
                const std::vector<Calls>& entries);
Calls Prepared(const std::string& source, const std::string& destination, int entries = 0);
Calls Prepared(const std::string& source, const std::string& destination,
               const std::vector<Calls>& entries, const std::string& temporary = "");
// The program file's signer read (UnsignedRead) and the rest prepared, for a folder without
// leftovers of entries files.
Calls UnsignedPrepared(const std::string& source, const std::string& destination, int entries = 0,
                       const std::string& temporary = "");
// A leftover at path removed: opened for deletion, its final path asked for, its read-only
// attribute cleared where it has it, marked for deletion, closed; or the opening refused.
Calls LeftoverRemoved(const std::string& path, bool readOnly = false);
std::string LeftoverOpened(const std::string& path);
extern const char kNewFileClosed[];

// The copy's check, between its flush and its rename, through the run's own open copy: verified
// with its chain policy, the trust state released, its certificate table read and the message
// digest compared.
Calls CopyVerified(const std::string& copy, const std::string& contents, uint32_t algId = 0x800C,
                   size_t pageHashBytes = 0);

// The temporary file of an attempt beside destination, for a process id (the fake updater's
// unless given), and the calls on it.
std::string TemporaryName(const std::string& destination, uint32_t attempt,
                          uint32_t processId = kFakeUpdaterProcessId);
// The temporary file created for an attempt (a path of the short form given as it is).
std::string Created(const std::string& temporary);
std::string CreatedFor(const std::string& destination, uint32_t attempt);
// The held new file, of size bytes, copied into the run's copy: read at its file pointer,
// written, read at its end.
Calls Copied(uint32_t size);
// The copy flushed; renamed over destination, then let go; marked for deletion and let go.
extern const char kFlushed[];
Calls Renamed(const std::string& destination);
Calls Removed();
// The search of destination's folder for leftovers, which finds entries files (none: the
// search fails), each looked at in turn, and the search closed.
Calls Searched(const std::string& destination, int entries);
// The same, with the calls made on each entry found.
Calls Searched(const std::string& destination, const std::vector<Calls>& entries);
// After the wait, a replace that works, of a new file of size bytes.
Calls Replaced(const std::string& destination, uint32_t size);
// ... and one whose copy of a new file of size bytes fails (the fake's WriteFile), its copy
// removed.
Calls CopyFailed(uint32_t size = kNewVersionSize);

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
