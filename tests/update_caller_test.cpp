// Composing the updater's command line: what the format carries, and what it refuses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "update_caller.h"

namespace {

struct ComposeCase {
    // cppcheck-suppress unusedStructMember ; read by the test-name generator below
    const char* name;
    std::string updater;
    std::string newProgram;
    std::string program;
    uint32_t processId;
    size_t bufferSize;
    UpdateCallerResult result;
    std::string commandLine; // expected when result is kUpdateCallerOk
};

const std::string kUpdater = "C:\\Program Files\\App\\updater.exe";
const std::string kNew = "C:\\Temp\\app-2.exe";
const std::string kProgram = "C:\\Program Files\\App\\app.exe";
const std::string kQuotedAll = "\"" + kUpdater + "\" \"" + kNew + "\" \"" + kProgram + "\" ";
const size_t kFull = kUpdateCallerCommandLineSize;

const ComposeCase kCases[] = {
    {"typical", kUpdater, kNew, kProgram, 4242, kFull, kUpdateCallerOk, kQuotedAll + "4242"},
    {"largest_id", kUpdater, kNew, kProgram, 4294967295u, kFull, kUpdateCallerOk,
     kQuotedAll + "4294967295"},
    {"id_one", kUpdater, kNew, kProgram, 1, kFull, kUpdateCallerOk, kQuotedAll + "1"},
    {"relative_paths_kept_as_given", "updater.exe", "new\\app.exe", "app.exe", 8, kFull,
     kUpdateCallerOk, "\"updater.exe\" \"new\\app.exe\" \"app.exe\" 8"},
    {"backslash_before_closing_quote", kUpdater, "C:\\Temp\\", "C:\\App\\", 8, kFull,
     kUpdateCallerOk, "\"" + kUpdater + "\" \"C:\\Temp\\\" \"C:\\App\\\" 8"},
    {"percent_signs_are_plain_text", kUpdater, "C:\\%s%n.exe", kProgram, 8, kFull, kUpdateCallerOk,
     "\"" + kUpdater + "\" \"C:\\%s%n.exe\" \"" + kProgram + "\" 8"},
    {"paths_of_511_bytes", std::string(511, 'u'), std::string(511, 'n'), std::string(511, 'p'),
     4294967295u, kFull, kUpdateCallerOk,
     "\"" + std::string(511, 'u') + "\" \"" + std::string(511, 'n') + "\" \"" +
         std::string(511, 'p') + "\" 4294967295"},
    {"exact_fit", "u", "n", "p", 12, sizeof "\"u\" \"n\" \"p\" 12", kUpdateCallerOk,
     "\"u\" \"n\" \"p\" 12"},

    {"one_byte_short", "u", "n", "p", 12, sizeof "\"u\" \"n\" \"p\" 12" - 1,
     kUpdateCallerBufferTooSmall, ""},
    {"buffer_too_small_in_a_path", kUpdater, kNew, kProgram, 8, 20, kUpdateCallerBufferTooSmall,
     ""},
    {"updater_path_with_quote", "C:\\a\"b.exe", kNew, kProgram, 8, kFull, kUpdateCallerPathHasQuote,
     ""},
    {"new_path_with_quote", kUpdater, "\"", kProgram, 8, kFull, kUpdateCallerPathHasQuote, ""},
    {"program_path_with_quote", kUpdater, kNew, "app.exe\"", 8, kFull, kUpdateCallerPathHasQuote,
     ""},
    {"updater_path_of_512_bytes", std::string(512, 'u'), kNew, kProgram, 8, kFull,
     kUpdateCallerPathTooLong, ""},
    {"new_path_of_512_bytes", kUpdater, std::string(512, 'n'), kProgram, 8, kFull,
     kUpdateCallerPathTooLong, ""},
    {"program_path_of_600_bytes", kUpdater, kNew, std::string(600, 'p'), 8, kFull,
     kUpdateCallerPathTooLong, ""},
    {"empty_updater_path", "", kNew, kProgram, 8, kFull, kUpdateCallerEmptyPath, ""},
    {"empty_new_path", kUpdater, "", kProgram, 8, kFull, kUpdateCallerEmptyPath, ""},
    {"empty_program_path", kUpdater, kNew, "", 8, kFull, kUpdateCallerEmptyPath, ""},
    {"process_id_zero", kUpdater, kNew, kProgram, 0, kFull, kUpdateCallerNoProcessId, ""},
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << c.name;
}

class ComposeTest : public testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTest, ComposesOrRefuses) {
    const ComposeCase& row = GetParam();
    std::vector<char> buffer(row.bufferSize + 1, '#'); // one guard byte past the given size
    UpdateCallerResult result = UpdateCallerComposeCommandLine(
        row.updater.c_str(), row.newProgram.c_str(), row.program.c_str(), row.processId,
        buffer.data(), row.bufferSize);
    EXPECT_EQ(row.result, result) << UpdateCallerResultText(result);
    EXPECT_EQ(row.commandLine, std::string(buffer.data()));
    EXPECT_EQ('#', buffer[row.bufferSize]) << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Rows, ComposeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ComposeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ComposeNullTest, NullPathOrBufferIsRefused) {
    char buffer[64] = "x";
    EXPECT_EQ(kUpdateCallerEmptyPath,
              UpdateCallerComposeCommandLine(0, "n", "p", 8, buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(kUpdateCallerBufferTooSmall, UpdateCallerComposeCommandLine("u", "n", "p", 8, 0, 64));
    EXPECT_EQ(kUpdateCallerBufferTooSmall,
              UpdateCallerComposeCommandLine("u", "n", "p", 8, buffer, 0));
}

// Every result has a text of its own, so an application's log tells the failed step apart;
// a value that is no result gets the generic one.
TEST(ResultTextTest, EveryResultHasItsOwnText) {
    const UpdateCallerResult kResults[] = {
        kUpdateCallerOk,
        kUpdateCallerEmptyPath,
        kUpdateCallerPathHasQuote,
        kUpdateCallerPathTooLong,
        kUpdateCallerNoProcessId,
        kUpdateCallerBufferTooSmall,
        kUpdateCallerStartFailed,
        kUpdateCallerReserveFailed,
        kUpdateCallerResumeFailed,
        kUpdateCallerSignatureRefused,
        kUpdateCallerNotAProgram,
        kUpdateCallerProgramCut,
        kUpdateCallerOtherMachine,
        kUpdateCallerCheckFailed,
        kUpdateCallerNoProgramPath,
        kUpdateCallerNoNewFilePath,
    };
    const std::string unknown = UpdateCallerResultText(static_cast<UpdateCallerResult>(99));
    EXPECT_EQ("unknown result", unknown);
    std::set<std::string> texts;
    for (UpdateCallerResult result : kResults) {
        std::string text = UpdateCallerResultText(result);
        EXPECT_NE(unknown, text) << "result " << result;
        EXPECT_TRUE(texts.insert(text).second)
            << "result " << result << " shares \"" << text << "\"";
    }
    EXPECT_EQ("the updater could not be given a handle to this process",
              std::string(UpdateCallerResultText(kUpdateCallerReserveFailed)));
    EXPECT_EQ("the updater could not be resumed",
              std::string(UpdateCallerResultText(kUpdateCallerResumeFailed)));
}

} // namespace
