// Whole runs against the fake platform: for each situation, the calls in their order, the
// boxes byte for byte, and the exit status.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "expected_calls.h"
#include "fake_platform.h"
#include "update/composed_text.h"
#include "update/update_run.h"

namespace {

struct ExpectedBox {
    std::string text;
    std::string caption;
    uint32_t type;
};

struct RunCase {
    const char* name;
    std::string commandLine;
    int faults;
    uint32_t copyError;
    std::string systemText;
    std::vector<std::string> calls;
    std::vector<ExpectedBox> boxes;
    int status;
};

const std::string kUpdater = "C:\\dl\\updater.exe";
const std::string kSource = "C:\\dl\\new.exe";
const std::string kDestination = "C:\\app\\app.exe";
const std::string kArguments = "\"" + kSource + "\" \"" + kDestination + "\" 42";
const std::string kAccessDenied = "Access is denied.\r\n";

ExpectedBox SuccessBox() {
    return ExpectedBox{"The program was successfully updated.", "UPDATE", 0x40};
}

ExpectedBox InvalidBox(const std::string& arguments) {
    return ExpectedBox{InvalidText(arguments), "Error -- CopyFile failed.", 0x10};
}

ExpectedBox FailureBox(const std::string& arguments, const std::string& source,
                       const std::string& destination, const std::string& systemText) {
    return ExpectedBox{FailureText(arguments, source, destination, systemText),
                       "Error -- CopyFile failed.", 0x10};
}

// The calls of a run that waits for processId, copies and fails with code, and shows the
// system's text for it.
Calls CopyFailedCalls(uint32_t processId, const std::string& source, const std::string& destination,
                      uint32_t code) {
    return Join({Started(),
                 Waited(processId),
                 Checked(source, destination),
                 CopyToTemporaryFailed(source, destination),
                 {kNewFileClosed},
                 Reported(code, true)});
}

// The calls of a run that waits for processId, copies, shows the success box and restarts.
Calls UpdatedCalls(uint32_t processId, const std::string& source, const std::string& destination) {
    return Join({Started(),
                 Waited(processId),
                 Checked(source, destination),
                 Replaced(source, destination),
                 {kNewFileClosed},
                 Restarted(destination)});
}

// A replace through the temporary file temporary (a short name), after the search searched.
Calls ReplacedThrough(const Calls& searched, const std::string& source,
                      const std::string& destination, const std::string& temporary) {
    return Join(
        {searched,
         {"CopyFileA(" + source + "," + temporary + ",1)",
          "CreateFileA(" + temporary + ",0xC0000000,1,3)", "FlushFileBuffers(file2)",
          "CloseHandle(file2)", "MoveFileExA(" + temporary + "," + destination + ",0x00000009)"}});
}

// Long inputs for the cuts.
const std::string kLongSource = "C:\\" + std::string(505, 's');
const std::string kLongDestination = "D:\\" + std::string(505, 'd');
const std::string kLongArguments = "\"" + kLongSource + "\" \"" + kLongDestination + "\" 9";
const std::string kLongSystemText = std::string(1500, 'x') + "\r\n";
const std::string k600Destination = "D:\\" + std::string(597, 'p');
const std::string kCut600Destination = k600Destination.substr(0, 511);

const std::vector<RunCase> kRunCases = {
    // The road of a typical update.
    {"Typical",
     kUpdater + " " + kArguments,
     0,
     0,
     "",
     UpdatedCalls(42, kSource, kDestination),
     {SuccessBox()},
     0},
    {"QuotedUpdaterPathWithBlanks",
     "\"C:\\My Tools\\updater.exe\" \t  " + kArguments,
     0,
     0,
     "",
     UpdatedCalls(42, kSource, kDestination),
     {SuccessBox()},
     0},
    {"DestinationWithBlanks",
     kUpdater + " \"new app.exe\" \"C:\\My App\\my app.exe\" 7",
     0,
     0,
     "",
     UpdatedCalls(7, "new app.exe", "C:\\My App\\my app.exe"),
     {SuccessBox()},
     0},
    {"RelativePathsHandedOnUnchanged",
     kUpdater + " \"..\\new.exe\" \"app\" 7",
     0,
     0,
     "",
     UpdatedCalls(7, "..\\new.exe", "app"),
     {SuccessBox()},
     0},
    {"NegativeIdentifierIsItsPattern",
     kUpdater + " \"a\" \"b\" -4",
     0,
     0,
     "",
     UpdatedCalls(4294967292u, "a", "b"),
     {SuccessBox()},
     0},
    {"DestinationOf600BytesIsCut",
     kUpdater + " \"a\" \"" + k600Destination + "\" 3",
     0,
     0,
     "",
     Join({Started(),
           Waited(3),
           Checked("a", kCut600Destination),
           ReplacedThrough({"FindFirstFileA(D:\\*)"}, "a", kCut600Destination,
                           "D:\\~0" + std::string(253, 'p')),
           {kNewFileClosed},
           Restarted(kCut600Destination)}),
     {SuccessBox()},
     0},

    // The awaited process.
    {"ProcessCannotBeOpened",
     kUpdater + " " + kArguments,
     kOpenFails,
     0,
     "",
     Join({Started(),
           OpenFailed(42),
           Checked(kSource, kDestination),
           Replaced(kSource, kDestination),
           {kNewFileClosed},
           Restarted(kDestination)}),
     {SuccessBox()},
     0},
    {"WaitFails",
     kUpdater + " " + kArguments,
     kWaitFails,
     0,
     "",
     UpdatedCalls(42, kSource, kDestination),
     {SuccessBox()},
     0},

    // The updater's own id (the system ignores an id's two low bits) is never waited for.
    {"OwnProcessIdNotWaitedFor",
     kUpdater + " \"a\" \"b\" 4660",
     0,
     0,
     "",
     Join({Started(),
           NotWaited(),
           Checked("a", "b"),
           Replaced("a", "b"),
           {kNewFileClosed},
           Restarted("b")}),
     {SuccessBox()},
     0},
    {"OwnProcessIdWithLowBitsNotWaitedFor",
     kUpdater + " \"a\" \"b\" 4663",
     0,
     0,
     "",
     Join({Started(),
           NotWaited(),
           Checked("a", "b"),
           Replaced("a", "b"),
           {kNewFileClosed},
           Restarted("b")}),
     {SuccessBox()},
     0},
    {"NextProcessIdWaitedFor",
     kUpdater + " \"a\" \"b\" 4664",
     0,
     0,
     "",
     UpdatedCalls(4664, "a", "b"),
     {SuccessBox()},
     0},

    // Rejections: one box, nothing waited for or touched.
    {"RejectedGarbage",
     kUpdater + " garbage",
     0,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox("garbage")},
     1},
    {"RejectedEmpty", kUpdater, 0, 0, "", Join({Started(), {kErrorBoxCall}}), {InvalidBox("")}, 1},
    {"RejectedZeroIdentifier",
     kUpdater + " \"a\" \"b\" 0",
     0,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox("\"a\" \"b\" 0")},
     1},
    {"ArgumentsAloneLoseTheSource",
     kArguments,
     0,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox("\"" + kDestination + "\" 42")},
     1},
    {"RejectedWithDirectivesShownLiterally",
     kUpdater + " %s%n%x%p%%",
     0,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox("%s%n%x%p%%")},
     1},
    {"RejectedLongCut",
     kUpdater + " " + std::string(3000, 'z'),
     0,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox(std::string(3000, 'z'))},
     1},
    {"RejectedBoxFails",
     kUpdater + " x",
     kBoxFails,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox("x")},
     1},

    // Copy failures: the copy's own code, the system's text, then the text released.
    {"CopyFails",
     kUpdater + " " + kArguments,
     kCopyFails,
     5,
     kAccessDenied,
     CopyFailedCalls(42, kSource, kDestination, 5),
     {FailureBox(kArguments, kSource, kDestination, kAccessDenied)},
     2},
    {"CopyFailsWithoutSystemText",
     kUpdater + " " + kArguments,
     kCopyFails | kNoSystemText,
     3221225477u,
     "",
     Join({Started(),
           Waited(42),
           Checked(kSource, kDestination),
           CopyToTemporaryFailed(kSource, kDestination),
           {kNewFileClosed},
           Reported(3221225477u, false)}),
     {FailureBox(kArguments, kSource, kDestination,
                 "System error 3221225477 (0xC0000005); the system has no text for it.")},
     2},
    {"CopyFailsAndBoxFails",
     kUpdater + " " + kArguments,
     kCopyFails | kBoxFails,
     32,
     "Sharing violation.\r\n",
     CopyFailedCalls(42, kSource, kDestination, 32),
     {FailureBox(kArguments, kSource, kDestination, "Sharing violation.\r\n")},
     2},
    {"CopyFailsEmptyPaths",
     kUpdater + " \"\"\"\" 6",
     kCopyFails,
     3,
     "Path not found.\r\n",
     CopyFailedCalls(6, "", "", 3),
     {FailureBox("\"\"\"\" 6", "", "", "Path not found.\r\n")},
     2},
    {"CopyFailureShowsSkippedTextAsReceived",
     kUpdater + " \"a\" and then %s \"b\" 11 trailing \"c\"",
     kCopyFails,
     2,
     "File not found.\r\n",
     CopyFailedCalls(11, "a", "b", 2),
     {FailureBox("\"a\" and then %s \"b\" 11 trailing \"c\"", "a", "b", "File not found.\r\n")},
     2},
    {"CopyFailureDirectivesInPathsShownLiterally",
     kUpdater + " \"%s%n\" \"%x%p\" 8",
     kCopyFails,
     2,
     "File %1 not found.\r\n",
     CopyFailedCalls(8, "%s%n", "%x%p", 2),
     {FailureBox("\"%s%n\" \"%x%p\" 8", "%s%n", "%x%p", "File %1 not found.\r\n")},
     2},
    {"CopyFailureLongPathsCutAt1023",
     kUpdater + " " + kLongArguments,
     kCopyFails,
     5,
     kAccessDenied,
     Join({Started(),
           Waited(9),
           Checked(kLongSource, kLongDestination),
           {"FindFirstFileA(D:\\*)",
            "CopyFileA(" + kLongSource + ",D:\\~0" + std::string(253, 'd') + ",1)", "GetLastError",
            "DeleteFileA(D:\\~0" + std::string(253, 'd') + ")", kNewFileClosed},
           Reported(5, true)}),
     {FailureBox(kLongArguments, kLongSource, kLongDestination, kAccessDenied)},
     2},
    {"CopyFailureLongSystemTextLosesItsEnd",
     kUpdater + " " + kArguments,
     kCopyFails,
     5,
     kLongSystemText,
     CopyFailedCalls(42, kSource, kDestination, 5),
     {FailureBox(kArguments, kSource, kDestination, kLongSystemText)},
     2},

    // Faults at more than one point of the same run.
    {"ProcessCannotBeOpenedThenCopyFails",
     kUpdater + " " + kArguments,
     kOpenFails | kCopyFails,
     206,
     "The filename or extension is too long.\r\n",
     Join({Started(),
           OpenFailed(42),
           Checked(kSource, kDestination),
           CopyToTemporaryFailed(kSource, kDestination),
           {kNewFileClosed},
           Reported(206, true)}),
     {FailureBox(kArguments, kSource, kDestination, "The filename or extension is too long.\r\n")},
     2},
    {"WaitFailsThenCopyFails",
     kUpdater + " " + kArguments,
     kWaitFails | kCopyFails,
     32,
     "Sharing violation.\r\n",
     CopyFailedCalls(42, kSource, kDestination, 32),
     {FailureBox(kArguments, kSource, kDestination, "Sharing violation.\r\n")},
     2},
    {"CopyFailsWithCodeZeroAndNoText",
     kUpdater + " " + kArguments,
     kCopyFails | kNoSystemText,
     0,
     "",
     Join({Started(),
           Waited(42),
           Checked(kSource, kDestination),
           CopyToTemporaryFailed(kSource, kDestination),
           {kNewFileClosed},
           Reported(0u, false)}),
     {FailureBox(kArguments, kSource, kDestination,
                 "System error 0 (0x00000000); the system has no text for it.")},
     2},
    {"EveryCallOfAFailedCopyFails",
     kUpdater + " " + kArguments,
     kOpenFails | kCopyFails | kDeleteFails | kNoSystemText | kBoxFails,
     0xFFFFFFFFu,
     "",
     Join({Started(),
           OpenFailed(42),
           Checked(kSource, kDestination),
           CopyToTemporaryFailed(kSource, kDestination),
           {"GetLastError"},
           {kNewFileClosed},
           Reported(4294967295u, false)}),
     {FailureBox(kArguments, kSource, kDestination,
                 "System error 4294967295 (0xFFFFFFFF); the system has no text for it." +
                     FileLine("Not Removed:", TemporaryName(kDestination, 0)))},
     2},
    {"EveryCallOfAnUpdateFails",
     kUpdater + " " + kArguments,
     kOpenFails | kBoxFails | kExecFails,
     0,
     "",
     Join({Started(),
           OpenFailed(42),
           Checked(kSource, kDestination),
           Replaced(kSource, kDestination),
           {kNewFileClosed},
           Restarted(kDestination)}),
     {SuccessBox()},
     0},

    // After the copy.
    {"RestartFailsSilently",
     kUpdater + " " + kArguments,
     kExecFails,
     0,
     "",
     UpdatedCalls(42, kSource, kDestination),
     {SuccessBox()},
     0},
    // The DLL search is restricted first, before any box, on every system; where the system
    // lacks SetDefaultDllDirectories or the calls fail, the run is the same.
    {"SystemWithoutSetDefaultDllDirectories",
     kUpdater + " " + kArguments,
     kNoSetDefaultDllDirectories,
     0,
     "",
     UpdatedCalls(42, kSource, kDestination),
     {SuccessBox()},
     0},
    {"RejectionOnSystemWithoutSetDefaultDllDirectories",
     kUpdater + " garbage",
     kNoSetDefaultDllDirectories,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox("garbage")},
     1},
    {"DllSearchCallsFailChangeNothing",
     kUpdater + " " + kArguments,
     kDllSearchFails,
     0,
     "",
     UpdatedCalls(42, kSource, kDestination),
     {SuccessBox()},
     0},
    {"DllSearchCallsFailBeforeRejection",
     kUpdater + " garbage",
     kDllSearchFails,
     0,
     "",
     Join({Started(), {kErrorBoxCall}}),
     {InvalidBox("garbage")},
     1},
    {"DllSearchCallsFailBeforeCopyFailure",
     kUpdater + " " + kArguments,
     kDllSearchFails | kCopyFails,
     5,
     kAccessDenied,
     CopyFailedCalls(42, kSource, kDestination, 5),
     {FailureBox(kArguments, kSource, kDestination, kAccessDenied)},
     2},
    {"SuccessBoxFailsStillRestarts",
     kUpdater + " " + kArguments,
     kBoxFails,
     0,
     "",
     UpdatedCalls(42, kSource, kDestination),
     {SuccessBox()},
     0},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// The fake's script for a row: its command line, its faults, the failing step's code and the
