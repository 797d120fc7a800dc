// Child processes through posix_spawn, with standard input from a memory
// file and the output pipes drained under a deadline. Every descriptor is
// close-on-exec, so that runs made at the same time never hold each other's
// pipes open.
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// Starts a child from a recipe, collects what it writes until its pipes close or the deadline
// passes, then reaps it and records how it ended. Failures of the parent's own system calls are
// thrown through fail, while a child's bad ending is returned as data that has_sanitizer_report
// and describe can examine. run_pool spreads jobs over threads, and run_process can be called from
// several at once because the two environments its calls share are built once and then only read.
extern char** environ;

static std::string with_option(const char* name, const std::string& ours)
{
    // The caller's own settings come last, so they win.
    const char* theirs = std::getenv(name);
    std::string value = std::string(name) + "=" + ours;
    // With LSAN_OPTIONS=exitcode=5 in the parent, the child gets
    // LSAN_OPTIONS=exitcode=86:exitcode=5. A variable set to nothing counts as unset, which avoids
    // a trailing colon.
    if (theirs && *theirs)
        value += std::string(":") + theirs;
    return value;
}

// The parent's environment with the sanitizer settings put in front.
static std::vector<std::string> child_environment(bool symbolize)
{
    const std::string status = std::to_string(sanitizer_exit_status);
    std::vector<std::string> env = {
        with_option("ASAN_OPTIONS", std::string("allocator_may_return_null=1:symbolize=") +
                                        (symbolize ? "1" : "0") + ":exitcode=" + status),
        with_option("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1:exitcode=" + status),
        with_option("LSAN_OPTIONS", "exitcode=" + status),
    };
    for (char** entry = environ; *entry; ++entry) {
        const std::string word = *entry;
        // These were already merged into the first three entries; copying them too would give the
        // child two entries of the same name. rfind with position 0 tests for a prefix only.
        if (word.rfind("ASAN_OPTIONS=", 0) == 0 || word.rfind("UBSAN_OPTIONS=", 0) == 0 ||
            word.rfind("LSAN_OPTIONS=", 0) == 0)
            continue;
        env.push_back(word);
    }
    return env;
}

static void fail(const char* what)
{
    // Reads errno, so it must be called right after the failed call, before anything else can
    // change it.
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

static int memory_file(const std::string& bytes)
{
    // A file holds input of any size without a reader, so the parent never has to feed standard
    // input while it drains the output pipes, which could block both sides.
    const int fd = memfd_create("robustness-input", MFD_CLOEXEC);
    if (fd < 0)
        fail("memfd_create");
    std::size_t done = 0;
    // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0)
            fail("write");
        done += std::size_t(put);
    }
    // The child's descriptor shares this file offset; without the rewind it would start at the end
    // and read nothing.
    if (lseek(fd, 0, SEEK_SET) != 0)
        fail("lseek");
    return fd;
}

