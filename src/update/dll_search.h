// Safe loading: where the system may look for the DLLs that the process loads after its
// start-up (those the message boxes pull in, for one). The updater is usually started from a
// downloads or temporary folder, where a planted DLL must not be picked up, so before anything
// else the search is kept to the system folder and the current directory is taken out of it.
// Written, like the run, against a small table of calls that the real program fills with the
// Win32 calls and the tests with a fake.
#ifndef UPDATER_DLL_SEARCH_H
#define UPDATER_DLL_SEARCH_H

#include <stdint.h>

#include "update/update_run.h"

const uint32_t kLoadLibrarySearchSystem32 = 0x00000800u; // LOAD_LIBRARY_SEARCH_SYSTEM32

// A function found at run time, opaque here; only the layer that found it knows its type.
typedef void (*DllSearchFunction)();

struct DllSearchCalls {
    void* context;

    // kernel32's SetDefaultDllDirectories, looked up at run time (GetModuleHandleA and
    // GetProcAddress), so that a system without it still runs the updater; 0 where it lacks it.
    DllSearchFunction (*FindSetDefaultDllDirectories)(void* context);
    // Calls the function FindSetDefaultDllDirectories found.
    int (*CallSetDefaultDllDirectories)(void* context, DllSearchFunction function,
                                        uint32_t directoryFlags);
    int (*SetDllDirectoryA)(void* context, const char* pathName);
};

// Keeps the DLL search to the system folder where the system can do that, and takes the current
// directory out of it everywhere. A call that fails leaves the run as it is: nothing is shown.
void RestrictDllSearch(const DllSearchCalls* calls);

// The program's entry: RestrictDllSearch, then RunUpdateFromCommandLine, whose status it gives.
int RunUpdater(const DllSearchCalls* dllSearch, const Platform* platform);

#endif
