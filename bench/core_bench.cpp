// Host benchmarks of the core: reading a request, and whole runs against two platforms (the
// tests' recording fake, which allocates for its own log, and a quiet table that records
// nothing), with a count of the heap allocations the core itself makes.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "fake_platform.h"
#include "update/update_request.h"
#include "update/update_run.h"

// Every heap allocation in this program: the replaced operator new, and malloc, calloc and
// realloc as called from the statically linked objects (the core and this file), which the
// link wraps (-Wl,--wrap).
static volatile uint64_t gAllocations = 0;

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* memory, size_t size);

void* __wrap_malloc(size_t size) {
    ++gAllocations;
    return __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
    ++gAllocations;
    return __real_calloc(count, size);
}

void* __wrap_realloc(void* memory, size_t size) {
    ++gAllocations;
    return __real_realloc(memory, size);
}
}

static void* CountedNew(size_t size) {
    ++gAllocations;
    void* memory = __real_malloc(size == 0 ? 1 : size);
    if (memory == 0) {
        throw std::bad_alloc();
    }
    return memory;
}

void* operator new(size_t size) {
    return CountedNew(size);
}

void* operator new[](size_t size) {
    return CountedNew(size);
}

void* operator new(size_t size, const std::nothrow_t& /*tag*/) noexcept {
    ++gAllocations;
    return __real_malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t& /*tag*/) noexcept {
    ++gAllocations;
    return __real_malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory) noexcept {
    free(memory);
}

void operator delete[](void* memory) noexcept {
    free(memory);
}

void operator delete(void* memory, size_t /*size*/) noexcept {
    free(memory);
}

void operator delete[](void* memory, size_t /*size*/) noexcept {
    free(memory);
}

