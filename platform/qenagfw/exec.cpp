// Running a program for an agent, inside the resource's container when it
// has one, collecting its output and wait status.
//
// Every run goes through a keeper, a small program of its own
// ("qenagfw_keeper", beside this library; keeper.h describes it and what it
// and this side agree on), started with posix_spawn so that a run commits no
// copy of the agent's memory. The keeper is the subreaper of what it starts:
// a descendant of the program whose parent ends, one that left the
// program's process group or session included, becomes the keeper's child
// instead of init's. The calling thread reads the program's output and the
// keeper's report of its end, then releases the keeper and reaps it. A
// cancelled caller closes the control socket instead: the keeper ends the
// program's group and everything it adopted, reports what it could not end,
// and ends within a bound; the caller's cleanup logs what was reported and
// reaps the keeper, waiting no longer than that bound and a margin (past it
// the keeper itself is killed). Nothing on this side waits on the program's
// tree.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fw_internal.h"
#include "keeper.h"
#include "qenagfw.h"

namespace {

using namespace qenagfw::keeper;

// This side's log lines: its tag and the messages of what a cancelled run
// left behind.
constexpr char kExecTag[] = "QENAgExecInContainer2";
constexpr int kMsgNotEnded = 9002;
constexpr int kMsgKeeper = 9003;

struct Run {
    pid_t keeper = -1;
    int out_fd = -1;     // read end of the program's stdout and stderr
    int report_fd = -1;  // read end of the report pipe
    int control_fd = -1; // the agent's end of the control socket
};

void close_fd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The keeper program's path: beside the library that holds this code.
const std::string& keeper_path()
{
    static const std::string path = [] {
        Dl_info info = {};
        std::string dir = ".";
        if (dladdr(reinterpret_cast<void*>(&keeper_path), &info) != 0 && info.dli_fname != nullptr) {
            std::string lib = info.dli_fname;
            size_t slash = lib.rfind('/');
            if (slash != std::string::npos)
                dir = lib.substr(0, slash);
        }
        return dir + "/" + kProgramName;
    }();
    return path;
}

// The log line of a process a cancelled run could not end.
void log_not_ended(const Report& r)
{
    if (r.kind == kNotEnded)
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__,
                     kMsgNotEnded, 0, "process %d could not be ended: %s; it is left running",
                     r.value, r.error != 0 ? strerrordesc_np(r.error) : "still there after SIGKILL");
    else if (r.kind == kMoreNotEnded)
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__,
                     kMsgNotEnded, 0, "%d more processes could not be ended; they are left running",
                     r.value);
}

// Reads the keeper's reports until its end (the end of the report pipe) or
// the deadline (CLOCK_MONOTONIC milliseconds), logging what it could not
// end. true at the keeper's end.
bool read_reports_until_end(int report_fd, long deadline)
{
    for (;;) {
        long left = deadline - now_millis();
        if (left < 0)
            return false;
        struct pollfd p = {report_fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        Report r;
        ssize_t n = read_full(report_fd, &r, sizeof r);
        if (n != static_cast<ssize_t>(sizeof r))
            return true; // the end (a part of a record cannot be written)
        log_not_ended(r);
    }
}

// Lets the keeper end within budget milliseconds (after the agent's word),
// logging what it reports meanwhile, and reaps it. A keeper still there
// then is killed (its report pipe is open, so it has not ended and its pid
// is its own) and given a margin more; one that outlives even that is
// named and left.
void end_keeper(Run& run, long budget)
{
    bool ended = read_reports_until_end(run.report_fd, now_millis() + budget);
    if (!ended) {
        kill(run.keeper, SIGKILL);
        ended = read_reports_until_end(run.report_fd, now_millis() + kSlackMillis);
    }
    if (ended) {
        // Its descriptors are closed: its exit is at hand.
        while (waitpid(run.keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper,
                     0, "the keeper of the run, process %d, did not end; it is left", run.keeper);
    }
    close_fd(run.report_fd);
    run.keeper = -1;
}

// Cleanup handler of a cancelled caller: neither the program nor what it
// started may outlive the call. Closing the control socket without a release
// tells the keeper to end them all; what it could not end is logged, and the
// keeper is reaped, within the keeper's bound and a margin.
void drop_run(void* arg)
{
    qenagfw::NoCancel nc;
    auto* run = static_cast<Run*>(arg);
    close_fd(run->out_fd);
    close_fd(run->control_fd);
    if (run->keeper > 0)
        end_keeper(*run, kGraceMillis + kKillMillis + kSlackMillis);
    close_fd(run->report_fd);
}

std::string resolve(const char* path)
{
    const qenagfw::ResourceSettings* res = qenagfw::current_resource();
    if (res == nullptr || res->container_capable != 1 || res->container_root.empty())
        return path;
    std::string root = res->container_root;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return path[0] == '/' ? root + path : root + "/" + path;
}

// fd itself when it is at kFirstFree or above, else a copy there (fd is
// closed); -1 with errno when there is no room.
int above_keeper_fds(int fd)
{
    if (fd >= kFirstFree)
        return fd;
    int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
    int e = errno;
    close(fd);
    errno = e;
    return high;
}

// The channels between the agent and the keeper: the program's output, the
// keeper's report and the control socket (a socket, so that the release
// never raises SIGPIPE in the agent when the keeper is already gone), all
// close-on-exec and at kFirstFree or above, so that the keeper's copies at
// kOutFd to kControlFd overwrite none of them. The agent's ends go into
// run, the keeper's into keeper_ends (output, report, control). 0, or -1
// with errno set and nothing left open.
int open_channels(Run& run, int (&keeper_ends)[3])
{
    int fds[6] = {-1, -1, -1, -1, -1, -1}; // out r/w, report r/w, control agent/keeper
    bool ok = pipe2(fds, O_CLOEXEC) == 0 && pipe2(fds + 2, O_CLOEXEC) == 0 &&
              socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds + 4) == 0;
    for (int i = 0; ok && i < 6; ++i)
        ok = (fds[i] = above_keeper_fds(fds[i])) >= 0;
    if (!ok) {
        int e = errno;
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        errno = e;
        return -1;
    }
    run.out_fd = fds[0];
    run.report_fd = fds[2];
    run.control_fd = fds[4];
    keeper_ends[0] = fds[1];
    keeper_ends[1] = fds[3];
    keeper_ends[2] = fds[5];
    return 0;
}

// Starts the keeper for exe and argv with the keeper's ends of the channels
// (see keeper.h); its pid, or -1 with errno set.
pid_t spawn_keeper(const char* exe, char* const* argv, const int (&keeper_ends)[3])
{
    std::vector<char*> args;
    args.push_back(const_cast<char*>(keeper_path().c_str()));
    args.push_back(const_cast<char*>(exe));
    for (char* const* a = argv; *a != nullptr; ++a)
        args.push_back(*a);
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int err = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (err == 0)
        err = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (int i = 0; err == 0 && i < 3; ++i)
        err = posix_spawn_file_actions_adddup2(&actions, keeper_ends[i], kOutFd + i);
    if (err == 0)
        err = posix_spawn_file_actions_addclosefrom_np(&actions, kFirstFree);
    // Every signal blocked from the start: no signal can end the keeper
    // before it watches SIGCHLD, and the agent's handlers, which the spawn
    // resets to their defaults, never run in it. A process group of its
    // own: a signal sent to the agent's group while the keeper was still in
    // it stays pending in the keeper, blocked, and no fork of the keeper
    // inherits it, so nothing meant for the agent reaches the program.
    sigset_t all;
    sigfillset(&all);
    if (err == 0)
        err = posix_spawnattr_setsigmask(&attr, &all);
    if (err == 0)
        err = posix_spawnattr_setpgroup(&attr, 0);
    if (err == 0)
        err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (err == 0)
        err = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper,
                     0, "the keeper %s could not be started: %s", args[0], strerrordesc_np(err));
        errno = err;
        return -1;
    }
    return pid;
}

