// probe: a program for the updater to start. It writes its own command line, byte for byte,
// to "<its own path>.started", so a test can see that it was started and with what. The file
// appears whole or not at all: it is written under another name and then renamed.
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/,
                   int /*nShowCmd*/) {
    char path[MAX_PATH + 16] = {};
    DWORD length = GetModuleFileNameA(0, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 1;
    }
    char partial[MAX_PATH + 16];
    memcpy(partial, path, length);
    memcpy(partial + length, ".partial", sizeof ".partial");
    memcpy(path + length, ".started", sizeof ".started");

    const char* commandLine = GetCommandLineA();
    HANDLE file =
        CreateFileA(partial, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    BOOL wrote = WriteFile(file, commandLine, static_cast<DWORD>(strlen(commandLine)), &written, 0);
    CloseHandle(file);
    if (wrote == FALSE || MoveFileExA(partial, path, MOVEFILE_REPLACE_EXISTING) == FALSE) {
        return 1;
    }
    return 0;
}
