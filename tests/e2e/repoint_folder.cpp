// repoint_folder: a host program (Linux, not Wine) that re-points a folder under a program's
// feet. In CASE_DIR it makes the folders `app`, `real` and `swapped` and the symbolic link
// `src` pointing at `real`, then waits. Once the case has written the file `repoint.armed`,
// holding the path of a trigger file relative to CASE_DIR (`real/new.exe`, `app/app.exe`), the
// first open of that file (reported by inotify as the open happens, whoever opens it) makes it
// re-point `src` at `swapped` at once, in one rename of a new link over the old one. A program
// given `src\new.exe` then reads `swapped/new.exe` from its next open of it on.
//
// Usage: repoint_folder CASE_DIR OUTPUT SECONDS
// Writes "ready" to OUTPUT's first line once the link and the watches are in place, then
// "armed TRIGGER", a line "open FOLDER/NAME" for each open of a file in the three folders after
// the arming, and "repointed" right after the re-pointing; ends once the file `repoint.stop`
// has been written in CASE_DIR, or after SECONDS. Exit status 0 if the link was re-pointed, 1
// if not (or on an error, which goes to standard error).
//
// The arming and the opens are watched through one inotify descriptor, so their events arrive
// in the order they happened: the opens of the case's own set-up, before the arming, never
// count.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

// The watches: the case's folder for the arming and the stop, the three folders for opens.
struct Watches {
    int descriptor;
    int caseWatch;
    int folderWatches[kWatchedFolderCount];
};

// Makes the folders, the watches and the link to `real`; false (the error on standard error)
// if any of them fails.
bool SetUp(const std::string& folder, Watches* watches) {
    watches->descriptor = inotify_init1(IN_CLOEXEC);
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
        watches->folderWatches[i] = inotify_add_watch(watches->descriptor, path.c_str(), IN_OPEN);
        if (watches->folderWatches[i] < 0) {
            perror("repoint_folder: inotify");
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

// Takes one event: the arming, the stop, or an open, which re-points the link if it is the
// trigger's first. False where the re-pointing failed.
bool TakeEvent(const std::string& folder, const Watches& watches, const inotify_event* event,
               FILE* output, WatchState* state) {
    if (event->len == 0) {
        return true;
    }
    if (event->wd == watches.caseWatch) {
        if (state->trigger.empty() && strcmp(event->name, kArmingName) == 0) {
            state->trigger = ReadTrigger(folder + "/" + kArmingName);
            fprintf(output, "armed %s\n", state->trigger.c_str());
        }
        state->stop = state->stop || strcmp(event->name, kStopName) == 0;
        return true;
    }
    if (state->trigger.empty()) {
        return true;
    }
    std::string opened;
    for (size_t i = 0; i < kWatchedFolderCount; ++i) {
        if (event->wd == watches.folderWatches[i]) {
            opened = std::string(kWatchedFolders[i]) + "/" + event->name;
        }
    }
    // Re-point first, write afterwards: the program that opened the file runs on.
    const bool trigger = !state->repointed && opened == state->trigger;
    if (trigger && !PointLink(folder + "/" + kLinkName, kSwappedFolder)) {
        perror("repoint_folder: re-pointing");
        return false;
    }
    state->repointed = state->repointed || trigger;
    fprintf(output, trigger ? "open %s\nrepointed\n" : "open %s\n", opened.c_str());
    return true;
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
    alignas(inotify_event) char buffer[kEventBufferBytes];
    WatchState state = {std::string(), false, false};
    while (!state.stop) {
        const long long left = limit - (NowMilliseconds() - start);
        if (left <= 0) {
            break;
        }
        pollfd waiting = {watches.descriptor, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        const ssize_t length = read(watches.descriptor, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (!TakeEvent(folder, watches, event, output, &state)) {
                return 1;
            }
        }
        fflush(output);
    }
    fclose(output);
    close(watches.descriptor);
    return state.repointed ? 0 : 1;
}
