// The caller library's check of a new file against the model: for a signed program, each row of
// the updater's signature check, run through both the check and a whole run of the updater on
// the same files, with the same answer; for a Windows program, a new file that is no whole
// program of the same machine; and the headers that tell it (ReadProgramImage).
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "model_platform.h"
#include "new_file_check.h"
#include "signature_rows.h"
#include "update/program_image.h"
#include "update/update_run.h"

namespace {

const std::string kNew = "C:\\dl\\new.exe";
const std::string kProgram = "C:\\app\\app.exe";
const std::string kVersion1 = "version 1";
const std::string kVersion2 = "version 2";
const uint32_t kApplicationId = 42;

std::string Decimal(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    return text;
}

// --- Signatures, as the updater's rows have them ------------------------------------------

const std::string kSignedProgram = ModelSignedProgram(kVersion1, SignedBy(kPublisher));
const std::string kSignedUpdate = ModelSignedProgram(kVersion2, SignedBy(kPublisher));
const std::string kUnsignedUpdate = ModelUnsignedProgram(kVersion2);

std::string Offered(const ModelSignature& signature) {
    return ModelSignedProgram(kVersion2, signature);
}

struct SignatureRow {
    const char* name;
    std::string program;
    std::string offered;
    std::vector<ModelFault> faults;
    uint32_t code; // 0: accepted (the updater installs it); otherwise the refusal's code
};

void PrintTo(const SignatureRow& row, std::ostream* os) {
    *os << row.name;
}

SignatureRow Row(const char* name, const std::string& program, const std::string& offered,
                 uint32_t code, const std::vector<ModelFault>& faults = std::vector<ModelFault>()) {
    SignatureRow row = {name, program, offered, faults, code};
    return row;
}

const ModelFault kNoTrustServices = {"LoadLibraryExA", "", 0, 0, kErrorModNotFound, ""};

const SignatureRow kSignatureRows[] = {
    Row("SamePublisherAccepted", kSignedProgram, kSignedUpdate, 0),
    Row("SamePublisherSha1Accepted", kSignedProgram, Offered(HashedWith(kCalgSha1)), 0),
    Row("SamePublisherSha512Accepted", kSignedProgram, Offered(HashedWith(kCalgSha512)), 0),
    Row("NewFileUnsignedRefused", kSignedProgram, kUnsignedUpdate, kTrustNoSignature),
    Row("NewFileNotAProgramRefused", kSignedProgram, kVersion2, kTrustSubjectFormUnknown),
    Row("NewFileTamperedRefused", kSignedProgram, Offered(SignedBy(kPublisher, kTrustBadDigest)),
        kTrustBadDigest),
    Row("NewFileExpiredRefused", kSignedProgram, Offered(SignedBy(kPublisher, kCertExpired)),
        kCertExpired),
    Row("NewFileFromUntrustedRootRefusedByThePolicy", kSignedProgram,
        Offered(SignedBy(kPublisher, 0, kCertUntrustedRoot)), kCertUntrustedRoot),
    Row("OtherPublisherRefused", kSignedProgram, Offered(SignedBy(kOtherPublisher)),
        kTrustSubjectNotTrusted),
    Row("PublisherNameLongerRefused", kSignedProgram, Offered(SignedBy(kPublisher + "x")),
        kTrustSubjectNotTrusted),
    Row("PublisherNameShorterRefused", kSignedProgram,
        Offered(SignedBy(kPublisher.substr(0, kPublisher.size() - 1))), kTrustSubjectNotTrusted),
    Row("ForgedFileRefused", kSignedProgram, Offered(Forged()), kTrustBadDigest),
    Row("ExpiredProgramAcceptsItsPublisher",
        ModelSignedProgram(kVersion1, SignedBy(kPublisher, kCertExpired)), kSignedUpdate, 0),
    Row("ExpiredProgramRefusesAnotherPublisher",
        ModelSignedProgram(kVersion1, SignedBy(kPublisher, kCertExpired)),
        Offered(SignedBy(kOtherPublisher)), kTrustSubjectNotTrusted),
    Row("ImpostorWithPartialChainRefused", kSignedProgram,
        Offered(WithChain(kCertTrustIsPartialChain)), kCertChaining),
    Row("ChainSignatureInvalidRefused", kSignedProgram,
        Offered(WithChain(kCertTrustIsNotSignatureValid | kCertTrustIsPartialChain)),
        kTrustCertSignature),
    Row("CyclicChainRefused", kSignedProgram, Offered(WithChain(kCertTrustIsCyclic)),
        kCertChaining),
    Row("UntrustedRootThePolicyPassedRefused", kSignedProgram,
        Offered(WithChain(kCertTrustIsUntrustedRoot)), kCertUntrustedRoot),
    Row("RevocationUnknownAccepted", kSignedProgram,
        Offered(WithChain(kRevocationStatusUnknown | kIsOfflineRevocation)), 0),
    Row("ServerAuthenticationOnlyRefused", kSignedProgram,
        Offered(WithUsages(true, ModelServerAuthUsage())), kCertWrongUsage),
    Row("EmptyUsageRefused", kSignedProgram, Offered(WithUsages(true, "")), kCertWrongUsage),
    Row("NoExtendedKeyUsageAccepted", kSignedProgram, Offered(WithUsages(false, "")), 0),
    Row("SecondEntriesIgnored", ModelSignedProgram(kVersion1, WithSecondEntry()),
        Offered(WithSecondEntry()), 0),
    Row("GarbageSignatureProgramRefuses", ModelGarbageSignature(kVersion1), kSignedUpdate,
        kCryptNoMatch),
    // Headers that can't be read carry no signature anybody can tell: any new file repairs it.
    Row("MalformedProgramTakesAnyFile", ModelMalformedProgram(kVersion1), kSignedUpdate, 0),
    Row("TrustServicesMissingForASignedProgram", kSignedProgram, kSignedUpdate, kErrorModNotFound,
        std::vector<ModelFault>(1, kNoTrustServices)),
    // A program file that carries no signature takes any new file the updater would take.
    Row("UnsignedProgramTakesAnotherPublisher", ModelUnsignedProgram(kVersion1),
        Offered(SignedBy(kOtherPublisher)), 0),
    Row("UnsignedProgramTakesAnUnsignedFile", ModelUnsignedProgram(kVersion1), kUnsignedUpdate, 0),
    Row("UnsignedProgramTakesAForgedFile", ModelUnsignedProgram(kVersion1), Offered(Forged()), 0),
    Row("TrustServicesMissingForAnUnsignedProgram", ModelUnsignedProgram(kVersion1),
        kUnsignedUpdate, 0, std::vector<ModelFault>(1, kNoTrustServices)),
};

ModelSituation Situation(const std::string& program, const std::string& offered,
                         const std::vector<ModelFault>& faults) {
    ModelSituation situation;
    situation.files[kNew] = offered;
    situation.files[kProgram] = program;
    situation.faults = faults;
    return situation;
}

// The check's answer for a situation, and the code it gave.
UpdateCallerResult Check(const ModelSituation& situation, uint32_t* code,
                         std::vector<std::string>* broken) {
    ModelPlatform model;
    const Platform platform = StartModelPlatform(&model, situation);
    const UpdateCallerResult result =
        CheckNewProgramFile(kNew.c_str(), kProgram.c_str(), &platform, code);
    *broken = model.broken;
    // Both files are only read: the world's files are as they were.
    EXPECT_EQ(ModelFiles(model.world), ModelFiles(model.initial));
    for (size_t i = 0; i < model.world.handles.size(); ++i) {
        const ModelHandle& handle = model.world.handles[i];
        EXPECT_FALSE(handle.run && handle.open && handle.kind == kModelFile)
            << "a file left open: " << handle.path;
    }
    FinishModelPlatform(&model);
    return result;
}

// Runs the updater on a situation's files for the application: it must install the new file
// where code is 0, and otherwise refuse it, naming code in its box.
void ExpectTheUpdatersAnswer(ModelSituation situation, uint32_t code) {
    const std::string arguments =
        "\"" + kNew + "\" \"" + kProgram + "\" " + Decimal(kApplicationId);
    situation.commandLine = "C:\\dl\\updater.exe " + arguments;
    const ModelProcess application = {kApplicationId, true, kProgram};
    situation.processes.push_back(application);
    ModelPlatform model;
    const Platform platform = StartModelPlatform(&model, situation);
    const int status = RunUpdate(arguments.c_str(), &platform);
    EXPECT_EQ(status, code == 0 ? 0 : 2);
    ASSERT_EQ(model.boxes.size(), 1u);
    if (code != 0) {
        EXPECT_NE(model.boxes[0].text.find(ModelSystemText(code)), std::string::npos)
            << model.boxes[0].text;
    }
    FinishModelPlatform(&model);
}

class SignatureRowTest : public ::testing::TestWithParam<SignatureRow> {};

TEST_P(SignatureRowTest, AnsweredAsTheUpdaterAnswers) {
    const SignatureRow& row = GetParam();
    uint32_t code = 0xFFFFu;
    std::vector<std::string> broken;
    const UpdateCallerResult result =
        Check(Situation(row.program, row.offered, row.faults), &code, &broken);
    EXPECT_EQ(broken, std::vector<std::string>()); // calls the model could not answer
    EXPECT_EQ(result, row.code == 0 ? kUpdateCallerOk : kUpdateCallerSignatureRefused);
    EXPECT_EQ(code, row.code);

    // The updater, run on the same files for the application, answers alike.
    ExpectTheUpdatersAnswer(Situation(row.program, row.offered, row.faults), row.code);
}

INSTANTIATE_TEST_SUITE_P(Rows, SignatureRowTest, ::testing::ValuesIn(kSignatureRows),
                         [](const ::testing::TestParamInfo<SignatureRow>& info) {
                             return std::string(info.param.name);
                         });

// --- Whole programs of the same machine -----------------------------------------------------

void Put16(std::string* bytes, size_t at, uint32_t value) {
    (*bytes)[at] = static_cast<char>(value & 0xFF);
    (*bytes)[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string* bytes, size_t at, uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// Where the model's PE headers keep their fields: the PE signature at 0x80, the optional
// header after the file header, the one section's header after the optional header.
const size_t kMachineAt = 0x84;
const size_t kOptionalAt = 0x98;
const size_t kSectionAt = kOptionalAt + 0xE0;
const uint32_t kHeadersSize = 0x200;

// An unsigned PE file for machine whose headers take 0x200 bytes and whose one section's raw
// data is contents, right after them; cut is how many bytes of its end are missing.
std::string Program(uint16_t machine, const std::string& contents, size_t cut = 0) {
    std::string bytes = ModelUnsignedProgram(contents);
    Put16(&bytes, kMachineAt, machine);
    Put32(&bytes, kOptionalAt + 60, kHeadersSize);
    Put32(&bytes, kSectionAt + 16, static_cast<uint32_t>(contents.size()));
    Put32(&bytes, kSectionAt + 20, kHeadersSize);
    return bytes.substr(0, bytes.size() - cut);
}

struct WholeRow {
    const char* name;
    std::string program; // "" for none
    std::string offered; // "" for none
    std::vector<ModelFault> faults;
    UpdateCallerResult result;
    uint32_t code;
    uint16_t nativeMachine; // the system's; 0 for the model's own (x64)
};

void PrintTo(const WholeRow& row, std::ostream* os) {
    *os << row.name;
}

const std::string kCode(3000, 'c');
const std::string kX86Program = Program(kMachineX86, kCode);
const size_t kSymbolsAt = kHeadersSize + kCode.size();

// The x86 program with a COFF symbol table of symbols entries after its section's data, then a
// string table of strings (its size first, counting itself), cut short by cut bytes, and
// whatever is appended after it.
std::string WithSymbols(uint32_t symbols, const std::string& strings, size_t cut = 0,
                        const std::string& appended = "") {
    std::string bytes = kX86Program;
    Put32(&bytes, kMachineAt + 8, static_cast<uint32_t>(kSymbolsAt));
    Put32(&bytes, kMachineAt + 12, symbols);
    bytes += std::string(static_cast<size_t>(symbols) * 18, 's');
    std::string size(4, '\0');
    Put32(&size, 0, static_cast<uint32_t>(4 + strings.size()));
    bytes += size + strings + appended;
    return bytes.substr(0, bytes.size() - cut);
}

// An x86 program of more than a page whose one section's raw data is said to end at 4 GiB.
std::string SectionEndingAtFourGiB() {
    std::string bytes = Program(kMachineX86, std::string(8000, 'c'));
    Put32(&bytes, kSectionAt + 16, 0x100);
    Put32(&bytes, kSectionAt + 20, 0xFFFFFF00u);
    return bytes;
}

// The x86 program whose file header names a symbol table of no symbols at offset, whatever
// the file holds there.
std::string SymbolsAt(uint32_t offset) {
    std::string bytes = kX86Program + std::string(8, 's');
    Put32(&bytes, kMachineAt + 8, offset);
    return bytes;
}

// The x86 program with a certificate table of tableBytes that starts at the end of its
// section's data, of which the file holds present bytes.
std::string WithCertificateTable(uint32_t tableBytes, uint32_t present) {
    std::string bytes = kX86Program;
    // The security directory: the fifth of a PE32 optional header's, after its first 96 bytes.
    const size_t securityDirectory = kOptionalAt + 96 + 32;
    Put32(&bytes, securityDirectory, static_cast<uint32_t>(kSymbolsAt));
    Put32(&bytes, securityDirectory + 4, tableBytes);
    std::string table(present, 't');
    if (present >= 8) {
        Put32(&table, 0, tableBytes);
    }
    return bytes + table;
}

const WholeRow kWholeRows[] = {
    {"WholeNewVersionAccepted",
     kX86Program,
     Program(kMachineX86, kCode + "more"),
     {},
     kUpdateCallerOk,
     0,
     0},
    {"ExactEndAccepted", kX86Program, Program(kMachineX86, "x"), {}, kUpdateCallerOk, 0, 0},
    // Data appended after all that the headers name can't be told from a download cut inside
    // it: it is taken.
    {"AppendedDataAccepted",
     kX86Program,
     kX86Program + "an installer's payload",
     {},
     kUpdateCallerOk,
     0,
     0},
    {"TruncatedRefused",
     kX86Program,
     Program(kMachineX86, kCode, 1),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"HalfRefused",
     kX86Program,
     Program(kMachineX86, kCode, kCode.size() / 2),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"HeadersOnlyRefused",
     kX86Program,
     Program(kMachineX86, kCode, kCode.size()),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"CutInsideTheHeadersRefused",
     kX86Program,
     Program(kMachineX86, "").substr(0, 0x1F0),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    // An unstripped build: its symbols and their strings come after the sections.
    {"SymbolTableWholeAccepted",
     kX86Program,
     WithSymbols(3, "a long symbol name"),
     {},
     kUpdateCallerOk,
     0,
     0},
    {"CutInTheStringTableRefused",
     kX86Program,
     WithSymbols(3, "a long symbol name", 5),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"CutInTheStringTableSizeRefused",
     kX86Program,
     WithSymbols(3, "a long symbol name", 20),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"CutInTheSymbolsRefused",
     kX86Program,
     WithSymbols(3, "", 4 + 18),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"SymbolsWithAppendedDataAccepted",
     kX86Program,
     WithSymbols(1, "name", 0, "more"),
     {},
     kUpdateCallerOk,
     0,
     0},
    {"CertificateTableWholeAccepted",
     kX86Program,
     WithCertificateTable(16, 16),
     {},
     kUpdateCallerOk,
     0,
     0},
    // Data said to end at 4 GiB, its last byte at the last offset a read can name, and a symbol
    // table there: cut, never read at the file pointer instead (which, past the first page of
    // the file, would find a byte).
    {"SectionEndingAtFourGiBRefused",
     kX86Program,
     SectionEndingAtFourGiB(),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"SymbolsAtTheLastOffsetRefused",
     kX86Program,
     SymbolsAt(0xFFFFFFFFu),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"CutInTheCertificateTableRefused",
     kX86Program,
     WithCertificateTable(4096, 100),
     {},
     kUpdateCallerProgramCut,
     kErrorBadExeFormat,
     0},
    {"NotAProgramRefused",
     kX86Program,
     "version 2, a page of text",
     {},
     kUpdateCallerNotAProgram,
     kErrorBadExeFormat,
     0},
    {"WebPageRefused",
     kX86Program,
     "<html><body>502 Bad Gateway</body></html>",
     {},
     kUpdateCallerNotAProgram,
     kErrorBadExeFormat,
     0},
    {"EmptyFileRefused",
     kX86Program,
     std::string(),
     {},
     kUpdateCallerNotAProgram,
     kErrorBadExeFormat,
     0},
    {"UnreadableHeadersRefused",
     kX86Program,
     ModelMalformedProgram(kVersion2),
     {},
     kUpdateCallerNotAProgram,
     kErrorBadExeFormat,
     0},
    // Machines: the program file's own, x86 anywhere, and the system's own.
    {"X86ProgramTakesX64OnX64",
     kX86Program,
     Program(kMachineX64, kCode),
     {},
     kUpdateCallerOk,
     0,
     kMachineX64},
    {"X86ProgramRefusesX64OnX86",
     kX86Program,
     Program(kMachineX64, kCode),
     {},
     kUpdateCallerOtherMachine,
     kErrorExeMachineTypeMismatch,
     kMachineX86},
    {"X86ProgramRefusesArm64OnX86",
     kX86Program,
     Program(kMachineArm64, kCode),
     {},
     kUpdateCallerOtherMachine,
     kErrorExeMachineTypeMismatch,
     kMachineX86},
    {"X86ProgramRefusesArm64OnX64",
     kX86Program,
     Program(kMachineArm64, kCode),
     {},
     kUpdateCallerOtherMachine,
     kErrorExeMachineTypeMismatch,
     kMachineX64},
    {"X86ProgramTakesArm64OnArm64",
     kX86Program,
     Program(kMachineArm64, kCode),
     {},
     kUpdateCallerOk,
     0,
     kMachineArm64},
    {"X64ProgramTakesX64",
     Program(kMachineX64, kCode),
     Program(kMachineX64, kCode),
     {},
     kUpdateCallerOk,
     0,
     0},
    {"X64ProgramTakesX86", Program(kMachineX64, kCode), kX86Program, {}, kUpdateCallerOk, 0, 0},
    {"X64ProgramRefusesArm64OnX64",
     Program(kMachineX64, kCode),
     Program(kMachineArm64, kCode),
     {},
     kUpdateCallerOtherMachine,
     kErrorExeMachineTypeMismatch,
     0},
    // A machine the system can't name: only the program file's own and x86.
    {"UnknownSystemTakesX86",
     Program(kMachineX64, kCode),
     kX86Program,
     {{"IsWow64Process2", "", 0, 0, kErrorProcNotFound, ""}},
     kUpdateCallerOk,
     0,
     0},
    {"UnknownSystemRefusesArm64",
     kX86Program,
     Program(kMachineArm64, kCode),
     {{"IsWow64Process2", "", 0, 0, kErrorProcNotFound, ""}},
     kUpdateCallerOtherMachine,
     kErrorExeMachineTypeMismatch,
     0},
    // A program file that is no Windows program takes any file, as the updater does; one cut
    // after its headers takes a whole program only.
    {"NoProgramTakesAnyFile", kVersion1, "a page of text", {}, kUpdateCallerOk, 0, 0},
    {"EmptyProgramTakesAnyFile", std::string(), "a page of text", {}, kUpdateCallerOk, 0, 0},
    {"ProgramCutAfterItsHeadersRefusesText",
     Program(kMachineX86, kCode, 100),
     "a page of text",
     {},
     kUpdateCallerNotAProgram,
     kErrorBadExeFormat,
     0},
    // One whose headers can't be read (a broken installation) takes any, as the updater does.
    {"UnreadableProgramTakesAnyFile",
     "MZ but no more",
     "a page of text",
     {},
     kUpdateCallerOk,
     0,
     0},
    {"ProgramCutInsideItsHeadersTakesAnyFile",
     Program(kMachineX86, kCode).substr(0, 0x90),
     "a page of text",
     {},
     kUpdateCallerOk,
     0,
     0},
    // Files that can't be read.
    {"NewFileMissing", kX86Program, "", {}, kUpdateCallerCheckFailed, kErrorFileNotFound, 0},
    {"ProgramFileMissing", "", kX86Program, {}, kUpdateCallerCheckFailed, kErrorFileNotFound, 0},
    {"NewFileHeldRefusesReading",
     kX86Program,
     kX86Program,
     {{"CreateFileA", kNew, 0, 0, kErrorSharingViolation, ""}},
     kUpdateCallerCheckFailed,
     kErrorSharingViolation,
     0},
    {"NewFileReadFails",
     kX86Program,
     kX86Program,
     {{"ReadFile", kNew, 0, 0, kErrorIoDevice, ""}},
     kUpdateCallerCheckFailed,
     kErrorIoDevice,
     0},
    {"NewFileLastByteReadFails",
     kX86Program,
     kX86Program,
     {{"ReadFile", kNew, 1, 0, kErrorIoDevice, ""}},
     kUpdateCallerCheckFailed,
     kErrorIoDevice,
     0},
};

// The situation of a row: its files (an empty one where its name says so) and faults, on its
// system.
ModelSituation WholeSituation(const WholeRow& row) {
    ModelSituation situation;
    const std::string name = row.name;
    if (!row.offered.empty() || name == "EmptyFileRefused") {
        situation.files[kNew] = row.offered;
    }
    if (!row.program.empty() || name == "EmptyProgramTakesAnyFile") {
        situation.files[kProgram] = row.program;
    }
    situation.folders.push_back("C:\\dl");
    situation.folders.push_back("C:\\app");
    situation.faults = row.faults;
    if (row.nativeMachine != 0) {
        situation.nativeMachine = row.nativeMachine;
    }
    return situation;
}

class WholeRowTest : public ::testing::TestWithParam<WholeRow> {};

TEST_P(WholeRowTest, AnsweredAsTheUpdaterAnswers) {
    const WholeRow& row = GetParam();
    uint32_t code = 0xFFFFu;
    std::vector<std::string> broken;
    const UpdateCallerResult result = Check(WholeSituation(row), &code, &broken);
    EXPECT_EQ(broken, std::vector<std::string>()); // calls the model could not answer
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(code, row.code);

    // The updater, run on the same files where both are there and no read of the check's is
    // made to fail: it installs the file the check takes, and refuses the others with the same
    // code in its box.
    ModelSituation situation = WholeSituation(row);
    const bool readsFail = !row.faults.empty() && row.faults[0].call != "IsWow64Process2";
    if (situation.files.count(kNew) == 0 || situation.files.count(kProgram) == 0 || readsFail) {
        return;
    }
    ExpectTheUpdatersAnswer(situation, row.code);
}

INSTANTIATE_TEST_SUITE_P(Rows, WholeRowTest, ::testing::ValuesIn(kWholeRows),
                         [](const ::testing::TestParamInfo<WholeRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(NewFileCheck, EmptyPathsRefused) {
    ModelPlatform model;
    const Platform platform = StartModelPlatform(&model, ModelSituation());
    uint32_t code = 1;
    EXPECT_EQ(CheckNewProgramFile("", kProgram.c_str(), &platform, &code), kUpdateCallerEmptyPath);
    EXPECT_EQ(CheckNewProgramFile(kNew.c_str(), 0, &platform, &code), kUpdateCallerEmptyPath);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(model.events.empty());
    FinishModelPlatform(&model);
}

// --- The headers ---------------------------------------------------------------------------

struct ImageRow {
    const char* name;
    std::string bytes;
    ProgramImageKind kind;
    uint16_t machine;
    uint64_t dataEnd;
};

void PrintTo(const ImageRow& row, std::ostream* os) {
    *os << row.name;
}

std::string Patched32(std::string bytes, size_t at, uint32_t value) {
    Put32(&bytes, at, value);
    return bytes;
}

std::string Patched16(std::string bytes, size_t at, uint16_t value) {
    Put16(&bytes, at, value);
    return bytes;
}

// Two sections: the second's data ends furthest; a third of no raw data lies nowhere.
std::string ThreeSections() {
    std::string bytes = Program(kMachineX86, kCode);
    Put16(&bytes, 0x86, 3);
    Put32(&bytes, kSectionAt + 40 + 16, 0x300);
    Put32(&bytes, kSectionAt + 40 + 20, 0x5000);
    Put32(&bytes, kSectionAt + 80 + 16, 0);
    Put32(&bytes, kSectionAt + 80 + 20, 0x90000);
    return bytes;
}

const ImageRow kImageRows[] = {
    {"X86", kX86Program, kImageProgram, kMachineX86, kHeadersSize + kCode.size()},
    {"X64Magic", Patched16(Program(kMachineX64, kCode), kOptionalAt, 0x20B), kImageProgram,
     kMachineX64, kHeadersSize + kCode.size()},
    {"FurthestSectionCounts", ThreeSections(), kImageProgram, kMachineX86, 0x5300},
    {"SectionPastFourGiB", Patched32(kX86Program, kSectionAt + 20, 0xFFFFFF00u), kImageProgram,
     kMachineX86, 0xFFFFFF00ull + kCode.size()},
    {"HeadersOnlyIsTheirSize", Patched32(kX86Program, kSectionAt + 16, 0), kImageProgram,
     kMachineX86, kHeadersSize},
    {"Text", "version 2", kImageNotProgram, 0, 0},
    {"TooShortForTheMzHeader", std::string("MZ") + std::string(0x3C, '\0'), kImageUnreadable, 0, 0},
    {"MzWithoutPe", Patched32(kX86Program, 0x80, 0x00004E45u), kImageNotProgram, 0, 0},
    {"PeOffsetPastTheBytes", Patched32(kX86Program, 0x3C, 0x7FFFFFF0u), kImageUnreadable, 0, 0},
    {"UnknownOptionalHeader", Patched16(kX86Program, kOptionalAt, 0x107), kImageUnreadable, 0, 0},
    {"OptionalHeaderTooShort", Patched16(kX86Program, 0x94, 60), kImageUnreadable, 0, 0},
    {"SectionTablePastTheBytes", kX86Program.substr(0, kSectionAt + 39), kImageUnreadable, 0, 0},
    {"TooManySections", Patched16(kX86Program, 0x86, 0xFFFF), kImageUnreadable, 0, 0},
};

class ImageRowTest : public ::testing::TestWithParam<ImageRow> {};

TEST_P(ImageRowTest, Read) {
    const ImageRow& row = GetParam();
    ProgramImage image;
    ReadProgramImage(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size(),
                     &image);
    EXPECT_EQ(image.kind, row.kind);
    if (row.kind == kImageProgram) {
        EXPECT_EQ(image.machine, row.machine);
        EXPECT_EQ(image.dataEnd, row.dataEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ImageRowTest, ::testing::ValuesIn(kImageRows),
                         [](const ::testing::TestParamInfo<ImageRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
