// Spawns the harness with pipes on its three standard streams and pumps
// them with poll, so a child that writes much before reading cannot block.
#include "run_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the harness binary with its standard streams redirected, feeds it the input while
// collecting both outputs, and folds the wait status into one number. One poll loop carries all
// the traffic and ends when both output pipes are closed; only then is the child reaped. The text
// helpers turn a result into one readable line for failure messages.
extern char** environ;

// Reads errno, so it has to come right after the call it checks, before anything else can change
// errno.
static void must(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}


HarnessRun run_harness(const std::vector<std::string>& words, std::string_view input,
                       const char* stdout_path)
{
    // A child that stops reading early must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    must(pipe(in_pipe) == 0 && pipe(out_pipe) == 0 && pipe(err_pipe) == 0, "pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (stdout_path)
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The copies on 0, 1 and 2 stay open. The originals must go: a child holding the write end of
    // its own input would never see end of file.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        posix_spawn_file_actions_addclose(&actions, fd);

    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned = posix_spawn(&pid, ANYMAP_HARNESS_PATH, &actions, nullptr, argv.data(),
                              environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the child's ends go too. With a write end still open here, the output
    // pipes would never report end of file and the loop below would not finish.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        // posix_spawn returns its error number, while must() looks in errno.
        errno = spawned;
        must(false, "posix_spawn");
    }

    HarnessRun run;
    std::size_t written = 0;
    int to_child = in_pipe[1];
    if (input.empty()) {
        close(to_child);
        to_child = -1;
    }
    int from_out = out_pipe[0], from_err = err_pipe[0];
    while (from_out >= 0 || from_err >= 0) {
        // poll skips entries with a negative descriptor, so a closed stream takes no further part.
        pollfd fds[3] = {{to_child, POLLOUT, 0}, {from_out, POLLIN, 0}, {from_err, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            must(errno == EINTR, "poll");
            continue;
        }
        if (to_child >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0)
                written += std::size_t(n);
            // A failed write, as when the child has closed its input, ends the feeding but not the
            // collecting of output.
            if (n < 0 || written == input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
        for (int k : {1, 2}) {
            int& fd = k == 1 ? from_out : from_err;
            if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (k == 1 ? run.out : run.err).append(buffer, std::size_t(n));
            } else {
                // With stdout_path set, nobody holds the write end of the output pipe, so the
                // first read lands here and run.out stays empty.
                close(fd);
                fd = -1;
            }
        }
    }
    if (to_child >= 0)
        close(to_child);

    int status = 0;
    must(waitpid(pid, &status, 0) == pid, "waitpid");
    // A child ended by SIGABRT, signal 6, gives 134.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string escaped(std::string_view bytes)
{
    std::string text;
    for (char byte : bytes) {
        // Where char is signed, 0xC4 would be negative and come out as eight hex digits.
        auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\\' || c == '"') {
            text += '\\';
            text += byte;
        } else if (c >= 32 && c < 127) {
            text += byte;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

std::string describe(const HarnessRun& run)
{
    return "status " + std::to_string(run.status) + ", out \"" + escaped(run.out) +
           "\", err \"" + escaped(run.err) + "\"";
}
