// A run whose keeper is lost: the keeper ended without its last word
// (killed), or did not end within its bound (stopped, or slow). A keeper
// past its bound is dealt with while it still lives, and killed only after:
// it reaps its program only at its own end, so that meanwhile the program's
// pid, and so its process group's id, stay the program's even once it has
// ended.
//
// A call that is over keeps what it left: its program could not start, or
// it finished (the program's end reported, its output ended, and no
// cancel). The log names the keeper alone.
//
// Otherwise, a run with a cgroup (run_cgroup.cpp) is ended by killing its
// cgroup and the cgroups below it, the keeper with them; nothing outside
// them is signalled. What is left in them is named (pid, user, command)
// only from a /proc of the agent's own pid namespace: elsewhere the log
// says how many are left and that they cannot be named.
//
// A run without one (the fallback) has its program and its process group
// ended through the program's handle, the pidfd the keeper handed over
// (keeper.h), and never through a pid or group id alone, which another
// process may have been given since:
//   - where the kernel can signal a group through a handle (Linux 6.9),
//     the group gets SIGKILL so, and the program too;
//   - elsewhere, the group's members are ended one by one, each through a
//     handle of its own taken before the look that finds it in the group
//     and closed once it is signalled, and only while the program's handle
//     shows that the group's id is still the program's: the program is not
//     reaped (alive, or ended and held unreaped by its keeper or by this
//     process), so that its pid is its own. The program is stopped first,
//     so that it starts no more members, and killed last. Once it is
//     reaped (another process may have taken its pid since) nothing more of
//     the group is signalled; a group of which nothing was signalled is
//     said to be left running.
// No process is signalled for holding anything of the call's (its output
// included: a descriptor passes to any process, and shows nothing of where
// the process comes from). What of the group was signalled and is still
// there after kKillMillis is named (pid, user, command), as a keeper's
// cancel names it, and the log says exactly what was ended; what the run
// started outside the group is left running.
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
#include <sys/stat.h>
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
    const struct cmsghdr* c = n == static_cast<ssize_t>(sizeof m.record) ? CMSG_FIRSTHDR(&m.msg)
                                                                        : nullptr;
    if (c == nullptr || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int pidfd;
    memcpy(&pidfd, CMSG_DATA(c), sizeof pidfd);
    *pid = m.record.pid;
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
// program's: the kernel still finds the program through its handle, alive
// or ended and not reaped (its keeper, or this process, holds it). A signal
// refused for want of permission finds it too.
bool program_holds_its_pid(int pidfd)
{
    return qen::pidfd_send_signal(pidfd, 0) == 0 || errno == EPERM;
}

// The stat fields of /proc/<pid> (proc a descriptor of /proc); false when
// they cannot be read.
bool stat_of(int proc, const char* pid_text, qen_psinfo::StatFields* st)
{
    char path[64];
    snprintf(path, sizeof path, "%s/stat", pid_text);
    const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char line[kStatLineMax];
    const ssize_t n = read_full(fd, line, sizeof line);
    close(fd);
    return n > 0 && qen_psinfo::parse_stat(line, static_cast<size_t>(n), st);
}

// Whether the process of the stat fields has ended its main thread (it
// shows 'Z') while other threads of it run.
bool main_thread_ended(const qen_psinfo::StatFields& st)
{
    return (st.state == 'Z' || st.state == 'X') && st.num_threads > 1;
}

// The process group of /proc/<pid>, and whether the process is alive (a
// process whose main thread has ended is alive while it has other threads).
// false when its stat cannot be read.
bool group_of(int proc, const char* pid_text, pid_t* pgrp, bool* alive)
{
    qen_psinfo::StatFields st;
    if (!stat_of(proc, pid_text, &st))
        return false;
    *pgrp = st.pgrp;
    *alive = (st.state != 'Z' && st.state != 'X') || main_thread_ended(st);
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

// Calls visit(folder, name) for the entries of the folder at path in the
// /proc of proc (folder: a descriptor of it), until one returns true;
// whether one did. false where the folder cannot be read.
template <class Visit>
bool any_entry(int proc, const char* path, Visit visit)
{
    const int dir = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    DIR* d = fdopendir(dir);
    if (d == nullptr) {
        close(dir);
        return false;
    }
    bool found = false;
    while (struct dirent* e = found ? nullptr : readdir(d))
        found = visit(dirfd(d), e->d_name);
    closedir(d);
    return found;
}

// The pids the /proc of proc shows (the caller's own pid namespace's), into
// out.
void list_pids(int proc, std::vector<pid_t>& out)
{
    out.clear();
    any_entry(proc, ".", [&](int, const char* name) {
        if (name[0] >= '1' && name[0] <= '9')
            out.push_back(static_cast<pid_t>(atoi(name)));
        return false;
    });
}

// The live members of process group pgid, as the /proc of proc shows them
// (the caller's own pid namespace's), into out.
void live_members(int proc, pid_t pgid, std::vector<pid_t>& out)
{
    std::vector<pid_t> all;
    list_pids(proc, all);
    out.clear();
    for (pid_t pid : all)
        if (in_group(proc, pid, pgid))
            out.push_back(pid);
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

// Ends the members of the program's group one by one (the kernel cannot
// signal the group through the program's handle): see the file's comment.
// proc is this pid namespace's /proc.
void end_members(int proc, int pidfd, pid_t program, long given_up, LostRun& out)
{
    qen::pidfd_send_signal(pidfd, SIGSTOP);
    std::vector<pid_t> found;
#ifdef QEN_TEST_HOOKS
    bool first = true;
#endif
    // Signals through a handle taken before a look that finds pid in the
    // program's group (the look shows the handle's process there, while
    // the group's id was the program's); the handle is closed at once. The
    // errno of the signal, ESRCH when the look did not find it.
    const auto signal_member = [&](pid_t pid, int sig) {
        const int fd = qen::pidfd_open(pid);
        if (fd < 0)
            return ESRCH; // gone meanwhile
        int error = ESRCH;
        if (in_group(proc, pid, program) && handle_alive(fd) && program_holds_its_pid(pidfd)) {
#ifdef QEN_TEST_HOOKS
            if (first)
                hold_before_member_signals(program);
            first = false;
#endif
            error = qen::pidfd_send_signal(fd, sig) == 0 ? 0 : errno;
        }
        close(fd);
        return error;
    };
    // Round after round until no member but the program is found: each
    // round looks at the group again rather than holding what it signalled.
    while (now_millis() < given_up) {
        live_members(proc, program, found);
        bool any = false;
        for (pid_t pid : found)
            if (pid != program && signal_member(pid, SIGKILL) != ESRCH)
                any = true;
        if (!any)
            break; // only the program is left, stopped; or the id is not shown to be its own
        poll(nullptr, 0, static_cast<int>(kGroupPollMillis));
    }
    qen::pidfd_send_signal(pidfd, SIGKILL);
    // What is still there is named, with the error of a last SIGKILL.
    live_members(proc, program, found);
    for (pid_t pid : found) {
        if (pid == program)
            continue;
        const int error = signal_member(pid, SIGKILL);
        if (error != ESRCH)
            out.left.push_back({kNotEnded, static_cast<int32_t>(pid), error});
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

// This pid namespace's /proc, open, or -1 where the /proc mounted here is
// another pid namespace's (or there is none): the pids it shows would be
// other processes'.
int open_own_proc()
{
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc >= 0 && !own_procfs(proc, getpid())) {
        close(proc);
        return -1;
    }
    return proc;
}

// The longest /proc/<pid>/cgroup read (one line per hierarchy).
constexpr size_t kProcCgroupMax = 16384;

// Whether the cgroup path (as /proc/<pid>/cgroup shows it to the agent)
// lies in the run's subtree.
bool in_subtree(const std::string& path, const std::string& run)
{
    return path == run || (path.size() > run.size() && path.compare(0, run.size(), run) == 0 &&
                           path[run.size()] == '/');
}

// Before a lost run's cgroup is killed: how many live members of the
// program's process group are outside the run's subtree (they moved
// themselves out: the kill leaves them), as this pid namespace's /proc
// shows them while the program's handle shows that the group's id is its
// own; 0 where that cannot be told. A member is counted when its
// /proc/<pid>/cgroup shows it outside the run's cgroup and the cgroups
// below it, and a look after that finds it still in the group (alive
// throughout, so outside while its cgroup was read): one that ended
// meanwhile is not.
size_t group_outside_cgroup(const Run& run, int pidfd, pid_t program)
{
    if (pidfd < 0 || !program_holds_its_pid(pidfd) || run.cgroup_ns_path.empty())
        return 0;
    const int proc = open_own_proc();
    if (proc < 0)
        return 0;
    std::vector<pid_t> members;
    live_members(proc, program, members);
    size_t outside = 0;
    std::string text(kProcCgroupMax, '\0');
    for (pid_t pid : members) {
        char path[48];
        snprintf(path, sizeof path, "%d/cgroup", static_cast<int>(pid));
        const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // gone meanwhile
        const ssize_t n = read_full(fd, text.data(), text.size());
        close(fd);
        if (n <= 0)
            continue;
        const std::string where = cgroup2_path_in(text.substr(0, static_cast<size_t>(n)));
        if (!where.empty() && !in_subtree(where, run.cgroup_ns_path) &&
            in_group(proc, pid, program))
            ++outside;
    }
    close(proc);
    return program_holds_its_pid(pidfd) ? outside : 0;
}

// What the lost run's program and group came to, for the log line: the
// part of the program and its group, and what follows it for a call that
// was not cancelled (what is left outside the group).
struct GroupOutcome {
    std::string text;
    const char* then;
};
GroupOutcome group_outcome(const LostRun& lost, pid_t program)
{
    const std::string prog = "its program, process " + std::to_string(program);
    const char* prog_end = lost.program_alive      ? "could not be ended"
                           : lost.program_was_alive ? "was ended"
                                                    : "had ended";
    const char* outside = "; what the run started outside that group is left running";
    switch (lost.group) {
    case LostRun::Group::kSeen:
        if (lost.left.empty() && !lost.program_alive && lost.program_was_alive)
            return {prog + ", and the program's process group were ended", outside};
        if (lost.left.empty())
            return {prog + ", " + prog_end + ", and the program's process group was ended", outside};
        return {prog + ", " + prog_end + "; of the program's process group, " +
                    std::to_string(lost.left.size()) +
                    " processes could not be ended (named below) and are left running",
                ", and so is what the run started outside that group"};
    case LostRun::Group::kUnseen:
        return {prog + ", " + prog_end +
                    "; the program's process group was sent SIGKILL, but what is left of it "
                    "cannot be seen here (no /proc of this pid namespace)",
                outside};
    case LostRun::Group::kNotSignalled:
        break;
    }
    return {prog + ", " + prog_end +
                "; the program's process group was not signalled, as its id may have been given "
                "to another group by now (this kernel cannot signal a group through a process "
                "handle, and " +
                (lost.program_was_alive ? "no /proc of this pid namespace shows the group's members"
                                        : "the program had ended before the keeper was lost") +
                "): it is left running",
            ", and so is what the run started outside it"};
}

// The longest command line a log line names a process by.
constexpr size_t kCommandMax = 128;

// Who process pid is, as this pid namespace's /proc (proc) shows it now,
// into user (its real user id, "?" when unknown) and command (its command
// line, at most kCommandMax - 1 bytes, "?" when unknown).
void identity_of(int proc, pid_t pid, char (&user)[16], char (&command)[kCommandMax])
{
    snprintf(user, sizeof user, "?");
    snprintf(command, sizeof command, "?");
    char path[48];
    snprintf(path, sizeof path, "%d/status", static_cast<int>(pid));
    int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char status[kStatusMax];
        const ssize_t n = read_full(fd, status, sizeof status);
        close(fd);
        uint32_t real = 0, eff = 0;
        if (n > 0 && qen_psinfo::parse_status_ids(status, static_cast<size_t>(n),
                                                  static_cast<size_t>(n) < sizeof status,
                                                  "\nUid:", &real, &eff) == 1)
            snprintf(user, sizeof user, "%u", real);
    }
    snprintf(path, sizeof path, "%d/cmdline", static_cast<int>(pid));
    fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[kCommandMax];
        const ssize_t n = read_full(fd, text, sizeof text);
        close(fd);
        if (n > 0) {
            qen_psinfo::ArgsJoin join(command, sizeof command);
            join.feed(text, static_cast<size_t>(n));
            join.finish();
            return;
        }
    }
    // No command line (a process whose main thread has ended): its name.
    snprintf(path, sizeof path, "%d/comm", static_cast<int>(pid));
    fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char name[32];
        const ssize_t n = read_full(fd, name, sizeof name - 1);
        close(fd);
        if (n > 0) {
            name[n - (name[n - 1] == '\n' ? 1 : 0)] = '\0';
            snprintf(command, sizeof command, "[%s]", name);
        }
    }
}

// The log line of processes left that cannot be named (no /proc of this
// pid namespace shows them).
void log_unnamed(size_t count)
{
    QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgNotEnded, 0,
                 "%zu processes could not be ended; they are left running and cannot be named "
                 "(no /proc of this pid namespace shows them)",
                 count);
}

