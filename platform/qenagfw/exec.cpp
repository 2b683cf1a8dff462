// Running a program for an agent, inside the resource's container when it
// has one, collecting its output and wait status: the call itself.
//
// Every run goes through a keeper, a small program of its own
// ("qenagfw_keeper", beside this library; keeper.h describes it and what it
// and this side agree on), started with posix_spawn so that a run commits no
// copy of the agent's memory. Where the agent can make cgroups, the run has
// one of its own (run_cgroup.cpp), made before the keeper starts and handed
// to it, which the keeper enters before it starts the program: everything
// of the run is made inside it (a keeper that cannot enter it says so, and
// the call goes on as a run without one). The keeper is the subreaper of
// what it starts: a descendant of the program whose parent ends, one that
// left the program's process group or session included, becomes the
// keeper's child instead of init's. The calling thread reads the program's
// output and the keeper's report of its end, then releases the keeper and
// reaps it; the run's cgroup is removed with the empty cgroups below it,
// and what a finished call left keeps it. A cancelled caller closes the
// control socket instead: the keeper ends the program's group and
// everything it adopted, reports what it could not end, and ends within a
// bound; the caller's cleanup reaps the keeper, waiting no longer than that
// bound and a margin (past it the keeper itself is killed), then kills the
// run's cgroup with everything below it, and logs what is still there (or,
// without a cgroup, what the keeper reported). Nothing on this side waits
// on the program's tree, nor on any child but the keeper, which it reaps
// through its handle (or its pid where the kernel has no handles): the
// agent's other children are its own code's (own_children.cpp). A keeper
// that is lost (killed, or past its bound, or ended without its last word)
// is dealt with by lost_run.cpp (one past its bound before it is killed),
// and the call returns at once.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fw_internal.h"
#include "keeper.h"
#include "pidfd.h"
#include "qenagfw.h"
#include "run_internal.h"

namespace {

using namespace qenagfw::keeper;
using namespace qenagfw::run;

void close_fd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The keeper program's path: beside the library that holds this code, in
// the folder where the library really is (the loader may have reached it
// through a symbolic link in another folder, or through a relative
// LD_LIBRARY_PATH entry that a later chdir would send elsewhere). Resolved
// once, when the library is loaded.
const std::string& keeper_path()
{
    static const std::string path = [] {
        Dl_info info = {};
        std::string dir = ".";
        if (dladdr(reinterpret_cast<void*>(&keeper_path), &info) != 0 && info.dli_fname != nullptr) {
            char* real = realpath(info.dli_fname, nullptr);
            std::string lib = real != nullptr ? real : info.dli_fname;
            free(real);
            size_t slash = lib.rfind('/');
            if (slash != std::string::npos)
                dir = lib.substr(0, slash);
        }
        return dir + "/" + kProgramName;
    }();
    return path;
}

// Before the agent's own code runs, and so before any chdir of its.
__attribute__((constructor)) void resolve_keeper_path()
{
    keeper_path();
}

// The keeper could not enter the run's cgroup (its kNoCgroup report): it
// keeps the run without one, and so does this side from now on; the
// cgroup (empty) goes.
void keeper_outside_cgroup(Run& run, const Report& r)
{
    QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper, 0,
                 "the keeper could not enter the run's cgroup %s: %s; the program runs without "
                 "one (a cancel ends its program and its process group)",
                 run_cgroup_path(run).c_str(), strerrordesc_np(r.value));
    release_run_cgroup(run);
}

