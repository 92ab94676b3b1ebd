#include "oracle.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "expected_calls.h"

namespace {

const uint32_t kTemporaryNameAttempts = 10;
const uint32_t kUpdaterProcessId = 4660; // the fake's
const size_t kFirstPathLimit = 259;      // bytes of a path given as a call's first argument
const size_t kNameLimit = 255;           // bytes of one name

// The run as the oracle follows it: its calls, the files as they are now, the file the run
// holds open (the new one; "" when none) and, where it could not be held, the error.
struct Replay {
    OracleRun* run;
    Calls* calls; // where its calls go: those while the application closes apart
    OracleFiles files;
    bool holding;     // the new file is held
    std::string held; // ... at this path
    uint32_t failedHold;
    bool copying;     // the run's own temporary file is held
    std::string copy; // ... at this path
};

void Call(Replay* replay, const std::string& call) {
    replay->calls->push_back(call);
}

// The characters of text: a lead byte and the byte after it, or one byte.
std::vector<std::string> Characters(const std::string& text, const std::string& leadBytes) {
    std::vector<std::string> characters;
    for (size_t at = 0; at < text.size();) {
        bool lead = leadBytes.find(text[at]) != std::string::npos && at + 1 < text.size();
        characters.push_back(text.substr(at, lead ? 2 : 1));
        at += lead ? 2 : 1;
    }
    return characters;
}

// The folder of a path, up to its last one-byte '\', '/' or ':' character.
std::string FolderOf(const std::string& path, const std::string& leadBytes) {
    std::string folder;
    std::string sofar;
    const std::vector<std::string> characters = Characters(path, leadBytes);
    for (size_t i = 0; i < characters.size(); ++i) {
        sofar += characters[i];
        if (characters[i] == "\\" || characters[i] == "/" || characters[i] == ":") {
            folder = sofar;
        }
    }
    return folder;
}

// The program file's name cut to whole characters of at most room bytes.
std::string CutName(const std::string& name, size_t room, const std::string& leadBytes) {
    std::string cut;
    const std::vector<std::string> characters = Characters(name, leadBytes);
    for (size_t i = 0; i < characters.size() && cut.size() + characters[i].size() <= room; ++i) {
        cut += characters[i];
    }
    return cut;
}

// The short name's part of the program file's name, for a folder of folderBytes.
std::string ShortPart(const std::string& name, size_t folderBytes, const std::string& leadBytes) {
    size_t room = kFirstPathLimit - folderBytes;
    room = room < kNameLimit ? room : kNameLimit;
    return CutName(name, room - 2, leadBytes);
}

// The temporary names of the ten attempts: the long form where it fits, else the short one;
// none where even that does not.
std::vector<std::string> TemporaryNames(const std::string& destination,
                                        const std::string& leadBytes) {
    std::vector<std::string> names;
    const std::string folder = FolderOf(destination, leadBytes);
    const std::string name = destination.substr(folder.size());
    for (uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string longName = TemporaryName(destination, attempt);
        if (longName.size() <= kFirstPathLimit && longName.size() - folder.size() <= kNameLimit) {
            names.push_back(longName);
        } else if (folder.size() + 2 <= kFirstPathLimit) {
            std::string shortName = folder;
            shortName += '~';
            shortName += static_cast<char>('0' + attempt);
            shortName += ShortPart(name, folder.size(), leadBytes);
            names.push_back(shortName);
        }
    }
    return names;
}

// Whether entry, a name in the program file's folder, is one of the updater's for it (of the
// short form only where shortNames says the program file can have such names).
bool IsUpdatersName(const std::string& entry, const std::string& name, const std::string& shortPart,
                    bool shortNames) {
    if (shortNames && entry.size() == shortPart.size() + 2 && entry[0] == '~' && entry[1] >= '0' &&
        entry[1] <= '9' && entry.compare(2, std::string::npos, shortPart) == 0) {
        return true;
    }
    const std::string start = name + ".update-";
    const std::string end = ".tmp";
    if (entry.size() < start.size() + 3 + end.size() ||
        entry.compare(0, start.size(), start) != 0 ||
        entry.compare(entry.size() - end.size(), end.size(), end) != 0) {
        return false;
    }
    // Between them: 1 to 10 digits, '-', one digit.
    const std::string middle = entry.substr(start.size(), entry.size() - start.size() - end.size());
    const size_t dash = middle.size() - 2;
    return middle[dash] == '-' && middle[dash + 1] >= '0' && middle[dash + 1] <= '9' && dash != 0 &&
           dash <= 10 && middle.find_first_not_of("0123456789") == dash;
}

// Whether the fake holds path open against deletion: the new file while the run holds it, or
// a file another program holds.
bool IsHeld(const FakeScript& script, const Replay* replay, const std::string& path) {
    for (size_t i = 0; i < script.heldFiles.size(); ++i) {
        if (script.heldFiles[i] == path) {
            return true;
        }
    }
    return replay->holding && path == replay->held;
}

bool IsLocked(const FakeScript& script, const std::string& path) {
    for (size_t i = 0; i < script.lockedFiles.size(); ++i) {
        if (script.lockedFiles[i] == path) {
            return true;
        }
    }
    return false;
}

bool IsReadOnly(const FakeScript& script, const std::string& path) {
    for (size_t i = 0; i < script.readOnlyFiles.size(); ++i) {
        if (script.readOnlyFiles[i] == path) {
            return true;
        }
    }
    return false;
}

// The clean-up of leftovers while the application closes: the folder's own final path asked
// for, then every entry of the folder the fake lists (a name with no separator byte), the
// updater's own ones opened for deletion, and, where nobody holds them, removed (a read-only
// one's attribute cleared first). The fake's final paths are a file's own path, so each such
// leftover is the folder's.
void ExpectCleanUp(const FakeScript& script, const std::string& destination, Replay* replay) {
    const std::string folder = FolderOf(destination, script.leadBytes);
    const std::string name = destination.substr(folder.size());
    Call(replay, "CreateFileA(" + folder + ".,0x00000000,7,3,0x02000000)");
    Call(replay, "GetFinalPathNameByHandleA(file2)");
    Call(replay, "CloseHandle(file2)");
    // Short names only beside a program file some run could have given one: where the long
    // name with a ten-digit id would pass a limit. Elsewhere none is the updater's.
    const std::string longest = destination + ".update-4294967295-0.tmp";
    const bool shortNames =
        longest.size() > kFirstPathLimit || longest.size() - folder.size() > kNameLimit;
    const std::string shortPart = ShortPart(name, folder.size(), script.leadBytes);
    Call(replay, "FindFirstFileA(" + folder + "*)");
    std::vector<std::string> entries;
    for (OracleFiles::const_iterator file = replay->files.begin(); file != replay->files.end();
         ++file) {
        const std::string& path = file->first;
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path.find_first_of("\\/:", folder.size()) == std::string::npos) {
            entries.push_back(path.substr(folder.size()));
        }
    }
    if (entries.empty()) {
        return;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // The fake gives a name of up to 259 bytes.
        const std::string entry = entries[i].substr(0, kMaxFoundNameBytes - 1);
        const std::string path = folder + entry;
        if (entry != name && IsUpdatersName(entry, name, shortPart, shortNames)) {
            Call(replay, LeftoverOpened(path));
            if (replay->files.count(path) != 0 && !IsHeld(script, replay, path)) {
                Call(replay, "GetFinalPathNameByHandleA(file2)");
                const bool readOnly = IsReadOnly(script, path);
                if (readOnly) {
                    Call(replay, "SetFileAttributesA(" + path + ",0x00000080)");
                }
                Call(replay, "SetFileInformationByHandle(file2,4)");
                if (!script.deleteFails) {
                    replay->files.erase(path);
                }
                Call(replay, "CloseHandle(file2)");
            }
        }
        Call(replay, "FindNextFileA(find)");
    }
    Call(replay, "FindClose(find)");
}