// log_not_ended, with proc this pid namespace's /proc (-1: there is none).
void log_not_ended_in(int proc, const Report& r)
{
    if (r.kind == kNotEnded && proc < 0) {
        log_unnamed(1);
    } else if (r.kind == kNotEnded) {
        char user[16], command[kCommandMax];
        identity_of(proc, static_cast<pid_t>(r.value), user, command);
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__,
                     kMsgNotEnded, 0,
                     "process %d could not be ended: %s; it is left running (user %s, command %s)",
                     r.value, r.error != 0 ? strerrordesc_np(r.error) : "still there after SIGKILL",
                     user, command);
    }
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

} // namespace

std::string cgroup2_path_in(const std::string& text)
{
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, 3, "0::") == 0)
            return text.substr(at + 3, end - at - 3);
        at = end + 1;
    }
    return "";
}

void log_not_ended(const Report& r)
{
    const int proc = r.kind == kNotEnded ? open_own_proc() : -1;
    log_not_ended_in(proc, r);
    if (proc >= 0)
        close(proc);
}

void log_left(const std::vector<Report>& named, size_t count)
{
    if (count == 0)
        return;
    const int proc = open_own_proc();
    if (proc < 0) {
        log_unnamed(std::max(count, named.size()));
        return;
    }
    for (const Report& r : named)
        log_not_ended_in(proc, r);
    close(proc);
    if (count > named.size())
        log_not_ended_in(-1, {kMoreNotEnded, static_cast<int32_t>(count - named.size()), 0});
}

