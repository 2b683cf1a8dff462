// A run whose keeper is lost: the keeper ended without its last word
// (killed), or did not end within its bound and was killed here.
//
// Once the keeper had reported the program's end (or that it could not
// start), only the keeper is lost: the program is over, its exit status
// known, and what it left running (in its process group or not) is left
// alone, as after any call that returns. The log names the keeper alone.
//
// Before that report, the program and its process group are ended through
// the program's handle, the pidfd the keeper handed over (keeper.h), and
// never through a pid or group id alone, which another process may have
// been given since:
//   - where the kernel can signal a group through a handle (Linux 6.9),
//     the group gets SIGKILL so, and the program too;
//   - elsewhere, the group's members are ended one by one, each through a
//     handle of its own taken before the look that finds it in the group,
//     and only while the program's handle shows that the group's id is
//     still the program's: the program has not ended (its pid, and so the
//     group's id, is its own), or it is this process's unreaped child. The
//     program is stopped first, so that it starts no more members, and
//     killed last. Once that cannot be shown (the program has ended, and
//     another process may have reaped it) nothing more of the group is
//     signalled; a group of which nothing was signalled is said to be left
//     running.
// What of the group was signalled and is still there after kKillMillis is
// named, as a keeper's cancel names it, and the log says exactly what was
// ended.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fw_internal.h"
#include "pidfd.h"
#include "qenagfw.h"
#include "run_internal.h"

