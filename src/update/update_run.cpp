#include "update/update_run.h"

#include "update/composed_text.h"
#include "update/program_name.h"
#include "update/update_request.h"

const char kSuccessText[] = "The program was successfully updated.";
const char kSuccessCaption[] = "UPDATE";

namespace {

const char kErrorCaption[] = "Error -- CopyFile failed."; // both error boxes
const char kInvalidCommandLineText[] = "Invalid Command Line:\n";

// The new version is copied first to a file beside the program file, named after it:
//   <program file>.update-<updater's process id>-<attempt>.tmp
// The copy never replaces an existing file, so a name that is taken (by a file left behind
// by an updater that was killed, say) is passed over for the next attempt's.
const uint32_t kTemporaryNameAttempts = 10;
const char kTemporaryNameInfix[] = ".update-";
const char kTemporaryNameSuffix[] = ".tmp";

// Keeps the DLL search to the system folder where the system can do that, and takes the
// current directory out of it everywhere: the updater is usually started from a downloads or
// temporary folder, where a planted DLL must not be picked up by the DLLs the boxes pull in.
// A call that fails leaves the run as it is: nothing is shown.
void RestrictDllSearch(const Platform* platform) {
    platform->SetDefaultDllDirectories(platform->context, kLoadLibrarySearchSystem32);
    platform->SetDllDirectoryA(platform->context, "");
}

// The temporary file's name for a program file, the updater's process id and an attempt.
// The program file's path is kept whole, so the file lies in the same folder.
void ComposeTemporaryName(const char* destinationPath, uint32_t processId, uint32_t attempt,
                          ComposedText* name) {
    // At most 511 + 8 + 10 + 2 + 4 bytes: never cut.
    StartText(name);
    AppendText(name, destinationPath);
    AppendText(name, kTemporaryNameInfix);
    AppendDecimal(name, processId);
    // The attempt is a single digit.
    char attemptText[3] = {'-', static_cast<char>('0' + attempt), '\0'};
    AppendText(name, attemptText);
    AppendText(name, kTemporaryNameSuffix);
}

// The box for an argument string that was rejected.
void ReportInvalidCommandLine(const char* arguments, const Platform* platform) {
    ComposedText message;
    StartText(&message);
    AppendText(&message, kInvalidCommandLineText);
    AppendText(&message, arguments);
    platform->MessageBoxA(platform->context, 0, message.text, kErrorCaption, kMbIconError);
}

// The failure box for errorCode, the code of the step that failed, with the system's text.
void ReportCopyFailure(const char* arguments, const UpdateRequest* request, uint32_t errorCode,
                       const Platform* platform) {
    char* systemText = platform->FormatMessageA(platform->context, kFormatMessageFlags, errorCode,
                                                kLangUserDefault);

    ComposedText message;
    StartText(&message);
    AppendText(&message, arguments);
    AppendText(&message, "\n\nCopy From:\n\t");
    AppendText(&message, request->sourcePath);
    AppendText(&message, "\nTo:\n\t");
    AppendText(&message, request->destinationPath);
    AppendText(&message, "\n\n");
    if (systemText != 0) {
        AppendText(&message, systemText);
    } else {
        // The system has no text for this code: name the code, so the user can look it up.
        AppendText(&message, "System error ");
        AppendDecimal(&message, errorCode);
        AppendText(&message, " (");
        AppendHex(&message, errorCode);
        AppendText(&message, "); the system has no text for it.");
    }

    platform->MessageBoxA(platform->context, 0, message.text, kErrorCaption, kMbIconError);

    // The box is gone; the system text has served.
    if (systemText != 0) {
        platform->LocalFree(platform->context, systemText);
    }
}

// Puts a complete copy of the new version in the program file's place in one step: the copy
// goes to a temporary file beside the program file, which then replaces the program file.
// Returns 1 when it did. Otherwise the program file is as it was, the temporary file is
// removed, and errorCode is the code of the step that failed, fetched straight after it.
int ReplaceProgramFile(const UpdateRequest* request, const Platform* platform,
                       uint32_t* errorCode) {
    uint32_t processId = platform->GetCurrentProcessId(platform->context);
    ComposedText temporary;
    for (uint32_t attempt = 0;; ++attempt) {
        ComposeTemporaryName(request->destinationPath, processId, attempt, &temporary);
        if (platform->CopyFileA(platform->context, request->sourcePath, temporary.text, 1) != 0) {
            break;
        }
        *errorCode = platform->GetLastError(platform->context);
        if (*errorCode != kErrorFileExists && *errorCode != kErrorAlreadyExists) {
            // Whatever a copy that failed midway wrote goes.
            platform->DeleteFileA(platform->context, temporary.text);
            return 0;
        }
        // The name is taken by a file that is not this run's: it stays as it is.
        if (attempt + 1 == kTemporaryNameAttempts) {
            return 0;
        }
    }

    if (platform->MoveFileExA(platform->context, temporary.text, request->destinationPath,
                              kMoveFileFlags) == 0) {
        *errorCode = platform->GetLastError(platform->context);
        platform->DeleteFileA(platform->context, temporary.text);
        return 0;
    }
    return 1;
}

} // namespace

void RestartProgram(const UpdateRequest* request, const Platform* platform) {
    // The quoted destination path is the new process's whole command line.
    ComposedText restartArgument;
    StartText(&restartArgument);
    AppendText(&restartArgument, "\"");
    AppendText(&restartArgument, request->destinationPath);
    AppendText(&restartArgument, "\"");
    platform->_execl(platform->context, request->destinationPath, restartArgument.text);
}

int RunUpdate(const char* arguments, const Platform* platform) {
    // Read the request.
    UpdateRequest request;
    if (!ParseUpdateRequest(arguments, &request)) {
        ReportInvalidCommandLine(arguments, platform);
        return kExitInvalidCommandLine;
    }

    // Wait for the process to end; one that can't be opened has ended or can't be waited on.
    PlatformHandle process =
        platform->OpenProcess(platform->context, kSynchronize, 0, request.processId);
    if (process != 0) {
        platform->WaitForSingleObject(platform->context, process, kInfinite);
        platform->CloseHandle(platform->context, process);
    }

    // Put the new version in the program file's place.
    uint32_t errorCode = 0;
    if (ReplaceProgramFile(&request, platform, &errorCode) == 0) {
        ReportCopyFailure(arguments, &request, errorCode, platform);
        return kExitCopyFailed;
    }

    // Tell the user, then start the updated program.
    platform->MessageBoxA(platform->context, 0, kSuccessText, kSuccessCaption, kMbIconInformation);
    RestartProgram(&request, platform);
    return kExitDone;
}

int RunUpdateFromCommandLine(const Platform* platform) {
    const char* commandLine = platform->GetCommandLineA(platform->context);
    return RunUpdate(SkipProgramName(commandLine, platform), platform);
}

int RunUpdater(const Platform* platform) {
    // Before any box can be shown, that is before anything else.
    RestrictDllSearch(platform);
    return RunUpdateFromCommandLine(platform);
}
