#include "update/update_run.h"

#include "update/composed_text.h"
#include "update/program_name.h"
#include "update/replace_program_file.h"
#include "update/update_request.h"

const char kSuccessText[] = "The program was successfully updated.";
const char kSuccessCaption[] = "UPDATE";

namespace {

const char kErrorCaption[] = "Error -- CopyFile failed."; // both error boxes
const char kInvalidCommandLineText[] = "Invalid Command Line:\n";

// Keeps the DLL search to the system folder where the system can do that, and takes the
// current directory out of it everywhere: the updater is usually started from a downloads or
// temporary folder, where a planted DLL must not be picked up by the DLLs the boxes pull in.
// A call that fails leaves the run as it is: nothing is shown.
void RestrictDllSearch(const Platform* platform) {
    platform->SetDefaultDllDirectories(platform->context, kLoadLibrarySearchSystem32);
    platform->SetDllDirectoryA(platform->context, "");
}

// The box for an argument string that was rejected.
void ReportInvalidCommandLine(const char* arguments, const Platform* platform) {
    ComposedText message;
    StartText(&message);
    AppendText(&message, kInvalidCommandLineText);
    AppendText(&message, arguments);
    platform->MessageBoxA(platform->context, 0, message.text, kErrorCaption, kMbIconError);
}

// The failure box for the step that failed: the system's text for its code, then, where the
// failure says so, a line on the temporary file and that file.
void ReportCopyFailure(const char* arguments, const UpdateRequest* request,
                       const ReplaceFailure* failure, const Platform* platform) {
    const uint32_t errorCode = failure->errorCode;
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
    if (failure->fileLine != 0) {
        AppendText(&message, "\n");
        AppendText(&message, failure->fileLine);
        AppendText(&message, "\n\t");
        AppendText(&message, failure->temporary.text);
    }

    platform->MessageBoxA(platform->context, 0, message.text, kErrorCaption, kMbIconError);

    // The box is gone; the system text has served.
    if (systemText != 0) {
        platform->LocalFree(platform->context, systemText);
    }
}

// What the check of a program file's signature takes as "not signed": no signature, a file of
// a kind that can't carry one, or no file at all (as an HRESULT, or as the bare Windows error
// some systems give). Any other answer but trust refuses: a file that can't be read is not
// taken for unsigned.
const uint32_t kUnsignedAnswers[] = {kTrustNoSignature,  kTrustSubjectFormUnknown,
                                     kTrustFileNotFound, kTrustPathNotFound,
                                     kErrorFileNotFound, kErrorPathNotFound};

bool IsUnsigned(uint32_t trust) {
    for (size_t i = 0; i < sizeof kUnsignedAnswers / sizeof kUnsignedAnswers[0]; ++i) {
        if (trust == kUnsignedAnswers[i]) {
            return true;
        }
    }
    return false;
}

bool SameSigner(const PlatformSigner* one, const PlatformSigner* other) {
    if (one->subjectLength != other->subjectLength) {
        return false;
    }
    for (size_t i = 0; i < one->subjectLength; ++i) {
        if (one->subject[i] != other->subject[i]) {
            return false;
        }
    }
    return true;
}

// Only the publisher's own code replaces a signed program. Where the program file is validly
// signed, the new file must be too, by the same publisher (the same subject, so a renewed
// certificate keeps working), its certificate chain ending in a trusted root; its signature is
// read through newFile, the new file held open by the caller. Returns 1 when the new version
// may be installed; otherwise 0, with errorCode the code of the check or the call that failed.
int CheckNewVersion(const UpdateRequest* request, PlatformHandle newFile, const Platform* platform,
                    uint32_t* errorCode) {
    // The trust services, from the system folder only, crypt32.dll with wintrust.dll: the
    // flag keeps the search for the DLLs a DLL needs to the system folder too.
    if (platform->LoadLibraryExA(platform->context, "wintrust.dll", kLoadLibrarySearchSystem32) ==
        0) {
        *errorCode = platform->GetLastError(platform->context);
        return 0;
    }

    PlatformSigner installed;
    uint32_t trust =
        platform->WinVerifyTrust(platform->context, request->destinationPath, 0, &installed);
    if (IsUnsigned(trust)) {
        return 1;
    }
    if (trust != 0) {
        // A signature that does not verify protects the program all the same.
        *errorCode = trust;
        return 0;
    }

    PlatformSigner offered;
    trust = platform->WinVerifyTrust(platform->context, request->sourcePath, newFile, &offered);
    if (trust == 0 && !SameSigner(&installed, &offered)) {
        trust = kTrustSubjectNotTrusted;
    }
    *errorCode = trust;
    return trust == 0 ? 1 : 0;
}

// The new version, checked and put in the program file's place. The new file is held open with
// read sharing only from before its check until the copy has been made, so that nobody can
// change, rename or delete it in between (the run's own clean-up included). Returns 1 when the
// program file was replaced; otherwise 0, with failure saying why.
int InstallNewVersion(const UpdateRequest* request, uint32_t processId, const Platform* platform,
                      ReplaceFailure* failure) {
    failure->fileLine = 0;
    PlatformHandle newFile = platform->CreateFileA(platform->context, request->sourcePath,
                                                   kGenericRead, kFileShareRead, kOpenExisting);
    if (newFile == 0) {
        failure->errorCode = platform->GetLastError(platform->context);
        return 0;
    }
    int done = CheckNewVersion(request, newFile, platform, &failure->errorCode);
    if (done != 0) {
        done = ReplaceProgramFile(request, processId, platform, failure);
    }
    platform->CloseHandle(platform->context, newFile);
    return done;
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

    // Wait for the process to end, unless it is this one; one that can't be opened has ended
    // or can't be waited on.
    const uint32_t self = platform->GetCurrentProcessId(platform->context);
    if (!IsSameProcessId(request.processId, self)) {
        PlatformHandle process =
            platform->OpenProcess(platform->context, kSynchronize, 0, request.processId);
        if (process != 0) {
            platform->WaitForSingleObject(platform->context, process, kInfinite);
            platform->CloseHandle(platform->context, process);
        }
    }

    // Check the new version, then put it in the program file's place.
    ReplaceFailure failure;
    if (InstallNewVersion(&request, self, platform, &failure) == 0) {
        ReportCopyFailure(arguments, &request, &failure, platform);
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
