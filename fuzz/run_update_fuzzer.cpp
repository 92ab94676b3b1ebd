// A whole run, RestrictDllSearchThenRun against the model (tests/model_platform.h), in a situation
// the input chooses: the command line, the code page's lead byte, long paths, what the program file
// and the new file are (signed by whom and how, or no program at all, or not there), whether the
// application has ended or maps its program file, leftovers of killed runs, names other programs
// hold, the disk's room, up to three faults ("the Nth call of NAME fails with ERROR") and the
// system's text. On every input the run must keep the promises every host row is held to
// (tests/run_promises.h), including a kill and a power cut after every call, and end as the
// README says for what the oracle reads of the command line: a rejection with its box; an update
// with the new file's bytes in the program file and the success box; a failure with the program
// file as it was, its box naming the paths, and nothing new left beside the program file but the
// run's own copy where the box says it was not removed; and no file removed but the updater's.
//
// Input: 18 bytes, then the command line up to a NUL byte and the system's text after it (up to
// the next NUL):
//   [0]  bits: 1 the code page has the lead byte [1]; 2 long paths are on; 4 no program file;
//        8 no new file; 16 the application has ended; 32 the application maps no program file;
//        64 no room on the disk but what leftovers free; 128 another program holds the program
//        file open, letting others read it
//   [1]  the lead byte, its high bit set (a code page's lead bytes are all above 0x80; one
//        that is ':' or '\' would make "C:\" no drive)
//   [2]  what the program file (bits 0 to 3) and the new file (4 to 7) are: kForms
//   [3]  leftovers beside the program file, bits: 1 of this run's id; 2 of its id plus one; 4 of
//        an ended process; 8 of a live process's id, held by nobody (a killed run's, its id
//        since reused); 16 another program file's; 32 of the short form; 64 a user's file that
//        starts as the short form does; 128 a folder of the long form
//   [4]  bits 0 to 3: how many of this run's names other programs hold (at most 10); bit 4: the
//        program file is read-only; bits 5 to 7: what else of the new file's signature, where it
//        has one (kVariations)
//   [5]  three faults of four bytes: the call (kModelCalls' index; beyond it, none), how many
//        calls pass (bits 0 to 3) and fail (4 to 7, 0 for all), the error (kErrors' index, bits 0
//        to 3), and the path the calls are on (0 any, 1 the program file, 2 the new file, 3 the
//        first temporary name)
//   [17] bits: 1 the leftovers are read-only; 2 a symbolic link named like an ended run's
//        leftover leads to another program's file; 4 the system shows links as reparse points
//        (Windows; Wine does not); 8 the new file is read-only; 16 its downloader still holds it,
//        writing; 32 a live run holds its own copy, of the first name of its id
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "model_platform.h"
#include "oracle.h"
#include "run_promises.h"
#include "update/program_name.h"
#include "update/update_run.h"

