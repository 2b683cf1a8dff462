// Run cgroups at the edges of what the agent's cgroup may become, each test
// in a fresh cgroup of its own in the cgroup2 hierarchy (removed at its
// end), with the framework's main driving the test agent as real
// processes:
//   - a process a script moved into a cgroup it made inside its run's, and
//     which nothing can end (a lookup held by a file system that never
//     answers: stuck_fs), is named when the call is cancelled, whether the
//     keeper is there to end the run or is lost; it never left the run;
//   - a run's cgroup goes at the call's end with the empty cgroups its
//     script made inside it, but one a finished call's daemon runs in
//     keeps the cgroups inside it;
//   - a sweep of a dead agent's home removes what nothing uses, and never
//     a live agent's home inside it;
//   - the run cgroups of an agent that died (SIGKILL, SIGTERM during a
//     call) or whose finished call's daemon outlived it go with a later
//     agent of the same cgroup once empty; those of a live agent are never
//     touched by another, whose calls all run to their end;
//   - an agent that root moves to another cgroup runs every later call;
//   - an agent in a cgroup namespace of its own that sees the host's
//     hierarchy never makes a run cgroup outside its own cgroup;
//   - an agent in a pid namespace of its own under the host's /proc never
//     names a host process for what a run left.
// They need root, a cgroup2 hierarchy with cgroup.kill, and /dev/fuse for
// the process nothing can end; they skip, saying why, where any is missing.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "agent_run.h"
#include "cgroup_paths.h"
#include "marked.h"
#include "text_file.h"

// A namespace of the file's own: the keeper's test files compile as one,
// and their private names are theirs.
namespace cgroup_edges {
namespace {

constexpr double kUpSeconds = 30;    // what a test waits for to start, at most
constexpr double kEmptySeconds = 10; // what a test gives a cgroup to empty, at most

// --- The cgroup2 hierarchy ---

bool write_text(const std::string& file, const std::string& text)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Whether the cgroup at dir holds no process, in it or below it. One that
// is gone held none when it was removed (an agent's sweep may remove it
// while a test waits on it).
bool unpopulated(const std::string& dir)
{
    if (read_file(dir + "/cgroup.events").find("populated 0") != std::string::npos)
        return true;
    struct stat st;
    return stat(dir.c_str(), &st) != 0 && errno == ENOENT;
}

bool wait_unpopulated(const std::string& dir, double seconds)
{
    for (const double until = monotonic_now() + seconds;; usleep(kPollMicros)) {
        if (unpopulated(dir))
            return true;
        if (monotonic_now() > until)
            return false;
    }
}

// The cgroups under dir (dir not among them), every one below another
// before it.
std::vector<std::string> cgroups_under(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto e = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && e != std::filesystem::recursive_directory_iterator(); e.increment(ec))
        if (e->is_directory(ec))
            out.push_back(e->path().string());
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
    });
    return out;
}

// The run cgroups under dir: every cgroup whose name starts with
// "qenagfw-", and every cgroup below one, as paths relative to dir.
std::vector<std::string> run_cgroups_under(const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& path : cgroups_under(dir)) {
        const std::string rel = path.substr(dir.size());
        if (rel.find("/qenagfw-") != std::string::npos)
            out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// The processes in the cgroup at dir and below it, as this process's pid
// namespace names them.
std::vector<pid_t> processes_under(const std::string& dir)
{
    std::vector<pid_t> out;
    std::vector<std::string> all = cgroups_under(dir);
    all.push_back(dir);
    for (const std::string& cg : all)
        for (pid_t pid : pids_in(cg + "/cgroup.procs"))
            out.push_back(pid);
    return out;
}

// Hands the cgroup at dir to user n as a delegation does: the folder and
// the files that move processes and enable controllers; why not, or "".
std::string delegate(const std::string& dir, const Nobody& n)
{
    for (const char* f : {"", "/cgroup.procs", "/cgroup.threads", "/cgroup.subtree_control"})
        if (chown((dir + f).c_str(), n.uid, n.gid) != 0)
            return "chown " + dir + f + ": " + strerror(errno);
    return "";
}

// --- The process nothing can end ---

// A stuck_fs server (STUCK_FS_PATH) mounted at a folder of the test's: a
// process that looks a name up in it waits, and once signalled sits in
// state D, until release() aborts the connection and unmounts it.
class StuckFs {
public:
    ~StuckFs() { release(); }

    // Mounts it at mountpoint (made here); why it could not, or "".
    std::string start(const std::string& mountpoint)
    {
        mountpoint_ = mountpoint;
        if (mkdir(mountpoint.c_str(), 0755) != 0 && errno != EEXIST)
            return "mkdir " + mountpoint + ": " + strerror(errno);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return std::string("pipe: ") + strerror(errno);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const char* argv[] = {STUCK_FS_PATH, mountpoint.c_str(), nullptr};
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        if (pid_ < 0)
            return std::string("fork: ") + strerror(errno);
        fcntl(out_, F_SETFL, O_NONBLOCK);
        for (const double until = monotonic_now() + kUpSeconds;; usleep(kPollMicros)) {
            read_output();
            if (said_.rfind("ready\n", 0) == 0)
                return "";
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "stuck_fs ended (status " + std::to_string(status) +
                       "): see the test's standard error";
            }
            if (monotonic_now() > until)
                return "stuck_fs did not mount within " + std::to_string(kUpSeconds) + " s";
        }
    }

    // How many lookups it holds so far.
    size_t lookups()
    {
        read_output();
        size_t n = 0;
        for (size_t at = said_.find("lookup\n"); at != std::string::npos;
             at = said_.find("lookup\n", at + 1))
            ++n;
        return n;
    }

    bool wait_for_lookups(size_t n)
    {
        for (const double until = monotonic_now() + kUpSeconds; lookups() < n;
             usleep(kPollMicros))
            if (monotonic_now() > until)
                return false;
        return true;
    }

    // Aborts the connection (every held lookup fails) and unmounts it,
    // whatever became of the server.
    void release()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            bool ended = false;
            for (const double until = monotonic_now() + kEmptySeconds;
                 !ended && monotonic_now() < until; usleep(kPollMicros))
                ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) {
                kill(pid_, SIGKILL); // its descriptor closes: the connection is aborted
                while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        if (!mountpoint_.empty()) {
            umount2(mountpoint_.c_str(), MNT_DETACH); // when it was left mounted
            mountpoint_.clear();
        }
    }

