#include "run_promises.h"

#include <stdio.h>

#include <algorithm>
#include <map>

#include "update/update_run.h"

namespace {

const uint32_t kReadOnlySharing = kFileShareRead;
const size_t kNone = static_cast<size_t>(-1);
// The second run after a kill is another updater's.
const uint32_t kSecondRunOffset = 0x1000;

typedef std::vector<ModelEvent> Events;

bool IsReading(uint32_t access) {
    return (access & kGenericRead) != 0;
}

bool IsWriting(uint32_t access) {
    return (access & kGenericWrite) != 0;
}

// The first event of a call from `from` on, or kNone.
size_t FirstOf(const Events& events, const char* call, size_t from = 0) {
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].call == call) {
            return i;
        }
    }
    return kNone;
}

// When a handle was given and let go: the event that gave it, and the one that closed it (the
// end of the run where none did).
struct Held {
    size_t opened;
    size_t closed;
};

std::vector<Held> HeldSpans(const ModelPlatform& model) {
    const Held never = {kNone, kNone};
    std::vector<Held> spans(model.world.handles.size(), never);
    const Events& events = model.events;
    for (size_t i = 0; i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        if (event.handle < 0 || event.failed || static_cast<size_t>(event.handle) >= spans.size()) {
            continue;
        }
        Held& span = spans[static_cast<size_t>(event.handle)];
        if (span.opened == kNone) {
            span.opened = i;
        } else if (event.call == "CloseHandle" || event.call == "FindClose") {
            span.closed = i;
        }
    }
    for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].opened != kNone && spans[i].closed == kNone) {
            spans[i].closed = events.size();
        }
    }
    return spans;
}

// Whether the run held object, through a handle that reads and lets others share at most
// sharing, over the event at.
bool HeldSharing(const ModelPlatform& model, const std::vector<Held>& spans, int object,
                 uint32_t sharing, size_t at) {
    for (size_t h = 0; h < spans.size(); ++h) {
        const ModelHandle& handle = model.world.handles[h];
        if (handle.kind == kModelFile && handle.run && handle.object == object &&
            spans[h].opened != kNone && spans[h].opened < at && at < spans[h].closed &&
            IsReading(handle.access) && (handle.share & ~sharing) == 0) {
            return true;
        }
    }
    return false;
}

// The promises broken, one line each.
typedef std::vector<std::string> Broken;

void Expect(Broken* broken, bool holds, const std::string& promise) {
    if (!holds) {
        broken->push_back(promise);
    }
}

// Whether a call that sets the DLL search leaves it restricted (restricting: what it asks for
// does), after it was (was): one that works says what holds from then on; one the system
// refuses (or lacks) changes nothing, but counts where it asked for the restriction, as far as
// that system can go.
bool SearchRestricted(const ModelEvent& event, bool restricting, bool was) {
    return event.failed ? was || restricting : restricting;
}

// Whether the system may load libraries behind the call, out of the model's sight: a library's
// own dependencies, the trust services' providers and a box's libraries.
bool MayLoadLibraries(const std::string& call) {
    return call == "LoadLibraryExA" || call == "MessageBoxA" || call == "WinVerifyTrust" ||
           call == "WTHelperProvDataFromStateData" || call.compare(0, 5, "Crypt") == 0 ||
           call.compare(0, 4, "Cert") == 0;
}

// No library but the system's is loaded: the model's loader takes a library planted beside the
// updater or in the current folder, or named by a path, wherever the search lets it. Behind
// some calls the system loads libraries itself, out of the model's sight, so that promise is
// about calls there: the search is restricted (kept to the system folder, the current folder
// left out) by the last word of each call before the first of those.
void CheckDllSearch(const Events& events, Broken* broken) {
    size_t first = kNone;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].call == "LoadLibraryExA") {
            Expect(broken, events[i].path2.empty(),
                   "no library but the system's is loaded: " + events[i].path2);
        }
        if (first == kNone && MayLoadLibraries(events[i].call)) {
            first = i;
        }
    }
    bool systemFolder = false;
    bool noCurrentFolder = false;
    for (size_t i = 0; i < first && i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        if (event.call == "SetDefaultDllDirectories") {
            systemFolder =
                SearchRestricted(event, event.flags == kLoadLibrarySearchSystem32, systemFolder);
        } else if (event.call == "SetDllDirectoryA") {
            noCurrentFolder = SearchRestricted(event, event.path.empty(), noCurrentFolder);
        }
    }
    Expect(broken, first == kNone || (systemFolder && noCurrentFolder),
           "the DLL search is restricted before any call that may load a library");
}

bool IsRename(const ModelEvent& event) {
    return event.call == "SetFileInformationByHandle" &&
           (event.flags == kFileRenameInfo || event.flags == kFileRenameInfoEx ||
            event.flags == kFileRenameInfoNoReplace);
}

bool IsRemoval(const ModelEvent& event) {
    return event.call == "SetFileInformationByHandle" && event.flags == kFileDispositionInfo;
}

