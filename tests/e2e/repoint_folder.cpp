// repoint_folder: a host program (Linux, not Wine) that re-points a folder under a program's
// feet. In CASE_DIR it makes the folders `app`, `real` and `swapped` and the symbolic link
// `src` pointing at `real`, then waits. Once the case has written the file `repoint.armed`,
// holding the path of a trigger file relative to CASE_DIR (`real/new.exe`, `app/app.exe`), the
// first open of that file, whoever opens it, makes it re-point `src` at `swapped`, in one
// rename of a new link over the old one. The opens in the three folders are fanotify's
// permission events: each open waits until this program has let it through, and the trigger's
// is let through only once `src` has been re-pointed. So the first open gets the file it
// named, and a program given `src\new.exe` reads `swapped/new.exe` from its next open of it on,
// however soon that comes (with inotify, which reports an open once it is done, a second open
// a millisecond later could come first on a busy machine). Needs the right to watch with
// fanotify (root).
//
// Usage: repoint_folder CASE_DIR OUTPUT SECONDS
// Writes "ready" to OUTPUT's first line once the link and the watches are in place, then
// "armed TRIGGER", a line "open FOLDER/NAME" for each open of a file in the three folders after
// the arming, and "repointed" right after the re-pointing; ends once the file `repoint.stop`
// has been written in CASE_DIR, or after SECONDS. Exit status 0 if the link was re-pointed, 1
// if not (or on an error, which goes to standard error).
//
// The arming is watched with inotify, and read before each batch of opens is taken: the case
// writes it before it starts the program, so the opens of the case's own set-up, before the
// arming, never count.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const char kLinkName[] = "src";
const char kRealFolder[] = "real";
const char kSwappedFolder[] = "swapped";
const char kArmingName[] = "repoint.armed";
const char kStopName[] = "repoint.stop";
const size_t kEventBufferBytes = static_cast<size_t>(64) * 1024;

// The folders watched for opens, by name under CASE_DIR.
const char* const kWatchedFolders[] = {"app", kRealFolder, kSwappedFolder};
const size_t kWatchedFolderCount = sizeof kWatchedFolders / sizeof kWatchedFolders[0];

long long NowMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1000000;
}

// Makes `link` point at `target`: a new link beside it, renamed over it, so that `link`
// always names one folder or the other.
bool PointLink(const std::string& link, const char* target) {
    const std::string fresh = link + ".new";
    unlink(fresh.c_str());
    return symlink(target, fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

// The trigger named in the arming file: its first line, without the line's end.
std::string ReadTrigger(const std::string& path) {
    std::string trigger;
    FILE* file = fopen(path.c_str(), "r");
    if (file != 0) {
        int c;
        while ((c = fgetc(file)) != EOF && c != '\n' && c != '\r') {
            trigger += static_cast<char>(c);
        }
        fclose(file);
    }
    return trigger;
}

// The watches: the case's folder for the arming and the stop (inotify), the three folders for
// opens (fanotify).
struct Watches {
    int descriptor;
    int caseWatch;
    int opens;
    std::string folder;
    std::string realFolder; // folder with its links resolved, as the opened files' paths are
};

// Makes the folders, the watches and the link to `real`; false (the error on standard error)
// if any of them fails.
bool SetUp(const std::string& folder, Watches* watches) {
    watches->folder = folder;
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == 0) {
        perror("repoint_folder: folder");
        return false;
    }
    watches->realFolder = resolved;
    watches->descriptor = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    watches->opens = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (watches->opens < 0) {
        perror("repoint_folder: fanotify");
        return false;
    }
    watches->caseWatch =
        watches->descriptor < 0
            ? -1
            : inotify_add_watch(watches->descriptor, folder.c_str(), IN_CLOSE_WRITE);
    if (watches->caseWatch < 0) {
        perror("repoint_folder: inotify");
        return false;
    }
    for (size_t i = 0; i < kWatchedFolderCount; ++i) {
        const std::string path = folder + "/" + kWatchedFolders[i];
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            perror("repoint_folder: folders");
            return false;
        }
        if (fanotify_mark(watches->opens, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD,
                          AT_FDCWD, path.c_str()) < 0) {
            perror("repoint_folder: fanotify");
            return false;
        }
    }
    if (!PointLink(folder + "/" + kLinkName, kRealFolder)) {
        perror("repoint_folder: link");
        return false;
    }
    return true;
}

