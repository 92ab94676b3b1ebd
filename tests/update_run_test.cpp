// Whole runs against the model: for each situation (files, processes, signatures, faults), what
// the user finds afterwards: the exit status, each box byte for byte, what was started and
// every file. Every row is also held to the promises about calls, and killed and cut off from
// power after each of its calls (tests/run_promises.h).
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "model_platform.h"
#include "run_promises.h"
#include "signature_rows.h"
#include "update/check_signature.h"
#include "update/update_run.h"

namespace {

typedef std::map<std::string, std::string> Files;

struct ExpectedBox {
    std::string caption;
    std::string text;
    uint32_t type;
};

// A situation and what the run was asked in it.
struct Given {
    RunRequest request;
    ModelSituation situation;
};

struct RunRow {
    const char* name;
    Given given;
    int status;
    std::vector<ExpectedBox> boxes;
    std::string started; // the program the run started, "" for none
    Files files;         // every file afterwards
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const RunRow& row, std::ostream* os) {
    *os << row.name;
}

const std::string kUpdater = "C:\\dl\\updater.exe";
const std::string kSource = "C:\\dl\\new.exe";
const std::string kDestination = "C:\\app\\app.exe";
const std::string kVersion1 = "version 1";
const std::string kVersion2 = "version 2";
const std::string kTaken = "somebody's file";
const std::string kLeftover = "a copy left by a killed run";
const uint32_t kCallError = 0x1234u;
const std::string kErrorCaption = "Error -- CopyFile failed.";
const uint32_t kAllSharing = kFileShareRead | kFileShareWrite | kFileShareDelete;

std::string Decimal(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    return text;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// The temporary file of an attempt beside a program file, in the long form.
std::string Temporary(const std::string& destination, uint32_t attempt,
                      uint32_t processId = kModelUpdaterId) {
    return destination + ".update-" + Decimal(processId) + "-" + Decimal(attempt) + ".tmp";
}

// An update of destination from source, as the application of process id (its number spelled
// idText, where it is given) asks for it; the application maps its program file until it is waited
// for. The new version is at source, the old one at destination.
Given Update(const std::string& source = kSource, const std::string& destination = kDestination,
             uint32_t id = 42, const std::string& idText = "") {
    Given given;
    given.request.accepted = true;
    given.request.source = source;
    given.request.destination = destination;
    given.request.processId = id;
    given.request.arguments =
        Quoted(source) + " " + Quoted(destination) + " " + (idText.empty() ? Decimal(id) : idText);
    given.situation.commandLine = kUpdater + " " + given.request.arguments;
    given.situation.files[source] = kVersion2;
    given.situation.files[destination] = kVersion1;
    if ((id & ~3u) != (kModelUpdaterId & ~3u)) {
        ModelProcess application = {id, true, destination};
        given.situation.processes.push_back(application);
    }
    return given;
}

// A command line whose argument string, arguments, is rejected; files are there beside it.
Given Rejection(const std::string& commandLine, const std::string& arguments,
                const Files& files = Files()) {
    Given given;
    given.request.accepted = false;
    given.request.arguments = arguments;
    given.request.processId = 0;
    given.situation.commandLine = commandLine;
    given.situation.files = files;
    return given;
}

// Changes of a given.
Given Faults(Given given, const std::vector<ModelFault>& faults) {
    given.situation.faults.insert(given.situation.faults.end(), faults.begin(), faults.end());
    return given;
}

Given WithFiles(Given given, const Files& files) {
    given.situation.files = files;
    return given;
}

Given Plus(Given given, const Files& files) {
    for (Files::const_iterator file = files.begin(); file != files.end(); ++file) {
        given.situation.files[file->first] = file->second;
    }
    return given;
}

Given Holds(Given given, const std::vector<ModelHold>& holds) {
    given.situation.holds.insert(given.situation.holds.end(), holds.begin(), holds.end());
    return given;
}

Given Living(Given given, const std::vector<uint32_t>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
        ModelProcess process = {ids[i], false, ""};
        given.situation.processes.push_back(process);
    }
    return given;
}

Given LongPaths(Given given) {
    given.situation.longPaths = true;
    return given;
}

// The application maps no program file (a launcher's script, say).
Given Unmapped(Given given) {
    for (size_t i = 0; i < given.situation.processes.size(); ++i) {
        given.situation.processes[i].image.clear();
    }
    return given;
}

// The program's name as the command line spells it before the argument string.
Given ProgramName(Given given, const std::string& programName) {
    given.situation.commandLine = programName + given.request.arguments;
    return given;
}

// No program file yet, in its folder.
Given Absent(Given given) {
    given.situation.files.erase(given.request.destination);
    given.situation.folders.push_back(ModelFolderOf(given.request.destination, ""));
    return given;
}

// The application has ended before the run.
Given Ended(Given given) {
    given.situation.processes.clear();
    return given;
}

// Files with the read-only attribute.
Given ReadOnly(Given given, const std::vector<std::string>& paths) {
    given.situation.readOnly.insert(given.situation.readOnly.end(), paths.begin(), paths.end());
    return given;
}

// Symbolic links to files, each path with the path it leads to, and whether the system shows
// them as reparse points in a folder's entries (Windows does; Wine does not).
Given Links(Given given, const Files& links, bool shown,
            const std::vector<std::string>& folders = std::vector<std::string>()) {
    given.situation.links = links;
    given.situation.linksShown = shown;
    given.situation.folders.insert(given.situation.folders.end(), folders.begin(), folders.end());
    return given;
}

// Libraries of the trust services' names planted beside the updater and in the current folder.
Given Planted(Given given) {
    given.situation.currentFolder = "C:\\work\\";
    for (const char* name : {"wintrust.dll", "crypt32.dll"}) {
        given.situation.files[std::string("C:\\dl\\") + name] = "a planted library";
        given.situation.files[std::string("C:\\work\\") + name] = "a planted library";
    }
    return given;
}

Given Acts(Given given, const std::vector<ModelAct>& acts) {
    given.situation.acts = acts;
    return given;
}

// Every call of a name fails; of the calls of a name (on path, where given), the first skip work
// and the next times fail (0: all that follow).
ModelFault Fail(const std::string& call, uint32_t error) {
    ModelFault fault = {call, "", 0, 0, error, ""};
    return fault;
}

ModelFault FailNth(const std::string& call, int skip, int times, uint32_t error,
                   const std::string& path = "") {
    ModelFault fault = {call, path, skip, times, error, ""};
    return fault;
}

// The call on a part of a file (ModelFault's parts) fails: once (the first such call) or from
// the first on (times 0).
ModelFault FailOn(const std::string& call, const std::string& part, const std::string& path,
                  int times, uint32_t error) {
    ModelFault fault = {call, path, 0, times, error, part};
    return fault;
}

ModelHold HeldWithoutSharing(const std::string& path) {
    ModelHold hold = {path, kGenericRead, 0, 0};
    return hold;
}

ExpectedBox SuccessBox() {
    return ExpectedBox{"UPDATE", "The program was successfully updated.", kMbIconInformation};
}

bool HasFault(const Given& given, const std::string& call) {
    for (size_t i = 0; i < given.situation.faults.size(); ++i) {
        if (given.situation.faults[i].call == call) {
            return true;
        }
    }
    return false;
}

// What the failure box shows for code in a given: the system's text, the file the step was on
// in each of its "%1" inserts, or the updater's line where the system has none.
std::string TextFor(const Given& given, uint32_t code, const std::string& insert) {
    if (HasFault(given, "FormatMessageA")) {
        return NoSystemText(code);
    }
    std::map<uint32_t, std::string>::const_iterator text = given.situation.systemTexts.find(code);
    const std::string system =
        text != given.situation.systemTexts.end() ? text->second : ModelSystemText(code);
    std::string shown;
    for (size_t at = 0; at < system.size(); ++at) {
        if (system.compare(at, 2, "%1") == 0 &&
            (at + 2 == system.size() || system[at + 2] < '0' || system[at + 2] > '9')) {
            shown += insert;
            ++at;
        } else {
            shown += system[at];
        }
    }
    return shown;
}

// The outcomes.
RunRow UpdatedTo(const char* name, const Given& given, const Files& files) {
    return RunRow{name, given, 0, {SuccessBox()}, given.request.destination, files};
}

RunRow Updated(const char* name, const Given& given) {
    Files files = given.situation.files;
    files[given.request.destination] = files[given.request.source];
    return UpdatedTo(name, given, files);
}

RunRow FailedTo(const char* name, const Given& given, uint32_t code, const std::string& fileLine,
                const Files& files, const std::string& insert = "") {
    const RunRequest& request = given.request;
    const std::string text = FailureText(request.arguments, request.source, request.destination,
                                         TextFor(given, code, insert) + fileLine);
    return RunRow{name, given, 2, {ExpectedBox{kErrorCaption, text, kMbIconError}}, "", files};
}

RunRow Failed(const char* name, const Given& given, uint32_t code,
              const std::string& fileLine = "") {
    return FailedTo(name, given, code, fileLine, given.situation.files);
}

// The same, the system's text for code having an insert, which names the step's file; the
// files afterwards as given, or, where they differ, files.
RunRow FailedNamingTo(const char* name, Given given, uint32_t code, const std::string& file,
                      const std::string& fileLine, const Files& files) {
    given.situation.systemTexts[code] = "Bad EXE format for %1.";
    return FailedTo(name, given, code, fileLine, files, file);
}

RunRow FailedNaming(const char* name, const Given& given, uint32_t code, const std::string& file,
                    const std::string& fileLine = "") {
    return FailedNamingTo(name, given, code, file, fileLine, given.situation.files);
}

RunRow Rejected(const char* name, const Given& given) {
    return RunRow{
        name, given,
        1,    {ExpectedBox{kErrorCaption, InvalidText(given.request.arguments), kMbIconError}},
        "",   given.situation.files};
}

// The new version at both places, and more files beside.
Files UpdatedFiles(const std::string& destination = kDestination, const Files& more = Files()) {
    Files files = more;
    files[kSource] = kVersion2;
    files[destination] = kVersion2;
    return files;
}

// --- Paths at their limits ----------------------------------------------------------------

// A folder of 257 bytes: the longest that leaves room for a short name ("~0" alone).
const std::string kFolder257 = "D:\\" + std::string(253, 'd') + "\\";
// A destination of 600 bytes, of which the first 511 are kept.
const std::string kGiven600 = kFolder257 + std::string(343, 'p');
const std::string kCut511 = kFolder257 + std::string(254, 'p');
// Long paths of nested folders, each name within 255 bytes.
const std::string kLongSource = "C:\\" + std::string(250, 's') + "\\" + std::string(254, 's');
const std::string kLongDestination = "D:\\" + std::string(250, 'd') + "\\" + std::string(254, 'd');
const std::string kLongSystemText = std::string(1500, 'x') + "\r\n";
// A program file at 258 bytes, and the short names beside it: "~", the attempt and as much of
// the program file's name as fits in 259 bytes.
const std::string kLongFolder = "C:\\" + std::string(247, 'f') + "\\";
const std::string k258Destination = kLongFolder + "app.exe";
// A program file's name of 255 bytes.
const std::string k255Destination = "N:\\" + std::string(251, 'n') + ".exe";
// A name of double-byte characters (lead byte 0x83) whose trail bytes are backslashes: the
// folder is found whole, and the short name is cut between characters.
const std::string kDoubleByteDestination = [] {
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "\x83\\";
    }
    return "N:\\" + name + "a";
}();
// A program file whose name is of the short form's pattern, and is the short name of attempt 0
// for itself: it is neither removed nor copied to; attempt 1 is taken instead.
const std::string kShortPatternDestination = [] {
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "~0";
    }
    return "N:\\" + name + "~";
}();
// Program paths of 235 and 236 bytes, one byte before and at the start of the short form:
// the long form with an id of 10 digits ("<path>.update-4294967295-0.tmp") has 259 bytes
// beside the first, 260 beside the second. The same for program files' names of 231 and 232
// bytes (in shorter paths): the long form's name has 255 bytes beside the first, 256 beside
// the second.
const std::string k235Destination = "C:\\" + std::string(224, 'f') + "\\app.exe";
const std::string k236Destination = "C:\\" + std::string(225, 'f') + "\\app.exe";
const std::string k231Name = std::string(227, 'n') + ".exe";
const std::string k232Name = std::string(228, 'n') + ".exe";
const uint32_t kLongestId = 4294967295u;
const std::string kDestinationInLongFolder =
    "C:\\" + std::string(255, 'f') + "\\" + std::string(40, 'g') + "\\app.exe";