// What the box adds after the system's text: a line on a file and that file.
void SetFileLine(OracleRun* run, const char* line, const std::string& file) {
    run->fileLine = std::string("\n") + line + "\n\t" + file;
}

// The run's removal of its own temporary file after a failed step: marked for deletion, then
// let go.
void ExpectRemoval(const FakeScript& script, Replay* replay, const std::string& temporary) {
    Call(replay, "SetFileInformationByHandle(file2,4)");
    Call(replay, "CloseHandle(file2)");
    if (script.deleteFails) {
        SetFileLine(replay->run, "Not Removed:", temporary);
    } else {
        replay->files.erase(temporary);
    }
}

// The signature a file's contents carry in the fake, or none.
const FakeSignature* SignatureOf(const FakeScript& script, const std::string& contents) {
    std::map<std::string, FakeSignature>::const_iterator found = script.signatures.find(contents);
    return found != script.signatures.end() ? &found->second : 0;
}

// A code the run shows for a failed call: TRUST_E_FAIL where the call left none.
uint32_t Shown(uint32_t error) {
    return error != 0 ? error : 0x800B010Bu;
}

std::string Number(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    return text;
}

// The size of a fake signature's first certificate entry after its header: "pkcs7:" or
// "garbage:", then the contents.
uint32_t TableSize(const FakeSignature& signature, const std::string& contents) {
    return static_cast<uint32_t>((signature.form == kFakeGarbage ? 8 : 6) + contents.size());
}

