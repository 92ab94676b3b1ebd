// probe: a program for the updater to start. It writes its own command line, byte for byte,
// to "<its own path>.started", so a test can see that it was started and with what; where that
// path is too long for the system (its own path near 259 bytes, its name near 255), to
// "probe.started" in the current directory instead. The file appears whole or not at all: it
// is written under another name and then renamed.
#include <windows.h>

#include <string>

#include "whole_files.h"

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int /*nShowCmd*/) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
    if (length != 0 && length < MAX_PATH &&
        WriteWholeFileByRename(std::string(path, length) + ".started", GetCommandLineA())) {
        return 0;
    }
    return WriteWholeFileByRename("probe.started", GetCommandLineA()) ? 0 : 1;
}
