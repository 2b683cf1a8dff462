// The cgroup of each program run: where the agent can make cgroups, every
// call of QENAgExecInContainer2 runs in one of its own, and a cancel ends
// exactly what is in it and below it.
//
// Where (looked at for every call): the agent's cgroup is the one its
// calling thread is in at that call (the thread the keeper is forked from),
// the "0::" line of /proc/thread-self/cgroup (a path in the agent's cgroup
// namespace), found in a cgroup2 mount the agent sees: the mount's root in
// the same namespace (the root field of /proc/thread-self/mountinfo) must
// hold that path, and the directory is the mount point joined with the
// rest of the path. The directory found is taken only when its cgroup.procs
// lists the agent and the agent may move processes there. Where any of it
// fails (the agent's cgroup lies outside every mount it sees: a cgroup
// namespace of its own under the host's mount, say), that call runs the
// fallback way (its program's process group; lost_run.cpp) and no cgroup is
// made anywhere. Both files are opened and read at every call (a
// descriptor held from earlier would show the process that opened it: a
// parent, for a child forked without exec, and never another thread's
// cgroup). What a look found is kept for the next calls while both read
// the same: the same path in the same mounts (mount ids are never reused
// while mounted) names the same directory, which cannot be removed while
// the agent is in it.
//
// Homes: the agent's runs lie in a cgroup of its own, its home,
// "qenagfw-<agent pid>-<tag>" under the agent's cgroup (tag: eight hex
// digits drawn per agent, so that agents of the same pid, such as the
// first processes of several pid namespaces, never meet on a name), and
// each run is "<home>/<n>". The agent holds an exclusive flock on each of
// its homes (a descriptor opened O_CLOEXEC) for its whole life: the lock,
// not the name, says that the home's agent runs (the kernel frees it the
// moment the agent ends, however it ends; a child the agent forks without
// exec closes its copies at once and drops its parent's homes: a fork
// handler, pthread_atfork). A home is made at the
// first call in each cgroup the agent finds itself in; one removed from
// outside is made anew; one the kernel refuses runs in gives that call the
// fallback, logged.
//
// A run's cgroup is made before the keeper starts; the keeper moves itself
// into it as its very first act (keeper.h), before it starts the program,
// so that every process of the run is made inside it. A run is the
// cgroup's whole subtree: what a script (root, or a user the cgroup is
// delegated to) makes below it and moves there is still the run.
//
// Ending a run (a cancel, a lost keeper): "1" to its cgroup.kill (the
// kernel kills the whole subtree), whatever became of its keeper, and a
// wait of kKillMillis at most until its cgroup.events says "populated 0"
// (what the kernel's kill passes over, a process whose main thread has
// ended, gets SIGKILL through a handle of its own, keeper.h's
// signal_cgroup_members); what is still in the subtree then is named from
// the subtree's cgroup.procs (pid, user, command: kMaxNamed of them, then
// how many more). Nothing outside the subtree is signalled.
//
// A finished call leaves what it left: its cgroup is not killed. Removal:
// a run's cgroup is removed at the call's end once nothing uses it, with
// the cgroups below it, deepest first: only a cgroup whose events say
// "populated 0" is looked into, so one that holds processes stays with
// every cgroup below it (what runs there may move into them later). The
// agent's sweep (as it starts, after each cycle) removes so its runs'
// cgroups that have become empty and the homes it made in cgroups it has
// since left, once empty; and, in the cgroup the agent is in, every other
// agent's home whose lock it can take (that agent no longer runs): its
// runs so, then the home when it is empty. A home whose lock is held is
// never touched, wherever it lies (an agent that a run started has its
// home inside that run). Run cgroups of the earlier layout
// ("qenagfw-<pid>-<tag>-<n>" directly under an agent's cgroup) hold no
// lock, and no sweep touches them. As the agent's process ends, its empty
// homes are removed.
//
// Thread safety: every function may be called from any thread; the homes,
// the look kept and the runs in flight are under one mutex, which a fork
// takes too, so that the child finds them whole and the mutex free.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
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