// A run opens for writing only files it creates; the rename over the program file moves data
// that is on the disk; a flush lets others only read.
void CheckCopyAndRename(const ModelPlatform& model, const std::string& program, Broken* broken) {
    const Events& events = model.events;
    for (size_t i = 0; i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        if (event.failed) {
            continue;
        }
        if (event.call == "CreateFileA" && IsWriting(event.flags)) {
            Expect(broken, event.creation == kCreateNew,
                   "the copy never overwrites: a run opens for writing only a file it creates: " +
                       event.path);
        } else if (IsRename(event) && event.path2 == program) {
            Expect(broken, event.durable, "the copy's data is on the disk before its rename");
        } else if (event.call == "FlushFileBuffers") {
            const ModelHandle& handle = model.world.handles[static_cast<size_t>(event.handle)];
            Expect(broken, (handle.share & ~kReadOnlySharing) == 0,
                   "the copy is flushed through a handle that lets others only read");
        }
    }
}

// Each file the run creates is held from its creation on through the handle that created it,
// which lets others only read it (so nobody removes, renames or writes it meanwhile), and is
// renamed or removed through that handle only.
void CheckOwnCopy(const ModelPlatform& model, const std::vector<Held>& spans, Broken* broken) {
    const Events& events = model.events;
    for (size_t c = 0; c < events.size(); ++c) {
        const ModelEvent& created = events[c];
        if (created.call != "CreateFileA" || created.failed || created.creation != kCreateNew) {
            continue;
        }
        const ModelHandle& handle = model.world.handles[static_cast<size_t>(created.handle)];
        Expect(broken, (handle.share & ~kReadOnlySharing) == 0,
               "the run's copy is held from its creation, others let only read it: " +
                   created.path);
        for (size_t i = c + 1; i < events.size(); ++i) {
            const ModelEvent& event = events[i];
            if ((IsRename(event) || IsRemoval(event)) && event.object == created.object &&
                !event.failed) {
                Expect(broken,
                       event.handle == created.handle &&
                           spans[static_cast<size_t>(created.handle)].closed > i,
                       "the run's copy is renamed or removed only through the handle that "
                       "created it, held all along: " +
                           created.path);
            }
        }
    }
}

// Whether a read of object gave bytes that a write was then given as they were read: a read
// of the copy, however it was made (at the file pointer or at offsets), told by where its bytes
// went, not by how the read was asked.
bool CopiedRead(const ModelEvent& event, int object) {
    return event.call == "ReadFile" && !event.failed && event.object == object &&
           event.copiedBy >= 0;
}

// The clean-up and the copy: from the clean-up's first call (or the copy's) to the copy's
// last, the copy's calls being the reads of the new file whose bytes were written into a file
// and the writes they were given to. Returns false where the run made neither.
bool CleanUpAndCopy(const Events& events, int source, size_t* start, size_t* end) {
    *start = kNone;
    *end = kNone;
    for (size_t i = 0; i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        const std::string& call = event.call;
        size_t last = kNone;
        if (call == "FindFirstFileA" || call == "FindNextFileA" || call == "FindClose") {
            last = i;
        } else if (CopiedRead(event, source)) {
            last = std::max(i, static_cast<size_t>(event.copiedBy));
        }
        if (last != kNone) {
            *start = *start == kNone ? i : *start;
            *end = *end == kNone ? last : std::max(*end, last);
        }
    }
    return *start != kNone;
}

// The new file held from the clean-up to the end of its copy, never with delete sharing (so
// that nobody renames or removes it meanwhile).
void CheckNewFileHeld(const ModelPlatform& model, const std::vector<Held>& spans, int source,
                      Broken* broken) {
    const Events& events = model.events;
    size_t start = kNone;
    size_t end = kNone;
    if (source < 0 || !CleanUpAndCopy(events, source, &start, &end)) {
        return;
    }
    for (size_t i = start; i <= end; ++i) {
        if (events[i].call != "act" &&
            !HeldSharing(model, spans, source, kFileShareRead | kFileShareWrite, i)) {
            broken->push_back("the new file is held without delete sharing from the clean-up to "
                              "the end of its copy: not at " +
                              events[i].call);
            return;
        }
    }
}

// A file's bytes as of the last write time an event saw, or nothing where the model kept none.
const std::string* ContentsAt(const ModelPlatform& model, const ModelEvent& event) {
    const std::map<std::pair<int, uint64_t>, std::string>::const_iterator found =
        model.contents.find(std::make_pair(event.object, event.written));
    return found != model.contents.end() ? &found->second : 0;
}

