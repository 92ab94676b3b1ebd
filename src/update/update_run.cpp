// Runs an update: the request read, the wait, the replace, the boxes and the restart.
#include "update/update_run.h"

#include "update/check_signature.h"
#include "update/composed_text.h"
#include "update/program_name.h"
#include "update/replace_program_file.h"
#include "update/update_request.h"

const char kSuccessText[] = "The program was successfully updated.";
const char kSuccessCaption[] = "UPDATE";

namespace {

// The run's one replace, outside the stack (its paths take two KiB), and outliving the failure
// box, which may name its temporary file.
PreparedReplace gReplace;

const char kErrorCaption[] = "Error -- CopyFile failed."; // both error boxes
const char kInvalidCommandLineText[] = "Invalid Command Line:\n";

// The bits of a process id that name the process: the system ignores the two low bits.
const uint32_t kProcessIdMask = ~3u;

// Returns whether two process ids name the same process.
bool IsSameProcessId(uint32_t one, uint32_t other) {
    return (one & kProcessIdMask) == (other & kProcessIdMask);
}

// Keeps the DLL search to the system folder where the system can do that, and takes the
// current directory out of it everywhere: the updater is usually started from a downloads or
// temporary folder, where a planted DLL must not be picked up by the DLLs the boxes pull in.
// A call that fails leaves the run as it is: nothing is shown.
void RestrictDllSearch(const Platform* platform) {
    platform->SetDefaultDllDirectories(platform->context, kLoadLibrarySearchSystem32);
    platform->SetDllDirectoryA(platform->context, "");
}

// Shows the box for an argument string that was rejected.
void ReportInvalidCommandLine(const char* arguments, const Platform* platform) {
    ComposedText message;
    StartText(&message);
    AppendText(&message, kInvalidCommandLineText);
    AppendText(&message, arguments);
    platform->MessageBoxA(platform->context, 0, message.text, kErrorCaption, kMbIconError);
}

// Shows the failure box for the step that failed: the system's text for its code, then, if
// the failure names one, a line on the file the step could not use and that file.
void ReportUpdateFailure(const char* arguments, const UpdateRequest* request,
                         const ReplaceFailure* failure, const Platform* platform) {
    const uint32_t errorCode = failure->error;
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
        AppendWithInsert(&message, systemText, failure->path);
    } else {
        // The system has no text for this code: name the code, so the user can look it up.
        AppendText(&message, "System error ");
        AppendDecimal(&message, errorCode);
        AppendText(&message, " (");
        AppendHex(&message, errorCode);
        AppendText(&message, "); the system has no text for it.");
    }
    if (failure->extraLine != 0) {
        AppendText(&message, "\n");
        AppendText(&message, failure->extraLine);
        AppendText(&message, "\n\t");
        AppendText(&message, failure->extraLinePath);
    }

    platform->MessageBoxA(platform->context, 0, message.text, kErrorCaption, kMbIconError);

    // The box is gone; the system text has served.
    if (systemText != 0) {
        platform->LocalFree(platform->context, systemText);
    }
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

namespace {

// Waits for the request's process and puts the new version in the program file's place,
// doing meanwhile what can be done while the application closes. Returns true if it did;
// otherwise false, with *failure saying why.
bool UpdateProgramFile(const UpdateRequest* request, const Platform* platform,
                       PreparedReplace* replace, ReplaceFailure* failure) {
    // Open the process, unless it is this one; one that can't be opened has ended or can't be
    // waited on.
    const uint32_t self = platform->GetCurrentProcessId(platform->context);
    PlatformHandle process = 0;
    if (!IsSameProcessId(request->processId, self)) {
        process = platform->OpenProcess(platform->context, kSynchronize, 0, request->processId);
    }
    // While the application closes: who signed the program file, if anybody (a signed one's
    // chain built, so that the first chain of the process, which opens the system's root store,
    // is not paid after the wait), then the new file held, the leftovers of earlier runs
    // removed and the run's own temporary file created, filled and checked for that signer.
    InstalledSignature installed;
    ReadInstalledSignature(request->destinationPath, platform, &installed, 0);
    if (installed.kind == kInstalledSigned) {
        platform->CertGetCertificateChain(platform->context, installed.certificate);
    }
    bool prepared = PrepareReplace(request, self, &installed, platform, replace, failure);
    if (process != 0) {
        platform->WaitForSingleObject(platform->context, process, kInfinite);
        platform->CloseHandle(platform->context, process);
    }
    // Once it has ended, the program file as it is then decides (the application, or somebody
    // else, may have replaced it meanwhile): its signer is read again, and the file held,
    // others allowed to read it only, until the rename, so that it stays the file read.
    PlatformHandle programFile = 0;
    ReadInstalledSignature(request->destinationPath, platform, &installed, &programFile);
    if (!prepared) {
        prepared = PrepareReplace(request, self, 0, platform, replace, failure);
    }
    if (prepared) {
        replace->programFile = programFile;
        programFile = 0;
    }
    // A signature that can't be read refuses the update.
    if (installed.kind == kInstalledUnread) {
        RecordFailure(failure, installed.errorCode, request->destinationPath, 0, 0);
        if (prepared) {
            AbandonReplace(replace, platform, failure);
        }
    }
    if (programFile != 0) {
        platform->CloseHandle(platform->context, programFile);
    }
    if (!prepared || installed.kind == kInstalledUnread) {
        return false;
    }
    // The copy is checked for the program file as it is now before it gets there.
    return CompleteReplace(request, self, replace, &installed, platform, failure);
}

} // namespace

int RunUpdate(const char* arguments, const Platform* platform) {
    // Read the request.
    UpdateRequest request;
    if (!ParseUpdateRequest(arguments, &request)) {
        ReportInvalidCommandLine(arguments, platform);
        return kExitInvalidCommandLine;
    }

    ReplaceFailure failure;
    if (!UpdateProgramFile(&request, platform, &gReplace, &failure)) {
        ReportUpdateFailure(arguments, &request, &failure, platform);
        return kExitUpdateFailed;
    }

    // Tell the user, then start the updated program.
    platform->MessageBoxA(platform->context, 0, kSuccessText, kSuccessCaption, kMbIconInformation);
    RestartProgram(&request, platform);
    return kExitDone;
}

int RunCommandLine(const Platform* platform) {
    const char* commandLine = platform->GetCommandLineA(platform->context);
    return RunUpdate(SkipProgramName(commandLine, platform), platform);
}

int RestrictDllSearchThenRun(const Platform* platform) {
    // Before any box can be shown, that is before anything else.
    RestrictDllSearch(platform);
    return RunCommandLine(platform);
}
