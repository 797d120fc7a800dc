// Runs one command RUNS times in a row, one process per run, each with its
// standard output sent to the same file, and prints what the whole batch
// cost: wall seconds, the runs' user and system CPU seconds, the largest
// peak resident KiB of any run, the exit status of the last run, the
// bytes it wrote and the page faults of all the runs together. A small
// file costs a converter about a millisecond, so one batch is timed
// instead of each run, and this loop keeps its own work between the runs
// to a spawn, a wait and a seek.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

extern char** environ;

static double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
    if (argc < 4 || runs < 1) {
        std::fprintf(stderr, "usage: bench_batch RUNS OUTPUT COMMAND [ARG...]\n");
        return 2;
    }
    // Opened and truncated once, before the clock starts. Every run shares
    // this open file and its offset; rewinding it between runs lets each run
    // write over the pages of the last one, so that neither truncating nor
    // growing the file is timed, and the offset afterwards is what the run
    // wrote.
    const int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) {
        std::perror(argv[2]);
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output);

    double user = 0.0, system = 0.0;
    long peak_kib = 0;
    // On a virtual machine a fault that gives a process a fresh page costs
    // a few microseconds, as long as some ten thousand instructions: for
    // small files the count explains much of the time.
    long long faults = 0;
    int code = 0;
    off_t written = 0;
    timespec start{}, stop{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int run = 0; run < runs; ++run) {
        if (lseek(output, 0, SEEK_SET) < 0) {
            std::perror("lseek");
            return 1;
        }
        // posix_spawn does not copy this process's page tables as fork does.
        pid_t child = 0;
        const int failed = posix_spawnp(&child, argv[3], &actions, nullptr, argv + 3, environ);
        if (failed != 0) {
            std::fprintf(stderr, "bench_batch: cannot run %s\n", argv[3]);
            return 1;
        }
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child) {
            std::perror("wait4");
            return 1;
        }
        user += seconds(usage.ru_utime);
        system += seconds(usage.ru_stime);
        faults += usage.ru_minflt + usage.ru_majflt;
        if (usage.ru_maxrss > peak_kib)
            peak_kib = usage.ru_maxrss;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        written = lseek(output, 0, SEEK_CUR);
        // A failed run ends the batch: its time would not be a conversion's.
        if (code != 0)
            break;
    }
    clock_gettime(CLOCK_MONOTONIC, &stop);
    close(output);
    const double wall = static_cast<double>(stop.tv_sec - start.tv_sec) +
                        static_cast<double>(stop.tv_nsec - start.tv_nsec) * 1e-9;
    std::printf("%.6f %.6f %.6f %ld %d %lld %lld\n", wall, user, system, peak_kib, code,
                static_cast<long long>(written), faults);
    return 0;
}
