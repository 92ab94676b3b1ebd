// killed_runs: the real updater ended with TerminateProcess at moments spread over a whole
// update, many times, and then one update that runs to its end.
//   killed_runs.exe UPDATER PROBE
// Works in the current folder: app\app.exe is the program file, updates\app-2.exe the new
// version (PROBE's bytes padded to kVersionBytes, so the updater's restart starts a probe).
// Each killed run starts with the old version as the program file; the updater gets the
// command line `"UPDATER" "NEW" "PROGRAM" ID`, with an id no process can have, so it waits for
// nothing. Three first runs measure how long the updater takes from its temporary file's
// appearance to its box (and are killed with the box up); the other runs are killed at
// moments after the temporary file appeared, drawn from a seeded generator, one in each of
// equal slots of shares of the span over the copy, the flush, the rename and the box (denser
// at its start). At least one of them
// must have hit the copy or the flush (the old program file and a copy beside it).
// After each kill:
//   - the program file is, byte for byte, the old version or the new one (the new one where
//     the box was up, as in the measuring runs: the update was done then);
//   - the run left at most one file beside it, and only a temporary file of the updater's
//     pattern, <program file>.update-*.tmp.
// Then one normal run (box pressed OK) must end with status 0, restart the program, and leave
// nothing beside the program file, now the new version, but the probe's own .started file:
// the leftovers of the killed runs are gone.
// The seed is printed; KILLED_RUNS_SEED=N replays the same moments, as shares of the measured
// span. Exit status 0 when every check passed, 1 otherwise; one line per run on standard
// output.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message_boxes.h"
#include "no_process.h"
#include "whole_files.h"

namespace {

const size_t kVersionBytes = 32u << 20; // large enough for the copy to take a while
const int kKilledRuns = 24;             // the measuring runs and the drawn ones
const int kMeasuringRuns = 3;
const DWORD kBoxTimeoutMs = 20000;
const DWORD kEndTimeoutMs = 10000;
const DWORD kStartedTimeoutMs = 20000;
const DWORD kPollMs = 1;
const UINT kKilledStatus = 9;
const size_t kMaxPathChars = MAX_PATH;
// The drawn moments span from the temporary file's appearance to a little after the box came
// up: the margin is this share of the copy-to-box time.
const double kSpanMargin = 0.2;
const long kMeasure = -1; // KilledRun's moment for the measuring runs
const DWORD kBoxLookMs = 50;

const char kProgramName[] = "app.exe";
const char kTemporaryPrefix[] = "app.exe.update-";
const char kTemporarySuffix[] = ".tmp";
const char kStartedName[] = "app.exe.started";
const char kSuccessCaption[] = "UPDATE";
const char kSuccessText[] = "The program was successfully updated.";

// The paths of one test folder and the two versions' bytes.
struct Setup {
    std::string updater;
    std::string programFolder;
    std::string program;
    std::string newFile;
    std::string oldBytes;
    std::string newBytes;
};

// One entry of the program's folder.
struct Entry {
    std::string name;
    unsigned long long bytes;
};

// What one killed run found.
struct Outcome {
    DWORD killedAtMs;
    bool boxWasUp;
    bool killedMidway; // between the copy's start and the rename: the old file and a copy left
    std::string phase;
    std::string failures;
};

int gFailed = 0;

// Milliseconds from the performance counter, finer than GetTickCount's.
DWORD NowMs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<DWORD>(now.QuadPart * 1000 / frequency.QuadPart);
}

// xorshift32: the same seed gives the same moments.
uint32_t NextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

// Filler bytes that differ between the versions at almost every offset.
void Fill(std::string* bytes, size_t from, uint32_t seed) {
    uint32_t state = seed;
    for (size_t i = from; i < bytes->size(); ++i) {
        (*bytes)[i] = static_cast<char>(NextRandom(&state) & 0xFFu);
    }
}

