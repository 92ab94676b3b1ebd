// Whole runs against the fake platform: for each situation, the calls in their order, the
// boxes byte for byte, and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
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
    return Join({Started(), Waited(processId, UnsignedPrepared(source, destination)),
                 CopyFailed(), Reported(code, true)});
}

// The calls of a run that waits for processId, copies, shows the success box and restarts.
Calls UpdatedCalls(uint32_t processId, const std::string& source, const std::string& destination) {
    return Join({Started(), Waited(processId, UnsignedPrepared(source, destination)),
                 Replaced(destination, kNewVersionSize), Restarted(destination)});
}

// What is prepared beside a program file in folder, a path the expected calls can't cut (it
// holds double-byte characters), where the search finds nothing, temporary the copy created.
Calls PreparedInFolder(const std::string& source, const std::string& folder,
                       const std::string& temporary) {
    return {NewFileOpened(source),
            "CreateFileA(" + folder + ".,0x00000000,7,3,0x02000000)",
            "GetFinalPathNameByHandleA(file2)",
            "CloseHandle(file2)",
            "FindFirstFileA(" + folder + "*)",
            Created(temporary)};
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
           Waited(3, UnsignedPrepared("a", kCut600Destination, 0,
                                      "D:\\~0" + std::string(253, 'p'))),
           Replaced(kCut600Destination, kNewVersionSize), Restarted(kCut600Destination)}),
     {SuccessBox()},
     0},

    // The awaited process.
    {"ProcessCannotBeOpened",
     kUpdater + " " + kArguments,
     kOpenFails,
     0,
     "",
     Join({Started(), OpenFailed(42, UnsignedPrepared(kSource, kDestination)),
           Replaced(kDestination, kNewVersionSize), Restarted(kDestination)}),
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
     Join({Started(), NotWaited(UnsignedPrepared("a", "b")), Replaced("b", kNewVersionSize),
           Restarted("b")}),
     {SuccessBox()},
     0},
    {"OwnProcessIdWithLowBitsNotWaitedFor",
     kUpdater + " \"a\" \"b\" 4663",
     0,
     0,
     "",
     Join({Started(), NotWaited(UnsignedPrepared("a", "b")), Replaced("b", kNewVersionSize),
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
     Join({Started(), Waited(42, UnsignedPrepared(kSource, kDestination)), CopyFailed(),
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
     {FailureBox("\"%s%n\" \"%x%p\" 8", "%s%n", "%x%p", "File %s%n not found.\r\n")},
     2},
    {"CopyFailureLongPathsCutAt1023",
     kUpdater + " " + kLongArguments,
     kCopyFails,
     5,
     kAccessDenied,
     Join({Started(),
           Waited(9, UnsignedPrepared(kLongSource, kLongDestination, 0,
                                      "D:\\~0" + std::string(253, 'd'))),
           CopyFailed(),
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
     Join({Started(), OpenFailed(42, UnsignedPrepared(kSource, kDestination)),
           CopyFailed(), Reported(206, true)}),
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
     Join({Started(), Waited(42, UnsignedPrepared(kSource, kDestination)), CopyFailed(),
           Reported(0u, false)}),
     {FailureBox(kArguments, kSource, kDestination,
                 "System error 0 (0x00000000); the system has no text for it.")},
     2},
    {"EveryCallOfAFailedCopyFails",
     kUpdater + " " + kArguments,
     kOpenFails | kCopyFails | kDeleteFails | kNoSystemText | kBoxFails,
     0xFFFFFFFFu,
     "",
     Join({Started(), OpenFailed(42, UnsignedPrepared(kSource, kDestination)),
           CopyFailed(), Reported(4294967295u, false)}),
     {FailureBox(kArguments, kSource, kDestination,
                 "System error 4294967295 (0xFFFFFFFF); the system has no text for it." +
                     FileLine("Not Removed:", TemporaryName(kDestination, 0)))},
     2},
    {"EveryCallOfAnUpdateFails",
     kUpdater + " " + kArguments,
     kOpenFails | kBoxFails | kExecFails,
     0,
     "",
     Join({Started(), OpenFailed(42, UnsignedPrepared(kSource, kDestination)),
           Replaced(kDestination, kNewVersionSize), Restarted(kDestination)}),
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
    uint32_t code;                     // of the step that fails
    Files files;                       // before the run
    std::vector<std::string> held;     // files another program, or a live run, holds open
    std::vector<std::string> readOnly; // files with the read-only attribute
    Files links;                       // symbolic links among the files, to their targets
    Calls prepared;                    // the calls while the application closes, after the
                                       // program file's reading
    Calls steps;                       // the calls after the wait, up to the box
    std::string systemText;            // the failure box's, or "" for the success box
    std::string boxEnd;                // what the failure box adds after the system's text
    Files filesAfter;
    std::vector<std::string> readOnlyAfter;
};

const std::string kVersion1 = "version 1";
const std::string kVersion2 = "version 2";
const uint32_t kVersion2Size = 9;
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

// The calls of count attempts whose names are taken.
Calls TakenAttempts(const std::string& destination, int count) {
    Calls calls;
    for (uint32_t attempt = 0; attempt < static_cast<uint32_t>(count); ++attempt) {
        calls.push_back(CreatedFor(destination, attempt));
        calls.push_back("GetLastError");
    }
    return calls;
}

// The clean-up beside destination that finds the program file and count taken names, each of
// which it tries to open for deletion (they bear its own id), in vain: they are held; then
// the temporary file created under the first name free, where there is one.
Calls PreparedTaken(const std::string& destination, int count) {
    std::vector<Calls> entries = {{}};
    for (uint32_t attempt = 0; attempt < static_cast<uint32_t>(count); ++attempt) {
        entries.push_back({LeftoverOpened(TemporaryName(destination, attempt))});
    }
    Calls calls = Join({CleanedUp(kSource, destination, entries), TakenAttempts(destination, count)});
    if (count < 10) {
        calls.push_back(CreatedFor(destination, static_cast<uint32_t>(count)));
    }
    return calls;
}

// After the wait, a replace of the new file whose rename fails: its error fetched, the copy
// removed.
Calls RenameFailed(const std::string& destination) {
    return Join({Copied(kVersion2Size),
                 {kNewFileClosed, kFlushed, Renamed(destination)[0], "GetLastError"},
                 Removed()});
}

// After the wait, a flush that fails.
Calls FlushFailed() {
    return Join({Copied(kVersion2Size),
                 {kNewFileClosed, kFlushed, "GetLastError"},
                 Removed()});
}

const std::string kTemporary0 = TemporaryName(kDestination, 0);

// Leftovers beside C:\app\app.exe, in the order the search gives them (by name), and what
// becomes of each: any id goes where nobody holds the file, a live run holding its own.
const Files kLeftovers = {
    {"C:\\app\\app.exe.update--0.tmp", kTaken},        // no id: not the updater's
    {"C:\\app\\app.exe.update-12-0.tmp.bak", kTaken},  // more after .tmp: not the updater's
    {"C:\\app\\app.exe.update-12-10.tmp", kTaken},     // two digits of attempt: not its
    {"C:\\app\\app.exe.update-4660-2.tmp", kLeftover}, // the run's own id: an ended run's
    {"C:\\app\\app.exe.update-900-0.tmp", kLeftover},  // not held: removed
    {"C:\\app\\app.exe.update-907-3.tmp", kLeftover},  // held by a live run: kept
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

// Links named like leftovers: one to a file of that same name in another folder, one to
// another file in the program's own folder. Neither they nor what they lead to are removed.
const std::string kLinkElsewhere = "C:\\app\\app.exe.update-900-0.tmp";
const std::string kLinkBeside = "C:\\app\\app.exe.update-901-0.tmp";
const Files kLinks = {{kLinkElsewhere, "C:\\other\\app.exe.update-900-0.tmp"},
                      {kLinkBeside, "C:\\app\\readme.txt"}};
const Files kLinkedFiles = {{kLinkElsewhere, "a link"},
                            {kLinkBeside, "a link"},
                            {"C:\\other\\app.exe.update-900-0.tmp", kTaken},
                            {"C:\\app\\readme.txt", "the program's own file"}};
// A live run's copy under the short name of attempt 0 beside a program file of 258 bytes.
const std::string kLiveShortCopy = "another run's copy";

const std::vector<ReplaceCase> kReplaceCases = {
    {"Updated",
     kSource,
     kDestination,
     0,
     0,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kDestination),
     {}},
    {"ProgramFileAbsent",
     kSource,
     kDestination,
     0,
     0,
     {{kSource, kVersion2}},
     {},
     {},
     {},
     Prepared(kSource, kDestination),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kDestination),
     {}},
    // The copy reads at the file pointer, where the end gives no bytes, never the
    // ERROR_HANDLE_EOF a read at an offset gets there.
    {"CopyEndsWithoutTheEndOfFileError",
     kSource,
     kDestination,
     kEndFails,
     0,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kDestination),
     {}},
    // A new file from read-only media or an archive: the copy is a new file of the run's own,
    // not read-only, so it is flushed and installed, and the program file is not read-only.
    {"ReadOnlyNewFileInstalled",
     kSource,
     kDestination,
     0,
     0,
     Before(kDestination),
     {},
     {kSource},
     {},
     Prepared(kSource, kDestination, 1),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kDestination),
     {kSource}},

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
     {},
     Prepared(kSource, k258Destination, {{}}, k258Temporary),
     Replaced(k258Destination, kVersion2Size),
     "",
     "",
     UpdatedFiles(k258Destination),
     {}},
    // Beside such a program file a name of the short form is a leftover of the updater's.
    {"ShortLeftoverBesideALongPathRemoved",
     kSource,
     k258Destination,
     0,
     0,
     Joined(Before(k258Destination), {{kLongFolder + "~3app.ex", kLeftover}}),
     {},
     {},
     {},
     Prepared(kSource, k258Destination, {{}, LeftoverRemoved(kLongFolder + "~3app.ex")},
              k258Temporary),
     Replaced(k258Destination, kVersion2Size),
     "",
     "",
     UpdatedFiles(k258Destination),
     {}},
    // Two runs at once on a program file whose temporary names are short, and so bear no id:
    // the other run holds its copy from its creation to its rename, so this one neither removes
    // it nor creates its own under that name, and installs its own copy (through which it
    // renames), not the other's.
    {"LiveRunsShortCopyKept",
     kSource,
     k258Destination,
     0,
     0,
     Joined(Before(k258Destination), {{k258Temporary, kLiveShortCopy}}),
     {k258Temporary},
     {},
     {},
     Join({CleanedUp(kSource, k258Destination, {{}, {LeftoverOpened(k258Temporary)}}),
           {Created(k258Temporary), "GetLastError", Created(kLongFolder + "~1app.ex")}}),
     Replaced(k258Destination, kVersion2Size),
     "",
     "",
     Joined(UpdatedFiles(k258Destination), {{k258Temporary, kLiveShortCopy}}),
     {}},
    {"FileNameOf255Bytes",
     kSource,
     k255NameDestination,
     0,
     0,
     Before(k255NameDestination),
     {},
     {},
     {},
     Prepared(kSource, k255NameDestination, {{}}, k255NameTemporary),
     Replaced(k255NameDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(k255NameDestination),
     {}},
    // (The fake lists no entry whose name holds a backslash byte.)
    {"DoubleByteNameCutBetweenCharacters",
     kSource,
     kDoubleByteDestination,
     0,
     0,
     Before(kDoubleByteDestination),
     {},
     {},
     {},
     PreparedInFolder(kSource, "N:\\", kDoubleByteTemporary),
     Replaced(kDoubleByteDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kDoubleByteDestination),
     {}},
    {"DestinationOf511Bytes",
     kSource,
     kLongestDestination,
     0,
     0,
     Before(kLongestDestination),
     {},
     {},
     {},
     Prepared(kSource, kLongestDestination, {{}}, "D:\\~0" + std::string(253, 'd')),
     Replaced(kLongestDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kLongestDestination),
     {}},
    {"ProgramFileNamedLikeItsShortName",
     kSource,
     kShortPatternDestination,
     0,
     0,
     Before(kShortPatternDestination),
     {},
     {},
     {},
     Prepared(kSource, kShortPatternDestination, {{}}, "N:\\~1" + kShortPatternName.substr(0, 253)),
     Replaced(kShortPatternDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kShortPatternDestination),
     {}},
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
     CleanedUp(kSource, kDestinationInLongFolder, {{}}),
     {kNewFileClosed},
     "The filename is too long.\r\n",
     "",
     Before(kDestinationInLongFolder),
     {}},

    // The temporary file can't be created (a folder only administrators may write to): nothing
    // is left.
    {"TemporaryFileNotCreated",
     kSource,
     kDestination,
     kWriteOpenFails,
     5,
     Before(kDestination),
     {},
     {},
     {},
     Join({CleanedUp(kSource, kDestination, {{}}), {CreatedFor(kDestination, 0), "GetLastError"}}),
     {CreatedFor(kDestination, 0), "GetLastError", kNewFileClosed},
     "Access denied.\r\n",
     "",
     Before(kDestination),
     {}},
    // The copy into the temporary file fails: the partial copy goes, the program file stays.
    {"CopyToTemporaryFails",
     kSource,
     kDestination,
     kCopyFails,
     112,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     CopyFailed(kVersion2Size),
     "Disk full.\r\n",
     "",
     Before(kDestination),
     {}},
    {"CopyToTemporaryFailsProgramFileAbsent",
     kSource,
     kDestination,
     kCopyFails,
     3,
     {{kSource, kVersion2}},
     {},
     {},
     {},
     Prepared(kSource, kDestination),
     CopyFailed(kVersion2Size),
     "Path not found.\r\n",
     "",
     {{kSource, kVersion2}},
     {}},
    // A removal that fails is not silent: the box names the file left behind.
    {"CopyToTemporaryFailsAndCleanUpFails",
     kSource,
     kDestination,
     kCopyFails | kDeleteFails,
     112,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     CopyFailed(kVersion2Size),
     "Disk full.\r\n",
     FileLine("Not Removed:", kTemporary0),
     Joined(Before(kDestination), {{kTemporary0, kFakePartialCopy}}),
     {}},

    // The flush fails; the copy goes, the box names it.
    {"FlushFails",
     kSource,
     kDestination,
     kFlushFails,
     1117,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     FlushFailed(),
     "I/O device error.\r\n",
     FileLine("Flush Failed:", kTemporary0),
     Before(kDestination),
     {}},
    {"FlushFailsAndCleanUpFails",
     kSource,
     kDestination,
     kFlushFails | kDeleteFails,
     1117,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     FlushFailed(),
     "I/O device error.\r\n",
     FileLine("Not Removed:", kTemporary0),
     Joined(Before(kDestination), {{kTemporary0, kVersion2}}),
     {}},

    // The replace fails: the complete copy goes, the program file stays.
    {"ReplaceFails",
     kSource,
     kDestination,
     kReplaceFails,
     32,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     RenameFailed(kDestination),
     "Sharing violation.\r\n",
     "",
     Before(kDestination),
     {}},
    {"ReplaceFailsProgramFileAbsent",
     kSource,
     kDestination,
     kReplaceFails,
     5,
     {{kSource, kVersion2}},
     {},
     {},
     {},
     Prepared(kSource, kDestination),
     RenameFailed(kDestination),
     "Access denied.\r\n",
     "",
     {{kSource, kVersion2}},
     {}},
    {"ReplaceFailsAndCleanUpFails",
     kSource,
     kDestination,
     kReplaceFails | kDeleteFails,
     5,
     Before(kDestination),
     {},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     RenameFailed(kDestination),
     "Access denied.\r\n",
     FileLine("Not Removed:", kTemporary0),
     Joined(Before(kDestination), {{kTemporary0, kVersion2}}),
     {}},
    {"ReplaceFailsDestinationOf511Bytes",
     kSource,
     kLongestDestination,
     kReplaceFails,
     5,
     Before(kLongestDestination),
     {},
     {},
     {},
     Prepared(kSource, kLongestDestination, {{}}, "D:\\~0" + std::string(253, 'd')),
     RenameFailed(kLongestDestination),
     "Access denied.\r\n",
     "",
     Before(kLongestDestination),
     {}},
    // A program file that another program holds open, others allowed to read it only: the
    // rename over it is refused, the copy goes.
    {"ProgramFileHeldRenameRefused",
     kSource,
     kDestination,
     0,
     5,
     Before(kDestination),
     {kDestination},
     {},
     {},
     Prepared(kSource, kDestination, 1),
     RenameFailed(kDestination),
     "Access denied.\r\n",
     "",
     Before(kDestination),
     {}},

    // Names that another program or a live run holds are passed over, and the files that hold
    // them never touched (the clean-up's opening of them for deletion is refused).
    {"TemporaryNameTaken",
     kSource,
     kDestination,
     0,
     0,
     WithTaken(Before(kDestination), kDestination, 1),
     TakenNames(kDestination, 1),
     {},
     {},
     PreparedTaken(kDestination, 1),
     Join({Copied(kVersion2Size),
           {kNewFileClosed, kFlushed},
           Renamed(kDestination)}),
     "",
     "",
     WithTaken(UpdatedFiles(kDestination), kDestination, 1),
     {}},
    {"TemporaryNameTakenThenCopyFails",
     kSource,
     kDestination,
     kCopyFails,
     112,
     WithTaken(Before(kDestination), kDestination, 3),
     TakenNames(kDestination, 3),
     {},
     {},
     PreparedTaken(kDestination, 3),
     CopyFailed(kVersion2Size),
     "Disk full.\r\n",
     "",
     WithTaken(Before(kDestination), kDestination, 3),
     {}},
    // The box names the last name tried, not the program file.
    {"EveryTemporaryNameTaken",
     kSource,
     kDestination,
     0,
     80,
     WithTaken(Before(kDestination), kDestination, 10),
     TakenNames(kDestination, 10),
     {},
     {},
     PreparedTaken(kDestination, 10),
     Join({TakenAttempts(kDestination, 10), {kNewFileClosed}}),
     "The file exists.\r\n",
     FileLine("Every Name Taken:", TemporaryName(kDestination, 9)),
     WithTaken(Before(kDestination), kDestination, 10),
     {}},

    // Leftovers of killed runs go while the application closes: only names of the updater's
    // for this program file, and only where nobody holds them.
    {"LeftoversRemoved",
     kSource,
     kDestination,
     0,
     0,
     Joined(Before(kDestination), kLeftovers),
     {"C:\\app\\app.exe.update-907-3.tmp"},
     {},
     {},
     Prepared(kSource, kDestination,
              {{},
               {},
               {},
               {},
               LeftoverRemoved("C:\\app\\app.exe.update-4660-2.tmp"),
               LeftoverRemoved("C:\\app\\app.exe.update-900-0.tmp"),
               {LeftoverOpened("C:\\app\\app.exe.update-907-3.tmp")},
               {},
               {},
               {}}),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     Without(Joined(UpdatedFiles(kDestination), kLeftovers),
             {"C:\\app\\app.exe.update-4660-2.tmp", "C:\\app\\app.exe.update-900-0.tmp"}),
     {}},
    // A leftover that another program holds open can't be opened for deletion: it stays.
    {"LeftoverHeldOpenStays",
     kSource,
     kDestination,
     0,
     0,
     Joined(Before(kDestination), {{kSourceLikeALeftover, kLeftover}}),
     {kSourceLikeALeftover},
     {},
     {},
     Prepared(kSource, kDestination, {{}, {LeftoverOpened(kSourceLikeALeftover)}}),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     Joined(UpdatedFiles(kDestination), {{kSourceLikeALeftover, kLeftover}}),
     {}},
    // A read-only leftover loses that attribute, then goes; one that is held keeps both.
    {"ReadOnlyLeftoverRemoved",
     kSource,
     kDestination,
     0,
     0,
     Joined(Before(kDestination), {{kSourceLikeALeftover, kLeftover}}),
     {},
     {kSourceLikeALeftover},
     {},
     Prepared(kSource, kDestination, {{}, LeftoverRemoved(kSourceLikeALeftover, true)}),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     UpdatedFiles(kDestination),
     {}},
    {"ReadOnlyLeftoverHeldStays",
     kSource,
     kDestination,
     0,
     0,
     Joined(Before(kDestination), {{kSourceLikeALeftover, kLeftover}}),
     {kSourceLikeALeftover},
     {kSourceLikeALeftover},
     {},
     Prepared(kSource, kDestination, {{}, {LeftoverOpened(kSourceLikeALeftover)}}),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     Joined(UpdatedFiles(kDestination), {{kSourceLikeALeftover, kLeftover}}),
     {kSourceLikeALeftover}},
    // A symbolic link named like a leftover, shown as a plain file (as Wine shows it): its final
    // path is not the folder's and its name, so neither it nor what it leads to goes.
    {"LinksNamedLikeLeftoversStay",
     kSource,
     kDestination,
     0,
     0,
     Joined(Before(kDestination), kLinkedFiles),
     {},
     {},
     kLinks,
     Prepared(
         kSource, kDestination,
         {{},
          {LeftoverOpened(kLinkElsewhere), "GetFinalPathNameByHandleA(file2)",
           "CloseHandle(file2)"},
          {LeftoverOpened(kLinkBeside), "GetFinalPathNameByHandleA(file2)", "CloseHandle(file2)"},
          {}}),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     Joined(UpdatedFiles(kDestination), kLinkedFiles),
     {}},
    // The same links shown as reparse points (as Windows shows them): not even opened.
    {"ReparsePointsNamedLikeLeftoversStay",
     kSource,
     kDestination,
     kLinksShown,
     0,
     Joined(Before(kDestination), kLinkedFiles),
     {},
     {},
     kLinks,
     Prepared(kSource, kDestination, 4),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     Joined(UpdatedFiles(kDestination), kLinkedFiles),
     {}},
    // The new file named like a leftover is held open by the run: the clean-up can't remove it.
    {"NewFileNamedLikeALeftoverStays",
     kSourceLikeALeftover,
     kDestination,
     0,
     0,
     {{kSourceLikeALeftover, kVersion2}, {kDestination, kVersion1}},
     {},
     {},
     {},
     Prepared(kSourceLikeALeftover, kDestination, {{}, {LeftoverOpened(kSourceLikeALeftover)}}),
     Replaced(kDestination, kVersion2Size),
     "",
     "",
     {{kSourceLikeALeftover, kVersion2}, {kDestination, kVersion2}},
     {}},
    // ... nor is it taken for the run's own temporary file, where it has that name.
    {"NewFileNamedLikeTheTemporaryFileStays",
     kTemporary0,
     kDestination,
     kCopyFails,
     112,
     {{kTemporary0, kVersion2}, {kDestination, kVersion1}},
     {},
     {},
     {},
     Join({CleanedUp(kTemporary0, kDestination, {{}, {LeftoverOpened(kTemporary0)}}),
           {CreatedFor(kDestination, 0), "GetLastError", CreatedFor(kDestination, 1)}}),
     CopyFailed(kVersion2Size),
     "Disk full.\r\n",
     "",
     {{kTemporary0, kVersion2}, {kDestination, kVersion1}},
     {}},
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
    script.readOnlyFiles = c.readOnly;
    script.links = c.links;
    script.leadBytes = "\x83";
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    // A program file that is not there before the wait is looked for again after it.
    const bool present = c.files.count(c.destination) != 0;
    Calls calls =
        Join({Started(),
              Waited(42, Join({present ? UnsignedRead(c.destination) : MissingRead(c.destination),
                               c.prepared})),
              present ? Calls() : MissingRead(c.destination), c.steps});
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
    EXPECT_EQ(c.readOnlyAfter, fake.readOnlyFiles);
    EXPECT_EQ(0, fake.openSearches);
    FinishFakePlatform(&fake);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceProgramFileTest, ::testing::ValuesIn(kReplaceCases),
                         [](const ::testing::TestParamInfo<ReplaceCase>& info) {
                             return std::string(info.param.name);
                         });

// The check of a signed program's update. Before the wait, the program file names its
// publisher (its signer's subject, from the signature it carries); after the copy and its
// flush, the run's own copy must verify in full, be signed under that subject and carry a
// message digest that matches its signed content. The installed signature itself is never
// verified. Each row gives the calls between the command line and the box, the code the box
// shows (0 for an update), and the files are checked: a refused update leaves every file as it
// was, the run's copy removed.
const std::string kPublisher = "CN=The Publisher, O=Example";
const std::string kOtherPublisher = "CN=Somebody Else, O=Example";
const uint32_t kUntrustedRoot = 0x800B0109u;      // CERT_E_UNTRUSTEDROOT
const uint32_t kExpired = 0x800B0101u;            // CERT_E_EXPIRED
const uint32_t kNoMatch = 0x80092009u;            // CRYPT_E_NO_MATCH
const uint32_t kRevocationStatusUnknown = 0x40u;  // CERT_TRUST_REVOCATION_STATUS_UNKNOWN
const uint32_t kIsOfflineRevocation = 0x1000000u; // CERT_TRUST_IS_OFFLINE_REVOCATION
const std::string kCopy = TemporaryName(kDestination, 0);
const size_t kKiB = 1024;
// Extended key usages, as DER object identifiers: code signing, server authentication.
const std::string kCodeSigningUsage("\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x03", 10);
const std::string kServerAuthUsage("\x06\x08\x2B\x06\x01\x05\x05\x07\x03\x01", 10);

// A signature; the program file's and the new file's are given by their contents. Its
// certificate allows code signing, and its chain is whole.
FakeSignature SignedBy(const std::string& subject, uint32_t trust = 0, uint32_t policyError = 0) {
    FakeSignature signature = FakeSignature();
    signature.form = kFakeSigned;
    signature.subject = subject;
    signature.trust = trust;
    signature.policyError = policyError;
    signature.hasUsage = true;
    signature.usages = kCodeSigningUsage;
    return signature;
}

FakeSignature OfForm(FakeSignatureForm form) {
    FakeSignature signature = SignedBy(kPublisher);
    signature.form = form;
    return signature;
}

FakeSignature Forged() {
    FakeSignature signature = SignedBy(kPublisher);
    signature.forged = true;
    return signature;
}

FakeSignature Sha1Signed() {
    FakeSignature signature = SignedBy(kPublisher);
    signature.sha1 = true;
    return signature;
}

// The publisher's signature with its chain's error status, its certificate's usages, page
// hashes, or a second entry after it.
FakeSignature WithChain(uint32_t chainStatus) {
    FakeSignature signature = SignedBy(kPublisher);
    signature.chainStatus = chainStatus;
    return signature;
}

FakeSignature WithUsages(bool hasUsage, const std::string& usages) {
    FakeSignature signature = SignedBy(kPublisher);
    signature.hasUsage = hasUsage;
    signature.usages = usages;
    return signature;
}

FakeSignature WithPageHashes(size_t bytes) {
    FakeSignature signature = SignedBy(kPublisher);
    signature.pageHashBytes = bytes;
    return signature;
}

FakeSignature WithSecondEntry() {
    FakeSignature signature = SignedBy(kPublisher);
    signature.secondEntry = true;
    return signature;
}

struct SignatureCase {
    const char* name;
    int faults;
    uint32_t error;                       // the last error of a call that fails
    std::vector<FakeSignature> installed; // none or one: the program file's
    std::vector<FakeSignature> offered;   // none or one: the new file's
    Calls steps;                          // from after the command line to before the box
    uint32_t code;                        // in the failure box; 0: updated
};

// The new file's copy in the calls of a signature row, whose calls the new file's size (which
// its signature decides) decides: put in once the row's script is made (WithOfferedSize).
const char kOfferedCopied[] = "the offered file copied";

Calls WithOfferedSize(const Calls& calls, uint32_t size) {
    Calls sized;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == kOfferedCopied) {
            const Calls copied = Copied(size);
            sized.insert(sized.end(), copied.begin(), copied.end());
        } else {
            sized.push_back(calls[i]);
        }
    }
    return sized;
}

