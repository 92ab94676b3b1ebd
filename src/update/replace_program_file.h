// Replaces the program file in one step (PrepareReplace, ReplaceProgramFile, AbandonReplace):
// the new version copied into a temporary file of the run's own beside the file the program
// path resolves to, flushed to the disk, then renamed over it; the temporary files that earlier
// runs, killed midway, left beside it are removed first. Written against the Platform table
// alone.
#ifndef UPDATER_REPLACE_PROGRAM_FILE_H
#define UPDATER_REPLACE_PROGRAM_FILE_H

#include <stdint.h>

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

// What a failed step leaves for the box.
struct ReplaceFailure {
    uint32_t errorCode;   // of the step that failed, fetched straight after it
    const char* fileLine; // one of the lines above, or 0 if the box's paths say enough
    const char* lineFile; // the file that line names
    const char* stepFile; // the file the step was on, put in the system text's %1 insert
};

// What PrepareReplace makes ready for ReplaceProgramFile: the new file held open, the run's
// own temporary file (held from its creation to its rename) and its path, and the file the
// program path resolves to, which the copy is renamed over.
struct PreparedReplace {
    PlatformHandle newFile;
    bool shared;            // newFile was opened with write sharing, before the wait
    PlatformHandle copy;    // or no handle, if it could not be created yet
    ComposedText target;    // the program file: a link's target, in the file system's spelling
    ComposedText temporary; // the copy's path
};

// Does what can be done while the application closes (beforeWait), or after it: opens the
// new file for reading, then resolves the program path to the file it names (a symbolic
// link's target, in the spelling the file system has), removes the leftovers of earlier runs
// beside that file, and creates the run's own temporary file beside it, held from its creation
// to its rename (for reading, writing and deletion, others allowed to read it only). Before
// the wait others may read and write the new file (an application that writes the rest of its
// download as it closes is not kept from it), but not rename or remove it; after it, only read
// it. Returns false if the new file can't be opened: nothing else is done then, and *failure
// says why. Otherwise returns true, with replace->copy no handle if the temporary file could
// not be created (ReplaceProgramFile tries again).
bool PrepareReplace(const UpdateRequest* request, uint32_t processId, bool beforeWait,
                    const Platform* platform, PreparedReplace* replace, ReplaceFailure* failure);

// Puts a complete copy of the new version in the program file's place in one step, once the
// application has ended, through what PrepareReplace holds: opens the new file again if it was
// opened before the wait (others allowed to read it only, so that what is copied is what it
// holds now, and nobody writes it meanwhile), copies it into the copy (creating the copy first
// if it is no handle), closes the new file, flushes the copy to the disk, checks it as the
// publisher's if publisher is given (CheckCopySignature; the program file is signed), then
// renames it over the program file (with POSIX semantics where the system has them, so that a
// program file another program holds with delete sharing is replaced too), all through that
// one open file.
// Returns true if the program file is now the new version. Otherwise returns false: the
// program file is as it was, the run's temporary file is removed, and *failure says which step
// failed (its fileLine is kNotRemovedLine if the removal failed too, which matters more to the
// user than the step on the temporary file).
bool ReplaceProgramFile(const UpdateRequest* request, uint32_t processId, PreparedReplace* replace,
                        const PlatformSigner* publisher, const Platform* platform,
                        ReplaceFailure* failure);

// Lets go of what PrepareReplace holds, for an update refused before its copy: closes the new
// file, and removes the temporary file (failure->fileLine is set to kNotRemovedLine if that
// failed).
void AbandonReplace(PreparedReplace* replace, const Platform* platform, ReplaceFailure* failure);

#endif
