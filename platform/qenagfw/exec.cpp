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
// tree. A keeper that is lost (killed, or killed here past its bound, or
// ended without its last word) is logged, and the program and its process
// group are ended through the pidfd the keeper handed over (keeper.h); what
// of the group could not be ended is named, and the call returns at once.
//
// The framework's own children. Under the framework's main the agent is
// the subreaper of its runs (adopt_orphans): what a run leaves behind comes
// to the agent when its keeper ends, and a program whose keeper was lost
// stays the agent's unreaped child, so that its pid and its group's id
// cannot be given away while the agent signals them. The driver reaps what
// has ended (reap_orphans), but never a keeper a run still waits on, nor
// anything while a run's keeper has ended and its run is not over (its
// program may be among the orphans), nor while a keeper is being started
// (its pid is not known yet).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "fw_internal.h"
#include "keeper.h"
#include "pidfd.h"
#include "qenagfw.h"

namespace {

using namespace qenagfw::keeper;

// This side's log lines: its tag and the messages of what a cancelled run
// left behind.
constexpr char kExecTag[] = "QENAgExecInContainer2";
constexpr int kMsgNotEnded = 9002;
constexpr int kMsgKeeper = 9003;

struct Run {
    pid_t keeper = -1;     // until it is reaped
    pid_t owned = -1;      // the keeper's pid among the framework's children
    int keeper_pidfd = -1; // a handle on the keeper, where the kernel has them
    int out_fd = -1;       // read end of the program's stdout and stderr
    int report_fd = -1;    // read end of the report pipe
    int control_fd = -1;   // the agent's end of the control socket
    Report ended{};        // the program's kEnded or kNotStarted, once read
    bool done = false;     // the keeper's last word (kDone) came
    bool lost = false;     // the keeper was lost: the call is over
};

// --- The framework's own children ---

// Under its mutex: spawning counts the begin_spawn calls not yet ended, and
// keepers holds one entry for each run between its end_spawn and its
// forget_keeper (a run's keeper, once reaped and settled, may see its pid
// given to another run's keeper meanwhile: entries are the runs').
struct OwnChildren {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool managed = false; // adopt_orphans was called: this side does every wait
    int spawning = 0;     // keepers being started, whose pids are not known yet
    struct Keeper {
        const void* run;
        pid_t pid;
        bool settled; // its run reaps it, or gave up on it: not to be looked at
    };
    std::vector<Keeper> keepers; // of the runs not over
};

OwnChildren& own_children()
{
    static OwnChildren c;
    return c;
}

class OwnLock {
public:
    OwnLock() { pthread_mutex_lock(&own_children().mutex); }
    ~OwnLock() { pthread_mutex_unlock(&own_children().mutex); }
    OwnLock(const OwnLock&) = delete;
    OwnLock& operator=(const OwnLock&) = delete;
};

void begin_spawn()
{
    OwnLock lock;
    ++own_children().spawning;
}

// The keeper started (pid > 0) or not.
void end_spawn(Run& run, pid_t pid)
{
    OwnLock lock;
    OwnChildren& c = own_children();
    assert(c.spawning > 0);
    if (pid > 0) {
        c.keepers.push_back({&run, pid, false});
        run.owned = pid;
    }
    --c.spawning;
}

// The run reaps its keeper now, or gives up on it.
void settle_keeper(const Run& run)
{
    OwnLock lock;
    bool found = false;
    for (OwnChildren::Keeper& k : own_children().keepers)
        if (k.run == &run)
            k.settled = found = true;
    assert(found || run.owned <= 0);
    (void)found;
}

// The run is over: its keeper (reaped, or left) is none of the framework's.
void forget_keeper(Run& run)
{
    if (run.owned <= 0)
        return;
    OwnLock lock;
    std::vector<OwnChildren::Keeper>& ks = own_children().keepers;
    ks.erase(std::remove_if(ks.begin(), ks.end(),
                            [&](const OwnChildren::Keeper& k) { return k.run == &run; }),
             ks.end());
    run.owned = -1;
}

// Under the lock: whether the orphans may be reaped now, the first ended
// child having been looked at already (see reap_orphans).
bool orphans_reapable()
{
    const OwnChildren& c = own_children();
    if (c.spawning > 0)
        return false;
    for (const OwnChildren::Keeper& k : c.keepers) {
        if (k.settled)
            return false;
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(k.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return false; // it has ended: its run is about to settle it
    }
    return true;
}

// Whether program, whose keeper was lost, is this process's unreaped child
// that nothing but this side will reap: its pid, and so its group's id,
// stay its own until this side reaps it. Only under the framework's main,
// whose waits are all this side's; a live child only where the kernel does
// not reap ended children unseen (SIGCHLD ignored, or SA_NOCLDWAIT).
bool holds(pid_t program)
{
    if (!own_children().managed)
        return false;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    if (info.si_pid == program)
        return true; // ended, and unreaped
    struct sigaction chld = {};
    sigaction(SIGCHLD, nullptr, &chld);
    return chld.sa_handler != SIG_IGN && (chld.sa_flags & SA_NOCLDWAIT) == 0;
}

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
    else if (r.kind == kLeftUncounted)
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__,
                     kMsgNotEnded, 0,
                     "processes the run started outside its program's process group are left "
                     "running; they cannot be named (no /proc of this pid namespace shows them)");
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
        else
            log_not_ended(r);
    }
}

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