// The trust error for a fake chain's error status: a bad signature, then a partial or cyclic
// chain, then an untrusted root.
uint32_t ChainError(uint32_t status) {
    return (status & 0x8u) != 0       ? 0x80096004u
           : (status & 0x10080u) != 0 ? 0x800B010Au
           : (status & 0x20u) != 0    ? 0x800B0109u
                                      : 0u;
}

// Whether a fake certificate's usages, where it names any, leave out code signing.
bool WrongUsage(const FakeSignature& signature) {
    const std::string codeSigning("\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x03", 10);
    return signature.hasUsage && signature.usages.find(codeSigning) == std::string::npos;
}

// WinVerifyTrust's answer on a copy of this signature, then the signer's: the chain policy's,
// the chain's status, the subject and the usage. Adds the signer's calls to the replay.
uint32_t ExpectTrust(const FakeSignature* signature, const std::string& publisher, Replay* replay) {
    const uint32_t trust = signature == 0                           ? 0x800B0100u
                           : signature->form == kFakeEmptyDirectory ? 0x800B0100u
                           : signature->form == kFakeMalformed      ? 0x800B0003u
                           : signature->form == kFakeGarbage        ? 0x8009310Bu
                                                                    : signature->trust;
    if (trust != 0) {
        return trust;
    }
    Call(replay, "WTHelperProvDataFromStateData(state)");
    Call(replay, "CertVerifyCertificateChainPolicy(chain)");
    return signature->policyError != 0               ? signature->policyError
           : ChainError(signature->chainStatus) != 0 ? ChainError(signature->chainStatus)
           : signature->subject != publisher         ? 0x800B0004u
           : WrongUsage(*signature)                  ? 0x800B0110u
                                                     : 0u;
}

// The copy's check, held open: WinVerifyTrust, the chain's policy and the subject, then the
// message digest against the signed content. Says whether it refused, with which code.
bool ExpectCopyRefused(const FakeScript& script, Replay* replay, const std::string& temporary,
                       const std::string& publisher, uint32_t* errorCode) {
    const std::string contents = replay->files[temporary];
    const FakeSignature* signature = SignatureOf(script, contents);
    Call(replay, "WinVerifyTrust(" + temporary + ",file2,1,0)");
    uint32_t trust = ExpectTrust(signature, publisher, replay);
    Call(replay, "WinVerifyTrust(" + temporary + ",file2,2,state)");
    if (trust == 0) {
        const std::string size = Number(TableSize(*signature, contents));
        Call(replay, "ReadFile(file2,0,4096)");
        Call(replay, "ReadFile(file2,512,8)");
        Call(replay, "ReadFile(file2,520," + size + ")");
        Call(replay, "CryptQueryObject(" + size + ")");
        Call(replay, "CryptMsgGetParam(message,2,0)");
        Call(replay, "CryptMsgGetParam(message,2,0)");
        Call(replay, "CryptMsgGetParam(message,28,0)");
        Call(replay, "CryptMsgGetParam(message,28,0)");
        Call(replay, std::string("CryptHashCertificate(") +
                         (signature->sha1 ? "0x8004," : "0x800C,") +
                         Number(static_cast<uint32_t>(8 + contents.size())) + ")");
        trust = signature->forged ? 0x80096010u : 0u;
    }
    *errorCode = trust;
    return trust != 0;
}

