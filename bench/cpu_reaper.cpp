// Runs a command as the child subreaper of everything it starts, and writes one line for every
// process that ends below it: its name (/proc/PID/comm, which Wine sets to the Windows
// program's file name), its process id, the moment it was reaped (CLOCK_REALTIME, nanoseconds
// since 1970) and the processor time it used, user and system, in microseconds (wait4's
// rusage: the whole process, every thread). Wine starts a Windows process as a grandchild and
// lets the child between them end, so without a subreaper the process would be reaped by init
// and its times lost; and Wine's GetProcessTimes on another process does not report them.
// The time the wineserver spends on a process's requests is the server's, not in the line.
//
// Usage: cpu_reaper OUTPUT COMMAND [ARGUMENT...]
// Ends, with the command's exit status, once the command itself has ended; processes it
// started that still run then are left to the system.
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

long long Microseconds(const timeval& time) {
    return static_cast<long long>(time.tv_sec) * 1000000LL + time.tv_usec;
}

long long NowNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Reads the name of the process pid (a zombie keeps it) into name, without its line end.
void ReadName(pid_t pid, char* name, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    snprintf(name, size, "?");
    FILE* file = fopen(path, "r");
    if (file == 0) {
        return;
    }
    if (fgets(name, static_cast<int>(size), file) != 0) {
        name[strcspn(name, "\n")] = '\0';
        for (char* at = name; *at != '\0'; ++at) {
            if (*at == ' ') {
                *at = '_';
            }
        }
    }
    fclose(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: cpu_reaper OUTPUT COMMAND [ARGUMENT...]\n");
        return 2;
    }
    FILE* output = fopen(argv[1], "w");
    if (output == 0) {
        perror("cpu_reaper: output");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        perror("cpu_reaper: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    const pid_t command = fork();
    if (command < 0) {
        perror("cpu_reaper: fork");
        return 2;
    }
    if (command == 0) {
        fclose(output);
        execvp(argv[2], argv + 2);
        perror("cpu_reaper: exec");
        _exit(127);
    }
    int commandStatus = 1;
    for (;;) {
        // The name is read while the ended process is still a zombie, then it is reaped.
        siginfo_t ended;
        memset(&ended, 0, sizeof ended);
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        const pid_t pid = ended.si_pid;
        char name[64];
        ReadName(pid, name, sizeof name);
        int status = 0;
        rusage usage;
        memset(&usage, 0, sizeof usage);
        if (wait4(pid, &status, 0, &usage) != pid) {
            continue;
        }
        fprintf(output, "%s %d %lld %lld %lld\n", name, static_cast<int>(pid), NowNanoseconds(),
                Microseconds(usage.ru_utime), Microseconds(usage.ru_stime));
        fflush(output);
        if (pid == command) {
            commandStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
    }
    fclose(output);
    return commandStatus;
}