// How often the lost run's group is looked at while it ends.
constexpr long kGroupPollMillis = 10;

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

// How the program of a lost keeper and its group ended (keeper_lost).
struct LostRun {
    bool program_was_alive = false;
    bool program_alive = false; // still, at the end
    enum class Group { kNotSignalled, kUnseen, kSeen } group = Group::kNotSignalled;
    std::vector<Report> left; // kNotEnded records of the group's members left
};

// Ends the program of a lost keeper and its process group, without ever
// signalling a group whose id may have been given to another since: through
// the program's handle where the kernel can signal a group by it, else with
// kill(-program) only while the program is this process's unreaped child.
// Then waits kKillMillis at most for the group to end, and names what of it
// is left (through a /proc of this pid namespace, and only while the group
// id is known to be the program's).
LostRun end_lost_program(int pidfd, pid_t program)
{
    LostRun out;
    out.program_was_alive = handle_alive(pidfd);
    bool by_handle =
        qen::pidfd_send_signal(pidfd, SIGKILL, nullptr, qen::kPidfdSignalProcessGroup) == 0 ||
        (errno != EINVAL && errno != ENOSYS); // ESRCH: none left; EPERM: none this side may end
    qen::pidfd_send_signal(pidfd, SIGKILL);
    const long given_up = now_millis() + kKillMillis;
    // Without a group signal by handle, the group's id is the program's only
    // while this side holds the program unreaped.
    bool held = false;
    if (!by_handle) {
        handle_alive(pidfd, kKillMillis);
        held = holds(program);
        if (held)
            kill(-program, SIGKILL);
    }
    // Whether the group id still names the program's group: this side
    // holds the program, or the kernel still finds members of the group the
    // program's handle names (once none is left, none can join it again).
    const auto group_is_the_programs = [&] {
        if (held)
            return true;
        if (qen::pidfd_send_signal(pidfd, 0, nullptr, qen::kPidfdSignalProcessGroup) == 0)
            return true;
        return errno == EPERM;
    };
    if (by_handle || held) {
        const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc >= 0 && own_procfs(proc, getpid())) {
            out.group = LostRun::Group::kSeen;
            std::vector<pid_t> members;
            for (;;) {
                live_members(proc, program, members);
                if (!members.empty() && !group_is_the_programs())
                    members.clear(); // the group is gone: the id names another
                if (members.empty() || now_millis() >= given_up)
                    break;
                poll(nullptr, 0, static_cast<int>(kGroupPollMillis));
            }
            // Each one left gets a last SIGKILL, through a handle taken
            // before a last look at its group, whose error names it.
            for (pid_t pid : members) {
                const int fd = qen::pidfd_open(pid);
                if (fd < 0)
                    continue; // gone meanwhile
                char text[16];
                snprintf(text, sizeof text, "%d", static_cast<int>(pid));
                pid_t pgrp = 0;
                bool alive = false;
                if (group_of(proc, text, &pgrp, &alive) && alive && pgrp == program &&
                    group_is_the_programs()) {
                    const int error =
                        qen::pidfd_send_signal(fd, SIGKILL) == 0 ? 0 : errno;
                    out.left.push_back({kNotEnded, static_cast<int32_t>(pid), error});
                }
                close(fd);
            }
        } else {
            out.group = LostRun::Group::kUnseen;
            handle_alive(pidfd, kKillMillis);
        }
        if (proc >= 0)
            close(proc);
    }
    out.program_alive = handle_alive(pidfd, given_up - now_millis());
    // This side is done with the program: an ended one that came to it (the
    // agent is the subreaper of its runs) is reaped.
    siginfo_t info = {};
    if (own_children().managed &&
        waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == program)
        waitpid(program, nullptr, WNOHANG);
    return out;
}