// The run's own temporary file created under the first name that is free (a taken one is never
// written), held for reading, writing and deletion. Adds its calls to the replay, the name it
// came to to *temporary, and says whether it failed, with which code.
bool ExpectCreated(const FakeScript& script, const OracleRequest& request,
                   const std::vector<std::string>& names, Replay* replay, std::string* temporary,
                   uint32_t* errorCode) {
    for (uint32_t attempt = 0;; ++attempt) {
        *temporary = names[attempt];
        replay->run->temporary = *temporary;
        const bool isProgramFile = *temporary == request.destinationPath;
        *errorCode = 80u;
        if (!isProgramFile) {
            Call(replay, Created(*temporary));
            if (!script.writeOpenFails && replay->files.count(*temporary) == 0) {
                replay->files[*temporary] = "";
                return false;
            }
            Call(replay, "GetLastError");
            *errorCode = script.writeOpenFails ? script.createFileError : 80u;
        }
        if (*errorCode != 80u) {
            return true;
        }
        if (attempt + 1 == kTemporaryNameAttempts) {
            SetFileLine(replay->run, "Every Name Taken:", *temporary);
            return true;
        }
    }
}

// The run's own temporary file's name composed, then the file created (ExpectCreated), the
// box's file line and the step's file as that leaves them. Says whether it failed, with which
// code.
bool ExpectCreate(const FakeScript& script, const OracleRequest& request, Replay* replay,
                  uint32_t* errorCode) {
    const std::vector<std::string> names =
        TemporaryNames(request.destinationPath, script.leadBytes);
    replay->run->fileLine.clear();
    replay->run->stepFile = request.destinationPath;
    *errorCode = 206u; // ERROR_FILENAME_EXCED_RANGE
    if (names.empty()) {
        return true;
    }
    replay->run->stepFile = request.sourcePath;
    std::string temporary;
    if (ExpectCreated(script, request, names, replay, &temporary, errorCode)) {
        return true;
    }
    replay->copying = true;
    replay->copy = temporary;
    return false;
}

// The new file held while the application closes, then the clean-up of leftovers; where it
// can't be opened, the box names it. Says whether it was held.
bool ExpectPrepared(const FakeScript& script, const OracleRequest& request, Replay* replay) {
    const std::string& source = request.sourcePath;
    Call(replay, NewFileOpened(source));
    if (script.createFileFails || replay->files.count(source) == 0 || IsLocked(script, source)) {
        Call(replay, "GetLastError");
        replay->failedHold = script.createFileFails        ? script.createFileError
                             : replay->files.count(source) ? 32u // ERROR_SHARING_VIOLATION
                                                           : 2u;
        return false;
    }
    replay->holding = true;
    replay->held = source;
    ExpectCleanUp(script, request.destinationPath, replay);
    uint32_t errorCode = 0;
    ExpectCreate(script, request, replay, &errorCode);
    return true;
}

