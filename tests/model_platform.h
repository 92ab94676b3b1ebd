// A model of what a run can see, for the host tests, the whole-run fuzz target and the core
// benchmark: files and folders with the handles that hold them and what of them has reached the
// disk, processes, the trust services' answers for the signatures the files carry, the boxes and
// what is started. It answers every platform call by Windows' rules, records what each call did
// and on what, keeps the world as it was after each call (for a kill or a power cut there), and
// makes calls fail by one rule: the Nth call of a name fails with an error.
#ifndef UPDATER_TESTS_MODEL_PLATFORM_H
#define UPDATER_TESTS_MODEL_PLATFORM_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "update/platform.h"

// Windows values the model answers with or takes, beyond those of platform.h.
const uint32_t kErrorInvalidHandle = 6u;               // ERROR_INVALID_HANDLE
const uint32_t kErrorAccessDenied = 5u;                // ERROR_ACCESS_DENIED
const uint32_t kErrorNotSameDevice = 17u;              // ERROR_NOT_SAME_DEVICE
const uint32_t kErrorNoMoreFiles = 18u;                // ERROR_NO_MORE_FILES
const uint32_t kErrorInvalidParameter = 87u;           // ERROR_INVALID_PARAMETER
const uint32_t kErrorDiskFull = 112u;                  // ERROR_DISK_FULL
const uint32_t kErrorModNotFound = 126u;               // ERROR_MOD_NOT_FOUND
const uint32_t kErrorProcNotFound = 127u;              // ERROR_PROC_NOT_FOUND
const uint32_t kErrorAlreadyExists = 183u;             // ERROR_ALREADY_EXISTS
const uint32_t kErrorMoreData = 234u;                  // ERROR_MORE_DATA
const uint32_t kErrorMrMidNotFound = 317u;             // ERROR_MR_MID_NOT_FOUND: no text
const uint32_t kErrorIoDevice = 1117u;                 // ERROR_IO_DEVICE
const uint32_t kFileAttributeReadonly = 0x1u;          // FILE_ATTRIBUTE_READONLY
const uint32_t kFileAttributeNormal = 0x80u;           // FILE_ATTRIBUTE_NORMAL
const uint32_t kWaitObject0 = 0u;                      // WAIT_OBJECT_0
const uint32_t kWaitTimeout = 258u;                    // WAIT_TIMEOUT
const uint32_t kWaitFailed = 0xFFFFFFFFu;              // WAIT_FAILED
const uint32_t kTrustSubjectFormUnknown = 0x800B0003u; // TRUST_E_SUBJECT_FORM_UNKNOWN
const uint32_t kCryptNoMatch = 0x80092009u;            // CRYPT_E_NO_MATCH
const uint32_t kCryptAsn1BadTag = 0x8009310Bu;         // CRYPT_E_ASN1_BADTAG
const uint32_t kCertExpired = 0x800B0101u;             // CERT_E_EXPIRED
const uint32_t kIdOk = 1u;                             // IDOK

// What a successful call leaves as the last error in the model: never a code of a step, so a
// run that fetches a code after another call shows the wrong one.
const uint32_t kModelClobberedError = 0xDEADu;
// The updater's own process id, unless a situation gives another.
const uint32_t kModelUpdaterId = 4660;
// The current folder, as a final path gives it: relative paths lie in it.
const char kModelCurrentFolder[] = "C:\\cwd";

// A signature a file carries, as the trust services read it: its signer's subject, what
// WinVerifyTrust and the Authenticode chain policy answer, whether its signer's message digest
// is another content's (a forged file), the signer's hash algorithm, the error status of the
// chain built for the signer, the purposes its certificate's extended key usage names (DER
// object identifiers, one after another) where it has that extension and whether that extension
// is marked critical, how many bytes of page hashes its signed content carries besides, and
// whether the certificate table holds a second entry after it (another signature's, which is no
// part of this one).
struct ModelSignature {
    std::string subject;
    // The end of the signer certificate's validity, as YYYYMMDDHHMMSS (0: 20991231235959),
    // and whether the signature carries a time stamp: without one, WinVerifyTrust refuses it
    // with CERT_E_EXPIRED from the second of that end on (the system's time in seconds is then
    // past the end but for its first instant).
    uint64_t notAfter;
    bool timestamped;
    uint32_t trust;
    uint32_t policyError;
    bool forged;
    uint32_t algId;
    uint32_t chainStatus;
    bool hasUsage;
    std::string usages;
    bool usageCritical;
    size_t pageHashBytes;
    bool secondEntry;
};

// The extended key usages for code signing and for server authentication, as DER object
// identifiers.
std::string ModelCodeSigningUsage();
std::string ModelServerAuthUsage();

// A valid signature of subject's, hashed with SHA-256, its certificate for code signing, its
// chain whole.
ModelSignature ModelSignedBy(const std::string& subject);

