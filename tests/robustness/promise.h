// What every run of png2anymap must end in, whatever its input: status 0
// with one complete, well-formed anymap on standard output, or status 1
// with a message on standard error and nothing on standard output. Never a
// signal, a hang or a sanitizer report.
#pragma once

#include <string>

#include "run_process.h"

// Empty when the run kept the promise, else what went wrong. A status-0
// output is read back by the anymap checker program at checker_path.
std::string broken_promise(const ProcessRun& run, const std::string& checker_path);

// The same for a tool that may print nothing at all on success (the reader
// harness): status 0, or status 1 with a message and no output.
std::string broken_exit_promise(const ProcessRun& run);