// The longest /proc/thread-self/cgroup read (one line per v1 hierarchy: some
// hundreds of bytes on today's hosts).
constexpr size_t kSelfCgroupMax = 16384;
// The longest /proc/thread-self/mountinfo read (some 150 bytes a mount: room for
// tens of thousands of mounts).
constexpr size_t kMountinfoMax = 8 << 20;
// The bytes read from a /proc file at once.
constexpr size_t kReadChunk = 16384;
// The longest cgroup.events read ("populated 0\nfrozen 0\n").
constexpr size_t kEventsMax = 256;
// How often a killed cgroup is looked at until it is empty.
constexpr long kEmptyPollMillis = 5;
// How long a killed cgroup is given before what is still in it is killed
// process by process.
constexpr long kOneByOneMillis = 50;
// How many names a run's cgroup may try in its home, past those taken.
constexpr int kNameTries = 16;
// How many times a home is tried (a name another agent's sweep took
// meanwhile, a lock another holds) before the call takes the fallback.
constexpr int kHomeTries = 8;
// The homes an agent may hold at once (one per cgroup it has been in whose
// home is not empty yet).
constexpr size_t kMaxHomes = 64;
// A home's name: "qenagfw-" then the pid, "-" and the tag's hex digits.
constexpr char kHomePrefix[] = "qenagfw-";
constexpr size_t kTagDigits = 8;

// What a look at where the agent is found.
struct Where {
    bool on = false;
    std::string ns_path;   // the agent's cgroup as /proc/thread-self/cgroup shows it
    std::string path;      // its directory, when on
    dev_t dev = 0;         // and its identity
    ino_t ino = 0;
    std::string why;       // why the fallback, when not on
};

// A home of this agent's (see the file's comment).
struct Home {
    int fd = -1;             // O_DIRECTORY, flock(LOCK_EX) held
    pid_t owner = 0;         // the process that opened it
    dev_t dev = 0;
    ino_t ino = 0;
    ino_t parent_ino = 0;    // the agent's cgroup it lies in (same dev)
    std::string parent_path; // that cgroup's directory, for the log
    std::string parent_ns;   // and its path in the agent's cgroup namespace
    std::string name;
};

struct ActiveRun {
    ino_t home;
    unsigned long n;
};

struct Way {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool started = false;       // a way was chosen (logged or not) once
    std::string logged;         // the key of the way last logged (or chosen, unlogged)
    bool looked = false;        // a look is kept:
    std::string seen_cgroup;    // what /proc/thread-self/cgroup and
    std::string seen_mounts;    // /proc/thread-self/mountinfo read then,
    Where where;                // and what it found
    uint32_t tag = 0;
    unsigned long made = 0;     // run cgroups made so far (their names' counter)
    std::vector<Home> homes;
    std::vector<ActiveRun> active; // runs whose calls are not over
};

// Never destroyed: the homes are removed as the process ends
// (remove_homes_at_exit), after static objects may have gone.
Way& way()
{
    static Way* w = new Way;
    return *w;
}

// --- The fork handlers: a child forked without exec finds the framework's
// state whole, its mutexes free, and keeps no home's lock ---
// A fork takes the mutexes of the runs' state (the homes and runs here, the
// register of the keepers), the log's, and those of the entry points and
// the cookies, in the order a call takes them (one that logs does so under
// the first; none is taken under the last two), having made each object, so
// that none is halfway made or changed in the child. No code of the
// framework forks while it holds one of them: its keepers start with
// posix_spawn, which runs no fork handler.

void fork_prepare()
{
    pthread_mutex_lock(&way().mutex);
    children_fork_prepare();
    qenagfw::log_fork_prepare();
    qenagfw::api_fork_prepare();
}

void fork_parent()
{
    qenagfw::api_fork_parent();
    qenagfw::log_fork_parent();
    children_fork_parent();
    pthread_mutex_unlock(&way().mutex);
}

// In the child only this thread runs. It closes its copies of the homes'
// descriptors (the parent keeps its own, and so its locks) and drops the
// homes and the parent's calls: its first call makes a home of its own.
void fork_child()
{
    qenagfw::api_fork_child();
    qenagfw::log_fork_child();
    children_fork_child();
    Way& w = way();
    for (Home& h : w.homes)
        if (h.fd >= 0)
            close(h.fd);
    w.homes.clear();
    w.active.clear();
    pthread_mutex_unlock(&w.mutex);
}

