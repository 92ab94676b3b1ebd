// Replaces the program file in one step (PrepareReplace, ReplaceProgramFile, AbandonReplace):
// the new version copied into a temporary file of the run's own beside it, flushed to the disk,
// then renamed over it; the temporary files that earlier runs, killed midway, left beside it
// are removed first. Written against the Platform table alone.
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
    uint32_t errorCode;     // of the step that failed, fetched straight after it
    const char* fileLine;   // one of the lines above, or 0 if the box's paths say enough
    const char* lineFile;   // the file that line names
    const char* stepFile;   // the file the step was on, put in the system text's %1 insert
    ComposedText temporary; // the temporary file's path
};

// Does what can be done while the application closes: opens the new file for reading, others
// allowed to read it only (so that nobody changes, renames or removes it until its copy is
// made), removes the leftovers of earlier runs beside the program file, then creates the run's
// own temporary file beside it, held from its creation to its rename (for reading, writing and
// deletion, others allowed to read it only).
// Returns the open new file, with the temporary file in *copy (or no handle if it could not be
// created: ReplaceProgramFile tries again). Returns no handle if the new file can't be opened:
// nothing else is done then, and *failure says why.
PlatformHandle PrepareReplace(const UpdateRequest* request, uint32_t processId,
                              const Platform* platform, ReplaceFailure* failure,
                              PlatformHandle* copy);

// Puts a complete copy of the new version in the program file's place in one step, through
// what PrepareReplace holds: copies newFile into copy (creating copy first if it is no handle),
// closes newFile, flushes the copy to the disk, checks it as the publisher's if publisher is
// given (CheckCopySignature; the program file is signed), then renames it over the program
// file, all through that one open file.
// Returns true if the program file is now the new version. Otherwise returns false: the
// program file is as it was, the run's temporary file is removed, and *failure says which step
// failed (its fileLine is kNotRemovedLine if the removal failed too, which matters more to the
// user than the step on the temporary file). If newFile is no handle, it does nothing and
// leaves *failure as PrepareReplace left it.
bool ReplaceProgramFile(const UpdateRequest* request, uint32_t processId, PlatformHandle newFile,
                        PlatformHandle copy, const PlatformSigner* publisher,
                        const Platform* platform, ReplaceFailure* failure);

// Lets go of what PrepareReplace holds, for an update refused before its copy: closes the new
// file, and removes the temporary file (failure->fileLine is kNotRemovedLine if that failed, 0
// otherwise).
void AbandonReplace(PlatformHandle newFile, PlatformHandle copy, const Platform* platform,
                    ReplaceFailure* failure);

#endif