// What is installed is what the new file held once the application had ended and nobody could
// write it any more: the bytes renamed over the program file are, byte for byte, the new file's
// as they were when the run opened it through a handle that lets others only read it, held
// from then on over the wait's end (or opened after it) and up to the copy (however the bytes
// were copied, and from whichever open of it).
void CheckInstalledAsHeld(const ModelPlatform& model, const std::vector<Held>& spans, int source,
                          const std::string& program, size_t wait, Broken* broken) {
    const Events& events = model.events;
    for (size_t r = 0; source >= 0 && r < events.size(); ++r) {
        if (!IsRename(events[r]) || events[r].failed || events[r].object < 0 ||
            events[r].path2 != program) {
            continue;
        }
        // The run's last open of the new file before the rename that lets others only read it
        // and was held at the wait's end, or made after it.
        size_t held = kNone;
        for (size_t i = 0; i < r; ++i) {
            const int h = events[i].handle;
            if (events[i].failed || events[i].object != source || h < 0 ||
                (events[i].call != "CreateFileA" && events[i].call != "ReOpenFile")) {
                continue;
            }
            const ModelHandle& handle = model.world.handles[static_cast<size_t>(h)];
            const Held& span = spans[static_cast<size_t>(h)];
            if (IsReading(handle.access) && (handle.share & ~kReadOnlySharing) == 0 &&
                (wait == kNone || i > wait || span.closed > wait)) {
                held = i;
            }
        }
        const std::string* installed = ContentsAt(model, events[r]);
        const std::string* newFile = held != kNone ? ContentsAt(model, events[held]) : 0;
        Expect(broken, installed != 0 && newFile != 0 && *installed == *newFile,
               "what is installed is what the new file held once the run held it over the "
               "wait's end, letting others only read it");
    }
}

// Whether an event that worked changed object's bytes, name or attributes (a rename onto it
// included).
bool Changes(const ModelEvent& event, int object) {
    return !event.failed && object >= 0 &&
           ((event.call == "CreateFileA" && event.object == object && IsWriting(event.flags)) ||
            (event.call == "WriteFile" && event.object == object) ||
            (event.call == "SetFileInformationByHandle" && event.flags == kFileBasicInfo &&
             event.object == object) ||
            ((IsRename(event) || IsRemoval(event)) && event.object == object) ||
            (IsRename(event) && event.target == object));
}

// The new file only ever read (replaced only where it is the program file itself).
void CheckNewFileRead(const ModelPlatform& model, int source, int program, Broken* broken) {
    const Events& events = model.events;
    for (size_t i = 0; source >= 0 && i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        const bool replacing = IsRename(event) && event.target == source && source == program &&
                               event.object != source;
        Expect(broken, !Changes(event, source) || replacing,
               "the new file is only read: " + event.call);
    }
}

// The program file changed by the one rename over it only; no folder removed; after the copy,
// the run removes only files it made itself; before the wait nothing changes but leftovers
// removed and the run's own copy created and filled; no file left read-only that was not, and none
// left without the attribute that had it, but a leftover the run tried to remove.
void CheckProgramFile(const ModelPlatform& model, int program, size_t wait, Broken* broken) {
    const Events& events = model.events;
    const size_t firstWrite = FirstOf(events, "WriteFile");
    const int earlier = static_cast<int>(model.initial.objects.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        if (wait != kNone && i < wait) {
            Expect(broken,
                   (event.call != "WriteFile" || event.object >= earlier) && !IsRename(event),
                   "before the wait nothing changes but leftovers removed and the run's own copy "
                   "created and filled: " +
                       event.call);
        }
        if (IsRemoval(event) && event.object >= 0) {
            Expect(broken, !model.world.objects[static_cast<size_t>(event.object)].folder,
                   "a folder is never removed: " + event.path);
        }
        if (event.failed) {
            continue;
        }
        const bool replacing = IsRename(event) && event.target == program;
        Expect(broken, !Changes(event, program) || replacing,
               "the program file is changed by its replacing rename only: " + event.call);
        if (IsRemoval(event) && firstWrite != kNone && i > firstWrite) {
            Expect(broken, event.object >= earlier,
                   "after its copy a run removes only what it made: " + event.path);
        }
    }
    std::vector<bool> removing(model.world.objects.size(), false);
    for (size_t i = 0; i < events.size(); ++i) {
        if (IsRemoval(events[i]) && events[i].object >= 0) {
            removing[static_cast<size_t>(events[i].object)] = true;
        }
    }
    for (std::map<std::string, int>::const_iterator name = model.world.names.begin();
         name != model.world.names.end(); ++name) {
        const size_t object = static_cast<size_t>(name->second);
        const bool wasReadOnly = name->second < earlier && model.initial.objects[object].readOnly;
        Expect(broken, !model.world.objects[object].readOnly || wasReadOnly,
               "a run makes no file read-only: " + name->first);
        Expect(broken, !wasReadOnly || model.world.objects[object].readOnly || removing[object],
               "a run clears the read-only attribute only of a file it removes: " + name->first);
    }
}

// The clean-up opens no entry its search showed as a folder or a reparse point (a link, a
// mount point, a file kept in the cloud, which an open may fetch).
void CheckFoldersPassedOver(const Events& events, const std::string& leadBytes, Broken* broken) {
    std::vector<std::string> passed;
    std::string folder;
    bool searching = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        if (event.call == "FindFirstFileA") {
            folder = ModelFolderOf(event.path, leadBytes);
            passed.clear();
            searching = true;
        } else if (event.call == "FindClose") {
            searching = false;
        }
        if ((event.call == "FindFirstFileA" || event.call == "FindNextFileA") && !event.failed &&
            (event.attributes & (kFileAttributeDirectory | kFileAttributeReparsePoint)) != 0) {
            passed.push_back(folder + event.path2);
        }
        if (event.call == "CreateFileA" && searching) {
            Expect(broken, std::find(passed.begin(), passed.end(), event.path) == passed.end(),
                   "the clean-up opens no folder or reparse point it found: " + event.path);
        }
    }
}