// The size of the new file signed by the publisher.
uint32_t PublishersSize() {
    FakeScript script = FakeScript();
    script.signatures[kVersion2] = SignedBy(kPublisher);
    return static_cast<uint32_t>(FakeFileBytes(script, kVersion2).size());
}

// While the application closes: the program file's signer read and its chain built, the new
// file held and the leftovers looked for beside the program file.
Calls SignerReadMeanwhile() {
    return Waited(42, Join({SignerRead(kDestination, FakeTableSize(kVersion1)),
                            {kChainBuilt},
                            Prepared(kSource, kDestination, 1)}));
}

// After the wait, the new file copied and flushed, the copy checked (calls given), then
// renamed or, refused, removed.
Calls CopiedThenChecked(const Calls& check, bool refused) {
    return Join({{kOfferedCopied},
                 {kNewFileClosed, kFlushed},
                 check,
                 refused ? Removed() : Renamed(kDestination)});
}

// The copy's check where WinVerifyTrust refuses it, and where its chain or subject does.
Calls CopyTrustRefused() {
    return {"WinVerifyTrust(" + kCopy + ",file2,1,0)",
            "WinVerifyTrust(" + kCopy + ",file2,2,state)"};
}

Calls CopySignerRefused() {
    return {"WinVerifyTrust(" + kCopy + ",file2,1,0)", "WTHelperProvDataFromStateData(state)",
            "CertVerifyCertificateChainPolicy(chain)",
            "WinVerifyTrust(" + kCopy + ",file2,2,state)"};
}

