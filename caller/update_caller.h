/* The caller library: composes the updater's command line and starts the updater, so that an
 * application can then exit and be replaced by its new version; also names each result in
 * English. C and C++.
 *
 * The updater's command line is its own quoted path, then the new program file and the
 * program file to replace, each between double quotes, then the caller's process id in
 * decimal:  "UPDATER" "NEW" "PROGRAM" PID
 * That format has no escapes, so a path can't hold a double quote; the updater keeps at most
 * kUpdateCallerMaxPathChars bytes of a path, so a longer one is refused here rather than cut
 * there. */
#ifndef UPDATE_CALLER_H
#define UPDATE_CALLER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kUpdateCallerMaxPathChars = 511,
    /* Room for the longest command line: three quoted paths, three blanks, ten digits and
     * the terminator. */
    kUpdateCallerCommandLineSize = 3 * (kUpdateCallerMaxPathChars + 2) + 3 + 10 + 1
};

/* The results of UpdateCallerComposeCommandLine and UpdateCallerStart: kUpdateCallerOk if the
 * function did its work, otherwise why not. */
typedef enum UpdateCallerResult {
    kUpdateCallerOk = 0,
    kUpdateCallerEmptyPath = 1,      /* a path is empty (or missing) */
    kUpdateCallerPathHasQuote = 2,   /* a path holds a double quote */
    kUpdateCallerPathTooLong = 3,    /* a path is longer than kUpdateCallerMaxPathChars */
    kUpdateCallerNoProcessId = 4,    /* the process id is 0, which the updater refuses */
    kUpdateCallerBufferTooSmall = 5, /* the caller's buffer is too small for the command line */
    kUpdateCallerStartFailed = 6,    /* the updater could not be started (see systemError) */
    /* The updater was created, suspended, but a later step failed (see systemError); it was
     * ended before it ran, and nothing of it is left open. */
    kUpdateCallerReserveFailed = 7, /* it could not be given a handle to this process */
    kUpdateCallerResumeFailed = 8   /* its thread could not be resumed */
} UpdateCallerResult;

/* Composes the updater's command line for updaterPath, newProgramPath, programPath and the
 * caller's processId into buffer, bufferSize bytes (kUpdateCallerCommandLineSize always
 * suffice). Returns kUpdateCallerOk if it did; otherwise the reason, with buffer holding an
 * empty string (when bufferSize > 0). */
UpdateCallerResult UpdateCallerComposeCommandLine(const char* updaterPath,
                                                  const char* newProgramPath,
                                                  const char* programPath, uint32_t processId,
                                                  char* buffer, size_t bufferSize);

/* Windows only. Starts the updater for this process (its own id is passed) with the composed
 * command line and returns at once. Returns kUpdateCallerOk if the updater runs; the caller
 * should then exit promptly, since the updater waits for its end. Otherwise nothing of the
 * updater runs, and the result says which step failed. The updater
 * - is created suspended, given a handle to this process (SYNCHRONIZE access, not
 *   inheritable) and then resumed: this process's id stays taken, even after this process has
 *   ended, until the updater has ended, so the updater can't wait for another process that was
 *   given the same id;
 * - leaves this process's job object if the job allows breakaway
 *   (CREATE_BREAKAWAY_FROM_JOB), so a job that ends its processes when it is closed does not end
 *   the updater with this process; if the job forbids breakaway it is started in the job;
 * - inherits no handle; both handles UpdateCallerStart gets are closed.
 * If a step after the creation fails, the updater is ended before it ran. updaterProcessId
 * (optional) receives the updater's id; systemError (optional) receives GetLastError's code of
 * the step that failed, 0 otherwise. */
UpdateCallerResult UpdateCallerStart(const char* updaterPath, const char* newProgramPath,
                                     const char* programPath, uint32_t* updaterProcessId,
                                     uint32_t* systemError);

/* Returns a short English text for a result, for the application's own log or message. */
const char* UpdateCallerResultText(UpdateCallerResult result);

#ifdef __cplusplus
}
#endif

#endif