// The held new file copied into the run's copy in pieces of 256 KiB at its file pointer, until
// a read gives nothing (a read at the file pointer never fails at the end). Says whether it
// failed, with which code.
bool ExpectCopied(const FakeScript& script, const std::string& contents, Replay* replay,
                  const std::string& temporary, uint32_t* errorCode) {
    const size_t size = FakeFileBytes(script, contents).size();
    const size_t piece = 262144;
    for (size_t offset = 0;; offset += piece) {
        Call(replay, "ReadFile(file,pointer,262144)");
        if (offset >= size) {
            break;
        }
        const size_t bytes = size - offset < piece ? size - offset : piece;
        Call(replay, "WriteFile(file2," + Number(static_cast<uint32_t>(bytes)) + ")");
        if (script.copyFails) {
            Call(replay, "GetLastError");
            replay->files[temporary] = kFakePartialCopy;
            *errorCode = script.copyError;
            return true;
        }
        if (bytes < piece) {
            Call(replay, "ReadFile(file,pointer,262144)");
            break;
        }
    }
    replay->files[temporary] = contents;
    return false;
}

// The replace after the wait: the run's copy created and held, the new file copied into it and
// let go, the copy flushed, checked where the program file names a publisher, then renamed
// over the program file, all through the copy's one open file; a failure removes what the run
// wrote. Adds its calls to the replay and says whether it failed, with which code.
bool ExpectReplace(const FakeScript& script, const OracleRequest& request,
                   const std::string* publisher, Replay* replay, uint32_t* errorCode) {
    const std::string& source = request.sourcePath;
    const std::string& destination = request.destinationPath;
    if (!replay->holding) {
        replay->run->stepFile = source;
        SetFileLine(replay->run, "Not Opened:", source);
        *errorCode = replay->failedHold;
        return true;
    }
    // Where the copy could not be created while the application closed, it is tried again.
    if (!replay->copying && ExpectCreate(script, request, replay, errorCode)) {
        Call(replay, kNewFileClosed);
        replay->holding = false;
        return true;
    }
    const std::string temporary = replay->copy;
    replay->run->stepFile = source;
    const bool failed = ExpectCopied(script, replay->files[source], replay, temporary, errorCode);
    Call(replay, kNewFileClosed);
    replay->holding = false;
    if (failed) {
        ExpectRemoval(script, replay, temporary);
        return true;
    }

    replay->run->stepFile = temporary;
    Call(replay, kFlushed);
    if (script.flushFails) {
        Call(replay, "GetLastError");
        *errorCode = script.flushError;
        SetFileLine(replay->run, "Flush Failed:", temporary);
        ExpectRemoval(script, replay, temporary);
        return true;
    }
    if (publisher != 0 && ExpectCopyRefused(script, replay, temporary, *publisher, errorCode)) {
        ExpectRemoval(script, replay, temporary);
        return true;
    }

    replay->run->stepFile = destination;
    Call(replay, "SetFileInformationByHandle(file2,3," + destination + ")");
    if (script.replaceFails) {
        Call(replay, "GetLastError");
        *errorCode = script.replaceError;
        ExpectRemoval(script, replay, temporary);
        return true;
    }
    Call(replay, "CloseHandle(file2)");
    replay->files[destination] = replay->files[temporary];
    replay->files.erase(temporary);
    return false;
}

const size_t kKeptPathBytes = 511;

// Reads the identifier as a 64-bit value kept to its low 32 bits, which is what 32-bit
// wrap-around gives.
uint32_t OracleIdentifier(const std::string& text) {
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) {
        return 0;
    }
    bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') {
        ++at;
    }
    uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = (value * 10 + static_cast<uint64_t>(text[at] - '0')) % 0x100000000ull;
    }
    if (negative) {
        value = (0x100000000ull - value) % 0x100000000ull;
    }
    return static_cast<uint32_t>(value);
}

void ShowBytes(const char* label, const std::string& text) {
    fprintf(stderr, "%s (%zu bytes): \"", label, text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 32 && byte < 127 && byte != '\\' && byte != '"') {
            fputc(byte, stderr);
        } else {
            fprintf(stderr, "\\x%02x", byte);
        }
    }
    fprintf(stderr, "\"\n");
}

// A system text with each "%1" that no digit follows replaced by the file.
std::string WithInsert(const std::string& text, const std::string& file) {
    std::string shown;
    for (size_t at = 0; at < text.size(); ++at) {
        const bool insert = text.compare(at, 2, "%1") == 0 &&
                            (at + 2 == text.size() || text[at + 2] < '0' || text[at + 2] > '9');
        if (insert) {
            shown += file;
            ++at;
        } else {
            shown += text[at];
        }
    }
    return shown;
}

} // namespace

