// Runs a program as a child process, feeds it standard input, captures its
// output, time and peak memory, and kills it when it overruns its time.
// The fatal paths of the tools end the process, so they are judged from
// outside, and many runs go through a small pool of workers at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class StdoutTo {
    Capture,     // a pipe, read whole
    DevFull,     // /dev/full: every write fails with ENOSPC
    Closed,      // descriptor 1 closed, as after >&-
    EarlyClose,  // a pipe whose reader goes away after a few bytes
};

struct ProcessRecipe {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::string input;              // standard input, then end of file
    StdoutTo out = StdoutTo::Capture;
    std::size_t early_close_after = 1;  // EarlyClose: bytes read before closing
    bool close_stdin = false;           // as after <&-
    bool close_stderr = false;          // as after 2>&-
    double timeout_seconds = 60;
    // Sanitizer reports with symbolized stacks; a mass run turns it off,
    // since symbolizing costs a tenth of a second per report.
    bool symbolize = true;
};

struct ProcessRun {
    int status = -1;         // exit status; -1 when ended by a signal
    int signal = 0;          // the signal that ended it, else 0
    bool timed_out = false;  // killed after the time ran out
    std::string out, err;
    double seconds = 0;      // wall time from start to end
    long max_rss_kb = 0;     // peak resident memory
};

// Sanitizer settings for the children: a failed allocation returns null
// as the C library's does (the programs handle that), and a sanitizer
// report ends the child with a status of its own.
constexpr int sanitizer_exit_status = 86;

ProcessRun run_process(const ProcessRecipe& recipe);

// "status 1, 0 bytes out, err \"...\"" with control bytes escaped.
std::string describe(const ProcessRun& run);
std::string escaped(const std::string& bytes, std::size_t limit = 400);

// True when the child's standard error holds a sanitizer's report.
bool has_sanitizer_report(const std::string& err);

// Runs count jobs, job(i) for i from 0, on up to workers threads. Each job
// does its own locking for what it shares.
void run_pool(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& job);

// A whole file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// Workers for a pool: ROBUSTNESS_JOBS when set, else fallback.
unsigned pool_workers(unsigned fallback);
