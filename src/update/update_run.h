// The update run, from the command line to the exit status: the program's entry, reading the
// request, waiting for the process, checking the new version, replacing the program file, the
// boxes and the restart. It is written against the Platform table alone.
#ifndef UPDATER_UPDATE_RUN_H
#define UPDATER_UPDATE_RUN_H

#include "update/platform.h"
#include "update/update_request.h"

// Exit statuses.
const int kExitDone = 0;               // updated (whether or not the restart worked)
const int kExitInvalidCommandLine = 1; // the argument string was rejected
const int kExitUpdateFailed = 2;         // the update failed; the program file is as it was

// The success box.
extern const char kSuccessText[];
extern const char kSuccessCaption[];

// The program's entry: restricts the DLL search, before anything else, then runs
// RunUpdateFromCommandLine and gives its status.
int RunUpdater(const Platform* platform);

// RunUpdate on the argument string of the process's command line.
int RunUpdateFromCommandLine(const Platform* platform);

// The whole run for an argument string; returns the exit status.
int RunUpdate(const char* arguments, const Platform* platform);

// Starts the destination program with its quoted path as the whole command line. Returns
// only when the start failed (with the real platform).
void RestartProgram(const UpdateRequest* request, const Platform* platform);

#endif