OracleRequest OracleReadRequest(const std::string& arguments) {
    OracleRequest request = OracleRequest();

    // Where the first four quotes are; the grammar needs exactly those.
    std::vector<size_t> quotes;
    for (size_t at = arguments.find('"'); at != std::string::npos && quotes.size() < 4;
         at = arguments.find('"', at + 1)) {
        quotes.push_back(at);
    }
    if (quotes.empty() || quotes[0] != 0) {
        request.verdict = kFirstNotQuote;
    } else if (quotes.size() == 1) {
        request.verdict = kSourceNotClosed;
    } else if (quotes.size() == 2) {
        request.verdict = kNoDestinationQuote;
    } else if (quotes.size() == 3) {
        request.verdict = kDestinationNotClosed;
    } else {
        request.processId = OracleIdentifier(arguments.substr(quotes[3] + 1));
        request.verdict = request.processId == 0 ? kIdentifierZero : kAccepted;
    }
    if (request.verdict != kAccepted) {
        request.processId = 0;
        return request;
    }
    request.sourcePath = arguments.substr(1, quotes[1] - 1).substr(0, kKeptPathBytes);
    request.destinationPath =
        arguments.substr(quotes[2] + 1, quotes[3] - quotes[2] - 1).substr(0, kKeptPathBytes);
    return request;
}

size_t OracleProgramNameLength(const std::string& commandLine, const std::string& leadBytes) {
    // Split the line into characters: a lead byte and the byte after it, or one byte.
    std::vector<std::string> characters;
    for (size_t at = 0; at < commandLine.size();) {
        size_t width =
            leadBytes.find(commandLine[at]) != std::string::npos && at + 1 < commandLine.size() ? 2
                                                                                                : 1;
        characters.push_back(commandLine.substr(at, width));
        at += width;
    }

    // The name ends at the first one-byte blank or control character outside quotes.
    size_t length = 0;
    bool quoted = false;
    size_t i = 0;
    for (; i < characters.size(); ++i) {
        const std::string& c = characters[i];
        bool separator = c.size() == 1 && static_cast<unsigned char>(c[0]) <= 32;
        if (c == "\"") {
            quoted = !quoted;
        } else if (separator && !quoted) {
            break;
        }
        length += c.size();
    }

    // Then every separator after it (a lead byte is never one in a real code page).
    while (length < commandLine.size() && static_cast<unsigned char>(commandLine[length]) <= 32) {
        ++length;
    }
    return length;
}

// What the program file says of its publisher, read before the wait (and again after it
// where that failed): the trust services loaded, the file opened, its headers and, where it
// has a certificate table, that and its signer. Gives the reading's kind ("unsigned",
// "signed" with the subject, "unread" with the code).
struct InstalledReading {
    std::string kind;
    std::string subject;
    uint32_t errorCode;
};