// The keeper was lost: it ended without its last word (status, its wait
// status, where status_known), or was killed here past its bound
// (killed_here), before it could end the run. The program and its process
// group are ended (end_lost_program), and the log says exactly what was
// ended and names what was not. The call is over.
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
    pid_t program = -1;
    const int pidfd = run.control_fd >= 0 ? take_program_handle(run.control_fd, &program) : -1;
    std::string outcome;
    LostRun lost;
    if (pidfd < 0) {
        outcome = "its program could not be found; what the run started is left running";
    } else {
        lost = end_lost_program(pidfd, program);
        close(pidfd);
        const std::string prog = "its program, process " + std::to_string(program);
        const char* prog_end = lost.program_alive      ? "could not be ended"
                               : lost.program_was_alive ? "was ended"
                                                        : "had ended";
        const char* outside = "what the run started outside that group is left running";
        switch (lost.group) {
        case LostRun::Group::kSeen:
            if (lost.left.empty() && !lost.program_alive && lost.program_was_alive)
                outcome = prog + ", and the program's process group were ended; " + outside;
            else if (lost.left.empty())
                outcome = prog + ", " + prog_end + ", and the program's process group was ended; " +
                          outside;
            else
                outcome = prog + ", " + prog_end + "; of the program's process group, " +
                          std::to_string(lost.left.size()) +
                          " processes could not be ended (named below) and are left running, "
                          "and so is what the run started outside that group";
            break;
        case LostRun::Group::kUnseen:
            outcome = prog + ", " + prog_end +
                      "; the program's process group was sent SIGKILL, but what is left of it "
                      "cannot be seen here (no /proc of this pid namespace); " + outside;
            break;
        case LostRun::Group::kNotSignalled:
            outcome = prog + ", " + prog_end +
                      "; the program's process group was not signalled, as its id may have been "
                      "given to another group by now (this kernel cannot signal a group through "
                      "a process handle, and the program is not the agent's unreaped child): it "
                      "is left running, and so is what the run started outside it";
            break;
        }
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

// Reaps the keeper, whose report pipe has reached its end (so its exit is at
// hand), through its handle where there is one (an agent that ignores
// SIGCHLD has its ended children reaped unseen, and their pids given away);
// a keeper that did not end as it should is lost. Without its wait status
// (reaped unseen), its last word tells.
void reap_keeper(Run& run, bool killed_here)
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
    if (killed_here || !run.done)
        keeper_lost(run, status, status_known, killed_here);
    run.keeper = -1;
}

// Lets the keeper end within budget milliseconds (after the agent's word),
// logging what it reports meanwhile, and reaps it. A keeper still there
// then is killed (through its handle, or by its pid: its report pipe is
// open, so it has not ended and its pid is its own) and given a margin
// more; one that outlives even that is named and left.
void end_keeper(Run& run, long budget)
{
    bool ended = read_reports_until_end(run, now_millis() + budget);
    const bool killed_here = !ended;
    if (killed_here) {
        if (run.keeper_pidfd >= 0)
            qen::pidfd_send_signal(run.keeper_pidfd, SIGKILL);
        else
            kill(run.keeper, SIGKILL);
        ended = read_reports_until_end(run, now_millis() + kSlackMillis);
    }
    close_fd(run.report_fd);
    if (ended) {
        reap_keeper(run, killed_here);
        return;
    }
    settle_keeper(run);
    QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgKeeper, 0,
                 "the keeper of the run, process %d, did not end; it is left", run.keeper);
    keeper_lost(run, 0, true, true);
    run.keeper = -1;
}

// Cleanup handler of a cancelled caller: neither the program nor what it
// started may outlive the call. The end of the control socket without a
// release tells the keeper to end them all (the socket stays open for
// reading: the program's handle is in it, should the keeper be lost); what
// it could not end is logged, and the keeper is reaped, within the keeper's
// bound and a margin.
void drop_run(void* arg)
{
    qenagfw::NoCancel nc;
    auto* run = static_cast<Run*>(arg);
    close_fd(run->out_fd);
    if (run->control_fd >= 0)
        shutdown(run->control_fd, SHUT_WR);
    if (run->keeper > 0 && run->report_fd >= 0)
        end_keeper(*run, kGraceMillis + kKillMillis + kSlackMillis);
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
// (see keeper.h); its pid, or -1 with errno set.
pid_t spawn_keeper(const char* exe, char* const* argv, const int (&keeper_ends)[3])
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

// Reads the keeper's report of the program's end into run.ended, or
// deals with a keeper lost without one (the report pipe's end). Blocks
// until one of the two (a cancellation point, as waitpid was).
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
    if (run.ended.kind == 0 && run.report_fd >= 0)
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
    }

    int result = 0;
    pthread_cleanup_push(drop_run, &run);
    {
        qenagfw::NoCancel nc;
        begin_spawn();
        pid_t pid = spawn_keeper(program.c_str(), argv, keeper_ends);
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
        errno = e;
    }
    pthread_cleanup_pop(0);
    return result;
}

namespace qenagfw {

void adopt_orphans()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    OwnLock lock;
    own_children().managed = true;
}

void reap_orphans()
{
    OwnLock lock;
    if (!own_children().managed)
        return;
    for (;;) {
        // The first ended child is looked at before the runs are: a
        // program whose keeper was lost comes to this process only once
        // that keeper has ended (both in one step of the kernel's), so that
        // a run whose keeper is still alive has no program here.
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 || info.si_pid == 0)
            return;
        if (!orphans_reapable())
            return;
        waitid(P_PID, static_cast<id_t>(info.si_pid), &info, WEXITED | WNOHANG | __WALL);
    }
}

} // namespace qenagfw