Given Cut600() {
    Given given = LongPaths(Update("a", kCut511, 3));
    given.request.arguments = "\"a\" " + Quoted(kGiven600) + " 3";
    given.situation.commandLine = kUpdater + " " + given.request.arguments;
    given.situation.files = Files{{"a", kVersion2}};
    given.situation.folders.push_back(kFolder257);
    return given;
}

// The run of the process of the longest id, of a program file at destination, a file of name
// beside it.
Given LongestIdBeside(const std::string& destination, const std::string& name,
                      const std::string& bytes) {
    Given given =
        Plus(Update(kSource, destination), Files{{ModelFolderOf(destination, "") + name, bytes}});
    given.situation.updaterId = kLongestId;
    return given;
}

Given DoubleByte() {
    Given given = Update(kSource, kDoubleByteDestination);
    given.situation.leadBytes = "\x83";
    return given;
}

// An update whose arguments are given as they are, of source and destination.
Given Spelled(const std::string& arguments, const std::string& source,
              const std::string& destination, uint32_t id) {
    Given given = Update(source, destination, id);
    given.request.arguments = arguments;
    given.situation.commandLine = kUpdater + " " + arguments;
    return given;
}

// --- Leftovers of killed runs -------------------------------------------------------------

const std::string kTemporary0 = Temporary(kDestination, 0);
const std::string kTemporary1 = Temporary(kDestination, 1);

// The call on a part fails on the copy made while the application closes and on the one made
// again after it.
std::vector<ModelFault> OnBothCopies(const std::string& call, const std::string& part,
                                     uint32_t error) {
    return {FailOn(call, part, kTemporary0, 0, error), FailOn(call, part, kTemporary1, 0, error)};
}

// Names 0 to count - 1 taken by files another program holds open without sharing.
Given Taken(Given given, uint32_t count) {
    for (uint32_t attempt = 0; attempt < count; ++attempt) {
        given.situation.files[Temporary(kDestination, attempt)] = kTaken;
        given.situation.holds.push_back(HeldWithoutSharing(Temporary(kDestination, attempt)));
    }
    return given;
}

// Another program's open handle: a live run's own temporary file, held from its creation to its
// rename (reading, writing and deleting it, others allowed to read it only).
ModelHold HeldByALiveRun(const std::string& path) {
    ModelHold hold = {path, kGenericRead | kGenericWrite | kDelete, kFileShareRead, 0};
    return hold;
}

// Leftovers beside C:\app\app.exe, and what becomes of each (a live run holds its own file).
const Files kKeptLeftovers = {
    {"C:\\app\\app.exe.update--0.tmp", kTaken},       // no id: not the updater's
    {"C:\\app\\app.exe.update-12-0.tmp.bak", kTaken}, // more after .tmp: not the updater's
    {"C:\\app\\app.exe.update-12-10.tmp", kTaken},    // two digits of attempt: not its
    {"C:\\app\\app.exe.update-907-3.tmp", kLeftover}, // a live run's, which holds it
    {"C:\\app\\other.exe.update-900-0.tmp", kTaken},  // another program file's
    {"C:\\app\\~5app.exe", kTaken},                   // the short form, where the long fits
                                                      // for every id: not the updater's
    {"C:\\app\\~xapp.exe", kTaken},                   // no attempt digit: not the updater's
    // An id of 11 digits: no process has one.
    {"C:\\app\\app.exe.update-42949672950-0.tmp", kTaken},
};
const Files kRemovedLeftovers = {
    {"C:\\app\\app.exe.update-4660-2.tmp", kLeftover}, // the run's own id: an ended run's
    {"C:\\app\\app.exe.update-4661-0.tmp", kLeftover}, // the same id, the low bits aside
    {"C:\\app\\app.exe.update-900-0.tmp", kLeftover},  // of an ended process
    {"C:\\app\\app.exe.update-904-1.tmp", kLeftover},  // of a live process, but not held: a
                                                       // killed run's, its id reused
    // The longest id, of 10 digits.
    {"C:\\app\\app.exe.update-4294967295-0.tmp", kLeftover},
};
// Beside a program file at 258 bytes, short names are the updater's; only whole ones.
const Files kShortLeftovers = {
    {kLongFolder + "~3app.ex", kLeftover},
};
const Files kShortLookalikes = {
    {kLongFolder + "~1app.ex_backup", kTaken}, // a user's: only its start is the pattern
    {kLongFolder + "~xapp.ex", kTaken},
};

Given Leftovers() {
    Given given = Holds(Living(Plus(Plus(Update(), kKeptLeftovers), kRemovedLeftovers), {904}),
                        {HeldByALiveRun("C:\\app\\app.exe.update-907-3.tmp")});
    // A folder of the pattern is no leftover.
    given.situation.folders.push_back("C:\\app\\app.exe.update-900-1.tmp");
    return given;
}

// --- Signatures (and tests/signature_rows.h) ------------------------------------------------

// The publisher's signature with a critical usage extension, or with page hashes.
ModelSignature WithCriticalUsages(const std::string& usages) {
    ModelSignature signature = WithUsages(true, usages);
    signature.usageCritical = true;
    return signature;
}

ModelSignature WithPageHashes(size_t bytes) {
    ModelSignature signature = ModelSignedBy(kPublisher);
    signature.pageHashBytes = bytes;
    return signature;
}

const size_t kKiB = 1024;

const std::string kSignedProgram = ModelSignedProgram(kVersion1, SignedBy(kPublisher));
const std::string kSignedUpdate = ModelSignedProgram(kVersion2, SignedBy(kPublisher));
const std::string kUnsignedUpdate = ModelUnsignedProgram(kVersion2);

uint32_t Get32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i > 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    }
    return value;
}