// The clean-up passes over folders and reparse points; the new file is opened, and where it
// could be, the leftovers go and the run's own copy is made, while the application closes.
void CheckCleanUp(const ModelPlatform& model, const std::string& source, size_t wait,
                  Broken* broken) {
    const Events& events = model.events;
    CheckFoldersPassedOver(events, model.situation.leadBytes, broken);
    size_t opened = kNone;
    for (size_t i = 0; i < events.size() && opened == kNone; ++i) {
        if (events[i].call == "CreateFileA" && events[i].path == source) {
            opened = i;
        }
    }
    if (wait == kNone || opened == kNone) {
        return;
    }
    Expect(broken, opened < wait, "the new file is opened while the application closes");
    if (opened > wait || events[opened].failed) {
        return;
    }
    size_t created = kNone;
    for (size_t i = 0; i < events.size() && created == kNone; ++i) {
        if (events[i].call == "CreateFileA" && events[i].creation == kCreateNew) {
            created = i;
        }
    }
    const size_t search = FirstOf(events, "FindFirstFileA");
    Expect(broken, (search == kNone || search < wait) && (created == kNone || created < wait),
           "the leftovers are removed and the run's copy created while the application closes");
}

// A signed program replaced only by a copy that was flushed, then verified and read, then
// renamed, all through the one handle that reads it and lets others only read it: the rename
// at event r.
void CheckCheckedCopy(const ModelPlatform& model, const std::vector<Held>& spans, size_t r,
                      Broken* broken) {
    const Events& events = model.events;
    const ModelEvent& rename = events[r];
    if (rename.handle < 0) {
        return;
    }
    const size_t h = static_cast<size_t>(rename.handle);
    const ModelHandle& handle = model.world.handles[h];
    size_t flushed = kNone;
    for (size_t i = spans[h].opened; i < r; ++i) {
        if (events[i].call == "FlushFileBuffers" && !events[i].failed &&
            events[i].handle == rename.handle && flushed == kNone) {
            flushed = i;
        }
    }
    bool verified = false;
    bool read = false;
    for (size_t i = flushed; flushed != kNone && i < r; ++i) {
        const ModelEvent& event = events[i];
        verified =
            verified || (event.call == "WinVerifyTrust" && event.flags == kStateActionVerify &&
                         !event.failed && event.handle == rename.handle);
        read = read || (event.call == "ReadFile" && !event.failed && event.count != 0 &&
                        event.handle == rename.handle);
    }
    Expect(broken,
           verified && read && IsReading(handle.access) && (handle.share & ~kReadOnlySharing) == 0,
           "a signed program is replaced only by its copy, flushed, then verified and read, "
           "then renamed, through one handle that lets others only read");
}

// Whether reads that worked, from the events from to to, read every byte of object's first
// bytes (its offsets 0 to bytes), whichever way each read was asked.
bool ReadFromTheStart(const Events& events, int object, size_t from, size_t to, uint64_t bytes) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = from; i < to && i < events.size(); ++i) {
        const ModelEvent& event = events[i];
        if (event.call == "ReadFile" && !event.failed && event.object == object) {
            ranges.push_back(std::make_pair(event.at, event.at + event.count));
        }
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t covered = 0;
    for (size_t i = 0; i < ranges.size() && ranges[i].first <= covered; ++i) {
        covered = std::max(covered, ranges[i].second);
    }
    return covered >= bytes;
}

// Whether a file's bytes carry a signature a signed program of subject's may be replaced with:
// one that verifies, passes the chain policy, has a whole chain to a trusted root with valid
// signatures, the same subject, a certificate for code signing (where it names usages) and a
// message digest of its own content.
bool PublishersValidFile(const std::string& bytes, const std::string& subject) {
    ModelSignature signature = ModelSignature();
    const uint32_t unfit = kCertTrustIsNotSignatureValid | kCertTrustIsUntrustedRoot |
                           kCertTrustIsCyclic | kCertTrustIsPartialChain;
    return ModelFormOf(bytes, &signature) == kModelSigned && signature.trust == 0 &&
           signature.policyError == 0 && (signature.chainStatus & unfit) == 0 &&
           signature.subject == subject && !signature.forged &&
           (!signature.hasUsage ||
            signature.usages.find(ModelCodeSigningUsage()) != std::string::npos);
}

