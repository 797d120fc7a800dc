// The converter's promise, checked on a finished run.
#include "promise.h"

std::string broken_exit_promise(const ProcessRun& run)
{
    if (run.timed_out)
        return "hang: " + describe(run);
    if (run.signal != 0)
        return "crash: " + describe(run);
    if (has_sanitizer_report(run.err))
        return "sanitizer report: " + describe(run);
    if (run.status == 1) {
        if (!run.out.empty())
            return "status 1 with output: " + describe(run);
        if (run.err.empty() || run.err.back() != '\n')
            return "status 1 without a whole message line: " + describe(run);
        return {};
    }
    if (run.status != 0)
        return "unexpected status: " + describe(run);
    return {};
}

std::string broken_promise(const ProcessRun& run, const std::string& checker_path)
{
    std::string broken = broken_exit_promise(run);
    if (!broken.empty() || run.status != 0)
        return broken;
    if (run.out.empty())
        return "status 0 without output: " + describe(run);
    ProcessSpec check;
    check.argv = {checker_path};
    check.input = run.out;
    const ProcessRun checked = run_process(check);
    if (checked.status != 0 || checked.signal != 0 || checked.timed_out ||
        has_sanitizer_report(checked.err))
        return "status 0 with a malformed anymap (" + describe(run) + "); the checker: " +
               describe(checked);
    return {};
}