InstalledReading ExpectInstalledRead(const FakeScript& script, const OracleFiles& files,
                                     const std::string& destination, const std::string& file,
                                     Calls* calls) {
    InstalledReading reading = {"unread", "", 0};
    calls->push_back(TrustLoaded());
    uint32_t loadError = 0;
    if (script.loadFails) {
        calls->push_back("GetLastError");
        loadError = Shown(script.loadError);
    }
    calls->push_back(ReadOpened(destination));
    OracleFiles::const_iterator program = files.find(destination);
    if (script.createFileFails || program == files.end() || IsLocked(script, destination)) {
        calls->push_back("GetLastError");
        reading.errorCode = script.createFileFails   ? Shown(script.createFileError)
                            : program == files.end() ? 2u
                                                     : 32u; // ERROR_SHARING_VIOLATION
        if (reading.errorCode == 2u || reading.errorCode == 3u) {
            reading.kind = "missing";
        }
        return reading;
    }
    const std::string bytes = FakeFileBytes(script, program->second);
    calls->push_back("ReadFile(" + file + ",0,4096)");
    // The run does not ask for the file's size: a table past its end is found short.
    const OracleDirectory directory =
        OracleReadSecurityDirectory(bytes.substr(0, 4096), 0xFFFFFFFFu);
    if (directory.kind == "not a PE file" || directory.kind == "empty") {
        calls->push_back("CloseHandle(" + file + ")");
        reading.kind = "unsigned";
        return reading;
    }
    if (directory.kind != "found") {
        calls->push_back("CloseHandle(" + file + ")");
        reading.errorCode = 193u; // ERROR_BAD_EXE_FORMAT
        return reading;
    }
    const FakeSignature* signature = SignatureOf(script, program->second);
    const std::string size = Number(TableSize(*signature, program->second));
    calls->push_back("ReadFile(" + file + "," +
                     Number(static_cast<uint32_t>(directory.fileOffset)) + ",8)");
    calls->push_back("ReadFile(" + file + "," +
                     Number(static_cast<uint32_t>(directory.fileOffset + 8)) + "," + size + ")");
    calls->push_back("CloseHandle(" + file + ")");
    if (loadError != 0) {
        reading.errorCode = loadError;
        return reading;
    }
    calls->push_back("CryptQueryObject(" + size + ")");
    if (signature->form != kFakeSigned) {
        calls->push_back("GetLastError");
        reading.errorCode = 0x80092009u; // CRYPT_E_NO_MATCH
        return reading;
    }
    calls->push_back("CryptMsgGetParam(message,7,0)");
    calls->push_back("CryptMsgGetParam(message,7,0)");
    calls->push_back("CertGetSubjectCertificateFromStore(store)");
    reading.kind = "signed";
    reading.subject = signature->subject;
    return reading;
}

OracleRun OracleExpectRun(const FakeScript& script, const std::string& arguments,
                          const OracleRequest& request, const OracleFiles& filesBefore) {
    OracleRun run = OracleRun();
    run.calls = DllSearchRestricted();
    run.calls.push_back("GetCommandLineA");
    run.filesAfter = filesBefore;
    if (request.verdict != kAccepted) {
        run.calls.push_back(kErrorBoxCall);
        run.boxTexts.push_back(InvalidText(arguments));
        run.status = 1;
        return run;
    }
    // The updater's own id (its two low bits aside) is not waited for; the program file's
    // publisher is read while the application closes (a signed one's chain built), the new file
    // held and the leftovers removed meanwhile; each is done again after the wait where it
    // failed.
    Calls meanwhile;
    Replay replay = {&run, &meanwhile, filesBefore, false, "", 0, false, ""};
    InstalledReading installed =
        ExpectInstalledRead(script, filesBefore, request.destinationPath, "file", &meanwhile);
    if (installed.kind == "signed") {
        meanwhile.push_back(kChainBuilt);
    }
    ExpectPrepared(script, request, &replay);
    Calls waited = (request.processId & ~3u) == (kUpdaterProcessId & ~3u) ? NotWaited(meanwhile)
                   : script.openFails ? OpenFailed(request.processId, meanwhile)
                                      : Waited(request.processId, meanwhile);
    run.calls.insert(run.calls.end(), waited.begin(), waited.end());
    replay.calls = &run.calls;
    if (installed.kind == "unread" || installed.kind == "missing") {
        installed = ExpectInstalledRead(script, filesBefore, request.destinationPath,
                                        replay.copying   ? "file3"
                                        : replay.holding ? "file2"
                                                         : "file",
                                        &run.calls);
    }
    if (!replay.holding) {
        ExpectPrepared(script, request, &replay);
    }

    run.stepFile = request.destinationPath;
    uint32_t errorCode = installed.errorCode;
    if (installed.kind == "unread") {
        run.fileLine.clear();
        if (replay.holding) {
            Call(&replay, kNewFileClosed);
        }
        if (replay.copying) {
            ExpectRemoval(script, &replay, replay.copy);
        }
        run.stepFile = request.destinationPath;
        run.updateFailed = true;
    } else {
        run.updateFailed =
            ExpectReplace(script, request, installed.kind == "signed" ? &installed.subject : 0,
                          &replay, &errorCode);
    }
    run.filesAfter = replay.files;
    if (run.updateFailed) {
        Calls reported = Reported(errorCode, !script.noSystemText);
        run.calls.insert(run.calls.end(), reported.begin(), reported.end());
        std::string systemText = script.noSystemText ? NoSystemText(errorCode)
                                                     : WithInsert(script.systemText, run.stepFile);
        run.boxTexts.push_back(FailureText(arguments, request.sourcePath, request.destinationPath,
                                           systemText + run.fileLine));
        run.status = 2;
        return run;
    }
    Calls restarted = Restarted(request.destinationPath);
    run.calls.insert(run.calls.end(), restarted.begin(), restarted.end());
    run.boxTexts.push_back("The program was successfully updated.");
    run.restartArgument = "\"" + request.destinationPath + "\"";
    run.status = 0;
    return run;
}