bool IsTemporaryName(const std::string& name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    const size_t suffix = sizeof kTemporarySuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kTemporaryPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kTemporarySuffix) == 0;
}

// The entries of folder (but . and ..), with their sizes; false when it can't be listed.
bool ListFolder(const std::string& folder, std::vector<Entry>* entries) {
    entries->clear();
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..") {
            Entry entry = {name, (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) |
                                     found.nFileSizeLow};
            entries->push_back(entry);
        }
    } while (FindNextFileA(search, &found) != FALSE);
    FindClose(search);
    return true;
}

std::string Describe(const std::vector<Entry>& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) {
        char size[32];
        snprintf(size, sizeof size, " (%llu bytes)", entries[i].bytes);
        text += (i == 0 ? "" : ", ") + entries[i].name + size;
    }
    return text.empty() ? "nothing" : text;
}

bool Listed(const std::vector<Entry>& entries, const std::string& name) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name == name) {
            return true;
        }
    }
    return false;
}

// "old", "new" or what else the program file is.
std::string ProgramFileIs(const Setup& setup) {
    std::string bytes;
    if (!ReadWholeFile(setup.program, &bytes)) {
        char text[64];
        snprintf(text, sizeof text, "unreadable (error %lu)", GetLastError());
        return text;
    }
    if (bytes == setup.oldBytes) {
        return "old";
    }
    if (bytes == setup.newBytes) {
        return "new";
    }
    char text[64];
    snprintf(text, sizeof text, "neither old nor new (%llu bytes)",
             static_cast<unsigned long long>(bytes.size()));
    return text;
}

bool StartUpdater(const Setup& setup, PROCESS_INFORMATION* started) {
    char commandLine[4 * kMaxPathChars];
    snprintf(commandLine, sizeof commandLine, "\"%s\" \"%s\" \"%s\" %lu", setup.updater.c_str(),
             setup.newFile.c_str(), setup.program.c_str(), kNoProcessId);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    return CreateProcessA(setup.updater.c_str(), commandLine, 0, 0, FALSE, 0, 0, 0, &startup,
                          started) != FALSE;
}

// Waits for the process's end; its exit status, or -1 when it did not end in time.
long WaitForEnd(const PROCESS_INFORMATION& started) {
    if (WaitForSingleObject(started.hProcess, kEndTimeoutMs) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD status = 0;
    GetExitCodeProcess(started.hProcess, &status);
    return static_cast<long>(status);
}

void CloseProcess(PROCESS_INFORMATION* started) {
    CloseHandle(started->hThread);
    CloseHandle(started->hProcess);
}

// The name of the one temporary file that appeared since before, or "" (with more than one,
// the first of them).
std::string NewTemporaryFile(const std::vector<Entry>& before, const std::vector<Entry>& after,
                             unsigned long long* bytes, int* count) {
    std::string name;
    *count = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].name != kProgramName && !Listed(before, after[i].name)) {
            if (*count == 0) {
                name = after[i].name;
                *bytes = after[i].bytes;
            }
            ++*count;
        }
    }
    return name;
}