// What the events have brought so far.
struct WatchState {
    std::string trigger; // empty until the arming
    bool repointed;
    bool stop;
};

// Reads the arming and stop events that have come (without waiting).
void TakeArming(const Watches& watches, FILE* output, WatchState* state) {
    alignas(inotify_event) char buffer[kEventBufferBytes];
    const ssize_t length = read(watches.descriptor, buffer, sizeof buffer);
    for (ssize_t at = 0; at < length;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) {
            continue;
        }
        if (state->trigger.empty() && strcmp(event->name, kArmingName) == 0) {
            state->trigger = ReadTrigger(watches.folder + "/" + kArmingName);
            fprintf(output, "armed %s\n", state->trigger.c_str());
        }
        state->stop = state->stop || strcmp(event->name, kStopName) == 0;
    }
}

// The opened file's path relative to the case's folder, from the event's descriptor.
std::string OpenedName(const Watches& watches, int file) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", file);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) {
        return std::string();
    }
    const std::string path(target, static_cast<size_t>(length));
    const std::string prefix = watches.realFolder + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// Takes one open: after the arming, the trigger's first re-points the link before it is let
// through. Every open is let through. False where the re-pointing failed.
bool TakeOpen(const Watches& watches, const fanotify_event_metadata* event, FILE* output,
              WatchState* state) {
    bool ok = true;
    if (event->fd >= 0) {
        if (!state->trigger.empty()) {
            const std::string opened = OpenedName(watches, event->fd);
            const bool trigger = !state->repointed && opened == state->trigger;
            if (trigger && !PointLink(watches.folder + "/" + kLinkName, kSwappedFolder)) {
                perror("repoint_folder: re-pointing");
                ok = false;
            }
            state->repointed = state->repointed || (trigger && ok);
            fprintf(output, trigger ? "open %s\nrepointed\n" : "open %s\n", opened.c_str());
        }
        fanotify_response response = {event->fd, FAN_ALLOW};
        if (write(watches.opens, &response, sizeof response) != sizeof response) {
            perror("repoint_folder: fanotify response");
            ok = false;
        }
        close(event->fd);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: repoint_folder CASE_DIR OUTPUT SECONDS\n");
        return 1;
    }
    const std::string folder = argv[1];
    const long long limit = strtoll(argv[3], 0, 10) * 1000LL;
    Watches watches;
    if (!SetUp(folder, &watches)) {
        return 1;
    }
    FILE* output = fopen(argv[2], "w");
    if (output == 0) {
        perror("repoint_folder: output");
        return 1;
    }
    fprintf(output, "ready\n");
    fflush(output);

    const long long start = NowMilliseconds();
    alignas(fanotify_event_metadata) char buffer[kEventBufferBytes];
    WatchState state = {std::string(), false, false};
    while (!state.stop) {
        const long long left = limit - (NowMilliseconds() - start);
        if (left <= 0) {
            break;
        }
        pollfd waiting[] = {{watches.descriptor, POLLIN, 0}, {watches.opens, POLLIN, 0}};
        if (poll(waiting, 2, static_cast<int>(left)) <= 0) {
            continue;
        }
        TakeArming(watches, output, &state);
        if ((waiting[1].revents & POLLIN) != 0) {
            const ssize_t length = read(watches.opens, buffer, sizeof buffer);
            const fanotify_event_metadata* event =
                reinterpret_cast<const fanotify_event_metadata*>(buffer);
            for (ssize_t remaining = length; FAN_EVENT_OK(event, remaining);
                 event = FAN_EVENT_NEXT(event, remaining)) {
                if (!TakeOpen(watches, event, output, &state)) {
                    return 1;
                }
            }
        }
        fflush(output);
    }
    fclose(output);
    close(watches.descriptor);
    close(watches.opens);
    return state.repointed ? 0 : 1;
}
