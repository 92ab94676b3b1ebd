// A whole run, RestrictDllSearchThenRun against the model (tests/model_platform.h), in a situation
// the input chooses: the command line, the code page's lead byte, long paths, what the program file
// and the new file are (signed by whom and how, or no program at all, or not there), whether the
// application has ended or maps its program file, what earlier runs left beside the program file
// and files named like it, names other programs hold, the disk's room, up to three faults ("the
// Nth call of NAME fails with ERROR") and the system's text.
//
// The target holds no reading of the temporary names of its own. What earlier runs left is made
// by the core itself: a run of another updater in the same situation, without faults, killed
// after a call the input chooses, leaves its copy beside the program file, which is a leftover
// whatever name the core gave it. Files named like leftovers are made from such names by edits
// the README's rules exclude however they are read: a letter before the name (the name another
// program file's run gives, or no name of the short form), "_backup" after it, a folder or a
// symbolic link in a leftover's place, and "~3" and the program file's name (the short form's
// pattern) only beside a program file whose runs of two ten-digit ids name their copies apart,
// so that the long form holds every id there.
//
// On every input the run must keep the promises every host row is held to (tests/run_promises.h),
// including a kill and a power cut after every call, and end as the README says for what the
// oracle reads of the command line: a rejection with its box; an update with the new file's bytes
// in the program file and the success box; a failure with the program file as it was and its box
// naming the paths. Beside that: no file removed but leftovers; every leftover that nobody holds
// removed, where the new file is there and no fault failed a call before the run's first copy;
// every other file that stays as it was, byte for byte; each copy the run creates beside the
// program file, its path at most 259 bytes and its name at most 255, under a name that nothing
// but a leftover had, and at the end gone, renamed over the program file or named by the box as
// not removed; nothing new left but such a copy; and beside a program path that ends in a
// separator, nothing created or removed.
//
// Input: 18 bytes, then the command line up to a NUL byte, the system's text after it (up to the
// next NUL), then a byte of more choices and a byte for each killed run, in the order they are
// listed below (how many of its moments that leave a file to go back from its last one, which
// is a whole copy just before its rename where the run gets that far; a byte that is not there
// is 0):
//   [0]  bits: 1 the code page has the lead byte [1]; 2 long paths are on; 4 no program file
//        (its folder is there, for a program path that ends in a separator the one it names);
//        8 no new file; 16 the application has ended; 32 the application maps no program file;
//        64 no room on the disk but what leftovers free; 128 another program holds the program
//        file open, letting others read it
//   [1]  the lead byte, its high bit set (a code page's lead bytes are all above 0x80; one
//        that is ':' or '\' would make "C:\" no drive)
//   [2]  what the program file (bits 0 to 3) and the new file (4 to 7) are: kForms
//   [3]  what killed runs left beside the program file, bits: 1 a run of this run's id (an ended
//        run's, its id given again); 2 of its id plus one; 4 of an ended process; 8 of a live
//        process's id, held by nobody (a killed run's, its id since reused); 16 the name a run
//        of the longest id left, with a letter before it; 32 what that run left and, where two
//        ten-digit ids' runs name their copies apart, "~3" and the program file's name; 64 that
//        run's name with "_backup" after it; 128 a folder in the place of a run's copy
//   [4]  bits 0 to 3: how many names of this run's id other programs hold (at most 10: each
//        what a killed run of its id left, held since); bit 4: the program file is read-only;
//        bits 5 to 7: what else of the new file's signature, where it has one (kVariations)
//   [5]  three faults of four bytes: the call (FaultCalls' index; beyond it, none), how many
//        calls pass (bits 0 to 3) and fail (4 to 7, 0 for all), the error (kErrors' index, bits 0
//        to 3), and the path the calls are on (0 any, 1 the program file, 2 the new file, 3 the
//        first copy a run of the same situation creates without the faults; no fault where it
//        creates none)
//   [17] bits: 1 the leftovers and the files named like them are read-only; 2 a symbolic link
//        in the place of a run's copy leads to another program's file; 4 the system shows links
//        as reparse points (Windows; Wine does not); 8 the new file is read-only; 16 its
//        downloader still holds it, writing; 32 a live run holds its own copy (what a killed run
//        of its id left)
//   more choices, bit 1: the runs that left the leftovers of [3]'s bits 1 to 8 found the
//        program file (where there is one) under its name in other letters, as its user renamed
//        it since
// The killed runs, in order: those whose names other programs hold ([4]), those of [3]'s bits 1,
// 2, 4 and 8, the live run's ([17] bit 32), the longest id's ([3] bits 16 to 64), the link's, the
// folder's. (The run of the other ten-digit id that bit 32 compares with is killed as the
// longest id's is.)
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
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
const uint32_t kEndedId = 900;
const uint32_t kLinkId = 912;
const uint32_t kFolderId = 916;
// Two ids of ten digits, the most an id has; the first is the longest.
const uint32_t kLongestId = 4294967292u;
const uint32_t kOtherLongId = 4294967288u;
const uint32_t kMostTakenNames = 10;
// The README's limits of a temporary file: a path of at most 259 bytes, a name of at most 255.
const size_t kMostPathBytes = 259;
const size_t kMostNameBytes = 255;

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