// Reads the keeper's reports until its end (the end of the report pipe) or
// the deadline (CLOCK_MONOTONIC milliseconds), logging what it could not
// end and noting its last word. true at the keeper's end.
bool read_reports_until_end(Run& run, long deadline)
{
    for (;;) {
        long left = deadline - now_millis();
        if (left < 0)
            return false;
        struct pollfd p = {run.report_fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        Report r;
        ssize_t n = read_full(run.report_fd, &r, sizeof r);
        if (n != static_cast<ssize_t>(sizeof r))
            return true; // the end (a part of a record cannot be written)
        if (r.kind == kDone)
            run.done = true;
        else if (r.kind == kNoCgroup)
            keeper_outside_cgroup(run, r);
        else if (run.cgroup < 0) // with a cgroup, what is left once it is killed is named
            log_not_ended(r);
    }
}

// Reaps the keeper, whose report pipe has reached its end (so its exit is at
// hand), through its handle where there is one (an agent that ignores
// SIGCHLD has its ended children reaped unseen, and their pids given away);
// a keeper that did not end as it should is lost. Without its wait status
// (reaped unseen), its last word tells.
void reap_keeper(Run& run)
{
    settle_keeper(run);
    int status = 0;
    bool status_known = false;
    siginfo_t info = {};
    int r;
    do
        r = run.keeper_pidfd >= 0 ? qen::pidfd_waitid(run.keeper_pidfd, &info, WEXITED) : -1;
    while (r < 0 && errno == EINTR);
    if (r == 0) {
        status = wait_status(info);
        status_known = true;
    } else if (run.keeper_pidfd < 0 || errno == EINVAL) { // no handle, or a kernel before 5.4
        pid_t got;
        while ((got = waitpid(run.keeper, &status, 0)) < 0 && errno == EINTR) {
        }
        status_known = got == run.keeper;
    }
    if (!run.lost && !run.done)
        keeper_lost(run, status, status_known, false);
    run.keeper = -1;
}

// Lets the keeper end within budget milliseconds (after the agent's word),
// logging what it reports meanwhile, and reaps it. A keeper still there
// then is lost: what its run may not leave is ended while it still lives
// (see keeper_lost), it is killed and given a margin more; one that
// outlives even that is named and left.
void end_keeper(Run& run, long budget)
{
    bool ended = read_reports_until_end(run, now_millis() + budget);
    if (!ended) {
        keeper_lost(run, 0, false, true);
        ended = read_reports_until_end(run, now_millis() + kSlackMillis);
    }
    close_fd(run.report_fd);
    if (ended) {
        reap_keeper(run);
        return;
    }
    settle_keeper(run);
    QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper, 0,
                 "the keeper of the run, process %d, did not end; it is left", run.keeper);
    run.keeper = -1;
}

// Kills the cgroup of a cancelled call's run, whatever became of its
// keeper, unless that is done already, and logs what is left in it; then
// removes it, or keeps it for a later sweep.
void end_run_cgroup(Run& run)
{
    if (run.cgroup >= 0 && !run.cgroup_killed) {
        std::vector<Report> named;
        const size_t left = kill_run_cgroup(run, named);
        log_left(named, left);
    }
    release_run_cgroup(run);
}