// As the library loads, before any call.
__attribute__((constructor)) void guard_forks()
{
    pthread_atfork(fork_prepare, fork_parent, fork_child);
}

// Under the lock: closes a home's descriptor (its lock goes with it).
void close_home(Home& home)
{
    if (home.owner != getpid()) // inherited through a fork that ran no fork handler
        return;
    close(home.fd);
    home.fd = -1;
}

// --- Reading the agent's place ---

// The whole of a /proc file into out (at most max bytes); false with errno
// set when it cannot be read, or is longer (EFBIG).
bool read_proc_file(const char* path, size_t max, std::string& out)
{
    out.clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (;;) {
        const size_t at = out.size();
        if (at >= max) {
            ok = false;
            errno = EFBIG;
            break;
        }
        out.resize(at + std::min(kReadChunk, max - at));
        const ssize_t n = read(fd, out.data() + at, out.size() - at);
        if (n < 0 && errno == EINTR) {
            out.resize(at);
            continue;
        }
        out.resize(at + static_cast<size_t>(n > 0 ? n : 0));
        if (n <= 0) {
            ok = n == 0;
            break;
        }
    }
    const int e = errno;
    close(fd);
    errno = e;
    return ok;
}

// A field of /proc/thread-self/mountinfo with its escapes (\ooo) undone.
std::string unescaped(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct Mount {
    std::string root;  // the mount's root in the reader's cgroup namespace
    std::string point; // where it is mounted
    bool cgroup2 = false;
};

// The mounts of a /proc/thread-self/mountinfo text, in its order (mounts made
// later come later).
std::vector<Mount> parse_mounts(const std::string& text)
{
    std::vector<Mount> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields;
        for (size_t f = 0; f < line.size();) {
            size_t sp = line.find(' ', f);
            if (sp == std::string::npos)
                sp = line.size();
            fields.push_back(line.substr(f, sp - f));
            f = sp + 1;
        }
        // id parent major:minor root point options [optional...] - type ...
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 5 || dash + 1 >= fields.size())
            continue;
        out.push_back({unescaped(fields[3]), unescaped(fields[4]), fields[dash + 1] == "cgroup2"});
    }
    return out;
}

// Whether a path has a ".." component.
bool climbs(const std::string& path)
{
    return path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
           (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

// The rest of path below root (both absolute, in one namespace), "" for
// root itself; false when path does not lie under root.
bool below(const std::string& path, const std::string& root, std::string* rest)
{
    if (climbs(path) || climbs(root))
        return false;
    if (root == "/") {
        *rest = path == "/" ? "" : path;
        return true;
    }
    if (path == root) {
        *rest = "";
        return true;
    }
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
        *rest = path.substr(root.size());
        return true;
    }
    return false;
}

// Whether the mount at index i is covered by one mounted later (on the
// same point, or on a folder above it).
bool covered(const std::vector<Mount>& mounts, size_t i)
{
    const std::string& p = mounts[i].point;
    for (size_t j = i + 1; j < mounts.size(); ++j) {
        const std::string& q = mounts[j].point;
        if (q == p || q == "/" || (p.size() > q.size() && p.compare(0, q.size(), q) == 0 &&
                                   p[q.size()] == '/'))
            return true;
    }
    return false;
}

// Whether the cgroup directory dir lists pid in its cgroup.procs.
bool lists(int dir, pid_t pid)
{
    const int procs = openat(dir, "cgroup.procs", O_RDONLY | O_CLOEXEC);
    if (procs < 0)
        return false;
    bool found = false;
    each_listed_pid(procs, [&](pid_t p) { found = found || p == pid; });
    return found;
}

// Finds the agent's cgroup's directory (see the file's comment) for the
// cgroup path own and the mounts text.
Where find_where(const std::string& own, const std::string& mounts_text)
{
    Where w;
    w.ns_path = own;
    if (own.empty() || own[0] != '/') {
        w.why = "/proc/thread-self/cgroup shows no cgroup2 line for the calling thread";
        return w;
    }
    const std::vector<Mount> mounts = parse_mounts(mounts_text);
    const Mount* first = nullptr; // the first cgroup2 mount seen, for the log
    std::string last_error;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const Mount& m = mounts[i];
        if (!m.cgroup2)
            continue;
        if (first == nullptr)
            first = &m;
        std::string rest;
        if (!below(own, m.root, &rest) || covered(mounts, i))
            continue;
        std::string path = m.point == "/" ? (rest.empty() ? "/" : rest) : m.point + rest;
        const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            last_error = "the agent's cgroup " + own + " cannot be opened at " + path + ": " +
                         strerrordesc_np(errno);
            continue;
        }
        struct statfs fs;
        struct stat st;
        if (fstatfs(dir, &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC || fstat(dir, &st) != 0 ||
            !lists(dir, getpid())) {
            last_error = path + " does not list the agent as a member of its cgroup " + own;
            close(dir);
            continue;
        }
        const bool may_move = faccessat(dir, "cgroup.procs", W_OK, AT_EACCESS) == 0;
        const int e = errno;
        close(dir);
        if (!may_move) {
            w.why = "this process may not move processes in " + path + ": " + strerrordesc_np(e);
            return w;
        }
        w.on = true;
        w.path = std::move(path);
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        return w;
    }
    if (!last_error.empty())
        w.why = last_error;
    else if (first == nullptr)
        w.why = "no cgroup2 hierarchy is mounted here (/proc/thread-self/mountinfo shows none)";
    else
        w.why = "the agent's cgroup " + own +
                " is not under the cgroup2 hierarchy it sees (mounted at " + first->point +
                ", whose root is " + first->root + ")";
    return w;
}

