// The framework's own children: the keepers of the runs, each reaped by its
// own run through its handle (or its pid), and nothing else.
//
// The agent is not a subreaper: what a run leaves behind when its keeper
// ends goes to the first process of the pid namespace (init), as does the
// program of a keeper that is lost, and a child that the agent's own code
// starts (fork, system, popen, posix_spawn) keeps its exit status for that
// code, whenever it collects it. The framework never waits for any child
// but a keeper, by its handle or pid.
//
// Only an agent that is itself the first process of its pid namespace (a
// container's entry point) gets every orphan of the namespace, whatever it
// does; there the driver reaps every ended child (reap_orphans), so that
// none is left a zombie: never a keeper a run still waits on, nor anything
// while a run's keeper has ended and that run is not over (its program may
// be among the ended children), nor while a keeper is being started (its
// pid is not known yet). qenagfw.h says what such an agent's own code may
// rely on.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <vector>

#include "fw_internal.h"
#include "run_internal.h"

namespace qenagfw::run {
namespace {

// Under its mutex: spawning counts the begin_spawn calls not yet ended, and
// keepers holds one entry for each run between its end_spawn and its
// forget_keeper (a run's keeper, once reaped and settled, may see its pid
// given to another run's keeper meanwhile: entries are the runs').
struct OwnChildren {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool first_process = false; // the agent is pid 1 of its namespace: it reaps orphans
    int spawning = 0;           // keepers being started, whose pids are not known yet
    struct Keeper {
        const void* run;
        pid_t pid;
        bool settled; // its run reaps it, or gave up on it: not to be looked at
    };
    std::vector<Keeper> keepers; // of the runs not over
};

// Never destroyed (a call of another thread may still use it as the
// process ends).
OwnChildren& own_children()
{
    static OwnChildren* c = new OwnChildren;
    return *c;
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

} // namespace

void children_fork_prepare()
{
    pthread_mutex_lock(&own_children().mutex);
}

void children_fork_parent()
{
    pthread_mutex_unlock(&own_children().mutex);
}

// A child forked without exec has none of its parent's keepers (they are
// not its children), and none being started.
void children_fork_child()
{
    OwnChildren& c = own_children();
    c.keepers.clear();
    c.spawning = 0;
    pthread_mutex_unlock(&c.mutex);
}

void begin_spawn()
{
    MutexLock lock(own_children().mutex);
    ++own_children().spawning;
}

// The keeper started (pid > 0) or not.
void end_spawn(Run& run, pid_t pid)
{
    MutexLock lock(own_children().mutex);
    OwnChildren& c = own_children();
    assert(c.spawning > 0);
    if (pid > 0) {
        c.keepers.push_back({&run, pid, false});
        run.owned = pid;
    }
    --c.spawning;
}

void settle_keeper(const Run& run)
{
    MutexLock lock(own_children().mutex);
    bool found = false;
    for (OwnChildren::Keeper& k : own_children().keepers)
        if (k.run == &run)
            k.settled = found = true;
    assert(found || run.owned <= 0);
    (void)found;
}

void forget_keeper(Run& run)
{
    if (run.owned <= 0)
        return;
    MutexLock lock(own_children().mutex);
    std::vector<OwnChildren::Keeper>& ks = own_children().keepers;
    ks.erase(std::remove_if(ks.begin(), ks.end(),
                            [&](const OwnChildren::Keeper& k) { return k.run == &run; }),
             ks.end());
    run.owned = -1;
}

} // namespace qenagfw::run

namespace qenagfw {

void note_first_process()
{
    MutexLock lock(run::own_children().mutex);
    run::own_children().first_process = getpid() == 1;
}

void reap_orphans()
{
    MutexLock lock(run::own_children().mutex);
    if (!run::own_children().first_process)
        return;
    for (;;) {
        // The first ended child is looked at before the runs are: a
        // program whose keeper was lost comes to this process only once
        // that keeper has ended (both in one step of the kernel's), so that
        // a run whose keeper is still alive has no program here.
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 || info.si_pid == 0)
            return;
        if (!run::orphans_reapable())
            return;
        waitid(P_PID, static_cast<id_t>(info.si_pid), &info, WEXITED | WNOHANG | __WALL);
    }
}

} // namespace qenagfw
