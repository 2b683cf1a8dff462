// Test support: shell_run and shell_quote (shell.h).
#include "shell.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Exit status a shell gives a command killed by a signal: 128 + the signal.
constexpr int kSignalBase = 128;
constexpr size_t kReadChunk = 4096;

// A run that could not be started: status -1, and why, in err and on the
// test's stderr (which a failed check's output comes with).
ShellRun not_started(const char* step)
{
    ShellRun r;
    r.err = std::string("shell_run: ") + step + ": " + strerror(errno) + "\n";
    fputs(r.err.c_str(), stderr);
    return r;
}

}  // namespace

std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ShellRun shell_run(const std::string& command)
{
    ShellRun r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return not_started("pipe");
    if (pipe2(err, O_CLOEXEC) != 0) {
        r = not_started("pipe");
        close(out[0]);
        close(out[1]);
        return r;
    }
    const pid_t pid = fork();
    if (pid < 0)
        r = not_started("fork");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            dup2(err[1], STDERR_FILENO) < 0)
            _exit(kSignalBase - 1);
        if (in > STDERR_FILENO)
            close(in);  // the command holds its three standard streams only
        // A test runner may ignore SIGPIPE; the command's pipelines expect it.
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(kSignalBase - 1);
    }
    close(out[1]);
    close(err[1]);
    if (pid > 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* into[2] = {&r.out, &r.err};
        int open_fds = 2;
        char buf[kReadChunk];
        while (open_fds > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    // past the limit the stream is still drained, so that the
                    // command is not held up, but no more of it is kept
                    const size_t room = kShellOutputMax - std::min(into[i]->size(), kShellOutputMax);
                    into[i]->append(buf, std::min(static_cast<size_t>(n), room));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : kSignalBase + WTERMSIG(st);
    }
    close(out[0]);
    close(err[0]);
    return r;
}