// Whether the run read object from its start (its first bytes of bytes) after the wait and
// before the rename at event r, through a handle that lets others only read it, held until the
// rename but for the run's own steps (nobody else acted between its close and the rename).
bool ReadAndHeldAfterTheWait(const ModelPlatform& model, const std::vector<Held>& spans, int object,
                             uint64_t bytes, size_t wait, size_t r) {
    const Events& events = model.events;
    for (size_t i = wait == kNone ? 0 : wait; i < r; ++i) {
        const ModelEvent& open = events[i];
        if (open.call != "CreateFileA" || open.failed || open.object != object || open.handle < 0) {
            continue;
        }
        const ModelHandle& handle = model.world.handles[static_cast<size_t>(open.handle)];
        const Held& span = spans[static_cast<size_t>(open.handle)];
        bool untouched = span.closed <= r;
        for (size_t j = span.closed; untouched && j < r; ++j) {
            untouched = events[j].call != "act";
        }
        if (IsReading(handle.access) && (handle.share & ~kReadOnlySharing) == 0 && untouched &&
            ReadFromTheStart(events, object, i, r, bytes)) {
            return true;
        }
    }
    return false;
}

// The file each rename over the program file replaces, as it was then, decides: read after the
// wait from its start (and, where it is signed, its signer) through a handle that lets others
// only read it, held until the rename but for the run's own steps; and where it is signed, it
// is replaced only by its publisher's validly signed file, the copy checked as such.
void CheckReplacedFile(const ModelPlatform& model, const std::vector<Held>& spans,
                       const std::string& program, size_t wait, Broken* broken) {
    const Events& events = model.events;
    for (size_t r = 0; r < events.size(); ++r) {
        const ModelEvent& rename = events[r];
        if (!IsRename(rename) || rename.failed || rename.path2 != program || rename.target < 0) {
            continue;
        }
        const int replaced = rename.target;
        const std::string& before = model.world.objects[static_cast<size_t>(replaced)].data;
        Expect(broken,
               ReadAndHeldAfterTheWait(model, spans, replaced,
                                       std::min<uint64_t>(before.size(), 64), wait, r),
               "the file the rename replaces is read after the wait, held so that others only "
               "read it, until the rename");
        ModelSignature signature = ModelSignature();
        if (ModelFormOf(before, &signature) != kModelSigned) {
            continue;
        }
        bool signer = false;
        for (size_t i = wait == kNone ? 0 : wait; i < r; ++i) {
            signer = signer || (events[i].call == "CertGetSubjectCertificateFromStore" &&
                                !events[i].failed && events[i].path2 == signature.subject);
        }
        Expect(broken, signer, "a signed program file's signer is read after the wait");
        const std::string& bytes = model.world.objects[static_cast<size_t>(rename.object)].data;
        Expect(broken, PublishersValidFile(bytes, signature.subject),
               "a signed program is replaced only by its publisher's validly signed file");
        CheckCheckedCopy(model, spans, r, broken);
    }
}

// Whether an event is a step of reading the program file's signature: its opening and reads,
// the trust services' calls and the blocks they need.
bool ReadsTheProgramFile(const ModelEvent& event, const std::string& program, int programObject) {
    const std::string& call = event.call;
    return ((call == "CreateFileA" || call == "ReadFile") &&
            (event.path == program || event.object == programObject)) ||
           call == "LoadLibraryExA" || call == "CryptQueryObject" || call == "CryptMsgGetParam" ||
           call == "CertGetSubjectCertificateFromStore" || call == "HeapAlloc" ||
           call == "CertGetCertificateChain";
}

// The installed program's signer read while the application closes, and a signed one's chain
// built then (the system's first chain is the costly one); an unsigned program's run builds
// none.
void CheckReadBeforeWait(const ModelPlatform& model, const std::string& program, int programObject,
                         uint64_t programBytes, ModelProgramForm form,
                         const ModelSignature& signature, size_t wait, Broken* broken) {
    const Events& events = model.events;
    if (form != kModelSigned) {
        Expect(broken, FirstOf(events, "CertGetCertificateChain") == kNone,
               "an unsigned program's run builds no chain");
    }
    if (wait == kNone) {
        return;
    }
    size_t start = kNone;
    for (size_t i = 0; i < wait && start == kNone; ++i) {
        if (events[i].call == "LoadLibraryExA" ||
            (events[i].call == "CreateFileA" && events[i].path == program)) {
            start = i;
        }
    }
    Expect(broken, start != kNone, "the program file is looked at before the wait");
    bool failed = false;
    bool signer = false;
    bool chain = false;
    for (size_t i = start; start != kNone && i < wait; ++i) {
        const ModelEvent& event = events[i];
        failed = failed || (event.failed && ReadsTheProgramFile(event, program, programObject));
        signer = signer || (event.call == "CertGetSubjectCertificateFromStore" && !event.failed &&
                            event.path2 == signature.subject);
        chain = chain || (event.call == "CertGetCertificateChain" && !event.failed &&
                          event.path2 == signature.subject);
    }
    if (failed || programObject < 0) {
        return;
    }
    // The headers: its DOS header (the first 64 bytes, or all of a shorter file), where a
    // program's says whether and where its PE header is; any reader of the headers starts there.
    const uint64_t dosHeader = std::min<uint64_t>(programBytes, 64);
    Expect(broken, ReadFromTheStart(events, programObject, start, wait, dosHeader),
           "the program file's headers are read before the wait");
    Expect(broken, form != kModelSigned || signer,
           "the installed program's signer is read before the wait");
    Expect(broken, form != kModelSigned || chain,
           "a signed program's signer's chain is built before the wait");
}

