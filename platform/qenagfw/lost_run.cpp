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
// Otherwise the program and its process group are ended through the
// program's handle, the pidfd the keeper handed over (keeper.h), and never
// through a pid or group id alone, which another process may have been
// given since:
//   - where the kernel can signal a group through a handle (Linux 6.9),
//     the group gets SIGKILL so, and the program too;
//   - elsewhere, the group's members are ended one by one, each through a
//     handle of its own taken before the look that finds it in the group,
//     and only while the program's handle shows that the group's id is
//     still the program's: the program is not reaped (alive, or ended and
//     held unreaped by its keeper or by this process), so that its pid is
//     its own. The program is stopped first, so that it starts no more
//     members, and killed last. Once it is reaped (another process may have
//     taken its pid since) nothing more of the group is signalled; a group
//     of which nothing was signalled is said to be left running.
// A cancelled call also ends every process that holds the write end of its
// output pipe: this process keeps the pipe (a handle of it, from which it
// opens the read end again, the cancel having closed it), so that the pipe
// cannot have passed to another run. Each is signalled through a handle
// taken before the look in /proc that shows it holding the pipe, round
// after round until the pipe shows that no process holds it any more.
// What was signalled and is still there after kKillMillis is named, as a
// keeper's cancel names it, and the log says exactly what was ended.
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

// The longest fdinfo of a descriptor read here (a pipe's is a few short
// lines: position, flags, mount id, inode).
constexpr size_t kFdinfoMax = 1024;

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

// Whether the descriptor of fd_text in the table that /proc/<base> shows
// (base "<pid>" or "<pid>/task/<tid>") is open for writing, as its fdinfo
// says.
bool open_for_writing(int proc, const char* base, const char* fd_text)
{
    const std::string path = std::string(base) + "/fdinfo/" + fd_text;
    const int fd = openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char info[kFdinfoMax];
    const ssize_t n = read_full(fd, info, sizeof info - 1);
    close(fd);
    if (n <= 0)
        return false;
    info[n] = '\0';
    const char* flags = strstr(info, "flags:");
    if (flags == nullptr)
        return false;
    const unsigned long mode = strtoul(flags + strlen("flags:"), nullptr, 8) & O_ACCMODE;
    return mode == O_WRONLY || mode == O_RDWR;
}

// Whether the descriptor table that /proc/<base> shows holds pipe_link
// (the link text of the pipe, "pipe:[inode]") open for writing.
bool table_writes_pipe(int proc, const char* base, const char* pipe_link)
{
    const std::string path = std::string(base) + "/fd";
    return any_entry(proc, path.c_str(), [&](int folder, const char* name) {
        if (name[0] < '0' || name[0] > '9')
            return false;
        char link[64];
        const ssize_t n = readlinkat(folder, name, link, sizeof link - 1);
        if (n <= 0)
            return false;
        link[n] = '\0';
        return strcmp(link, pipe_link) == 0 && open_for_writing(proc, base, name);
    });
}

// Whether process pid_text (of the /proc of proc) holds pipe_link open for
// writing: in its descriptor table, or, where its main thread has ended
// (/proc then shows that thread's table, which is gone), in those of its
// other threads.
bool holds_for_writing(int proc, const char* pid_text, const char* pipe_link)
{
    if (table_writes_pipe(proc, pid_text, pipe_link))
        return true;
    qen_psinfo::StatFields st;
    if (!stat_of(proc, pid_text, &st) || !main_thread_ended(st))
        return false;
    char path[64];
    snprintf(path, sizeof path, "%s/task", pid_text);
    return any_entry(proc, path, [&](int, const char* name) {
        if (name[0] < '1' || name[0] > '9' || strcmp(name, pid_text) == 0)
            return false;
        const std::string base = std::string(pid_text) + "/task/" + name;
        return table_writes_pipe(proc, base.c_str(), pipe_link);
    });
}

