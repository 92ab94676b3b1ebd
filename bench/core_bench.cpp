// Host benchmarks of the core: reading a request, and whole runs against the tests' model of
// the platform, with a count of the heap allocations the core itself makes (none by design).
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "model_platform.h"
#include "update/update_request.h"
#include "update/update_run.h"

// The heap allocations the core makes: of every allocation in this program (the replaced
// operator new, and malloc, calloc and realloc as called from the statically linked objects,
// which the link wraps with -Wl,--wrap), those made during a run but not by the model.
static volatile uint64_t gAllocations = 0;
static bool gCounting = false;
static bool gProbing = false;

static void Count() {
    if (gProbing || (gCounting && ModelCallDepth() == 0)) {
        ++gAllocations;
    }
}

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* memory, size_t size);

void* __wrap_malloc(size_t size) {
    Count();
    return __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
    Count();
    return __real_calloc(count, size);
}

void* __wrap_realloc(void* memory, size_t size) {
    Count();
    return __real_realloc(memory, size);
}
}

static void* CountedNew(size_t size) {
    Count();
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
    Count();
    return __real_malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t& /*tag*/) noexcept {
    Count();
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

// An update as a typical application asks for it, and the same update whose copy fails.
ModelSituation Situation(bool copyFails) {
    ModelSituation situation;
    situation.commandLine = kTypicalCommandLine;
    situation.files["C:\\Users\\me\\AppData\\Local\\Temp\\app-2.0.exe"] = "version 2";
    situation.files["C:\\Program Files\\App\\app.exe"] = "version 1";
    if (copyFails) {
        ModelFault fault = {"WriteFile", "", 0, 0, 5, ""};
        situation.faults.push_back(fault);
    }
    return situation;
}

// One whole run against the model, its allocations counted where the core makes them.
int RunOnModel(const ModelSituation& situation, const char* arguments) {
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation);
    gCounting = true;
    const int status = arguments != 0 ? RunUpdate(arguments, &platform) : RunCommandLine(&platform);
    gCounting = false;
    FinishModelPlatform(&model);
    return status;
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
    gCounting = true;
    for (auto _ : state) {
        bool valid = ParseUpdateRequest(kTypicalArguments, &request);
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(request);
    }
    gCounting = false;
    ReportAllocations(state, allocationsBefore);
}
BENCHMARK(BM_ParseUpdateRequest_Typical);

void BM_ParseUpdateRequest_Longest(benchmark::State& state) {
    std::string arguments = LongestArguments();
    UpdateRequest request;
    uint64_t allocationsBefore = gAllocations;
    gCounting = true;
    for (auto _ : state) {
        bool valid = ParseUpdateRequest(arguments.c_str(), &request);
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(request);
    }
    gCounting = false;
    ReportAllocations(state, allocationsBefore);
}
BENCHMARK(BM_ParseUpdateRequest_Longest);

// Whole runs from the command line against the model, which answers each call by Windows'
// rules: their time is mostly the model's; their allocations, counted outside it, the core's.
void RunModel(benchmark::State& state, bool copyFails) {
    const ModelSituation situation = Situation(copyFails);
    uint64_t allocationsBefore = gAllocations;
    for (auto _ : state) {
        int status = RunOnModel(situation, 0);
        benchmark::DoNotOptimize(status);
    }
    ReportAllocations(state, allocationsBefore);
}

void BM_RunUpdate_Model_Updated(benchmark::State& state) {
    RunModel(state, false);
}
BENCHMARK(BM_RunUpdate_Model_Updated);

void BM_RunUpdate_Model_CopyFailed(benchmark::State& state) {
    RunModel(state, true);
}
BENCHMARK(BM_RunUpdate_Model_CopyFailed);

// The core's heap allocations over runs of every outcome. Returns the total.
uint64_t CountCoreAllocations(int runsPerOutcome) {
    const ModelSituation updated = Situation(false);
    const ModelSituation failed = Situation(true);
    std::string longest = LongestArguments();
    UpdateRequest request;

    uint64_t before = gAllocations;
    for (int i = 0; i < runsPerOutcome; ++i) {
        RunOnModel(updated, 0);
        RunOnModel(failed, 0);
        RunOnModel(updated, kInvalidArguments);
        RunOnModel(failed, longest.c_str());
        gCounting = true;
        ParseUpdateRequest(kTypicalArguments, &request);
        gCounting = false;
    }
    return gAllocations - before;
}

} // namespace

int main(int argc, char** argv) {
    // The counter must see an allocation, or a zero below would prove nothing.
    uint64_t probeBefore = gAllocations;
    gProbing = true;
    void* probe = malloc(16);
    std::string* probeString = new std::string(64, 'x');
    gProbing = false;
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