namespace {

const size_t kHeaderBytes = 18;
const size_t kFaults = 3;
const uint32_t kLiveUpdaterId = 904;

const uint32_t kErrors[16] = {
    0,   2,   3,    5,           32,          80,          87,          112,
    183, 206, 1117, 0x80092009u, 0x800B0100u, 0x800B010Bu, 0xC0000005u, 0xFFFFFFFFu,
};

const std::string kOtherProgramsFile = "E:\\data\\notes.txt";
const std::string kOld = "old version";
const std::string kNew = "new version";

// A signature of the publisher's, changed in one way.
ModelSignature Publisher(uint32_t trust, uint32_t policyError, bool forged, uint32_t algId) {
    ModelSignature signature = ModelSignedBy("CN=The Publisher, O=Example");
    signature.trust = trust;
    signature.policyError = policyError;
    signature.forged = forged;
    signature.algId = algId;
    return signature;
}

ModelSignature Subject(const std::string& subject) {
    return ModelSignedBy(subject);
}

// What a file of these contents is, by form: no program, a program without signature, one
// signed by the publisher (valid, changed, under an untrusted root, expired, forged, with SHA-1
// or SHA-512), by others (another, one byte longer, shorter, differing in its last byte, and
// another's forged and changed), and headers or a signature that can't be read.
// How many of this run's names other programs hold: at most ten.
uint32_t TakenNames(uint8_t byte) {
    const uint32_t taken = byte & 15u;
    return taken < 10 ? taken : 10;
}

// What else a signature may be: its chain partial, ending at an untrusted root, or with a
// signature that does not verify, its certificate for server authentication only or without
// an extended key usage, 70 KB of page hashes (a table over 64 KiB), a second entry after it.
void Vary(uint32_t variation, ModelSignature* signature) {
    switch (variation & 7) {
    case 1:
        signature->chainStatus = kCertTrustIsPartialChain;
        break;
    case 2:
        signature->chainStatus = kCertTrustIsUntrustedRoot;
        break;
    case 3:
        signature->chainStatus = kCertTrustIsNotSignatureValid;
        break;
    case 4:
        signature->usages = ModelServerAuthUsage();
        break;
    case 5:
        signature->hasUsage = false;
        break;
    case 6:
        signature->pageHashBytes = static_cast<size_t>(70) * 1024;
        break;
    case 7:
        signature->secondEntry = true;
        break;
    default:
        break;
    }
}

std::string Signed(const std::string& contents, ModelSignature signature, uint32_t variation) {
    Vary(variation, &signature);
    return ModelSignedProgram(contents, signature);
}

std::string FileOf(uint32_t form, const std::string& contents, uint32_t variation = 0) {
    switch (form & 15) {
    case 0:
        return contents;
    case 1:
        return ModelUnsignedProgram(contents);
    case 2:
        return Signed(contents, Publisher(0, 0, false, kCalgSha256), variation);
    case 3:
        return Signed(contents, Publisher(kTrustBadDigest, 0, false, kCalgSha256), variation);
    case 4:
        return Signed(contents, Publisher(0, kCertUntrustedRoot, false, kCalgSha256), variation);
    case 5:
        return Signed(contents, Publisher(kCertExpired, 0, false, kCalgSha256), variation);
    case 6:
        return Signed(contents, Publisher(0, 0, true, kCalgSha256), variation);
    case 7:
        return Signed(contents, Publisher(0, 0, false, kCalgSha1), variation);
    case 8:
        return Signed(contents, Publisher(0, 0, false, kCalgSha512), variation);
    case 9:
        return Signed(contents, Subject("CN=Somebody Else, O=Example"), variation);
    case 10:
        return Signed(contents, Subject("CN=The Publisher, O=Examplex"), variation);
    case 11:
        return Signed(contents, Subject("CN=The Publisher, O=Exampl"), variation);
    case 12:
        return Signed(contents, Subject("CN=The Publisher, O=Examplf"), variation);
    case 13: {
        ModelSignature other = Subject("CN=Somebody Else, O=Example");
        other.forged = true;
        other.trust = kTrustBadDigest;
        return Signed(contents, other, variation);
    }
    case 14:
        return ModelMalformedProgram(contents);
    default:
        return ModelGarbageSignature(contents);
    }
}

// The command line, the code page and the system's text of an input, and the request the
// oracle reads of its argument string.
void ReadCommandLine(const uint8_t* header, const char* body, size_t bodySize,
                     ModelSituation* situation, RunRequest* request) {
    const char* nul = static_cast<const char*>(memchr(body, '\0', bodySize));
    const size_t lineSize = nul != 0 ? static_cast<size_t>(nul - body) : bodySize;
    situation->commandLine.assign(body, lineSize);
    if ((header[0] & 1) != 0) {
        situation->leadBytes.assign(1, static_cast<char>(header[1] | 0x80));
    }
    situation->longPaths = (header[0] & 2) != 0;
    if (nul != 0) {
        const std::string tail(nul + 1, bodySize - lineSize - 1);
        const std::string text = tail.substr(0, tail.find('\0'));
        for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
            situation->systemTexts[kErrors[i]] = text;
        }
    }
    // The argument string, found on a model of its own so the run's record stays untouched.
    ModelPlatform skipper;
    Platform skipPlatform = StartModelPlatform(&skipper, *situation);
    request->arguments = SkipProgramName(situation->commandLine.c_str(), &skipPlatform);
    FinishModelPlatform(&skipper);
    const OracleRequest read = OracleReadRequest(request->arguments);
    request->accepted = read.verdict == kAccepted;
    request->source = read.sourcePath;
    request->destination = read.destinationPath;
    request->processId = read.processId;
}

