/*
 * Starts argvsleep with the given argv, the inherited environment plus env_add, and optionally
 * another uid. The child reports a failed setuid or exec over a close-on-exec pipe as a stage and
 * errno; a pipe that closes with nothing read means the exec happened. The constructor then waits
 * until /proc shows the arguments, and kill(), also run by the destructor, kills and reaps the
 * child.
 */
#include "spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "text_file.h"

extern char** environ;

namespace {

constexpr auto kArgsShownBound = std::chrono::seconds(10);
constexpr auto kArgsPoll = std::chrono::milliseconds(1);

// The kernel closes the close-on-exec pipe before it has put the new
// program's argument vector in place: until then /proc/<pid>/cmdline reads
// empty. Waits, within kArgsShownBound, until it reads as expected (each
// argument ended by a NUL); false when it never does. With no /proc there
// is nothing to wait for.
bool wait_for_args(pid_t pid, const std::string& expected)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    if (access(dir.c_str(), F_OK) != 0)
        return true;
    const auto until = std::chrono::steady_clock::now() + kArgsShownBound;
    while (read_file(dir + "/cmdline") != expected) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(kArgsPoll);
    }
    return true;
}

} // namespace

const char* argvsleep_path()
{
    return QEN_ARGVSLEEP_PATH;
}

SpawnedProcess::SpawnedProcess(std::vector<std::string> argv, std::vector<std::string> env_add,
                               uid_t uid)
{
    if (argv.empty()) {
        error_ = "empty argv";
        return;
    }
    std::vector<char*> args;
    std::string cmdline; // as /proc shows argv once the exec is complete
    for (std::string& a : argv) {
        args.push_back(a.data());
        // Each argument goes in with its ending NUL, as /proc shows it: {"a", "bc"} gives
        // "a\0bc\0".
        cmdline.append(a.c_str(), a.size() + 1);
    }
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        env_strings.emplace_back(*e);
    // The added entries come after the inherited ones and do not replace them.
    for (std::string& e : env_add)
        env_strings.push_back(e);
    std::vector<char*> env;
    for (std::string& e : env_strings)
        env.push_back(e.data());
    env.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + strerror(errno);
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        int stage = 0;
        if (uid != kSameUid) {
            stage = 1;
            // The groups and gid are dropped while still privileged; once setuid has run, they
            // could no longer be changed.
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                setuid(uid) != 0)
                goto fail;
        }
        stage = 2;
        // execve returns only when it fails, and that case falls through to the report with stage
        // 2.
        execve(QEN_ARGVSLEEP_PATH, args.data(), env.data());
    fail:
        int report[2] = {stage, errno};
        ssize_t ignored = write(fds[1], report, sizeof report);
        (void)ignored;
        _exit(127);
    }
    // The parent closes its write end so that read sees end of file once the child's copy closes
    // at exec.
    close(fds[1]);
    int report[2] = {0, 0};
    ssize_t got;
    do
        got = read(fds[0], report, sizeof report);
    while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got > 0) {
        error_ = std::string(report[0] == 1 ? "setuid: " : "exec: ") + strerror(report[1]);
        // The failed child is reaped so that it does not stay as a zombie.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    // pid_ is set before the wait, so that kill() can reap the child on a timeout.
    pid_ = pid;
    if (!wait_for_args(pid, cmdline)) {
        error_ = "the command line never showed in /proc";
        kill();
    }
}

SpawnedProcess::~SpawnedProcess()
{
    kill();
}

void SpawnedProcess::kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Resetting pid_ makes a second kill() and the destructor do nothing.
    pid_ = -1;
}