// Under the lock: where the agent is now, from the look kept while
// /proc/thread-self/cgroup and /proc/thread-self/mountinfo read the same.
const Where& where_now()
{
    Way& w = way();
#ifdef QEN_TEST_HOOKS
    if (getenv("QEN_TEST_NO_CGROUP") != nullptr) {
        w.looked = false;
        w.where = Where{};
        w.where.why = "the cgroup way is turned off for a test (QEN_TEST_NO_CGROUP)";
        return w.where;
    }
#endif
    std::string cgroup_text, mounts_text;
    if (!read_proc_file("/proc/thread-self/cgroup", kSelfCgroupMax, cgroup_text)) {
        const int e = errno;
        w.looked = false;
        w.where = Where{};
        w.where.why =
            std::string("/proc/thread-self/cgroup cannot be read: ") + strerrordesc_np(e);
        return w.where;
    }
    const std::string own = cgroup2_path_in(cgroup_text);
    if (!read_proc_file("/proc/thread-self/mountinfo", kMountinfoMax, mounts_text)) {
        const int e = errno;
        w.looked = false;
        w.where = Where{};
        w.where.why = std::string("/proc/thread-self/mountinfo cannot be read whole: ") +
                      strerrordesc_np(e);
        return w.where;
    }
    if (w.looked && own == w.seen_cgroup && mounts_text == w.seen_mounts)
        return w.where;
    w.where = find_where(own, mounts_text);
    w.seen_cgroup = own;
    w.seen_mounts = std::move(mounts_text);
    w.looked = true;
    return w.where;
}

// --- Homes ---

void draw_tag()
{
    uint32_t tag = 0;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag))
        tag = static_cast<uint32_t>(now_millis()) ^ static_cast<uint32_t>(getpid()) ^
              way().tag * 2654435761u;
    way().tag = tag;
}

// Whether name is a home's: "qenagfw-<digits>-<8 hex digits>".
bool home_name(const char* name)
{
    if (strncmp(name, kHomePrefix, strlen(kHomePrefix)) != 0)
        return false;
    const char* p = name + strlen(kHomePrefix);
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p++ != '-')
        return false;
    size_t hex = 0;
    for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p)
        ++hex;
    return *p == '\0' && hex == kTagDigits;
}

// Under the lock: drops the homes a child inherited through a fork that ran
// no fork handler (_Fork, clone), their descriptors left as they are (they
// close at an exec).
void drop_inherited_homes()
{
    std::vector<Home>& homes = way().homes;
    const pid_t self = getpid();
    homes.erase(std::remove_if(homes.begin(), homes.end(),
                               [&](const Home& h) { return h.owner != self; }),
                homes.end());
    way().active.clear(); // the parent's calls
}

