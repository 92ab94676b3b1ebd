// The model's own rules, where a wrong one would let a broken run pass: sharing, deletion while
// open, new files and the rename by handle over existing ones, read-only files, final paths and
// links, searches, process ids, path limits, what a power cut keeps, the one fault mechanism,
// and the record's trace of what a copy's bytes were read from.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model_platform.h"

namespace {

const char kFile[] = "C:\\app\\app.exe";
const char kOther[] = "C:\\app\\other.exe";

// A model with two files in C:\app, and its table. (The tests below ask for no text and no
// block of the heap, so nothing of theirs needs releasing.)
struct World {
    ModelPlatform model;
    Platform platform;
};

void Start(World* world, ModelSituation situation = ModelSituation()) {
    situation.files[kFile] = "program";
    situation.files[kOther] = "other";
    world->platform = StartModelPlatform(&world->model, situation);
}

PlatformHandle Open(const World& world, const char* path, uint32_t access, uint32_t share,
                    uint32_t creation = kOpenExisting, uint32_t flags = 0) {
    return world.platform.CreateFileA(world.platform.context, path, access, share, creation, flags);
}

const uint32_t kAllSharing = kFileShareRead | kFileShareWrite | kFileShareDelete;

int Rename(const World& world, PlatformHandle file, const char* path) {
    return world.platform.SetFileInformationByHandle(world.platform.context, file, kFileRenameInfo,
                                                     path);
}

int Remove(const World& world, PlatformHandle file) {
    return world.platform.SetFileInformationByHandle(world.platform.context, file,
                                                     kFileDispositionInfo, 0);
}

int Write(const World& world, PlatformHandle file, const std::string& bytes) {
    uint32_t written = 0;
    return world.platform.WriteFile(world.platform.context, file, bytes.data(),
                                    static_cast<uint32_t>(bytes.size()), &written);
}

void Close(const World& world, PlatformHandle handle) {
    world.platform.CloseHandle(world.platform.context, handle);
}

uint32_t LastError(const World& world) {
    return world.platform.GetLastError(world.platform.context);
}

std::string At(const World& world, const char* path) {
    std::string bytes;
    return ModelFileAt(world.model.world, path, &bytes) ? bytes : "<none>";
}

// What a power cut may leave at path, each as its bytes or "<none>".
std::vector<std::string> Kept(const World& world, const char* path) {
    const std::vector<ModelCutFile> cuts = ModelAfterPowerCut(world.model.world, path);
    std::vector<std::string> kept(cuts.size());
    std::transform(cuts.begin(), cuts.end(), kept.begin(), [](const ModelCutFile& file) {
        return file.exists ? file.bytes : std::string("<none>");
    });
    return kept;
}

// An open fits beside the handles already open only where each side shares what the other asks.
TEST(ModelSharing, OpensFitOnlyWhereBothSidesShare) {
    const struct {
        uint32_t heldAccess, heldShare, access, share;
        bool opens;
    } kCases[] = {
        {kGenericRead, kFileShareRead, kGenericRead, kFileShareRead, true},
        {kGenericRead, kFileShareRead, kGenericWrite, kFileShareRead, false},
        {kGenericRead, kFileShareRead, kGenericRead, 0, false},
        {kGenericWrite, kFileShareRead, kGenericRead, kFileShareRead, false},
        {kGenericWrite, kFileShareRead, kGenericRead, kFileShareRead | kFileShareWrite, true},
        {kGenericRead, 0, kGenericRead, kFileShareRead, false},
        {kGenericRead, kFileShareRead, kDelete, kAllSharing, false},
        {kGenericRead, kFileShareRead | kFileShareDelete, kDelete, kFileShareRead, true},
        {kDelete, kFileShareRead, kDelete, kAllSharing, false},
        {kGenericRead | kDelete, kFileShareRead, kGenericRead, kFileShareRead, false},
    };
    for (const auto& c : kCases) {
        World world;
        Start(&world);
        ASSERT_NE(nullptr, Open(world, kFile, c.heldAccess, c.heldShare));
        PlatformHandle second = Open(world, kFile, c.access, c.share);
        EXPECT_EQ(c.opens, second != 0)
            << c.heldAccess << " " << c.heldShare << " " << c.access << " " << c.share;
        if (!c.opens) {
            EXPECT_EQ(kErrorSharingViolation, LastError(world));
        }
    }
}

// A file marked for deletion through a handle opened for it goes with its last handle, and
// can't be opened meanwhile; a handle without delete access can't mark it.
TEST(ModelSharing, DeleteWaitsForTheLastHandle) {
    World world;
    Start(&world);
    PlatformHandle reader = Open(world, kFile, kGenericRead, kFileShareRead | kFileShareDelete);
    EXPECT_EQ(0, Remove(world, reader));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
    PlatformHandle deleter = Open(world, kFile, kDelete, kFileShareRead);
    ASSERT_NE(nullptr, deleter);
    EXPECT_EQ(1, Remove(world, deleter));
    EXPECT_EQ(nullptr, Open(world, kFile, kGenericRead, kAllSharing));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
    Close(world, deleter);
    EXPECT_EQ("program", At(world, kFile));
    Close(world, reader);
    EXPECT_EQ("<none>", At(world, kFile));
}

// CREATE_NEW never opens a file that is there (a link's name is taken too); the new file is
// empty, read-only where asked, and written at its file pointer; a full disk takes what fits.
TEST(ModelFiles, CreateNewMakesOnlyNewFiles) {
    ModelSituation situation;
    situation.links["C:\\app\\link"] = kOther;
    situation.freeBytes = 6;
    World world;
    Start(&world, situation);
    EXPECT_EQ(nullptr, Open(world, kOther, kGenericWrite, 0, kCreateNew));
    EXPECT_EQ(kErrorFileExists, LastError(world));
    EXPECT_EQ(nullptr, Open(world, "C:\\app\\link", kGenericWrite, 0, kCreateNew));
    EXPECT_EQ(kErrorFileExists, LastError(world));
    EXPECT_EQ(nullptr, Open(world, "C:\\gone\\new", kGenericWrite, 0, kCreateNew));
    EXPECT_EQ(kErrorPathNotFound, LastError(world));
    EXPECT_EQ("other", At(world, kOther));

    const char kNew[] = "C:\\app\\new";
    PlatformHandle file = Open(world, kNew, kGenericRead | kGenericWrite, kFileShareRead,
                               kCreateNew, kFileAttributeReadonly);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ("", At(world, kNew));
    EXPECT_TRUE(ModelReadOnlyAt(world.model.world, kNew));
    EXPECT_EQ(1, Write(world, file, "abc"));
    EXPECT_EQ(1, Write(world, file, "def"));
    EXPECT_EQ("abcdef", At(world, kNew));
    EXPECT_EQ(0, Write(world, file, "ghi"));
    EXPECT_EQ(kErrorDiskFull, LastError(world));
    EXPECT_EQ("abcdef", At(world, kNew));

    PlatformHandle reader = Open(world, kOther, kGenericRead, kFileShareRead);
    char buffer[4];
    uint32_t read = 0;
    std::string bytes;
    while (world.platform.ReadFile(world.platform.context, reader, kAtFilePointer, buffer,
                                   sizeof buffer, &read) != 0 &&
           read != 0) {
        bytes.append(buffer, read);
    }
    EXPECT_EQ("other", bytes);
}

// The record traces a copy by its bytes: a read is copied by the last write given the bytes it
// read as it read them (not once they changed in memory), whether it read at an offset or at
// the file pointer; each read and write says where in its file it was; and what a file held
// when a call saw it is kept, by its last write time.
TEST(ModelRecord, AReadIsCopiedByTheWriteGivenItsBytes) {
    World world;
    Start(&world);
    PlatformHandle reader = Open(world, kFile, kGenericRead, kFileShareRead);
    PlatformHandle copy =
        Open(world, "C:\\app\\copy", kGenericRead | kGenericWrite, kFileShareRead, kCreateNew);
    const std::vector<ModelEvent>& events = world.model.events;
    char buffer[8];
    const auto read = [&](uint32_t offset, char* into, uint32_t bytes) {
        uint32_t count = 0;
        EXPECT_EQ(1, world.platform.ReadFile(world.platform.context, reader, offset, into, bytes,
                                             &count));
        EXPECT_EQ(bytes, count);
        return events.size() - 1;
    };
    const auto write = [&](const char* from, uint32_t bytes) {
        uint32_t count = 0;
        EXPECT_EQ(1, world.platform.WriteFile(world.platform.context, copy, from, bytes, &count));
        return static_cast<int>(events.size() - 1);
    };
    const size_t pro = read(kAtFilePointer, buffer, 3);
    const size_t gram = read(3, buffer + 3, 4);
    const int whole = write(buffer, 7);
    EXPECT_EQ(whole, events[pro].copiedBy);
    EXPECT_EQ(whole, events[gram].copiedBy);
    EXPECT_EQ(0u, events[pro].at);
    EXPECT_EQ(3u, events[pro].count);
    EXPECT_EQ(3u, events[gram].at);
    EXPECT_EQ(4u, events[gram].count);
    EXPECT_EQ(0u, events[static_cast<size_t>(whole)].at);
    EXPECT_EQ(7u, events[static_cast<size_t>(whole)].count);

    const size_t again = read(0, buffer, 7);
    buffer[0] = 'P';
    write(buffer, 7);
    EXPECT_EQ(-1, events[again].copiedBy);
    const int rest = write(buffer + 1, 6);
    EXPECT_EQ(rest, events[again].copiedBy);
    EXPECT_EQ("programProgramrogram", At(world, "C:\\app\\copy"));

    // The program file as the reads saw it, and the copy as the read after its writes did.
    const int program = ModelObjectAt(world.model.world, kFile);
    EXPECT_EQ("program", world.model.contents[std::make_pair(program, uint64_t{0})]);
    char end[4];
    uint32_t count = 0;
    EXPECT_EQ(1, world.platform.ReadFile(world.platform.context, copy, 0, end, sizeof end, &count));
    EXPECT_EQ("programProgramrogram",
              world.model.contents[std::make_pair(events.back().object, events.back().written)]);
    Close(world, reader);
    Close(world, copy);
}

// A rename by handle needs delete access, replaces what its new name names, but never a folder,
// a file held without delete sharing, a read-only one or a running program's file, and not
// across drives; a running program's file may itself be renamed.
TEST(ModelFiles, RenameByHandleOverExistingFiles) {
    {
        World world;
        Start(&world);
        PlatformHandle reader = Open(world, kOther, kGenericRead, kAllSharing);
        EXPECT_EQ(0, Rename(world, reader, kFile));
        EXPECT_EQ(kErrorAccessDenied, LastError(world));
        PlatformHandle other = Open(world, kOther, kDelete, kAllSharing);
        EXPECT_EQ(1, Rename(world, other, kFile));
        EXPECT_EQ("other", At(world, kFile));
        EXPECT_EQ("<none>", At(world, kOther));
    }
    ModelSituation situation;
    ModelProcess running = {42, true, kFile};
    situation.processes.push_back(running);
    situation.folders.push_back("C:\\app\\folder");
    situation.folders.push_back("D:\\");
    situation.files["C:\\app\\read-only"] = "kept";
    situation.readOnly.push_back("C:\\app\\read-only");
    situation.files["C:\\app\\held"] = "held";
    ModelHold hold = {"C:\\app\\held", kGenericRead, kFileShareRead, 0};
    situation.holds.push_back(hold);
    World world;
    Start(&world, situation);
    PlatformHandle other = Open(world, kOther, kDelete, kAllSharing);
    const char* const kRefused[] = {kFile, "C:\\app\\folder", "C:\\app\\read-only",
                                    "C:\\app\\held"};
    for (const char* path : kRefused) {
        EXPECT_EQ(0, Rename(world, other, path)) << path;
        EXPECT_EQ(kErrorAccessDenied, LastError(world)) << path;
    }
    EXPECT_EQ(0, Rename(world, other, "D:\\other.exe"));
    EXPECT_EQ(kErrorNotSameDevice, LastError(world));
    EXPECT_EQ(0, Remove(world, Open(world, kFile, kDelete, kAllSharing)));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
    PlatformHandle program = Open(world, kFile, kDelete, kAllSharing);
    EXPECT_EQ(1, Rename(world, program, "C:\\app\\moved"));
    EXPECT_EQ("program", At(world, "C:\\app\\moved"));
}

int ClearAttributes(const World& world, PlatformHandle file) {
    return world.platform.SetFileInformationByHandle(world.platform.context, file, kFileBasicInfo,
                                                     0);
}

// A read-only file opens for deletion but is not deleted until the attribute goes; it does not
// open for writing. Its attributes are set only through a handle with FILE_WRITE_ATTRIBUTES,
// which opens it.
TEST(ModelFiles, ReadOnlyFilesGoOnlyWithoutTheAttribute) {
    ModelSituation situation;
    situation.readOnly.push_back(kOther);
    World world;
    Start(&world, situation);
    EXPECT_EQ(nullptr, Open(world, kOther, kGenericWrite, kFileShareRead));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
    PlatformHandle file = Open(world, kOther, kDelete, kFileShareRead);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(0, Remove(world, file));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
    EXPECT_EQ(0, ClearAttributes(world, file));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
    EXPECT_TRUE(ModelReadOnlyAt(world.model.world, kOther));
    Close(world, file);
    file = Open(world, kOther, kDelete | kFileWriteAttributes, kFileShareRead);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(1, ClearAttributes(world, file));
    EXPECT_FALSE(ModelReadOnlyAt(world.model.world, kOther));
    EXPECT_EQ(1, Remove(world, file));
    Close(world, file);
    EXPECT_EQ("<none>", At(world, kOther));
}

// Under Wine's rules (as a user who is not root) a read-only file does not open with
// FILE_WRITE_ATTRIBUTES, but its attributes are set through a handle with delete access alone;
// a file that is not read-only opens with it.
TEST(ModelFiles, WineSetsAttributesThroughAnyHandle) {
    ModelSituation situation;
    situation.readOnly.push_back(kOther);
    situation.writeAttributesChecked = false;
    World world;
    Start(&world, situation);
    EXPECT_EQ(nullptr, Open(world, kOther, kDelete | kFileWriteAttributes, kFileShareRead));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
    PlatformHandle program = Open(world, kFile, kDelete | kFileWriteAttributes, kFileShareRead);
    EXPECT_NE(nullptr, program);
    Close(world, program);
    PlatformHandle file = Open(world, kOther, kDelete, kFileShareRead);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(1, ClearAttributes(world, file));
    EXPECT_EQ(1, Remove(world, file));
    Close(world, file);
    EXPECT_EQ("<none>", At(world, kOther));
}

// The final path of a file (a run of separators in it as one), of a folder opened by its "."
// with backup semantics (only so), of the current folder and a drive's, and of a file opened
// through a link: the link's target. A buffer too
// small gets the size it takes.
TEST(ModelFiles, FinalPathsFollowLinks) {
    ModelSituation situation;
    situation.links["C:\\app\\link"] = "C:\\elsewhere\\target";
    situation.files["C:\\elsewhere\\target"] = "target";
    situation.files["relative"] = "relative";
    situation.files["C:\\elsewhere\\\\doubled"] = "doubled";
    situation.files["D:\\d"] = "d";
    situation.files["D:relative"] = "relative";
    situation.files["\\\\?\\C:\\app\\app.exe"] = "program, by its long name";
    World world;
    Start(&world, situation);
    const struct {
        const char* path;
        uint32_t flags;
        const char* final;
    } kCases[] = {
        {kFile, 0, "\\\\?\\C:\\app\\app.exe"},
        {"C:\\app\\.", kFileFlagBackupSemantics, "\\\\?\\C:\\app"},
        {"C:\\.", kFileFlagBackupSemantics, "\\\\?\\C:\\"},
        {".", kFileFlagBackupSemantics, "\\\\?\\C:\\cwd"},
        {"relative", 0, "\\\\?\\C:\\cwd\\relative"},
        {"C:\\elsewhere\\\\doubled", 0, "\\\\?\\C:\\elsewhere\\doubled"},
        {"D:.", kFileFlagBackupSemantics, "\\\\?\\D:\\cwd"},
        {"D:relative", 0, "\\\\?\\D:\\cwd\\relative"},
        {"\\\\?\\C:\\app\\app.exe", 0, "\\\\?\\C:\\app\\app.exe"},
        {"C:\\app\\link", 0, "\\\\?\\C:\\elsewhere\\target"},
    };
    for (const auto& c : kCases) {
        PlatformHandle file = Open(world, c.path, 0, kAllSharing, kOpenExisting, c.flags);
        ASSERT_NE(nullptr, file) << c.path;
        char final[64];
        const uint32_t length = world.platform.GetFinalPathNameByHandleA(world.platform.context,
                                                                         file, final, sizeof final);
        EXPECT_EQ(std::string(c.final), std::string(final, length)) << c.path;
        EXPECT_EQ(strlen(c.final) + 1,
                  world.platform.GetFinalPathNameByHandleA(world.platform.context, file, final,
                                                           static_cast<uint32_t>(length)));
        Close(world, file);
    }
    EXPECT_EQ(nullptr, Open(world, "C:\\app\\.", 0, kAllSharing));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
}

// A link is listed with its target's attributes, and with the reparse mark only where the system
// shows links; Wine leaves out a link whose target is gone. Deleting through a handle opened by
// the link's name deletes its target.
TEST(ModelFiles, LinksInSearchesAndDeletes) {
    for (int shown = 0; shown < 2; ++shown) {
        ModelSituation situation;
        situation.links["C:\\app\\link"] = kOther;
        situation.links["C:\\app\\dangling"] = "C:\\app\\gone";
        situation.linksShown = shown != 0;
        World world;
        Start(&world, situation);
        PlatformFindData found;
        PlatformHandle search =
            world.platform.FindFirstFileA(world.platform.context, "C:\\app\\*", &found);
        std::vector<std::string> names;
        std::vector<uint32_t> attributes;
        do {
            names.push_back(found.fileName);
            attributes.push_back(found.fileAttributes);
        } while (world.platform.FindNextFileA(world.platform.context, search, &found) != 0);
        world.platform.FindClose(world.platform.context, search);
        const uint32_t mark = shown != 0 ? kFileAttributeReparsePoint : 0;
        EXPECT_EQ(
            shown != 0
                ? (std::vector<std::string>{".", "..", "app.exe", "dangling", "link", "other.exe"})
                : (std::vector<std::string>{".", "..", "app.exe", "link", "other.exe"}),
            names);
        EXPECT_EQ(kFileAttributeNormal | mark, attributes[names.size() == 6 ? 4 : 3]);

        PlatformHandle link = Open(world, "C:\\app\\link", kDelete, kFileShareRead);
        EXPECT_EQ(1, Remove(world, link));
        Close(world, link);
        EXPECT_EQ("<none>", At(world, kOther));
    }
}

// A search lists a folder's entries by name, its own two first, folders marked; a missing
// folder and no match are told apart.
TEST(ModelFiles, SearchListsTheFolder) {
    ModelSituation situation;
    situation.folders.push_back("C:\\app\\sub");
    World world;
    Start(&world, situation);
    PlatformFindData found;
    PlatformHandle search =
        world.platform.FindFirstFileA(world.platform.context, "C:\\app\\*", &found);
    ASSERT_NE(nullptr, search);
    std::vector<std::string> names;
    std::vector<bool> folders;
    do {
        names.push_back(found.fileName);
        folders.push_back((found.fileAttributes & kFileAttributeDirectory) != 0);
    } while (world.platform.FindNextFileA(world.platform.context, search, &found) != 0);
    EXPECT_EQ(kErrorNoMoreFiles, LastError(world));
    world.platform.FindClose(world.platform.context, search);
    EXPECT_EQ((std::vector<std::string>{".", "..", "app.exe", "other.exe", "sub"}), names);
    EXPECT_EQ((std::vector<bool>{true, true, false, false, true}), folders);

    EXPECT_EQ(nullptr,
              world.platform.FindFirstFileA(world.platform.context, "C:\\gone\\*", &found));
    EXPECT_EQ(kErrorPathNotFound, LastError(world));
    EXPECT_EQ(nullptr,
              world.platform.FindFirstFileA(world.platform.context, "C:\\app\\x*", &found));
    EXPECT_EQ(kErrorFileNotFound, LastError(world));
}

// A process is opened by its id with the two low bits aside; an ended one only while a handle
// to it is open.
TEST(ModelProcesses, IdsAndEndedProcesses) {
    ModelSituation situation;
    ModelProcess application = {40, true, ""};
    situation.processes.push_back(application);
    World world;
    Start(&world, situation);
    PlatformHandle process =
        world.platform.OpenProcess(world.platform.context, kSynchronize, 0, 43);
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(kWaitTimeout, world.platform.WaitForSingleObject(world.platform.context, process, 0));
    EXPECT_EQ(kWaitObject0,
              world.platform.WaitForSingleObject(world.platform.context, process, kInfinite));
    PlatformHandle again = world.platform.OpenProcess(world.platform.context, kSynchronize, 0, 40);
    EXPECT_NE(nullptr, again);
    world.platform.CloseHandle(world.platform.context, process);
    world.platform.CloseHandle(world.platform.context, again);
    EXPECT_EQ(nullptr, world.platform.OpenProcess(world.platform.context, kSynchronize, 0, 40));
    EXPECT_EQ(kErrorInvalidParameter, LastError(world));
}

// A first path of more than 259 bytes is refused (without long paths), a rename's new name is
// not; a name of more than 255 bytes is refused anywhere, and so is a ':' but a drive's.
TEST(ModelFiles, PathLimits) {
    const std::string folder = "C:\\" + std::string(250, 'f') + "\\";
    ModelSituation situation;
    situation.folders.push_back(folder);
    World world;
    Start(&world, situation);
    const std::string longTarget = folder + std::string(20, 'n');
    EXPECT_EQ(nullptr, Open(world, longTarget.c_str(), kGenericWrite, 0, kCreateNew));
    EXPECT_EQ(kErrorFilenameExcedRange, LastError(world));
    PlatformHandle other = Open(world, kOther, kDelete, kAllSharing);
    EXPECT_EQ(1, Rename(world, other, longTarget.c_str()));
    const std::string longName = "C:\\app\\" + std::string(256, 'n');
    EXPECT_EQ(0, Rename(world, other, longName.c_str()));
    EXPECT_EQ(kErrorFilenameExcedRange, LastError(world));
    EXPECT_EQ(nullptr, Open(world, longName.c_str(), kGenericWrite, 0, kCreateNew));
    EXPECT_EQ(kErrorFilenameExcedRange, LastError(world));
    // A ':' but the drive's names no file.
    EXPECT_EQ(nullptr, Open(world, "C:\\app\\a:b", kGenericWrite, 0, kCreateNew));
    EXPECT_EQ(kErrorInvalidName, LastError(world));
    EXPECT_EQ(nullptr,
              Open(world, "app:\\.", 0, kAllSharing, kOpenExisting, kFileFlagBackupSemantics));
    EXPECT_EQ(kErrorInvalidName, LastError(world));
}

// A power cut loses what was not flushed (the copy reads as nothing or a part of it) and keeps
// or loses each folder change not yet on the disk; a flush puts the file's data and every folder
// change so far on the disk.
TEST(ModelDisk, PowerCutKeepsWhatReachedTheDisk) {
    World world;
    Start(&world);
    const char kCopy[] = "C:\\app\\copy";
    PlatformHandle copy =
        Open(world, kCopy, kGenericRead | kGenericWrite | kDelete, kFileShareRead, kCreateNew);
    Write(world, copy, "other");
    EXPECT_EQ((std::vector<std::string>{"<none>", "other", "ot", ""}), Kept(world, kCopy));
    EXPECT_EQ(1, world.platform.FlushFileBuffers(world.platform.context, copy));
    EXPECT_EQ((std::vector<std::string>{"other"}), Kept(world, kCopy));

    Rename(world, copy, kFile);
    EXPECT_EQ((std::vector<std::string>{"program", "program", "other"}), Kept(world, kFile));
    EXPECT_EQ(1, world.platform.FlushFileBuffers(world.platform.context, copy));
    EXPECT_EQ((std::vector<std::string>{"other"}), Kept(world, kFile));
    Close(world, copy);

    PlatformHandle reader = Open(world, kFile, kGenericRead, kFileShareRead);
    EXPECT_EQ(0, world.platform.FlushFileBuffers(world.platform.context, reader));
    EXPECT_EQ(kErrorAccessDenied, LastError(world));
}

// The Nth call of a name fails with its error, on a path where the fault names one; a call
// that works leaves another last error.
TEST(ModelFaults, TheNthCallOfANameFails) {
    ModelSituation situation;
    ModelFault fault = {"CreateFileA", kOther, 1, 1, 0x1234u, ""};
    situation.faults.push_back(fault);
    World world;
    Start(&world, situation);
    std::vector<bool> opened;
    const char* const paths[] = {kOther, kFile, kOther, kOther};
    for (const char* path : paths) {
        PlatformHandle handle = Open(world, path, kGenericRead, kFileShareRead);
        opened.push_back(handle != 0);
        if (handle == 0) {
            EXPECT_EQ(0x1234u, LastError(world));
        } else {
            EXPECT_EQ(kModelClobberedError, LastError(world));
            world.platform.CloseHandle(world.platform.context, handle);
        }
    }
    EXPECT_EQ((std::vector<bool>{true, true, false, true}), opened);
}

// A fault on a part of a file fails the calls on that part only: of a signed program's reads,
// those of its first certificate entry's PKCS #7, at its offset or at a file pointer that lies
// there, not the headers', the entry header's or one at a file pointer elsewhere.
TEST(ModelFaults, APartOfTheFileFails) {
    const std::string program = ModelSignedProgram("version 1", ModelSignedBy("CN=Somebody"));
    const auto read32 = [&program](size_t at) {
        uint32_t value = 0;
        memcpy(&value, program.data() + at, sizeof value);
        return value;
    };
    const uint32_t entry = read32(read32(0x3C) + 24 + 96 + 4 * 8);
    ModelSituation situation;
    ModelFault fault = {"ReadFile", kOther, 0, 0, 0x1234u, "entry"};
    situation.faults.push_back(fault);
    World world;
    Start(&world, situation);
    world.model.world.objects[static_cast<size_t>(ModelObjectAt(world.model.world, kOther))].data =
        program;
    PlatformHandle file = Open(world, kOther, kGenericRead, kFileShareRead);
    // The file pointer after the headers' 8 bytes, then after the entry header's.
    const uint32_t offsets[] = {0, kAtFilePointer, entry, entry + 8, kAtFilePointer};
    std::vector<bool> read;
    for (const uint32_t offset : offsets) {
        char bytes[8];
        uint32_t count = 0;
        const bool worked = world.platform.ReadFile(world.platform.context, file, offset, bytes,
                                                    sizeof bytes, &count) != 0;
        read.push_back(worked);
        EXPECT_EQ(worked ? kModelClobberedError : 0x1234u, LastError(world));
    }
    EXPECT_EQ((std::vector<bool>{true, true, true, false, false}), read);
    world.platform.CloseHandle(world.platform.context, file);
}

} // namespace