namespace {

// A little-endian field of `width` bytes at `at`, or false where it does not lie within bytes.
bool Field(const std::string& bytes, uint64_t at, size_t width, uint64_t* value) {
    if (at > bytes.size() || bytes.size() - at < width) {
        return false;
    }
    *value = 0;
    for (size_t i = width; i > 0; --i) {
        *value = (*value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return true;
}

OracleDirectory Directory(const char* kind) {
    OracleDirectory directory = {kind, 0, 0};
    return directory;
}

} // namespace

OracleDirectory OracleReadSecurityDirectory(const std::string& bytes, uint64_t fileSize) {
    if (bytes.compare(0, 2, "MZ") != 0) {
        return Directory("not a PE file");
    }
    if (bytes.size() > fileSize || bytes.size() < 64) {
        return Directory("malformed");
    }
    uint64_t pe = 0;
    Field(bytes, 60, 4, &pe);
    if (pe + 4 > bytes.size()) {
        return Directory("malformed");
    }
    if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return Directory("not a PE file");
    }

    // PE32 keeps its 16 directories from offset 96 of the optional header, PE32+ from 112,
    // each the count field's 4 bytes after it.
    uint64_t magic = 0;
    uint64_t optionalSize = 0;
    uint64_t sections = 0;
    const uint64_t optional = pe + 24;
    if (!Field(bytes, optional, 2, &magic)) {
        return Directory("malformed");
    }
    Field(bytes, pe + 6, 2, &sections);
    Field(bytes, pe + 20, 2, &optionalSize);
    uint64_t directories = 0;
    if (magic == 0x10B) {
        directories = 96;
    } else if (magic == 0x20B) {
        directories = 112;
    } else {
        return Directory("malformed");
    }
    const uint64_t security = directories + 32; // the fifth entry of 8 bytes
    uint64_t count = 0;
    uint64_t address = 0;
    uint64_t length = 0;
    if (optionalSize < security + 8 || !Field(bytes, optional + directories - 4, 4, &count) ||
        !Field(bytes, optional + security, 4, &address) ||
        !Field(bytes, optional + security + 4, 4, &length) || count < 5) {
        return Directory("malformed");
    }

    if (address == 0 && length == 0) {
        return Directory("empty");
    }
    const uint64_t end = address + length;
    const bool afterHeaders = address >= optional + optionalSize + sections * 40;
    if (address == 0 || length < 8 || !afterHeaders || end > fileSize || end >= (1ull << 32)) {
        return Directory("malformed");
    }
    OracleDirectory found = {"found", address, length};
    return found;
}

void Check(bool holds, const char* property) {
    if (!holds) {
        fprintf(stderr, "property broken: %s\n", property);
        abort();
    }
}

void CheckEqual(const std::string& expected, const std::string& actual, const char* property) {
    if (expected != actual) {
        fprintf(stderr, "property broken: %s\n", property);
        ShowBytes("expected", expected);
        ShowBytes("actual", actual);
        abort();
    }
}