// The bytes of program files whose own bytes are contents: a PE file that carries the signature,
// one with an empty security directory (not signed), one whose headers can't be read, and one
// whose security directory holds no PKCS #7. Any other bytes are no PE file.
std::string ModelSignedProgram(const std::string& contents, const ModelSignature& signature);
std::string ModelUnsignedProgram(const std::string& contents);
std::string ModelMalformedProgram(const std::string& contents);
std::string ModelGarbageSignature(const std::string& contents);

// The text FormatMessageA gives for code where the situation gives none.
std::string ModelSystemText(uint32_t code);

// Another program's open handle on a file: held all through the run, or, where holder names
// a process beside the updater (the application writing its download, say), until that
// process ends.
struct ModelHold {
    std::string path;
    uint32_t access;
    uint32_t share;
    uint32_t holder;
};

// A process beside the updater: the application (it ends when it is waited for, and while it
// runs its program file, image, is mapped: not deleted, replaced or written) or one that lives
// on (another updater at work, say).
struct ModelProcess {
    uint32_t id;
    bool endsWhenWaitedFor;
    std::string image; // "" for none
};

// The Nth call of a name fails with an error: of the calls of call (on path, where it is not
// empty: a path the call names, or the file its handle was opened on; on part, where it is not
// empty: what of that file the call is on), the first skip work and the next times fail (0: all
// that follow). The parts, as ModelEvent::part names them: a ReadFile's "headers", "entry
// header" and "entry", by where the bytes it reads start (offset 0, the first certificate
// entry's offset, its PKCS #7's), whether it reads at that offset or at a file pointer that lies
// there; a CryptMsgGetParam's "content", "signer" or "signer certificate info", each
// with " size" where only the size is asked; a HeapAlloc's block for one of those parts, named
// "<part> block" by the size last told for it (the path is then the file the part is of); the
// path of a CryptQueryObject or CryptMsgGetParam is the file whose entry was read. A failed call
// does nothing, but a copy that fails with another error than "exists" leaves the first half of its
// data behind, as a copy that ran out of room does.
struct ModelFault {
    std::string call;
    std::string path;
    int skip;
    int times;
    uint32_t error;
    std::string part;
};

// Another program writes a file (replacing its contents, or creating it) straight after the
// (skip + 1)th call of a name (on a path, where on is not empty, as a fault's), where Windows
// lets it: not while a handle denies write sharing, but for the writer's own (by: the process
// that holds the file, through its handle; 0 for another program).
struct ModelAct {
    std::string call;
    std::string on;
    int skip;
    std::string path;
    std::string bytes;
    uint32_t by;
};

// Everything a run starts from.
struct ModelSituation {
    std::string commandLine;
    std::string leadBytes; // the ANSI code page's lead bytes
    uint32_t updaterId = kModelUpdaterId;
    // The files, with their bytes; every folder of their paths exists, and the folders named.
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> readOnly; // files with the read-only attribute
    // Symbolic links to files, by path, each with the path it leads to; whether a folder's
    // entries show them as reparse points (Windows does, Wine shows the target's attributes
    // and leaves out a link whose target is gone).
    std::map<std::string, std::string> links;
    bool linksShown = false;
    // Other spellings of paths, each with the path it spells (another letter case, an 8.3
    // short name of a folder or a file): a path that starts with one, up to a separator, names
    // what the spelled path names, and its final path is the spelled one's.
    std::map<std::string, std::string> spellings;
    // The system renames over a file that others hold with delete sharing, given POSIX
    // semantics (FileRenameInfoEx: Windows 10 1607 and later, on NTFS); without it (Wine, older
    // systems, other file systems) that rename fails with ERROR_INVALID_PARAMETER.
    bool posixRename = true;
    // The system opens a read-only file with FILE_WRITE_ATTRIBUTES, and sets a file's
    // attributes (FileBasicInfo) only through a handle with that access (Windows); without it
    // (Wine, as a user who is not root) such an open fails with ERROR_ACCESS_DENIED, as Wine
    // opens the unix file for writing, and FileBasicInfo works through any handle on the file,
    // as Wine checks no access for it.
    bool writeAttributesChecked = true;
    // The system's time (UTC, YYYYMMDDHHMMSS), and what it is once the application has ended
    // (0: the same).
    uint64_t now = 20261231120000ull;
    uint64_t nowAfterWait = 0;
    std::vector<ModelHold> holds;
    std::vector<ModelProcess> processes;
    bool longPaths = false; // the system takes paths of 260 bytes and more
    // The system's machine (IsWow64Process2's native machine): 64-bit Windows on x64 unless a
    // situation says otherwise.
    uint16_t nativeMachine = kMachineX64;
    uint64_t freeBytes = 0; // room left on the disks; 0 for room for anything
    std::map<uint32_t, std::string> systemTexts;
    // The process's current folder, with its closing separator ("": the updater's own, the
    // folder of the command line's program name). A library planted there or beside the updater
    // is what a search that is not kept to the system folder finds first.
    std::string currentFolder;
    std::vector<ModelFault> faults;
    std::vector<ModelAct> acts;
};

