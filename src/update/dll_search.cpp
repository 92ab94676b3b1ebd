#include "update/dll_search.h"

void RestrictDllSearch(const DllSearchCalls* calls) {
    // Only the system folder, on systems that have SetDefaultDllDirectories.
    DllSearchFunction setDefaultDllDirectories =
        calls->FindSetDefaultDllDirectories(calls->context);
    if (setDefaultDllDirectories != 0) {
        calls->CallSetDefaultDllDirectories(calls->context, setDefaultDllDirectories,
                                            kLoadLibrarySearchSystem32);
    }

    // Never the current directory, on every system.
    calls->SetDllDirectoryA(calls->context, "");
}

int RunUpdater(const DllSearchCalls* dllSearch, const Platform* platform) {
    // Before any box can be shown, that is before anything else.
    RestrictDllSearch(dllSearch);
    return RunUpdateFromCommandLine(platform);
}