// What a file of these contents is, by form: no program, a program without signature, one
// signed by the publisher (valid, changed, under an untrusted root, expired, forged, with SHA-1
// or SHA-512), by others (another, one byte longer, shorter, differing in its last byte, and
// another's forged and changed), and headers or a signature that can't be read.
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

// An input's parts.
struct Input {
    uint8_t header[kHeaderBytes];
    std::string commandLine;
    bool hasText;
    std::string systemText;
    uint8_t more;
    std::string kills;
};

// The part of text up to its first NUL, and where the rest starts (past the NUL, or at the end).
std::string UpToNul(const std::string& text, size_t* rest) {
    const size_t nul = text.find('\0');
    *rest = nul != std::string::npos ? nul + 1 : text.size();
    return text.substr(0, nul);
}

Input ReadInput(const uint8_t* data, size_t size) {
    Input input;
    memset(input.header, 0, sizeof input.header);
    const size_t headerSize = size < kHeaderBytes ? size : kHeaderBytes;
    memcpy(input.header, data, headerSize);
    const std::string body(reinterpret_cast<const char*>(data) + headerSize, size - headerSize);
    size_t at = 0;
    input.commandLine = UpToNul(body, &at);
    input.hasText = body.find('\0') != std::string::npos;
    const std::string tail = body.substr(at);
    input.systemText = UpToNul(tail, &at);
    const std::string choices = tail.substr(at);
    input.more = choices.empty() ? 0 : static_cast<uint8_t>(choices[0]);
    input.kills = choices.empty() ? "" : choices.substr(1);
    return input;
}

