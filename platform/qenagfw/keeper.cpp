// qenagfw_keeper: the keeper of one program run of an agent (keeper.h says
// what it does and what the agent and it agree on). Run by the framework
// only; by hand it says so and exits 2.
//
// It is a small single-threaded program: it forks (the copy is small) to
// start the program, blocks every signal and watches SIGCHLD through a
// signalfd (or, without one, looks every kPollMillis). It catches no
// signal, so no handler can run in the program between its fork and exec.
// Every wait it makes has a bound but the one for the agent's word, and the
// agent's end of the control socket closes when the agent dies.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cassert>

#include "keeper.h"
#include "pidfd.h"
#include "psinfo_scan.h"

using namespace qenagfw::keeper;

namespace {

// Test builds: a test stops the keeper (SIGSTOP) at a step it names in the
// environment, to lose it there:
//   QEN_TEST_KEEPER_STOP_AFTER_END    once it has reported its program's end
//   QEN_TEST_KEEPER_STOP_BEFORE_DONE  once it has reaped its program, before
//                                     its last word
enum class TestStop { kAfterEnd, kBeforeDone };

void test_stop([[maybe_unused]] TestStop step)
{
#ifdef QEN_TEST_HOOKS
    const char* name = step == TestStop::kAfterEnd ? "QEN_TEST_KEEPER_STOP_AFTER_END"
                                                   : "QEN_TEST_KEEPER_STOP_BEFORE_DONE";
    if (getenv(name) != nullptr)
        raise(SIGSTOP);
#endif
}

// How often the keeper looks for new and ended children while it ends
// them (and for the program's end when it has no signalfd).
constexpr int kPollMillis = 10;

// The children the keeper remembers having sent SIGTERM.
constexpr size_t kMaxTermed = 256;

// The ended children one listing remembers, to reap them once it is over
// (64 KiB of pids, kept in static storage: a cancel allocates nothing).
// Those past it stay zombies until a later listing, or the keeper's end,
// reaps them: none is ever reaped while a list is read.
constexpr size_t kMaxReapedPerListing = 16384;
pid_t g_ended[kMaxReapedPerListing];


constexpr int kUsageExit = 2;

void report(ReportKind kind, int32_t value, int32_t error = 0)
{
    const Report r{kind, value, error};
    ssize_t n;
    do
        n = write(kReportFd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
}

// --- Starting the program ---

// In the program's child: the errno of a failed step to the keeper, on the
// exec-error pipe, and the end.
[[noreturn]] void child_failed(int error_fd)
{
    int e = errno;
    ssize_t ignored = write(error_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

// Puts the kernel's first real-time signals, which glibc keeps for itself
// and hides from sigaction, back to their default action: glibc's
// posix_spawn leaves them ignored in the keeper, and an ignored signal stays
// ignored across exec. A zeroed kernel record is SIG_DFL with no flag and an
// empty mask, whatever the architecture's field order.
void default_hidden_signals()
{
    constexpr int kKernelFirstRealtime = __SIGRTMIN;
    constexpr size_t kKernelSigsetBytes = sizeof(uint64_t);
    struct KernelSigaction {
        unsigned long words[4];
    } dfl = {};
    static_assert(SIG_DFL == nullptr, "a zeroed record is the default action");
    for (int sig = kKernelFirstRealtime; sig < SIGRTMIN; ++sig)
        syscall(SYS_rt_sigaction, sig, &dfl, nullptr, kKernelSigsetBytes);
}

// Closes the keeper's descriptors from first on but keep. Every one of
// them is close-on-exec already (those the keeper was given from its start,
// those it opens from theirs), so where close_range is missing (a kernel
// before 5.9) or refused (a container's seccomp profile) closing those it
// was given is enough.
void close_from(int first, int keep)
{
    const bool closed = (keep <= first || close_range(static_cast<unsigned>(first),
                                                      static_cast<unsigned>(keep) - 1, 0) == 0) &&
                        close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
    if (!closed)
        for (int fd = first; fd < kFirstFree; ++fd)
            if (fd != keep)
                close(fd);
}

// Starts the program as the keeper's child, its own process group's leader
// (see keeper.h for its descriptors and signals); its pid, or -1 with errno
// when it could not be started (a failed set-up or exec).
pid_t start_program(const char* exe, char* const* argv, bool ignore_chld)
{
    int exec_error[2];
    if (pipe2(exec_error, O_CLOEXEC) != 0)
        return -1;
    // Both ends are above the descriptors the child arranges.
    assert(exec_error[0] >= kFirstFree && exec_error[1] >= kFirstFree);
    pid_t pid = fork();
    if (pid == 0) {
        const int error_fd = exec_error[1];
        if (setpgid(0, 0) != 0)
            child_failed(error_fd);
        // Standard input is the keeper's own (what stands for /dev/null).
        if (dup2(kOutFd, STDOUT_FILENO) < 0 || dup2(kOutFd, STDERR_FILENO) < 0)
            child_failed(error_fd);
        // Everything above the three is closed, the exec-error pipe's write
        // end at the exec.
        close_from(kOutFd, error_fd);
        if (ignore_chld) {
            struct sigaction ign = {};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            sigaction(SIGCHLD, &ign, nullptr);
        }
        default_hidden_signals();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(exe, argv, environ);
        child_failed(error_fd);
    }
    int e = errno;
    close(exec_error[1]);
    if (pid < 0) {
        close(exec_error[0]);
        errno = e;
        return -1;
    }
    setpgid(pid, pid); // as the child does: whichever comes first
    int child_errno = 0;
    ssize_t n = read_full(exec_error[0], &child_errno, sizeof child_errno);
    close(exec_error[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // The child has written its last word and _exits.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = child_errno;
        return -1;
    }
    return pid;
}

// Hands the agent a pidfd of the started program with its pid, on the
// control socket (see keeper.h): what the agent ends the run's processes
// by should the keeper be lost. Nothing where the kernel has no pidfd.
void send_program_handle(pid_t program)
{
    const int pidfd = qen::pidfd_open(program);
    if (pidfd < 0)
        return;
    HandleMessage m;
    m.record.pid = program;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
    ssize_t n;
    do
        n = sendmsg(kControlFd, &m.msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    close(pidfd);
}

// --- Children ---
//
// The keeper signals a pid only while it is a child the keeper has not
// reaped, so that the pid is the child's. Which children it has, it learns
// from /proc, and only from a /proc it can trust:
//   kTaskChildren  the list of its own task's children in a procfs of its
//                  own pid namespace: complete whatever the children's users,
//                  and whether or not /proc hides other processes (hidepid);
//   kProcScan      the same /proc where the kernel has no such list: every
//                  /proc/<pid>/stat whose parent is the keeper, which hidepid
//                  can thin out;
//   kGroupOnly     no procfs of its own pid namespace (none mounted, or one
//                  of another namespace, whose pids are not the keeper's):
//                  only the program's process group is signalled.
// Whether a child listed so is alive, waitid tells, not the state /proc
// shows: a process whose main thread has ended shows 'Z' while its other
// threads run, and waitid reports it only once they have all ended.
// No child is reaped while a list is read: the kernel begins each piece of
// a task's children list by counting positions from its head, so that every
// child reaped between two pieces would move the rest forward and hide as
// many from the next piece. Children are only ever added at the list's
// tail (a new child, or an orphan adopted), so a list read without reaping
// shows every child that was there throughout.
enum class Source { kTaskChildren, kProcScan, kGroupOnly };

struct Children {
    Source source = Source::kGroupOnly;
    int proc = -1;       // /proc, opened once
    char list_path[64];  // below /proc: "<pid>/task/<pid>/children"
};

// How the keeper will find its children (see Source); proc is /proc, or -1.
Children find_children_source(int proc)
{
    Children c;
    c.proc = proc;
    if (proc < 0 || !own_procfs(proc, getpid()))
        return c;
    const int self = static_cast<int>(getpid());
    snprintf(c.list_path, sizeof c.list_path, "%d/task/%d/children", self, self);
    const int fd = openat(proc, c.list_path, O_RDONLY | O_CLOEXEC);
    c.source = fd >= 0 ? Source::kTaskChildren : Source::kProcScan;
    if (fd >= 0)
        close(fd);
    return c;
}

enum class ChildState { kAlive, kEnded, kNone };

// What the keeper's child pid is, without reaping it.
ChildState child_state(pid_t pid)
{
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return ChildState::kNone; // not a child of the keeper (reaped already)
    return info.si_pid == 0 ? ChildState::kAlive : ChildState::kEnded;
}

// "<pid>/stat", the stat file's path below /proc, into path (room for any
// pid).
void stat_path(const char* pid_text, char (&path)[32])
{
    size_t n = 0;
    for (const char* p = pid_text; *p != '\0' && n < sizeof path - 6;)
        path[n++] = *p++;
    for (const char* p = "/stat"; *p != '\0';)
        path[n++] = *p++;
    path[n] = '\0';
}

// Calls each(pid) for every child of the keeper the source lists (ended
// ones included); false when the listing could not be read. The files open
// on the descriptor the program's output had, which the keeper has closed,
// so that a limit on descriptors cannot hide a child.
template <class Each>
bool list_children(const Children& c, Each&& each)
{
    if (c.source == Source::kTaskChildren) {
        const int fd = openat(c.proc, c.list_path, O_RDONLY | O_CLOEXEC);
        return fd >= 0 && each_listed_pid(fd, each);
    }
    if (c.source != Source::kProcScan)
        return false;
    const pid_t self = getpid();
    lseek(c.proc, 0, SEEK_SET);
    alignas(struct dirent64) char entries[4096];
    for (;;) {
        const ssize_t n = getdents64(c.proc, entries, sizeof entries);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
            at += e->d_reclen;
            if (e->d_name[0] < '1' || e->d_name[0] > '9')
                continue;
            char path[32];
            stat_path(e->d_name, path);
            const int fd = openat(c.proc, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue; // gone meanwhile
            char line[kStatLineMax];
            const ssize_t len = read_full(fd, line, sizeof line);
            close(fd);
            qen_psinfo::StatFields fields;
            if (len <= 0 || !qen_psinfo::parse_stat(line, static_cast<size_t>(len), &fields) ||
                fields.ppid != self)
                continue;
            pid_t pid = 0;
            for (const char* p = e->d_name; *p >= '0' && *p <= '9'; ++p)
                pid = pid * 10 + (*p - '0');
            each(pid);
        }
    }
}

// Calls each(pid) for every live child; how many there are, or -1 when the
// source cannot tell (kGroupOnly, or a listing that could not be read).
// The children that have ended are reaped once the listing is over (but
// the program, which stays until the agent's word), never during it.
template <class Each>
long each_live_child(const Children& c, pid_t program, Each&& each)
{
    size_t n_ended = 0;
    long live = 0;
    const bool listed = list_children(c, [&](pid_t pid) {
        switch (child_state(pid)) {
        case ChildState::kAlive:
            ++live;
            each(pid);
            break;
        case ChildState::kEnded:
            if (pid != program && n_ended < kMaxReapedPerListing)
                g_ended[n_ended++] = pid;
            break;
        case ChildState::kNone:
            break;
        }
    });
    for (size_t i = 0; i < n_ended; ++i)
        waitpid(g_ended[i], nullptr, WNOHANG);
    return listed ? live : -1;
}

// Reaps the children that have ended before the program, which waitid
// finds first once it has ended (it is the oldest child): those that end
// later wait for the agent's word.
void reap_before_program(pid_t program)
{
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
            info.si_pid == program)
            return;
        waitpid(info.si_pid, nullptr, WNOHANG);
    }
}

// Reaps the program and every child that has ended: once this is done the
// keeper signals nothing more.
void reap_all(pid_t program)
{
    if (program > 0)
        waitpid(program, nullptr, WNOHANG);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Waits for SIGCHLD (the signalfd readable) for at most ms, and empties it.
void wait_sigchld(int sigfd, long ms)
{
    if (sigfd < 0) {
        poll(nullptr, 0, static_cast<int>(ms));
        return;
    }
    struct pollfd p = {sigfd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(ms)) > 0) {
        struct signalfd_siginfo info;
        while (read(sigfd, &info, sizeof info) > 0) {
        }
    }
}

// The pids sent SIGTERM already (the first kMaxTermed of them: those past
// it get SIGKILL only).
class Termed {
public:
    // True when pid is new here and so is to get SIGTERM.
    bool add(pid_t pid)
    {
        for (size_t i = 0; i < n_; ++i)
            if (pids_[i] == pid)
                return false;
        if (n_ == kMaxTermed)
            return false;
        pids_[n_++] = pid;
        return true;
    }

private:
    pid_t pids_[kMaxTermed];
    size_t n_ = 0;
};

// Where the keeper could not list every child (no procfs of its own pid
// namespace, or a scan of /proc that hidepid thins) and its last listing
// found none alive: whether it still has live children, waitid tells
// without a list, once the program and every ended child are reaped (the
// group gets no signal any more, so the program's pid may go). They are
// waited for until given_up, and reported as kLeftUncounted when some are
// still there then.
void report_uncounted(int sigfd, long given_up)
{
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return; // no child left
        if (info.si_pid != 0)
            continue; // one more has ended: reap it first
        const long left = given_up - now_millis();
        if (left <= 0) {
            report(kLeftUncounted, 0);
            return;
        }
        wait_sigchld(sigfd, left < kPollMillis ? left : kPollMillis);
    }
}

// Ends the program's process group and every descendant of the keeper:
// SIGTERM to the group and to each child as it comes (the orphans of the
// program's tree are adopted as their parents end), until the grace is over
// or a complete listing shows no child alive; then SIGKILL to the group and
// to each child, round after round, until no child is alive or kKillMillis
// have passed. The group gets its SIGKILL whatever /proc shows. What is
// left at the end is reported: the first kMaxNamed by pid, and how many
// more; where the keeper cannot list every child, that some are left. The
// program stays unreaped while the group is signalled, so its group's id is
// its own.
// In a run's cgroup the run is what the cgroup and the cgroups below it
// list, and nothing else is signalled (a process that moved itself to
// another cgroup is no longer the run's, whatever its group or parent):
// the same rounds go to each process they list instead of the group and
// the children, and end when they list none but the keeper. Where its list
// cannot be read, the group and the children are signalled as without one.
void end_everything(const Children& kids, pid_t program, int sigfd)
{
    const bool in_cgroup = fcntl(kCgroupFd, F_GETFD) >= 0; // entered (enter_run_cgroup)
    const pid_t self = getpid();
    Termed termed;
    // With a cgroup: SIGTERM to each process it lists (at first to all, as
    // to a group, then to each new one; those it does not list are not the
    // run's); how many it lists but the keeper, or -1 when it cannot be read.
    const auto term_cgroup = [&](bool all) {
        return signal_cgroup_members(kCgroupFd, SIGTERM, self,
                                     [&](pid_t pid) { return termed.add(pid) || all; });
    };
    long members = in_cgroup ? term_cgroup(true) : -1;
    if (members < 0)
        kill(-program, SIGTERM);
    const long grace_over = now_millis() + kGraceMillis;
    for (;;) {
        long live = each_live_child(kids, program, [&](pid_t pid) {
            if (members < 0 && termed.add(pid))
                kill(pid, SIGTERM);
        });
        if (members >= 0)
            live = members = term_cgroup(false);
        // Only the task's own list is complete: a scan of /proc may not
        // show every child, so an empty one does not cut the grace short.
        if (live == 0 && (members == 0 || kids.source == Source::kTaskChildren))
            break;
        const long left = grace_over - now_millis();
        if (left <= 0)
            break;
        wait_sigchld(sigfd, left < kPollMillis ? left : kPollMillis);
    }
    // A child's orphans are the keeper's by the time the child has ended, so
    // each round finds those the one before left behind.
    const long given_up = now_millis() + kKillMillis;
    for (;;) {
        if (members >= 0)
            members = signal_cgroup_members(kCgroupFd, SIGKILL, self, [](pid_t) { return true; });
        if (members < 0)
            kill(-program, SIGKILL);
        pid_t named[kMaxNamed];
        int errors[kMaxNamed];
        size_t n_named = 0;
        long live = each_live_child(kids, program, [&](pid_t pid) {
            const int error = members >= 0 || kill(pid, SIGKILL) == 0 ? 0 : errno;
            if (n_named < kMaxNamed) {
                named[n_named] = pid;
                errors[n_named++] = error;
            }
        });
        if (members >= 0)
            live = members;
        if (live == 0 && (members == 0 || kids.source == Source::kTaskChildren))
            return; // nothing is left
        if (live <= 0) {
            report_uncounted(sigfd, given_up);
            return;
        }
        const long left = given_up - now_millis();
        if (left <= 0) {
            for (size_t i = 0; i < n_named; ++i)
                report(kNotEnded, named[i], errors[i]);
            if (static_cast<size_t>(live) > n_named)
                report(kMoreNotEnded, static_cast<int32_t>(static_cast<size_t>(live) - n_named));
            return;
        }
        wait_sigchld(sigfd, left < kPollMillis ? left : kPollMillis);
    }
}

// Waits for the agent's word: true for a release, false for the end of the
// socket (or anything else).
bool agent_released(int sigfd, pid_t program, bool* reported)
{
    for (;;) {
        struct pollfd p[2] = {{kControlFd, POLLIN, 0}, {sigfd, POLLIN, 0}};
        // Without a signalfd, look for the program's end now and then.
        int ready = poll(p, sigfd < 0 ? 1 : 2, sigfd < 0 && !*reported ? kPollMillis : -1);
        if (ready < 0 && errno != EINTR)
            return false;
        if (sigfd >= 0 && (p[1].revents & POLLIN) != 0) {
            struct signalfd_siginfo info;
            while (read(sigfd, &info, sizeof info) > 0) {
            }
        }
        if (!*reported) {
            siginfo_t info = {};
            if (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == program) {
                report(kEnded, wait_status(info));
                *reported = true;
                test_stop(TestStop::kAfterEnd);
            }
        }
        reap_before_program(program);
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char word = 0;
            ssize_t n;
            do
                n = read(kControlFd, &word, 1);
            while (n < 0 && errno == EINTR);
            return n == 1 && word == kRelease;
        }
    }
}

// True when fd is open.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

// Moves the keeper into the run's cgroup, when the agent gave it one
// (kCgroupFd): 0, or the errno of the refused move (kCgroupFd is closed
// then: the run is kept as one without a cgroup). Everything the keeper
// starts is made inside it from then on; kCgroupFd stays open (for a
// cancel: what the keeper signals is what the cgroup's subtree lists).
int enter_run_cgroup()
{
    if (!is_open(kCgroupFd))
        return 0;
    const int procs = openat(kCgroupFd, "cgroup.procs", O_WRONLY | O_CLOEXEC);
    int error = procs < 0 ? errno : 0;
    if (procs >= 0) {
        ssize_t n;
        do
            n = write(procs, "0", 1);
        while (n < 0 && errno == EINTR);
        error = n == 1 ? 0 : n < 0 ? errno : EIO;
        close(procs);
    }
    if (error != 0)
        close(kCgroupFd);
    return error;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !is_open(kOutFd) || !is_open(kReportFd) || !is_open(kControlFd)) {
        fprintf(stderr, "%s: runs a program for the agent framework, which starts it\n",
                kProgramName);
        return kUsageExit;
    }
    // The first act: into the run's cgroup, before anything of the call
    // runs. A keeper that cannot move says so, and keeps the run without.
    const int cgroup_error = enter_run_cgroup();
    if (cgroup_error != 0)
        report(kNoCgroup, cgroup_error);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // Nothing the keeper was given may reach the program, whether or not
    // close_range works here.
    for (int fd = kOutFd; fd < kFirstFree; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The keeper's own descriptors 0 to 2 are open, so that nothing it opens
    // lands there (an agent may run with standard error closed): a missing
    // one is a copy of standard input, which the agent always gives.
    if (!is_open(STDERR_FILENO))
        fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // The keeper reaps its children itself, whatever the agent does with
    // SIGCHLD (ignored, they would be reaped unseen); an ignored SIGCHLD is
    // the agent's, and the program gets it back.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction inherited = {};
    sigaction(SIGCHLD, &dfl, &inherited);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    const int sigfd = signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);

    // /proc is opened before the program starts. Out of descriptors, the
    // keeper could not find what is to be ended, so the program does not
    // start; without a /proc (a minimal chroot) it starts, and a cancel ends
    // its process group alone.
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int proc_error = errno;
    const bool no_room = proc < 0 && (proc_error == EMFILE || proc_error == ENFILE);
    const pid_t program =
        no_room ? -1 : start_program(argv[1], argv + 2, inherited.sa_handler == SIG_IGN);
    const int start_error = no_room ? proc_error : errno;
    close(kOutFd);
    bool reported = false;
    if (program < 0) {
        report(kNotStarted, start_error);
        reported = true;
    } else {
        send_program_handle(program);
    }
    const bool released = agent_released(sigfd, program, &reported);
    // Which children the keeper can know of is looked at only now, when it
    // is needed (on the descriptor the program's output had).
    if (!released && program > 0)
        end_everything(find_children_source(proc), program, sigfd);
    reap_all(program);
    test_stop(TestStop::kBeforeDone);
    report(kDone, 0);
    return 0;
}
