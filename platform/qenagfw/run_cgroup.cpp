// The cgroup of each program run: where the agent can make cgroups, every
// call of QENAgExecInContainer2 runs in one of its own, and a cancel ends
// exactly what is in it.
//
// The way is chosen once: by the framework's main when the agent starts,
// which logs it then with why, or else at the first program run of code
// that calls the framework without its main (a unit test of a monitor,
// which reads its log line by line: the way is not logged there):
//   - the cgroup2 hierarchy: /sys/fs/cgroup where it is itself cgroup2,
//     else /sys/fs/cgroup/unified (a hybrid host);
//   - the agent's own cgroup in it: the "0::" line of /proc/self/cgroup;
//   - a cgroup.procs there this process may write, and a cgroup that can be
//     made and removed under the agent's own and has the kernel's
//     cgroup.kill (Linux 5.14; a probe).
// Where any of it is missing, every call takes the fallback (its program's
// process group; lost_run.cpp) and the log says why.
//
// A run's cgroup is "qenagfw-<agent pid>-<tag>-<n>" under the agent's own
// cgroup (tag: eight hex digits drawn once per agent, so that agents of the
// same pid, such as the first processes of several pid namespaces, never
// meet on a name),
// made before the keeper starts; the keeper moves itself into it as its
// very first act (keeper.h), before it starts the program, so that every
// process of the run is made inside it. A mkdir refused at some call makes
// that call take the fallback (logged).
//
// Ending a run (a cancel, a lost keeper): "1" to its cgroup.kill, whatever
// became of its keeper, and a wait of kKillMillis at most until its
// cgroup.events says "populated 0" (what the kernel's kill passes over, a
// process whose main thread has ended, gets SIGKILL through a handle of
// its own, keeper.h's signal_cgroup_members); what is still in it then is
// named from
// its cgroup.procs (pid, user, command: kMaxNamed of them, then how many
// more). Nothing outside the cgroup is signalled.
//
// A finished call leaves what it left: its cgroup is not killed. A run's
// cgroup is removed once it is empty: at the call's end, else at each later
// sweep (each cycle, and the agent's end); one that still holds a finished
// call's daemons stays until they have ended.
//
// Thread safety: every function may be called from any thread; the way and
// the cgroups kept for a later sweep are under one mutex.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "fw_internal.h"
#include "pidfd.h"
#include "qenagfw.h"
#include "run_internal.h"

#ifndef CGROUP2_SUPER_MAGIC
#define CGROUP2_SUPER_MAGIC 0x63677270
#endif