namespace qenagfw::run {
namespace {

using namespace qenagfw::keeper;

// How often the lost run's group is looked at while it ends.
constexpr long kGroupPollMillis = 10;

// The program's handle the keeper sent on the control socket (keeper.h):
// a pidfd, and the pid in *pid; -1 when none came.
int take_program_handle(int control_fd, pid_t* pid)
{
    HandleMessage m;
    ssize_t n;
    do
        n = recvmsg(control_fd, &m.msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    const struct cmsghdr* c = n == static_cast<ssize_t>(sizeof m.handle) ? CMSG_FIRSTHDR(&m.msg)
                                                                        : nullptr;
    if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int pidfd;
    memcpy(&pidfd, CMSG_DATA(c), sizeof pidfd);
    *pid = m.handle.pid;
    return pidfd;
}

// Whether the process of pidfd is alive (its pidfd turns readable once it
// has ended); waits for its end at most ms milliseconds.
bool handle_alive(int pidfd, long ms = 0)
{
    struct pollfd p = {pidfd, POLLIN, 0};
    const long until = now_millis() + ms;
    for (;;) {
        const long left = until - now_millis();
        const int ready = poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready == 0;
    }
}

// Whether the program's pid, and so its process group's id, is still the
// program's: it has not ended, or it is this process's unreaped child
// (which only this process reaps: an agent that is the first process of its
// pid namespace, which reaps nothing while a run's keeper is lost).
bool program_holds_its_pid(int pidfd)
{
    siginfo_t info = {};
    return qen::pidfd_waitid(pidfd, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || handle_alive(pidfd);
}

// The process group of /proc/<pid> (a descriptor of the folder), and
// whether the process is alive: a process whose main thread has ended shows
// 'Z' while its other threads run, and is alive while it has more threads
// than that one. false when its stat cannot be read.
bool group_of(int proc, const char* pid_text, pid_t* pgrp, bool* alive)
{
    char path[64];
    snprintf(path, sizeof path, "%s/stat", pid_text);
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char line[kStatLineMax];
    const ssize_t n = read_full(fd, line, sizeof line);
    close(fd);
    qen_psinfo::StatFields st;
    if (n <= 0 || !qen_psinfo::parse_stat(line, static_cast<size_t>(n), &st))
        return false;
    *pgrp = st.pgrp;
    *alive = (st.state != 'Z' && st.state != 'X') || st.num_threads > 1;
    return true;
}

// Whether pid, through /proc of proc, is a live member of group pgid.
bool in_group(int proc, pid_t pid, pid_t pgid)
{
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(pid));
    pid_t pgrp = 0;
    bool alive = false;
    return group_of(proc, text, &pgrp, &alive) && alive && pgrp == pgid;
}

// The live members of process group pgid, as the /proc of proc shows them
// (the caller's own pid namespace's), into out.
void live_members(int proc, pid_t pgid, std::vector<pid_t>& out)
{
    out.clear();
    const int dir = openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    DIR* d = fdopendir(dir);
    if (d == nullptr) {
        close(dir);
        return;
    }
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        pid_t pgrp = 0;
        bool alive = false;
        if (group_of(proc, e->d_name, &pgrp, &alive) && alive && pgrp == pgid)
            out.push_back(static_cast<pid_t>(atoi(e->d_name)));
    }
    closedir(d);
}

#ifdef QEN_TEST_HOOKS
// A test preloads a library that defines this, to hold the agent between
// its look at a lost run's group and its signals to the members found.
void hold_before_member_signals(pid_t group)
{
    using Hold = void (*)(pid_t);
    static const Hold hold = reinterpret_cast<Hold>(dlsym(RTLD_DEFAULT, "QENAgTestHoldGroupSignal"));
    if (hold != nullptr)
        hold(group);
}
#endif

// How the program of a lost keeper and its group ended (end_lost_program).
struct LostRun {
    bool program_was_alive = false;
    bool program_alive = false; // still, at the end
    enum class Group {
        kNotSignalled, // the group's id could not be shown to be the program's
        kUnseen,       // signalled by handle, but no /proc here shows what is left
        kSeen,         // ended as far as this pid namespace's /proc shows
    } group = Group::kNotSignalled;
    std::vector<Report> left; // kNotEnded records of the group's members left
};

// A member of the lost group, held through its own handle.
struct Member {
    pid_t pid;
    int pidfd;
    int error; // of its last SIGKILL (0: taken)
};

// Ends the members of the program's group one by one (the kernel cannot
// signal the group through the program's handle): see the file's comment.
// proc is this pid namespace's /proc.
void end_members(int proc, int pidfd, pid_t program, long given_up, LostRun& out)
{
    qen::pidfd_send_signal(pidfd, SIGSTOP);
    std::vector<Member> held;
    std::vector<pid_t> found;
#ifdef QEN_TEST_HOOKS
    bool first = true;
#endif
    while (now_millis() < given_up) {
        live_members(proc, program, found);
        std::vector<Member> fresh;
        for (pid_t pid : found) {
            if (pid == program)
                continue;
            const int fd = qen::pidfd_open(pid);
            if (fd < 0)
                continue; // gone meanwhile
            // Its handle was taken before this look: a member found here is
            // the handle's process (alive after the look), and in the
            // program's group (whose id the program held after the look).
            if (in_group(proc, pid, program) && handle_alive(fd) && program_holds_its_pid(pidfd))
                fresh.push_back({pid, fd, 0});
            else
                close(fd);
        }
        if (fresh.empty())
            break; // only the program is left, stopped; or the id is not shown to be its own
#ifdef QEN_TEST_HOOKS
        if (first)
            hold_before_member_signals(program);
        first = false;
#endif
        for (Member& m : fresh) {
            m.error = qen::pidfd_send_signal(m.pidfd, SIGKILL) == 0 ? 0 : errno;
            // A pid held already: the same process (alive) or one that has
            // ended since; the newer handle stands for it either way.
            auto same = std::find_if(held.begin(), held.end(),
                                     [&](const Member& h) { return h.pid == m.pid; });
            if (same == held.end()) {
                held.push_back(m);
            } else {
                close(same->pidfd);
                *same = m;
            }
        }
        poll(nullptr, 0, static_cast<int>(kGroupPollMillis));
    }
    qen::pidfd_send_signal(pidfd, SIGKILL);
    // What was ended gets the rest of the bound to go.
    for (;;) {
        bool any = false;
        for (const Member& m : held)
            any = any || handle_alive(m.pidfd);
        if (!any || now_millis() >= given_up)
            break;
        poll(nullptr, 0, static_cast<int>(kGroupPollMillis));
    }
    for (const Member& m : held) {
        if (handle_alive(m.pidfd))
            out.left.push_back({kNotEnded, static_cast<int32_t>(m.pid), m.error});
        close(m.pidfd);
    }
}

// Ends the program of a lost keeper and its process group, without ever
// signalling a group whose id may have been given to another since:
// through the program's handle where the kernel can signal a group by it,
// else member by member (end_members). Then waits kKillMillis at most for
// the group to end, and names what of it is left (through a /proc of this
// pid namespace, and only while the group's id is known to be the
// program's).
LostRun end_lost_program(int pidfd, pid_t program)
{
    LostRun out;
    out.program_was_alive = handle_alive(pidfd);
    const bool by_handle =
        qen::pidfd_send_signal(pidfd, SIGKILL, nullptr, qen::kPidfdSignalProcessGroup) == 0 ||
        (errno != EINVAL && errno != ENOSYS); // ESRCH: none left; EPERM: none this side may end
    const long given_up = now_millis() + kKillMillis;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool seen = proc >= 0 && own_procfs(proc, getpid());
    if (!by_handle) {
        if (seen && program_holds_its_pid(pidfd)) {
            out.group = LostRun::Group::kSeen;
            end_members(proc, pidfd, program, given_up, out);
        } else {
            qen::pidfd_send_signal(pidfd, SIGKILL);
        }
    } else if (!seen) {
        qen::pidfd_send_signal(pidfd, SIGKILL);
        out.group = LostRun::Group::kUnseen;
        handle_alive(pidfd, kKillMillis);
    } else {
        qen::pidfd_send_signal(pidfd, SIGKILL);
        out.group = LostRun::Group::kSeen;
        // Whether the group id still names the program's group: the kernel
        // still finds members of the group the program's handle names (once
        // none is left, none can join it again).
        const auto group_is_the_programs = [&] {
            if (qen::pidfd_send_signal(pidfd, 0, nullptr, qen::kPidfdSignalProcessGroup) == 0)
                return true;
            return errno == EPERM;
        };
        std::vector<pid_t> members;
        for (;;) {
            live_members(proc, program, members);
            if (!members.empty() && !group_is_the_programs())
                members.clear(); // the group is gone: the id names another
            if (members.empty() || now_millis() >= given_up)
                break;
            poll(nullptr, 0, static_cast<int>(kGroupPollMillis));
        }
        // Each one left gets a last SIGKILL, through a handle taken before
        // a last look at its group, whose error names it.
        for (pid_t pid : members) {
            const int fd = qen::pidfd_open(pid);
            if (fd < 0)
                continue; // gone meanwhile
            if (in_group(proc, pid, program) && group_is_the_programs()) {
                const int error = qen::pidfd_send_signal(fd, SIGKILL) == 0 ? 0 : errno;
                out.left.push_back({kNotEnded, static_cast<int32_t>(pid), error});
            }
            close(fd);
        }
    }
    if (proc >= 0)
        close(proc);
    out.program_alive = handle_alive(pidfd, given_up - now_millis());
    return out;
}

// What the lost run's program and group came to, for the log line.
std::string lost_outcome(const LostRun& lost, pid_t program)
{
    const std::string prog = "its program, process " + std::to_string(program);
    const char* prog_end = lost.program_alive      ? "could not be ended"
                           : lost.program_was_alive ? "was ended"
                                                    : "had ended";
    const char* outside = "what the run started outside that group is left running";
    switch (lost.group) {
    case LostRun::Group::kSeen:
        if (lost.left.empty() && !lost.program_alive && lost.program_was_alive)
            return prog + ", and the program's process group were ended; " + outside;
        if (lost.left.empty())
            return prog + ", " + prog_end + ", and the program's process group was ended; " +
                   outside;
        return prog + ", " + prog_end + "; of the program's process group, " +
               std::to_string(lost.left.size()) +
               " processes could not be ended (named below) and are left running, and so is "
               "what the run started outside that group";
    case LostRun::Group::kUnseen:
        return prog + ", " + prog_end +
               "; the program's process group was sent SIGKILL, but what is left of it cannot be "
               "seen here (no /proc of this pid namespace); " + outside;
    case LostRun::Group::kNotSignalled:
        break;
    }
    return prog + ", " + prog_end +
           "; the program's process group was not signalled, as its id may have been given to "
           "another group by now (this kernel cannot signal a group through a process handle, "
           "and " +
           (lost.program_was_alive ? "no /proc of this pid namespace shows the group's members"
                                   : "the program had ended before the keeper was lost") +
           "): it is left running, and so is what the run started outside it";
}

} // namespace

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
    else if (r.kind == kLeftUncounted)
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__,
                     kMsgNotEnded, 0,
                     "processes the run started outside its program's process group are left "
                     "running; they cannot be named (no /proc of this pid namespace shows them)");
}