void Put32(std::string* bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The signed program whose security directory and first entry's WIN_CERTIFICATE header say
// the entry holds a PKCS #7 of pkcs7Bytes: a small file all the same, the entry's own bytes
// there up to its end. The header is all the check goes by to size the entry's block.
std::string ProgramClaimingASignatureOf(uint32_t pkcs7Bytes) {
    std::string bytes = kSignedProgram;
    // The security directory: the fifth of a PE32 optional header's, after the PE signature,
    // the file header and the header's first 96 bytes.
    const size_t directory = Get32(bytes, 0x3C) + 4 + 20 + 96 + 4 * 8;
    const uint32_t table = Get32(bytes, directory);
    Put32(&bytes, directory + 4, 8 + pkcs7Bytes);
    Put32(&bytes, table, 8 + pkcs7Bytes);
    return bytes;
}

// The signed program cut short, intoTable bytes into its certificate table: within the first
// entry's WIN_CERTIFICATE header, or within the entry's PKCS #7.
std::string SignedProgramCutInItsTable(size_t intoTable) {
    const std::string& bytes = kSignedProgram;
    const size_t directory = Get32(bytes, 0x3C) + 4 + 20 + 96 + 4 * 8;
    return bytes.substr(0, Get32(bytes, directory) + intoTable);
}

// The program file and the new file with these bytes.
Given Signed(const std::string& installed, const std::string& offered) {
    return WithFiles(Update(), Files{{kSource, offered}, {kDestination, installed}});
}

Given Offered(const ModelSignature& signature) {
    return Signed(kSignedProgram, ModelSignedProgram(kVersion2, signature));
}

Given Installed(const ModelSignature& signature, const ModelSignature& offered) {
    return Signed(ModelSignedProgram(kVersion1, signature), ModelSignedProgram(kVersion2, offered));
}

// The signed program's update with one fault.
Given SignedFault(const ModelFault& fault) {
    return Faults(Signed(kSignedProgram, kSignedUpdate), {fault});
}

Given SignedFaults(const std::vector<ModelFault>& faults) {
    return Faults(Signed(kSignedProgram, kSignedUpdate), faults);
}

// Another program writes the new file straight after a call (on a path, where given).
ModelAct Swap(const std::string& call, const std::string& on, const std::string& bytes) {
    ModelAct act = {call, on, 0, kSource, bytes, 0};
    return act;
}

// Another program writes the new file once the run has let it go: straight after its last
// close (the run opens it before the wait, and again after it).
ModelAct LetGo(const std::string& bytes) {
    ModelAct act = {"CloseHandle", kSource, 0, kSource, bytes, 0};
    return act;
}

// The application (id 42) still writes its download when the run starts: it holds the new file
// open for writing, letting others read and write it, until it ends.
Given WritingItsDownload(const Given& given) {
    return Holds(given, {ModelHold{kSource, kGenericWrite, kFileShareRead | kFileShareWrite, 42}});
}

// ... and writes the rest of it once the run has opened it.
ModelAct WritesTheRest(const std::string& bytes) {
    ModelAct act = {"CreateFileA", kSource, 1, kSource, bytes, 42};
    return act;
}

// Somebody replaces the program file as the application ends, before the run goes on.
ModelAct ReplacesTheProgramFile(const std::string& bytes) {
    ModelAct act = {"WaitForSingleObject", "", 0, kDestination, bytes, 0};
    return act;
}

// A publisher's signature without a time stamp (or with one) whose certificate ends at notAfter,
// its file checked before the wait and, once the application has ended, at afterWait.
struct ExpiringSignature {
    ModelSignature signature;
    uint64_t afterWait;
    uint64_t before;
};

ExpiringSignature Expiring(uint64_t notAfter, uint64_t afterWait, bool timestamped) {
    ModelSignature signature = SignedBy(kPublisher);
    signature.notAfter = notAfter;
    signature.timestamped = timestamped;
    return ExpiringSignature{signature, afterWait, 0};
}

// ... where the time before the wait is before.
ExpiringSignature Since(uint64_t before, ExpiringSignature expiring) {
    expiring.before = before;
    return expiring;
}

Given Offered(const ExpiringSignature& expiring) {
    Given given = Offered(expiring.signature);
    given.situation.nowAfterWait = expiring.afterWait;
    if (expiring.before != 0) {
        given.situation.now = expiring.before;
    }
    return given;
}

// An unsigned Windows program of contents for machine.
std::string ForMachine(uint16_t machine, const std::string& contents) {
    std::string bytes = ModelUnsignedProgram(contents);
    const size_t pe = Get32(bytes, 0x3C);
    bytes[pe + 4] = static_cast<char>(machine & 0xFF);
    bytes[pe + 5] = static_cast<char>(machine >> 8);
    return bytes;
}

// The program path, spelled otherwise than the file system has it: each spelling with the
// path it spells.
Given Spellings(Given given, const Files& spellings) {
    given.situation.spellings = spellings;
    return given;
}

// The program file at spelled, the path given to the run, where the file system has it at
// real; leftovers beside it under the names given.
Given SpelledProgram(const std::string& spelled, const std::string& real, const Files& spellings,
                     const Files& leftovers) {
    Given given = Spellings(Update(kSource, spelled), spellings);
    given.situation.files.erase(spelled);
    given.situation.files[real] = kVersion1;
    given.situation.processes.back().image = real;
    return Plus(given, leftovers);
}

// A program file of headers that declare only four data directories, so no security entry.
std::string FourDirectories(const std::string& program) {
    std::string bytes = program;
    const size_t pe = static_cast<unsigned char>(bytes[0x3C]) |
                      (static_cast<size_t>(static_cast<unsigned char>(bytes[0x3D])) << 8);
    const size_t count = pe + 24 + 92; // NumberOfRvaAndSizes of a PE32 optional header
    bytes[count] = 4;
    bytes[count + 1] = bytes[count + 2] = bytes[count + 3] = 0;
    return bytes;
}

// --- The rows -----------------------------------------------------------------------------

const std::vector<RunRow> kRows = {
    // The road of a typical update.
    Updated("Typical", Update()),
    Updated("QuotedUpdaterPathWithBlanks",
            ProgramName(Update(), "\"C:\\My Tools\\updater.exe\" \t  ")),
    Updated("DestinationWithBlanks", Update("new app.exe", "C:\\My App\\my app.exe", 7)),
    Updated("RelativePathsHandedOnUnchanged", Update("..\\new.exe", "app", 7)),
    Updated("NegativeIdentifierIsItsPattern", Update("a", "b", 4294967292u, "-4")),
    UpdatedTo("DestinationOf600BytesIsCut", Cut600(), Files{{"a", kVersion2}, {kCut511, kVersion2}}),
    UpdatedTo("ProgramFileAbsent", Absent(Update()), UpdatedFiles()),

    // The awaited process: a process that has ended, or can't be opened, is not waited for.
    Updated("ProcessAlreadyEnded", Ended(Update())),
    Updated("ProcessCannotBeOpened",
            Faults(Unmapped(Update()), {Fail("OpenProcess", kErrorAccessDenied)})),
    // The application goes on running, mapping its program file: the rename over it fails.
    Failed("WaitFails", Faults(Update(), {Fail("WaitForSingleObject", kErrorInvalidHandle)}),
           kErrorAccessDenied),
    // The updater's own id (the system ignores an id's two low bits) is never waited for.
    Updated("OwnProcessIdNotWaitedFor", Update("a", "b", 4660)),
    Updated("OwnProcessIdWithLowBitsNotWaitedFor", Update("a", "b", 4663)),
    Updated("NextProcessIdWaitedFor", Update("a", "b", 4664)),

    // Rejections: one box, nothing waited for or touched.
    Rejected("RejectedGarbage", Rejection(kUpdater + " garbage", "garbage")),
    Rejected("RejectedEmpty", Rejection(kUpdater, "")),
    Rejected("RejectedZeroIdentifier", Rejection(kUpdater + " \"a\" \"b\" 0", "\"a\" \"b\" 0")),
    Rejected("ArgumentsAloneLoseTheSource",
             Rejection(Update().request.arguments, Quoted(kDestination) + " 42",
                       Update().situation.files)),
    Rejected("RejectedWithDirectivesShownLiterally",
             Rejection(kUpdater + " %s%n%x%p%%", "%s%n%x%p%%")),
    Rejected("RejectedLongCut",
             Rejection(kUpdater + " " + std::string(3000, 'z'), std::string(3000, 'z'))),
    Rejected("RejectedBoxFails",
             Faults(Rejection(kUpdater + " x", "x"), {Fail("MessageBoxA", kErrorAccessDenied)})),

    // The copy fails: its own code and the system's text, the part it wrote removed.
    Failed("CopyFails", Faults(Update(), {Fail("WriteFile", kErrorAccessDenied)}),
           kErrorAccessDenied),
    Failed("CopyFailsWithoutSystemText",
           Faults(Update(), {Fail("WriteFile", 0xC0000005u),
                             Fail("FormatMessageA", kErrorMrMidNotFound)}),
           0xC0000005u),
    Failed("CopyFailsAndBoxFails",
           Faults(Update(), {Fail("WriteFile", kErrorSharingViolation),
                             Fail("MessageBoxA", kErrorAccessDenied)}),
           kErrorSharingViolation),
    Failed("EmptyPathsFail", WithFiles(Spelled("\"\" \"\" 6", "", "", 6), Files()),
           kErrorPathNotFound, FileLine("Not Opened:", "")),
    Failed("CopyFailureShowsSkippedTextAsReceived",
           Faults(Spelled("\"a\" and then %s \"b\" 11 trailing \"c\"", "a", "b", 11),
                  {Fail("WriteFile", kErrorFileNotFound)}),
           kErrorFileNotFound),
    [] {
        Given given = Faults(Update("%s%n", "%x%p", 8), {Fail("WriteFile", kErrorFileNotFound)});
        given.situation.systemTexts[kErrorFileNotFound] = "File %1 not found.\r\n";
        return FailedTo("CopyFailureDirectivesInPathsShownLiterally", given, kErrorFileNotFound,
                        "", given.situation.files, "%s%n");
    }(),
    Failed("CopyFailureLongPathsCutAt1023",
           Faults(LongPaths(Update(kLongSource, kLongDestination, 9)),
                  {Fail("WriteFile", kErrorAccessDenied)}),
           kErrorAccessDenied),
    [] {
        Given given = Faults(Update(), {Fail("WriteFile", kErrorAccessDenied)});
        given.situation.systemTexts[kErrorAccessDenied] = kLongSystemText;
        return Failed("CopyFailureLongSystemTextLosesItsEnd", given, kErrorAccessDenied);
    }(),
    Failed("CopyFailsWithCodeZeroAndNoText",
           Faults(Update(), {Fail("WriteFile", 0), Fail("FormatMessageA", kErrorMrMidNotFound)}),
           0),
    Failed("CopyFailsInAFullDisk",
           [] {
               Given given = Update();
               given.situation.freeBytes = 4;
               return given;
           }(),
           kErrorDiskFull),

    // Faults at more than one point of the same run.
    Failed("ProcessCannotBeOpenedThenCopyFails",
           Faults(Unmapped(Update()), {Fail("OpenProcess", kErrorAccessDenied),
                                       Fail("WriteFile", kErrorFilenameExcedRange)}),
           kErrorFilenameExcedRange),
    Failed("WaitFailsThenCopyFails",
           Faults(Update(), {Fail("WaitForSingleObject", kErrorInvalidHandle),
                             Fail("WriteFile", kErrorSharingViolation)}),
           kErrorSharingViolation),
    FailedTo("EveryCallOfAFailedCopyFails",
             Faults(Unmapped(Update()),
                    {Fail("OpenProcess", kErrorAccessDenied), Fail("WriteFile", 0xFFFFFFFFu),
                     Fail("SetFileInformationByHandle", kErrorAccessDenied),
                     Fail("FormatMessageA", kErrorMrMidNotFound),
                     Fail("MessageBoxA", kErrorAccessDenied)}),
             0xFFFFFFFFu, FileLine("Not Removed:", kTemporary0),
             Plus(Update(), Files{{kTemporary0, ""}}).situation.files),
    Updated("EveryCallOfAnUpdateFails",
            Faults(Unmapped(Update()), {Fail("OpenProcess", kErrorAccessDenied),
                                        Fail("MessageBoxA", kErrorAccessDenied),
                                        Fail("_execl", kErrorFileNotFound)})),

    // After the copy: a failed box or restart changes nothing.
    Updated("RestartFailsSilently", Faults(Update(), {Fail("_execl", kErrorFileNotFound)})),
    Updated("SuccessBoxFailsStillRestarts",
            Faults(Update(), {Fail("MessageBoxA", kErrorAccessDenied)})),
    // The DLL search: where the system lacks SetDefaultDllDirectories or the calls fail, the
    // run is the same.
    Updated("SystemWithoutSetDefaultDllDirectories",
            Faults(Update(), {Fail("SetDefaultDllDirectories", kErrorProcNotFound)})),
    Rejected("RejectionOnSystemWithoutSetDefaultDllDirectories",
             Faults(Rejection(kUpdater + " garbage", "garbage"),
                    {Fail("SetDefaultDllDirectories", kErrorProcNotFound)})),
    Updated("DllSearchCallsFailChangeNothing",
            Faults(Update(), {Fail("SetDefaultDllDirectories", kErrorAccessDenied),
                              Fail("SetDllDirectoryA", kErrorAccessDenied)})),
    Rejected("DllSearchCallsFailBeforeRejection",
             Faults(Rejection(kUpdater + " garbage", "garbage"),
                    {Fail("SetDefaultDllDirectories", kErrorAccessDenied),
                     Fail("SetDllDirectoryA", kErrorAccessDenied)})),
    // Libraries planted beside the updater and in the current folder are never loaded, the
    // search restricted or not: a signed program is updated with the system's trust services.
    Updated("PlantedLibrariesNotLoaded", Planted(Signed(kSignedProgram, kSignedUpdate))),
    Updated("PlantedLibrariesNotLoadedWhereTheSearchIsNotRestricted",
            Planted(Faults(Signed(kSignedProgram, kSignedUpdate),
                           {Fail("SetDefaultDllDirectories", kErrorProcNotFound),
                            Fail("SetDllDirectoryA", kErrorAccessDenied)}))),
    Failed("DllSearchCallsFailBeforeCopyFailure",
           Faults(Update(), {Fail("SetDefaultDllDirectories", kErrorAccessDenied),
                             Fail("SetDllDirectoryA", kErrorAccessDenied),
                             Fail("WriteFile", kErrorAccessDenied)}),
           kErrorAccessDenied),

    // Every path the plain copy could replace: where the long temporary name would pass 259
    // bytes or its file name 255, the short one, in the same folder.
    Updated("ProgramPathOf258Bytes", Update(kSource, k258Destination)),
    Updated("FileNameOf255Bytes", Update(kSource, k255Destination)),
    Updated("DoubleByteNameCutBetweenCharacters", DoubleByte()),
    Updated("ProgramPathOf511Bytes", LongPaths(Update(kSource, kCut511))),
    Updated("ProgramFileNamedLikeItsShortName", Update(kSource, kShortPatternDestination)),
    // Beyond: the system refuses a long program path; a folder leaves no room for a name of the
    // updater's, and nothing is created.
    Failed("ProgramPathOf511BytesRefusedBySystem", Update(kSource, kCut511),
           kErrorFilenameExcedRange),
    Failed("FolderTooLongForATemporaryName", LongPaths(Update(kSource, kDestinationInLongFolder)),
           kErrorFilenameExcedRange),

    // A program path that ends in a separator names no file: nothing is created or removed in
    // its folder, whatever the names of the folder's files. An existing folder can't be read
    // as a program file; a missing one is a path that names no file.
    Failed("ProgramPathEndsInASeparator",
           WithFiles(Update(kSource, "C:\\app\\"),
                     Files{{kSource, kVersion2},
                           {"C:\\app\\.update-900-0.tmp", "a file of the folder's"},
                           {"C:\\app\\~0", "another"}}),
           kErrorAccessDenied),
    FailedTo("ProgramPathEndsInASeparatorOfAMissingFolder",
             WithFiles(Update(kSource, "C:\\gone\\"), Files{{kSource, kVersion2}}),
             kErrorInvalidName, "", Files{{kSource, kVersion2}}),

    // The program's folder as it may be.
    FailedTo("ProgramFolderMissing",
             WithFiles(Update(kSource, "C:\\gone\\app.exe"), Files{{kSource, kVersion2}}),
             kErrorPathNotFound, "", Files{{kSource, kVersion2}}),
    [] {
        Given given = WithFiles(Update(), Files{{kSource, kVersion2}});
        given.situation.folders.push_back(kDestination);
        return Failed("FolderInThePlaceOfTheProgramFile", given, kErrorAccessDenied);
    }(),
    Failed("ProgramFileHeldWithoutSharing", Holds(Update(), {HeldWithoutSharing(kDestination)}),
           kErrorSharingViolation),
    Failed("ProgramFileHeldForReading",
           Holds(Update(), {ModelHold{kDestination, kGenericRead, kFileShareRead, 0}}),
           kErrorAccessDenied),
    [] {
        Given given = Update();
        given.situation.readOnly.push_back(kDestination);
        return Failed("ReadOnlyProgramFile", given, kErrorAccessDenied);
    }(),
    // The copy, the flush and the rename fail: the run's own file goes, the program file stays.
    Failed("CopyToTemporaryFails", Faults(Update(), {Fail("WriteFile", kErrorDiskFull)}),
           kErrorDiskFull),
    Failed("CopyToTemporaryFailsProgramFileAbsent",
           Faults(Absent(Update()), {Fail("WriteFile", kErrorPathNotFound)}),
           kErrorPathNotFound),
    // A removal that fails is not silent: the box names the file left behind.
    // A close that fails keeps the copy marked for deletion until the updater ends.
    Failed("CopyToTemporaryFailsAndItsCloseFails",
           Faults(Update(), {Fail("WriteFile", kErrorDiskFull), Fail("CloseHandle", kCallError)}),
           kErrorDiskFull),
    FailedTo("CopyToTemporaryFailsAndCleanUpFails",
             Faults(Update(),
                    {Fail("WriteFile", kErrorDiskFull),
                     Fail("SetFileInformationByHandle", kErrorAccessDenied)}),
             kErrorDiskFull, FileLine("Not Removed:", kTemporary0),
             Plus(Update(), Files{{kTemporary0, ""}}).situation.files),
    // The run's own file is created while the application closes; where that fails, once more
    // after the wait.
    Updated("CopyCreationFailsOnceTriedAgainAfterTheWait",
            Faults(Update(), {FailNth("CreateFileA", 0, 1, kErrorAccessDenied, kTemporary0)})),
    Failed("CopyCreationFails",
           Faults(Update(), {FailNth("CreateFileA", 0, 2, kErrorAccessDenied, kTemporary0)}),
           kErrorAccessDenied),
    // A step of the copy that fails while the application closes is made again, under the next
    // name, once it has ended; only that answer counts.
    Failed("FlushFails", Faults(Update(), {Fail("FlushFileBuffers", kErrorIoDevice)}),
           kErrorIoDevice, FileLine("Flush Failed:", kTemporary1)),
    Updated("FlushFailsBeforeTheWaitOnly",
            Faults(Update(), {FailNth("FlushFileBuffers", 0, 1, kErrorIoDevice)})),
    Updated("CopyFailsBeforeTheWaitOnly",
            Faults(Update(), {FailNth("WriteFile", 0, 1, kErrorDiskFull)})),
    FailedTo("FlushFailsAndCleanUpFails",
             Faults(Update(), {Fail("FlushFileBuffers", kErrorIoDevice),
                               Fail("SetFileInformationByHandle", kErrorAccessDenied)}),
             kErrorIoDevice, FileLine("Not Removed:", kTemporary0),
             Plus(Update(), Files{{kTemporary0, kVersion2}}).situation.files),
    // The flush after the rename fails alone: the program file is the new version all the
    // same (the system writes the rename with its next changes), and the user is told so.
    Updated("FlushAfterTheRenameFails",
            Faults(Update(), {FailNth("FlushFileBuffers", 0, 0, kErrorIoDevice, kDestination)})),
    // (The rename is the first rename or removal by handle of a run without leftovers.)
    Failed("ReplaceFails",
           Faults(Update(), {FailNth("SetFileInformationByHandle", 0, 2, kErrorSharingViolation)}),
           kErrorSharingViolation),
    Failed("ReplaceFailsProgramFileAbsent",
           Faults(Absent(Update()),
                  {FailNth("SetFileInformationByHandle", 0, 1, kErrorAccessDenied)}),
           kErrorAccessDenied),
    FailedTo("ReplaceFailsAndCleanUpFails",
             Faults(Update(), {Fail("SetFileInformationByHandle", kErrorAccessDenied)}),
             kErrorAccessDenied, FileLine("Not Removed:", kTemporary0),
             Plus(Update(), Files{{kTemporary0, kVersion2}}).situation.files),
    Failed("ReplaceFailsProgramPathOf511Bytes",
           Faults(LongPaths(Update(kSource, kCut511)),
                  {FailNth("SetFileInformationByHandle", 0, 2, kErrorAccessDenied)}),
           kErrorAccessDenied),

    // Names that another program holds are passed over, and the files that hold them never
    // touched.
    Updated("TemporaryNameTaken", Taken(Update(), 1)),
    Failed("TemporaryNameTakenThenCopyFails",
           Faults(Taken(Update(), 3),
                  {FailNth("WriteFile", 0, 0, kErrorDiskFull, Temporary(kDestination, 3)),
                   FailNth("WriteFile", 0, 0, kErrorDiskFull, Temporary(kDestination, 4))}),
           kErrorDiskFull),
    // The box names the last name tried, not the program file.
    Failed("EveryTemporaryNameTaken", Taken(Update(), 10), kErrorFileExists,
           FileLine("Every Name Taken:", Temporary(kDestination, 9))),

    // Leftovers of killed runs go before the copy: only names of the updater's for this program
    // file, and only where their process has ended.
    UpdatedTo("LeftoversRemoved", Leftovers(), UpdatedFiles(kDestination, kKeptLeftovers)),
    // (Where long paths are on, a name longer than the short form's fits beside them.)
    UpdatedTo("ShortLeftoversBesideALongPath",
              LongPaths(Plus(Plus(Update(kSource, k258Destination), kShortLeftovers),
                             kShortLookalikes)),
              UpdatedFiles(k258Destination, kShortLookalikes)),
    // Where the short form starts: a run of the longest id names its copy in the long form
    // beside a program path of 235 bytes, where a name of the short form's pattern is a user's
    // and stays; beside one of 236 bytes in the short form, where such a name is a leftover.
    // The same at the limit of a file name.
    UpdatedTo("ShortPatternBesideAPathOf235BytesStays",
              LongestIdBeside(k235Destination, "~0app.exe", kTaken),
              UpdatedFiles(k235Destination,
                           Files{{ModelFolderOf(k235Destination, "") + "~0app.exe", kTaken}})),
    UpdatedTo("ShortLeftoverBesideAPathOf236BytesRemoved",
              LongestIdBeside(k236Destination, "~3app.exe", kLeftover),
              UpdatedFiles(k236Destination)),
    UpdatedTo("ShortPatternBesideANameOf231BytesStays",
              LongestIdBeside("C:\\" + k231Name, "~0" + k231Name, kTaken),
              UpdatedFiles("C:\\" + k231Name, Files{{"C:\\~0" + k231Name, kTaken}})),
    UpdatedTo("ShortLeftoverBesideANameOf232BytesRemoved",
              LongestIdBeside("C:\\" + k232Name, "~3" + k232Name, kLeftover),
              UpdatedFiles("C:\\" + k232Name)),
    // ... first, so that their room is free for the copy.
    [] {
        Given given = Plus(Update(), Files{{Temporary(kDestination, 0, 900), kVersion2}});
        given.situation.freeBytes = 1;
        return UpdatedTo("LeftoversMakeRoomForTheCopy", given, UpdatedFiles());
    }(),
    // Where the system gives no final path, the program path is taken as it is, and a file
    // of the updater's name, which may be a link that leads elsewhere, stays.
    Updated("FinalPathsUnknownLeftoverStays",
            Faults(Plus(Update(), Files{{Temporary(kDestination, 0, 900), kLeftover}}),
                   {Fail("GetFinalPathNameByHandleA", kErrorAccessDenied)})),
    // A leftover that another program holds open can't be deleted: it stays.
    Updated("LeftoverHeldOpenStays",
            Holds(Plus(Update(), Files{{Temporary(kDestination, 0, 900), kLeftover}}),
                  {HeldWithoutSharing(Temporary(kDestination, 0, 900))})),
    // The new file named like a leftover is held open by the run: the clean-up can't remove it.
    Updated("NewFileNamedLikeALeftoverStays", Update(Temporary(kDestination, 0, 900))),
    // ... nor the failed copy's clean-up, where the new file has this run's temporary name.
    Failed("NewFileNamedLikeTheTemporaryFileStays",
           Faults(Update(kTemporary0),
                  {FailNth("WriteFile", 0, 0, kErrorDiskFull, Temporary(kDestination, 1)),
                   FailNth("WriteFile", 0, 0, kErrorDiskFull, Temporary(kDestination, 2))}),
           kErrorDiskFull),
    // A folder whose name ends in a double-byte character whose second byte is 0x5C (as ソ in
    // code page 932): its final path ends in that byte, and its leftovers go all the same.
    [] {
        const std::string folder = "N:\\\x83\\\\";
        Given given = Plus(Update(kSource, folder + "app.exe"),
                           Files{{folder + "app.exe.update-900-0.tmp", kLeftover}});
        given.situation.leadBytes = "\x83";
        return UpdatedTo("LeftoversBesideAFolderEndingInA5CTrailByte", given,
                         Files{{kSource, kVersion2}, {folder + "app.exe", kVersion2}});
    }(),
    // A leftover that is read-only loses that attribute and goes; one held open stays as it is.
    UpdatedTo("ReadOnlyLeftoverRemoved",
              ReadOnly(Plus(Update(), Files{{Temporary(kDestination, 0, 900), kLeftover}}),
                       {Temporary(kDestination, 0, 900)}),
              UpdatedFiles()),
    Updated("ReadOnlyLeftoverHeldStays",
            Holds(ReadOnly(Plus(Update(), Files{{Temporary(kDestination, 0, 900), kLeftover}}),
                           {Temporary(kDestination, 0, 900)}),
                  {HeldWithoutSharing(Temporary(kDestination, 0, 900))})),
    // Wine (as a user who is not root) opens no read-only file with FILE_WRITE_ATTRIBUTES, but
    // clears the attribute through a handle with delete access alone: the leftover, opened again
    // so, goes all the same.
    [] {
        Given given = ReadOnly(Plus(Update(), Files{{Temporary(kDestination, 0, 900), kLeftover}}),
                               {Temporary(kDestination, 0, 900)});
        given.situation.writeAttributesChecked = false;
        return UpdatedTo("ReadOnlyLeftoverRemovedUnderWinesRules", given, UpdatedFiles());
    }(),
    // Where Windows refuses that access (the leftover's permissions, say), the handle with delete
    // access alone can't clear the attribute: the read-only leftover stays, a writable one goes.
    Updated("ReadOnlyLeftoverWithoutAttributeAccessStays",
            Faults(ReadOnly(Plus(Update(), Files{{Temporary(kDestination, 0, 900), kLeftover}}),
                            {Temporary(kDestination, 0, 900)}),
                   {FailNth("CreateFileA", 0, 1, kErrorAccessDenied,
                            Temporary(kDestination, 0, 900))})),
    UpdatedTo("LeftoverWithoutAttributeAccessRemoved",
              Faults(Plus(Update(), Files{{Temporary(kDestination, 0, 900), kLeftover}}),
                     {FailNth("CreateFileA", 0, 1, kErrorAccessDenied,
                              Temporary(kDestination, 0, 900))}),
              UpdatedFiles()),
    // A link named like a leftover is no file of the updater's, wherever it leads: neither it
    // nor its target is touched, whether the system shows it as a reparse point or not.
    Updated("LinkNamedLikeALeftoverStays",
            Links(Plus(Update(), Files{{"C:\\data\\notes.txt", kTaken}}),
                  Files{{Temporary(kDestination, 0, 900), "C:\\data\\notes.txt"}}, false)),
    Updated("LinkShownAsAReparsePointStays",
            Links(Plus(Update(), Files{{"C:\\data\\notes.txt", kTaken}}),
                  Files{{Temporary(kDestination, 0, 900), "C:\\data\\notes.txt"}}, true)),
    // ... nor a link to a file beside it whose name begins with the link's.
    Updated("LinkToAFileWhoseNameBeginsWithTheLinksStays",
            Links(Plus(Update(), Files{{Temporary(kDestination, 0, 900) + ".notes", kTaken}}),
                  Files{{Temporary(kDestination, 0, 900), Temporary(kDestination, 0, 900) +
                                                              ".notes"}},
                  false)),
    // A read-only file reached through such a link stays, and stays read-only.
    Updated("ReadOnlyFileBehindALinkNamedLikeALeftoverStaysReadOnly",
            ReadOnly(Links(Plus(Update(), Files{{"C:\\data\\notes.txt", kTaken}}),
                           Files{{Temporary(kDestination, 0, 900), "C:\\data\\notes.txt"}}, false),
                     {"C:\\data\\notes.txt"})),
    // A link to a leftover beside it: the leftover goes by its own name, the link stays.
    UpdatedTo("LinkToALeftoverStays",
              Links(Plus(Update(), Files{{Temporary(kDestination, 0, 901), kLeftover}}),
                    Files{{Temporary(kDestination, 0, 900), Temporary(kDestination, 0, 901)}},
                    false),
              UpdatedFiles()),
    // Two runs for one program file: the other run holds its own file from its creation to its
    // rename, so this run neither removes it nor takes its name (short names carry no id).
    Updated("LiveRunsCopyStays", Holds(Plus(Update(), Files{{Temporary(kDestination, 0, 904),
                                                             kLeftover}}),
                                       {HeldByALiveRun(Temporary(kDestination, 0, 904))})),
    Updated("LiveRunsShortCopyStaysAndIsPassedOver",
            Holds(Plus(Update(kSource, k258Destination), Files{{kLongFolder + "~0app.ex",
                                                                kLeftover}}),
                  {HeldByALiveRun(kLongFolder + "~0app.ex")})),
    // The new file as its downloader still holds it, writing: it can't be opened, and the box
    // says so. One that others only read is copied.
    Failed("NewFileHeldByItsDownloader",
           Holds(Update(), {ModelHold{kSource, kGenericWrite, kFileShareRead | kFileShareWrite, 0}}),
           kErrorSharingViolation, FileLine("Not Opened:", kSource)),
    Updated("NewFileReadByAnotherProgramCopied",
            Holds(Update(), {ModelHold{kSource, kGenericRead, kFileShareRead, 0}})),
    // The program path a symbolic link: the file it leads to is replaced, in another folder or
    // under another name beside it, its own leftovers removed there, and the link stays (the
    // promises check every link); the program restarts at the path given.
    UpdatedTo("ProgramPathALinkIntoAnotherFolder",
              Links(Plus(WithFiles(Update(), Files{{kSource, kVersion2},
                                                   {"C:\\real\\app-1.0.exe", kVersion1}}),
                         Files{{"C:\\real\\app-1.0.exe.update-900-0.tmp", kLeftover}}),
                    Files{{kDestination, "C:\\real\\app-1.0.exe"}}, false, {"C:\\app"}),
              Files{{kSource, kVersion2}, {"C:\\real\\app-1.0.exe", kVersion2}}),
    UpdatedTo("ProgramPathALinkBesideItsTarget",
              Links(WithFiles(Update(), Files{{kSource, kVersion2},
                                              {"C:\\app\\app-1.0.exe", kVersion1}}),
                    Files{{kDestination, "C:\\app\\app-1.0.exe"}}, true),
              Files{{kSource, kVersion2}, {"C:\\app\\app-1.0.exe", kVersion2}}),
    // Another spelling of the program path (other letter case, an 8.3 short folder name, a
    // "\\?\" prefix): the file system's own spelling names the run's files, so leftovers of a
    // run given any spelling go, also one named after the program file in other letters.
    UpdatedTo("ProgramPathInOtherLettersLeftoversOfEitherGo",
              SpelledProgram("C:\\APP\\APP.EXE", kDestination,
                             Files{{"C:\\APP", "C:\\app"}, {"C:\\app\\APP.EXE", kDestination}},
                             Files{{"C:\\app\\APP.EXE.update-900-0.tmp", kLeftover},
                                   {Temporary(kDestination, 0, 901), kLeftover}}),
              UpdatedFiles()),
    UpdatedTo("ProgramPathByItsShortNameLeftoversGo",
              SpelledProgram("C:\\PROGRA~1\\app.exe", "C:\\Program Files\\app.exe",
                             Files{{"C:\\PROGRA~1", "C:\\Program Files"}},
                             Files{{Temporary("C:\\Program Files\\app.exe", 0, 900), kLeftover}}),
              UpdatedFiles("C:\\Program Files\\app.exe")),
    UpdatedTo("ProgramPathWithLongPathPrefixLeftoversGo",
              Plus(Update(kSource, "\\\\?\\" + kDestination),
                   Files{{kDestination, kVersion1}, {Temporary(kDestination, 0, 900), kLeftover}}),
              UpdatedFiles()),
    UpdatedTo("ProgramFileAbsentWithLongPathPrefixLeftoversGo",
              Plus(Absent(Update(kSource, "\\\\?\\" + kDestination)),
                   Files{{Temporary(kDestination, 0, 900), kLeftover}}),
              UpdatedFiles()),
    // An empty program file, and one whose headers declare four data directories: neither can
    // carry a signature, so no signature is checked; the one that is no Windows program takes
    // any file, the Windows program a whole program.
    Updated("EmptyProgramFileUpdated", WithFiles(Update(), Files{{kSource, kVersion2},
                                                               {kDestination, ""}})),
    Updated("ProgramOfFourDirectoriesUpdated",
            WithFiles(Update(), Files{{kSource, ModelUnsignedProgram(kVersion2)},
                                      {kDestination, FourDirectories(ModelUnsignedProgram(kVersion1))}})),
    FailedNaming("ProgramOfFourDirectoriesRefusesText",
                 WithFiles(Update(), Files{{kSource, kVersion2},
                                           {kDestination, FourDirectories(ModelUnsignedProgram(kVersion1))}}),
                 kErrorBadExeFormat, kSource),
    // A Windows program is replaced only by a whole program of a machine the system runs: a
    // download cut short, a page of text or a build for a machine the system does not run is
    // refused, the copy checked where it would be renamed (the box names the new file).
    FailedNaming("NewFileCutShortRefused",
                 WithFiles(Update(), Files{{kSource, ModelUnsignedProgram(kVersion2).substr(0, 300)},
                                           {kDestination, ModelUnsignedProgram(kVersion1)}}),
                 kErrorBadExeFormat, kSource),
    FailedNaming("NewFileAWebPageRefused",
                 WithFiles(Update(), Files{{kSource, "<html>502 Bad Gateway</html>"},
                                           {kDestination, ModelUnsignedProgram(kVersion1)}}),
                 kErrorBadExeFormat, kSource),
    [] {
        Given given = WithFiles(Update(), Files{{kSource, ForMachine(kMachineX64, kVersion2)},
                                                {kDestination, ModelUnsignedProgram(kVersion1)}});
        given.situation.nativeMachine = kMachineX86;
        return Failed("NewFileForX64OnA32BitSystemRefused", given, kErrorExeMachineTypeMismatch);
    }(),
    Updated("NewFileForX64OnA64BitSystemUpdated",
            WithFiles(Update(), Files{{kSource, ForMachine(kMachineX64, kVersion2)},
                                      {kDestination, ModelUnsignedProgram(kVersion1)}})),
    // ... checked once the application has ended on the program file as it is then.
    UpdatedTo("ProgramFileNoLongerAWindowsProgramTakesAnyFile",
              Acts(WithFiles(Update(), Files{{kSource, kVersion2},
                                             {kDestination, ModelUnsignedProgram(kVersion1)}}),
                   {ReplacesTheProgramFile("a page of text")}),
              Files{{kSource, kVersion2}, {kDestination, kVersion2}}),
    FailedNamingTo("ProgramFileNowAWindowsProgramRefusesText",
                   Acts(Update(), {ReplacesTheProgramFile(ModelUnsignedProgram(kVersion1))}),
                   kErrorBadExeFormat, kSource, "",
                   Files{{kSource, kVersion2}, {kDestination, ModelUnsignedProgram(kVersion1)}}),
    // A program file that another program (a scanner, an indexer) holds with read, write and
    // delete sharing once the application has ended: replaced by the POSIX rename where the
    // system has it; where it has not, the plain rename is refused, and the box says so.
    Updated("ProgramFileHeldWithDeleteSharingReplaced",
            Holds(Update(), {ModelHold{kDestination, kGenericRead, kAllSharing, 0}})),
    [] {
        Given given = Holds(Update(), {ModelHold{kDestination, kGenericRead, kAllSharing, 0}});
        given.situation.posixRename = false;
        return Failed("ProgramFileHeldWithDeleteSharingWithoutPosixRename", given,
                      kErrorAccessDenied);
    }(),
    [] {
        Given given = Update();
        given.situation.posixRename = false;
        return Updated("SystemWithoutPosixRenameUpdates", given);
    }(),
    // A read-only new file is installed; the program file it becomes is not read-only.
    Updated("ReadOnlyNewFileInstalled", ReadOnly(Update(), {kSource})),

    // The check of a signed program's update: the program file names its publisher, before the
    // wait; the copy, flushed, must verify, be signed under that subject and carry a message
    // digest that matches its content.
    Updated("SamePublisherUpdated", Signed(kSignedProgram, kSignedUpdate)),
    Updated("SamePublisherSha1Updated", Offered(HashedWith(kCalgSha1))),
    Updated("SamePublisherSha512Updated", Offered(HashedWith(kCalgSha512))),
    Failed("NewFileUnsignedRefused", Signed(kSignedProgram, kUnsignedUpdate), kTrustNoSignature),
    Failed("NewFileNotAProgramRefused", Signed(kSignedProgram, kVersion2),
           kTrustSubjectFormUnknown),
    Failed("NewFileTamperedRefused", Offered(SignedBy(kPublisher, kTrustBadDigest)),
           kTrustBadDigest),
    Failed("NewFileExpiredRefused", Offered(SignedBy(kPublisher, kCertExpired)), kCertExpired),
    Failed("NewFileFromUntrustedRootRefusedByThePolicy",
           Offered(SignedBy(kPublisher, 0, kCertUntrustedRoot)), kCertUntrustedRoot),
    Failed("OtherPublisherRefused", Offered(SignedBy(kOtherPublisher)), kTrustSubjectNotTrusted),
    Failed("PublisherNameLongerRefused", Offered(SignedBy(kPublisher + "x")),
           kTrustSubjectNotTrusted),
    Failed("PublisherNameShorterRefused",
           Offered(SignedBy(kPublisher.substr(0, kPublisher.size() - 1))), kTrustSubjectNotTrusted),
    Failed("PublisherNameLastByteDiffersRefused",
           Offered(SignedBy(kPublisher.substr(0, kPublisher.size() - 1) + "f")),
           kTrustSubjectNotTrusted),
    // WinVerifyTrust trusts a forged file where the platform skips the digest: the run's own
    // comparison refuses it.
    Failed("ForgedFileRefused", Offered(Forged()), kTrustBadDigest),
    // The installed signature names the publisher only: whether it still verifies does not
    // matter.
    Updated("ExpiredProgramUpdatedByItsPublisher",
            Installed(SignedBy(kPublisher, kCertExpired), SignedBy(kPublisher))),
    Failed("ExpiredProgramRefusesAnotherPublisher",
           Installed(SignedBy(kPublisher, kCertExpired), SignedBy(kOtherPublisher)),
           kTrustSubjectNotTrusted),
    Updated("TamperedProgramUpdatedByItsPublisher",
            Installed(SignedBy(kPublisher, kTrustBadDigest), SignedBy(kPublisher))),
    Updated("UntrustedProgramUpdatedByItsPublisher",
            Installed(SignedBy(kPublisher, 0, kCertUntrustedRoot), SignedBy(kPublisher))),
    // The copy's chain must be whole whatever the policy answers: an impostor under the
    // publisher's exact subject, issued by an authority the signature leaves out (a partial
    // chain), is refused, and so are a chain with a signature that does not verify, one that
    // goes round in a circle and one that ends at a root nobody trusts. A revocation status
    // nobody asked for is no ground.
    Failed("ImpostorWithPartialChainRefused", Offered(WithChain(kCertTrustIsPartialChain)),
           kCertChaining),
    Failed("ChainSignatureInvalidRefused",
           Offered(WithChain(kCertTrustIsNotSignatureValid | kCertTrustIsPartialChain)),
           kTrustCertSignature),
    Failed("CyclicChainRefused", Offered(WithChain(kCertTrustIsCyclic)), kCertChaining),
    Failed("UntrustedRootThePolicyPassedRefused", Offered(WithChain(kCertTrustIsUntrustedRoot)),
           kCertUntrustedRoot),
    Updated("RevocationUnknownUpdated",
            Offered(WithChain(kRevocationStatusUnknown | kIsOfflineRevocation))),
    // The copy's certificate must allow code signing where it names its usages at all.
    Failed("ServerAuthenticationOnlyRefused", Offered(WithUsages(true, ModelServerAuthUsage())),
           kCertWrongUsage),
    Failed("EmptyUsageRefused", Offered(WithUsages(true, "")), kCertWrongUsage),
    Updated("ServerAuthenticationAndCodeSigningUpdated",
            Offered(WithUsages(true, ModelServerAuthUsage() + ModelCodeSigningUsage()))),
    Updated("CodeSigningAndServerAuthenticationUpdated",
            Offered(WithUsages(true, ModelCodeSigningUsage() + ModelServerAuthUsage()))),
    Updated("NoExtendedKeyUsageUpdated", Offered(WithUsages(false, ""))),
    // ... also where the extension is marked critical.
    Updated("CriticalCodeSigningUsageUpdated",
            Offered(WithCriticalUsages(ModelServerAuthUsage() + ModelCodeSigningUsage()))),
    Failed("CriticalServerAuthenticationOnlyRefused",
           Offered(WithCriticalUsages(ModelServerAuthUsage())), kCertWrongUsage),
    // A second entry after the first in either file, and entries of odd lengths (padded to 8
    // bytes in the table); signatures of the sizes real files have are rows of their own below.
    Updated("SecondEntriesIgnored", Installed(WithSecondEntry(), WithSecondEntry())),
    // The limit of a signature's block, 16 MiB, shown by a program whose entry claims a size
    // without the bytes: one byte over is refused before anything is allocated; at the limit
    // and one byte under, the block is allocated, and its read finds the file short.
    Failed("InstalledSignatureOneByteOver16MiBRefused",
           Signed(ProgramClaimingASignatureOf(16 * kKiB * kKiB + 1), kSignedUpdate),
           kErrorFileTooLarge),
    Failed("InstalledSignatureOf16MiBFoundShort",
           Signed(ProgramClaimingASignatureOf(16 * kKiB * kKiB), kSignedUpdate), kErrorHandleEof),
    Failed("InstalledSignatureOneByteUnder16MiBFoundShort",
           Signed(ProgramClaimingASignatureOf(16 * kKiB * kKiB - 1), kSignedUpdate),
           kErrorHandleEof),
    // A signature that can't be read refuses (read again after the wait); headers that can't
    // be read are a broken installation, which any new file repairs.
    Failed("GarbageSignatureProgramRefused",
           Signed(ModelGarbageSignature(kVersion1), kSignedUpdate), kCryptNoMatch),
    Updated("MalformedProgramTakesAnyFile",
            Signed(ModelMalformedProgram(kVersion1), "a page of text")),
    Updated("ProgramCutInsideItsHeadersTakesAnyFile",
            Signed(ModelUnsignedProgram(kVersion1).substr(0, 0x90), "a page of text")),
    // A program file whose certificate table the file's end cuts short, or whose first entry
    // holds no PKCS #7, is no unsigned one: its update is refused.
    Failed("ProgramEndingWhereItsTableStartsRefused",
           Signed(SignedProgramCutInItsTable(0), kSignedUpdate), kErrorHandleEof),
    Failed("ProgramCutWithinItsEntryHeaderRefused",
           Signed(SignedProgramCutInItsTable(4), kSignedUpdate), kErrorHandleEof),
    Failed("ProgramCutWithinItsEntryRefused",
           Signed(SignedProgramCutInItsTable(12), kSignedUpdate), kErrorHandleEof),
    Failed("ProgramOfAnEntryWithoutContentRefused",
           Signed(ProgramClaimingASignatureOf(0), kSignedUpdate), kErrorBadExeFormat),
    // A program file that carries no signature: no check of the new file, whatever it is.
    Updated("UnsignedProgramTakesASignedFile",
            Signed(kVersion1, ModelSignedProgram(kVersion2, SignedBy(kOtherPublisher)))),
    Updated("UnsignedProgramTakesAnUnsignedFile", Signed(kVersion1, kUnsignedUpdate)),
    Updated("UnsignedProgramTakesAForgedFile",
            Signed(kVersion1, ModelSignedProgram(kVersion2, Forged()))),
    Updated("EmptySecurityDirectoryIsUnsigned",
            Signed(ModelUnsignedProgram(kVersion1), kUnsignedUpdate)),
    Updated("TrustServicesMissingForAnUnsignedProgram",
            Faults(Update(), {Fail("LoadLibraryExA", kErrorModNotFound)})),
    // Where the system can't load the trust services, a signed program can't name its
    // publisher: refused with the loading error, after a second attempt.
    Failed("TrustServicesMissingForASignedProgram",
           SignedFault(Fail("LoadLibraryExA", kErrorModNotFound)), kErrorModNotFound),
    // The copy's faults keep the check's order: nothing is checked that was not copied.
    Failed("SignedThenCopyFails", SignedFault(Fail("WriteFile", kErrorDiskFull)), kErrorDiskFull),
    Failed("SignedThenReplaceFails",
           SignedFault(FailNth("SetFileInformationByHandle", 0, 2, kErrorAccessDenied)),
           kErrorAccessDenied),
    // The new file that is the program file itself, signed: it is let go before the rename.
    UpdatedTo("NewFileThatIsTheProgramFileUpdated",
              WithFiles(Update(kDestination, kDestination), Files{{kDestination, kSignedProgram}}),
              Files{{kDestination, kSignedProgram}}),
    // ... copied after the wait (its copy could not be created before it): its reads then are
    // the copy's, not a reading of its signature again.
    UpdatedTo("NewFileThatIsTheProgramFileCopiedAfterTheWait",
              Faults(WithFiles(Update(kDestination, kDestination),
                               Files{{kDestination, kSignedProgram}}),
                     {FailNth("CreateFileA", 0, 1, kErrorAccessDenied, kTemporary0)}),
              Files{{kDestination, kSignedProgram}}),
    UpdatedTo("UnsignedNewFileThatIsTheProgramFileUpdated",
              WithFiles(Update(kDestination, kDestination), Files{{kDestination, kVersion1}}),
              Files{{kDestination, kVersion1}}),
    // What is checked is what is installed: a new file swapped once the run lets it go changes
    // nothing, and one swapped in before the copy is what is checked.
    UpdatedTo("NewFileSwappedAfterTheCopyChangesNothing",
              Acts(Signed(kSignedProgram, kSignedUpdate),
                   {LetGo(kUnsignedUpdate)}),
              Files{{kSource, kUnsignedUpdate}, {kDestination, kSignedUpdate}}),
    FailedTo("NewFileSwappedBeforeTheCopyIsWhatIsChecked",
             Acts(Signed(kSignedProgram, kSignedUpdate),
                  {Swap("OpenProcess", "", kUnsignedUpdate)}),
             kTrustNoSignature, "", Files{{kSource, kUnsignedUpdate}, {kDestination, kSignedProgram}}),

    // The new file changed while the application closes. Where nobody writes it when the run
    // opens it, the run holds it so that nobody can from then on: a write while the application
    // closes is refused, whatever it would have done (its bytes, its size, its times), and what
    // is installed is what the new file holds once the application has ended.
    UpdatedTo("NewFileRewrittenOfTheSameSizeWhileHeldRefused",
              Acts(Update(), {Swap("FlushFileBuffers", "", "version 3")}), UpdatedFiles()),
    UpdatedTo("NewFileRewrittenLongerWhileHeldRefused",
              Acts(Update(), {Swap("FlushFileBuffers", "", kVersion2 + " and more")}),
              UpdatedFiles()),
    UpdatedTo("NewFileTruncatedAndRewrittenWhileHeldRefused",
              Acts(Update(), {Swap("FlushFileBuffers", "", ""),
                              Swap("WaitForSingleObject", "", "version 3")}),
              UpdatedFiles()),
    UpdatedTo("NewFileWrittenBetweenTheCopysLastReadAndItsFlushRefused",
              Acts(Update(), {Swap("WriteFile", "", "version 3")}), UpdatedFiles()),
    UpdatedTo("SignedNewFileRewrittenWhileHeldRefused",
              Acts(Signed(kSignedProgram, kSignedUpdate), {Swap("FlushFileBuffers", "", kUnsignedUpdate)}),
              Files{{kSource, kSignedUpdate}, {kDestination, kSignedUpdate}}),
    // Where its download is still being written when the run opens it (the application holds
    // it open for writing until it ends), the writer is not kept from it: the new file is
    // copied once the application has ended, the whole of it, or, for a signed program, refused
    // if that is not the publisher's; also where the writer keeps the file's size.
    UpdatedTo("NewFileWrittenWhileTheApplicationClosesInstalledWhole",
              Acts(WritingItsDownload(WithFiles(Update(), Files{{kSource, "version 2, its first half"},
                                                                {kDestination, kVersion1}})),
                   {WritesTheRest(kVersion2)}),
              UpdatedFiles()),
    UpdatedTo("NewFileRewrittenOfTheSameSizeByItsWriterInstalled",
              Acts(WritingItsDownload(Update()), {WritesTheRest("version 3")}),
              Files{{kSource, "version 3"}, {kDestination, "version 3"}}),
    FailedTo("NewFileWrittenWhileTheApplicationClosesIsWhatIsChecked",
             Acts(WritingItsDownload(Signed(kSignedProgram, kSignedUpdate)),
                  {WritesTheRest(kUnsignedUpdate)}),
             kTrustNoSignature, "", Files{{kSource, kUnsignedUpdate}, {kDestination, kSignedProgram}}),
    // ... and where it still writes once the application has ended, the box says so.
    Failed("NewFileStillWrittenAfterTheWait",
           Holds(Update(), {ModelHold{kSource, kGenericWrite, kFileShareRead, 0}}),
           kErrorSharingViolation, FileLine("Not Opened:", kSource)),

    // The program file changed while the application closes: the signer of the file the
    // update replaces decides, read again once the application has ended. A program replaced
    // by another publisher's refuses the new file; one that was unsigned and is now signed
    // takes only its publisher's file, checked then; one that is no longer signed takes any.
    FailedTo("ProgramFileReplacedByAnotherPublishersDuringTheWaitRefused",
             Acts(Signed(kSignedProgram, kSignedUpdate),
                  {ReplacesTheProgramFile(ModelSignedProgram(kVersion1, SignedBy(kOtherPublisher)))}),
             kTrustSubjectNotTrusted, "",
             Files{{kSource, kSignedUpdate},
                   {kDestination, ModelSignedProgram(kVersion1, SignedBy(kOtherPublisher))}}),
    FailedTo("UnsignedProgramFileReplacedBySignedOneDuringTheWaitRefusesAnUnsignedFile",
             Acts(Signed(kVersion1, kUnsignedUpdate), {ReplacesTheProgramFile(kSignedProgram)}),
             kTrustNoSignature, "", Files{{kSource, kUnsignedUpdate}, {kDestination, kSignedProgram}}),
    FailedTo("UnsignedProgramFileReplacedBySignedOneDuringTheWaitRefusesAnotherPublisher",
             Acts(Signed(kVersion1, ModelSignedProgram(kVersion2, SignedBy(kOtherPublisher))),
                  {ReplacesTheProgramFile(kSignedProgram)}),
             kTrustSubjectNotTrusted, "",
             Files{{kSource, ModelSignedProgram(kVersion2, SignedBy(kOtherPublisher))},
                   {kDestination, kSignedProgram}}),
    UpdatedTo("UnsignedProgramFileReplacedBySignedOneDuringTheWaitTakesItsPublishers",
              Acts(Signed(kVersion1, kSignedUpdate), {ReplacesTheProgramFile(kSignedProgram)}),
              Files{{kSource, kSignedUpdate}, {kDestination, kSignedUpdate}}),
    UpdatedTo("SignedProgramFileReplacedByItsPublishersOtherBuildUpdated",
              Acts(Signed(kSignedProgram, kSignedUpdate),
                   {ReplacesTheProgramFile(ModelSignedProgram("version 1.1", SignedBy(kPublisher)))}),
              Files{{kSource, kSignedUpdate}, {kDestination, kSignedUpdate}}),
    UpdatedTo("SignedProgramFileReplacedByUnsignedOneDuringTheWaitTakesAnyFile",
              Acts(Signed(kSignedProgram, kUnsignedUpdate),
                   {ReplacesTheProgramFile(ModelUnsignedProgram(kVersion1))}),
              Files{{kSource, kUnsignedUpdate}, {kDestination, kUnsignedUpdate}}),
    FailedTo("ProgramFileReplacedByOneWhoseSignatureCantBeReadRefused",
             Acts(Signed(kSignedProgram, kSignedUpdate),
                  {ReplacesTheProgramFile(ModelGarbageSignature(kVersion1))}),
             kCryptNoMatch, "",
             Files{{kSource, kSignedUpdate}, {kDestination, ModelGarbageSignature(kVersion1)}}),

    // A signature without a time stamp whose certificate expires while the application closes:
    // checked before the wait, it is checked again after it, and refused; with a time stamp it
    // stands. Its end is read in both of a certificate's time forms (UTCTime up to 2049,
    // GeneralizedTime from 2050), and the very second of its end counts as after it.
    Failed("SignerExpiringWhileTheApplicationClosesRefused",
           Offered(Expiring(20261231120100ull, 20261231120200ull, false)), kCertExpired),
    Updated("TimeStampedSignerExpiringWhileTheApplicationClosesUpdated",
            Offered(Expiring(20261231120100ull, 20261231120200ull, true))),
    Updated("SignerValidAfterTheWaitUpdated",
            Offered(Expiring(20261231120300ull, 20261231120200ull, false))),
    Failed("SignerEndingAtTheSecondOfTheWaitsEndRefused",
           Offered(Expiring(20261231120200ull, 20261231120200ull, false)), kCertExpired),
    Failed("SignerEndingIn2049WhileTheApplicationClosesRefused",
           Offered(Since(20491231235900ull, Expiring(20491231235959ull, 20500101000001ull, false))),
           kCertExpired),
    Failed("SignerEndingIn2050WhileTheApplicationClosesRefused",
           Offered(Since(20491231235900ull, Expiring(20500101000000ull, 20500101000001ull, false))),
           kCertExpired),
    Updated("SignerEndingIn2050ValidAfterTheWaitUpdated",
            Offered(Since(20491231235900ull, Expiring(20500101000100ull, 20500101000001ull, false)))),
    // A signed program file that its application moves away for a moment, while the updater
    // looks for it before the wait, is looked for again after the wait: that answer counts.
    // Not there both times, it is a first installation.
    [] {
        ModelAct back = {"WaitForSingleObject", "", 0, kDestination, kSignedProgram, 0};
        Given given = Acts(Absent(Signed(kSignedProgram, kUnsignedUpdate)), {back});
        return FailedTo("ProgramFileMovedAwayBeforeTheWaitLookedForAgain", given,
                        kTrustNoSignature, "",
                        Files{{kSource, kUnsignedUpdate}, {kDestination, kSignedProgram}});
    }(),
    // Not there once the application has ended, the program file is installed as a first
    // installation: the copy takes its name only while nothing has it, so a file put there since
    // (which the run has not looked at) stays.
    FailedTo("FileAppearingWhereNoProgramFileWasStays",
             Acts(Absent(Signed(kSignedProgram, kUnsignedUpdate)),
                  {ModelAct{"FlushFileBuffers", "", 0, kDestination, kSignedProgram, 0}}),
             kErrorAlreadyExists, "", Files{{kSource, kUnsignedUpdate}, {kDestination, kSignedProgram}}),
    UpdatedTo("ProgramFileMissingBothTimesInstalled",
              Absent(Signed(kSignedProgram, kUnsignedUpdate)),
              Files{{kSource, kUnsignedUpdate}, {kDestination, kUnsignedUpdate}}),
    // Where the system's text for a code has an insert, the file the failed step was on stands
    // in it: the program file for its reading and the rename, the new file for its opening,
    // its copying and the copy's creation, the temporary file for the flush, the check and its
    // own removal.
    FailedNaming("InsertNamesTheProgramFileRead",
                 Signed(ProgramClaimingASignatureOf(0), kSignedUpdate), kErrorBadExeFormat,
                 kDestination),
    FailedNaming("InsertNamesTheNewFileOpened",
                 Faults(Update(), {FailNth("CreateFileA", 0, 2, kErrorBadExeFormat, kSource)}),
                 kErrorBadExeFormat, kSource, FileLine("Not Opened:", kSource)),
    FailedNaming("InsertNamesTheCopyChecked",
                 SignedFault(FailNth("WinVerifyTrust", 0, 0, kErrorBadExeFormat)),
                 kErrorBadExeFormat, kTemporary1),
    FailedNaming("InsertNamesTheCopyFlushed",
                 Faults(Update(), {Fail("FlushFileBuffers", kErrorBadExeFormat)}),
                 kErrorBadExeFormat, kTemporary1, FileLine("Flush Failed:", kTemporary1)),
    FailedNaming("InsertNamesTheNewFileCopied",
                 Faults(Update(), {FailOn("ReadFile", "", kSource, 0, kErrorBadExeFormat)}),
                 kErrorBadExeFormat, kSource),
    FailedNaming("InsertNamesTheNewFileOfTheCopyCreated",
                 Faults(Update(), {FailNth("CreateFileA", 0, 0, kErrorBadExeFormat, kTemporary0)}),
                 kErrorBadExeFormat, kSource),
    // (The copy made while the application closed is checked again after it, as its signer's
    // certificate has ended meanwhile; that check fails, and the copy can't be removed.)
    FailedNamingTo("InsertNamesTheCopyCheckedAgainAndNotRemoved",
                   Faults(Offered(Expiring(20261231120100ull, 20261231120200ull, false)),
                          {FailNth("WinVerifyTrust", 2, 1, kErrorBadExeFormat),
                           Fail("SetFileInformationByHandle", kErrorAccessDenied)}),
                   kErrorBadExeFormat, kTemporary0, FileLine("Not Removed:", kTemporary0),
                   Files{{kSource, ModelSignedProgram(kVersion2, Expiring(20261231120100ull, 0,
                                                                          false).signature)},
                         {kDestination, kSignedProgram},
                         {kTemporary0, ModelSignedProgram(kVersion2, Expiring(20261231120100ull, 0,
                                                                              false).signature)}}),
    FailedNaming("InsertNamesTheProgramFileRenamed",
                 Faults(Update(), {FailNth("SetFileInformationByHandle", 0, 2, kErrorBadExeFormat)}),
                 kErrorBadExeFormat, kDestination),

    // Each call of the check failing, named by the part of the program file it is on. Where
    // the reading of the program file fails before the wait only, the reading after it decides
    // and the update goes through.
    Updated("ProgramOpenFailsOnce",
            SignedFault(FailNth("CreateFileA", 0, 1, kCallError, kDestination))),
    Updated("ProgramHeadersReadFailsOnce",
            SignedFault(FailOn("ReadFile", "headers", kDestination, 1, kCallError))),
    Updated("ProgramEntryHeaderReadFailsOnce",
            SignedFault(FailOn("ReadFile", "entry header", kDestination, 1, kCallError))),
    Updated("ProgramEntryReadFailsOnce",
            SignedFault(FailOn("ReadFile", "entry", kDestination, 1, kCallError))),
    Updated("ProgramDecodingFailsOnce", SignedFault(FailOn("CryptQueryObject", "", kDestination, 1, kCallError))),
    Updated("ProgramSignerInfoSizeFailsOnce",
            SignedFault(FailOn("CryptMsgGetParam", "signer certificate info size", kDestination, 1, kCallError))),
    Updated("ProgramSignerInfoFailsOnce",
            SignedFault(FailOn("CryptMsgGetParam", "signer certificate info", kDestination, 1, kCallError))),
    Updated("ProgramSignerCertificateFailsOnce",
            SignedFault(FailNth("CertGetSubjectCertificateFromStore", 0, 1, kCallError))),
    Updated("ProgramEntryBlockFailsOnce",
            SignedFault(FailOn("HeapAlloc", "entry block", kDestination, 1, kErrorNotEnoughMemory))),
    Updated("ProgramSignerInfoBlockFailsOnce",
            SignedFault(FailOn("HeapAlloc", "signer certificate info block", kDestination, 1, kErrorNotEnoughMemory))),
    // ... and after it too: refused with the failed call's code.
    Failed("ProgramOpenFailsTwice",
           SignedFault(FailNth("CreateFileA", 0, 0, kCallError, kDestination)), kCallError),
    Failed("ProgramReadFails", SignedFault(FailNth("ReadFile", 0, 0, kCallError, kDestination)),
           kCallError),
    Failed("ProgramDecodingFails", SignedFault(Fail("CryptQueryObject", kCallError)), kCallError),
    Failed("ProgramSignerInfoFails", SignedFault(Fail("CryptMsgGetParam", kCallError)), kCallError),
    Failed("ProgramSignerCertificateFails",
           SignedFault(Fail("CertGetSubjectCertificateFromStore", kCallError)), kCallError),
    Failed("NoRoomOnTheHeap", SignedFault(Fail("HeapAlloc", kCallError)), kErrorNotEnoughMemory),
    // The new file's opening, and each call of the copy's check, named by the part of the copy
    // it is on: refused with the call's code, or TRUST_E_FAIL where it gives none.
    Updated("NewFileOpenFailsOnceOpenedAfterTheWait",
            SignedFault(FailNth("CreateFileA", 0, 1, kCallError, kSource))),
    Failed("NewFileOpenFails", SignedFault(FailNth("CreateFileA", 0, 2, kCallError, kSource)),
           kCallError, FileLine("Not Opened:", kSource)),
    Failed("CopyVerifyFails", SignedFault(FailNth("WinVerifyTrust", 0, 0, kCallError)), kCallError),
    Updated("CopyVerifyFailsBeforeTheWaitOnly",
            SignedFault(FailNth("WinVerifyTrust", 0, 1, kCallError))),
    Failed("CopyChainMissing", SignedFault(Fail("WTHelperProvDataFromStateData", kCallError)),
           kTrustFailure),
    Failed("CopyPolicyCallFails", SignedFault(Fail("CertVerifyCertificateChainPolicy", kCallError)),
           kTrustFailure),
    Failed("CopyHeadersReadFails",
           SignedFaults(OnBothCopies("ReadFile", "headers", kCallError)), kCallError),
    Failed("CopyEntryHeaderReadFails",
           SignedFaults(OnBothCopies("ReadFile", "entry header", kCallError)), kCallError),
    Failed("CopyEntryReadFails", SignedFaults(OnBothCopies("ReadFile", "entry", kCallError)),
           kCallError),
    Failed("CopyDecodingFails", SignedFaults(OnBothCopies("CryptQueryObject", "", kCallError)),
           kCallError),
    Failed("CopyContentSizeFails", SignedFaults(OnBothCopies("CryptMsgGetParam", "content size", kCallError)),
           kCallError),
    Failed("CopyContentFails", SignedFaults(OnBothCopies("CryptMsgGetParam", "content", kCallError)),
           kCallError),
    Failed("CopySignerInfoSizeFails", SignedFaults(OnBothCopies("CryptMsgGetParam", "signer size", kCallError)),
           kCallError),
    Failed("CopySignerInfoFails", SignedFaults(OnBothCopies("CryptMsgGetParam", "signer", kCallError)),
           kCallError),
    Failed("CopyHashFails", SignedFault(Fail("CryptHashCertificate", kCallError)), kCallError),
    Failed("CopyHashFailsWithoutCode", SignedFault(Fail("CryptHashCertificate", 0)), kTrustFailure),
    Failed("CopyEntryBlockFails", SignedFaults(OnBothCopies("HeapAlloc", "entry block", kCallError)),
           kErrorNotEnoughMemory),
    Failed("CopyContentBlockFails", SignedFaults(OnBothCopies("HeapAlloc", "content block", kCallError)),
           kErrorNotEnoughMemory),
    Failed("CopySignerInfoBlockFails", SignedFaults(OnBothCopies("HeapAlloc", "signer block", kCallError)),
           kErrorNotEnoughMemory),
    // The chain built while the application closes only saves time: where it fails, nothing
    // changes.
    Updated("ChainBuiltBeforeTheWaitFails",
            SignedFault(Fail("CertGetCertificateChain", kCallError))),
};

// What the user finds after the row's run, and the promises about its calls.
void CheckOutcome(const RunRow& row) {
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, row.given.situation);

    const int status = RestrictDllSearchThenRun(&platform);

    EXPECT_EQ(row.status, status);
    ASSERT_EQ(row.boxes.size(), model.boxes.size());
    for (size_t i = 0; i < row.boxes.size(); ++i) {
        EXPECT_EQ(row.boxes[i].caption, model.boxes[i].caption) << "box " << i;
        EXPECT_EQ(row.boxes[i].text, model.boxes[i].text) << "box " << i;
        EXPECT_EQ(row.boxes[i].type, model.boxes[i].type) << "box " << i;
    }
    EXPECT_EQ(row.started.empty() ? std::vector<std::string>()
                                  : std::vector<std::string>{row.started},
              model.startedPaths);
    // (Once the updater has ended, and its handles with it: a file whose last handle's close
    // failed goes then.)
    EXPECT_EQ(row.files, ModelFiles(ModelKilled(model.world, false)));
    EXPECT_EQ(std::vector<std::string>(), BrokenPromises(model, row.given.request));
    // A fault that fails no call would make its row pass for nothing.
    for (size_t i = 0; i < row.given.situation.faults.size(); ++i) {
        EXPECT_GT(model.faultCalls[i], row.given.situation.faults[i].skip)
            << "fault " << i << " (" << row.given.situation.faults[i].call << ") failed no call";
    }
    FinishModelPlatform(&model);
}