// After a kill: the program file old or new, at most one new file beside it, of the
// updater's pattern; the phase the kill hit, as the files show it.
void CheckKilledRun(const Setup& setup, const std::vector<Entry>& before, Outcome* outcome) {
    std::string is = ProgramFileIs(setup);
    if (is != "old" && is != "new") {
        outcome->failures += " the program file is " + is + ";";
    } else if (outcome->boxWasUp && is != "new") {
        outcome->failures += " the box was up, but the program file is the old version;";
    }
    std::vector<Entry> after;
    if (!ListFolder(setup.programFolder, &after)) {
        outcome->failures += " the program's folder can't be listed;";
        return;
    }
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].name != kProgramName && !IsTemporaryName(after[i].name)) {
            outcome->failures += " a file not of the updater's pattern: " + after[i].name + ";";
        }
    }
    unsigned long long bytes = 0;
    int count = 0;
    std::string temporary = NewTemporaryFile(before, after, &bytes, &count);
    if (count > 1) {
        outcome->failures += " more than one new file: " + Describe(after) + ";";
    }

    if (outcome->boxWasUp) {
        outcome->phase = "box";
    } else if (is == "new") {
        outcome->phase = "replaced (or box)";
    } else if (temporary.empty()) {
        outcome->phase = "before the copy";
    } else if (bytes == setup.newBytes.size()) {
        outcome->phase = "copied, not renamed";
        outcome->killedMidway = true;
    } else {
        outcome->phase = "copying";
        outcome->killedMidway = true;
    }
    outcome->phase += ", program file " + is;
    if (!temporary.empty()) {
        char size[48];
        snprintf(size, sizeof size, " (%llu bytes)", bytes);
        outcome->phase += ", left " + temporary + size;
    }
}

// When a run's temporary file appeared and when its box came up, in ms after its start (0:
// not seen).
struct Moments {
    DWORD copyAtMs;
    DWORD boxAtMs;
};

// One killed run: the old version in place, the updater started, and ended killAfterCopyMs
// after its temporary file appeared (or as soon as a box is up before that file); with
// kMeasure, as soon as its box is up. Anchored to the copy's start, the moment does not
// depend on how long the updater took to get there.
Outcome KilledRun(const Setup& setup, long killAfterCopyMs, Moments* moments) {
    Outcome outcome = {0, false, false, "", ""};
    moments->copyAtMs = 0;
    moments->boxAtMs = 0;
    std::vector<Entry> before;
    if (!WriteWholeFile(setup.program, setup.oldBytes) ||
        !ListFolder(setup.programFolder, &before)) {
        outcome.failures = " the old version could not be put in place;";
        return outcome;
    }
    PROCESS_INFORMATION started;
    if (!StartUpdater(setup, &started)) {
        char text[64];
        snprintf(text, sizeof text, " the updater could not be started (error %lu);",
                 GetLastError());
        outcome.failures = text;
        return outcome;
    }
    // Looking for a box takes milliseconds under Wine (a request to the wineserver for every
    // window), which would make the temporary file's appearance and the kill late: until that
    // file is there, a run looks for a box only now and then (one that fails before its copy
    // shows one); after it, a drawn run only watches the clock.
    const DWORD start = NowMs();
    DWORD lookedAtMs = 0;
    std::vector<Entry> now;
    for (;;) {
        const DWORD elapsed = NowMs() - start;
        if (elapsed >= kBoxTimeoutMs) {
            outcome.failures += " neither the moment nor a box came in time;";
            break;
        }
        unsigned long long bytes = 0;
        int count = 0;
        if (moments->copyAtMs == 0 && ListFolder(setup.programFolder, &now) &&
            !NewTemporaryFile(before, now, &bytes, &count).empty()) {
            moments->copyAtMs = elapsed;
        }
        const bool copying = moments->copyAtMs != 0;
        if (killAfterCopyMs != kMeasure && copying) {
            if (static_cast<long>(elapsed - moments->copyAtMs) >= killAfterCopyMs) {
                break;
            }
        } else if (copying || elapsed - lookedAtMs >= kBoxLookMs) {
            lookedAtMs = elapsed;
            if (FindMessageBox(started.dwProcessId) != 0) {
                moments->boxAtMs = NowMs() - start;
                outcome.boxWasUp = true;
                break;
            }
        }
        if (WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0) {
            outcome.failures += " the updater ended by itself before the kill;";
            break;
        }
        Sleep(kPollMs);
    }
    outcome.killedAtMs = NowMs() - start;
    TerminateProcess(started.hProcess, kKilledStatus);
    if (WaitForEnd(started) < 0) {
        outcome.failures += " the killed updater did not end;";
    }
    CloseProcess(&started);
    CheckKilledRun(setup, before, &outcome);
    return outcome;
}