// Whether a process still holds the write end of the pipe whose read end is
// out_fd (non-blocking): until a read shows the pipe's end of file (no
// writer left), at most ms milliseconds. What is in the pipe meanwhile is
// read and dropped. A read end opened again after the last writer had gone
// never sees poll's hang-up, only that read of nothing: poll only waits for
// data, a slice at a time.
bool output_held(int out_fd, long ms)
{
    const long until = now_millis() + ms;
    char drain[4096];
    for (;;) {
        const ssize_t n = read(out_fd, drain, sizeof drain);
        const int error = errno;
        if (n == 0 || (n < 0 && error != EINTR && error != EAGAIN))
            return false;
        const long left = until - now_millis();
        if (left <= 0)
            return true;
        if (n < 0 && error == EAGAIN) {
            struct pollfd p = {out_fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left < kGroupPollMillis ? left : kGroupPollMillis));
        }
    }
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
    // What held the output of a cancelled call (end_output_holders).
    enum class Output {
        kNotLooked, // the call was not cancelled
        kUnseen,    // no /proc of this pid namespace shows who holds it
        kReleased,  // no process holds it any more
        kHeld,      // still held: by those named in output_left, or by processes not seen
    } output = Output::kNotLooked;
    size_t holders_ended = 0;        // processes that held it, signalled here and ended
    std::vector<Report> output_left; // kNotEnded records of those left
};

// A member of the lost group, held through its own handle.
struct Member {
    pid_t pid;
    int pidfd;
    int error; // of its last SIGKILL (0: taken)
};

// Adds m to held: a pid held already is the same process (alive) or one
// that has ended since; the newer handle stands for it either way.
void keep_member(std::vector<Member>& held, const Member& m)
{
    auto same = std::find_if(held.begin(), held.end(), [&](const Member& h) { return h.pid == m.pid; });
    if (same == held.end()) {
        held.push_back(m);
    } else {
        close(same->pidfd);
        *same = m;
    }
}

// Gives the processes signalled (held) until given_up to end, then adds a
// kNotEnded record to left for each one still there (but those left names
// already), and closes their handles. How many ended.
size_t settle_members(std::vector<Member>& held, long given_up, std::vector<Report>& left)
{
    for (;;) {
        bool any = false;
        for (const Member& m : held)
            any = any || handle_alive(m.pidfd);
        if (!any || now_millis() >= given_up)
            break;
        poll(nullptr, 0, static_cast<int>(kGroupPollMillis));
    }
    size_t ended = 0;
    for (const Member& m : held) {
        if (handle_alive(m.pidfd))
            left.push_back({kNotEnded, static_cast<int32_t>(m.pid), m.error});
        else
            ++ended;
        close(m.pidfd);
    }
    held.clear();
    return ended;
}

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
            keep_member(held, m);
        }
        poll(nullptr, 0, static_cast<int>(kGroupPollMillis));
    }
    qen::pidfd_send_signal(pidfd, SIGKILL);
    settle_members(held, given_up, out.left);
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