// system's text for it.
FakeScript ScriptFor(const std::string& commandLine, int faults, uint32_t code,
                     const std::string& systemText) {
    FakeScript script = FakeScript();
    script.commandLine = commandLine;
    SetFakeFaults(&script, faults);
    script.copyError = code;
    script.replaceError = code;
    script.flushError = code;
    script.createFileError = code;
    script.systemText = systemText;
    return script;
}

// Checks a finished run against what a row expects.
void CheckRun(const std::vector<std::string>& calls, const std::vector<ExpectedBox>& boxes,
              int expectedStatus, int status, const FakePlatform& fake) {
    EXPECT_EQ(expectedStatus, status);
    EXPECT_EQ(calls, fake.calls);
    ASSERT_EQ(boxes.size(), fake.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, fake.boxes[i].text) << "box " << i;
        EXPECT_EQ(boxes[i].caption, fake.boxes[i].caption) << "box " << i;
        EXPECT_EQ(boxes[i].type, fake.boxes[i].type) << "box " << i;
        EXPECT_EQ(nullptr, fake.boxes[i].owner) << "box " << i;
        EXPECT_LE(fake.boxes[i].text.size(), 1023u) << "box " << i;
    }
    // Nothing left behind: the process handle is closed, the system text released once.
    EXPECT_EQ(0, fake.openHandles);
    EXPECT_EQ(0, fake.openFiles);
    EXPECT_EQ(fake.textsAllocated, fake.textsFreed);
    EXPECT_EQ(nullptr, fake.liveText);
}

class RunUpdateTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunUpdateTest, CallsBoxesAndStatus) {
    const RunCase& c = GetParam();
    FakeScript script = ScriptFor(c.commandLine, c.faults, c.copyError, c.systemText);
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    CheckRun(c.calls, c.boxes, c.status, status, fake);
    // A temporary file is left only where its removal failed.
    for (const auto& file : fake.files) {
        bool temporary = file.first.find(".update-") != std::string::npos;
        EXPECT_TRUE(!temporary || (c.faults & kDeleteFails) != 0) << file.first;
    }
    FinishFakePlatform(&fake);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunUpdateTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             return std::string(info.param.name);
                         });

// The program file's replacement: for each fault at each of its steps, the calls, the box,
// the status, and every file as it is afterwards. The program file is either as it was or a
// whole copy of the new version; the only files left behind are the run's own temporary file
// where its removal failed (the box says so) and files that are not known to be the updater's
// or that it can't remove.
typedef std::map<std::string, std::string> Files;

struct ReplaceCase {
    const char* name;
    std::string source;
    std::string destination;
    int faults;
    uint32_t code;                  // of the step that fails
    Files files;                    // before the run
    std::vector<std::string> held;  // files another program holds open
    std::vector<uint32_t> live;     // processes that live
    std::vector<std::string> steps; // the calls between the check and the new file's closing
    std::string systemText;         // the failure box's, or "" for the success box
    std::string boxEnd;             // what the failure box adds after the system's text
    Files filesAfter;
};

