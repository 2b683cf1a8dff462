// The keeper of one program run: what QENAgExecInContainer2 (exec.cpp) and
// the keeper program (keeper.cpp, installed as "qenagfw_keeper" beside
// libqenagfw.so) agree on.
//
// The agent starts the keeper with posix_spawn, so that a run never commits
// a copy of the agent's memory (a fork of an agent with fifty monitor
// threads would commit their stacks again, and fails under strict
// overcommit where a spawn does not), as
//     qenagfw_keeper PROGRAM ARGV0 ARGV1 ...
// with the environment the program is to have, every signal blocked, in a
// process group of its own (nothing sent to the agent's group reaches what
// the keeper starts), and these descriptors:
//     0, 1     /dev/null
//     2        the agent's standard error
//     kOutFd      write end of the program's output pipe
//     kReportFd   write end of the report pipe (the keeper's only writer)
//     kControlFd  the keeper's end of a stream socket to the agent
//     kCgroupFd   the run's cgroup (a directory), where the run has one
// and no other (0 and 1 are an empty pipe's read end where the system has
// no /dev/null). Its very first act, before it reads anything of the call
// or starts the program, is to move itself into the run's cgroup ("0" to
// its cgroup.procs): everything it starts is made inside the cgroup. A
// keeper that cannot move closes kCgroupFd, reports kNoCgroup (see below)
// and keeps the run the way of a run without a cgroup (its program's
// process group and what it adopts). The keeper makes every other one close-on-exec,
// makes itself the subreaper of what it starts, starts the program (its own
// process group's leader; stdin the keeper's, stdout and stderr the output
// pipe; an empty signal mask; SIGCHLD ignored when the agent ignores it,
// every other action as exec leaves it, glibc's hidden signals included),
// sends the agent a ProgramHandle on the control socket (see below), and
// writes Report records on the report pipe:
//     kEnded       once, when the program has ended: value its wait status
//     kNotStarted  once, instead, when it could not start: value the errno
//     kNoCgroup    once, first of all, when the keeper could not enter the
//                  run's cgroup (it goes on without one): value the errno
// Then it waits for the agent's word on the control socket:
//     kRelease     the call is complete: the keeper reaps the program and
//                  every child that has ended, and ends; what the program
//                  left running goes on.
//     end of file  (the agent gave up the call, or died): the keeper ends
//                  the program's group and every process it has adopted
//                  (in a run's cgroup: every process the cgroup and the
//                  cgroups below it list instead, and nothing they do not
//                  list),
//                  SIGTERM first, SIGKILL after kGraceMillis; a process
//                  still there kKillMillis later (one the keeper may not
//                  signal, or one in uninterruptible sleep) is reported as
//                  kNotEnded (value its pid, error the errno of the kill, 0
//                  when the kill was taken), at most kMaxNamed of them, then
//                  kMoreNotEnded (value how many more); where the keeper
//                  could not list its children but still has live ones
//                  then (waitid tells so without a list), kLeftUncounted
//                  instead; then it ends as after a release, leaving those
//                  to the first process of the pid namespace (init), as
//                  what a release leaves.
// Its last word, however it ends, is kDone: a keeper whose report pipe ends
// without it was lost, whatever its wait status says (an agent that ignores
// SIGCHLD has none: the kernel reaps the keeper unseen).
// The keeper knows its children from its own task's list in /proc (or,
// where the kernel has none, from a scan of /proc), and only from a procfs
// of its own pid namespace; where there is none, the program's group alone
// is ended, and always gets its SIGKILL after the grace. It reaps no child
// while it reads a list (the kernel starts each piece of a task's list by
// counting positions in it, so that every child reaped meanwhile would hide
// another): the ended ones are reaped once the list has been read to its
// end.
// The keeper ends within kGraceMillis + kKillMillis of the end of file;
// the agent gives it kSlackMillis more before it kills the keeper itself.
// The keeper never reaps the program before the agent's word: the program's
// pid, and so its process group's id, stay taken for the whole call, and
// every signal the keeper sends goes to a child it has not reaped or to
// that group, never to a process that took a reused pid.
//
// A keeper that ends otherwise (killed) is lost, and its children go to
// init; so is one that has not ended within its bound (stopped, or slow),
// which the agent deals with before it kills it, while the keeper still
// holds its program unreaped. A call that finished (kEnded read, the output
// ended, no cancel), or whose program did not start (kNotStarted), keeps
// what it left. Otherwise, a run with a cgroup is ended by killing its
// cgroup and those below it (the keeper, inside it, with it); the agent
// kills a cancelled run's cgroup whatever became of its keeper, once the
// keeper has ended or been given up, and names what is still in it or
// below it after kKillMillis (the
// keeper's kNotEnded reports are then not logged: the kill may end them).
// A run without one has its program and its group ended through the
// ProgramHandle, a pidfd that names the program whoever its parent becomes
// (lost_run.cpp): the group through that handle where the kernel can
// (pidfd_send_signal with kPidfdSignalProcessGroup, Linux 6.9: the kernel
// finds the group by the program's own pid, never by a number another group
// may have been given since), else member by member, each through a handle
// of its own taken before the look that finds it in the group and closed
// once it is signalled, and only while the program's handle shows that the
// program still holds its pid (it is not reaped, so that the group's id is
// its own). No process is signalled because it holds the output. What is
// still there after kKillMillis is named or counted as a keeper's cancel
// names it, and the agent logs exactly what it ended.
//
// The report pipe's write end is held by the keeper alone (the program's
// side closes it before exec): its end of file on the agent's side means
// the keeper has ended.
#ifndef QEN_QENAGFW_KEEPER_H
#define QEN_QENAGFW_KEEPER_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "pidfd.h"
#include "psinfo_scan.h"