// Cleanup handler of a cancelled caller: neither the program nor what it
// started may outlive the call. The end of the control socket without a
// release tells the keeper to end them all (the socket stays open for
// reading: the program's handle is in it, should the keeper be lost); what
// it could not end is logged, and the keeper is reaped, within the keeper's
// bound and a margin; then the run's cgroup, where it has one, is killed.
// The output's read end is closed at once, so that what still writes to it
// meets the reader's end (SIGPIPE) as it would at any cancel.
void drop_run(void* arg)
{
    qenagfw::NoCancel nc;
    auto* run = static_cast<Run*>(arg);
    run->cancelled = true;
    close_fd(run->out_fd);
    if (run->control_fd >= 0)
        shutdown(run->control_fd, SHUT_WR);
    if (run->keeper > 0 && run->report_fd >= 0)
        end_keeper(*run, kGraceMillis + kKillMillis + kSlackMillis);
    end_run_cgroup(*run);
    close_fd(run->report_fd);
    close_fd(run->control_fd);
    close_fd(run->keeper_pidfd);
    forget_keeper(*run);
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

// The keeper's standard input (the program's too) with flags O_RDONLY, or
// its standard output with O_WRONLY (see keeper.h): /dev/null, or where the
// system has none (a tmpfs over /dev, a minimal chroot), the read end of a
// pipe whose write end is closed, which reads as empty just the same and
// refuses every write. Close-on-exec; -1 with errno when neither can be
// had.
int open_null(int flags)
{
    const int null = open("/dev/null", flags | O_CLOEXEC);
    if (null >= 0)
        return null;
    int empty[2];
    if (pipe2(empty, O_CLOEXEC) != 0)
        return -1;
    close(empty[1]);
    return empty[0];
}

// Starts the keeper for exe and argv with the keeper's ends of the channels
// and the run's cgroup, where it has one (cgroup: -1 when not; see
// keeper.h); its pid, or -1 with errno set.
pid_t spawn_keeper(const char* exe, char* const* argv, const int (&keeper_ends)[3], int cgroup)
{
    std::vector<char*> args;
    args.push_back(const_cast<char*>(keeper_path().c_str()));
    args.push_back(const_cast<char*>(exe));
    for (char* const* a = argv; *a != nullptr; ++a)
        args.push_back(*a);
    args.push_back(nullptr);

    const int null_in = open_null(O_RDONLY);
    const int null_out = null_in < 0 ? -1 : open_null(O_WRONLY);
    if (null_out < 0) {
        const int err = errno;
        if (null_in >= 0)
            close(null_in);
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper,
                     0, "neither /dev/null nor a pipe to stand for it could be opened: %s",
                     strerrordesc_np(err));
        errno = err;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    int err = posix_spawn_file_actions_adddup2(&actions, null_in, STDIN_FILENO);
    if (err == 0)
        err = posix_spawn_file_actions_adddup2(&actions, null_out, STDOUT_FILENO);
    for (int i = 0; err == 0 && i < 3; ++i)
        err = posix_spawn_file_actions_adddup2(&actions, keeper_ends[i], kOutFd + i);
    if (err == 0 && cgroup >= 0)
        err = posix_spawn_file_actions_adddup2(&actions, cgroup, kCgroupFd);
    if (err == 0)
        err = posix_spawn_file_actions_addclosefrom_np(&actions, cgroup >= 0 ? kFirstFree : kCgroupFd);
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
    close(null_in);
    close(null_out);
    if (err != 0) {
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper,
                     0, "the keeper %s could not be started: %s", args[0], strerrordesc_np(err));
        errno = err;
        return -1;
    }
    return pid;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime loses track of a thread cancelled inside one of
// its blocking interceptors (poll, read): the locks the thread's cleanup
// handlers take then go unseen, and every access they order is reported as
// a race. In that tree the calls' waits are made with cancellation off, a
// slice at a time, and a cancel is taken between two slices.
constexpr int kCancelSliceMillis = 10;
#endif

// poll(2) for the calling thread's run, a cancellation point: the number of
// descriptors ready, 0 after timeout milliseconds (-1: none), -1 with errno
// on failure.
int wait_ready(struct pollfd* fds, nfds_t n, int timeout)
{
#if defined(__SANITIZE_THREAD__)
    const long until = now_millis() + timeout;
    for (;;) {
        pthread_testcancel();
        const long left = until - now_millis();
        const int slice = timeout < 0 || left > kCancelSliceMillis ? kCancelSliceMillis
                                                                    : static_cast<int>(left > 0 ? left : 0);
        int ready;
        {
            qenagfw::NoCancel nc;
            ready = poll(fds, n, slice);
        }
        if (ready != 0 || (timeout >= 0 && left <= kCancelSliceMillis))
            return ready;
    }
#else
    return poll(fds, n, timeout);
#endif
}

// Reads the keeper's next report: the program's end into run.ended; a
// keeper outside the run's cgroup (the program's end is still to come);
// or deals with a keeper lost without its report (the report pipe's end).
// Blocks until one of them (a cancellation point, as waitpid was).
void read_end_report(Run& run)
{
    Report rep{};
    struct pollfd p = {run.report_fd, POLLIN, 0};
    while (wait_ready(&p, 1, -1) < 0 && errno == EINTR) {
    }
    // The pipe is readable: the read does not block, and the wait was the
    // cancellation point.
    qenagfw::NoCancel nc;
    const ssize_t got = read_full(run.report_fd, &rep, sizeof rep);
    if (got == static_cast<ssize_t>(sizeof rep) && (rep.kind == kEnded || rep.kind == kNotStarted)) {
        run.ended = rep;
        return;
    }
    if (got == static_cast<ssize_t>(sizeof rep) && rep.kind == kNoCgroup) {
        keeper_outside_cgroup(run, rep);
        return;
    }
    // The keeper ended without a word, or wrote a word of another kind
    // (which it never writes before the program's end): it is let end
    // within its margin, and killed past it, as after any call.
    end_keeper(run, kSlackMillis);
}

// Reads the program's output until its end (a cancellation point): the
// first size - 1 bytes into output, NUL-terminated, the rest read and
// dropped so that the program never blocks on a full pipe. Meanwhile the
// keeper's report of the program's end is read as it comes, so that a
// keeper lost while the program runs is dealt with at once: the call is
// then over, whatever still holds the output open.
void collect_output(Run& run, char* output, int size)
{
    size_t kept = 0;
    size_t room = (output != nullptr && size > 0) ? static_cast<size_t>(size) - 1 : 0;
    char drain[4096];
    for (;;) {
        const bool watch_report = run.report_fd >= 0 && run.ended.kind == 0;
        struct pollfd p[2] = {{run.out_fd, POLLIN, 0}, {run.report_fd, POLLIN, 0}};
        const int ready = wait_ready(p, watch_report ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (watch_report && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            read_end_report(run);
        if (run.lost)
            break;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char* dst = kept < room ? output + kept : drain;
        size_t want = kept < room ? room - kept : sizeof drain;
        ssize_t n;
        {
            qenagfw::NoCancel nc; // readable: the wait was the cancellation point
            n = read(run.out_fd, dst, want);
        }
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
// start, or the keeper was lost before its end (ECHILD).
int finish_run(Run& run, int* status)
{
    while (run.ended.kind == 0 && run.report_fd >= 0 && !run.lost)
        read_end_report(run);
    qenagfw::NoCancel nc;
    int result = 0;
    if (run.ended.kind == kNotStarted) {
        errno = run.ended.value;
        result = -1;
    } else if (run.ended.kind != kEnded) {
        errno = ECHILD; // the keeper was lost before the program's end
        result = -1;
    } else if (status != nullptr) {
        *status = run.ended.value;
    }
    int e = errno;
    if (run.keeper > 0) {
        ssize_t ignored = send(run.control_fd, &kRelease, 1, MSG_NOSIGNAL);
        (void)ignored;
        end_keeper(run, kSlackMillis);
    }
    close_fd(run.control_fd);
    errno = e;
    return result;
}

// A handle on the keeper just started (pid), or -1 where the kernel has
// none. Its report pipe still open once the handle is taken shows that the
// handle is the keeper's: an agent that ignores SIGCHLD has its ended
// children reaped unseen, and their pids given away.
int keeper_handle(pid_t pid, int report_fd)
{
    const int pidfd = qen::pidfd_open(pid);
    if (pidfd < 0)
        return -1;
    struct pollfd p = {report_fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, 0);
    while (ready < 0 && errno == EINTR);
    if (ready != 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
        close(pidfd);
        return -1;
    }
    return pidfd;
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
        make_run_cgroup(run);
    }

    int result = 0;
    pthread_cleanup_push(drop_run, &run);
    {
        qenagfw::NoCancel nc;
        begin_spawn();
        pid_t pid = spawn_keeper(program.c_str(), argv, keeper_ends, run.cgroup);
        int e = errno;
        end_spawn(run, pid);
        for (int& fd : keeper_ends)
            close_fd(fd);
        if (pid < 0) {
            errno = e;
            result = -1;
        } else {
            run.keeper = pid;
            run.keeper_pidfd = keeper_handle(pid, run.report_fd);
        }
    }
    if (result == 0) {
        collect_output(run, output, size);
        result = finish_run(run, status);
    }
    {
        qenagfw::NoCancel nc;
        int e = errno;
        close_fd(run.out_fd);
        close_fd(run.report_fd);
        close_fd(run.control_fd);
        close_fd(run.keeper_pidfd);
        forget_keeper(run);
        release_run_cgroup(run);
        errno = e;
    }
    pthread_cleanup_pop(0);
    return result;
}
