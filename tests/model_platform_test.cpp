// The model's own rules, where a wrong one would let a broken run pass: sharing, deletion while
// open, the copy and the rename over existing files, searches, process ids, path limits, what a
// power cut keeps, and the one fault mechanism.
#include <gtest/gtest.h>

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

PlatformHandle Open(const World& world, const char* path, uint32_t access, uint32_t share) {
    return world.platform.CreateFileA(world.platform.context, path, access, share, kOpenExisting);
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

// A file open without delete sharing can't be deleted; with it, it goes with its last handle,
// and can't be opened meanwhile.
TEST(ModelSharing, DeleteWaitsForTheLastHandleThatSharesIt) {
    World held;
    Start(&held);
    Open(held, kFile, kGenericRead, kFileShareRead);
    EXPECT_EQ(0, held.platform.DeleteFileA(held.platform.context, kFile));
    EXPECT_EQ(kErrorSharingViolation, LastError(held));

    World shared;
    Start(&shared);
    PlatformHandle handle = Open(shared, kFile, kGenericRead, kFileShareRead | kFileShareDelete);
    EXPECT_EQ(1, shared.platform.DeleteFileA(shared.platform.context, kFile));
    EXPECT_EQ("program", At(shared, kFile));
    EXPECT_EQ(nullptr, Open(shared, kFile, kGenericRead, kFileShareRead | kFileShareDelete));
    EXPECT_EQ(kErrorAccessDenied, LastError(shared));
    shared.platform.CloseHandle(shared.platform.context, handle);
    EXPECT_EQ("<none>", At(shared, kFile));
}

// CopyFileA with fail-if-exists never writes over a file; without it, it does.
TEST(ModelFiles, CopyOverwritesOnlyWhenAllowed) {
    World world;
    Start(&world);
    EXPECT_EQ(0, world.platform.CopyFileA(world.platform.context, kFile, kOther, 1));
    EXPECT_EQ(kErrorFileExists, LastError(world));
    EXPECT_EQ("other", At(world, kOther));
    EXPECT_EQ(1, world.platform.CopyFileA(world.platform.context, kFile, kOther, 0));
    EXPECT_EQ("program", At(world, kOther));
}

// MoveFileExA replaces only with MOVEFILE_REPLACE_EXISTING, never a folder, a file open
// without delete sharing or a running program's file; a running program's file may be moved.
TEST(ModelFiles, RenameOverExistingFiles) {
    {
        World world;
        Start(&world);
        EXPECT_EQ(0, world.platform.MoveFileExA(world.platform.context, kOther, kFile, 0));
        EXPECT_EQ(kErrorAlreadyExists, LastError(world));
        EXPECT_EQ(
            1, world.platform.MoveFileExA(world.platform.context, kOther, kFile, kMoveFileFlags));
        EXPECT_EQ("other", At(world, kFile));
        EXPECT_EQ("<none>", At(world, kOther));
    }
    {
        World world;
        Start(&world);
        Open(world, kFile, kGenericRead, kFileShareRead);
        EXPECT_EQ(
            0, world.platform.MoveFileExA(world.platform.context, kOther, kFile, kMoveFileFlags));
        EXPECT_EQ(kErrorAccessDenied, LastError(world));
    }
    {
        ModelSituation situation;
        ModelProcess running = {42, true, kFile};
        situation.processes.push_back(running);
        situation.folders.push_back("C:\\app\\folder");
        World world;
        Start(&world, situation);
        EXPECT_EQ(
            0, world.platform.MoveFileExA(world.platform.context, kOther, kFile, kMoveFileFlags));
        EXPECT_EQ(kErrorAccessDenied, LastError(world));
        EXPECT_EQ(0, world.platform.DeleteFileA(world.platform.context, kFile));
        EXPECT_EQ(0, world.platform.MoveFileExA(world.platform.context, kOther, "C:\\app\\folder",
                                                kMoveFileFlags));
        EXPECT_EQ(1, world.platform.MoveFileExA(world.platform.context, kFile, "C:\\app\\moved",
                                                kMoveFileFlags));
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

// A first path of more than 259 bytes is refused (without long paths), a later one is not; a
// name of more than 255 bytes is refused anywhere.
TEST(ModelFiles, PathLimits) {
    const std::string folder = "C:\\" + std::string(250, 'f') + "\\";
    ModelSituation situation;
    situation.folders.push_back(folder);
    World world;
    Start(&world, situation);
    const std::string longTarget = folder + std::string(20, 'n');
    EXPECT_EQ(1, world.platform.CopyFileA(world.platform.context, kFile, longTarget.c_str(), 1));
    EXPECT_EQ(0, world.platform.DeleteFileA(world.platform.context, longTarget.c_str()));
    EXPECT_EQ(kErrorFilenameExcedRange, LastError(world));
    const std::string longName = "C:\\app\\" + std::string(256, 'n');
    EXPECT_EQ(0, world.platform.CopyFileA(world.platform.context, kFile, longName.c_str(), 1));
    EXPECT_EQ(kErrorFilenameExcedRange, LastError(world));
}

// A power cut loses what was not flushed (the copy reads as nothing or a part of it) and keeps
// or loses each folder change not yet written through; a write-through rename stays.
TEST(ModelDisk, PowerCutKeepsWhatReachedTheDisk) {
    World world;
    Start(&world);
    const char kCopy[] = "C:\\app\\copy";
    world.platform.CopyFileA(world.platform.context, kOther, kCopy, 1);
    EXPECT_EQ((std::vector<std::string>{"<none>", "other", "ot", ""}), Kept(world, kCopy));

    world.platform.MoveFileExA(world.platform.context, kCopy, kFile, kMoveFileFlags);
    EXPECT_EQ((std::vector<std::string>{"other", "ot", ""}), Kept(world, kFile));

    PlatformHandle flushed = Open(world, kFile, kGenericWrite, kFileShareRead);
    EXPECT_EQ(1, world.platform.FlushFileBuffers(world.platform.context, flushed));
    EXPECT_EQ(1u, ModelAfterPowerCut(world.model.world, kFile).size());
    world.platform.CloseHandle(world.platform.context, flushed);
}

// The Nth call of a name fails with its error, on a path where the fault names one; a call
// that works leaves another last error.
TEST(ModelFaults, TheNthCallOfANameFails) {
    ModelSituation situation;
    ModelFault fault = {"CreateFileA", kOther, 1, 1, 0x1234u};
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

} // namespace