namespace qenagfw::keeper {

// The program's file name, beside libqenagfw.so.
constexpr char kProgramName[] = "qenagfw_keeper";

// The keeper's descriptors (see above).
constexpr int kOutFd = 3;
constexpr int kReportFd = 4;
constexpr int kControlFd = 5;
constexpr int kCgroupFd = 6;
constexpr int kFirstFree = 7;

// The agent's word on the control socket: the call is complete.
constexpr char kRelease = 'r';

// What the program's tree has between SIGTERM and SIGKILL, and what it has
// after SIGKILL before the keeper gives up on what is left.
constexpr long kGraceMillis = 500;
constexpr long kKillMillis = 1000;
// The agent's margin on top of both for the keeper's own end.
constexpr long kSlackMillis = 1000;

// The processes the keeper names one by one when it gives up on them.
constexpr size_t kMaxNamed = 32;

enum ReportKind : int32_t {
    kEnded = 1,
    kNotStarted = 2,
    kNotEnded = 3,
    kMoreNotEnded = 4,
    kLeftUncounted = 5,
    kDone = 6,
    kNoCgroup = 7,
};

// What the keeper sends on the control socket once the program has
// started, with a pidfd of the program attached (SCM_RIGHTS). The agent
// reads it only when the keeper is lost. None is sent where the kernel has
// no pidfd (before 5.3).
struct ProgramHandle {
    int32_t pid;
};
static_assert(sizeof(ProgramHandle) == 4, "the record both sides read and write");

// A message of one record with room for one descriptor (SCM_RIGHTS), as
// both sides send and receive it: a ProgramHandle between the keeper and
// the agent (HandleMessage). msg points into the object itself, which
// therefore never moves.
template <class Record>
struct RecordMessage {
    Record record{};
    struct iovec iov{};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg{};

