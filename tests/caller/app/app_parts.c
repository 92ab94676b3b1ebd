/* The test application's own parts, which the README's Quick start calls: its "download" (a
 * file app-next.exe beside the program) and its work (a line appended to <program>.log naming
 * its version and the file it came from). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int DownloadNewVersion(char* path, size_t pathSize);
int RunApplication(const char* updatedFrom);

/* Writes the path of name beside this program to path. Returns nonzero if it fits. */
static int BesideProgram(const char* name, char* path, size_t pathSize) {
    DWORD length = GetModuleFileNameA(NULL, path, (DWORD)pathSize);
    char* slash;
    if (length == 0 || length >= pathSize) {
        return 0;
    }
    slash = strrchr(path, '\\');
    if (slash == NULL || (size_t)(slash + 1 - path) + strlen(name) >= pathSize) {
        return 0;
    }
    strcpy(slash + 1, name);
    return 1;
}

int DownloadNewVersion(char* path, size_t pathSize) {
    return BesideProgram("app-next.exe", path, pathSize) &&
           GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int RunApplication(const char* updatedFrom) {
    char log[MAX_PATH];
    FILE* file;
    DWORD length = GetModuleFileNameA(NULL, log, MAX_PATH - 4);
    if (length == 0 || length >= MAX_PATH - 4) {
        return 1;
    }
    strcat(log, ".log");
    file = fopen(log, "ab");
    if (file == NULL) {
        return 1;
    }
    (void)fprintf(file, "version %d updated from %s\n", APP_VERSION,
                  updatedFrom[0] != '\0' ? updatedFrom : "nothing");
    return fclose(file) == 0 ? 0 : 1;
}
