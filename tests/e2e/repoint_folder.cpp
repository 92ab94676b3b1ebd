// repoint_folder: a host program (Linux, not Wine) that re-points a folder under a program's
// feet. In CASE_DIR it makes the symbolic link `src` pointing at the folder `real`, then waits;
// once the file `repoint.armed` has been written in CASE_DIR, the first open of `real/new.exe`
// (reported by inotify as the open happens, whoever opens it) makes it re-point `src` at the
// folder `swapped` at once, in one rename of a new link over the old one. So a program given
// `src\new.exe` that opens that file twice gets two different files if the opens are apart.
//
// Usage: repoint_folder CASE_DIR OUTPUT SECONDS
// Writes "ready" to OUTPUT's first line once the link and the watch are in place, then one line
// for each open of `new.exe` in `real` or `swapped` after the arming ("open real", "open
// swapped"), and "repointed" right after the re-pointing; ends after SECONDS. Exit status 0 if
// the link was re-pointed, 1 if not (or on an error, which goes to standard error).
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
const char kWatchedName[] = "new.exe";
const char kArmingName[] = "repoint.armed";
const char kStopName[] = "repoint.stop";
const size_t kEventBufferBytes = 64 * 1024;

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

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: repoint_folder CASE_DIR OUTPUT SECONDS\n");
        return 1;
    }
    const std::string folder = argv[1];
    const long long limit = strtoll(argv[3], 0, 10) * 1000LL;
    const std::string link = folder + "/" + kLinkName;
    const std::string real = folder + "/" + kRealFolder;
    const std::string swapped = folder + "/" + kSwappedFolder;

    // The link and both folders, so that the case's set-up writes through them.
    if ((mkdir(real.c_str(), 0777) != 0 && errno != EEXIST) ||
        (mkdir(swapped.c_str(), 0777) != 0 && errno != EEXIST) || !PointLink(link, kRealFolder)) {
        perror("repoint_folder: folders");
        return 1;
    }
    int watch = inotify_init1(IN_CLOEXEC);
    int caseWatch = watch < 0 ? -1 : inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE);
    int realWatch = watch < 0 ? -1 : inotify_add_watch(watch, real.c_str(), IN_OPEN);
    int swappedWatch = watch < 0 ? -1 : inotify_add_watch(watch, swapped.c_str(), IN_OPEN);
    if (caseWatch < 0 || realWatch < 0 || swappedWatch < 0) {
        perror("repoint_folder: inotify");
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
    bool armed = false;
    bool repointed = false;
    bool stop = false;
    while (!stop) {
        const long long left = limit - (NowMilliseconds() - start);
        if (left <= 0) {
            break;
        }
        pollfd waiting = {watch, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        const ssize_t length = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) {
                continue;
            }
            if (event->wd == caseWatch) {
                armed = armed || strcmp(event->name, kArmingName) == 0;
                stop = stop || strcmp(event->name, kStopName) == 0;
                continue;
            }
            if (!armed || strcmp(event->name, kWatchedName) != 0) {
                continue;
            }
            const bool inReal = event->wd == realWatch;
            // Re-point first, write afterwards: the open's program is running on meanwhile.
            if (inReal && !repointed) {
                if (!PointLink(link, kSwappedFolder)) {
                    perror("repoint_folder: re-pointing");
                    return 1;
                }
                repointed = true;
                fprintf(output, "open %s\nrepointed\n", kRealFolder);
            } else {
                fprintf(output, "open %s\n", inReal ? kRealFolder : kSwappedFolder);
            }
        }
        fflush(output);
    }
    fclose(output);
    close(watch);
    return repointed ? 0 : 1;
}