// The program file's signature read up to its decoding, which fails: before the wait (through
// the first handle) and again after it (through the second, the new file being held).
Calls UndecodableRead(uint32_t tableSize, const std::string& handle) {
    return Join({{TrustLoaded(), ReadOpened(kDestination)},
                 HeadersRead(handle),
                 {"ReadFile(" + handle + ",512,8)",
                  "ReadFile(" + handle + ",520," + std::to_string(tableSize) + ")",
                  "CloseHandle(" + handle + ")",
                  "CryptQueryObject(" + std::to_string(tableSize) + ")", "GetLastError"}});
}

Calls MalformedRead(const std::string& handle) {
    return Join({{TrustLoaded(), ReadOpened(kDestination)},
                 HeadersRead(handle),
                 {"CloseHandle(" + handle + ")"}});
}

Calls UnsignedReplaced() {
    return Join({Waited(42, UnsignedPrepared(kSource, kDestination, 1)),
                 Join({{kOfferedCopied, kNewFileClosed, kFlushed},
                       Renamed(kDestination)})});
}

const uint32_t kGarbageTable = static_cast<uint32_t>(8 + kVersion1.size());

const std::vector<SignatureCase> kSignatureCases = {
    {"SamePublisherUpdated",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},
    {"SamePublisherSha1Updated",
     0,
     0,
     {SignedBy(kPublisher)},
     {Sha1Signed()},
     Join(
         {SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2, 0x8004), false)}),
     0},
    {"NewFileUnsignedRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyTrustRefused(), true)}),
     kTrustNoSignature},
    {"NewFileTamperedRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher, kTrustBadDigest)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyTrustRefused(), true)}),
     kTrustBadDigest},
    {"NewFileExpiredRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher, kExpired)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyTrustRefused(), true)}),
     kExpired},
    {"NewFileFromUntrustedRootRefusedByThePolicy",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher, 0, kUntrustedRoot)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kUntrustedRoot},
    {"OtherPublisherRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kOtherPublisher)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kTrustSubjectNotTrusted},
    {"PublisherNameLongerRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher + "x")},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kTrustSubjectNotTrusted},
    {"PublisherNameShorterRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher.substr(0, kPublisher.size() - 1))},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kTrustSubjectNotTrusted},
    {"PublisherNameLastByteDiffersRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher.substr(0, kPublisher.size() - 1) + "f")},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kTrustSubjectNotTrusted},
    // WinVerifyTrust trusts a forged file where the platform skips the digest: the run's own
    // comparison refuses it.
    {"ForgedFileRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {Forged()},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), true)}),
     kTrustBadDigest},

    // The installed signature names the publisher only: whether it still verifies does not
    // matter.
    {"ExpiredProgramUpdatedByItsPublisher",
     0,
     0,
     {SignedBy(kPublisher, kExpired)},
     {SignedBy(kPublisher)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},
    {"ExpiredProgramRefusesAnotherPublisher",
     0,
     0,
     {SignedBy(kPublisher, kExpired)},
     {SignedBy(kOtherPublisher)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kTrustSubjectNotTrusted},
    {"TamperedProgramUpdatedByItsPublisher",
     0,
     0,
     {SignedBy(kPublisher, kTrustBadDigest)},
     {SignedBy(kPublisher)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},
    {"UntrustedProgramUpdatedByItsPublisher",
     0,
     0,
     {SignedBy(kPublisher, 0, kUntrustedRoot)},
     {SignedBy(kPublisher)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},

    // The copy's chain must be whole whatever the policy answers: an impostor under the
    // publisher's exact subject, issued by an authority the signature leaves out (a partial
    // chain), is refused, and so are a chain with a signature that does not verify, one that
    // goes round in a circle and one that ends at a root nobody trusts. A revocation status
    // nobody asked for is no ground.
    {"ImpostorWithPartialChainRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithChain(kCertTrustIsPartialChain)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kCertChaining},
    {"ChainSignatureInvalidRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithChain(kCertTrustIsNotSignatureValid | kCertTrustIsPartialChain)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kTrustCertSignature},
    {"CyclicChainRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithChain(kCertTrustIsCyclic)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kCertChaining},
    {"UntrustedRootThePolicyPassedRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithChain(kCertTrustIsUntrustedRoot)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kCertUntrustedRoot},
    {"RevocationUnknownUpdated",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithChain(kRevocationStatusUnknown | kIsOfflineRevocation)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},

    // The copy's certificate must allow code signing where it names its usages at all.
    {"ServerAuthenticationOnlyRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithUsages(true, kServerAuthUsage)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kCertWrongUsage},
    {"EmptyUsageRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithUsages(true, "")},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopySignerRefused(), true)}),
     kCertWrongUsage},
    {"ServerAuthenticationAndCodeSigningUpdated",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithUsages(true, kServerAuthUsage + kCodeSigningUsage)},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},
    {"NoExtendedKeyUsageUpdated",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithUsages(false, "")},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},

    // Signatures of any size a real file has: page hashes of a 64 MiB program (about 600 KB,
    // a signed content far over 4 KiB and a table over 64 KiB) in the new file, a 117 KB
    // table in the installed program, a second entry after the first in either, and entries
    // of odd lengths (padded to 8 bytes in the table).
    {"PageHashesOf64MiBUpdated",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithPageHashes(600 * kKiB)},
     Join({SignerReadMeanwhile(),
           CopiedThenChecked(CopyVerified(kCopy, kVersion2, 0x800C, 600 * kKiB), false)}),
     0},
    {"InstalledTableOf117KBUpdated",
     0,
     0,
     {WithPageHashes(117 * kKiB)},
     {SignedBy(kPublisher)},
     Join({Waited(42, Join({SignerRead(kDestination, FakeTableSize(kVersion1, 117 * kKiB)),
                            {kChainBuilt},
                            Prepared(kSource, kDestination, 1)})),
           CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},
    {"SecondEntriesIgnored",
     0,
     0,
     {WithSecondEntry()},
     {WithSecondEntry()},
     Join({SignerReadMeanwhile(), CopiedThenChecked(CopyVerified(kCopy, kVersion2), false)}),
     0},
    // Above 16 MiB a signature is taken for no real one: refused before anything is allocated.
    {"SignatureOver16MiBRefused",
     0,
     0,
     {SignedBy(kPublisher)},
     {WithPageHashes(16 * kKiB * kKiB)},
     Join({SignerReadMeanwhile(),
           CopiedThenChecked(Join({{"WinVerifyTrust(" + kCopy + ",file2,1,0)",
                                    "WTHelperProvDataFromStateData(state)",
                                    "CertVerifyCertificateChainPolicy(chain)",
                                    "WinVerifyTrust(" + kCopy + ",file2,2,state)"},
                                   HeadersRead("file2"),
                                   {"ReadFile(file2,512,8)"}}),
                             true)}),
     kErrorFileTooLarge},

    // A signature that can't be read, or headers that can't be, refuse: read before the wait
    // and again after it.
    {"GarbageSignatureProgramRefused",
     0,
     0,
     {OfForm(kFakeGarbage)},
     {SignedBy(kPublisher)},
     Join({Waited(42, Join({UndecodableRead(kGarbageTable, "file"),
                            Prepared(kSource, kDestination, 1)})),
           UndecodableRead(kGarbageTable, "file3"),
           {kNewFileClosed},
           Removed()}),
     kNoMatch},
    {"MalformedProgramRefused",
     0,
     0,
     {OfForm(kFakeMalformed)},
     {SignedBy(kPublisher)},
     Join({Waited(42, Join({MalformedRead("file"), Prepared(kSource, kDestination, 1)})),
           MalformedRead("file3"),
           {kNewFileClosed},
           Removed()}),
     kErrorBadExeFormat},

    // A program file that carries no signature: no check of the new file, whatever it is.
    {"UnsignedProgramTakesASignedFile",
     0,
     0,
     {},
     {SignedBy(kOtherPublisher)},
     UnsignedReplaced(),
     0},
    {"UnsignedProgramTakesAnUnsignedFile", 0, 0, {}, {}, UnsignedReplaced(), 0},
    {"UnsignedProgramTakesAForgedFile", 0, 0, {}, {Forged()}, UnsignedReplaced(), 0},
    {"EmptySecurityDirectoryIsUnsigned",
     0,
     0,
     {OfForm(kFakeEmptyDirectory)},
     {},
     UnsignedReplaced(),
     0},
    {"TrustServicesMissingForAnUnsignedProgram",
     kLoadFails,
     126,
     {},
     {},
     Join({Waited(42, Join({{TrustLoaded(), "GetLastError", ReadOpened(kDestination)},
                            HeadersRead("file"),
                            {"CloseHandle(file)"},
                            Prepared(kSource, kDestination, 1)})),
           Join({{kOfferedCopied, kNewFileClosed, kFlushed},
                 Renamed(kDestination)})}),
     0},
    // Where the system can't load the trust services, a signed program can't name its
    // publisher: refused with the loading error, after a second attempt.
    {"TrustServicesMissingForASignedProgram",
     kLoadFails,
     126,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher)},
     Join({Waited(42, Join({{TrustLoaded(), "GetLastError", ReadOpened(kDestination)},
                            HeadersRead("file"),
                            {"ReadFile(file,512,8)",
                             "ReadFile(file,520," + std::to_string(FakeTableSize(kVersion1)) + ")",
                             "CloseHandle(file)"},
                            Prepared(kSource, kDestination, 1)})),
           {TrustLoaded(), "GetLastError", ReadOpened(kDestination)},
           HeadersRead("file3"),
           {"ReadFile(file3,512,8)",
            "ReadFile(file3,520," + std::to_string(FakeTableSize(kVersion1)) + ")",
            "CloseHandle(file3)", kNewFileClosed},
           Removed()}),
     126},

    // The copy's faults keep the check's order: nothing is checked that was not copied.
    {"SignedThenCopyFails",
     kCopyFails,
     112,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher)},
     Join({SignerReadMeanwhile(), CopyFailed(PublishersSize())}),
     112},
    {"SignedThenReplaceFails",
     kReplaceFails,
     5,
     {SignedBy(kPublisher)},
     {SignedBy(kPublisher)},
     Join({SignerReadMeanwhile(),
           {kOfferedCopied},
           {kNewFileClosed, kFlushed},
           CopyVerified(kCopy, kVersion2),
           {Renamed(kDestination)[0], "GetLastError"},
           Removed()}),
     5},
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

// The fake's script for a signature row: the program file of version 1 and the new file of
// version 2, with their signatures.
FakeScript SignatureScript(int faults, uint32_t error, const std::vector<FakeSignature>& installed,
                           const std::vector<FakeSignature>& offered) {
    FakeScript script =
        ScriptFor(kUpdater + " " + kArguments, faults, error, "The system's text.\r\n");
    script.loadError = error;
    script.createFileError = error;
    if (!installed.empty()) {
        script.signatures[kVersion1] = installed[0];
    }
    if (!offered.empty()) {
        script.signatures[kVersion2] = offered[0];
    }
    script.files = Before(kDestination);
    return script;
}

// Nothing of the trust services or of the files left open, no block of the heap kept.
void CheckReleased(const FakePlatform& fake) {
    EXPECT_EQ(0, fake.openFiles);
    EXPECT_EQ(0, fake.openTrust);
    EXPECT_TRUE(fake.heapBlocks.empty());
}

class SignatureCheckTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureCheckTest, CallsBoxStatusAndFiles) {
    const SignatureCase& c = GetParam();
    FakeScript script = SignatureScript(c.faults, c.error, c.installed, c.offered);
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    Calls calls = WithOfferedSize(Join({Started(), c.steps}),
                                  static_cast<uint32_t>(FakeFileBytes(script, kVersion2).size()));
    std::vector<ExpectedBox> boxes;
    if (c.code == 0) {
        Calls restarted = Restarted(kDestination);
        calls.insert(calls.end(), restarted.begin(), restarted.end());
        boxes.push_back(SuccessBox());
    } else {
        Calls reported = Reported(c.code, true);
        calls.insert(calls.end(), reported.begin(), reported.end());
        boxes.push_back(FailureBox(kArguments, kSource, kDestination, script.systemText));
    }
    CheckRun(calls, boxes, c.code == 0 ? 0 : 2, status, fake);
    CheckReleased(fake);
    EXPECT_EQ(c.code == 0 ? UpdatedFiles(kDestination) : Before(kDestination), fake.files);
    FinishFakePlatform(&fake);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignatureCheckTest, ::testing::ValuesIn(kSignatureCases),
                         [](const ::testing::TestParamInfo<SignatureCase>& info) {
                             return std::string(info.param.name);
                         });

// Each call of the check failing, for a signed program updated by its publisher: where the
// reading of the program file fails before the wait only, the reading after it decides and
// the update goes through; where it fails every time, or the copy's check fails, the update
// is refused with the failed call's code (or TRUST_E_FAIL where the call gives none), the
// program file as it was and the copy removed.
struct FailingCallCase {
    const char* call;
    int skip;      // calls of that name that succeed first
    int times;     // then how many fail (0: all)
    size_t reads;  // how many times the program file's signer is read
    uint32_t code; // in the box; 0: updated
};

const uint32_t kCallError = 0x1234u;

const std::vector<FailingCallCase> kFailingCallCases = {
    // The program file's reading (three reads: headers, the entry's header, the entry; one
    // decoding; the signer's parameter asked for its size, then read; two blocks of the
    // heap), before the wait only: read again after it.
    {"CreateFileA", 0, 1, 2, 0},
    {"ReadFile", 0, 1, 2, 0},
    {"ReadFile", 1, 1, 2, 0},
    {"ReadFile", 2, 1, 2, 0},
    {"CryptQueryObject", 0, 1, 2, 0},
    {"CryptMsgGetParam", 0, 1, 2, 0},
    {"CryptMsgGetParam", 1, 1, 2, 0},
    {"CertGetSubjectCertificateFromStore", 0, 1, 2, 0},
    {"HeapAlloc", 0, 1, 2, 0},
    {"HeapAlloc", 1, 1, 2, 0},
    // ... and after it too (every opening fails).
    {"CreateFileA", 0, 0, 2, kCallError},
    {"ReadFile", 0, 0, 2, kCallError},
    {"CryptQueryObject", 0, 0, 2, kCallError},
    {"CryptMsgGetParam", 0, 0, 2, kCallError},
    {"CertGetSubjectCertificateFromStore", 0, 0, 2, kCallError},
    {"HeapAlloc", 0, 0, 2, kErrorNotEnoughMemory},
    // The new file's opening, after the program file's: tried again after the wait, where it
    // fails again the box names the new file.
    {"CreateFileA", 1, 1, 1, 0},
    {"CreateFileA", 1, 2, 1, kCallError},
    // The chain built while the application closes is only a warming: its failure changes
    // nothing. So do the clean-up's: its folder's final path can't be had.
    {"CertGetCertificateChain", 0, 0, 1, 0},
    {"GetFinalPathNameByHandleA", 0, 0, 1, 0},
    // After the openings of the program file, the new file and the program's folder: the
    // temporary file's creation while the application closes (made again after the wait,
    // where it fails again the update does), then after the wait the copy's writing and its two
    // reads of the new file (the second at its end), the check's three reads, one decoding,
    // two parameters each asked for its size and then read, three blocks of the heap; and the
    // rename.
    {"CreateFileA", 3, 1, 1, 0},
    {"CreateFileA", 3, 2, 1, kCallError},
    {"WriteFile", 0, 0, 1, kCallError},
    {"WinVerifyTrust", 0, 1, 1, kCallError},
    {"WTHelperProvDataFromStateData", 0, 0, 1, kTrustFailure},
    {"CertVerifyCertificateChainPolicy", 0, 0, 1, kTrustFailure},
    {"ReadFile", 3, 0, 1, kCallError},
    {"ReadFile", 4, 0, 1, kCallError},
    {"ReadFile", 5, 0, 1, kCallError},
    {"ReadFile", 6, 0, 1, kCallError},
    {"ReadFile", 7, 0, 1, kCallError},
    {"CryptQueryObject", 1, 0, 1, kCallError},
    {"CryptMsgGetParam", 2, 1, 1, kCallError},
    {"CryptMsgGetParam", 3, 1, 1, kCallError},
    {"CryptMsgGetParam", 4, 1, 1, kCallError},
    {"CryptMsgGetParam", 5, 1, 1, kCallError},
    {"CryptHashCertificate", 0, 0, 1, kCallError},
    {"SetFileInformationByHandle", 0, 1, 1, kCallError},
    {"HeapAlloc", 2, 1, 1, kErrorNotEnoughMemory},
    {"HeapAlloc", 3, 1, 1, kErrorNotEnoughMemory},
    {"HeapAlloc", 4, 1, 1, kErrorNotEnoughMemory},
};

void PrintTo(const FailingCallCase& c, std::ostream* os) {
    *os << c.call << " after " << c.skip << " fails " << c.times;
}

class FailingCheckCallTest : public ::testing::TestWithParam<FailingCallCase> {};

TEST_P(FailingCheckCallTest, UpdatedOrRefusedWithItsCode) {
    const FailingCallCase& c = GetParam();
    FakeScript script = SignatureScript(0, 0, {SignedBy(kPublisher)}, {SignedBy(kPublisher)});
    script.failingCall = c.call;
    script.failingError = kCallError;
    script.failingSkip = c.skip;
    script.failingTimes = c.times;
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    EXPECT_GE(fake.failedCalls, 1);
    ASSERT_EQ(1u, fake.boxes.size());
    if (c.code == 0) {
        EXPECT_EQ(0, status);
        EXPECT_EQ(kSuccessBoxCall, fake.calls[fake.calls.size() - 2]);
        EXPECT_EQ(UpdatedFiles(kDestination), fake.files);
    } else {
        EXPECT_EQ(2, status);
        EXPECT_EQ(Reported(c.code, true), Calls(fake.calls.end() - 3, fake.calls.end()));
        // The new file's opening (the second of the run's) that fails names the new file.
        const bool notOpened = std::string(c.call) == "CreateFileA" && c.skip == 1;
        EXPECT_EQ(FailureBox(kArguments, kSource, kDestination,
                             script.systemText +
                                 (notOpened ? FileLine("Not Opened:", kSource) : std::string()))
                      .text,
                  fake.boxes[0].text);
        EXPECT_EQ(Before(kDestination), fake.files);
    }
    // The program file is read again only where its first reading failed.
    EXPECT_EQ(c.reads,
              static_cast<size_t>(std::count(fake.calls.begin(), fake.calls.end(), TrustLoaded())));
    CheckReleased(fake);
    FinishFakePlatform(&fake);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCheckCallTest, ::testing::ValuesIn(kFailingCallCases));

// A signed program file that its application moved away for a moment while the updater
// looked for it before the wait is looked for again after the wait: that answer counts, and
// an unsigned new file is refused. Not found both times, it is a first installation.
TEST(SignatureCheck, ProgramFileMissingBeforeTheWaitLookedForAgain) {
    const struct {
        bool thereAfter; // the program file is there after the wait
        uint32_t code;   // 0: updated
    } kMissing[] = {{true, kTrustNoSignature}, {false, 0}};
    for (const auto& m : kMissing) {
        FakeScript script = SignatureScript(0, 0, {SignedBy(kPublisher)}, {});
        if (m.thereAfter) {
            script.failingCall = "CreateFileA";
            script.failingError = kErrorFileNotFound;
            script.failingTimes = 1;
        } else {
            script.files.erase(kDestination);
        }
        FakePlatform fake;
        Platform platform = StartFakePlatform(&fake, script);

        int status = RunUpdater(&platform);

        EXPECT_EQ(m.code == 0 ? 0 : 2, status) << m.thereAfter;
        ASSERT_EQ(1u, fake.boxes.size());
        if (m.code == 0) {
            EXPECT_EQ(SuccessBox().text, fake.boxes[0].text);
            EXPECT_EQ(UpdatedFiles(kDestination), fake.files);
        } else {
            EXPECT_EQ(Reported(m.code, true), Calls(fake.calls.end() - 3, fake.calls.end()));
            EXPECT_EQ(Before(kDestination), fake.files);
        }
        EXPECT_EQ(2, std::count(fake.calls.begin(), fake.calls.end(), TrustLoaded()));
        CheckReleased(fake);
        FinishFakePlatform(&fake);
    }
}

// The new file held by its downloader, which lets nobody else open it, before the wait and
// after it: the update fails, and the box names the file that could not be opened. Nothing is
// looked for beside the program file, and nothing is touched.
TEST(NewFile, HeldByItsDownloaderNamedInTheBox) {
    const std::string sharingViolation = "Sharing violation.\r\n";
    FakeScript script = ScriptFor(kUpdater + " " + kArguments, 0, 0, sharingViolation);
    script.files = Before(kDestination);
    script.lockedFiles = {kSource};
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    const Calls calls = Join(
        {Started(),
         Waited(42, Join({UnsignedRead(kDestination), {NewFileOpened(kSource), "GetLastError"}})),
         {NewFileOpened(kSource), "GetLastError"},
         Reported(32, true)});
    CheckRun(calls,
             {FailureBox(kArguments, kSource, kDestination,
                         sharingViolation + FileLine("Not Opened:", kSource))},
             2, status, fake);
    EXPECT_EQ(Before(kDestination), fake.files);
    EXPECT_TRUE(fake.writes.empty());
    FinishFakePlatform(&fake);
}

// Where the system's text for a code has an insert, the file the failed step was on stands in
// it: the program file for its reading and the rename, the new file for its opening, the
// temporary file for the flush and the check.
TEST(SignatureCheck, SystemTextInsertNamesTheStepsFile) {
    const std::string kBadExe = "Bad EXE format for %1.";
    const struct {
        const char* name;
        std::vector<FakeSignature> installed;
        std::vector<FakeSignature> offered;
        int faults;
        const char* failingCall;
        int skip;
        std::string file;
    } kSteps[] = {
        {"program file malformed", {OfForm(kFakeMalformed)}, {}, 0, "", 0, kDestination},
        {"new file opened", {}, {}, 0, "CreateFileA", 1, kSource},
        {"copy checked",
         {SignedBy(kPublisher)},
         {SignedBy(kPublisher)},
         0,
         "WinVerifyTrust",
         0,
         kCopy},
        {"copy flushed", {}, {}, kFlushFails, "", 0, kCopy},
        {"copy renamed", {}, {}, kReplaceFails, "", 0, kDestination},
    };
    for (const auto& c : kSteps) {
        FakeScript script = SignatureScript(c.faults, kErrorBadExeFormat, c.installed, c.offered);
        script.flushError = kErrorBadExeFormat;
        script.replaceError = kErrorBadExeFormat;
        script.systemText = kBadExe;
        script.failingCall = c.failingCall;
        script.failingError = kErrorBadExeFormat;
        script.failingSkip = c.skip;
        FakePlatform fake;
        Platform platform = StartFakePlatform(&fake, script);

        EXPECT_EQ(2, RunUpdater(&platform)) << c.name;
        ASSERT_EQ(1u, fake.boxes.size()) << c.name;
        const std::string& text = fake.boxes[0].text;
        EXPECT_NE(std::string::npos, text.find("\n\nBad EXE format for " + c.file + "."))
            << c.name << ": " << text;
        EXPECT_EQ(std::string::npos, text.find("%1")) << c.name;
        FinishFakePlatform(&fake);
    }
}

// The new file that is the program file itself, signed: it is let go before the rename, so
// the copy of it replaces it.
TEST(SignatureCheck, NewFileThatIsTheProgramFileUpdated) {
    const std::string arguments = "\"" + kDestination + "\" \"" + kDestination + "\" 42";
    FakeScript script = ScriptFor(kUpdater + " " + arguments, 0, 0, "");
    script.files = {{kDestination, kVersion1}};
    script.signatures[kVersion1] = SignedBy(kPublisher);
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    const Calls calls =
        Join({Started(),
              Waited(42, Join({SignerRead(kDestination, FakeTableSize(kVersion1)),
                               {kChainBuilt},
                               Prepared(kDestination, kDestination, 1)})),
              Copied(static_cast<uint32_t>(FakeFileBytes(script, kVersion1).size())),
              {kNewFileClosed, kFlushed},
              CopyVerified(kCopy, kVersion1),
              Renamed(kDestination),
              Restarted(kDestination)});
    CheckRun(calls, {SuccessBox()}, 0, status, fake);
    CheckReleased(fake);
    EXPECT_EQ(Files({{kDestination, kVersion1}}), fake.files);
    FinishFakePlatform(&fake);
}

// A new file swapped after the copy was made changes nothing: the copy is what is checked and
// installed.
TEST(SignatureCheck, CopyIsWhatIsChecked) {
    FakeScript script = SignatureScript(0, 0, {SignedBy(kPublisher)}, {});
    script.signatures["the publisher's file"] = SignedBy(kPublisher);
    script.files[kSource] = "the publisher's file";
    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);

    int status = RunUpdater(&platform);

    EXPECT_EQ(0, status);
    EXPECT_EQ("the publisher's file", fake.files[kDestination]);
    CheckReleased(fake);
    FinishFakePlatform(&fake);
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