const std::string kVersion1 = "version 1";
const std::string kVersion2 = "version 2";
const std::string kTaken = "somebody's file";
const std::string kLongestDestination = "D:\\" + std::string(508, 'd');
const std::string kLeftover = "a copy left by a killed run";
// A program file at 258 bytes, and the short name beside it: "~", the attempt and as much of
// the program file's name as fits in 259 bytes.
const std::string kLongFolder = "C:\\" + std::string(247, 'f') + "\\";
const std::string k258Destination = kLongFolder + "app.exe";
const std::string k258Temporary = kLongFolder + "~0app.ex";
// A program file's name of 255 bytes, and its short name of 255 (cut by two bytes).
const std::string k255Name = std::string(251, 'n') + ".exe";
const std::string k255NameDestination = "N:\\" + k255Name;
const std::string k255NameTemporary = "N:\\~0" + k255Name.substr(0, 253);
// A name of double-byte characters (lead byte 0x83) whose trail bytes are backslashes: the
// folder is found whole, and the short name is cut between characters (252 bytes of the name,
// not 253).
const std::string kDoubleByteName = [] {
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "\x83\\";
    }
    return name + "a";
}();
const std::string kDoubleByteDestination = "N:\\" + kDoubleByteName;
const std::string kDoubleByteTemporary = "N:\\~0" + kDoubleByteName.substr(0, 252);
const std::string kDestinationInLongFolder =
    "C:\\" + std::string(255, 'f') + "\\" + std::string(40, 'g') + "\\app.exe";
// A program file whose name is of the short form's pattern, and is the short name of attempt 0
// for itself: it is neither removed nor copied to; attempt 1 is taken instead.
const std::string kShortPatternName = [] {
    std::string name;
    for (int i = 0; i < 127; ++i) {
        name += "~0";
    }
    return name + "~";
}();
const std::string kShortPatternDestination = "N:\\" + kShortPatternName;
const std::string kSourceLikeALeftover = "C:\\app\\app.exe.update-900-0.tmp";

Files Before(const std::string& destination) {
    return {{kSource, kVersion2}, {destination, kVersion1}};
}

Files UpdatedFiles(const std::string& destination) {
    return {{kSource, kVersion2}, {destination, kVersion2}};
}

// Names 0 to count - 1 taken by files that are not the run's.
Files WithTaken(Files files, const std::string& destination, int count) {
    for (uint32_t attempt = 0; attempt < static_cast<uint32_t>(count); ++attempt) {
        files[TemporaryName(destination, attempt)] = kTaken;
    }
    return files;
}

std::vector<std::string> TakenNames(const std::string& destination, int count) {
    std::vector<std::string> names;
    for (uint32_t attempt = 0; attempt < static_cast<uint32_t>(count); ++attempt) {
        names.push_back(TemporaryName(destination, attempt));
    }
    return names;
}

// The search beside destination that finds the program file and count taken names, each of
// which the run tries to remove (they bear its own id).
Calls SearchedTaken(const std::string& destination, int count) {
    std::vector<Calls> entries = {{}};
    for (uint32_t attempt = 0; attempt < static_cast<uint32_t>(count); ++attempt) {
        entries.push_back({Deleted(destination, attempt)});
    }
    return Searched(destination, entries);
}

// The calls of count attempts whose names are taken.
std::vector<std::string> TakenAttempts(const std::string& destination, int count) {
    std::vector<std::string> calls;
    for (uint32_t attempt = 0; attempt < static_cast<uint32_t>(count); ++attempt) {
        calls.push_back(CopiedToTemporary(kSource, destination, attempt));
        calls.push_back("GetLastError");
    }
    return calls;
}

// The check of whether a leftover's process lives.
Calls Looked(uint32_t processId) {
    return {Opened(processId), "WaitForSingleObject(process,0x00000000)", "CloseHandle(process)"};
}

const std::string kTemporary0 = TemporaryName(kDestination, 0);

// Leftovers beside C:\app\app.exe, in the order the search gives them (by name), and what
// becomes of each.
const Files kLeftovers = {
    {"C:\\app\\app.exe.update--0.tmp", kTaken},        // no id: not the updater's
    {"C:\\app\\app.exe.update-12-0.tmp.bak", kTaken},  // more after .tmp: not the updater's
    {"C:\\app\\app.exe.update-12-10.tmp", kTaken},     // two digits of attempt: not its
    {"C:\\app\\app.exe.update-4660-2.tmp", kLeftover}, // the run's own id: an ended run's
    {"C:\\app\\app.exe.update-900-0.tmp", kLeftover},  // of an ended process: removed
    {"C:\\app\\app.exe.update-907-3.tmp", kLeftover},  // of a live one (904 + 3): kept
    {"C:\\app\\other.exe.update-900-0.tmp", kTaken},   // another program file's
    {"C:\\app\\~5app.exe", kTaken},                    // the short form, where the long fits
                                                       // for every id: not the updater's
    {"C:\\app\\~xapp.exe", kTaken},                    // no attempt digit: not the updater's
};

Files Joined(Files files, const Files& more) {
    files.insert(more.begin(), more.end());
    return files;
}

Files Without(Files files, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        files.erase(names[i]);
    }
    return files;
}

