/*
 * Opens, uses and closes its file handle within each call, so nothing stays open afterwards. The
 * renaming write builds on the plain one and moves the result into place only once that reported
 * success.
 */
#include "whole_files.h"

#include <windows.h>

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A failed open leaves bytes as they were, while a failed read leaves in it the part read so
    // far.
    bytes->clear();
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    for (;;) {
        if (ReadFile(file, buffer, sizeof buffer, &got, 0) == FALSE) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes->append(buffer, got);
    }
    CloseHandle(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, 0);
    CloseHandle(file);
    // A size beyond 32 bits is cut by the cast above, so written can't equal it.
    return ok != FALSE && written == bytes.size();
}

bool WriteWholeFileByRename(const std::string& path, const std::string& bytes) {
    std::string partial = path + ".partial";
    return WriteWholeFile(partial, bytes) &&
           MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}
