// Whole files for the Win32 test programs (the e2e driver, the probe, the caller tests' slow
// updater and launcher): read or written in one call each.
#ifndef UPDATER_TESTS_E2E_WHOLE_FILES_H
#define UPDATER_TESTS_E2E_WHOLE_FILES_H

#include <string>

// Reads the file whole. It is opened sharing everything (read, write and delete), so that no
// other program's open handle, nor a rename into place just done, keeps it from being read.
// False when it can't be read (GetLastError says why).
bool ReadWholeFile(const std::string& path, std::string* bytes);

// Creates or replaces the file, holding exactly bytes. False when that failed.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// The same, but the file appears whole or not at all: written as "PATH.partial" and then
// renamed over PATH.
bool WriteWholeFileByRename(const std::string& path, const std::string& bytes);

#endif