ProcessRun run_process(const ProcessRecipe& recipe)
{
    // Static initialization runs once even when several threads arrive together. The strings then
    // live until the process ends, so the pointers in envp stay valid.
    static const std::vector<std::string> symbolized = child_environment(true);
    static const std::vector<std::string> plain = child_environment(false);
    const std::vector<std::string>& env_words = recipe.symbolize ? symbolized : plain;
    std::vector<char*> envp;
    for (const std::string& word : env_words)
        envp.push_back(const_cast<char*>(word.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& word : recipe.argv)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    const int input = memory_file(recipe.input);
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("pipe2");
    const bool piped = recipe.out == StdoutTo::Capture || recipe.out == StdoutTo::EarlyClose;
    if (piped && pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe2");

    // These steps run in the child only. The copies made by dup2 are not close-on-exec, so they
    // survive into the program while the original descriptors close.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (recipe.close_stdin)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (piped)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else if (recipe.out == StdoutTo::DevFull)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addclose(&actions, 1);
    if (recipe.close_stderr)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    // The child must die of SIGPIPE as a shell's child would, whatever
    // this process does with the signal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A signal mask is inherited, and a blocked SIGPIPE would not kill the child even with its
    // default action.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input);
    // The parent must drop its copies of the write ends, or read would never see end of file and
    // each run would last until the deadline.
    close(err_pipe[1]);
    if (piped)
        close(out_pipe[1]);
    if (spawned != 0) {
        // posix_spawn returns its error number, while fail reads errno.
        errno = spawned;
        fail(recipe.argv[0].c_str());
    }

    ProcessRun run;
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(recipe.timeout_seconds));
    int out_fd = piped ? out_pipe[0] : -1;
    int err_fd = err_pipe[0];
    char block[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Whole milliseconds are counted, so less than one left already ends the run. The time is
        // worked out anew on each pass, so a child that keeps writing cannot put off its deadline.
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll skips a negative descriptor and reports no events for it, so a closed or unused
        // pipe can keep its slot.
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        const int ready = poll(fds, 2, int(left.count()));
        // After an interrupting signal revents is still zero, so the loop below does nothing and
        // the next pass polls again.
        if (ready < 0 && errno != EINTR)
            fail("poll");
        for (int i = 0; i < 2; ++i) {
            // A hang-up must be read as well: bytes may still be waiting, and the read that
            // returns 0 is what closes the descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = read(fds[i].fd, block, sizeof block);
            if (got <= 0) {
                close(fds[i].fd);
                (i == 0 ? out_fd : err_fd) = -1;
                continue;
            }
            (i == 0 ? run.out : run.err).append(block, std::size_t(got));
            // The size is tested after a whole block is added, so run.out may hold more than
            // early_close_after bytes.
            if (i == 0 && recipe.out == StdoutTo::EarlyClose &&
                run.out.size() >= recipe.early_close_after) {
                // The reader goes away; the writer's next write meets a
                // pipe with no reader.
                close(out_fd);
                out_fd = -1;
            }
        }
    }
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);

    // The pipes are closed; the child may still be running (it closed its
    // ends, or was killed). Wait for it under the same deadline.
    int wait_status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &wait_status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            fail("wait4");
        // The kill is sent once, and the loop then goes on until wait4 has reaped the child, which
        // leaves no zombie and supplies the signal and the memory use.
        if (!run.timed_out && std::chrono::steady_clock::now() >= deadline) {
            run.timed_out = true;
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.max_rss_kb = usage.ru_maxrss;
    // Just one of status and signal is set; the other keeps its default of -1 or 0.
    if (WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        run.signal = WTERMSIG(wait_status);
    }
    return run;
}

std::string escaped(const std::string& bytes, std::size_t limit)
{
    std::string text;
    // The limit counts input bytes, not characters written: one byte 0x01 becomes the four
    // characters \x01.
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\\' || c == '"') {
            text += '\\';
            text += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            text += char(c);
        }
    }
    if (bytes.size() > limit)
        text += "...";
    return text;
}

std::string describe(const ProcessRun& run)
{
    std::string text;
    if (run.timed_out)
        text = "timed out after " + std::to_string(run.seconds) + " s, ";
    // A run that overran shows both facts, such as "timed out after 30.001000 s, killed by signal
    // Killed".
    if (run.signal)
        text += std::string("killed by signal ") + strsignal(run.signal);
    else
        text += "status " + std::to_string(run.status);
    text += ", " + std::to_string(run.out.size()) + " bytes out, err \"" + escaped(run.err) + "\"";
    return text;
}

bool has_sanitizer_report(const std::string& err)
{
    // The text is searched rather than the status, since the caller's own options can replace the
    // exit code.
    return err.find("ERROR: AddressSanitizer") != std::string::npos ||
           err.find("ERROR: LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos ||
           err.find("UndefinedBehaviorSanitizer") != std::string::npos;
}

void run_pool(std::size_t count, unsigned workers, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    const unsigned used = workers == 0 ? 1 : workers;
    for (unsigned t = 0; t < used; ++t) {
        threads.emplace_back([&] {
            // Each increment is atomic, so no index is handed out twice. With 3 jobs and 2 workers
            // the counter ends at 5, as each worker draws one index past the end before it stops.
            // An exception must not leave a job, since it would end the whole process.
            for (std::size_t i = next++; i < count; i = next++)
                job(i);
        });
    }
    // The threads use next, count and job by reference, so they must finish before this returns.
    for (std::thread& thread : threads)
        thread.join();
}

unsigned pool_workers(unsigned fallback)
{
    const char* value = std::getenv("ROBUSTNESS_JOBS");
    if (value && *value) {
        // Text that is no number gives 0 and falls back, as do values above 64; "8x" counts as 8.
        const long workers = std::strtol(value, nullptr, 10);
        if (workers > 0 && workers <= 64)
            return unsigned(workers);
    }
    return fallback;
}

std::string read_file(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.append(block, got);
    std::fclose(file);
    return bytes;
}