// The program file, the new file, the program's folder where there is no program file, and
// the application.
void AddProgram(const uint8_t* header, const RunRequest& request, ModelSituation* situation) {
    const std::string& destination = request.destination;
    const std::string folder = ModelFolderOf(destination, situation->leadBytes);
    if ((header[0] & 4) == 0) {
        situation->files[destination] = FileOf(header[2], kOld);
    } else if (!folder.empty()) {
        situation->folders.push_back(folder);
    }
    if ((header[0] & 8) == 0) {
        situation->files[request.source] = FileOf(header[2] >> 4, kNew, header[4] >> 5);
        if ((header[17] & 8) != 0) {
            situation->readOnly.push_back(request.source);
        }
        if ((header[17] & 16) != 0) {
            ModelHold hold = {request.source, kGenericWrite, kFileShareRead | kFileShareWrite};
            situation->holds.push_back(hold);
        }
    }
    if ((header[0] & 128) != 0) {
        ModelHold hold = {destination, kGenericRead, kFileShareRead};
        situation->holds.push_back(hold);
    }
    if ((header[4] & 16) != 0) {
        situation->readOnly.push_back(destination);
    }
    if ((header[0] & 64) != 0) {
        situation->freeBytes = 1;
    }
    // The application, unless it has ended or is the updater itself.
    if ((header[0] & 16) == 0 && (request.processId & ~3u) != (situation->updaterId & ~3u)) {
        ModelProcess application = {request.processId, true,
                                    (header[0] & 32) == 0 ? destination : ""};
        situation->processes.push_back(application);
    }
}

// The leftovers beside the program file, and the names other programs hold.
void AddLeftovers(const uint8_t* header, const RunRequest& request, ModelSituation* situation) {
    const std::string& destination = request.destination;
    const std::string& leadBytes = situation->leadBytes;
    const std::string folder = ModelFolderOf(destination, leadBytes);
    const std::string bytes = FileOf(header[2] >> 4, kNew, header[4] >> 5);
    const std::string names[] = {
        OracleTemporaryName(destination, leadBytes, situation->updaterId, 2),
        OracleTemporaryName(destination, leadBytes, situation->updaterId + 1, 0),
        OracleTemporaryName(destination, leadBytes, 900, 1),
        OracleTemporaryName(destination, leadBytes, kLiveUpdaterId + 3, 3),
        folder + "other.exe.update-900-0.tmp",
        OracleShortName(destination, leadBytes, 3),
        OracleShortName(destination, leadBytes, 1) + "_backup",
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if ((header[3] & (1u << i)) != 0 && !names[i].empty() && names[i] != "_backup") {
            situation->files[names[i]] = bytes;
            if ((header[17] & 1) != 0) {
                situation->readOnly.push_back(names[i]);
            }
        }
    }
    if ((header[17] & 2) != 0) {
        const std::string link = OracleTemporaryName(destination, leadBytes, 900, 4);
        situation->files[kOtherProgramsFile] = "another program's file";
        situation->links[link] = kOtherProgramsFile;
    }
    situation->linksShown = (header[17] & 4) != 0;
    if ((header[17] & 32) != 0) {
        const std::string copy = OracleTemporaryName(destination, leadBytes, kLiveUpdaterId, 0);
        situation->files[copy] = "a live run's copy";
        ModelHold hold = {copy, kGenericRead | kGenericWrite | kDelete, kFileShareRead};
        situation->holds.push_back(hold);
    }
    if ((header[3] & 8) != 0) {
        ModelProcess live = {kLiveUpdaterId, false, ""};
        situation->processes.push_back(live);
    }
    if ((header[3] & 128) != 0) {
        situation->folders.push_back(OracleTemporaryName(destination, leadBytes, 900, 2));
    }
    for (uint32_t attempt = 0; attempt < TakenNames(header[4]); ++attempt) {
        const std::string name =
            OracleTemporaryName(destination, leadBytes, situation->updaterId, attempt);
        situation->files[name] = "somebody's file";
        ModelHold hold = {name, kGenericRead, 0};
        situation->holds.push_back(hold);
    }
}

