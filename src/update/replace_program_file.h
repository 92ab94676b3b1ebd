// The one-step replace of the program file: the new version copied to a temporary file beside
// it, flushed to the disk, then renamed over it; and the removal of the temporary files that
// earlier runs, killed midway, left beside the same program file. Written against the Platform
// table alone.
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

// The lines the failure box adds after the system's text, followed by the file they name.
extern const char kNotOpenedLine[];      // the new file could not be opened
extern const char kEveryNameTakenLine[]; // every attempt's name was taken
extern const char kFlushFailedLine[];    // the copy could not be flushed
extern const char kNotRemovedLine[];     // the run's own temporary file could not be removed

// What a failed step leaves for the box.
struct ReplaceFailure {
    uint32_t errorCode;     // of the step that failed, fetched straight after it
    const char* fileLine;   // one of the lines above, or 0 where the box's paths say enough
    const char* lineFile;   // the file that line names
    const char* stepFile;   // the file the step was on, put in the system text's %1 insert
    ComposedText temporary; // the temporary file's path
};

// What is done while the application closes: holds the new file open for reading, others
// allowed to read it only (so that nobody changes, renames or removes it until its copy is
// made), removes the leftovers of earlier runs beside the program file, then creates the run's
// own temporary file beside it, held from its creation to its rename (for reading, writing and
// deletion, others allowed to read it only). Returns the held new file and, in *copy, the
// temporary file, or no handle where it could not be created (it is tried again after the
// wait); where the new file can't be opened, no handle and nothing done, failure saying why.
PlatformHandle PrepareReplace(const UpdateRequest* request, uint32_t processId,
                              const Platform* platform, ReplaceFailure* failure,
                              PlatformHandle* copy);

// Puts a complete copy of the new version in the program file's place in one step, through
// what PrepareReplace holds: copies the held newFile into the held copy (creating that first
// where it is no handle yet), lets newFile go, flushes the copy to the disk and, where
// publisher is given (the program file is signed), checks it as the publisher's
// (CheckCopySignature), then renames it over the program file, all through that one open
// file. Returns 1 when it did. Otherwise the program file is as it was, the run's own
// temporary file is removed, and failure says which step failed; its fileLine is
// kNotRemovedLine where the removal failed, which matters more to the user than the step on
// the temporary file. Where newFile is no handle, nothing is done and failure is left as
// PrepareReplace left it.
bool ReplaceProgramFile(const UpdateRequest* request, uint32_t processId, PlatformHandle newFile,
                        PlatformHandle copy, const PlatformSigner* publisher,
                        const Platform* platform, ReplaceFailure* failure);

// Lets go of what PrepareReplace holds, for an update refused before its copy: the new file,
// and the temporary file, removed (failure's fileLine kNotRemovedLine where that failed, 0
// otherwise).
void AbandonReplace(PlatformHandle newFile, PlatformHandle copy, const Platform* platform,
                    ReplaceFailure* failure);

#endif