// Reads the program's output until its end (a cancellation point): the
// first size - 1 bytes into output, NUL-terminated, the rest read and
// dropped so that the program never blocks on a full pipe.
void collect_output(int fd, char* output, int size)
{
    size_t kept = 0;
    size_t room = (output != nullptr && size > 0) ? static_cast<size_t>(size) - 1 : 0;
    char drain[4096];
    for (;;) {
        char* dst = kept < room ? output + kept : drain;
        size_t want = kept < room ? room - kept : sizeof drain;
        ssize_t n = read(fd, dst, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (dst != drain)
            kept += static_cast<size_t>(n);
    }
    if (output != nullptr && size > 0)
        output[kept] = '\0';
}

// Waits for the keeper's report of the program's end (a cancellation point,
// as waitpid was), then releases the keeper and reaps it. 0 with the wait
// status in *status (when given), or -1 with errno set: the program did not
// start, or the keeper ended without a word.
int finish_run(Run& run, int* status)
{
    Report rep{};
    ssize_t got = read_full(run.report_fd, &rep, sizeof rep);
    qenagfw::NoCancel nc;
    int result = 0;
    if (got != static_cast<ssize_t>(sizeof rep) || (rep.kind != kEnded && rep.kind != kNotStarted)) {
        errno = ECHILD; // the keeper ended without a word
        result = -1;
    } else if (rep.kind == kNotStarted) {
        errno = rep.value;
        result = -1;
    } else if (status != nullptr) {
        *status = rep.value;
    }
    int e = errno;
    ssize_t ignored = send(run.control_fd, &kRelease, 1, MSG_NOSIGNAL);
    (void)ignored;
    close_fd(run.control_fd);
    end_keeper(run, kSlackMillis);
    errno = e;
    return result;
}

} // namespace

extern "C" int QENAgExecInContainer2(const char* path, char* const* argv, char* output, int size,
                                     int* status)
{
    if (path == nullptr || argv == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string program;
    Run run;
    int keeper_ends[3] = {-1, -1, -1}; // out write end, report write end, control
    {
        qenagfw::NoCancel nc;
        program = resolve(path);
        if (open_channels(run, keeper_ends) != 0)
            return -1;
    }

    int result = 0;
    pthread_cleanup_push(drop_run, &run);
    {
        qenagfw::NoCancel nc;
        pid_t pid = spawn_keeper(program.c_str(), argv, keeper_ends);
        int e = errno;
        for (int& fd : keeper_ends)
            close_fd(fd);
        if (pid < 0) {
            errno = e;
            result = -1;
        } else {
            run.keeper = pid;
        }
    }
    if (result == 0) {
        collect_output(run.out_fd, output, size);
        result = finish_run(run, status);
    }
    {
        qenagfw::NoCancel nc;
        int e = errno;
        close_fd(run.out_fd);
        close_fd(run.report_fd);
        close_fd(run.control_fd);
        errno = e;
    }
    pthread_cleanup_pop(0);
    return result;
}