// The input's faults, on the paths they name.
void AddFaults(const uint8_t* header, const RunRequest& request, ModelSituation* situation) {
    const std::string paths[] = {
        "", request.destination, request.source,
        OracleTemporaryName(request.destination, situation->leadBytes, situation->updaterId, 0)};
    for (size_t i = 0; i < kFaults; ++i) {
        const uint8_t* fault = header + 5 + 4 * i;
        if (fault[0] >= kModelCallCount) {
            continue;
        }
        ModelFault rule = {kModelCalls[fault[0]], paths[fault[3] & 3],    fault[1] & 15,
                           fault[1] >> 4,         kErrors[fault[2] & 15], ""};
        situation->faults.push_back(rule);
    }
}

// Reads an input into a situation and the request the oracle reads of its command line.
void ReadInput(const uint8_t* data, size_t size, ModelSituation* situation, RunRequest* request) {
    uint8_t header[kHeaderBytes];
    memset(header, 0, sizeof header);
    const size_t headerSize = size < kHeaderBytes ? size : kHeaderBytes;
    memcpy(header, data, headerSize);
    ReadCommandLine(header, reinterpret_cast<const char*>(data) + headerSize, size - headerSize,
                    situation, request);
    if (request->accepted) {
        AddProgram(header, *request, situation);
        AddLeftovers(header, *request, situation);
        AddFaults(header, *request, situation);
    }
}

void CheckNone(const std::vector<std::string>& broken) {
    for (size_t i = 0; i < broken.size(); ++i) {
        CheckEqual("", broken[i], "a promise of every run");
    }
}

// The full path of a path the model keys (a relative one lies in the current folder, a
// drive-relative one in its drive's \cwd), as the run names its files after it.
std::string Absolute(const std::string& path) {
    const bool drive = path.size() > 1 && path[1] == ':';
    if (path.compare(0, 2, "\\\\") == 0 || (drive && path.size() > 2 && path[2] == '\\')) {
        return path;
    }
    const std::string current = kModelCurrentFolder + 2; // "\cwd"
    return drive ? path.substr(0, 2) + current + "\\" + path.substr(2)
                 : std::string(kModelCurrentFolder) + "\\" + path;
}