void CheckKilledAndCut(const RunRow& row) {
    EXPECT_EQ(std::vector<std::string>(),
              BrokenByKillsAndPowerCuts(row.given.situation, row.given.request, &row.files));
}

class RunTest : public ::testing::TestWithParam<RunRow> {};

TEST_P(RunTest, WhatTheUserFinds) {
    CheckOutcome(GetParam());
}

TEST_P(RunTest, KilledOrCutOffAfterEveryCall) {
    CheckKilledAndCut(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, RunTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RunRow>& info) {
                             return std::string(info.param.name);
                         });

// Signatures of any size a real file has: page hashes of a 64 MiB program (about 600 KB, a
// signed content far over 4 KiB and a table over 64 KiB) in the new file, a 117 KB table in the
// installed program. Above 16 MiB a signature is taken for no real one: refused before anything
// is allocated. (Rows of their own, so that only their tests build the files.)
TEST(LargeSignatures, OfAnySizeARealFileHas) {
    const RunRow rows[] = {
        Updated("PageHashesOf64MiBUpdated", Offered(WithPageHashes(600 * kKiB))),
        Updated("InstalledTableOf117KBUpdated",
                Installed(WithPageHashes(117 * kKiB), SignedBy(kPublisher))),
    };
    for (const RunRow& row : rows) {
        SCOPED_TRACE(row.name);
        CheckOutcome(row);
        CheckKilledAndCut(row);
    }
}