void sweep_others(const Where& w);

// Under the lock: the home in the agent's cgroup w, made (and locked) when
// there is none, and then what agents that no longer run left in that
// cgroup swept; nullptr with why set when none can be had.
Home* home_in(const Where& w, std::string* why)
{
    Way& way_ = way();
    if (!way_.homes.empty() && way_.homes.front().owner != getpid())
        drop_inherited_homes();
    for (Home& h : way_.homes)
        if (h.dev == w.dev && h.parent_ino == w.ino)
            return &h;
    if (way_.homes.size() >= kMaxHomes) {
        *why = "the agent holds " + std::to_string(kMaxHomes) +
               " cgroups of its own in cgroups it has left, none empty yet";
        return nullptr;
    }
    const int parent = open(w.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat pst;
    if (parent < 0 || fstat(parent, &pst) != 0) {
        *why = "the agent's cgroup " + w.path + " cannot be opened: " + strerrordesc_np(errno);
        if (parent >= 0)
            close(parent);
        return nullptr;
    }
    if (way_.tag == 0)
        draw_tag();
    Home home;
    for (int tries = 0; home.fd < 0 && tries < kHomeTries; ++tries) {
        char name[64];
        snprintf(name, sizeof name, "%s%d-%08x", kHomePrefix, static_cast<int>(getpid()), way_.tag);
        if (mkdirat(parent, name, 0755) != 0 && errno != EEXIST) {
            *why = "no cgroup can be made under " + w.path + ": " + strerrordesc_np(errno);
            close(parent);
            return nullptr;
        }
        const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue; // another agent's sweep took it meanwhile
        struct stat st, named;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd); // another agent's sweep holds it, or a live agent of this name
            draw_tag();
            continue;
        }
        // The folder locked is still what the name names (a sweep that
        // held the lock before may have removed it).
        if (fstat(fd, &st) != 0 || fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_ino != named.st_ino || st.st_dev != named.st_dev) {
            close(fd);
            continue;
        }
        home.fd = fd;
        home.owner = getpid();
        home.dev = st.st_dev;
        home.ino = st.st_ino;
        home.name = name;
    }
    if (home.fd < 0) {
        *why = "no cgroup of the agent's own could be had under " + w.path + " in " +
               std::to_string(kHomeTries) + " tries";
        close(parent);
        return nullptr;
    }
    // A cgroup below the root has cgroup.kill where the kernel has it.
    if (faccessat(home.fd, "cgroup.kill", F_OK, 0) != 0) {
        *why = "the kernel has no cgroup.kill (Linux 5.14 and later have it)";
        unlinkat(parent, home.name.c_str(), AT_REMOVEDIR);
        close_home(home);
        close(parent);
        return nullptr;
    }
    close(parent);
    home.parent_ino = pst.st_ino;
    home.parent_path = w.path;
    home.parent_ns = w.ns_path;
    way_.where.ino = pst.st_ino; // the cgroup at the path now
    way_.where.dev = pst.st_dev;
    way_.homes.push_back(std::move(home));
    sweep_others(w);
    return &way_.homes.back();
}

std::string home_path(const Home& h)
{
    return h.parent_path + (h.parent_path == "/" ? "" : "/") + h.name;
}

// Calls each(name) for the folders in the cgroup dir.
template <class Each>
void each_child_cgroup(int dir, Each&& each)
{
    const int list = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0)
        return;
    DIR* d = fdopendir(list);
    if (d == nullptr) {
        close(list);
        return;
    }
    std::vector<std::string> names;
    while (const struct dirent* e = readdir(d))
        if (e->d_type == DT_DIR && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string& name : names)
        each(name.c_str());
}