// Whether a handle is one of the trust services' that the run keeps to the process's end,
// each kind for its own reason; none holds a file (a library loaded, or a signature decoded
// from bytes in memory), so nothing a user finds afterwards depends on them. Every other handle
// and block of the run is released.
bool KeptToTheEnd(const ModelHandle& handle) {
    // wintrust.dll (crypt32.dll with it): the Windows layer finds the trust calls in the loaded
    // libraries (GetModuleHandleA), so they stay loaded for every check of the run; the table
    // has no FreeLibrary.
    const bool library = handle.kind == kModelModule;
    // A decoded signature's store and message (CryptQueryObject) and its signer's certificate
    // (CertGetSubjectCertificateFromStore), whose chain is built from it: the table has no
    // CertCloseStore, CryptMsgClose or CertFreeCertificateContext, as platform_calls.h gives
    // them to the process's end (a few KiB a check, and a run ends soon after).
    const bool decoded = handle.kind == kModelStore || handle.kind == kModelMessage ||
                         handle.kind == kModelCertificate;
    // Only the chain CertGetCertificateChain builds for that certificate (so that the system's
    // root store is opened while the application closes): the call never hands it to the run.
    // A verified copy's chain goes with its trust state, which the run releases.
    const bool neverHanded = handle.kind == kModelChain && handle.object < 0;
    return library || decoded || neverHanded;
}

// Everything released; the boxes without owner and within 1023 bytes; the restart, of the
// program file with its quoted path, only after the success box.
void CheckEnd(const ModelPlatform& model, const RunRequest& request, Broken* broken) {
    // A handle whose release failed was let go as far as the run can.
    std::vector<bool> released(model.world.handles.size(), false);
    for (size_t i = 0; i < model.events.size(); ++i) {
        const ModelEvent& event = model.events[i];
        if (event.handle >= 0 &&
            (event.call == "CloseHandle" || event.call == "FindClose" ||
             event.call == "LocalFree" || event.call == "HeapFree" ||
             (event.call == "WinVerifyTrust" && event.flags == kStateActionClose))) {
            released[static_cast<size_t>(event.handle)] = true;
        }
    }
    for (size_t i = 0; i < model.world.handles.size(); ++i) {
        const ModelHandle& handle = model.world.handles[i];
        Expect(broken, !handle.open || !handle.run || KeptToTheEnd(handle) || released[i],
               "every handle and allocation of the run is released: " + handle.path);
    }
    for (size_t i = 0; i < model.boxes.size(); ++i) {
        Expect(broken, model.boxes[i].owner == 0 && model.boxes[i].text.size() <= 1023,
               "a box has no owner and at most 1023 bytes of text");
    }
    bool successShown = false;
    for (size_t i = 0; i < model.events.size(); ++i) {
        const ModelEvent& event = model.events[i];
        successShown =
            successShown || (event.call == "MessageBoxA" && event.flags == kMbIconInformation);
        if (event.call == "_execl") {
            Expect(broken, successShown, "the program starts only after the success box");
            Expect(broken,
                   request.accepted && model.startedPaths.back() == request.destination &&
                       event.path2 == "\"" + request.destination + "\"",
                   "the program file starts with its quoted path as its command line");
        }
    }
    for (size_t i = 0; i < model.broken.size(); ++i) {
        broken->push_back("a call as Windows takes it: " + model.broken[i]);
    }
}

// The first wait without a time limit, or kNone.
size_t WaitOf(const Events& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].call == "WaitForSingleObject" && events[i].flags == kInfinite) {
            return i;
        }
    }
    return kNone;
}

// The files a whole run from a situation leaves.
std::map<std::string, std::string> FilesAfter(const ModelSituation& situation) {
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation);
    RestrictDllSearchThenRun(&platform);
    FinishModelPlatform(&model);
    return ModelFiles(model.world);
}

// Whether a second run left the program file as a run from the start does, and no other file
// that run does not leave (a killed run's faults may have removed more than it would).
bool SecondRunAsFromStart(const std::map<std::string, std::string>& second,
                          const std::map<std::string, std::string>& reference,
                          const std::string& program) {
    if (second.count(program) != reference.count(program) ||
        (second.count(program) != 0 &&
         second.find(program)->second != reference.find(program)->second)) {
        return false;
    }
    for (std::map<std::string, std::string>::const_iterator file = second.begin();
         file != second.end(); ++file) {
        std::map<std::string, std::string>::const_iterator kept = reference.find(file->first);
        if (kept == reference.end() || kept->second != file->second) {
            return false;
        }
    }
    return true;
}

std::string At(const ModelState& state, const ModelPlatform& model) {
    const std::string call = state.events == 0 ? "the start" : model.events[state.events - 1].call;
    char text[96];
    snprintf(text, sizeof text, " (%s call %u, %s)", state.midCall ? "inside" : "after",
             static_cast<unsigned>(state.events), call.c_str());
    return text;
}