private:
    void read_output()
    {
        char buf[256];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0)
            said_.append(buf, static_cast<size_t>(n));
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string said_;
    std::string mountpoint_;
};

// The processes under the cgroup at dir that wait in the stuck file
// system (they run stat), as this pid namespace names them.
std::vector<pid_t> stuck_under(const std::string& dir)
{
    std::vector<pid_t> out;
    for (pid_t pid : processes_under(dir)) {
        const std::optional<ProcStat> st = proc_stat(pid);
        if (st && st->comm == "stat" && (st->state == 'S' || st->state == 'D'))
            out.push_back(pid);
    }
    return out;
}

// The pids the agent log names as processes it could not end.
std::vector<pid_t> named_not_ended(const std::string& log)
{
    static const std::regex named("process ([0-9]+) could not be ended");
    std::vector<pid_t> out;
    for (std::sregex_iterator m(log.begin(), log.end(), named), end; m != end; ++m)
        out.push_back(static_cast<pid_t>(std::stol((*m)[1].str())));
    return out;
}

// The agent log's lines of the calls' runs ("ran rc=..."), from "ran".
std::vector<std::string> runs_in(const std::string& log)
{
    std::vector<std::string> out;
    for (const std::string& l : lines_of(log))
        if (const size_t at = l.find(" ran rc="); at != std::string::npos)
            out.push_back(l.substr(at + 1));
    return out;
}

// --- The fixture: a cgroup of the test's own, and agents started in it ---

// How an agent is started (launch()).
struct Launch {
    std::string cgroup;            // the cgroup it starts in (a folder of the hierarchy)
    std::vector<std::string> args; // after the program's path
    std::vector<std::string> env;  // added to the test's ("NAME=value", in place of its own)
    bool as_nobody = false;
    bool cgroup_ns = false; // a cgroup namespace of its own (as unshare -C), the mounts kept
    bool pid_ns = false;    // pid 1 of a pid namespace of its own (as unshare -p -f), the
                            // host's /proc kept
};