const std::vector<ReplaceCase> kReplaceCases = {
    {"Updated",
     kSource,
     kDestination,
     0,
     0,
     Before(kDestination),
     {},
     {},
     Replaced(kSource, kDestination, 1),
     "",
     "",
     UpdatedFiles(kDestination)},
    {"ProgramFileAbsent",
     kSource,
     kDestination,
     0,
     0,
     {{kSource, kVersion2}},
     {},
     {},
     Replaced(kSource, kDestination),
     "",
     "",
     UpdatedFiles(kDestination)},

    // Every path the plain copy could replace: where the long temporary name would pass 259
    // bytes or its file name 255, the short one, in the same folder.
    {"ProgramPathOf258Bytes",
     kSource,
     k258Destination,
     0,
     0,
     Before(k258Destination),
     {},
     {},
     ReplacedThrough(Searched(k258Destination, 1), kSource, k258Destination, k258Temporary),
     "",
     "",
     UpdatedFiles(k258Destination)},
    // Beside such a program file a name of the short form is a leftover of the updater's.
    {"ShortLeftoverBesideALongPathRemoved",
     kSource,
     k258Destination,
     0,
     0,
     Joined(Before(k258Destination), {{kLongFolder + "~3app.ex", kLeftover}}),
     {},
     {},
     ReplacedThrough(Searched(k258Destination, {{}, {"DeleteFileA(" + kLongFolder + "~3app.ex)"}}),
                     kSource, k258Destination, k258Temporary),
     "",
     "",
     UpdatedFiles(k258Destination)},
    {"FileNameOf255Bytes",
     kSource,
     k255NameDestination,
     0,
     0,
     Before(k255NameDestination),
     {},
     {},
     ReplacedThrough(Searched(k255NameDestination, 1), kSource, k255NameDestination,
                     k255NameTemporary),
     "",
     "",
     UpdatedFiles(k255NameDestination)},
    {"DoubleByteNameCutBetweenCharacters",
     kSource,
     kDoubleByteDestination,
     0,
     0,
     Before(kDoubleByteDestination),
     {},
     {},
     // (The fake lists no entry whose name holds a backslash byte.)
     ReplacedThrough({"FindFirstFileA(N:\\*)"}, kSource, kDoubleByteDestination,
                     kDoubleByteTemporary),
     "",
     "",
     UpdatedFiles(kDoubleByteDestination)},
    {"DestinationOf511Bytes",
     kSource,
     kLongestDestination,
     0,
     0,
     Before(kLongestDestination),
     {},
     {},
     ReplacedThrough(Searched(kLongestDestination, 1), kSource, kLongestDestination,
                     "D:\\~0" + std::string(253, 'd')),
     "",
     "",
     UpdatedFiles(kLongestDestination)},
    {"ProgramFileNamedLikeItsShortName",
     kSource,
     kShortPatternDestination,
     0,
     0,
     Before(kShortPatternDestination),
     {},
     {},
     ReplacedThrough(Searched(kShortPatternDestination, 1), kSource, kShortPatternDestination,
                     "N:\\~1" + kShortPatternName.substr(0, 253)),
     "",
     "",
     UpdatedFiles(kShortPatternDestination)},
    // Beyond it: a folder whose path leaves no room for a name of the updater's. Nothing is
    // created.
    {"FolderTooLongForATemporaryName",
     kSource,
     kDestinationInLongFolder,
     0,
     206,
     Before(kDestinationInLongFolder),
     {},
     {},
     {},
     "The filename is too long.\r\n",
     "",
     Before(kDestinationInLongFolder)},

    // The copy to the temporary file fails: the partial copy goes, the program file stays.
    {"CopyToTemporaryFails",
     kSource,
     kDestination,
     kCopyFails,
     112,
     Before(kDestination),
     {},
     {},
     CopyToTemporaryFailed(kSource, kDestination, 1),
     "Disk full.\r\n",
     "",
     Before(kDestination)},
    {"CopyToTemporaryFailsProgramFileAbsent",
     kSource,
     kDestination,
     kCopyFails,
     3,
     {{kSource, kVersion2}},
     {},
     {},
     CopyToTemporaryFailed(kSource, kDestination),
     "Path not found.\r\n",
     "",
     {{kSource, kVersion2}}},
    // A removal that fails is not silent: the box names the file left behind.
    {"CopyToTemporaryFailsAndCleanUpFails",
     kSource,
     kDestination,
     kCopyFails | kDeleteFails,
     112,
     Before(kDestination),
     {},
     {},
     Join({CopyToTemporaryFailed(kSource, kDestination, 1), {"GetLastError"}}),
     "Disk full.\r\n",
     FileLine("Not Removed:", kTemporary0),
     Joined(Before(kDestination), {{kTemporary0, kFakePartialCopy}})},

    // The flush: its open or the flush itself fails; the copy goes, the box names it.
    {"FlushOpenFails",
     kSource,
     kDestination,
     kWriteOpenFails,
     5,
     Before(kDestination),
     {},
     {},
     Join({Searched(kDestination, 1),
           {CopiedToTemporary(kSource, kDestination, 0), Flushed(kDestination, 0)[0],
            "GetLastError", Deleted(kDestination, 0)}}),
     "Access denied.\r\n",
     FileLine("Flush Failed:", kTemporary0),
     Before(kDestination)},
    {"FlushFails",
     kSource,
     kDestination,
     kFlushFails,
     1117,
     Before(kDestination),
     {},
     {},
     Join({Searched(kDestination, 1),
           {CopiedToTemporary(kSource, kDestination, 0), Flushed(kDestination, 0)[0],
            Flushed(kDestination, 0)[1], "GetLastError", Flushed(kDestination, 0)[2],
            Deleted(kDestination, 0)}}),
     "I/O device error.\r\n",
     FileLine("Flush Failed:", kTemporary0),
     Before(kDestination)},
    {"FlushFailsAndCleanUpFails",
     kSource,
     kDestination,
     kFlushFails | kDeleteFails,
     1117,
     Before(kDestination),
     {},
     {},
     Join({Searched(kDestination, 1),
           {CopiedToTemporary(kSource, kDestination, 0), Flushed(kDestination, 0)[0],
            Flushed(kDestination, 0)[1], "GetLastError", Flushed(kDestination, 0)[2],
            Deleted(kDestination, 0), "GetLastError"}}),
     "I/O device error.\r\n",
     FileLine("Not Removed:", kTemporary0),
     Joined(Before(kDestination), {{kTemporary0, kVersion2}})},

    // The replace fails: the complete copy goes, the program file stays.
    {"ReplaceFails",
     kSource,
     kDestination,
     kReplaceFails,
     32,
     Before(kDestination),
     {},
     {},
     Join({Replaced(kSource, kDestination, 1), {"GetLastError", Deleted(kDestination, 0)}}),
     "Sharing violation.\r\n",
     "",
     Before(kDestination)},
    {"ReplaceFailsProgramFileAbsent",
     kSource,
     kDestination,
     kReplaceFails,
     5,
     {{kSource, kVersion2}},
     {},
     {},
     Join({Replaced(kSource, kDestination), {"GetLastError", Deleted(kDestination, 0)}}),
     "Access denied.\r\n",
     "",
     {{kSource, kVersion2}}},
    {"ReplaceFailsAndCleanUpFails",
     kSource,
     kDestination,
     kReplaceFails | kDeleteFails,
     5,
     Before(kDestination),
     {},
     {},
     Join({Replaced(kSource, kDestination, 1),
           {"GetLastError", Deleted(kDestination, 0), "GetLastError"}}),
     "Access denied.\r\n",
     FileLine("Not Removed:", kTemporary0),
     Joined(Before(kDestination), {{kTemporary0, kVersion2}})},
    {"ReplaceFailsDestinationOf511Bytes",
     kSource,
     kLongestDestination,
     kReplaceFails,
     5,
     Before(kLongestDestination),
     {},
     {},
     Join({ReplacedThrough(Searched(kLongestDestination, 1), kSource, kLongestDestination,
                           "D:\\~0" + std::string(253, 'd')),
           {"GetLastError", "DeleteFileA(D:\\~0" + std::string(253, 'd') + ")"}}),
     "Access denied.\r\n",
     "",
     Before(kLongestDestination)},

    // Names that another program holds are passed over, and the files that hold them never
    // touched (the clean-up's delete of them fails).
    {"TemporaryNameTaken",
     kSource,
     kDestination,
     0,
     0,
     WithTaken(Before(kDestination), kDestination, 1),
     TakenNames(kDestination, 1),
     {},
     Join({SearchedTaken(kDestination, 1),
           TakenAttempts(kDestination, 1),
           {CopiedToTemporary(kSource, kDestination, 1)},
           Flushed(kDestination, 1),
           {Moved(kDestination, 1)}}),
     "",
     "",
     WithTaken(UpdatedFiles(kDestination), kDestination, 1)},
    {"TemporaryNameTakenThenCopyFails",
     kSource,
     kDestination,
     kCopyFails,
     112,
     WithTaken(Before(kDestination), kDestination, 3),
     TakenNames(kDestination, 3),
     {},
     Join(
         {SearchedTaken(kDestination, 3),
          TakenAttempts(kDestination, 3),
          {CopiedToTemporary(kSource, kDestination, 3), "GetLastError", Deleted(kDestination, 3)}}),
     "Disk full.\r\n",
     "",
     WithTaken(Before(kDestination), kDestination, 3)},
    // The box names the last name tried, not the program file.
    {"EveryTemporaryNameTaken",
     kSource,
     kDestination,
     0,
     80,
     WithTaken(Before(kDestination), kDestination, 10),
     TakenNames(kDestination, 10),
     {},
     Join({SearchedTaken(kDestination, 10), TakenAttempts(kDestination, 10)}),
     "The file exists.\r\n",
     FileLine("Every Name Taken:", TemporaryName(kDestination, 9)),
     WithTaken(Before(kDestination), kDestination, 10)},

    // Leftovers of killed runs go before the copy: only names of the updater's for this program
    // file, and only where their process has ended.
    {"LeftoversRemoved",
     kSource,
     kDestination,
     0,
     0,
     Joined(Before(kDestination), kLeftovers),
     {},
     {904},
     Join({Searched(kDestination,
                    {{},
                     {},
                     {},
                     {},
                     {"DeleteFileA(C:\\app\\app.exe.update-4660-2.tmp)"},
                     Join({Looked(900), {"DeleteFileA(C:\\app\\app.exe.update-900-0.tmp)"}}),
                     Looked(907),
                     {},
                     {},
                     {}}),
           {CopiedToTemporary(kSource, kDestination, 0)},
           Flushed(kDestination, 0),
           {Moved(kDestination, 0)}}),
     "",
     "",
     Without(Joined(UpdatedFiles(kDestination), kLeftovers),
             {"C:\\app\\app.exe.update-4660-2.tmp", "C:\\app\\app.exe.update-900-0.tmp"})},
    // A leftover that another program holds open can't be deleted: it stays.
    {"LeftoverHeldOpenStays",
     kSource,
     kDestination,
     0,
     0,
     Joined(Before(kDestination), {{"C:\\app\\app.exe.update-900-0.tmp", kLeftover}}),
     {"C:\\app\\app.exe.update-900-0.tmp"},
     {},
     Join({Searched(kDestination,
                    {{}, Join({Looked(900), {"DeleteFileA(C:\\app\\app.exe.update-900-0.tmp)"}})}),
           {CopiedToTemporary(kSource, kDestination, 0)},
           Flushed(kDestination, 0),
           {Moved(kDestination, 0)}}),
     "",
     "",
     Joined(UpdatedFiles(kDestination), {{"C:\\app\\app.exe.update-900-0.tmp", kLeftover}})},
    // The new file named like a leftover is held open by the run: the clean-up can't remove it.
    {"NewFileNamedLikeALeftoverStays",
     kSourceLikeALeftover,
     kDestination,
     0,
     0,
     {{kSourceLikeALeftover, kVersion2}, {kDestination, kVersion1}},
     {},
     {},
     Join({Searched(kDestination,
                    {{}, Join({Looked(900), {"DeleteFileA(" + kSourceLikeALeftover + ")"}})}),
           {"CopyFileA(" + kSourceLikeALeftover + "," + kTemporary0 + ",1)"},
           Flushed(kDestination, 0),
           {Moved(kDestination, 0)}}),
     "",
     "",
     {{kSourceLikeALeftover, kVersion2}, {kDestination, kVersion2}}},
    // ... nor the failed copy's clean-up, where the new file has this run's temporary name.
    {"NewFileNamedLikeTheTemporaryFileStays",
     kTemporary0,
     kDestination,
     kCopyFails,
     112,
     {{kTemporary0, kVersion2}, {kDestination, kVersion1}},
     {},
     {},
     Join({Searched(kDestination, {{}, {Deleted(kDestination, 0)}}),
           {"CopyFileA(" + kTemporary0 + "," + kTemporary0 + ",1)", "GetLastError",
            "CopyFileA(" + kTemporary0 + "," + TemporaryName(kDestination, 1) + ",1)",
            "GetLastError", Deleted(kDestination, 1)}}),
     "Disk full.\r\n",
     "",
     {{kTemporary0, kVersion2}, {kDestination, kVersion1}}},
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplaceProgramFileTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceProgramFileTest, CallsBoxStatusAndFiles) {
    const ReplaceCase& c = GetParam();
    const std::string arguments = "\"" + c.source + "\" \"" + c.destination + "\" 42";
    FakeScript script = ScriptFor(kUpdater + " " + arguments, c.faults, c.code, c.systemText);
    script.files = c.files;
    script.heldFiles = c.held;
    script.liveProcessIds = c.live;
    script.leadBytes = "\x83";
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    Calls calls =
        Join({Started(), Waited(42), Checked(c.source, c.destination), c.steps, {kNewFileClosed}});
    std::vector<ExpectedBox> boxes;
    if (c.systemText.empty()) {
        Calls restarted = Restarted(c.destination);
        calls.insert(calls.end(), restarted.begin(), restarted.end());
        boxes.push_back(SuccessBox());
    } else {
        Calls reported = Reported(c.code, true);
        calls.insert(calls.end(), reported.begin(), reported.end());
        boxes.push_back(FailureBox(arguments, c.source, c.destination, c.systemText + c.boxEnd));
    }
    CheckRun(calls, boxes, c.systemText.empty() ? 0 : 2, status, fake);
    EXPECT_EQ(c.filesAfter, fake.files);
    EXPECT_EQ(0, fake.openSearches);
    FinishFakePlatform(&fake);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceProgramFileTest, ::testing::ValuesIn(kReplaceCases),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                             return std::string(info.param.name);
                         });