// What each moment of a run is compared with: the program file before the run and as the run
// is to leave it, the files before it, what a run from the start leaves, when the success box
// came up and when somebody else first wrote a file.
struct Sweep {
    std::string program;
    std::string folder;
    std::string leadBytes;
    bool existedBefore;
    std::string before;
    bool existedFirst; // before the run, whoever wrote it since
    std::string first;
    bool existsAfter;
    std::string after;
    std::map<std::string, std::string> initialFiles;
    std::map<std::string, std::string> reference;
    uint32_t secondId;
    size_t successAt;
    size_t actAt;
};

Sweep SweepOf(const ModelPlatform& model, const RunRequest& request,
              const std::map<std::string, std::string>* expected) {
    const ModelSituation& situation = model.situation;
    Sweep sweep;
    sweep.leadBytes = situation.leadBytes;
    sweep.program = request.accepted ? ModelResolvedPath(situation, request.destination) : "";
    sweep.folder = ModelFolderOf(sweep.program, situation.leadBytes);
    sweep.existedBefore = ModelFileAt(model.initial, sweep.program, &sweep.before);
    sweep.existedFirst = sweep.existedBefore;
    sweep.first = sweep.before;
    sweep.existsAfter = ModelFileAt(model.world, sweep.program, &sweep.after);
    if (expected != 0) {
        std::map<std::string, std::string>::const_iterator file = expected->find(sweep.program);
        sweep.existsAfter = file != expected->end();
        sweep.after = sweep.existsAfter ? file->second : "";
    }
    sweep.initialFiles = ModelFiles(model.initial);
    // A run from the start, made as the second run is: by another updater, the application
    // gone, without a fault.
    ModelSituation fresh = ModelSituationFrom(situation, ModelKilled(model.initial, true));
    sweep.secondId = situation.updaterId + kSecondRunOffset;
    fresh.updaterId = sweep.secondId;
    sweep.reference = FilesAfter(fresh);
    sweep.successAt = kNone;
    sweep.actAt = kNone;
    // The rename is on the disk once a flush after it worked; where the disk failed that
    // flush, the success box still tells the truth, and the system writes the rename later.
    bool renamed = false;
    bool flushFailed = false;
    for (size_t i = 0; i < model.events.size(); ++i) {
        const ModelEvent& event = model.events[i];
        if (!event.failed && IsRename(event) && event.path2 == sweep.program) {
            renamed = true;
        }
        flushFailed = flushFailed || (renamed && event.call == "FlushFileBuffers" && event.failed);
        if (sweep.successAt == kNone && event.call == "MessageBoxA" &&
            event.flags == kMbIconInformation && !flushFailed) {
            sweep.successAt = i;
        }
        if (sweep.actAt == kNone && event.call == "act") {
            sweep.actAt = i;
        }
    }
    return sweep;
}

// What a kill leaves: the program file as it was or as the run is to leave it, and at most
// one new file beside it.
void CheckKilled(const Sweep& sweep, const ModelWorld& killed, const std::string& at,
                 Broken* broken) {
    std::string now;
    const bool exists = ModelFileAt(killed, sweep.program, &now);
    Expect(broken,
           (exists == sweep.existedBefore && now == sweep.before) ||
               (exists == sweep.existsAfter && now == sweep.after),
           "a killed run leaves the program file as it was or as the run leaves it" + at);
    const std::map<std::string, std::string> files = ModelFiles(killed);
    int added = 0;
    for (std::map<std::string, std::string>::const_iterator file = files.begin();
         file != files.end(); ++file) {
        added += file->first != sweep.program && sweep.initialFiles.count(file->first) == 0 &&
                         ModelFolderOf(file->first, sweep.leadBytes) == sweep.folder
                     ? 1
                     : 0;
    }
    Expect(broken, added <= 1,
           "a killed run leaves at most one new file beside the program file" + at);
}

// What a power cut may leave: the program file as it was or as the run is to leave it, and
// the new version once the success box has come up (after the flush of the rename).
void CheckCut(const Sweep& sweep, const ModelState& state, const std::string& at, Broken* broken) {
    const std::vector<ModelCutFile> cuts = ModelAfterPowerCut(state.world, sweep.program);
    for (size_t c = 0; c < cuts.size(); ++c) {
        const bool asAfter = cuts[c].exists == sweep.existsAfter && cuts[c].bytes == sweep.after;
        // (Somebody else's write may not have reached the disk either.)
        const bool asBefore =
            (cuts[c].exists == sweep.existedBefore && cuts[c].bytes == sweep.before) ||
            (cuts[c].exists == sweep.existedFirst && cuts[c].bytes == sweep.first);
        Expect(broken, asBefore || asAfter,
               "a power cut leaves the program file as it was or as the run leaves it" + at);
        Expect(broken, sweep.successAt == kNone || state.events <= sweep.successAt || asAfter,
               "a power cut after the success box leaves the new version" + at);
    }
}

// One line for each promise, at its first break.
Broken FirstOfEach(const Broken& broken) {
    Broken lines;
    for (size_t i = 0; i < broken.size(); ++i) {
        const std::string promise = broken[i].substr(0, broken[i].find(" ("));
        bool known = false;
        for (size_t j = 0; j < lines.size(); ++j) {
            known = known || lines[j].compare(0, promise.size(), promise) == 0;
        }
        if (!known) {
            lines.push_back(broken[i]);
        }
    }
    return lines;
}

} // namespace