namespace qenagfw::run {
namespace {

using namespace qenagfw::keeper;

// Where a cgroup2 hierarchy is looked for: the unified mount first, then
// a hybrid host's.
constexpr const char* kHierarchies[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};

// The longest /proc/self/cgroup read (one line per v1 hierarchy: some
// hundreds of bytes on today's hosts).
constexpr size_t kSelfCgroupMax = 16384;
// The longest cgroup.events read ("populated 0\nfrozen 0\n").
constexpr size_t kEventsMax = 256;
// How often a killed cgroup is looked at until it is empty.
constexpr long kEmptyPollMillis = 5;
// How long a killed cgroup is given before what is still in it is killed
// process by process.
constexpr long kOneByOneMillis = 50;
// How many names a run's cgroup may try, past those taken already.
constexpr int kNameTries = 16;

struct Way {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool chosen = false;
    bool on = false;            // runs have cgroups of their own
    std::string parent_path;    // the agent's own cgroup, when the way is on (no descriptor
                                // of it is kept: the agent's descriptors are its own code's)
    std::string why;            // why the fallback, when the way is off
    unsigned long made = 0;     // run cgroups made so far (their names' counter)
    char prefix[48] = {};       // "qenagfw-<pid>-<tag>" of the run cgroups' names
    std::vector<std::string> kept; // run cgroups left populated, for a later sweep
};

Way& way()
{
    static Way w;
    return w;
}

// The agent's own cgroup's path in the cgroup2 hierarchy ("/" for its
// root), from /proc/self/cgroup; empty when it has no "0::" line.
std::string own_cgroup_path()
{
    const int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text(kSelfCgroupMax, '\0');
    const ssize_t n = read_full(fd, text.data(), text.size());
    close(fd);
    if (n <= 0)
        return "";
    text.resize(static_cast<size_t>(n));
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

// Under the lock: chooses the way (see the file's comment).
void choose_way()
{
    Way& w = way();
    if (w.chosen)
        return;
    w.chosen = true;
#ifdef QEN_TEST_HOOKS
    if (getenv("QEN_TEST_NO_CGROUP") != nullptr) {
        w.why = "the cgroup way is turned off for a test (QEN_TEST_NO_CGROUP)";
        return;
    }
#endif
    const char* mount = nullptr;
    for (const char* m : kHierarchies) {
        struct statfs fs;
        if (statfs(m, &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC) {
            mount = m;
            break;
        }
    }
    if (mount == nullptr) {
        w.why = "no cgroup2 hierarchy is mounted at /sys/fs/cgroup or /sys/fs/cgroup/unified";
        return;
    }
    const std::string own = own_cgroup_path();
    if (own.empty() || own[0] != '/') {
        w.why = "/proc/self/cgroup shows no cgroup2 line for this process";
        return;
    }
    const std::string path = std::string(mount) + (own == "/" ? "" : own);
    const int parent = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        w.why = "the agent's own cgroup " + path + " cannot be opened: " + strerrordesc_np(errno);
        return;
    }
    const auto refuse = [&](const std::string& why) {
        w.why = why;
        close(parent);
    };
    if (faccessat(parent, "cgroup.procs", W_OK, AT_EACCESS) != 0)
        return refuse("this process may not move processes in " + path + ": " +
                      strerrordesc_np(errno));
    uint32_t tag = 0;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag))
        tag = static_cast<uint32_t>(now_millis()) ^ static_cast<uint32_t>(getpid());
    snprintf(w.prefix, sizeof w.prefix, "qenagfw-%d-%08x", static_cast<int>(getpid()), tag);
    char probe[64];
    snprintf(probe, sizeof probe, "%s-probe", w.prefix);
    if (mkdirat(parent, probe, 0755) != 0 && errno != EEXIST)
        return refuse("no cgroup can be made under " + path + ": " + strerrordesc_np(errno));
    // A cgroup below the root has cgroup.kill where the kernel has it (the
    // root has none).
    const std::string kill_file = std::string(probe) + "/cgroup.kill";
    const bool can_kill = faccessat(parent, kill_file.c_str(), F_OK, 0) == 0;
    if (unlinkat(parent, probe, AT_REMOVEDIR) != 0)
        return refuse("a cgroup made under " + path + " cannot be removed: " +
                      strerrordesc_np(errno));
    if (!can_kill)
        return refuse("the kernel has no cgroup.kill (Linux 5.14 and later have it)");
    close(parent);
    w.on = true;
    w.parent_path = path;
}

// Under the lock: logs the way chosen.
void log_way()
{
    const Way& w = way();
    if (w.on)
        QENAgLogMsg1(0, kExecTag, qenagfw::kLogFile, __LINE__, kMsgRunWay, 0,
                     "each program run has a cgroup of its own under %s (%s-<n>); a cancel "
                     "kills the run's cgroup",
                     w.parent_path.c_str(), w.prefix);
    else
        QENAgLogMsg1(0, kExecTag, qenagfw::kLogFile, __LINE__, kMsgRunWay, 0,
                     "program runs have no cgroup of their own (%s): a cancel ends the run's "
                     "program and its process group",
                     w.why.c_str());
}

// Whether the cgroup's events show it empty: "populated 0". Unreadable
// events count as empty (the cgroup is gone).
bool cgroup_empty(int cgroup)
{
    const int fd = openat(cgroup, "cgroup.events", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char text[kEventsMax];
    const ssize_t n = read_full(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return true;
    text[n] = '\0';
    const char* p = strstr(text, "populated ");
    return p == nullptr || p[strlen("populated ")] == '0';
}

// Test builds: QEN_TEST_CGROUP_REFUSED_AT=N makes the N-th run cgroup's
// mkdir fail (EACCES), as a hierarchy that refuses a new cgroup at some call.
bool refused_for_test([[maybe_unused]] unsigned long n)
{
#ifdef QEN_TEST_HOOKS
    const char* at = getenv("QEN_TEST_CGROUP_REFUSED_AT");
    if (at != nullptr && strtoul(at, nullptr, 10) == n) {
        errno = EACCES;
        return true;
    }
#endif
    return false;
}

// Test builds: QEN_TEST_CGROUP_GONE_AT=N removes the N-th run cgroup once
// it is made and opened, before its keeper starts (as a clean-up from
// outside the agent would): the keeper's move into it is refused.
void gone_for_test([[maybe_unused]] unsigned long n, [[maybe_unused]] const std::string& dir)
{
#ifdef QEN_TEST_HOOKS
    const char* at = getenv("QEN_TEST_CGROUP_GONE_AT");
    if (at != nullptr && strtoul(at, nullptr, 10) == n)
        rmdir(dir.c_str());
#endif
}

} // namespace

void choose_and_log_way()
{
    MutexLock lock(way().mutex);
    assert(!way().chosen); // once, before any program run
    choose_way();
    log_way();
}

void make_run_cgroup(Run& run)
{
    Way& w = way();
    MutexLock lock(way().mutex);
    choose_way();
    if (!w.on)
        return;
    // A name an earlier agent of the same pid left (its run's leftovers
    // still in it) is passed over for the next.
    std::string dir;
    bool made = false;
    for (int tries = 0; !made && tries < kNameTries; ++tries) {
        snprintf(run.cgroup_name, sizeof run.cgroup_name, "%s-%lu", w.prefix, ++w.made);
        dir = w.parent_path + "/" + run.cgroup_name;
        made = !refused_for_test(w.made) && mkdir(dir.c_str(), 0755) == 0;
        if (!made && errno != EEXIST)
            break;
    }
    int fd = -1;
    if (made) {
        fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && fd < kFirstFree) {
            const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
            close(fd);
            fd = high;
        }
        if (fd < 0) {
            const int e = errno;
            rmdir(dir.c_str());
            errno = e;
        }
    }
    if (fd < 0) {
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__, kMsgRunWay, 0,
                     "the run's cgroup %s/%s could not be made: %s; this run has none (a cancel "
                     "ends its program and its process group)",
                     w.parent_path.c_str(), run.cgroup_name, strerrordesc_np(errno));
        run.cgroup_name[0] = '\0';
        return;
    }
    run.cgroup = fd;
    gone_for_test(w.made, dir);
}