void keeper_lost(Run& run, int status, bool status_known, bool killed_here)
{
    run.lost = true;
    char how[96];
    if (killed_here)
        snprintf(how, sizeof how, "it did not end within its bound and was killed");
    else if (!status_known)
        snprintf(how, sizeof how, "it ended without its last word, reaped unseen (SIGCHLD is "
                                  "ignored), so how is not known");
    else if (WIFSIGNALED(status))
        snprintf(how, sizeof how, "killed by signal %d", WTERMSIG(status));
    else
        snprintf(how, sizeof how, "exit code %d", WEXITSTATUS(status));
    if (run.ended.kind != 0) {
        // The program is over and its end known: the keeper alone is lost.
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper, 0,
                     "the keeper of the run, process %d, was lost (%s) after it had reported "
                     "that %s; only the keeper was ended, and what the run started is left "
                     "running",
                     run.keeper, how,
                     run.ended.kind == kEnded ? "its program had ended" : "its program could not start");
        return;
    }
    pid_t program = -1;
    const int pidfd = run.control_fd >= 0 ? take_program_handle(run.control_fd, &program) : -1;
    std::string outcome;
    LostRun lost;
    if (pidfd < 0) {
        outcome = "its program could not be found; what the run started is left running";
    } else {
        lost = end_lost_program(pidfd, program);
        close(pidfd);
        outcome = lost_outcome(lost, program);
    }
    QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper, 0,
                 "the keeper of the run, process %d, was lost (%s): %s", run.keeper, how,
                 outcome.c_str());
    size_t named = 0;
    for (const Report& r : lost.left)
        if (named++ < kMaxNamed)
            log_not_ended(r);
    if (lost.left.size() > kMaxNamed)
        log_not_ended({kMoreNotEnded, static_cast<int32_t>(lost.left.size() - kMaxNamed), 0});
}

} // namespace qenagfw::run