std::vector<std::string> BrokenPromises(const ModelPlatform& model, const RunRequest& request) {
    Broken broken;
    const Events& events = model.events;
    CheckDllSearch(events, &broken);
    CheckEnd(model, request, &broken);
    if (!request.accepted) {
        Expect(&broken, ModelFiles(model.world) == ModelFiles(model.initial),
               "a rejected command line changes no file");
        return broken;
    }
    const std::string& leadBytes = model.situation.leadBytes;
    const std::string program = ModelResolvedPath(model.situation, request.destination);
    const int programObject = ModelObjectAt(model.initial, program);
    const int source = ModelObjectAt(model.initial, ModelPath(request.source, leadBytes));
    ModelSignature signature = ModelSignature();
    std::string bytes;
    const ModelProgramForm form = ModelFileAt(model.initial, program, &bytes)
                                      ? ModelFormOf(bytes, &signature)
                                      : kModelNotProgram;
    const std::vector<Held> spans = HeldSpans(model);
    const size_t wait = WaitOf(events);
    CheckCopyAndRename(model, program, &broken);
    CheckOwnCopy(model, spans, &broken);
    CheckNewFileHeld(model, spans, source, &broken);
    CheckInstalledAsHeld(model, spans, source, program, wait, &broken);
    CheckNewFileRead(model, source, programObject, &broken);
    CheckProgramFile(model, programObject, wait, &broken);
    CheckCleanUp(model, ModelPath(request.source, leadBytes), wait, &broken);
    CheckReplacedFile(model, spans, program, wait, &broken);
    CheckReadBeforeWait(model, program, programObject, bytes.size(), form, signature, wait,
                        &broken);
    for (std::map<std::string, std::string>::const_iterator link = model.initial.links.begin();
         link != model.initial.links.end(); ++link) {
        Expect(&broken, model.world.links.count(link->first) != 0,
               "a symbolic link stays: " + link->first);
    }
    return broken;
}

std::vector<std::string>
BrokenByKillsAndPowerCuts(const ModelSituation& situation, const RunRequest& request,
                          const std::map<std::string, std::string>* expected) {
    ModelPlatform model;
    Platform platform = StartModelPlatform(&model, situation, true);
    RestrictDllSearchThenRun(&platform);
    FinishModelPlatform(&model);

    const Sweep sweep = SweepOf(model, request, expected);
    Broken broken;
    std::vector<std::map<std::string, std::string>> seen;
    // Somebody else's write of the program file makes what it then holds the file "as it was"
    // for the moments after it.
    Sweep moment = sweep;
    size_t seenEvents = 0;
    for (size_t s = 0; s < model.states.size(); ++s) {
        const ModelState& state = model.states[s];
        for (; seenEvents < state.events; ++seenEvents) {
            const ModelEvent& event = model.events[seenEvents];
            if (event.call == "act" && !event.failed && event.path == sweep.program) {
                moment.existedBefore = ModelFileAt(state.world, sweep.program, &moment.before);
            }
        }
        const std::string at = At(state, model);
        const ModelWorld killed = ModelKilled(state.world, true);
        const std::map<std::string, std::string> files = ModelFiles(killed);
        if (!request.accepted) {
            Expect(&broken, files == sweep.initialFiles, "a rejected run changes no file" + at);
            continue;
        }
        CheckKilled(moment, killed, at, &broken);
        CheckCut(moment, state, at, &broken);
        // The second run, from what the kill left; once somebody else wrote a file meanwhile,
        // a run from the start is no measure of it.
        if ((sweep.actAt == kNone || state.events <= sweep.actAt) &&
            std::find(seen.begin(), seen.end(), files) == seen.end()) {
            seen.push_back(files);
            ModelSituation next = ModelSituationFrom(situation, killed);
            next.updaterId = sweep.secondId;
            Expect(&broken, SecondRunAsFromStart(FilesAfter(next), sweep.reference, sweep.program),
                   "a second run after a kill leaves the program file as a run from the start "
                   "does, and no file that run does not leave" +
                       at);
        }
    }
    return FirstOfEach(broken);
}

std::string Cut(const std::string& text) {
    return text.substr(0, 1023);
}

std::string InvalidText(const std::string& arguments) {
    return Cut("Invalid Command Line:\n" + arguments);
}

std::string FailureText(const std::string& arguments, const std::string& source,
                        const std::string& destination, const std::string& systemText) {
    return Cut(arguments + "\n\nCopy From:\n\t" + source + "\nTo:\n\t" + destination + "\n\n" +
               systemText);
}

std::string FileLine(const std::string& line, const std::string& file) {
    return "\n" + line + "\n\t" + file;
}

std::string NoSystemText(uint32_t code) {
    char text[96];
    snprintf(text, sizeof text, "System error %u (0x%08X); the system has no text for it.",
             static_cast<unsigned>(code), static_cast<unsigned>(code));
    return text;
}