// The command line, the code page and the system's text of an input, and the request the
// oracle reads of its argument string.
void ReadCommandLine(const Input& input, ModelSituation* situation, RunRequest* request) {
    const uint8_t* header = input.header;
    situation->commandLine = input.commandLine;
    if ((header[0] & 1) != 0) {
        situation->leadBytes.assign(1, static_cast<char>(header[1] | 0x80));
    }
    situation->longPaths = (header[0] & 2) != 0;
    if (input.hasText) {
        for (size_t i = 0; i < sizeof kErrors / sizeof kErrors[0]; ++i) {
            situation->systemTexts[kErrors[i]] = input.systemText;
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

// Whether path ends in a separator of its own ('\' or '/', not a double-byte character's
// second byte): a program path that names no file.
bool EndsInSeparator(const std::string& path, const std::string& leadBytes) {
    bool separator = false;
    for (size_t at = 0; at < path.size();) {
        const bool lead = leadBytes.find(path[at]) != std::string::npos && at + 1 < path.size();
        separator = !lead && (path[at] == '\\' || path[at] == '/');
        at += lead ? 2 : 1;
    }
    return separator;
}

// The program file, the new file (unless newFile is false), the program's folder where there
// is no program file (a program path that ends in a separator names that folder), the
// application, and the disk's room (unless room is false).
void AddProgram(const uint8_t* header, const RunRequest& request, bool newFile, bool room,
                ModelSituation* situation) {
    const std::string& destination = request.destination;
    const std::string folder = EndsInSeparator(destination, situation->leadBytes)
                                   ? destination
                                   : ModelFolderOf(destination, situation->leadBytes);
    if ((header[0] & 4) == 0) {
        situation->files[destination] = FileOf(header[2], kOld);
    } else if (!folder.empty()) {
        situation->folders.push_back(folder);
    }
    if (newFile) {
        situation->files[request.source] = FileOf(header[2] >> 4, kNew, header[4] >> 5);
        if ((header[17] & 8) != 0) {
            situation->readOnly.push_back(request.source);
        }
        if ((header[17] & 16) != 0) {
            ModelHold hold = {request.source, kGenericWrite, kFileShareRead | kFileShareWrite, 0};
            situation->holds.push_back(hold);
        }
    }
    if ((header[0] & 128) != 0) {
        ModelHold hold = {destination, kGenericRead, kFileShareRead, 0};
        situation->holds.push_back(hold);
    }
    if ((header[4] & 16) != 0) {
        situation->readOnly.push_back(destination);
    }
    if (room && (header[0] & 64) != 0) {
        situation->freeBytes = 1;
    }
    // The application, unless it has ended or is the updater itself.
    if ((header[0] & 16) == 0 && (request.processId & ~3u) != (situation->updaterId & ~3u)) {
        ModelProcess application = {request.processId, true,
                                    (header[0] & 32) == 0 ? destination : ""};
        situation->processes.push_back(application);
    }
}

// --- What killed runs left ----------------------------------------------------------------

// A file a killed run left: its path as the model keys it ("" for none) and its bytes.
struct Left {
    std::string path;
    std::string bytes;
};

// What a killed run's file is in the situation the target runs: a leftover, a name another
// program holds, a live run's own copy, the place of a link or of a folder, or only the source
// of other files' names.
enum Role { kLeftover, kHeldName, kLiveCopy, kLinkPlace, kFolderPlace, kNameSource };

// The killed runs so far: the situation each starts from, the program file as the model keys
// it, the input's bytes that say where each is killed, and what each left.
struct KilledRuns {
    ModelSituation start;
    std::string program;
    std::string kills;
    size_t nextKill;
    std::vector<std::pair<Left, Role>> left;
};

// The program file's name in other letters: each letter of one byte in the other case (the
// bytes of a double-byte character as they are).
std::string InOtherLetters(const std::string& path, const std::string& leadBytes) {
    std::string swapped = path;
    for (size_t at = ModelFolderOf(path, leadBytes).size(); at < swapped.size(); ++at) {
        const char c = swapped[at];
        if (leadBytes.find(c) != std::string::npos) {
            ++at;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            swapped[at] = static_cast<char>(c ^ 0x20);
        }
    }
    return swapped;
}

// The situation a killed run of id starts from: the target's start, what earlier killed runs
// left (each held by another program, so that it stays and its name is taken), and, with
// otherLetters, the program file under its name in other letters; *program receives where the
// program file is then.
ModelSituation KilledRunStart(const KilledRuns& runs, uint32_t id, bool otherLetters,
                              std::string* program) {
    ModelSituation situation = runs.start;
    situation.updaterId = id;
    for (size_t i = 0; i < runs.left.size(); ++i) {
        const Left& left = runs.left[i].first;
        situation.files[left.path] = left.bytes;
        ModelHold hold = {left.path, kGenericRead, 0, 0};
        situation.holds.push_back(hold);
    }
    *program = runs.program;
    const std::string renamed = InOtherLetters(runs.program, situation.leadBytes);
    std::vector<std::string> names; // the program file's, however the situation spells them
    for (std::map<std::string, std::string>::const_iterator file = situation.files.begin();
         file != situation.files.end(); ++file) {
        if (ModelPath(file->first, situation.leadBytes) == runs.program) {
            names.push_back(file->first);
        }
    }
    if (otherLetters && renamed != runs.program && !names.empty()) {
        const std::string bytes = situation.files[names.back()];
        for (size_t i = 0; i < names.size(); ++i) {
            situation.files.erase(names[i]);
        }
        situation.files[renamed] = bytes;
        situation.spellings[runs.program] = renamed;
        *program = renamed;
    }
    return situation;
}

// Runs the core as the updater of id, killed at the back'th moment, counted from its last one,
// among those where a kill leaves a file (not the program file) that was not there before; what
// it left then ("" where no moment leaves one).
Left KilledRun(const KilledRuns& runs, uint32_t id, uint8_t back, bool otherLetters) {
    std::string program;
    const ModelSituation situation = KilledRunStart(runs, id, otherLetters, &program);
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation, true);
    RestrictDllSearchThenRun(&platform);
    FinishModelPlatform(&model);

    const std::map<std::string, std::string> before = ModelFiles(model.initial);
    std::vector<Left> moments;
    for (size_t s = 0; s < model.states.size(); ++s) {
        const std::map<std::string, std::string> files =
            ModelFiles(ModelKilled(model.states[s].world, true));
        for (std::map<std::string, std::string>::const_iterator file = files.begin();
             file != files.end(); ++file) {
            if (file->first == program || before.count(file->first) != 0) {
                continue;
            }
            const bool same = !moments.empty() && moments.back().path == file->first &&
                              moments.back().bytes == file->second;
            if (!same) {
                Left left = {file->first, file->second};
                moments.push_back(left);
            }
            break;
        }
    }
    if (moments.empty()) {
        return Left();
    }
    return moments[moments.size() - 1 - back % moments.size()];
}

uint8_t NextKill(KilledRuns* runs) {
    const size_t at = runs->nextKill++;
    return at < runs->kills.size() ? static_cast<uint8_t>(runs->kills[at]) : 0;
}

// A killed run of id, and what its file is to be.
void Kill(KilledRuns* runs, uint32_t id, Role role, bool otherLetters = false) {
    const Left left = KilledRun(*runs, id, NextKill(runs), otherLetters);
    if (!left.path.empty()) {
        runs->left.push_back(std::make_pair(left, role));
    }
}

// Whether something is at path in a situation (canonically: a file, a link, a folder named or
// one a file lies in), or the program file is to be.
bool Taken(const ModelSituation& situation, const std::string& program, const std::string& path) {
    const std::string& leadBytes = situation.leadBytes;
    const std::string wanted = ModelPath(path, leadBytes);
    bool taken = wanted == program;
    for (std::map<std::string, std::string>::const_iterator file = situation.files.begin();
         file != situation.files.end(); ++file) {
        const std::string at = ModelPath(file->first, leadBytes);
        taken = taken || at == wanted || at.compare(0, wanted.size() + 1, wanted + "\\") == 0;
    }
    for (std::map<std::string, std::string>::const_iterator link = situation.links.begin();
         link != situation.links.end(); ++link) {
        taken = taken || ModelPath(link->first, leadBytes) == wanted;
    }
    for (size_t i = 0; i < situation.folders.size(); ++i) {
        const std::string folder = ModelPath(situation.folders[i], leadBytes);
        taken = taken || folder == wanted || folder == wanted + "\\";
    }
    return taken;
}

// A file named like a leftover, with the bytes of the file its name was made from, where
// nothing has that name yet.
void AddLookalike(const std::string& path, const std::string& bytes, bool readOnly,
                  const std::string& program, ModelSituation* situation) {
    if (Taken(*situation, program, path)) {
        return;
    }
    situation->files[path] = bytes;
    if (readOnly) {
        situation->readOnly.push_back(path);
    }
}

// What the checks know of a situation beyond the model: the files killed runs left that
// nobody holds, and whether the new file is there.
struct Made {
    std::set<std::string> leftovers;
    bool newFile;
};

// Puts what the killed runs left into the situation, each as its role says.
void PlaceWhatWasLeft(const KilledRuns& runs, bool readOnly, ModelSituation* situation,
                      Made* made) {
    for (size_t i = 0; i < runs.left.size(); ++i) {
        const Left& left = runs.left[i].first;
        const Role role = runs.left[i].second;
        if (role == kLeftover || role == kHeldName || role == kLiveCopy) {
            situation->files[left.path] = left.bytes;
        }
        if (role == kLeftover) {
            made->leftovers.insert(left.path);
            if (readOnly) {
                situation->readOnly.push_back(left.path);
            }
        } else if (role == kHeldName) {
            ModelHold hold = {left.path, kGenericRead, 0, 0};
            situation->holds.push_back(hold);
        } else if (role == kLiveCopy) {
            ModelHold hold = {left.path, kGenericRead | kGenericWrite | kDelete, kFileShareRead, 0};
            situation->holds.push_back(hold);
        } else if (role == kLinkPlace) {
            if (situation->files.count(kOtherProgramsFile) == 0) {
                situation->files[kOtherProgramsFile] = "another program's file";
            }
            situation->links[left.path] = kOtherProgramsFile;
        } else if (role == kFolderPlace) {
            situation->folders.push_back(left.path);
        }
    }
}

// Files named like what the run of the longest id left (long): with a letter before its name
// and with "_backup" after it, as [3] asks; and, where the run of another ten-digit id named its
// copy otherwise (other), so that names there hold their id, "~3" and the program file's name.
void AddLookalikes(uint8_t byte, bool readOnly, const std::string& program, const Left& longest,
                   const Left& other, ModelSituation* situation) {
    const std::string& leadBytes = situation->leadBytes;
    if (!longest.path.empty()) {
        const std::string folder = ModelFolderOf(longest.path, leadBytes);
        const std::string name = longest.path.substr(folder.size());
        if ((byte & 16) != 0) {
            AddLookalike(folder + "x" + name, longest.bytes, readOnly, program, situation);
        }
        if ((byte & 64) != 0) {
            AddLookalike(longest.path + "_backup", longest.bytes, readOnly, program, situation);
        }
    }
    if ((byte & 32) != 0 && !longest.path.empty() && !other.path.empty() &&
        longest.path != other.path) {
        const std::string folder = ModelFolderOf(program, leadBytes);
        AddLookalike(folder + "~3" + program.substr(folder.size()), "a user's file", readOnly,
                     program, situation);
    }
}

// How many of this run's names other programs hold: at most ten.
uint32_t TakenNames(uint8_t byte) {
    const uint32_t taken = byte & 15u;
    return taken < kMostTakenNames ? taken : kMostTakenNames;
}

// What killed runs left beside the program file, and files named like it, as the input asks.
void AddWhatWasLeft(const Input& input, const RunRequest& request, const ModelSituation& start,
                    ModelSituation* situation, Made* made) {
    const uint8_t* header = input.header;
    KilledRuns runs;
    runs.start = start;
    runs.program = ModelResolvedPath(start, request.destination);
    runs.kills = input.kills;
    runs.nextKill = 0;
    for (uint32_t i = 0; i < TakenNames(header[4]); ++i) {
        Kill(&runs, situation->updaterId, kHeldName);
    }
    const bool otherLetters = (input.more & 1) != 0;
    const uint32_t ids[] = {situation->updaterId, situation->updaterId + 1, kEndedId,
                            kLiveUpdaterId + 3};
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        if ((header[3] & (1u << i)) != 0) {
            Kill(&runs, ids[i], kLeftover, otherLetters);
        }
    }
    if ((header[17] & 32) != 0) {
        Kill(&runs, kLiveUpdaterId, kLiveCopy);
    }
    Left longest;
    Left other;
    if ((header[3] & (16 | 32 | 64)) != 0) {
        const uint8_t back = NextKill(&runs);
        if ((header[3] & 32) != 0) {
            other = KilledRun(runs, kOtherLongId, back, false);
        }
        longest = KilledRun(runs, kLongestId, back, false);
        if (!longest.path.empty()) {
            runs.left.push_back(
                std::make_pair(longest, (header[3] & 32) != 0 ? kLeftover : kNameSource));
        }
    }
    if ((header[17] & 2) != 0) {
        Kill(&runs, kLinkId, kLinkPlace);
    }
    if ((header[3] & 128) != 0) {
        Kill(&runs, kFolderId, kFolderPlace);
    }
    const bool readOnly = (header[17] & 1) != 0;
    PlaceWhatWasLeft(runs, readOnly, situation, made);
    AddLookalikes(header[3], readOnly, runs.program, longest, other, situation);
    situation->linksShown = (header[17] & 4) != 0;
    if ((header[3] & 8) != 0) {
        ModelProcess live = {kLiveUpdaterId, false, ""};
        situation->processes.push_back(live);
    }
}

// The first copy a run of the situation creates ("" for none).
std::string FirstCopy(const ModelSituation& situation) {
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation);
    RestrictDllSearchThenRun(&platform);
    FinishModelPlatform(&model);
    for (size_t i = 0; i < model.events.size(); ++i) {
        const ModelEvent& event = model.events[i];
        if (event.call == "CreateFileA" && event.creation == kCreateNew && !event.failed) {
            return event.path;
        }
    }
    return "";
}