    RecordMessage()
    {
        iov.iov_base = &record;
        iov.iov_len = sizeof record;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    RecordMessage(const RecordMessage&) = delete;
    RecordMessage& operator=(const RecordMessage&) = delete;
};
using HandleMessage = RecordMessage<ProgramHandle>;

struct Report {
    int32_t kind; // a ReportKind
    int32_t value;
    int32_t error;
};
static_assert(sizeof(Report) == 12, "the record both sides read and write");
static_assert(sizeof(Report) <= PIPE_BUF, "one report is one atomic pipe write");
static_assert((kMaxNamed + 5) * sizeof(Report) <= 4096,
              "every report fits in the smallest pipe buffer: the keeper never blocks on it");

// Reads up to n bytes, until the end of the file; how many (-1 on error).
inline ssize_t read_full(int fd, void* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char*>(buf) + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// The monotonic clock in milliseconds, which the deadlines of both sides
// count.
inline long now_millis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The raw wait status of an ended child, from what waitid says of it.
inline int wait_status(const siginfo_t& info)
{
    switch (info.si_code) {
    case CLD_EXITED:
        return W_EXITCODE(info.si_status, 0);
    case CLD_DUMPED:
        return info.si_status | WCOREFLAG;
    default: // CLD_KILLED
        return info.si_status;
    }
}

// The bytes of a list of pids (a cgroup.procs, a task's children) read at
// once: the kernel gives a page at most, so a longer list comes in pieces.
constexpr size_t kPidListChunk = 4096;
// The handles signal_cgroup_members holds at once.
constexpr size_t kSignalBatch = 32;

// Calls each(pid) for every pid of the list of pids open on fd (numbers
// apart by spaces or newlines), read a piece at a time to its end, and
// closes fd; false when a read failed.
template <class Each>
bool each_listed_pid(int fd, Each&& each)
{
    qen_psinfo::PidListScan scan;
    char chunk[kPidListChunk];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            scan.feed(chunk, static_cast<size_t>(n), each);
    close(fd);
    scan.finish(each);
    return n == 0;
}

// A run is its cgroup's whole subtree: a script (root, or a user the
// cgroup is delegated to) may make cgroups below the run's and move its
// processes there. A walk of the subtree is bounded: kMaxSubtreeDepth
// levels below the run's cgroup, kMaxSubtreeCgroups cgroups in all; what
// it passes over, or cannot open, is counted as unlisted.
constexpr int kMaxSubtreeDepth = 16;
constexpr size_t kMaxSubtreeCgroups = 512;
// The bytes of directory entries read at once at each level of a walk.
constexpr size_t kDirentChunk = 1024;

struct SubtreeWalk {
    size_t left = kMaxSubtreeCgroups; // cgroups the walk may still open
    long unlisted = 0;                // cgroups passed over or not opened
};

// Calls visit(fd) for the cgroup of the directory dir and then, depth
// first, for every cgroup below it; after(parent, name) once the cgroup
// name below parent and all below it have been visited (deepest first: a
// removal there finds its children gone already). Each level's entries
// are read through a descriptor of its own, never dir's (whose offset a
// copy in another process may share). Every descriptor it opens is closed
// before it returns; it allocates nothing.
template <class Visit, class After>
void walk_cgroup_tree(int dir, int depth, SubtreeWalk& walk, Visit& visit, After& after)
{
    visit(dir);
    const int list = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) {
        ++walk.unlisted; // what is below it cannot be known
        return;
    }
    alignas(struct dirent64) char entries[kDirentChunk];
    for (;;) {
        const ssize_t n = getdents64(list, entries, sizeof entries);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                ++walk.unlisted;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
            at += e->d_reclen;
            if (e->d_type != DT_DIR || strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            if (depth >= kMaxSubtreeDepth || walk.left == 0) {
                ++walk.unlisted;
                continue;
            }
            --walk.left;
            const int child =
                openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (child < 0) {
                if (errno != ENOENT) // one removed meanwhile held nothing
                    ++walk.unlisted;
                continue;
            }
            walk_cgroup_tree(child, depth + 1, walk, visit, after);
            close(child);
            after(dir, e->d_name);
        }
    }
    close(list);
}

// How many processes a walk of a run's subtree found (-1 when the run's
// own cgroup.procs could not be read), and how many of its cgroups it
// could not list.
struct SubtreeMembers {
    long count = 0;
    long unlisted = 0;
};

// Calls each(pid) for every pid in the cgroup.procs of cgroup (a cgroup's
// directory) and of every cgroup below it (within the walk's bounds).
template <class Each>
SubtreeMembers each_subtree_member(int cgroup, Each&& each)
{
    SubtreeMembers out;
    bool top = true;
    auto visit = [&](int fd) {
        const int procs = openat(fd, "cgroup.procs", O_RDONLY | O_CLOEXEC);
        if (procs < 0) {
            if (top)
                out.count = -1;
            else if (errno != ENOENT && errno != ENODEV) // one removed meanwhile held nothing
                ++out.unlisted;
        } else if (!top || out.count >= 0) {
            each_listed_pid(procs, [&](pid_t pid) {
                if (out.count >= 0)
                    ++out.count;
                each(pid);
            });
        } else {
            close(procs);
        }
        top = false;
    };
    auto after = [](int, const char*) {};
    SubtreeWalk walk;
    walk_cgroup_tree(cgroup, 0, walk, visit, after);
    out.unlisted += walk.unlisted;
    return out;
}

// Sends sig to each process of cgroup's subtree (each_subtree_member) but
// skip for which want(pid) says so, each through a handle of its own, and
// only when a look at the subtree's lists made after the handle was taken
// still shows its pid: a pid read from a list may have been given to
// another process meanwhile, but while the handle's process lives its pid
// is its own, and a handle whose process has ended takes no signal.
// Handles are taken kSignalBatch at a time and closed once used. How many
// processes the subtree listed (skip aside), or -1 when the run's own list
// cannot be read. The kernel's cgroup.kill sends SIGKILL alone, and passes
// over a process whose main thread has ended while its other threads run;
// this reaches both.
template <class Want>
long signal_cgroup_members(int cgroup, int sig, pid_t skip, Want&& want)
{
    struct Held {
        pid_t pid;
        int fd;
    };
    Held held[kSignalBatch];
    size_t n_held = 0;
    const auto flush = [&] {
        if (n_held == 0)
            return;
        bool listed[kSignalBatch] = {};
        each_subtree_member(cgroup, [&](pid_t pid) {
            for (size_t i = 0; i < n_held; ++i)
                if (held[i].pid == pid)
                    listed[i] = true;
        });
        for (size_t i = 0; i < n_held; ++i) {
            if (listed[i])
                qen::pidfd_send_signal(held[i].fd, sig);
            close(held[i].fd);
        }
        n_held = 0;
    };
    long others = 0;
    const SubtreeMembers found = each_subtree_member(cgroup, [&](pid_t pid) {
        if (pid == skip)
            return;
        ++others;
        if (!want(pid))
            return;
        const int fd = qen::pidfd_open(pid);
        if (fd < 0)
            return;
        held[n_held++] = {pid, fd};
        if (n_held == kSignalBatch)
            flush();
    });
    flush();
    return found.count < 0 ? -1 : others;
}

// The longest /proc/<pid>/stat line either side reads (the name is at most
// 15 bytes and the rest are numbers: far shorter).
constexpr size_t kStatLineMax = 2048;

// The longest /proc/self/status either side reads (some 1,500 bytes on
// today's kernels).
constexpr size_t kStatusMax = 8192;

// True when proc (an open /proc) is a procfs of the pid namespace of the
// caller, whose pid is self: "self" names that pid, and its status shows it
// in one namespace only (a /proc of an ancestor namespace shows the pid
// there first, and one more for each namespace below). Only such a /proc
// shows pids that mean the caller's processes.
inline bool own_procfs(int proc, pid_t self)
{
    struct statfs fs;
    if (fstatfs(proc, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)
        return false;
    char link[16];
    const ssize_t n = readlinkat(proc, "self", link, sizeof link - 1);
    if (n <= 0)
        return false;
    link[n] = '\0';
    char mine[16];
    snprintf(mine, sizeof mine, "%d", static_cast<int>(self));
    if (strcmp(link, mine) != 0)
        return false;
    const int fd = openat(proc, "self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char status[kStatusMax];
    const ssize_t got = read_full(fd, status, sizeof status);
    close(fd);
    if (got <= 0)
        return false;
    int32_t first = 0;
    unsigned levels = 0;
    // Without the line (a kernel before 4.1), "self" has said enough.
    return qen_psinfo::parse_status_nspid(status, static_cast<size_t>(got), &first, &levels) == 0 ||
           (levels == 1 && first == self);
}

} // namespace qenagfw::keeper

#endif