// One file or folder.
struct ModelObject {
    std::string data;
    bool onDisk; // all of data has reached the disk
    bool folder;
    bool readOnly;
    uint32_t imageOf; // the live process that maps it, or 0
    bool deletePending;
    uint64_t written; // the world's change count at its last write: its last write time
};

enum ModelHandleKind {
    kModelFile,
    kModelProcessHandle,
    kModelSearch,
    kModelModule,
    kModelStore,
    kModelMessage,
    kModelCertificate,
    kModelTrustState,
    kModelChain,
    kModelText,
    kModelHeapBlock,
    kModelImage, // a process's mapping of its program file
};

// A handle the model gave out (to the run, or held by somebody else).
struct ModelHandle {
    ModelHandleKind kind;
    bool open;
    bool run; // the run's own
    int object;
    uint32_t access;
    uint32_t share;
    std::string path;               // as it was opened (or renamed to), or the search's pattern
    uint64_t position;              // a file's file pointer
    uint32_t writes;                // how many writes through it worked
    uint32_t processId;             // a process handle's
    std::vector<std::string> found; // a search's entries
    size_t next;                    // the next of them to give
    std::string blob;               // a decoded message's, a trust state's verified signature
    void* memory; // a text's or a heap block's, or a trust state's signer certificate
};

struct ModelProcessState {
    uint32_t id;
    bool live;
    bool endsWhenWaitedFor;
};

// A change of a folder that has not reached the disk: name now names object (-1: nothing).
struct ModelFolderChange {
    std::string name;
    int object;
};

// The world: what a kill leaves, and what a power cut may leave of it.
struct ModelWorld {
    std::vector<ModelObject> objects;
    std::map<std::string, int> names;     // every path that names something now
    std::map<std::string, int> diskNames; // ... as the disk has it
    std::map<std::string, std::string> links;
    std::vector<ModelFolderChange> journal;
    std::vector<ModelHandle> handles;
    std::vector<ModelProcessState> processes;
    uint64_t freeBytes;
    bool limitedSpace;
    bool trustLoaded; // wintrust.dll loaded
    // The DLL search, as SetDefaultDllDirectories and SetDllDirectoryA("") left it: kept to the
    // system folder; the current folder left out.
    bool searchSystemOnly;
    bool currentFolderLeftOut;
    uint64_t changes; // how many times a file's bytes, what reached the disk or a name changed
    uint64_t now;     // the system's time
};

// What one call did: its name, whether it failed (by the model's rules or by a fault of the
// situation) and with what, the paths it named, the flags or access it passed, and the file
// object and handle it acted on. A rename by handle is a SetFileInformationByHandle whose flags
// are kFileRenameInfo or kFileRenameInfoEx, a delete one whose flags are kFileDispositionInfo,
// and an attribute change one whose flags are kFileBasicInfo.
struct ModelEvent {
    std::string call;
    bool failed;
    bool injected;
    uint32_t error;      // the last error a failed call left (WinVerifyTrust: its answer)
    std::string path;    // the first path or name it was given, or its handle's file's path
    std::string path2;   // the second (the rename's new name), a subject, an entry found, or
                         // the file a LoadLibraryExA loaded that is not the system's library
    uint32_t flags;      // the access, class, bytes, milliseconds or process id it was given
    uint32_t share;      // CreateFileA's share mode
    uint32_t creation;   // CreateFileA's creation disposition
    uint32_t attributes; // CreateFileA's flags and attributes, FileBasicInfo's, an entry's
    int object;          // the file object it acted on or opened (-1: none)
    int target;          // a rename: the object its new name named before (-1)
    int handle;          // the handle it gave or used (-1: none)
    bool durable;        // a rename: the file renamed had all its data on the disk
    uint64_t written;    // the last write time of the file object it acted on, after it
    std::string part;    // what of its file the call is on, as a fault names it ("": nothing named)
    // A ReadFile's or WriteFile's: where in its file the bytes it read or wrote start, and how
    // many (at the file pointer or at an offset alike).
    uint64_t at;
    uint32_t count;
    // A ReadFile's: the last WriteFile that was given bytes it read, as they were read (-1: none),
    // so that the bytes a file holds can be traced to the file they were read from.
    int copiedBy = -1;
};

struct ModelBox {
    PlatformHandle owner;
    std::string text;
    std::string caption;
    uint32_t type;
};