// The updater's limit, in a whole run: a new file signed with 16 MiB of page hashes is
// refused. (Its kills and power cuts are those of CopyEntryBlockFails, whose copy is refused
// at the same step, the block for its signature, on a small world.)
TEST(LargeSignatures, Over16MiBRefused) {
    CheckOutcome(Failed("SignatureOver16MiBRefused", Offered(WithPageHashes(16 * kKiB * kKiB)),
                        kErrorFileTooLarge));
}

// The largest block of the heap a whole run allocates where the new file is signed with
// pageHashBytes of page hashes: its signature's entry, read by the copy's check.
uint32_t LargestBlockOfARun(size_t pageHashBytes) {
    ModelPlatform model;
    Platform platform =
        StartModelPlatform(&model, Offered(WithPageHashes(pageHashBytes)).situation);
    RestrictDllSearchThenRun(&platform);
    uint32_t largest = 0;
    for (size_t i = 0; i < model.events.size(); ++i) {
        if (model.events[i].call == "HeapAlloc" && model.events[i].flags > largest) {
            largest = model.events[i].flags;
        }
    }
    FinishModelPlatform(&model);
    return largest;
}

// The limit the run gives the copy's check, to the byte: a new file whose signature's largest
// part takes exactly 16 MiB is installed, one whose part takes a byte more is refused. (A run
// each, on the largest worlds of the suite.)
TEST(LargeSignatures, AtThe16MiBLimitTakenOneByteOverRefused) {
    const size_t overhead = LargestBlockOfARun(kKiB) - kKiB;
    ASSERT_EQ(overhead, LargestBlockOfARun(2 * kKiB) - 2 * kKiB);
    const size_t atTheLimit = 16 * kKiB * kKiB - overhead;
    CheckOutcome(Updated("SignatureAtThe16MiBLimitUpdated", Offered(WithPageHashes(atTheLimit))));
    CheckOutcome(Failed("SignatureOneByteOver16MiBRefused", Offered(WithPageHashes(atTheLimit + 1)),
                        kErrorFileTooLarge));
}