// The calls a fault's first byte names, in the order the committed corpus was written in, so
// that the platform's list of calls may be reordered without changing what a committed input
// makes fail. A call the list gains is named after these (FaultCalls); one it loses must leave
// this table too, and the inputs that name it or a call after it be renumbered.
const char* const kCorpusCalls[] = {
    "SetDefaultDllDirectories",
    "SetDllDirectoryA",
    "GetCommandLineA",
    "IsDBCSLeadByte",
    "OpenProcess",
    "WaitForSingleObject",
    "CloseHandle",
    "LoadLibraryExA",
    "CreateFileA",
    "ReOpenFile",
    "GetCurrentProcessId",
    "GetSystemTime",
    "FlushFileBuffers",
    "ReadFile",
    "WriteFile",
    "SetFileInformationByHandle",
    "GetFinalPathNameByHandleA",
    "CryptQueryObject",
    "CryptMsgGetParam",
    "CertGetSubjectCertificateFromStore",
    "WinVerifyTrust",
    "WTHelperProvDataFromStateData",
    "CertVerifyCertificateChainPolicy",
    "CertGetCertificateChain",
    "CryptHashCertificate",
    "FindFirstFileA",
    "FindNextFileA",
    "FindClose",
    "GetLastError",
    "HeapAlloc",
    "HeapFree",
    "FormatMessageA",
    "LocalFree",
    "MessageBoxA",
    "_execl",
};

