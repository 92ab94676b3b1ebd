// Watches a folder and writes one line for every open and every read of a file in it: the
// file's name, the moment the event arrived (CLOCK_REALTIME, nanoseconds since 1970) and the
// event ("open" or "read"; one that is both is written as two lines). The wake-up benchmark
// takes, for each run's new file, the first event after the awaited process's last moment as
// the moment the program woke up and turned to that file: the events before that moment belong
// to what the program did while it waited (the updater's copy, made then) and are passed over
// there, not here.
//
// Usage: copy_watch DIR OUTPUT SECONDS
// Writes "ready" to OUTPUT's first line once the watch is in place; ends after SECONDS, or
// when a file named "stop" is opened in DIR.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

namespace {

const char kStopName[] = "stop";

long long NowNanoseconds(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: copy_watch DIR OUTPUT SECONDS\n");
        return 2;
    }
    const char* folder = argv[1];
    long long limit = strtoll(argv[3], 0, 10) * 1000000000LL;

    int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, folder, IN_OPEN | IN_ACCESS) < 0) {
        perror("copy_watch: inotify");
        return 1;
    }
    FILE* output = fopen(argv[2], "w");
    if (output == 0) {
        perror("copy_watch: output");
        return 1;
    }
    fprintf(output, "ready\n");
    fflush(output);

    long long start = NowNanoseconds(CLOCK_MONOTONIC);
    alignas(inotify_event) char buffer[64 * 1024];
    bool stop = false;
    while (!stop) {
        long long left = limit - (NowNanoseconds(CLOCK_MONOTONIC) - start);
        if (left <= 0) {
            break;
        }
        pollfd waiting = {watch, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left / 1000000 + 1)) <= 0) {
            continue;
        }
        ssize_t length = read(watch, buffer, sizeof buffer);
        // The stamp is taken once per read, as soon as the kernel has woken this process.
        long long stamp = NowNanoseconds(CLOCK_REALTIME);
        for (ssize_t at = 0; at < length;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) {
                if ((event->mask & IN_OPEN) != 0) {
                    fprintf(output, "%s %lld open\n", event->name, stamp);
                }
                if ((event->mask & IN_ACCESS) != 0) {
                    fprintf(output, "%s %lld read\n", event->name, stamp);
                }
                stop = stop || strcmp(event->name, kStopName) == 0;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        fflush(output);
    }
    fclose(output);
    close(watch);
    return 0;
}