namespace {

const char kTypicalArguments[] =
    "\"C:\\Users\\me\\AppData\\Local\\Temp\\app-2.0.exe\" \"C:\\Program Files\\App\\app.exe\" 4242";
const char kTypicalCommandLine[] =
    "\"C:\\Program Files\\App\\updater.exe\" \"C:\\Users\\me\\AppData\\Local\\Temp\\app-2.0.exe\" "
    "\"C:\\Program Files\\App\\app.exe\" 4242";
const char kInvalidArguments[] = "C:\\Users\\me\\app-2.0.exe C:\\Program Files\\App\\app.exe";

// The longest request worth reading: two paths past the cut and the largest identifier.
std::string LongestArguments() {
    std::string path(kMaxPathChars + 100, 'x');
    return "\"" + path + "\" \"" + path + "\" 4294967295";
}

// A platform that answers every call from constants and records nothing but counts, so a run
// against it costs the core's work alone.
struct QuietPlatform {
    bool copyFails;
    unsigned calls;
    bool copied; // the copy's one byte was read: the next read is at the end
};

char gProcessObject;
char gSystemText[] = "Access is denied.\r\n";

QuietPlatform* Quiet(void* context) {
    QuietPlatform* quiet = static_cast<QuietPlatform*>(context);
    ++quiet->calls;
    return quiet;
}

int QuietSetDefaultDllDirectories(void* context, uint32_t /*directoryFlags*/) {
    Quiet(context);
    return 1;
}

int QuietSetDllDirectoryA(void* context, const char* /*pathName*/) {
    Quiet(context);
    return 1;
}

const char* QuietGetCommandLineA(void* context) {
    Quiet(context);
    return kTypicalCommandLine;
}

int QuietIsDBCSLeadByte(void* /*context*/, unsigned char /*byte*/) {
    return 0;
}

PlatformHandle QuietOpenProcess(void* context, uint32_t /*desiredAccess*/, int /*inheritHandle*/,
                                uint32_t /*processId*/) {
    Quiet(context);
    return &gProcessObject;
}

uint32_t QuietWaitForSingleObject(void* context, PlatformHandle /*handle*/,
                                  uint32_t /*milliseconds*/) {
    Quiet(context);
    return 0;
}

int QuietCloseHandle(void* context, PlatformHandle /*handle*/) {
    Quiet(context);
    return 1;
}

PlatformHandle QuietLoadLibraryExA(void* context, const char* /*fileName*/, uint32_t /*flags*/) {
    Quiet(context);
    return &gProcessObject;
}

PlatformHandle QuietCreateFileA(void* context, const char* /*fileName*/, uint32_t /*desiredAccess*/,
                                uint32_t /*shareMode*/, uint32_t /*creationDisposition*/,
                                uint32_t /*flagsAndAttributes*/) {
    Quiet(context);
    return &gProcessObject;
}

// An unsigned program file, as most are: its headers read as no PE file (nothing read), so
// nothing more is checked, and the trust services below are never called.
int QuietReadFile(void* context, PlatformHandle /*file*/, uint32_t /*offset*/, void* /*buffer*/,
                  uint32_t /*bytesToRead*/, uint32_t* bytesRead) {
    Quiet(context);
    *bytesRead = 0;
    return 1;
}

int QuietCryptQueryObject(void* context, const void* /*blob*/, uint32_t /*blobSize*/,
                          PlatformHandle* /*certStore*/, PlatformHandle* /*message*/) {
    Quiet(context);
    return 0;
}

int QuietCryptMsgGetParam(void* context, PlatformHandle /*message*/, uint32_t /*paramType*/,
                          uint32_t /*index*/, void* /*data*/, uint32_t* /*dataSize*/) {
    Quiet(context);
    return 0;
}

PlatformHandle QuietCertGetSubjectCertificateFromStore(void* context, PlatformHandle /*certStore*/,
                                                       const void* /*certInfo*/,
                                                       PlatformSigner* /*subject*/) {
    Quiet(context);
    return 0;
}

uint32_t QuietWinVerifyTrust(void* context, const char* /*fileName*/, PlatformHandle /*file*/,
                             uint32_t /*stateAction*/, PlatformHandle* /*stateData*/) {
    Quiet(context);
    return kTrustNoSignature;
}

PlatformHandle QuietWTHelperProvDataFromStateData(void* context, PlatformHandle /*stateData*/,
                                                  PlatformSigner* /*signer*/,
                                                  PlatformSignerChain* /*chain*/) {
    Quiet(context);
    return 0;
}

int QuietCertVerifyCertificateChainPolicy(void* context, PlatformHandle /*chain*/,
                                          uint32_t* /*policyError*/) {
    Quiet(context);
    return 0;
}

int QuietCryptHashCertificate(void* context, uint32_t /*algId*/, const void* /*data*/,
                              uint32_t /*dataSize*/, unsigned char* /*hash*/,
                              uint32_t* /*hashSize*/) {
    Quiet(context);
    return 0;
}

uint32_t QuietGetCurrentProcessId(void* context) {
    Quiet(context);
    return 4660;
}

// The copy's one write; where it fails, the update does (and the copy ends there).
int QuietWriteFile(void* context, PlatformHandle /*file*/, const void* /*buffer*/,
                   uint32_t bytesToWrite, uint32_t* bytesWritten) {
    QuietPlatform* quiet = Quiet(context);
    *bytesWritten = bytesToWrite;
    if (quiet->copyFails) {
        quiet->copied = false;
        return 0;
    }
    return 1;
}

// The rename and the deletion by handle.
int QuietSetFileInformationByHandle(void* context, PlatformHandle /*file*/, uint32_t /*infoClass*/,
                                    const char* /*newFileName*/) {
    Quiet(context);
    return 1;
}

// No final path: the clean-up removes nothing.
uint32_t QuietGetFinalPathNameByHandleA(void* context, PlatformHandle /*file*/, char* /*path*/,
                                        uint32_t /*pathSize*/) {
    Quiet(context);
    return 0;
}

int QuietSetFileAttributesA(void* context, const char* /*fileName*/, uint32_t /*fileAttributes*/) {
    Quiet(context);
    return 1;
}

int QuietCertGetCertificateChain(void* context, PlatformHandle /*certificate*/) {
    Quiet(context);
    return 1;
}

int QuietFlushFileBuffers(void* context, PlatformHandle /*file*/) {
    Quiet(context);
    return 1;
}

// An empty folder: nothing to clean up.
PlatformHandle QuietFindFirstFileA(void* context, const char* /*fileName*/,
                                   PlatformFindData* /*findData*/) {
    Quiet(context);
    return 0;
}

int QuietFindNextFileA(void* context, PlatformHandle /*findFile*/, PlatformFindData* /*findData*/) {
    Quiet(context);
    return 0;
}

int QuietFindClose(void* context, PlatformHandle /*findFile*/) {
    Quiet(context);
    return 1;
}

uint32_t QuietGetLastError(void* context) {
    Quiet(context);
    return 5;
}

void* QuietHeapAlloc(void* context, uint32_t /*bytes*/) {
    Quiet(context);
    return 0;
}

void QuietHeapFree(void* context, void* /*memory*/) {
    Quiet(context);
}

char* QuietFormatMessageA(void* context, uint32_t /*flags*/, uint32_t /*messageId*/,
                          uint32_t /*languageId*/) {
    Quiet(context);
    return gSystemText;
}

void QuietLocalFree(void* context, char* /*memory*/) {
    Quiet(context);
}

int QuietMessageBoxA(void* context, PlatformHandle /*owner*/, const char* /*text*/,
                     const char* /*caption*/, uint32_t /*type*/) {
    Quiet(context);
    return 1;
}

intptr_t QuietExecl(void* context, const char* /*path*/, const char* /*argument*/) {
    Quiet(context);
    return -1;
}

Platform QuietTable(QuietPlatform* quiet) {
    Platform platform = {
        quiet,
        QuietSetDefaultDllDirectories,
        QuietSetDllDirectoryA,
        QuietGetCommandLineA,
        QuietIsDBCSLeadByte,
        QuietOpenProcess,
        QuietWaitForSingleObject,
        QuietCloseHandle,
        QuietLoadLibraryExA,
        QuietCreateFileA,
        QuietGetCurrentProcessId,
        QuietFlushFileBuffers,
        QuietReadFile,
        QuietWriteFile,
        QuietSetFileInformationByHandle,
        QuietGetFinalPathNameByHandleA,
        QuietSetFileAttributesA,
        QuietCryptQueryObject,
        QuietCryptMsgGetParam,
        QuietCertGetSubjectCertificateFromStore,
        QuietWinVerifyTrust,
        QuietWTHelperProvDataFromStateData,
        QuietCertVerifyCertificateChainPolicy,
        QuietCertGetCertificateChain,
        QuietCryptHashCertificate,
        QuietFindFirstFileA,
        QuietFindNextFileA,
        QuietFindClose,
        QuietGetLastError,
        QuietHeapAlloc,
        QuietHeapFree,
        QuietFormatMessageA,
        QuietLocalFree,
        QuietMessageBoxA,
        QuietExecl,
    };
    return platform;
}

// Every benchmark reports the counter "allocs": heap allocations per iteration, counted over
// the timed loop only.
void ReportAllocations(benchmark::State& state, uint64_t allocationsBefore) {
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(gAllocations - allocationsBefore), benchmark::Counter::kAvgIterations);
}