// The check of the new version. Where the program file is validly signed, only a new file
// signed by the same publisher replaces it: the new file is opened with read sharing only
// before its check and closed only once the copy has been made. Where the program file is not
// signed, nothing is checked but the program file. Each row gives the calls between
// the wait and the box, the code the box shows (0 for an update), and the files are checked:
// a refused update leaves every file as it was.
const std::string kPublisher = "CN=The Publisher, O=Example";
const std::string kOtherPublisher = "CN=Somebody Else, O=Example";
const uint32_t kBadDigest = 0x80096010u;     // TRUST_E_BAD_DIGEST
const uint32_t kUntrustedRoot = 0x800B0109u; // CERT_E_UNTRUSTEDROOT

struct SignatureCase {
    const char* name;
    int faults;
    uint32_t error; // the last error of a call that fails
    FakeSignature installed;
    FakeSignature offered;
    Calls steps;   // from after the wait to before the box
    uint32_t code; // in the failure box; 0: updated
};

FakeSignature Signed(const std::string& subject) {
    return FakeSignature{0, subject};
}

FakeSignature NotTrusted(uint32_t trust) {
    return FakeSignature{trust, ""};
}

// The signed check that passes, then the replace, then the new file let go.
Calls SignedAndReplaced() {
    return Join({UnsignedChecked(kDestination),
                 NewFileVerified(kSource),
                 Replaced(kSource, kDestination, 1),
                 {kNewFileClosed}});
}

