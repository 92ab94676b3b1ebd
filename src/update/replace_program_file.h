// Replaces the program file in one step (PrepareReplace, ReplaceProgramFile, AbandonReplace):
// the new version copied into a temporary file of the run's own beside the file the program
// path resolves to, flushed to the disk, then renamed over it; the temporary files that earlier
// runs, killed midway, left beside it are removed first. Written against the Platform table
// alone.
#ifndef UPDATER_REPLACE_PROGRAM_FILE_H
#define UPDATER_REPLACE_PROGRAM_FILE_H

#include <stdint.h>

#include "update/check_signature.h"
#include "update/composed_text.h"
#include "update/platform.h"
#include "update/update_request.h"

// The longest path the run hands to the system as a call's first path argument (MAX_PATH less
// its terminator; Wine's limit for "A" calls), and the longest name of one file.
const size_t kMaxFirstPathBytes = 259;
const size_t kMaxFileNameBytes = 255;

// The lines the failure box adds after the system's text, each followed by the file it names.
extern const char kNotOpenedLine[];      // the new file could not be opened
extern const char kEveryNameTakenLine[]; // every attempt's name was taken
extern const char kFlushFailedLine[];    // the copy could not be flushed
extern const char kNotRemovedLine[];     // the run's own temporary file could not be removed

// What a failed step leaves for the box, written at the call that failed (RecordFailure).
struct ReplaceFailure {
    uint32_t error;            // the call's error code, fetched straight after it
    const char* path;          // the file it was on: the system's text names it (%1)
    const char* extraLine;     // one of the lines above, or 0 if the box's paths say enough
    const char* extraLinePath; // the file that line names
};

// Records a failed call in *failure: its error code, the file it was on and the line the box
// adds (or 0) with the file that line names.
void RecordFailure(ReplaceFailure* failure, uint32_t error, const char* path, const char* extraLine,
                   const char* extraLinePath);

// One replace of the program file, made ready while the application closes (PrepareReplace)
// and completed once it has ended (CompleteReplace): the new file held open, the run's own
// temporary file (held from its creation to its rename) and its path, the file the program
// path resolves to, which the copy is renamed over, whether the copy already holds the new
// file's bytes, flushed, and for which signer it was checked, and the program file as the run
// holds it from the reading of its signer after the wait to the rename.
struct PreparedReplace {
    PlatformHandle newFile;
    bool shared;          // newFile lets others write it: somebody wrote it when it was opened
    PlatformHandle copy;  // or no handle, if it could not be created yet
    size_t attemptAt;     // where temporary holds its attempt's digit
    uint32_t nextAttempt; // the attempt a copy made again starts from
    bool failed;          // the copy's filling failed before the wait and it could not be removed
    bool filled;          // copy holds what the new file holds, flushed
    bool checked;         // ... and it passed the check as checkedFor's
    PlatformSigner checkedFor;
    uint64_t signerNotAfter;    // until when that check stands
    PlatformHandle programFile; // or no handle
    ComposedText target;        // the program file: a link's target, in the file system's spelling
    ComposedText temporary;     // the copy's path
};

// Prepares the replace: before the wait (installed given: the program file's signer as read
// then) or after it (installed 0). Opens the new file for reading, resolves the program path
// to the file it names (a symbolic link's target, in the spelling the file system has),
// removes the leftovers of earlier runs beside that file, and creates the run's own temporary
// file beside it, held from its creation to its rename (for reading, writing and deletion,
// others allowed to read it only). The new file is held so that others may only read it, and
// nobody can write, rename or remove it until the run lets it go: what the copy holds is then
// what the new file holds once the application has ended. Only before the wait, where
// somebody still writes the new file (an application that writes the rest of its download as
// it closes), others may write it too, so that the writer is not kept from it; it is then
// copied after the wait. Before the wait, where the new file is held so and the signer is
// known (signed or unsigned), the copy is also filled: the new file copied, flushed and, for a
// signed program, checked as the publisher's (CheckCopySignature); a step of that which fails
// leaves it to CompleteReplace. Returns false if the new file can't be opened: nothing else is
// done then, and *failure says why. Otherwise returns true, with replace->copy no handle if
// the temporary file could not be created (CompleteReplace tries again).
bool PrepareReplace(const UpdateRequest* request, uint32_t processId,
                    const InstalledSignature* installed, const Platform* platform,
                    PreparedReplace* replace, ReplaceFailure* failure);

// Completes the replace once the application has ended: puts a complete copy of the new
// version in the program file's place in one step, for the program file as it is now
// (installed, read after the wait): checked as its signer's publisher's where it is signed,
// and, where it is a Windows program, a whole program of a machine the system runs
// (CheckWholeProgram, on the copy). A new file that others could write
// before the wait is opened again, the same file, others allowed to read it only (so that
// nobody writes it any more). The copy filled before the wait holds what the new file holds
// now, as nobody could write it since: it is kept, and checked again where its check does not
// stand (publisher is another signer than the one it was checked for, or none was, or the
// signer's certificate has ended since). Otherwise the copy is made now, under the next name:
// copied, flushed and checked. The new file and replace->programFile are closed, and the copy
// renamed over the program file (with POSIX semantics where the system has them, so that a
// program file another program holds with delete sharing is replaced too), all through that
// one open file; where replace->programFile is no handle (no program file was found after the
// wait), the copy takes the program file's name only while nothing has it.
// Returns true if the program file is now the new version. Otherwise returns false: the
// program file is as it was, the run's temporary file is removed, and *failure says which step
// failed (its extra line kNotRemovedLine if the removal failed too, which matters more to the
// user than the step on the temporary file).
bool CompleteReplace(const UpdateRequest* request, uint32_t processId, PreparedReplace* replace,
                     const InstalledSignature* installed, const Platform* platform,
                     ReplaceFailure* failure);

// Lets go of what PrepareReplace holds, for an update refused before its copy: closes the new
// file and the program file, and removes the temporary file (failure's extra line becomes
// kNotRemovedLine if that failed).
void AbandonReplace(PreparedReplace* replace, const Platform* platform, ReplaceFailure* failure);

#endif