void BM_ParseUpdateRequest_Typical(benchmark::State& state) {
    UpdateRequest request;
    uint64_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        bool valid = ParseUpdateRequest(kTypicalArguments, &request);
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(request);
    }
    ReportAllocations(state, allocationsBefore);
}
BENCHMARK(BM_ParseUpdateRequest_Typical);

void BM_ParseUpdateRequest_Longest(benchmark::State& state) {
    std::string arguments = LongestArguments();
    UpdateRequest request;
    uint64_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        bool valid = ParseUpdateRequest(arguments.c_str(), &request);
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(request);
    }
    ReportAllocations(state, allocationsBefore);
}
BENCHMARK(BM_ParseUpdateRequest_Longest);

// A whole run from the command line against the quiet platform, which allocates nothing:
// its allocations are the core's.
void RunQuiet(benchmark::State& state, bool copyFails) {
    QuietPlatform quiet = {copyFails, 0, false};
    Platform platform = QuietTable(&quiet);
    uint64_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        int status = RunUpdateFromCommandLine(&platform);
        benchmark::DoNotOptimize(status);
    }
    ReportAllocations(state, allocationsBefore);
}

void BM_RunUpdate_Quiet_Updated(benchmark::State& state) {
    RunQuiet(state, false);
}
BENCHMARK(BM_RunUpdate_Quiet_Updated);

void BM_RunUpdate_Quiet_CopyFailed(benchmark::State& state) {
    RunQuiet(state, true);
}
BENCHMARK(BM_RunUpdate_Quiet_CopyFailed);

// The same run against the tests' recording fake: the fake's own log allocates, so its time
// and its allocations are mostly the fake's.
void BM_RunUpdate_RecordingFake_Updated(benchmark::State& state) {
    FakeScript script = FakeScript();
    script.commandLine = kTypicalCommandLine;
    FakePlatform fake;
    uint64_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        Platform platform = StartFakePlatform(&fake, script);
        int status = RunUpdateFromCommandLine(&platform);
        FinishFakePlatform(&fake);
        benchmark::DoNotOptimize(status);
    }
    ReportAllocations(state, allocationsBefore);
}
BENCHMARK(BM_RunUpdate_RecordingFake_Updated);

// The core's heap allocations over runs of every outcome, counted around the core's calls
// only. Returns the total.
uint64_t CountCoreAllocations(int runsPerOutcome) {
    QuietPlatform updated = {false, 0, false};
    QuietPlatform failed = {true, 0, false};
    Platform updatedTable = QuietTable(&updated);
    Platform failedTable = QuietTable(&failed);
    std::string longest = LongestArguments();
    UpdateRequest request;

    uint64_t before = gAllocations;
    for (int i = 0; i < runsPerOutcome; ++i) {
        RunUpdateFromCommandLine(&updatedTable);
        RunUpdateFromCommandLine(&failedTable);
        RunUpdate(kInvalidArguments, &updatedTable);
        RunUpdate(longest.c_str(), &failedTable);
        ParseUpdateRequest(kTypicalArguments, &request);
    }
    return gAllocations - before;
}

} // namespace

int main(int argc, char** argv) {
    // The counter must see an allocation, or a zero below would prove nothing.
    uint64_t probeBefore = gAllocations;
    void* probe = malloc(16);
    std::string* probeString = new std::string(64, 'x');
    uint64_t probeCount = gAllocations - probeBefore;
    delete probeString;
    free(probe);
    if (probeCount < 2) {
        fprintf(stderr, "core_bench: the allocation counter does not count (%u)\n",
                static_cast<unsigned>(probeCount));
        return 1;
    }

    const int kRunsPerOutcome = 1000;
    uint64_t allocations = CountCoreAllocations(kRunsPerOutcome);
    printf("core heap allocations: %u in %d runs (updated, copy failed, invalid command line, "
           "longest paths)\n",
           static_cast<unsigned>(allocations), 4 * kRunsPerOutcome);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