// The signed check, refused for the new file.
Calls SignedAndRefused() {
    return Join({UnsignedChecked(kDestination), NewFileVerified(kSource), {kNewFileClosed}});
}

// An unsigned program file: the replace, then the new file let go.
Calls UnsignedReplaced() {
    return Join(
        {UnsignedChecked(kDestination), Replaced(kSource, kDestination, 1), {kNewFileClosed}});
}

const std::vector<SignatureCase> kSignatureCases = {
    {"SamePublisherUpdated", 0, 0, Signed(kPublisher), Signed(kPublisher), SignedAndReplaced(), 0},
    {"NewFileUnsignedRefused", 0, 0, Signed(kPublisher), NotTrusted(kTrustNoSignature),
     SignedAndRefused(), kTrustNoSignature},
    {"OtherPublisherRefused", 0, 0, Signed(kPublisher), Signed(kOtherPublisher), SignedAndRefused(),
     kTrustSubjectNotTrusted},
    {"PublisherNameLongerRefused", 0, 0, Signed(kPublisher), Signed(kPublisher + "x"),
     SignedAndRefused(), kTrustSubjectNotTrusted},
    {"PublisherNameShorterRefused", 0, 0, Signed(kPublisher),
     Signed(kPublisher.substr(0, kPublisher.size() - 1)), SignedAndRefused(),
     kTrustSubjectNotTrusted},
    {"PublisherNameLastByteDiffersRefused", 0, 0, Signed(kPublisher),
     Signed(kPublisher.substr(0, kPublisher.size() - 1) + "f"), SignedAndRefused(),
     kTrustSubjectNotTrusted},
    {"NewFileTamperedRefused", 0, 0, Signed(kPublisher), NotTrusted(kBadDigest), SignedAndRefused(),
     kBadDigest},
    {"NewFileFromUntrustedRootRefused", 0, 0, Signed(kPublisher), NotTrusted(kUntrustedRoot),
     SignedAndRefused(), kUntrustedRoot},

    // An unsigned program file: no check of the new file, whatever it is.
    {"UnsignedProgramTakesASignedFile", 0, 0, NotTrusted(kTrustNoSignature),
     Signed(kOtherPublisher), UnsignedReplaced(), 0},
    {"UnsignedProgramTakesATamperedFile", 0, 0, NotTrusted(kTrustNoSignature),
     NotTrusted(kBadDigest), UnsignedReplaced(), 0},
    {"ProgramFileOfNoSignableKind", 0, 0, NotTrusted(kTrustSubjectFormUnknown),
     NotTrusted(kTrustNoSignature), UnsignedReplaced(), 0},
    {"ProgramFileMissing", 0, 0, NotTrusted(kTrustFileNotFound), NotTrusted(kTrustNoSignature),
     UnsignedReplaced(), 0},
    {"ProgramFolderMissing", 0, 0, NotTrusted(kTrustPathNotFound), NotTrusted(kTrustNoSignature),
     UnsignedReplaced(), 0},

    {"ProgramFileMissingBareError", 0, 0, NotTrusted(2), NotTrusted(kTrustNoSignature),
     UnsignedReplaced(), 0},
    {"ProgramFolderMissingBareError", 0, 0, NotTrusted(3), NotTrusted(kTrustNoSignature),
     UnsignedReplaced(), 0},

    // A program file whose signature does not verify, or can't be read, is not taken for
    // unsigned.
    {"ProgramFileUnreadableRefused", 0, 0, NotTrusted(32), NotTrusted(kTrustNoSignature),
     Join({UnsignedChecked(kDestination), {kNewFileClosed}}), 32},
    {"ProgramFileAFolderRefused", 0, 0, NotTrusted(0x80070005u), NotTrusted(kTrustNoSignature),
     Join({UnsignedChecked(kDestination), {kNewFileClosed}}), 0x80070005u},
    {"ProgramFileTamperedRefused", 0, 0, NotTrusted(kBadDigest), Signed(kPublisher),
     Join({UnsignedChecked(kDestination), {kNewFileClosed}}), kBadDigest},
    {"ProgramFileFromUntrustedRootRefused", 0, 0, NotTrusted(kUntrustedRoot), Signed(kPublisher),
     Join({UnsignedChecked(kDestination), {kNewFileClosed}}), kUntrustedRoot},

    // The calls of the check that fail.
    {"TrustServicesCannotBeLoaded",
     kLoadFails,
     126,
     NotTrusted(kTrustNoSignature),
     NotTrusted(kTrustNoSignature),
     {TrustLoaded(), "GetLastError", kNewFileClosed},
     126},
    {"NewFileCannotBeOpened",
     kCreateFileFails,
     32,
     Signed(kPublisher),
     Signed(kPublisher),
     {"GetLastError"},
     32},
    {"SignedThenCopyFails", kCopyFails, 112, Signed(kPublisher), Signed(kPublisher),
     Join({UnsignedChecked(kDestination),
           NewFileVerified(kSource),
           CopyToTemporaryFailed(kSource, kDestination, 1),
           {kNewFileClosed}}),
     112},
    {"SignedThenReplaceFails", kReplaceFails, 5, Signed(kPublisher), Signed(kPublisher),
     Join({UnsignedChecked(kDestination),
           NewFileVerified(kSource),
           Replaced(kSource, kDestination, 1),
           {"GetLastError", Deleted(kDestination, 0), kNewFileClosed}}),
     5},
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class NewVersionCheckTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(NewVersionCheckTest, CallsBoxStatusAndFiles) {
    const SignatureCase& c = GetParam();
    const std::string systemText = "The system's text.\r\n";
    FakeScript script = ScriptFor(kUpdater + " " + kArguments, c.faults, c.error, systemText);
    script.loadError = c.error;
    script.createFileError = c.error;
    script.signatures[kDestination] = c.installed;
    script.signatures[kSource] = c.offered;
    script.files = Before(kDestination);
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    Calls calls = Join({Started(), Waited(42), {NewFileOpened(kSource)}, c.steps});
    std::vector<ExpectedBox> boxes;
    if (c.code == 0) {
        Calls restarted = Restarted(kDestination);
        calls.insert(calls.end(), restarted.begin(), restarted.end());
        boxes.push_back(SuccessBox());
    } else {
        Calls reported = Reported(c.code, true);
        calls.insert(calls.end(), reported.begin(), reported.end());
        boxes.push_back(FailureBox(kArguments, kSource, kDestination, systemText));
    }
    CheckRun(calls, boxes, c.code == 0 ? 0 : 2, status, fake);
    EXPECT_EQ(0, fake.openFiles);
    EXPECT_EQ(c.code == 0 ? UpdatedFiles(kDestination) : Before(kDestination), fake.files);
    FinishFakePlatform(&fake);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewVersionCheckTest, ::testing::ValuesIn(kSignatureCases),
                         [](const ::testing::TestParamInfo<SignatureCase>& info) {
                             return std::string(info.param.name);
                         });

// The cut is exact: a failure text one byte over the limit loses exactly its last byte, and
// one at the limit loses nothing.
TEST(ComposedTextCut, CutsAfterExactly1023Bytes) {
    const size_t kFixed = std::string("\"a\" \"b\" 1\n\nCopy From:\n\ta\nTo:\n\tb\n\n").size();
    const struct {
        size_t systemTextBytes;
        size_t shownBytes;
    } kCuts[] = {{1023 - kFixed - 1, 1022}, {1023 - kFixed, 1023}, {1023 - kFixed + 1, 1023}};
    for (const auto& cut : kCuts) {
        FakeScript script = FakeScript();
        script.commandLine = "u \"a\" \"b\" 1";
        script.copyFails = true;
        script.copyError = 5;
        script.systemText = std::string(cut.systemTextBytes - 1, 'm') + "!";
        FakePlatform fake;
        Platform platform = StartFakePlatform(&fake, script);
        RunUpdater(&platform);
        ASSERT_EQ(1u, fake.boxes.size());
        EXPECT_EQ(cut.shownBytes, fake.boxes[0].text.size()) << cut.systemTextBytes;
        bool endShown = fake.boxes[0].text.back() == '!';
        EXPECT_EQ(cut.systemTextBytes + kFixed <= 1023, endShown) << cut.systemTextBytes;
        FinishFakePlatform(&fake);
    }
}

} // namespace