// The end of a run as the README has it, for what the oracle read of its command line.
void CheckOutcome(const ModelPlatform& model, const RunRequest& request, int status) {
    const std::vector<ModelBox>& boxes = model.boxes;
    Check(boxes.size() == 1, "a run shows one box");
    if (!request.accepted) {
        Check(status == kExitInvalidCommandLine, "a rejected command line exits with 1");
        CheckEqual(InvalidText(request.arguments), boxes[0].text, "the rejection's box");
        return;
    }
    const std::string& leadBytes = model.situation.leadBytes;
    const std::string program = ModelPath(request.destination, leadBytes);
    const std::string folder = ModelFolderOf(program, leadBytes);
    std::string before;
    std::string after;
    std::string newFile;
    const bool existed = ModelFileAt(model.initial, program, &before);
    // What the user finds once the updater has ended, and its handles with it.
    const ModelWorld ended = ModelKilled(model.world, false);
    const bool exists = ModelFileAt(ended, program, &after);
    const bool newThere =
        ModelFileAt(model.initial, ModelPath(request.source, leadBytes), &newFile);
    if (status == kExitDone) {
        CheckEqual(kSuccessText, boxes[0].text, "the success box");
        Check(newThere && exists && after == newFile, "an update leaves the new file's bytes");
        Check(model.startedPaths.size() == 1, "an update starts the program");
    } else {
        Check(status == kExitUpdateFailed, "a failed update exits with 2");
        const std::string start =
            FailureText(request.arguments, request.source, request.destination, "");
        CheckEqual(start, boxes[0].text.substr(0, start.size()), "the failure box's paths");
        Check(exists == existed && after == before, "a failed update leaves the program file");
        Check(model.startedPaths.empty(), "a failed update starts nothing");
    }
    // Nothing removed but the updater's own names; nothing new left but a copy the box names.
    const std::map<std::string, std::string> initial = ModelFiles(model.initial);
    const std::map<std::string, std::string> files = ModelFiles(ended);
    for (std::map<std::string, std::string>::const_iterator file = initial.begin();
         file != initial.end(); ++file) {
        if (file->first == program || files.count(file->first) != 0) {
            continue;
        }
        Check(ModelFolderOf(file->first, leadBytes) == folder &&
                  OracleIsUpdatersName(file->first.substr(folder.size()), Absolute(program),
                                       leadBytes),
              "a run removes only files of the updater's names beside the program file");
    }
    for (std::map<std::string, std::string>::const_iterator file = files.begin();
         file != files.end(); ++file) {
        if (file->first == program || initial.count(file->first) != 0) {
            continue;
        }
        // The box names the copy by the path the run made it under (the program file's final
        // path, '/' where the request has one), which the model keys as it keys the copy.
        const std::string& text = boxes[0].text;
        const std::string line = FileLine("Not Removed:", "");
        const size_t at = text.find(line);
        const std::string named =
            at != std::string::npos ? ModelPath(text.substr(at + line.size()), leadBytes) : "";
        Check(status == kExitUpdateFailed && (text.size() == 1023 || named == file->first),
              "a run leaves nothing new but a copy its box says was not removed");
    }
}

// The temporary names the pages give as examples (docs/guarantees.md, docs/boxes.md), which the
// oracle's reading of their rule must give too: a misreading of the rule that the examples
// contradict stops the fuzzer before its first input, whatever the core reads.
void CheckTheExamples() {
    const std::string folder247 = "C:\\" + std::string(247, 'f') + "\\";
    const struct {
        std::string destination;
        uint32_t processId;
        std::string name;
    } kNames[] = {
        {"C:\\Users\\me\\AppData\\Local\\Programs\\App\\app.exe", 1234,
         "C:\\Users\\me\\AppData\\Local\\Programs\\App\\app.exe.update-1234-0.tmp"},
        {folder247 + "app.exe", 1234, folder247 + "~0app.ex"},
    };
    for (const auto& example : kNames) {
        CheckEqual(example.name, OracleTemporaryName(example.destination, "", example.processId, 0),
                   "the pages' example of a temporary name");
    }
    const struct {
        std::string destination;
        std::string name;
        bool updaters;
    } kLeftovers[] = {
        {"C:\\app\\app.exe", "app.exe.update-1234-0.tmp", true},
        {"C:\\app\\app.exe", "app.exe.update-1-9.tmp", true},
        {"C:\\app\\app.exe", "app.exe.update-4294967295-0.tmp", true},
        {"C:\\app\\app.exe", "app.exe.update-12345678901-0.tmp", false}, // 11 digits
        {"C:\\app\\app.exe", "app.exe.update-1234-10.tmp", false},       // two of attempt
        {"C:\\app\\app.exe", "other.exe.update-1234-0.tmp", false},
        {"C:\\app\\app.exe", "~0app.exe", false},  // the short form beside a short path
        {folder247 + "app.exe", "~0app.ex", true}, // ... and beside a long one
    };
    for (const auto& example : kLeftovers) {
        Check(OracleIsUpdatersName(example.name, example.destination, "") == example.updaters,
              "the pages' examples of the updater's names and of others'");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    CheckTheExamples();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModelSituation situation;
    RunRequest request;
    ReadInput(data, size, &situation, &request);

    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation);
    const int status = RestrictDllSearchThenRun(&platform);
    CheckNone(BrokenPromises(model, request));
    CheckOutcome(model, request, status);
    FinishModelPlatform(&model);

    CheckNone(BrokenByKillsAndPowerCuts(situation, request));
    return 0;
}
