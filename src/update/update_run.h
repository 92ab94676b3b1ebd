// The update run, from the argument string to the exit status, and the thin layer over the
// platform calls it makes. Nothing here includes a Windows header: the run is written against
// the Platform table, which the real program fills with the Win32 calls and the tests with a
// fake that records them.
#ifndef UPDATER_UPDATE_RUN_H
#define UPDATER_UPDATE_RUN_H

#include <stddef.h>
#include <stdint.h>

#include "update/update_request.h"

// The most bytes of a composed text (a box's text, the restart argument); its buffer holds
// these and the terminator.
const size_t kMaxMessageChars = 1023;

// Exit statuses.
const int kExitDone = 0;               // updated (whether or not the restart worked)
const int kExitInvalidCommandLine = 1; // the argument string was rejected
const int kExitCopyFailed = 2;         // the update failed; the program file is as it was

// The values the run passes to the platform, as Windows defines them.
const uint32_t kSynchronize = 0x00100000u;    // SYNCHRONIZE
const uint32_t kInfinite = 0xFFFFFFFFu;       // INFINITE
const uint32_t kFormatMessageFlags = 0x1300u; // ALLOCATE_BUFFER|IGNORE_INSERTS|FROM_SYSTEM
const uint32_t kLangUserDefault = 0x0400u;    // LANG_USER_DEFAULT
const uint32_t kMbIconError = 0x10u;          // MB_ICONERROR, OK button only
const uint32_t kMbIconInformation = 0x40u;    // MB_ICONINFORMATION, OK button only
const uint32_t kMoveFileFlags = 0x9u;         // MOVEFILE_REPLACE_EXISTING|MOVEFILE_WRITE_THROUGH
const uint32_t kErrorFileExists = 80u;        // ERROR_FILE_EXISTS
const uint32_t kErrorAlreadyExists = 183u;    // ERROR_ALREADY_EXISTS

// The new version is copied first to a file beside the program file, named after it:
//   <program file>.update-<updater's process id>-<attempt>.tmp
// The copy never replaces an existing file, so a name that is taken (by a file left behind
// by an updater that was killed, say) is passed over for the next attempt's.
const uint32_t kTemporaryNameAttempts = 10;
extern const char kTemporaryNameInfix[];  // between the program file's path and the id
extern const char kTemporaryNameSuffix[]; // after the attempt

// The texts of the three boxes.
extern const char kErrorCaption[]; // both error boxes
extern const char kSuccessCaption[];
extern const char kSuccessText[];
extern const char kInvalidCommandLineText[]; // put before the argument string

// An opaque platform handle; 0 is "no handle".
typedef void* PlatformHandle;

// The platform calls the run needs, each named and shaped after the Windows call it stands
// for. Every function gets `context` first. Failure is reported by the result: 0 or no handle.
struct Platform {
    void* context;

    // The process's whole command line.
    const char* (*GetCommandLineA)(void* context);
    // Whether byte is the lead byte of a double-byte character in the ANSI code page.
    int (*IsDBCSLeadByte)(void* context, unsigned char byte);
    PlatformHandle (*OpenProcess)(void* context, uint32_t desiredAccess, int inheritHandle,
                                  uint32_t processId);
    uint32_t (*WaitForSingleObject)(void* context, PlatformHandle handle, uint32_t milliseconds);
    int (*CloseHandle)(void* context, PlatformHandle handle);
    uint32_t (*GetCurrentProcessId)(void* context);
    int (*CopyFileA)(void* context, const char* existingFileName, const char* newFileName,
                     int failIfExists);
    int (*MoveFileExA)(void* context, const char* existingFileName, const char* newFileName,
                       uint32_t flags);
    int (*DeleteFileA)(void* context, const char* fileName);
    uint32_t (*GetLastError)(void* context);
    // FormatMessageA with FORMAT_MESSAGE_ALLOCATE_BUFFER and no message source or inserts:
    // returns the text the platform allocated, or 0 when it has none for the code.
    char* (*FormatMessageA)(void* context, uint32_t flags, uint32_t messageId, uint32_t languageId);
    // Releases a text that FormatMessageA allocated.
    void (*LocalFree)(void* context, char* memory);
    int (*MessageBoxA)(void* context, PlatformHandle owner, const char* text, const char* caption,
                       uint32_t type);
    // _execl(path, argument, NULL): on success the process ends and the call never returns.
    intptr_t (*_execl)(void* context, const char* path, const char* argument);
};

// The argument string of a whole command line: what follows the program's own name and the
// separators after it. The name ends at the first byte from 1 to 32 outside double quotes;
// each quote toggles inside and outside, and a lead byte takes the byte after it along.
// Returns a pointer into commandLine (an empty string when nothing follows).
const char* SkipProgramName(const char* commandLine, const Platform* platform);

// The whole run for an argument string; returns the exit status.
int RunUpdate(const char* arguments, const Platform* platform);

// The program's entry: RunUpdate on the argument string of the process's command line.
int RunUpdateFromCommandLine(const Platform* platform);

// The run's steps, for RunUpdate and its tests.
void ReportInvalidCommandLine(const char* arguments, const Platform* platform);
// Shows the failure box for errorCode, the code of the step that failed, with the system's text
// for it.
void ReportCopyFailure(const char* arguments, const UpdateRequest* request, uint32_t errorCode,
                       const Platform* platform);
// Starts the destination program with its quoted path as the whole command line. Returns
// only when the start failed (with the real platform).
void RestartProgram(const UpdateRequest* request, const Platform* platform);

// A composed text: cut at kMaxMessageChars bytes, always terminated.
struct ComposedText {
    char text[kMaxMessageChars + 1];
    size_t length;
};

void StartText(ComposedText* composed);
// Appends text, cut where the buffer is full. Text is copied as it is: nothing in it is read
// as a format.
void AppendText(ComposedText* composed, const char* text);
// Appends value in decimal.
void AppendDecimal(ComposedText* composed, uint32_t value);
// Appends value as 0x and eight hex digits.
void AppendHex(ComposedText* composed, uint32_t value);

// The temporary file's name for a program file, the updater's process id and an attempt.
// The program file's path is kept whole, so the file lies in the same folder.
void ComposeTemporaryName(const char* destinationPath, uint32_t processId, uint32_t attempt,
                          ComposedText* name);

#endif