// What the cgroup's events say of it: 0 for "populated 0" (no process in
// it nor in any cgroup below it), 1 for populated, -1 when they cannot be
// read (the cgroup is gone, say).
int populated(int cgroup)
{
    const int fd = openat(cgroup, "cgroup.events", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[kEventsMax];
    const ssize_t n = read_full(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* p = strstr(text, "populated ");
    return p == nullptr ? -1 : p[strlen("populated ")] == '0' ? 0 : 1;
}

// Whether the cgroup's events show it empty; unreadable events count as
// empty (the cgroup is gone).
bool cgroup_empty(int cgroup)
{
    return populated(cgroup) != 1;
}

// Removes the cgroup name below parent (a run's, or one below a run's)
// with the cgroups below it, where nothing uses them; whether it is gone.
// A cgroup is looked into only while its events say "populated 0": what
// runs in a cgroup (a finished call's daemon) may move into any cgroup
// below it later, so a populated one keeps every cgroup below it. A cgroup
// named as a home whose lock cannot be taken (its agent runs; this agent's
// own too, locked through another descriptor) is neither removed nor
// looked into, wherever it lies. depth counts the levels below the run's
// cgroup; walk bounds the cgroups opened.
bool remove_unused(int parent, const char* name, int depth, SubtreeWalk& walk)
{
    const bool home = home_name(name);
    if (!home) {
        // Empty, with nothing below it: nothing uses it.
        if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
            return true;
        if (errno != EBUSY && errno != ENOTEMPTY)
            return false;
    }
    if (walk.left == 0)
        return false;
    --walk.left;
    const int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0)
        return errno == ENOENT;
    if (home && flock(dir, LOCK_EX | LOCK_NB) != 0) {
        close(dir); // its agent runs
        return false;
    }
    bool gone = false;
    struct stat st, named;
    if (populated(dir) == 0) {
        if (depth < kMaxSubtreeDepth)
            each_child_cgroup(dir, [&](const char* below) {
                remove_unused(dir, below, depth + 1, walk);
            });
        // A home is removed only while its name still names the folder
        // locked.
        if (!home || (fstat(dir, &st) == 0 &&
                      fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      named.st_ino == st.st_ino && named.st_dev == st.st_dev))
            gone = unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    if (home)
        flock(dir, LOCK_UN); // a copy a spawn made meanwhile (until its exec) keeps no lock
    close(dir);
    return gone;
}

// Removes the cgroup name below parent, a run's, with the cgroups below it
// where nothing uses them (remove_unused); whether it is gone.
bool remove_run(int parent, const char* name)
{
    SubtreeWalk walk;
    return remove_unused(parent, name, 0, walk);
}

// Under the lock: removes the run cgroups of the home that are no call's
// where nothing uses them (remove_unused); whether none is left.
bool sweep_home(const Home& h)
{
    bool all = true;
    each_child_cgroup(h.fd, [&](const char* name) {
        char* end = nullptr;
        const unsigned long n = strtoul(name, &end, 10);
        const bool in_flight = end != name && *end == '\0' &&
                               std::any_of(way().active.begin(), way().active.end(),
                                           [&](const ActiveRun& a) {
                                               return a.home == h.ino && a.n == n;
                                           });
        if (in_flight || !remove_run(h.fd, name))
            all = false;
    });
    return all;
}

// Under the lock: removes a home of this agent's that no call uses any
// more once it is empty (the folder removed is the one its descriptor
// holds); whether it is gone.
bool remove_home(Home& h)
{
    if (!sweep_home(h))
        return false;
    const int parent = openat(h.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat named;
    bool gone = parent < 0 && errno == ENOENT;
    if (parent >= 0) {
        if (fstatat(parent, h.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            gone = errno == ENOENT; // removed from outside
        else if (named.st_ino != h.ino || named.st_dev != h.dev)
            gone = true; // the name is another's now: this one was removed
        else
            gone = unlinkat(parent, h.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
        close(parent);
    }
    if (gone)
        close_home(h);
    return gone;
}

// Under the lock: in the agent's cgroup w, removes what other agents that
// no longer run left: in each home whose lock it takes, the runs where
// nothing uses them (remove_unused), then the home itself when it is
// empty.
void sweep_others(const Where& w)
{
    const int parent = open(w.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    each_child_cgroup(parent, [&](const char* name) {
        if (!home_name(name))
            return;
        const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return;
        struct stat st, named;
        const bool mine = fstat(fd, &st) == 0 &&
                          std::any_of(way().homes.begin(), way().homes.end(), [&](const Home& h) {
                              return h.ino == st.st_ino && h.dev == st.st_dev;
                          });
        if (mine || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd); // this agent's, or its agent runs
            return;
        }
        // The folder locked is what the name names: only then is it removed.
        if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev) {
            each_child_cgroup(fd, [&](const char* run) { remove_run(fd, run); });
            unlinkat(parent, name, AT_REMOVEDIR);
        }
        flock(fd, LOCK_UN); // a copy a spawn made meanwhile (until its exec) keeps no lock
        close(fd);
    });
    close(parent);
}

// Under the lock: the way a call takes, logged when it is not the one
// logged last (key names it; line is what is logged), unless nothing was
// chosen before and the framework's main did not log (code that calls the
// framework without it reads its log line by line).
void note_way(const std::string& key, int severity, const std::string& line)
{
    Way& w = way();
    const bool first = !w.started;
    w.started = true;
    if (key == w.logged)
        return;
    w.logged = key;
    if (first)
        return;
    QENAgLogMsg1(severity, kExecTag, qenagfw::kLogFile, __LINE__, kMsgRunWay, 0, "%s",
                 line.c_str());
}

std::string off_line(const std::string& why)
{
    return "program runs have no cgroup of their own (" + why +
           "): a cancel ends the run's program and its process group";
}

std::string on_line(const Home& h)
{
    return "each program run has a cgroup of its own under " + h.parent_path + " (" + h.name +
           "/<n>); a cancel kills the run's cgroup";
}

// Under the lock: the home for a call, or nullptr with the way noted.
Home* home_for_call()
{
    const Where& w = where_now();
    if (!w.on) {
        note_way("off:" + w.why, 0, off_line(w.why));
        return nullptr;
    }
    std::string why;
    Home* h = home_in(w, &why);
    if (h == nullptr)
        note_way("off:" + why, 0, off_line(why));
    return h;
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
void gone_for_test([[maybe_unused]] unsigned long n, [[maybe_unused]] int home,
                   [[maybe_unused]] const char* name)
{
#ifdef QEN_TEST_HOOKS
    const char* at = getenv("QEN_TEST_CGROUP_GONE_AT");
    if (at != nullptr && strtoul(at, nullptr, 10) == n)
        unlinkat(home, name, AT_REMOVEDIR);
#endif
}

// As the process ends (exit, or the end of the framework's main): its
// homes are removed where they are empty; a home still in use, or holding
// what a call left, stays for a later agent of its cgroup. Nothing when
// another thread holds the lock.
__attribute__((destructor)) void remove_homes_at_exit()
{
    Way& w = way();
    if (pthread_mutex_trylock(&w.mutex) != 0)
        return;
    const pid_t self = getpid();
    for (Home& h : w.homes)
        if (h.owner == self && h.fd >= 0 &&
            std::none_of(w.active.begin(), w.active.end(),
                         [&](const ActiveRun& a) { return a.home == h.ino; }))
            remove_home(h);
    w.homes.erase(std::remove_if(w.homes.begin(), w.homes.end(),
                                 [](const Home& h) { return h.fd < 0; }),
                  w.homes.end());
    pthread_mutex_unlock(&w.mutex);
}

} // namespace

void choose_and_log_way()
{
    Way& w = way();
    MutexLock lock(w.mutex);
    assert(!w.started); // once, before any program run
    w.started = true;
    const Where& where = where_now();
    std::string why = where.why;
    Home* h = where.on ? home_in(where, &why) : nullptr;
    const std::string line = h != nullptr ? on_line(*h) : off_line(why);
    w.logged = h != nullptr ? "on:" + home_path(*h) : "off:" + why;
    QENAgLogMsg1(0, kExecTag, qenagfw::kLogFile, __LINE__, kMsgRunWay, 0, "%s", line.c_str());
}

void make_run_cgroup(Run& run)
{
    Way& w = way();
    MutexLock lock(w.mutex);
    Home* h = home_for_call();
    if (h == nullptr)
        return;
    int error = 0;
    char name[32] = {};
    bool made = false;
    bool remade = false; // the home was made anew once (removed from outside)
    for (int tries = 0; !made && tries < kNameTries; ++tries) {
        snprintf(name, sizeof name, "%lu", ++w.made);
        made = !refused_for_test(w.made) && mkdirat(h->fd, name, 0755) == 0;
        error = made ? 0 : errno;
        if (made || error == EEXIST)
            continue; // a name an earlier agent of the home's name left
        if ((error == ENOENT || error == ENODEV) && !remade) {
            // The home was removed from outside: it is made anew.
            remade = true;
            const ino_t lost = h->ino;
            close_home(*h);
            w.homes.erase(std::remove_if(w.homes.begin(), w.homes.end(),
                                         [&](const Home& x) { return x.ino == lost; }),
                          w.homes.end());
            h = home_for_call();
            if (h == nullptr)
                return;
            continue;
        }
        break;
    }
    int fd = -1;
    if (made) {
        fd = openat(h->fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && fd < kFirstFree) {
            const int high = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFree);
            close(fd);
            fd = high;
        }
        error = errno;
        if (fd < 0)
            unlinkat(h->fd, name, AT_REMOVEDIR);
    }
    if (fd < 0) {
        note_way("made:" + home_path(*h) + ":" + strerrordesc_np(error),
                 qenagfw::kSeverityError,
                 "the run's cgroup " + home_path(*h) + "/" + name + " could not be made: " +
                     strerrordesc_np(error) +
                     "; this run has none (a cancel ends its program and its process group)");
        return;
    }
    note_way("on:" + home_path(*h), 0, on_line(*h));
    run.cgroup = fd;
    run.cgroup_home = h->ino;
    run.cgroup_n = w.made;
    run.cgroup_path = home_path(*h) + "/" + name;
    run.cgroup_ns_path =
        h->parent_ns + (h->parent_ns == "/" ? "" : "/") + h->name + "/" + name;
    w.active.push_back({h->ino, w.made});
    gone_for_test(w.made, h->fd, name);
}

std::string run_cgroup_path(const Run& run)
{
    return run.cgroup_path;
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
    const SubtreeMembers left = each_subtree_member(run.cgroup, [&](pid_t pid) {
        if (named.size() < kMaxNamed)
            named.push_back({kNotEnded, static_cast<int32_t>(pid), 0});
    });
    if (left.unlisted > 0)
        QENAgLogMsg1(qenagfw::kSeverityError, kExecTag, qenagfw::kLogFile, __LINE__,
                     kMsgNotEnded, 0,
                     "%ld cgroups below the run's cgroup %s could not be listed; what is in them "
                     "is left running",
                     left.unlisted, run.cgroup_path.c_str());
    return left.count < 0 ? named.size() : static_cast<size_t>(left.count);
}

void release_run_cgroup(Run& run)
{
    if (run.cgroup < 0)
        return;
    Way& w = way();
    MutexLock lock(w.mutex);
    w.active.erase(std::remove_if(w.active.begin(), w.active.end(),
                                  [&](const ActiveRun& a) {
                                      return a.home == run.cgroup_home && a.n == run.cgroup_n;
                                  }),
                   w.active.end());
    const pid_t self = getpid();
    for (Home& h : w.homes)
        if (h.ino == run.cgroup_home && h.owner == self && h.fd >= 0) {
            // What holds processes stays, for a later sweep.
            remove_run(h.fd, std::to_string(run.cgroup_n).c_str());
            break;
        }
    close(run.cgroup);
    run.cgroup = -1;
}

void sweep_run_cgroups()
{
    Way& w = way();
    MutexLock lock(w.mutex);
    if (!w.homes.empty() && w.homes.front().owner != getpid())
        drop_inherited_homes();
    const Where& where = where_now();
    for (Home& h : w.homes) {
        const bool current = where.on && h.dev == where.dev && h.parent_ino == where.ino;
        const bool in_use = std::any_of(w.active.begin(), w.active.end(),
                                        [&](const ActiveRun& a) { return a.home == h.ino; });
        if (current || in_use)
            sweep_home(h);
        else
            remove_home(h);
    }
    w.homes.erase(std::remove_if(w.homes.begin(), w.homes.end(),
                                 [](const Home& h) { return h.fd < 0; }),
                  w.homes.end());
    if (where.on)
        sweep_others(where);
}

} // namespace qenagfw::run