class CgroupEdges : public AgentRun {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: to make cgroups, move processes and mount";
        mount_ = cgroup2_mount();
        const std::string own = own_cgroup();
        if (mount_.empty() || own.empty())
            GTEST_SKIP() << "no cgroup2 hierarchy is mounted, or this process has no cgroup in it";
        static int made = 0;
        rel_ = (own == "/" ? "" : own) + "/qentest-" + std::to_string(getpid()) + "-" +
               std::to_string(++made);
        cgroup_ = mount_ + rel_;
        if (mkdir(cgroup_.c_str(), 0755) != 0) {
            const std::string why = strerror(errno);
            cgroup_.clear();
            GTEST_SKIP() << "no cgroup can be made in the cgroup2 hierarchy at " << mount_ << ": "
                         << why;
        }
        if (access((cgroup_ + "/cgroup.kill").c_str(), W_OK) != 0)
            GTEST_SKIP() << "the kernel has no cgroup.kill (Linux 5.14 and later have it)";
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        shared_ = path("shared");
        ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared_.c_str(), 0777), 0);
    }

    void TearDown() override
    {
        // Everything the test started is in its cgroup: killed at once
        // there, and what waits in the stuck file system let go; then the
        // cgroup goes, whatever is under it.
        if (!cgroup_.empty())
            write_text(cgroup_ + "/cgroup.kill", "1");
        stuck_.release();
        for (Agent& a : agents_)
            if (a.pid > 0) {
                kill(-a.pid, SIGKILL);
                while (waitpid(a.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                a.pid = -1;
            }
        if (!cgroup_.empty()) {
            wait_unpopulated(cgroup_, kEmptySeconds);
            for (const std::string& cg : cgroups_under(cgroup_))
                rmdir(cg.c_str());
            EXPECT_EQ(rmdir(cgroup_.c_str()), 0)
                << "the test's cgroup " << cgroup_ << " is left: " << strerror(errno);
        }
        // What the test's folder's agent.log names elsewhere.
        AgentRun::TearDown();
    }

    // A cgroup made under the test's, by name; "" (and a failure) when it
    // cannot be made.
    std::string sub_cgroup(const std::string& name)
    {
        const std::string dir = cgroup_ + "/" + name;
        if (mkdir(dir.c_str(), 0755) != 0) {
            ADD_FAILURE() << "mkdir " << dir << ": " << strerror(errno);
            return "";
        }
        return dir;
    }

    // Mounts the stuck file system at mnt in the test's folder; why it
    // could not, or "".
    std::string start_stuck_fs()
    {
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            return std::string("/dev/fuse: ") + strerror(errno);
        stuck_mnt_ = path("mnt");
        return stuck_.start(stuck_mnt_);
    }

    // Starts an agent as l says, in a session of its own, its folder the
    // test's, its output into out<n>.txt and err<n>.txt there; its index
    // (n), or -1 (and a failure) when it could not be started.
    int launch(const Launch& l)
    {
        const int n = static_cast<int>(agents_.size());
        Agent a;
        a.out = path("out" + std::to_string(n) + ".txt");
        a.err = path("err" + std::to_string(n) + ".txt");
        std::vector<std::string> argv_text = {TEST_AGENT_PATH};
        argv_text.insert(argv_text.end(), l.args.begin(), l.args.end());
        std::vector<char*> argv;
        for (std::string& s : argv_text)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            bool replaced = false;
            for (const std::string& add : l.env)
                replaced = replaced || strncmp(*e, add.c_str(), add.find('=') + 1) == 0;
            if (!replaced)
                env_text.emplace_back(*e);
        }
        env_text.insert(env_text.end(), l.env.begin(), l.env.end());
        std::vector<char*> env;
        for (std::string& s : env_text)
            env.push_back(s.data());
        env.push_back(nullptr);
        const std::string procs = l.cgroup + "/cgroup.procs";
        const Nobody nobody = nobody_user();

        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            const char* step = become_background(a.out, a.err, dir_.path());
            bool ok = step == nullptr;
            if (ok) {
                step = "the cgroup";
                ok = write_text(procs, "0");
            }
            if (ok && l.cgroup_ns) {
                step = "a cgroup namespace of its own";
                ok = unshare(CLONE_NEWCGROUP) == 0;
            }
            if (ok && l.pid_ns) {
                step = "a pid namespace of its own";
                ok = enter_new_pid_ns(report[1]);
            }
            if (ok && l.as_nobody) {
                step = "the user";
                ok = setgroups(0, nullptr) == 0 && setgid(nobody.gid) == 0 &&
                     setuid(nobody.uid) == 0;
            }
            if (ok) {
                step = "exec";
                execve(argv[0], argv.data(), env.data());
            }
            const std::string why = std::string(step) + ": " + strerror(errno);
            const ssize_t ignored = write(report[1], why.data(), why.size());
            (void)ignored;
            _exit(127);
        }
        close(report[1]);
        if (pid < 0) {
            close(report[0]);
            ADD_FAILURE() << "fork: " << strerror(errno);
            return -1;
        }
        a.pid = pid;
        agents_.push_back(a);
        if (const std::string why = exec_failure(report[0]); !why.empty()) {
            ADD_FAILURE() << "the agent could not be started: " << why;
            return -1;
        }
        return n;
    }

    // The arguments of an agent with configuration config (a file of the
    // test's folder), cycles and interval; its logs in log_dir (made,
    // open to all) unless that is empty (the test's folder).
    std::vector<std::string> agent_args(const std::string& config, int cycles,
                                        const std::string& interval, const std::string& log_dir = "")
    {
        std::vector<std::string> args = {"--config", path(config), "--cycles",
                                         std::to_string(cycles), "--interval", interval};
        if (!log_dir.empty()) {
            mkdir(path(log_dir).c_str(), 0777);
            chmod(path(log_dir).c_str(), 0777);
            args.insert(args.end(), {"--log-dir", path(log_dir)});
        }
        return args;
    }

    pid_t pid_of(int n) const { return agents_[static_cast<size_t>(n)].pid; }

    // Whether agent n still runs (once ended it is reaped, and ended()
    // gives its exit code).
    bool running_agent(int n)
    {
        Agent& a = agents_[static_cast<size_t>(n)];
        if (a.pid <= 0)
            return false;
        int status = 0;
        const pid_t r = waitpid(a.pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            return true;
        a.exit_code = r != a.pid ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        a.pid = -1;
        return false;
    }

    // Waits at most seconds for agent n to end; its exit code (128 + the
    // signal that ended it), or -1 when it still ran then (it runs on).
    int ended(int n, double seconds = kAgentBoundSeconds)
    {
        for (const double until = monotonic_now() + seconds; running_agent(n); usleep(kPollMicros))
            if (monotonic_now() > until)
                return -1;
        return agents_[static_cast<size_t>(n)].exit_code;
    }

    std::string output_of(int n) const { return read_file(agents_[static_cast<size_t>(n)].out); }
    std::string errors_of(int n) const { return read_file(agents_[static_cast<size_t>(n)].err); }

    // Waits at most kUpSeconds for agent n's output to hold text; whether
    // it does.
    bool wait_for_output(int n, const std::string& text)
    {
        for (const double until = monotonic_now() + kUpSeconds;; usleep(kPollMicros)) {
            if (output_of(n).find(text) != std::string::npos)
                return true;
            if (monotonic_now() > until)
                return false;
        }
    }

    // The way line of the log at file, once written (at most kUpSeconds).
    static std::string way_line(const std::string& file)
    {
        for (const double until = monotonic_now() + kUpSeconds; monotonic_now() < until;
             usleep(kPollMicros))
            for (const std::string& l : lines_of(read_file(file)))
                if (is_way_line(l))
                    return l;
        return "";
    }

    // When agent's log at file says that its runs have no cgroup of their
    // own: that line; else "".
    static std::string why_no_cgroup_in(const std::string& file)
    {
        const std::string line = way_line(file);
        return line.find("have no cgroup of their own") != std::string::npos ? line : "";
    }

    // A script in the test's folder that writes its pid to file (in the
    // shared folder) and then waits, marked.
    std::string waiting_script(const std::string& name, const std::string& file)
    {
        return dir_.write(name, "#!/bin/sh\n" + mark_line(dir_.path()) + "echo $$ > '" + file +
                                    ".new'\nmv '" + file + ".new' '" + file +
                                    "'\nexec sleep 100\n");
    }

    struct Agent {
        pid_t pid = -1;
        int exit_code = -1;
        std::string out, err;
    };

    std::string mount_;   // the cgroup2 hierarchy
    std::string rel_;     // the test's cgroup, as /proc/<pid>/cgroup names it
    std::string cgroup_;  // its folder
    std::string shared_;  // a folder of the test's open to all
    std::string stuck_mnt_;
    StuckFs stuck_;
    std::vector<Agent> agents_;
};

// Waits until file holds a pid, at most kUpSeconds; the pid, or -1.
pid_t wait_for_pid(const std::string& file)
{
    for (const double until = monotonic_now() + kUpSeconds; monotonic_now() < until;
         usleep(kPollMicros))
        if (const std::vector<pid_t> p = pids_in(file); !p.empty())
            return p[0];
    return -1;
}

// Waits at most kEmptySeconds until pid no longer runs; whether it does not.
bool still_ends(pid_t pid)
{
    for (const double until = monotonic_now() + kEmptySeconds; running(pid); usleep(kPollMicros))
        if (monotonic_now() > until)
            return false;
    return true;
}

