// What the three parts of a program run share: the call itself (exec.cpp:
// the keeper's spawn, the output and the report, the release or the cancel),
// what is done when its keeper is lost (lost_run.cpp), and the register of
// the framework's own children with the reaping of what comes to an agent
// that is the first process of its pid namespace (own_children.cpp).
#ifndef QEN_QENAGFW_RUN_INTERNAL_H
#define QEN_QENAGFW_RUN_INTERNAL_H

#include <sys/types.h>

#include "keeper.h"

namespace qenagfw::run {

// This side's log lines: their tag, and the messages of what a run left
// behind and of a keeper that did not end as it should.
constexpr char kExecTag[] = "QENAgExecInContainer2";
constexpr int kMsgNotEnded = 9002;
constexpr int kMsgKeeper = 9003;

// One call of QENAgExecInContainer2, on its caller's stack (its cleanup
// handler gets a pointer to it).
struct Run {
    pid_t keeper = -1;     // until it is reaped
    pid_t owned = -1;      // the keeper's pid in the register of own children
    int keeper_pidfd = -1; // a handle on the keeper, where the kernel has them
    int out_fd = -1;       // read end of the program's stdout and stderr
    int out_pipe = -1;     // once cancelled: a handle (O_PATH) of that pipe, its read end closed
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

// --- lost_run.cpp ---
// The log line of a process the run could not end (kNotEnded,
// kMoreNotEnded or kLeftUncounted).
void log_not_ended(const keeper::Report& r);
// A handle (O_PATH, close-on-exec) of the pipe whose read end is out_fd,
// which does not read it: the pipe stays the same once that end is closed,
// and its read end can be opened again from it. -1 when there is none (no
// /proc).
int output_pipe_handle(int out_fd);
// The keeper ended without its last word (status: its wait status, where
// status_known), or has not ended within its bound (past_bound: it still
// lives, and is killed here once what its run may not leave is ended, so
// that its program stays unreaped meanwhile). Ends what the run may not
// leave (lost_run.cpp says what) and logs it. The call is over (run.lost).
void keeper_lost(Run& run, int status, bool status_known, bool past_bound);

} // namespace qenagfw::run

#endif
