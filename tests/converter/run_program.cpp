// posix_spawn with pipes; both pipes are drained together with poll, so a
// child that fills one of them while we wait on the other cannot hang us.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// POSIX leaves it to the program to declare this; passing it to posix_spawn gives the child our
// own environment.
extern char** environ;

static void make_pipe(int fds[2])
{
    // O_CLOEXEC keeps these ends out of every child except as the copies that adddup2 makes, which
    // lose the flag. A stray write end held by another process would delay the end of file that
    // the poll loop waits for.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Reads what is there; returns false once the pipe has reached its end.
static bool drain(int fd, std::string& into)
{
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, std::size_t(got));
        return true;
    }
    // An interrupted or empty read leaves the pipe open for another round; end of file (0) and
    // other errors finish it.
    return got < 0 && (errno == EINTR || errno == EAGAIN);
}

ProgramRun run_program(const ProgramCall& call)
{
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    const bool capture_out = call.stdout_path.empty();
    if (capture_out)
        make_pipe(out_pipe);
    make_pipe(err_pipe);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, call.stdin_path.c_str(), O_RDONLY, 0);
    if (capture_out)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, call.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<std::string> words;
    words.push_back(call.argv0.empty() ? call.path : call.argv0);
    words.insert(words.end(), call.args.begin(), call.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop and
    // outlive the spawn.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, call.path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copies of the write ends have to go before reading starts, or read would never report
    // the end and the loop would wait forever.
    if (capture_out)
        close(out_pipe[1]);
    close(err_pipe[1]);
    // posix_spawn returns the error number itself, so strerror gets that and not errno.
    if (spawned != 0) {
        if (capture_out)
            close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + call.path + ": " + std::strerror(spawned));
    }

    ProgramRun run;
    bool out_open = capture_out;
    bool err_open = true;
    while (out_open || err_open) {
        pollfd fds[2];
        nfds_t count = 0;
        if (out_open)
            fds[count++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[count++] = {err_pipe[0], POLLIN, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // POLLHUP can come with data still in the pipe, so it leads to a read as well; drain
            // closes the case once read returns 0.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            // Without capture out_pipe[0] is -1, which matches no polled descriptor, so the data
            // goes to err.
            if (fds[i].fd == out_pipe[0])
                out_open = drain(out_pipe[0], run.out);
            else
                err_open = drain(err_pipe[0], run.err);
        }
    }
    if (capture_out)
        close(out_pipe[0]);
    close(err_pipe[0]);

    int wait_status = 0;
    // Reaping comes after draining, since a child blocked on a full pipe could not exit.
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        run.signal = WTERMSIG(wait_status);
    return run;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", because start then equals the size; an
    // empty text gives no lines.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