// --- A leftover in a cgroup nested in the run's ---

struct Keeper {
    const char* name;
    bool stopped_after_end; // the keeper stops itself once its script has ended (and is
                            // lost at the cancel); else it is there to end the run
};

void PrintTo(const Keeper& k, std::ostream* os)
{
    *os << k.name;
}

class NestedLeftover : public CgroupEdges, public ::testing::WithParamInterface<Keeper> {};

constexpr int kNestedTimeout = 3;

// The script makes a cgroup inside its run's and moves there a process
// that nothing can end (it waits in the stuck file system, holding the
// call's output); the call is cancelled at its time-out. The process never
// left the run: agent.log names it as a process that could not be ended,
// and never says it moved out of the run's cgroup.
TEST_P(NestedLeftover, IsNamedAsLeftInTheRun)
{
    if (const std::string why = start_stuck_fs(); !why.empty())
        GTEST_SKIP() << "no file system that never answers can be mounted: " << why;
    const std::string stuck_file = shared_ + "/stuck.pid";
    const std::string script =
        "#!/bin/sh\n" + mark_line(dir_.path()) +
        "sub=" + mount_ + "$(sed -n 's/^0:://p' /proc/self/cgroup)/sub\n"
        "mkdir \"$sub\" || exit 1\n"
        "sh -c 'echo $$ > \"$1/cgroup.procs\" && echo $$ > \"$2.new\" && mv \"$2.new\" \"$2\" && "
        "exec stat \"$3/x\"' sh \"$sub\" '" + stuck_file + "' '" + stuck_mnt_ + "' &\n" +
        (GetParam().stopped_after_end ? "exit 0\n" : "exec sleep 100\n");
    write_config("[c]\n@Timeout=" + std::to_string(kNestedTimeout) + "\nRun=" +
                 dir_.write("c.sh", script) + "\n");
    Launch l{cgroup_, agent_args("agent.cfg", 1, "0"), {}};
    if (GetParam().stopped_after_end)
        l.env.push_back("QEN_TEST_KEEPER_STOP_AFTER_END=1");
    const int agent = launch(l);
    ASSERT_GE(agent, 0);
    if (const std::string why = why_no_cgroup(kCgroupWay); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    const pid_t stuck = wait_for_pid(stuck_file);
    ASSERT_GT(stuck, 0) << "the script did not start its process: " << read_file(path("agent.log"));
    ASSERT_TRUE(stuck_.wait_for_lookups(1)) << "the process did not look up in the file system";
    ASSERT_EQ(ended(agent), 0) << errors_of(agent);
    EXPECT_NE(output_of(agent).find("cycle=1 resource=c cancelled\n"), std::string::npos)
        << output_of(agent);
    // The scene: the process was still there after the cancel, in the
    // cgroup the script made.
    const std::optional<ProcStat> st = proc_stat(stuck);
    ASSERT_TRUE(st && st->state == 'D') << "the process nothing can end was ended";
    ASSERT_NE(read_file("/proc/" + std::to_string(stuck) + "/cgroup").find("/qenagfw-"),
              std::string::npos);
    const std::string log = read_file(path("agent.log"));
    const std::vector<pid_t> named = named_not_ended(log);
    EXPECT_TRUE(std::find(named.begin(), named.end(), stuck) != named.end())
        << "process " << stuck << " is not named as left:\n" << log;
    EXPECT_EQ(log.find("had moved out of that cgroup"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Keepers, NestedLeftover,
                         ::testing::Values(Keeper{"there", false}, Keeper{"stopped_after_end", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Cgroups a script makes in its run's ---

constexpr int kNestingCalls = 3;

// Each of three calls' scripts makes an empty cgroup inside its run's and
// ends: each run's cgroup goes with it, and none is left once the agent
// has ended.
TEST_F(CgroupEdges, ARunsCgroupGoesWithTheEmptyCgroupsItsScriptMade)
{
    write_config("[r]\nState=1\nRun=" +
                 dir_.write("r.sh", "#!/bin/sh\nmkdir \"" + mount_ +
                                        "$(sed -n 's/^0:://p' /proc/self/cgroup)/sub\" && "
                                        "echo made\n") +
                 "\n");
    const int agent = launch({cgroup_, agent_args("agent.cfg", kNestingCalls, "0"), {}});
    ASSERT_GE(agent, 0);
    if (const std::string why = why_no_cgroup(kCgroupWay); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    ASSERT_EQ(ended(agent), 0) << errors_of(agent);
    const std::string log = read_file(path("agent.log"));
    const std::vector<std::string> runs = runs_in(log);
    ASSERT_EQ(runs.size(), static_cast<size_t>(kNestingCalls)) << log;
    for (const std::string& r : runs)
        ASSERT_EQ(r, "ran rc=0 status=0 output=|made") << log;
    EXPECT_EQ(joined(run_cgroups_under(cgroup_)), "") << "run cgroups are left";
}

// --- The run cgroups of agents that are gone ---

struct Death {
    const char* name;
    int signal;
};

void PrintTo(const Death& d, std::ostream* os)
{
    *os << d.name;
}

class KilledAgents : public CgroupEdges, public ::testing::WithParamInterface<Death> {};

constexpr int kKilledAgents = 3;

// Three agents of the test's cgroup, one after the other, are killed (by
// SIGKILL, or SIGTERM) while a call of theirs runs; then one more agent of
// the same cgroup runs a cycle. Once it has ended no run cgroup is left.
TEST_P(KilledAgents, TheirRunCgroupsGoWithALaterAgent)
{
    for (int i = 0; i < kKilledAgents; ++i) {
        const std::string n = std::to_string(i);
        const std::string pid_file = shared_ + "/run" + n + ".pid";
        dir_.write("killed" + n + ".cfg",
                   "[w]\n@Timeout=100\nRun=" + waiting_script("w" + n + ".sh", pid_file) + "\n");
        const int agent = launch({cgroup_, agent_args("killed" + n + ".cfg", 1, "0", "log" + n), {}});
        ASSERT_GE(agent, 0);
        const pid_t script = wait_for_pid(pid_file);
        ASSERT_GT(script, 0) << "the call of agent " << i << " did not start";
        if (i == 0 && read_file("/proc/" + std::to_string(script) + "/cgroup").find("/qenagfw-") ==
                          std::string::npos)
            GTEST_SKIP() << "the agent cannot make cgroups here: "
                         << way_line(path("log0/agent.log"));
        ASSERT_EQ(kill(pid_of(agent), GetParam().signal), 0) << strerror(errno);
        ASSERT_NE(ended(agent), -1) << "agent " << i << " did not end";
    }
    // What the killed agents' calls ran ends with them (their keepers end
    // the runs): their cgroups are empty.
    ASSERT_TRUE(wait_unpopulated(cgroup_, kEmptySeconds))
        << "the killed agents' runs did not end:\n" << joined(run_cgroups_under(cgroup_));
    write_config("[q]\nState=1\nRun=" + dir_.write("q.sh", "#!/bin/sh\necho ok\n") + "\n");
    const int later = launch({cgroup_, agent_args("agent.cfg", 1, "0", "later"), {}});
    ASSERT_GE(later, 0);
    ASSERT_EQ(ended(later), 0) << errors_of(later);
    EXPECT_NE(output_of(later).find("cycle=1 resource=q state=1 "), std::string::npos)
        << output_of(later);
    EXPECT_EQ(joined(run_cgroups_under(cgroup_)), "") << "run cgroups are left";
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledAgents,
                         ::testing::Values(Death{"SIGKILL", SIGKILL}, Death{"SIGTERM", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// An agent's finished call leaves a daemon, and the agent ends (its run's
// cgroup stays, as the daemon runs in it); a later agent of the same
// cgroup starts, and after its first cycle the daemon ends: the run's
// cgroup goes at that agent's next sweep, and none is left once it has
// ended.
TEST_F(CgroupEdges, AFinishedCallsCgroupGoesOnceItsDaemonEndsAfterItsAgent)
{
    const std::string daemon_file = shared_ + "/daemon.pid";
    const std::string stop = shared_ + "/stop";
    write_config("[d]\nState=1\nRun=" +
                 dir_.write("d.sh", "#!/bin/sh\n" + mark_line(dir_.path()) +
                                        "setsid sh -c 'echo $$ > \"$1\"; i=0; while [ ! -e \"$2\" ] "
                                        "&& [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done' "
                                        "sh '" + daemon_file + "' '" + stop +
                                        "' > /dev/null 2>&1 &\nexit 0\n") +
                 "\n");
    const int first = launch({cgroup_, agent_args("agent.cfg", 1, "0", "first"), {}});
    ASSERT_GE(first, 0);
    ASSERT_EQ(ended(first), 0) << errors_of(first);
    const pid_t daemon = wait_for_pid(daemon_file);
    ASSERT_GT(daemon, 0) << "the daemon did not start";
    if (read_file("/proc/" + std::to_string(daemon) + "/cgroup").find("/qenagfw-") == std::string::npos)
        GTEST_SKIP() << "the agent cannot make cgroups here: " << way_line(path("first/agent.log"));
    ASSERT_FALSE(run_cgroups_under(cgroup_).empty()) << "the daemon's run cgroup is gone";
    write_config("[q]\nState=1\nRun=" + dir_.write("q.sh", "#!/bin/sh\necho ok\n") + "\n");
    const int later = launch({cgroup_, agent_args("agent.cfg", 3, "1", "later"), {}});
    ASSERT_GE(later, 0);
    ASSERT_TRUE(wait_for_output(later, "cycle=1 resource=q ")) << errors_of(later);
    std::ofstream(stop) << "stop\n";
    ASSERT_TRUE(still_ends(daemon)) << "the daemon did not end";
    ASSERT_EQ(ended(later), 0) << errors_of(later);
    EXPECT_EQ(joined(run_cgroups_under(cgroup_)), "") << "run cgroups are left";
}

// An agent's finished call leaves a daemon that has made a cgroup inside
// its run's, to move into later; the call is over once the daemon has
// made it (the next cycle's call starts none). The agent's sweeps (after
// each cycle, and as it ends) leave that cgroup while the daemon runs in
// the run's, and the daemon moves into it; once the daemon has ended, a later agent of the same cgroup
// removes the run's cgroup with it.
TEST_F(CgroupEdges, AFinishedCallsDaemonKeepsTheCgroupItMadeInItsRun)
{
    const std::string daemon_file = shared_ + "/daemon.pid";
    const std::string stop = shared_ + "/stop";
    write_config("[d]\nState=1\nRun=" +
                 dir_.write("d.sh", "#!/bin/sh\n" + mark_line(dir_.path()) + "[ -e '" +
                                        daemon_file + "' ] && exit 0\n"
                                        "setsid sh -c 'mkdir \"$1$(sed -n \"s/^0:://p\" "
                                        "/proc/self/cgroup)/held-by-daemon\" || exit 1; "
                                        "echo $$ > \"$2.new\"; mv \"$2.new\" \"$2\"; i=0; "
                                        "while [ ! -e \"$3\" ] && [ $i -lt 3000 ]; do sleep 0.01; "
                                        "i=$((i + 1)); done' sh '" + mount_ + "' '" + daemon_file +
                                        "' '" + stop + "' > /dev/null 2>&1 &\n"
                                        "i=0; while [ ! -e '" + daemon_file + "' ] && [ $i -lt 3000 ]; "
                                        "do sleep 0.01; i=$((i + 1)); done\nexit 0\n") +
                 "\n");
    const int first = launch({cgroup_, agent_args("agent.cfg", 2, "0.2", "first"), {}});
    ASSERT_GE(first, 0);
    ASSERT_EQ(ended(first), 0) << errors_of(first);
    const pid_t daemon = wait_for_pid(daemon_file);
    ASSERT_GT(daemon, 0) << "the daemon did not start";
    std::string where;
    for (const std::string& l : lines_of(read_file("/proc/" + std::to_string(daemon) + "/cgroup")))
        if (l.rfind("0::", 0) == 0)
            where = l.substr(3);
    if (where.find("/qenagfw-") == std::string::npos)
        GTEST_SKIP() << "the agent cannot make cgroups here: " << way_line(path("first/agent.log"));
    const std::string held = mount_ + where + "/held-by-daemon";
    EXPECT_EQ(access(held.c_str(), F_OK), 0)
        << held << " is gone while the daemon runs in its run's cgroup";
    EXPECT_TRUE(write_text(held + "/cgroup.procs", std::to_string(daemon)))
        << "the daemon could not be moved into " << held << ": " << strerror(errno);
    std::ofstream(stop) << "stop\n";
    ASSERT_TRUE(still_ends(daemon)) << "the daemon did not end";
    write_config("[q]\nState=1\nRun=" + dir_.write("q.sh", "#!/bin/sh\necho ok\n") + "\n");
    const int later = launch({cgroup_, agent_args("agent.cfg", 1, "0", "later"), {}});
    ASSERT_GE(later, 0);
    ASSERT_EQ(ended(later), 0) << errors_of(later);
    EXPECT_EQ(joined(run_cgroups_under(cgroup_)), "") << "run cgroups are left";
}

// What a home of an agent that no longer runs holds, and what a later
// agent of the same cgroup makes of it as it starts: it removes what
// nothing uses, and only that.
struct DeadHomeCase {
    const char* what;
    std::vector<const char*> made;   // cgroups made in the dead home, in order
    const char* locked;              // one of them whose lock a live agent holds, or nullptr
    const char* occupied;            // one of them a process runs in, or nullptr
    std::vector<const char*> stays;  // what is still there after the sweep (the dead home
                                     // goes when this is empty)
};

// Homes of agents that no longer run (no lock held on them) lie in the
// test's cgroup, each holding a run; an agent of the cgroup starts and runs
// a cycle, and so sweeps them.
//   - A live agent (its home's lock held) that ran inside a dead agent's
//     run has its home there, with a run of its own whose keeper has not
//     entered it yet: its home stays, with that run, and so the runs above
//     it.
//   - The same home whose agent no longer runs goes, with everything
//     above it.
//   - A process runs in a dead agent's run, which holds an empty cgroup:
//     the run stays whole (the process may move into that cgroup later).
TEST_F(CgroupEdges, ASweepRemovesOfADeadAgentsHomeWhatNothingUses)
{
    const std::vector<DeadHomeCase> cases = {
        {"a live agent's home inside a dead agent's run",
         {"3", "3/qenagfw-2-cafebabe", "3/qenagfw-2-cafebabe/7"},
         "3/qenagfw-2-cafebabe",
         nullptr,
         {"3", "3/qenagfw-2-cafebabe", "3/qenagfw-2-cafebabe/7"}},
        {"a dead agent's home inside a dead agent's run",
         {"3", "3/qenagfw-5-0badf00d", "3/qenagfw-5-0badf00d/2"},
         nullptr,
         nullptr,
         {}},
        {"a process in a dead agent's run",
         {"4", "4/held"},
         nullptr,
         "4",
         {"4", "4/held"}},
    };
    std::vector<int> locks;
    std::vector<pid_t> sleepers;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string home = cgroup_ + "/qenagfw-" + std::to_string(100 + i) + "-deadbeef";
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0) << home << ": " << strerror(errno);
        for (const char* m : cases[i].made)
            ASSERT_EQ(mkdir((home + "/" + m).c_str(), 0755), 0) << m << ": " << strerror(errno);
        if (cases[i].locked != nullptr) {
            const int fd = open((home + "/" + cases[i].locked).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << strerror(errno);
            locks.push_back(fd);
        }
        if (cases[i].occupied != nullptr) {
            const std::string procs = home + "/" + cases[i].occupied + "/cgroup.procs";
            fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                if (write_text(procs, "0"))
                    execl("/bin/sleep", "sleep", "100", nullptr);
                _exit(127);
            }
            ASSERT_GT(pid, 0) << strerror(errno);
            sleepers.push_back(pid);
            bool in = false;
            for (const double until = monotonic_now() + kUpSeconds; !in && monotonic_now() < until;
                 usleep(kPollMicros)) {
                const std::vector<pid_t> listed = pids_in(procs);
                in = std::find(listed.begin(), listed.end(), pid) != listed.end();
            }
            ASSERT_TRUE(in) << "the process did not enter " << procs;
        }
    }
    write_config("[q]\nState=1\nRun=" + dir_.write("q.sh", "#!/bin/sh\necho ok\n") + "\n");
    const int agent = launch({cgroup_, agent_args("agent.cfg", 1, "0"), {}});
    ASSERT_GE(agent, 0);
    ASSERT_EQ(ended(agent), 0) << errors_of(agent);
    const std::string ran = read_file(path("agent.log"));
    if (runs_in(ran).empty() || runs_in(ran)[0].find("output=|ok") == std::string::npos)
        ADD_FAILURE() << "the agent's call did not run:\n" << ran;
    if (const std::string why = why_no_cgroup(kCgroupWay); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups here: " << why;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string home = cgroup_ + "/qenagfw-" + std::to_string(100 + i) + "-deadbeef";
        std::vector<std::string> stays;
        for (const char* m : cases[i].stays)
            stays.push_back(home.substr(cgroup_.size()) + "/" + m);
        if (!stays.empty())
            stays.push_back(home.substr(cgroup_.size()));
        std::vector<std::string> left;
        for (const std::string& cg : cgroups_under(cgroup_))
            if (cg.rfind(home, 0) == 0)
                left.push_back(cg.substr(cgroup_.size()));
        std::sort(stays.begin(), stays.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(joined(left), joined(stays));
    }
    for (int fd : locks)
        close(fd);
    for (pid_t pid : sleepers) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

constexpr int kRestarts = 8;
// A bound on the steady agent's cycles that it never reaches: it runs
// until it is told to stop.
constexpr int kSteadyMaxCycles = 1000000;

// One agent runs a quick call each cycle while another of the same cgroup
// is started and killed (SIGKILL and SIGTERM in turn) during a call, eight
// times; then the first is told to stop. Every call of the first runs to
// its end in a run cgroup of its own (the restarted agent, looking for
// what dead agents left, touches nothing of a live one's), and once it has
// ended no run cgroup is left.
TEST_F(CgroupEdges, AnAgentRestartedBesideAnotherNeverStopsItsCalls)
{
    const std::string stop = shared_ + "/stop-steady";
    dir_.write("steady.cfg", "[q]\nState=1\nEndWhen=" + stop + "\nRun=" +
                                 dir_.write("q.sh", "#!/bin/sh\ngrep '^0::' /proc/self/cgroup\n") +
                                 "\n");
    const int steady =
        launch({cgroup_, agent_args("steady.cfg", kSteadyMaxCycles, "0.05", "steady"), {}});
    ASSERT_GE(steady, 0);
    ASSERT_TRUE(wait_for_output(steady, "cycle=1 resource=q ")) << errors_of(steady);
    for (int i = 0; i < kRestarts; ++i) {
        const std::string n = std::to_string(i);
        const std::string pid_file = shared_ + "/run" + n + ".pid";
        dir_.write("restarted" + n + ".cfg",
                   "[w]\n@Timeout=100\nRun=" + waiting_script("w" + n + ".sh", pid_file) + "\n");
        const int agent =
            launch({cgroup_, agent_args("restarted" + n + ".cfg", 1, "0", "log" + n), {}});
        ASSERT_GE(agent, 0);
        ASSERT_GT(wait_for_pid(pid_file), 0) << "the call of restart " << i << " did not start";
        const int sig = i % 2 == 0 ? SIGKILL : SIGTERM;
        ASSERT_EQ(kill(pid_of(agent), sig), 0) << strerror(errno);
        ASSERT_NE(ended(agent), -1) << "restart " << i << " did not end";
    }
    ASSERT_TRUE(running_agent(steady)) << "the steady agent ended before it was told to stop: "
                                       << errors_of(steady);
    // The killed agents' runs end as their keepers see their agents gone
    // (within the keepers' bound); two cycles of the steady agent later,
    // its sweeps have removed what they left.
    const std::string steady_home = "/qenagfw-" + std::to_string(pid_of(steady)) + "-";
    for (const std::string& cg : cgroups_under(cgroup_)) {
        if (cg.find(steady_home) == std::string::npos) {
            ASSERT_TRUE(wait_unpopulated(cg, kEmptySeconds)) << cg << " did not empty";
        }
    }
    const auto cycles_written = [&] {
        size_t n = 0;
        for (const std::string& l : lines_of(output_of(steady)))
            n += l.find(" resource=q state=1 ") != std::string::npos ? 1 : 0;
        return n;
    };
    const size_t written = cycles_written();
    for (const double until = monotonic_now() + kUpSeconds; cycles_written() < written + 2;
         usleep(kPollMicros))
        ASSERT_LT(monotonic_now(), until) << "the steady agent's cycles stopped: "
                                          << errors_of(steady);
    std::ofstream(stop) << "stop\n";
    ASSERT_EQ(ended(steady, kAgentBoundSeconds * 2), 0) << errors_of(steady);
    const std::string log = read_file(path("steady/agent.log"));
    const std::vector<std::string> runs = runs_in(log);
    // One run for each cycle it wrote a line of (the call told to stop
    // runs nothing).
    EXPECT_EQ(runs.size(), cycles_written()) << output_of(steady) << log;
    // Each in a run cgroup of its own: none was refused, nor removed under it.
    for (const std::string& r : runs)
        EXPECT_EQ(r.rfind("ran rc=0 status=0 output=|0::" + rel_ + "/qenagfw-", 0), 0u) << r << "\n"
                                                                                       << log;
    EXPECT_EQ(log.find("could not be made"), std::string::npos) << log;
    EXPECT_EQ(joined(run_cgroups_under(cgroup_)), "") << "run cgroups are left";
}

// --- An agent moved to another cgroup ---

constexpr int kMovedCalls = 3;

// An agent of user nobody starts in a delegated cgroup a; once its first
// call has run, root moves it to b, delegated too. Every call runs its
// script in a run cgroup of its own: the first in the agent's home in a,
// the later ones in its home in b; none fails to start, and once the agent
// has ended nothing of its is left in a.
TEST_F(CgroupEdges, AnAgentMovedToAnotherCgroupRunsEveryCall)
{
    const Nobody nobody = nobody_user();
    const std::string a = sub_cgroup("a"), b = sub_cgroup("b");
    ASSERT_FALSE(a.empty() || b.empty());
    for (const std::string& cg : {a, b})
        if (const std::string why = delegate(cg, nobody); !why.empty())
            GTEST_SKIP() << "no cgroup can be delegated to nobody: " << why;
    write_config("[r]\nState=1\nRun=" +
                 dir_.write("where.sh", "#!/bin/sh\ngrep '^0::' /proc/self/cgroup\n") + "\n");
    Launch l{a, agent_args("agent.cfg", kMovedCalls, "1", "logs"), {}};
    l.as_nobody = true;
    const int agent = launch(l);
    ASSERT_GE(agent, 0);
    if (const std::string why = why_no_cgroup_in(path("logs/agent.log")); !why.empty())
        GTEST_SKIP() << "the agent cannot make cgroups in a delegated cgroup here: " << why;
    ASSERT_TRUE(wait_for_output(agent, "cycle=1 resource=r ")) << errors_of(agent);
    ASSERT_TRUE(write_text(b + "/cgroup.procs", std::to_string(pid_of(agent))))
        << "root could not move the agent: " << strerror(errno);
    ASSERT_EQ(ended(agent), 0) << errors_of(agent);
    const std::string log = read_file(path("logs/agent.log"));
    const std::vector<std::string> runs = runs_in(log);
    ASSERT_EQ(runs.size(), static_cast<size_t>(kMovedCalls)) << log;
    const std::string ran = "ran rc=0 status=0 output=|0::";
    EXPECT_EQ(runs[0].rfind(ran + rel_ + "/a/qenagfw-", 0), 0u) << runs[0];
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].rfind(ran + rel_ + "/b/qenagfw-", 0), 0u)
            << "call " << i + 1 << ": " << runs[i] << "\n" << log;
    }
    EXPECT_EQ(joined(run_cgroups_under(a)), "") << "the agent's home in a is left";
    EXPECT_EQ(log.find("could not enter the run's cgroup"), std::string::npos) << log;
    EXPECT_EQ(log.find("the program was not started"), std::string::npos) << log;
}

// --- An agent in a cgroup namespace of its own ---

class OwnCgroupNs : public CgroupEdges, public ::testing::WithParamInterface<bool> {};

constexpr int kNsCalls = 2;

// The agent (root, or nobody in a delegated cgroup) starts in a cgroup
// namespace of its own, made in cgroup a, and sees the host's cgroup2
// mount: its /proc/self/cgroup says "/", which is a at the host's
// hierarchy. No run of it is ever outside a, as a script of the run sees
// its own cgroup (never above the namespace's root: no "/.."); where a run
// has no cgroup of its own, agent.log says why.
TEST_P(OwnCgroupNs, NoRunCgroupIsOutsideTheAgentsOwn)
{
    const bool as_nobody = GetParam();
    const std::string a = sub_cgroup("a");
    ASSERT_FALSE(a.empty());
    if (const std::string why = as_nobody ? delegate(a, nobody_user()) : ""; !why.empty())
        GTEST_SKIP() << "no cgroup can be delegated to nobody: " << why;
    write_config("[r]\nState=1\nRun=" +
                 dir_.write("where.sh", "#!/bin/sh\ngrep '^0::' /proc/self/cgroup\n") + "\n");
    // The log in the test's folder: its way line names where run cgroups
    // were made, which the fixture removes, wherever they are.
    Launch l{a, agent_args("agent.cfg", kNsCalls, "0"), {}};
    mkdir(path("logs").c_str(), 0777);
    chmod(path("logs").c_str(), 0777);
    if (as_nobody)
        l.args.insert(l.args.end(), {"--log-dir", path("logs")});
    l.as_nobody = as_nobody;
    l.cgroup_ns = true;
    const int agent = launch(l);
    ASSERT_GE(agent, 0);
    ASSERT_EQ(ended(agent), 0) << errors_of(agent);
    const std::string log = read_file(as_nobody ? path("logs/agent.log") : path("agent.log"));
    const std::vector<std::string> runs = runs_in(log);
    ASSERT_EQ(runs.size(), static_cast<size_t>(kNsCalls)) << log;
    const std::string ran = "ran rc=0 status=0 output=|0::/";
    for (const std::string& r : runs) {
        ASSERT_EQ(r.rfind(ran, 0), 0u) << log;
        EXPECT_EQ(r.find("/.."), std::string::npos) << "a run cgroup outside the agent's own: " << r;
        if (r == ran) {
            EXPECT_NE(way_line(as_nobody ? path("logs/agent.log") : path("agent.log"))
                          .find("have no cgroup of their own"),
                      std::string::npos)
                << "a run without a cgroup of its own, and the log does not say why:\n" << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Users, OwnCgroupNs, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "nobody" : "root"; });

// --- An agent in a pid namespace of its own, under the host's /proc ---

constexpr int kPidNsTimeout = 3;

// The agent is pid 1 of a pid namespace of its own and sees the host's
// /proc; a call's script leaves a process that nothing can end, and the
// call is cancelled. The log never names a process for it (the pids its
// namespace gives are not those of the /proc it sees): it says how many
// are left and that they cannot be named, whichever way the agent keeps
// its runs there.
TEST_F(CgroupEdges, InItsOwnPidNamespaceALeftoverIsNeverNamedAsAHostProcess)
{
    if (const std::string why = start_stuck_fs(); !why.empty())
        GTEST_SKIP() << "no file system that never answers can be mounted: " << why;
    write_config("[c]\n@Timeout=" + std::to_string(kPidNsTimeout) + "\nRun=" +
                 dir_.write("c.sh", "#!/bin/sh\n" + mark_line(dir_.path()) + "stat '" +
                                        stuck_mnt_ + "/x' &\nexec sleep 100\n") +
                 "\n");
    Launch l{cgroup_, agent_args("agent.cfg", 1, "0"), {}};
    l.pid_ns = true;
    const int agent = launch(l);
    ASSERT_GE(agent, 0);
    ASSERT_TRUE(stuck_.wait_for_lookups(1)) << "the script did not look up in the file system: "
                                            << read_file(path("agent.log"));
    // The agent, as the first process of its namespace, ends only once the
    // process nothing can end has: the call's cancelled line tells when
    // the log is complete.
    ASSERT_TRUE(wait_for_output(agent, "cycle=1 resource=c cancelled\n"))
        << output_of(agent) << read_file(path("agent.log"));
    ASSERT_EQ(stuck_under(cgroup_).size(), 1u) << "the process nothing can end was ended";
    const std::string log = read_file(path("agent.log"));
    EXPECT_EQ(named_not_ended(log).size(), 0u) << "a process was named from another pid "
                                                  "namespace's /proc:\n" << log;
    bool counted = false;
    static const std::regex one_left("\\b1 process");
    for (const std::string& l : lines_of(log))
        counted = counted || (l.find("cannot be named") != std::string::npos &&
                              std::regex_search(l, one_left));
    EXPECT_TRUE(counted) << "the log does not say that 1 process is left unnamed:\n" << log;
}

} // namespace
} // namespace cgroup_edges