// The calls faults name: the corpus's, then those of the platform's list that it lacks, in the
// list's order.
const std::vector<std::string>& FaultCalls() {
    static std::vector<std::string> calls;
    if (calls.empty()) {
        const std::vector<std::string> platformCalls(kModelCalls, kModelCalls + kModelCallCount);
        for (const char* call : kCorpusCalls) {
            Check(std::find(platformCalls.begin(), platformCalls.end(), call) !=
                      platformCalls.end(),
                  "every call the corpus names is a platform call");
            calls.push_back(call);
        }
        for (const std::string& call : platformCalls) {
            if (std::find(calls.begin(), calls.end(), call) == calls.end()) {
                calls.push_back(call);
            }
        }
    }
    return calls;
}

// The input's faults, on the paths they name (one on the first copy only where a run of the
// situation without them creates one).
void AddFaults(const uint8_t* header, const RunRequest& request, ModelSituation* situation) {
    std::vector<ModelFault> faults;
    std::vector<bool> onCopy;
    for (size_t i = 0; i < kFaults; ++i) {
        const uint8_t* fault = header + 5 + 4 * i;
        if (fault[0] >= FaultCalls().size()) {
            continue;
        }
        const std::string paths[] = {"", request.destination, request.source, ""};
        ModelFault rule = {FaultCalls()[fault[0]], paths[fault[3] & 3],    fault[1] & 15,
                           fault[1] >> 4,          kErrors[fault[2] & 15], ""};
        faults.push_back(rule);
        onCopy.push_back((fault[3] & 3) == 3);
    }
    const bool copyNamed = std::find(onCopy.begin(), onCopy.end(), true) != onCopy.end();
    const std::string copy = copyNamed ? FirstCopy(*situation) : "";
    for (size_t i = 0; i < faults.size(); ++i) {
        if (onCopy[i] && copy.empty()) {
            continue;
        }
        faults[i].path = onCopy[i] ? copy : faults[i].path;
        situation->faults.push_back(faults[i]);
    }
}