// The world after a call, for a kill or a power cut there.
struct ModelState {
    ModelWorld world;
    size_t events; // how many calls had been made
    bool midCall;  // killed inside the call (a copy half made), not after it
};

// Bytes a read put in the run's memory, at memory, by the read of event.
struct ModelReadBytes {
    uintptr_t memory;
    size_t event;
    std::string bytes;
};

struct ModelPlatform {
    ModelSituation situation;
    ModelWorld initial; // the world before the first call
    ModelWorld world;
    // Every call but IsDBCSLeadByte and GetLastError, in order, and other programs' writes
    // ("act").
    std::vector<ModelEvent> events;
    std::vector<ModelBox> boxes;
    std::vector<std::string> startedPaths; // the programs the run tried to start
    std::vector<int> faultCalls;           // per fault: the calls it matched so far
    std::vector<int> actCalls;
    // For the parts faults name: a certificate entry's bytes read -> the file they were read
    // from; a size told (an entry's by its header, a parameter's by its size query) -> the part
    // and that file.
    std::map<std::string, std::string> entryFiles;
    std::map<uint32_t, std::pair<std::string, std::string>> sizesTold;
    // What the run's memory holds of files: each range a read filled, with its event and the
    // bytes it gave, until another read fills that range again.
    std::vector<ModelReadBytes> readBytes;
    // A file object's bytes as of each last write time at which a call opened, read, renamed or
    // otherwise acted on it (a write aside), by object and that time: what a file held when the
    // run held it, and what a rename installed.
    std::map<std::pair<int, uint64_t>, std::string> contents;
    uint32_t lastError;
    bool keepStates;
    std::vector<ModelState> states;  // after the calls that changed the world, and every box
    std::vector<std::string> broken; // calls the model could not answer by Windows' rules
};

// Prepares model to play situation and returns the Platform table that runs through it; with
// keepStates, the world after every call that changed it (and after every box) is kept. The table
// refers to model, which must outlive its use; FinishModelPlatform releases what the run left
// allocated.
Platform StartModelPlatform(ModelPlatform* model, const ModelSituation& situation,
                            bool keepStates = false);
void FinishModelPlatform(ModelPlatform* model);

// The names of the calls the model answers, every call of update/platform_calls.h in its order,
// for a fuzz target to pick faults from.
extern const char* const kModelCalls[];
extern const size_t kModelCallCount;

// How many calls of any model are under way: nonzero while the model itself runs.
int ModelCallDepth();

// Every file of a world (not the folders, not the links), by path, with its bytes.
std::map<std::string, std::string> ModelFiles(const ModelWorld& world);
// The bytes at path, and whether there is a file there.
bool ModelFileAt(const ModelWorld& world, const std::string& path, std::string* bytes);
// The folder a path lies in (up to its last separator of its own, in the code page of leadBytes),
// and the path as the model keys it ('/' as '\\').
std::string ModelFolderOf(const std::string& path, const std::string& leadBytes);
std::string ModelPath(const std::string& path, const std::string& leadBytes);
// The path the model keys the file a path given to the run names: another spelling of it as
// the path it spells, a link as the path it leads to.
std::string ModelResolvedPath(const ModelSituation& situation, const std::string& path);
// The object a path names in a world, or -1.
int ModelObjectAt(const ModelWorld& world, const std::string& path);
// Whether the file at path has the read-only attribute.
bool ModelReadOnlyAt(const ModelWorld& world, const std::string& path);
// What a file's bytes are to a reader of its headers: no program, a program without signature,
// one whose headers can't be read, one that carries a signature (which signature receives) and
// one whose signature is no PKCS #7.
enum ModelProgramForm {
    kModelNotProgram,
    kModelNoSignature,
    kModelMalformed,
    kModelSigned,
    kModelUndecodable,
};
ModelProgramForm ModelFormOf(const std::string& bytes, ModelSignature* signature);

// The world a kill leaves: the updater ended and every handle of its closed, and, with
// applicationGone, the application (each process that ends when it is waited for) ended too.
ModelWorld ModelKilled(const ModelWorld& world, bool applicationGone);
// What a power cut may leave at path of a world, in each way it may go: the folder changes not
// yet on the disk kept up to any point, and a file whose data has not all reached the disk read
// as nothing, half of it or all of it.
struct ModelCutFile {
    bool exists;
    std::string bytes;
};
std::vector<ModelCutFile> ModelAfterPowerCut(const ModelWorld& world, const std::string& path);
// The same situation started again from a world (a second run after a kill): the world's files,
// folders, links and holds, its live processes, no fault and no act.
ModelSituation ModelSituationFrom(const ModelSituation& situation, const ModelWorld& world);

// The hash the model's CryptHashCertificate gives of data with the algorithm.
std::string ModelHash(uint32_t algId, const std::string& data);

#endif
