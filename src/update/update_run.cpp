#include "update/update_run.h"

const char kErrorCaption[] = "Error -- CopyFile failed.";
const char kSuccessCaption[] = "UPDATE";
const char kSuccessText[] = "The program was successfully updated.";
const char kInvalidCommandLineText[] = "Invalid Command Line:\n";
const char kTemporaryNameInfix[] = ".update-";
const char kTemporaryNameSuffix[] = ".tmp";

namespace {

const unsigned char kLastSeparator = 32; // bytes 1 to 32 end the program's name

bool IsSeparator(unsigned char byte) {
    return byte != 0 && byte <= kLastSeparator;
}

} // namespace

void StartText(ComposedText* composed) {
    composed->length = 0;
    composed->text[0] = '\0';
}

void AppendText(ComposedText* composed, const char* text) {
    size_t length = composed->length;
    while (length < kMaxMessageChars && *text != '\0') {
        composed->text[length] = *text;
        ++length;
        ++text;
    }
    composed->length = length;
    composed->text[length] = '\0';
}

void AppendDecimal(ComposedText* composed, uint32_t value) {
    char digits[11]; // 4294967295 and the terminator
    size_t start = sizeof digits - 1;
    digits[start] = '\0';
    do {
        --start;
        digits[start] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    AppendText(composed, digits + start);
}

void AppendHex(ComposedText* composed, uint32_t value) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    char digits[11]; // 0x, eight digits and the terminator
    digits[0] = '0';
    digits[1] = 'x';
    for (int i = 0; i < 8; ++i) {
        digits[2 + i] = kHexDigits[(value >> (28 - 4 * i)) & 0xFu];
    }
    digits[10] = '\0';
    AppendText(composed, digits);
}

void ComposeTemporaryName(const char* destinationPath, uint32_t processId, uint32_t attempt,
                          ComposedText* name) {
    // At most 511 + 8 + 10 + 1 + 10 + 4 bytes: never cut.
    StartText(name);
    AppendText(name, destinationPath);
    AppendText(name, kTemporaryNameInfix);
    AppendDecimal(name, processId);
    AppendText(name, "-");
    AppendDecimal(name, attempt);
    AppendText(name, kTemporaryNameSuffix);
}

const char* SkipProgramName(const char* commandLine, const Platform* platform) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(commandLine);

    // The program's name: up to the first separator outside quotes.
    bool inQuotes = false;
    while (*at != 0) {
        if (*at == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && IsSeparator(*at)) {
            break;
        } else if (platform->IsDBCSLeadByte(platform->context, *at) != 0 && at[1] != 0) {
            ++at; // the trail byte belongs to the character, whatever its value
        }
        ++at;
    }

    // The separators after it.
    while (IsSeparator(*at)) {
        ++at;
    }
    return reinterpret_cast<const char*>(at);
}

void ReportInvalidCommandLine(const char* arguments, const Platform* platform) {
    ComposedText message;
    StartText(&message);
    AppendText(&message, kInvalidCommandLineText);
    AppendText(&message, arguments);
    platform->MessageBoxA(platform->context, 0, message.text, kErrorCaption, kMbIconError);
}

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