// Checks the new file of a signed program's update as the copy is checked, each of its parts
// limited to maxBytes. Returns the check's answer; *largest receives the largest block the check
// allocated (0: none).
uint32_t CheckNewFileLimitedTo(uint32_t maxBytes, uint32_t* largest) {
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, Signed(kSignedProgram, kSignedUpdate).situation);
    InstalledSignature installed;
    ReadInstalledSignature(kDestination.c_str(), &platform, &installed, 0);
    const size_t before = model.events.size();
    PlatformHandle file = platform.CreateFileA(platform.context, kSource.c_str(), kGenericRead,
                                               kFileShareRead, kOpenExisting, 0);
    const uint32_t answer =
        CheckCopySignature(kSource.c_str(), file, &installed.publisher, maxBytes, &platform);
    *largest = 0;
    for (size_t i = before; i < model.events.size(); ++i) {
        if (model.events[i].call == "HeapAlloc" && model.events[i].flags > *largest) {
            *largest = model.events[i].flags;
        }
    }
    FinishModelPlatform(&model);
    return answer;
}

// The limit on a small world: where every part of the signature fits the limit the check is
// given, it passes; where the largest takes one byte more, it is refused with
// ERROR_FILE_TOO_LARGE, nothing over the limit allocated; where the signature itself is over,
// before anything is allocated.
TEST(LargeSignatures, OverTheLimitRefusedBeforeItIsAllocated) {
    uint32_t largest = 0;
    ASSERT_EQ(0u, CheckNewFileLimitedTo(kMaxSignatureBytes, &largest));
    const uint32_t parts = largest;
    ASSERT_LT(1u, parts);
    EXPECT_EQ(0u, CheckNewFileLimitedTo(parts, &largest));
    EXPECT_EQ(parts, largest);
    EXPECT_EQ(kErrorFileTooLarge, CheckNewFileLimitedTo(parts - 1, &largest));
    EXPECT_GT(parts, largest);
    EXPECT_EQ(kErrorFileTooLarge, CheckNewFileLimitedTo(1, &largest));
    EXPECT_EQ(0u, largest);
}