// Reads an input into a situation and the request the oracle reads of its command line.
void ReadSituation(const Input& input, ModelSituation* situation, RunRequest* request, Made* made) {
    const uint8_t* header = input.header;
    ReadCommandLine(input, situation, request);
    made->newFile = (header[0] & 8) == 0;
    if (!request->accepted) {
        return;
    }
    // The killed runs start with the new file there and room enough for their copies.
    ModelSituation start = *situation;
    AddProgram(header, *request, true, false, &start);
    AddProgram(header, *request, made->newFile, true, situation);
    AddWhatWasLeft(input, *request, start, situation, made);
    AddFaults(header, *request, situation);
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

// The names of a world that name object.
std::vector<std::string> NamesOf(const ModelWorld& world, int object) {
    std::vector<std::string> names;
    for (std::map<std::string, int>::const_iterator name = world.names.begin();
         name != world.names.end(); ++name) {
        if (name->second == object) {
            names.push_back(name->first);
        }
    }
    return names;
}

// The calls that created the run's copies.
std::vector<ModelEvent> CopiesCreated(const ModelPlatform& model) {
    std::vector<ModelEvent> copies;
    for (size_t i = 0; i < model.events.size(); ++i) {
        const ModelEvent& event = model.events[i];
        if (event.call == "CreateFileA" && event.creation == kCreateNew && !event.failed) {
            copies.push_back(event);
        }
    }
    return copies;
}

// Whether a fault failed a call before the run created its first copy (or at all, where it
// created none).
bool FaultBeforeTheCopy(const ModelPlatform& model) {
    for (size_t i = 0; i < model.events.size(); ++i) {
        const ModelEvent& event = model.events[i];
        if (event.injected) {
            return true;
        }
        if (event.call == "CreateFileA" && event.creation == kCreateNew && !event.failed) {
            return false;
        }
    }
    return false;
}

// The file the box names as not removed, as the model keys it ("" for none). The box names the
// copy by the path the run made it under (the program file's final path, '/' where the request
// has one), which the model keys as it keys the copy.
std::string NotRemoved(const std::string& text, const std::string& leadBytes) {
    // The box's own line comes last: the system's text before it may hold the same words.
    const std::string line = FileLine("Not Removed:", "");
    const size_t at = text.rfind(line);
    return at != std::string::npos ? ModelPath(text.substr(at + line.size()), leadBytes) : "";
}

// The box, the exit status and the program file, as the README has them for what the oracle
// read of the command line.
void CheckBoxAndProgramFile(const ModelPlatform& model, const RunRequest& request,
                            const ModelWorld& ended, int status) {
    const std::vector<ModelBox>& boxes = model.boxes;
    const std::string& leadBytes = model.situation.leadBytes;
    const std::string program = ModelResolvedPath(model.situation, request.destination);
    std::string before;
    std::string after;
    std::string newFile;
    const bool existed = ModelFileAt(model.initial, program, &before);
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
}

// The files that were there before the run: none removed but leftovers, every leftover removed
// where the run met no fault before its copy and the new file is there, the others as they were.
void CheckFilesThatWereThere(const ModelPlatform& model, const RunRequest& request,
                             const Made& made, const ModelWorld& ended) {
    const std::string program = ModelResolvedPath(model.situation, request.destination);
    const std::map<std::string, std::string> initial = ModelFiles(model.initial);
    const std::map<std::string, std::string> files = ModelFiles(ended);
    const bool nameless = EndsInSeparator(request.destination, model.situation.leadBytes);
    for (std::map<std::string, std::string>::const_iterator file = initial.begin();
         file != initial.end(); ++file) {
        if (file->first == program) {
            continue;
        }
        const bool stays =
            ModelObjectAt(ended, file->first) == ModelObjectAt(model.initial, file->first);
        if (stays) {
            CheckEqual(file->second, files.find(file->first)->second,
                       "a file that stays keeps its bytes");
        } else {
            Check(made.leftovers.count(file->first) != 0,
                  "a run removes no file but leftovers of killed runs");
            Check(!nameless, "beside a program path that ends in a separator nothing is removed");
        }
    }
    if (!made.newFile || FaultBeforeTheCopy(model)) {
        return;
    }
    for (std::set<std::string>::const_iterator leftover = made.leftovers.begin();
         leftover != made.leftovers.end(); ++leftover) {
        Check(NamesOf(ended, ModelObjectAt(model.initial, *leftover)).empty(),
              "a run that meets no fault before its copy removes every leftover nobody holds");
    }
}

// The run's copies: each beside the program file, within the README's limits, under a name
// that nothing but a leftover had, and at the end gone, the program file or named by the box as
// not removed; and nothing else new left.
void CheckCopies(const ModelPlatform& model, const RunRequest& request, const Made& made,
                 const ModelWorld& ended, int status) {
    const std::string& leadBytes = model.situation.leadBytes;
    const std::string program = ModelResolvedPath(model.situation, request.destination);
    const std::string folder = ModelFolderOf(program, leadBytes);
    const std::string& text = model.boxes[0].text;
    const std::string notRemoved = NotRemoved(text, leadBytes);
    const std::vector<ModelEvent> copies = CopiesCreated(model);
    Check(copies.empty() || !EndsInSeparator(request.destination, leadBytes),
          "beside a program path that ends in a separator nothing is created");
    for (size_t i = 0; i < copies.size(); ++i) {
        const std::string& copy = copies[i].path;
        const std::string copyFolder = ModelFolderOf(copy, leadBytes);
        Check(copyFolder == folder, "a run's copy lies beside the program file");
        Check(Absolute(copy).size() <= kMostPathBytes &&
                  copy.size() - copyFolder.size() <= kMostNameBytes,
              "a run's copy has a path of at most 259 bytes and a name of at most 255");
        Check((ModelObjectAt(model.initial, copy) < 0 && model.initial.links.count(copy) == 0) ||
                  made.leftovers.count(copy) != 0,
              "a run's copy takes a name that nothing but a leftover had");
        const std::vector<std::string> names = NamesOf(ended, copies[i].object);
        for (size_t n = 0; n < names.size(); ++n) {
            Check((status == kExitDone && names[n] == program) ||
                      (status == kExitUpdateFailed &&
                       (text.size() == 1023 || names[n] == notRemoved)),
                  "a run's copy ends gone, renamed over the program file or named by the box");
        }
    }
    // Nothing new but a copy the box says was not removed (a box cut at 1023 bytes may have
    // lost its name).
    const std::map<std::string, std::string> initial = ModelFiles(model.initial);
    const std::map<std::string, std::string> files = ModelFiles(ended);
    for (std::map<std::string, std::string>::const_iterator file = files.begin();
         file != files.end(); ++file) {
        if (file->first == program || initial.count(file->first) != 0) {
            continue;
        }
        Check(status == kExitUpdateFailed && (text.size() == 1023 || file->first == notRemoved),
              "a run leaves nothing new but a copy its box says was not removed");
    }
}

// The end of a run as the README has it, for what the oracle read of its command line and what
// the situation was made of.
void CheckOutcome(const ModelPlatform& model, const RunRequest& request, const Made& made,
                  int status) {
    const std::vector<ModelBox>& boxes = model.boxes;
    Check(boxes.size() == 1, "a run shows one box");
    if (!request.accepted) {
        Check(status == kExitInvalidCommandLine, "a rejected command line exits with 1");
        CheckEqual(InvalidText(request.arguments), boxes[0].text, "the rejection's box");
        return;
    }
    // What the user finds once the updater has ended, and its handles with it.
    const ModelWorld ended = ModelKilled(model.world, false);
    CheckBoxAndProgramFile(model, request, ended, status);
    CheckFilesThatWereThere(model, request, made, ended);
    CheckCopies(model, request, made, ended, status);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Input input = ReadInput(data, size);
    ModelSituation situation;
    RunRequest request;
    Made made;
    ReadSituation(input, &situation, &request, &made);

    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation);
    const int status = RestrictDllSearchThenRun(&platform);
    CheckNone(BrokenPromises(model, request));
    CheckOutcome(model, request, made, status);
    FinishModelPlatform(&model);

    CheckNone(BrokenByKillsAndPowerCuts(situation, request));
    return 0;
}