// Ends every process that holds the write end of the output pipe of a
// cancelled call (out_pipe, this process's handle of it, -1 when it has
// none): see the file's comment. Each is found in the /proc of this pid namespace, through a
// handle taken before the look (a signal through it that finds the process
// shows that its pid was its own at the look). Rounds go on until the pipe
// shows no writer, or kKillMillis have passed; what is still there then is
// named in out.output_left (but what out.left names already).
void end_output_holders(int out_pipe, LostRun& out)
{
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The read end again, from the pipe's handle: it shows whether any
    // process still holds the write end.
    char own_path[32];
    snprintf(own_path, sizeof own_path, "self/fd/%d", out_pipe);
    const int out_fd = proc < 0 || out_pipe < 0
                           ? -1
                           : openat(proc, own_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat pipe_stat;
    if (out_fd < 0 || !own_procfs(proc, getpid()) || fstat(out_fd, &pipe_stat) != 0) {
        out.output = out_fd >= 0 && !output_held(out_fd, 0) ? LostRun::Output::kReleased
                                                             : LostRun::Output::kUnseen;
        if (out_fd >= 0)
            close(out_fd);
        if (proc >= 0)
            close(proc);
        return;
    }
    char pipe_link[48];
    snprintf(pipe_link, sizeof pipe_link, "pipe:[%llu]",
             static_cast<unsigned long long>(pipe_stat.st_ino));
    const pid_t self = getpid();
    const long given_up = now_millis() + kKillMillis;
    std::vector<Member> held;
    std::vector<pid_t> pids;
    while (output_held(out_fd, 0) && now_millis() < given_up) {
        list_pids(proc, pids);
        for (pid_t pid : pids) {
            if (pid == self)
                continue;
            const int fd = qen::pidfd_open(pid);
            if (fd < 0)
                continue; // gone meanwhile
            char text[16];
            snprintf(text, sizeof text, "%d", static_cast<int>(pid));
            const int error = !holds_for_writing(proc, text, pipe_link)       ? ESRCH
                              : qen::pidfd_send_signal(fd, SIGKILL) == 0 ? 0
                                                                          : errno;
            if (error == ESRCH) { // holds nothing of the call's, or reaped since the look
                close(fd);
                continue;
            }
            keep_member(held, {pid, fd, error});
        }
        output_held(out_fd, kGroupPollMillis);
    }
    close(proc);
    std::vector<Report> left;
    out.holders_ended = settle_members(held, given_up, left);
    for (const Report& r : left)
        if (std::none_of(out.left.begin(), out.left.end(),
                         [&](const Report& g) { return g.value == r.value; }))
            out.output_left.push_back(r);
    out.output = output_held(out_fd, 0) ? LostRun::Output::kHeld : LostRun::Output::kReleased;
    close(out_fd);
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

// What became of the processes that held a cancelled call's output, for
// the log line.
std::string output_outcome(const LostRun& lost)
{
    const std::string ended = std::to_string(lost.holders_ended);
    switch (lost.output) {
    case LostRun::Output::kNotLooked:
        break;
    case LostRun::Output::kUnseen:
        return "the processes that may still hold the run's output cannot be seen here (no /proc "
               "of this pid namespace): they are left running";
    case LostRun::Output::kReleased:
        return lost.holders_ended == 0
                   ? "no process held the run's output any more"
                   : "the processes that still held the run's output were ended (" + ended + ")";
    case LostRun::Output::kHeld:
        if (!lost.output_left.empty())
            return "of the processes that still held the run's output, " + ended +
                   " were ended and " + std::to_string(lost.output_left.size()) +
                   " could not be (named below) and are left running";
        return "the processes that still held the run's output were ended (" + ended +
               "), but it is still held by processes this process cannot look at in /proc: "
               "they are left running";
    }
    return "";
}

} // namespace

int output_pipe_handle(int out_fd)
{
    if (out_fd < 0)
        return -1;
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", out_fd);
    return open(path, O_PATH | O_CLOEXEC);
}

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
    if (pidfd >= 0) {
        lost = end_lost_program(pidfd, program);
        close(pidfd);
    }
    if (!over && run.cancelled)
        end_output_holders(run.out_pipe, lost);
    // A keeper past its bound lives still (its pid is its own).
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
    } else {
        GroupOutcome group = {"its program could not be found", "; what the run started is left running"};
        if (pidfd >= 0)
            group = group_outcome(lost, program);
        outcome = group.text + (run.cancelled ? "; " + output_outcome(lost) +
                                                    "; what else the run started is left running"
                                              : std::string(group.then));
    }
    QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper, 0,
                 "the keeper of the run, process %d, was lost (%s)%s%s %s", run.keeper, how,
                 reported, over ? ";" : ":", outcome.c_str());
    std::vector<Report> left = lost.left;
    left.insert(left.end(), lost.output_left.begin(), lost.output_left.end());
    for (size_t i = 0; i < left.size() && i < kMaxNamed; ++i)
        log_not_ended(left[i]);
    if (left.size() > kMaxNamed)
        log_not_ended({kMoreNotEnded, static_cast<int32_t>(left.size() - kMaxNamed), 0});
}

} // namespace qenagfw::run