void keeper_lost(Run& run, int status, bool status_known, bool past_bound)
{
    run.lost = true;
    char how[96];
    if (past_bound)
        snprintf(how, sizeof how, "it did not end within its bound and was killed");
    else if (!status_known)
        snprintf(how, sizeof how, "it ended without its last word, reaped unseen (SIGCHLD is "
                                  "ignored), so how is not known");
    else if (WIFSIGNALED(status))
        snprintf(how, sizeof how, "killed by signal %d", WTERMSIG(status));
    else
        snprintf(how, sizeof how, "exit code %d", WEXITSTATUS(status));
    // The call is over when its program could not start, or when it
    // finished (the program's end reported, its output ended) uncancelled.
    const bool over = run.ended.kind == kNotStarted || (run.ended.kind == kEnded && !run.cancelled);
    LostRun lost;
    pid_t program = -1;
    const int pidfd = over || run.control_fd < 0 ? -1 : take_program_handle(run.control_fd, &program);
    std::vector<Report> left; // kNotEnded records of what is left, the first kMaxNamed
    size_t n_left = 0;
    const bool by_cgroup = !over && run.cgroup >= 0 && !run.cgroup_killed;
    size_t moved_out = 0; // members of the program's group outside its cgroup
    if (by_cgroup) {
        lost.program_was_alive = pidfd >= 0 && handle_alive(pidfd);
        moved_out = group_outside_cgroup(run, pidfd, program);
        n_left = kill_run_cgroup(run, left);
        lost.program_alive = pidfd >= 0 && handle_alive(pidfd);
    } else if (pidfd >= 0) {
        lost = end_lost_program(pidfd, program);
        n_left = lost.left.size();
        left.assign(lost.left.begin(),
                    lost.left.begin() + static_cast<long>(std::min(n_left, kMaxNamed)));
    }
    if (pidfd >= 0)
        close(pidfd);
    // A keeper past its bound lives still (its pid is its own); one in the
    // run's cgroup has been killed with it already.
    if (past_bound) {
        if (run.keeper_pidfd >= 0)
            qen::pidfd_send_signal(run.keeper_pidfd, SIGKILL);
        else
            kill(run.keeper, SIGKILL);
    }
    const char* reported = run.ended.kind == kEnded        ? " after it had reported that its program had ended"
                           : run.ended.kind == kNotStarted ? " after it had reported that its program could not start"
                                                           : "";
    std::string outcome;
    if (over) {
        outcome = "only the keeper was ended, and what the run started is left running";
    } else if (by_cgroup) {
        // What is said ended is what was in the run's cgroup: a process
        // that moved itself to another cgroup (root may) is no longer the
        // run's, and a program the keeper never handed over (it may not have
        // started) is not said to have ended.
        const std::string where = "the run's cgroup " + run_cgroup_path(run);
        const std::string prog = "its program, process " + std::to_string(program);
        const char* prog_end = lost.program_alive      ? "could not be ended"
                               : lost.program_was_alive ? "was ended"
                                                        : "had ended";
        const std::string rest = "everything in " + where + ", which was killed";
        if (pidfd < 0 && n_left == 0)
            outcome = "its program could not be found; " + where + " was killed, and nothing is left in it";
        else if (moved_out > 0)
            outcome = prog + ", " + prog_end + ", with " + rest +
                      (n_left == 0 ? std::string()
                                   : " (" + std::to_string(n_left) +
                                         " processes in it could not be ended, named below, and are "
                                         "left running)") +
                      "; " + std::to_string(moved_out) +
                      " processes of the program's process group had moved out of that cgroup and "
                      "are left running";
        else if (n_left == 0 && lost.program_was_alive)
            outcome = prog + ", and the program's process group were ended, with " + rest;
        else if (n_left == 0)
            outcome = prog + ", " + prog_end + ", and the program's process group was ended, "
                             "with " + rest;
        else
            outcome = (pidfd >= 0 ? prog + ", " + prog_end : std::string("its program could not be found")) +
                      "; " + where + " was killed, and " + std::to_string(n_left) +
                      " processes in it could not be ended (named below) and are left running";
    } else {
        GroupOutcome group = {"its program could not be found", "; what the run started is left running"};
        if (pidfd >= 0)
            group = group_outcome(lost, program);
        outcome = group.text + group.then;
    }
    QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper, 0,
                 "the keeper of the run, process %d, was lost (%s)%s%s %s", run.keeper, how,
                 reported, over ? ";" : ":", outcome.c_str());
    log_left(left, n_left);
}

} // namespace qenagfw::run
