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
const char kTemporaryNameSuffix[] = "-0.tmp"; // the 0 is the attempt's digit

// Keeps the DLL search to the system folder where the system can do that, and takes the
// current directory out of it everywhere: the updater is usually started from a downloads or
// temporary folder, where a planted DLL must not be picked up by the DLLs the boxes pull in.
// A call that fails leaves the run as it is: nothing is shown.
void RestrictDllSearch(const Platform* platform) {
    platform->SetDefaultDllDirectories(platform->context, kLoadLibrarySearchSystem32);
    platform->SetDllDirectoryA(platform->context, "");
}

// The temporary file's name for a program file and the updater's process id, for the first
// attempt; returns where the attempt's digit is. The program file's path is kept whole, so the
// file lies in the same folder.
size_t ComposeTemporaryName(const char* destinationPath, uint32_t processId, ComposedText* name) {
    // At most 511 + 8 + 10 + 2 + 4 bytes: never cut.
    StartText(name);
    AppendText(name, destinationPath);
    AppendText(name, kTemporaryNameInfix);
    AppendDecimal(name, processId);
    AppendText(name, kTemporaryNameSuffix);
    return name->length - (sizeof kTemporaryNameSuffix - 1) + 1;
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
// certificate keeps working), its certificate chain ending in a trusted root. The new file is
// then held open with read sharing only, from before its check until the copy has been made,
// so that nobody can change, rename or delete it in between: *newFile is that file (0 where
// the program file is not signed and nothing was checked), which the caller closes. Returns 1
// when the new version may be installed; otherwise 0, with errorCode the code of the check or
// the call that failed.
int CheckNewVersion(const UpdateRequest* request, const Platform* platform, PlatformHandle* newFile,
                    uint32_t* errorCode) {
    *newFile = 0;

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

    *newFile = platform->CreateFileA(platform->context, request->sourcePath, kGenericRead,
                                     kFileShareRead, kOpenExisting);
    if (*newFile == 0) {
        *errorCode = platform->GetLastError(platform->context);
        return 0;
    }
    PlatformSigner offered;
    trust = platform->WinVerifyTrust(platform->context, request->sourcePath, *newFile, &offered);
    if (trust == 0 && !SameSigner(&installed, &offered)) {
        trust = kTrustSubjectNotTrusted;
    }
    *errorCode = trust;
    return trust == 0 ? 1 : 0;
}

// Puts a complete copy of the new version in the program file's place in one step: the copy
// goes to a temporary file beside the program file, which then replaces the program file.
// Returns 1 when it did. Otherwise the program file is as it was, the temporary file is
// removed, and errorCode is the code of the step that failed, fetched straight after it.
int ReplaceProgramFile(const UpdateRequest* request, const Platform* platform,
                       uint32_t* errorCode) {
    ComposedText temporary;
    const size_t attemptAt = ComposeTemporaryName(
        request->destinationPath, platform->GetCurrentProcessId(platform->context), &temporary);
    for (uint32_t attempt = 0;; ++attempt) {
        // The attempt is a single digit.
        temporary.text[attemptAt] = static_cast<char>('0' + attempt);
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

    // Check the new version, then put it in the program file's place.
    uint32_t errorCode = 0;
    PlatformHandle newFile = 0;
    int done = CheckNewVersion(&request, platform, &newFile, &errorCode);
    if (done != 0) {
        done = ReplaceProgramFile(&request, platform, &errorCode);
    }
    if (newFile != 0) {
        platform->CloseHandle(platform->context, newFile);
    }
    if (done == 0) {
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
