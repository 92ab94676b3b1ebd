/* The caller library: composes the updater's command line and starts the updater, so that an
 * application can then exit and be replaced by its new version; also names each result in
 * English; checks a new file as the updater will before the application exits, and tells the
 * restarted program which file it came from. C and C++.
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
    kUpdateCallerResumeFailed = 8,  /* its thread could not be resumed */
    /* The results of UpdateCallerCheck and UpdateCallerCheckSelf: the updater would refuse the
     * new file, or it is no whole program of the program file's kind. */
    kUpdateCallerSignatureRefused = 9, /* the signature check refused it (see systemError) */
    kUpdateCallerNotAProgram = 10,     /* not a Windows program, or its headers can't be read */
    kUpdateCallerProgramCut = 11,   /* a Windows program cut short: its data ends past the file */
    kUpdateCallerOtherMachine = 12, /* a Windows program for another machine */
    kUpdateCallerCheckFailed = 13,  /* a file could not be opened or read (see systemError) */
    /* This process's own program file could not be named (see systemError). */
    kUpdateCallerNoProgramPath = 14,
    /* The result of UpdateCallerTakeNewFilePath: this process was not started by the updater
     * after an update (or the path was taken already). */
    kUpdateCallerNoNewFilePath = 15
} UpdateCallerResult;

/* The environment variable through which the updater's restart names the new file: set for
 * the updater by UpdateCallerStart, passed on by the updater to the program it restarts, and
 * read and removed there by UpdateCallerTakeNewFilePath. */
#define UPDATE_CALLER_NEW_FILE_VARIABLE "UPDATE_CALLER_NEW_FILE"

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
 * - inherits no handle; both handles UpdateCallerStart gets are closed;
 * - gets this process's environment with UPDATE_CALLER_NEW_FILE_VARIABLE set to
 *   newProgramPath, which it passes on to the program it restarts (see
 *   UpdateCallerTakeNewFilePath); this process's own environment is as it was when the
 *   function returns.
 * If a step after the creation fails, the updater is ended before it ran. updaterProcessId
 * (optional) receives the updater's id; systemError (optional) receives GetLastError's code of
 * the step that failed, 0 otherwise. */
UpdateCallerResult UpdateCallerStart(const char* updaterPath, const char* newProgramPath,
                                     const char* programPath, uint32_t* updaterProcessId,
                                     uint32_t* systemError);

/* Windows only. UpdateCallerStart for the usual case: the program file is this process's own
 * (GetModuleFileNameA), and the updater is updater.exe in the same folder. Returns what
 * UpdateCallerStart returns, or kUpdateCallerNoProgramPath (systemError: the system's code) or
 * kUpdateCallerPathTooLong if this process's path can't be had or is too long. */
UpdateCallerResult UpdateCallerStartSelf(const char* newProgramPath, uint32_t* updaterProcessId,
                                         uint32_t* systemError);

/* Windows only. Checks, before the application exits, whether the updater would install the
 * new file at newProgramPath over the program file at programPath: the updater's own checks,
 * compiled into this library, give the updater's answer; both files are only read. Returns
 * kUpdateCallerOk if so;
 * otherwise, with systemError (optional) receiving the code that says why (0 if there is none):
 * - kUpdateCallerSignatureRefused: the program file is signed, and the new file fails the
 *   updater's own check (the same code, compiled into this library: a valid signature, a
 *   whole chain to a trusted root, code signing allowed, the program file's signer's subject
 *   byte for byte); systemError receives the code the updater would refuse it with. A program
 *   file whose signature can't be read refuses any new file, as the updater does. The trust
 *   services are loaded from the system folder only (LOAD_LIBRARY_SEARCH_SYSTEM32);
 * - where the program file is a Windows program (PE whose headers can be read), signed or not:
 *   kUpdateCallerNotAProgram if the new file is none or its headers can't be read,
 *   kUpdateCallerProgramCut if its headers, a section's raw data, its COFF symbol table and
 *   string table or its certificate table reach past its end (a download cut short), both
 *   with systemError ERROR_BAD_EXE_FORMAT (193), and kUpdateCallerOtherMachine if it is one
 *   for a machine this system does not run (the PE header's Machine: the program file's own,
 *   x86 and the system's native machine run), with ERROR_EXE_MACHINE_TYPE_MISMATCH (216).
 *   Data appended after all of those (an installer's payload, say) can't be told from a
 *   download cut inside it: such a file is taken;
 * - kUpdateCallerCheckFailed: a file could not be opened or read; systemError receives the
 *   system's code;
 * - kUpdateCallerEmptyPath: a path is empty (or missing).
 * An accepted file can still fail to be installed (it may change, or the disk may be full);
 * the updater checks it again on its own copy. The check reads into buffers of its own: call
 * it from one thread at a time. */
UpdateCallerResult UpdateCallerCheck(const char* newProgramPath, const char* programPath,
                                     uint32_t* systemError);

/* Windows only. UpdateCallerCheck against this process's own program file. Returns what
 * UpdateCallerCheck returns, or kUpdateCallerNoProgramPath or kUpdateCallerPathTooLong as
 * UpdateCallerStartSelf does. */
UpdateCallerResult UpdateCallerCheckSelf(const char* newProgramPath, uint32_t* systemError);

/* Windows only. For the program the updater restarted: copies the new file's path, which
 * UpdateCallerStart handed to the updater in its environment, into buffer (bufferSize bytes;
 * kUpdateCallerMaxPathChars + 1 always suffice) and removes it from this process's
 * environment (the system's and the C runtime's), so that the programs this one starts do
 * not inherit it. Returns kUpdateCallerOk if it did; kUpdateCallerNoNewFilePath if there is
 * none (the program was started otherwise, or the path was taken already); or
 * kUpdateCallerBufferTooSmall, with the path left in the environment. buffer holds an empty
 * string whenever the result is not kUpdateCallerOk (when bufferSize > 0). */
UpdateCallerResult UpdateCallerTakeNewFilePath(char* buffer, size_t bufferSize);

/* Returns a short English text for a result, for the application's own log or message. */
const char* UpdateCallerResultText(UpdateCallerResult result);

#ifdef __cplusplus
}
#endif

#endif
