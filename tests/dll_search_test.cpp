// Safe loading at start-up: the DLL search is kept to the system folder where the system can do
// that and the current directory is taken out of it, before anything else, so before any box;
// what the run does afterwards is the same as without it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "update/dll_search.h"

namespace {

// The system's SetDefaultDllDirectories, as the fake's lookup finds it.
void FakeSetDefaultDllDirectoriesFunction() {}

// The DLL search calls, recorded into the same list as the fake platform's calls.
struct FakeDllSearch {
    FakePlatform* platform;
    bool hasSetDefaultDllDirectories; // false: a system older than the call
    bool callsFail;                   // both calls report failure
};

FakeDllSearch* Search(void* context) {
    return static_cast<FakeDllSearch*>(context);
}

DllSearchFunction FakeFind(void* context) {
    FakeDllSearch* search = Search(context);
    search->platform->calls.push_back("FindSetDefaultDllDirectories");
    return search->hasSetDefaultDllDirectories ? FakeSetDefaultDllDirectoriesFunction : 0;
}

int FakeCallSetDefault(void* context, DllSearchFunction function, uint32_t directoryFlags) {
    FakeDllSearch* search = Search(context);
    char flags[16];
    snprintf(flags, sizeof flags, "0x%08X", static_cast<unsigned>(directoryFlags));
    bool found = function == FakeSetDefaultDllDirectoriesFunction;
    search->platform->calls.push_back(std::string("SetDefaultDllDirectories(") +
                                      (found ? "found," : "?,") + flags + ")");
    return search->callsFail ? 0 : 1;
}

int FakeSetDllDirectoryA(void* context, const char* pathName) {
    FakeDllSearch* search = Search(context);
    search->platform->calls.push_back(std::string("SetDllDirectoryA(\"") + pathName + "\")");
    return search->callsFail ? 0 : 1;
}

struct DllSearchCase {
    const char* name;
    bool hasSetDefaultDllDirectories;
    bool callsFail;
    std::string commandLine;
    bool copyFails;
    std::vector<std::string> searchCalls; // what must come first
};

const std::string kUpdate = "C:\\dl\\updater.exe \"C:\\dl\\new.exe\" \"C:\\app\\app.exe\" 42";
const std::string kRejected = "C:\\dl\\updater.exe garbage";
const std::vector<std::string> kModern = {"FindSetDefaultDllDirectories",
                                          "SetDefaultDllDirectories(found,0x00000800)",
                                          "SetDllDirectoryA(\"\")"};
const std::vector<std::string> kOlder = {"FindSetDefaultDllDirectories", "SetDllDirectoryA(\"\")"};

const DllSearchCase kDllSearchCases[] = {
    {"UpdateOnModernSystem", true, false, kUpdate, false, kModern},
    {"RejectionBoxComesAfterTheSearchIsRestricted", true, false, kRejected, false, kModern},
    {"CopyFailureOnModernSystem", true, false, kUpdate, true, kModern},
    {"SystemWithoutSetDefaultDllDirectories", false, false, kUpdate, false, kOlder},
    {"OlderSystemRejection", false, false, kRejected, false, kOlder},
    {"FailedCallsChangeNothing", true, true, kUpdate, false, kModern},
    {"FailedCallsBeforeRejection", true, true, kRejected, false, kModern},
};

void PrintTo(const DllSearchCase& c, std::ostream* os) {
    *os << c.name;
}

class DllSearchTest : public ::testing::TestWithParam<DllSearchCase> {};

TEST_P(DllSearchTest, RestrictedFirstThenTheSameRun) {
    const DllSearchCase& c = GetParam();
    FakeScript script = FakeScript();
    script.commandLine = c.commandLine;
    script.copyFails = c.copyFails;
    script.copyError = 5;
    script.systemText = "Access is denied.\r\n";

    // The run as it is without the start-up step.
    FakePlatform plain;
    Platform plainPlatform = StartFakePlatform(&plain, script);
    int plainStatus = RunUpdateFromCommandLine(&plainPlatform);
    FinishFakePlatform(&plain);

    FakePlatform fake;
    Platform platform = StartFakePlatform(&fake, script);
    FakeDllSearch search = {&fake, c.hasSetDefaultDllDirectories, c.callsFail};
    DllSearchCalls calls = {&search, FakeFind, FakeCallSetDefault, FakeSetDllDirectoryA};
    int status = RunUpdater(&calls, &platform);

    // The search calls come first, so before any box; then the run, unchanged.
    std::vector<std::string> expected = c.searchCalls;
    expected.insert(expected.end(), plain.calls.begin(), plain.calls.end());
    EXPECT_EQ(expected, fake.calls);
    EXPECT_EQ(plainStatus, status);
    ASSERT_EQ(plain.boxes.size(), fake.boxes.size());
    for (size_t i = 0; i < plain.boxes.size(); ++i) {
        EXPECT_EQ(plain.boxes[i].text, fake.boxes[i].text) << "box " << i;
        EXPECT_EQ(plain.boxes[i].caption, fake.boxes[i].caption) << "box " << i;
    }
    EXPECT_FALSE(fake.boxes.empty());
    EXPECT_EQ(fake.textsAllocated, fake.textsFreed);
    FinishFakePlatform(&fake);
}

INSTANTIATE_TEST_SUITE_P(Cases, DllSearchTest, ::testing::ValuesIn(kDllSearchCases),
                         [](const ::testing::TestParamInfo<DllSearchCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
