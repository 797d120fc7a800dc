// Runs a program as a child process and captures its standard output, its
// standard error and its exit status separately.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when the child did not exit normally
    int signal = 0;   // the signal that ended it, if one did
};

struct ProgramCall {
    std::string path;               // executable to run
    std::string argv0;              // argv[0]; empty means the path itself
    std::vector<std::string> args;  // argv[1] on
    std::string stdin_path = "/dev/null";
    std::string stdout_path;        // empty: captured through a pipe
};

// Throws std::runtime_error when the child cannot be started.
ProgramRun run_program(const ProgramCall& call);

// The lines of a text, split at each '\n'; a last line without '\n' counts.
std::vector<std::string> split_lines(const std::string& text);