// The cut is exact: a failure text one byte over the limit loses exactly its last byte, and
// one at the limit loses nothing.
TEST(ComposedTextCut, CutsAfterExactly1023Bytes) {
    const size_t kFixed = std::string("\"a\" \"b\" 1\n\nCopy From:\n\ta\nTo:\n\tb\n\n").size();
    const struct {
        size_t systemTextBytes;
        size_t shownBytes;
    } kCuts[] = {{1023 - kFixed - 1, 1022}, {1023 - kFixed, 1023}, {1023 - kFixed + 1, 1023}};
    for (const auto& cut : kCuts) {
        Given given = Faults(Update("a", "b", 1), {Fail("WriteFile", kErrorAccessDenied)});
        given.situation.systemTexts[kErrorAccessDenied] =
            std::string(cut.systemTextBytes - 1, 'm') + "!";
        ModelPlatform model;
        Platform platform = StartModelPlatform(&model, given.situation);
        RestrictDllSearchThenRun(&platform);
        ASSERT_EQ(1u, model.boxes.size());
        EXPECT_EQ(cut.shownBytes, model.boxes[0].text.size()) << cut.systemTextBytes;
        bool endShown = model.boxes[0].text.back() == '!';
        EXPECT_EQ(cut.systemTextBytes + kFixed <= 1023, endShown) << cut.systemTextBytes;
        FinishModelPlatform(&model);
    }
}

} // namespace
