// Runs an update from the command line to the exit status (RestrictDllSearchThenRun and the
// steps it is made of): reads the request, waits for the process, checks the new version, replaces
// the program file, shows the box and restarts the program. Written against the Platform table
// alone.
#ifndef UPDATER_UPDATE_RUN_H
#define UPDATER_UPDATE_RUN_H

#include "update/platform.h"
#include "update/update_request.h"

// Exit statuses.
const int kExitDone = 0;               // updated (whether or not the restart worked)
const int kExitInvalidCommandLine = 1; // the argument string was rejected
const int kExitUpdateFailed = 2;       // the update failed; the program file is as it was

// The success box.
extern const char kSuccessText[];
extern const char kSuccessCaption[];

// Runs the updater, the program's entry: restricts the DLL search (RestrictDllSearch), before
// anything else, then runs RunCommandLine. Returns its exit status.
int RestrictDllSearchThenRun(const Platform* platform);

// Reads the process's command line, skips the program's name and runs RunUpdate on the
// argument string after it. Returns its exit status.
int RunCommandLine(const Platform* platform);

// Runs the whole update for an argument string. Returns the exit status.
int RunUpdate(const char* arguments, const Platform* platform);

// Starts the destination program with its quoted path as the whole command line. Returns
// only if the start failed (with the real platform).
void RestartProgram(const UpdateRequest* request, const Platform* platform);

#endif
