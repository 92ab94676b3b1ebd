// Checks a new program file as the updater will, with the updater's own checks.
#include "new_file_check.h"

#include "update/check_signature.h"
#include "update/program_image.h"

namespace {

// The caller's result for each answer of CheckWholeProgram.
UpdateCallerResult WholeProgramResult(WholeProgramAnswer answer) {
    switch (answer) {
    case kWholeProgram:
        return kUpdateCallerOk;
    case kNotAProgram:
        return kUpdateCallerNotAProgram;
    case kProgramCut:
        return kUpdateCallerProgramCut;
    case kOtherMachine:
        return kUpdateCallerOtherMachine;
    default:
        return kUpdateCallerCheckFailed;
    }
}

} // namespace

UpdateCallerResult CheckNewProgramFile(const char* newProgramPath, const char* programPath,
                                       const Platform* platform, uint32_t* systemError) {
    *systemError = 0;
    if (newProgramPath == 0 || newProgramPath[0] == '\0' || programPath == 0 ||
        programPath[0] == '\0') {
        return kUpdateCallerEmptyPath;
    }
    // Who signed the program file and what it is, read as the updater reads it; a signature
    // that can't be read refuses any new file there too.
    InstalledSignature installed;
    ReadInstalledSignature(programPath, platform, &installed, 0);
    if (installed.kind == kInstalledMissing) {
        *systemError = installed.errorCode;
        return kUpdateCallerCheckFailed;
    }
    if (installed.kind == kInstalledUnread) {
        *systemError = installed.errorCode;
        return kUpdateCallerSignatureRefused;
    }

    // The new file held for reading only, while both checks read it.
    PlatformHandle file = platform->CreateFileA(platform->context, newProgramPath, kGenericRead,
                                                kFileShareRead, kOpenExisting, 0);
    if (file == 0) {
        *systemError = LastCallError(platform);
        return kUpdateCallerCheckFailed;
    }
    UpdateCallerResult result = kUpdateCallerOk;
    if (installed.kind == kInstalledSigned) {
        *systemError = CheckCopySignature(newProgramPath, file, &installed.publisher,
                                          kMaxSignatureBytes, platform);
        if (*systemError != 0) {
            result = kUpdateCallerSignatureRefused;
        }
    }
    if (result == kUpdateCallerOk && installed.image.kind == kImageProgram) {
        result = WholeProgramResult(
            CheckWholeProgram(file, installed.image.machine, platform, systemError));
    }
    platform->CloseHandle(platform->context, file);
    return result;
}