// Waits for a file to appear; false when it did not in time.
bool WaitForFile(const std::string& path, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        Sleep(kPollMs);
    }
    return true;
}

// The normal run after the killed ones: success box, OK, status 0, the program restarted,
// and nothing beside the new program file but the probe's own file.
std::string NormalRun(const Setup& setup) {
    std::string failures;
    if (!WriteWholeFile(setup.program, setup.oldBytes)) {
        return " the old version could not be put in place;";
    }
    PROCESS_INFORMATION started;
    if (!StartUpdater(setup, &started)) {
        return " the updater could not be started;";
    }
    HWND box = 0;
    DWORD start = GetTickCount();
    while (box == 0 && GetTickCount() - start < kBoxTimeoutMs &&
           WaitForSingleObject(started.hProcess, 0) != WAIT_OBJECT_0) {
        box = FindMessageBox(started.dwProcessId);
        Sleep(kPollMs);
    }
    if (box == 0) {
        failures += " no box came up;";
        TerminateProcess(started.hProcess, kKilledStatus);
    } else {
        std::string caption;
        std::string text;
        ReadMessageBox(box, &caption, &text);
        if (caption != kSuccessCaption || text != kSuccessText) {
            failures += " the box says \"" + caption + "\": \"" + text + "\";";
        }
        PressOk(box);
    }
    long status = WaitForEnd(started);
    if (status != 0) {
        char text[64];
        snprintf(text, sizeof text, " the updater ended with status %ld, not 0;", status);
        failures += text;
        TerminateProcess(started.hProcess, kKilledStatus);
    }
    CloseProcess(&started);

    if (!WaitForFile(setup.programFolder + "\\" + kStartedName, kStartedTimeoutMs)) {
        failures += " the program was not restarted;";
    }
    std::string is = ProgramFileIs(setup);
    if (is != "new") {
        failures += " the program file is " + is + ", not the new version;";
    }
    std::vector<Entry> entries;
    if (!ListFolder(setup.programFolder, &entries)) {
        return failures + " the program's folder can't be listed;";
    }
    bool onlyOwn =
        entries.size() == 2 && Listed(entries, kProgramName) && Listed(entries, kStartedName);
    if (!onlyOwn) {
        failures += " the program's folder holds " + Describe(entries) + ";";
    }
    return failures;
}

void Report(const char* name, const std::string& failures, const std::string& detail) {
    printf("%s %s: %s%s%s\n", failures.empty() ? "ok  " : "FAIL", name, detail.c_str(),
           failures.empty() ? "" : " --", failures.c_str());
    fflush(stdout);
    gFailed += failures.empty() ? 0 : 1;
}

bool Prepare(const char* updater, const char* probe, Setup* setup) {
    char folder[kMaxPathChars];
    DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) {
        return false;
    }
    std::string here(folder, length);
    setup->updater = updater;
    setup->programFolder = here + "\\app";
    setup->program = setup->programFolder + "\\" + kProgramName;
    setup->newFile = here + "\\updates\\app-2.exe";
    if (!ReadWholeFile(probe, &setup->newBytes) || setup->newBytes.size() >= kVersionBytes) {
        return false;
    }
    size_t probeBytes = setup->newBytes.size();
    setup->newBytes.resize(kVersionBytes);
    Fill(&setup->newBytes, probeBytes, 0x2u);
    setup->oldBytes.resize(kVersionBytes);
    Fill(&setup->oldBytes, 0, 0x1u);
    return CreateDirectoryA(setup->programFolder.c_str(), 0) != FALSE &&
           CreateDirectoryA((here + "\\updates").c_str(), 0) != FALSE &&
           WriteWholeFile(setup->newFile, setup->newBytes);
}

