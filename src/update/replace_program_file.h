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

// The lines the failure box adds after the system's text, followed by the temporary file.
extern const char kEveryNameTakenLine[]; // every attempt's name was taken
extern const char kFlushFailedLine[];    // the copy could not be opened or flushed
extern const char kNotRemovedLine[];     // the run's own temporary file could not be removed

// What a failed step leaves for the box.
struct ReplaceFailure {
    uint32_t errorCode;     // of the step that failed, fetched straight after it
    const char* fileLine;   // one of the lines above, or 0 where the box's paths say enough
    const char* stepFile;   // the file the step was on, put in the system text's %1 insert
    ComposedText temporary; // the temporary file's path, which that line names
};

// Whether two process ids name the same process: the system ignores their two low bits.
bool IsSameProcessId(uint32_t one, uint32_t other);

// Where the file name of path starts: after its last '\', '/' or ':' that is a character of
// its own, not the trail byte of a double-byte character.
size_t FileNameStart(const char* path, const Platform* platform);

// The temporary file's path for a program file (its name at nameStart) and the updater's
// process id, for attempt 0,
// and where the attempt's digit is in it; 0 where no name of the updater's fits the folder.
//   <program file>.update-<process id>-<attempt>.tmp   where that path has at most 259 bytes
//                                                      and its file name at most 255;
//   <folder>~<attempt><program file name>              otherwise, the name cut (between whole
//                                                      characters) so that both limits hold.
size_t ComposeTemporaryName(const char* programPath, size_t nameStart, uint32_t processId,
                            const Platform* platform, ComposedText* name);

// Puts a complete copy of the new version in the program file's place in one step. Removes the
// leftovers of earlier runs first, then copies the new version to a temporary file of its own,
// flushes that to the disk and, where publisher is given (the program file is signed), checks
// that copy as the publisher's (CheckCopySignature), then renames it over the program file.
// Returns 1 when it did.
// Otherwise the program file is as it was, the run's own temporary file is removed, and
// failure says which step failed; its fileLine is kNotRemovedLine where the removal failed,
// which matters more to the user than the step on the temporary file.
int ReplaceProgramFile(const UpdateRequest* request, uint32_t processId,
                       const PlatformSigner* publisher, const Platform* platform,
                       ReplaceFailure* failure);

#endif
