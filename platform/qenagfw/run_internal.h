// What the parts of a program run share: the call itself (exec.cpp: the
// keeper's spawn, the output and the report, the release or the cancel),
// the run's cgroup (run_cgroup.cpp), what is done when its keeper is lost
// (lost_run.cpp), and the register of
// the framework's own children with the reaping of what comes to an agent
// that is the first process of its pid namespace (own_children.cpp).
#ifndef QEN_QENAGFW_RUN_INTERNAL_H
#define QEN_QENAGFW_RUN_INTERNAL_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "keeper.h"

namespace qenagfw::run {

// This side's log lines: their tag, and the messages of what a run left
// behind and of a keeper that did not end as it should.
constexpr char kExecTag[] = "QENAgExecInContainer2";
constexpr int kMsgNotEnded = 9002;
constexpr int kMsgKeeper = 9003;
constexpr int kMsgRunWay = 9004;

// One call of QENAgExecInContainer2, on its caller's stack (its cleanup
// handler gets a pointer to it).
struct Run {
    pid_t keeper = -1;     // until it is reaped
    pid_t owned = -1;      // the keeper's pid in the register of own children
    int keeper_pidfd = -1; // a handle on the keeper, where the kernel has them
    int out_fd = -1;       // read end of the program's stdout and stderr
    int cgroup = -1;       // the run's cgroup (O_DIRECTORY), where it has one
    std::string cgroup_path;    // its folder, for the log
    std::string cgroup_ns_path; // its path as /proc/<pid>/cgroup shows it to the agent
    ino_t cgroup_home = 0;      // the agent's home it lies in (run_cgroup.cpp)
    unsigned long cgroup_n = 0; // its number there
    bool cgroup_killed = false; // its cgroup.kill was written
    int report_fd = -1;    // read end of the report pipe
    int control_fd = -1;   // the agent's end of the control socket
    keeper::Report ended{}; // the program's kEnded or kNotStarted, once read
    bool done = false;      // the keeper's last word (kDone) came
    bool lost = false;      // the keeper was lost: the call is over
    bool cancelled = false; // the caller was cancelled: nothing of the run may outlive it
};

// --- own_children.cpp: the register of the runs' keepers ---
// A keeper is registered from its spawn (begin_spawn, before its pid is
// known, then end_spawn) until its run is over (forget_keeper); its run
// settles it (settle_keeper) before it reaps it or gives up on it.
void begin_spawn();
void end_spawn(Run& run, pid_t pid);
void settle_keeper(const Run& run);
void forget_keeper(Run& run);
// The register's part of the framework's fork handlers (run_cgroup.cpp).
void children_fork_prepare();
void children_fork_parent();
void children_fork_child();

// --- run_cgroup.cpp: the run's cgroup, where the agent can make one ---
// The framework's main, as the agent starts: looks at the way runs are
// kept (a cgroup each, or the fallback), logs it with why, and sweeps what
// agents that no longer run left in the agent's cgroup.
void choose_and_log_way();
// Makes the run's cgroup (run.cgroup, at kFirstFree or above) in the
// agent's cgroup at this call, where it can; otherwise run.cgroup stays -1
// (the fallback), and the log says why when the reason is new.
void make_run_cgroup(Run& run);
// The run's cgroup's path, for the log.
std::string run_cgroup_path(const Run& run);
// Kills the run's cgroup with everything below it (run.cgroup open, not
// killed yet) and waits kKillMillis at most until it is empty. How many
// processes are left in its subtree, the first kMaxNamed of them in named
// (kNotEnded records).
size_t kill_run_cgroup(Run& run, std::vector<keeper::Report>& named);
// Closes the run's cgroup and removes it with the empty cgroups below it;
// what holds processes stays for a later sweep. Nothing when the run has
// none.
void release_run_cgroup(Run& run);
// Removes what runs left that has become empty, this agent's homes in
// cgroups it has left once empty, and what agents that no longer run left
// in its cgroup (each cycle).
void sweep_run_cgroups();

// --- lost_run.cpp ---
// The path of the "0::" line of a /proc/<pid>/cgroup text (the process's
// cgroup in the reader's cgroup namespace); empty when there is none.
std::string cgroup2_path_in(const std::string& text);

// The log line of a process the run could not end (kNotEnded, named with
// its user and command where this pid namespace's /proc shows it, else
// only counted; kMoreNotEnded or kLeftUncounted).
void log_not_ended(const keeper::Report& r);
// The log lines of what a run left: named (at most kMaxNamed records), and
// how many more there are of count; where no /proc of this pid namespace
// shows them, how many there are and that they cannot be named.
void log_left(const std::vector<keeper::Report>& named, size_t count);
// The keeper ended without its last word (status: its wait status, where
// status_known), or has not ended within its bound (past_bound: it still
// lives, and is killed here once what its run may not leave is ended, so
// that its program stays unreaped meanwhile). Ends what the run may not
// leave (lost_run.cpp says what) and logs it. The call is over (run.lost).
void keeper_lost(Run& run, int status, bool status_known, bool past_bound);

} // namespace qenagfw::run

#endif