std::string run_cgroup_path(const Run& run)
{
    MutexLock lock(way().mutex);
    return way().parent_path + "/" + run.cgroup_name;
}

size_t kill_run_cgroup(Run& run, std::vector<Report>& named)
{
    assert(run.cgroup >= 0 && !run.cgroup_killed);
    run.cgroup_killed = true;
    const int kill_fd = openat(run.cgroup, "cgroup.kill", O_WRONLY | O_CLOEXEC);
    if (kill_fd >= 0) {
        ssize_t n;
        do
            n = write(kill_fd, "1", 1);
        while (n < 0 && errno == EINTR);
        close(kill_fd);
    }
    const long given_up = now_millis() + kKillMillis;
    const long one_by_one = now_millis() + kOneByOneMillis;
    bool each_killed = false;
    while (!cgroup_empty(run.cgroup) && now_millis() < given_up) {
        if (!each_killed && now_millis() >= one_by_one) {
            signal_cgroup_members(run.cgroup, SIGKILL, -1, [](pid_t) { return true; });
            each_killed = true;
        }
        poll(nullptr, 0, static_cast<int>(kEmptyPollMillis));
    }
    named.clear();
    if (cgroup_empty(run.cgroup))
        return 0;
    const long left = each_cgroup_member(run.cgroup, [&](pid_t pid) {
        if (named.size() < kMaxNamed)
            named.push_back({kNotEnded, static_cast<int32_t>(pid), 0});
    });
    return left < 0 ? 0 : static_cast<size_t>(left);
}

void release_run_cgroup(Run& run)
{
    if (run.cgroup < 0)
        return;
    close(run.cgroup);
    run.cgroup = -1;
    Way& w = way();
    MutexLock lock(way().mutex);
    const std::string dir = w.parent_path + "/" + run.cgroup_name;
    if (rmdir(dir.c_str()) != 0 && errno != ENOENT)
        w.kept.emplace_back(run.cgroup_name);
    run.cgroup_name[0] = '\0';
}

void sweep_run_cgroups()
{
    Way& w = way();
    MutexLock lock(way().mutex);
    if (!w.on)
        return;
    w.kept.erase(std::remove_if(w.kept.begin(), w.kept.end(),
                                [&](const std::string& name) {
                                    const std::string dir = w.parent_path + "/" + name;
                                    return rmdir(dir.c_str()) == 0 || errno == ENOENT;
                                }),
                 w.kept.end());
}

} // namespace qenagfw::run