uint32_t ChooseSeed() {
    char text[32];
    DWORD length = GetEnvironmentVariableA("KILLED_RUNS_SEED", text, sizeof text);
    if (length > 0 && length < sizeof text) {
        return static_cast<uint32_t>(strtoul(text, 0, 10));
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint32_t>(now.QuadPart) ^ (GetCurrentProcessId() << 16);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: killed_runs UPDATER PROBE\n");
        return 2;
    }
    Setup setup;
    if (!Prepare(argv[1], argv[2], &setup)) {
        fprintf(stderr, "killed_runs: the test folder could not be prepared\n");
        return 2;
    }
    uint32_t seed = ChooseSeed();
    if (seed == 0) {
        seed = 1; // xorshift stays at 0
    }
    printf("seed %lu (KILLED_RUNS_SEED=%lu replays the same moments)\n",
           static_cast<unsigned long>(seed), static_cast<unsigned long>(seed));

    // The measuring runs, each killed with its box up; the span is the median of their times
    // from the temporary file's appearance to the box.
    DWORD copyToBox[kMeasuringRuns];
    char name[32];
    char detail[512];
    for (int run = 0; run < kMeasuringRuns; ++run) {
        Moments moments;
        Outcome measured = KilledRun(setup, kMeasure, &moments);
        copyToBox[run] = moments.boxAtMs > moments.copyAtMs && moments.copyAtMs != 0
                             ? moments.boxAtMs - moments.copyAtMs
                             : 0;
        snprintf(name, sizeof name, "run %d (measuring)", run);
        snprintf(detail, sizeof detail,
                 "temporary file after %lu ms, box after %lu ms, killed after %lu ms: %s",
                 moments.copyAtMs, moments.boxAtMs, measured.killedAtMs, measured.phase.c_str());
        Report(name, measured.failures, detail);
    }
    std::sort(copyToBox, copyToBox + kMeasuringRuns);
    const DWORD medianCopyToBox = copyToBox[kMeasuringRuns / 2];
    const double span = static_cast<double>(medianCopyToBox) * (1.0 + kSpanMargin);
    if (span < 1.0) {
        printf("FAIL no span to draw moments from: the temporary file and the box were not seen\n");
        return 1;
    }
    printf("span: %.0f ms from the temporary file's appearance\n", span);

    // The drawn runs, one in each slot of the shares; a share s is the moment s * s of the
    // span, so that the moments lie denser in the copy and the flush, which take the first
    // part of it (the box is also up in the measuring runs).
    const int slots = kKilledRuns - kMeasuringRuns;
    int midway = 0;
    uint32_t state = seed;
    for (int slot = 0; slot < slots; ++slot) {
        double share = (slot + static_cast<double>(NextRandom(&state)) / 4294967296.0) / slots;
        long killAfterCopyMs = static_cast<long>(share * share * span);
        Moments moments;
        Outcome outcome = KilledRun(setup, killAfterCopyMs, &moments);
        midway += outcome.killedMidway ? 1 : 0;
        snprintf(name, sizeof name, "run %d", kMeasuringRuns + slot);
        snprintf(detail, sizeof detail,
                 "share %.3f, drawn %ld ms after the temporary file appeared (after %lu ms), "
                 "killed after %lu ms: %s",
                 share, killAfterCopyMs, moments.copyAtMs, outcome.killedAtMs,
                 outcome.phase.c_str());
        Report(name, outcome.failures, detail);
    }
    // Only a kill between the copy's start and the rename leaves a copy behind: without one,
    // the normal run's check would prove nothing.
    char count[96];
    snprintf(count, sizeof count, "%d runs killed between the copy's start and the rename", midway);
    Report("kills midway", midway > 0 ? "" : " none", count);

    std::vector<Entry> left;
    ListFolder(setup.programFolder, &left);
    printf("before the normal run, the program's folder holds %s\n", Describe(left).c_str());
    Report("normal run", NormalRun(setup), "leaves only the new program file");
    printf("%d checks failed\n", gFailed);
    return gFailed == 0 ? 0 : 1;
}
