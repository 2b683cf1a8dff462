// The framework's main driving the test-only agent (TEST_AGENT_PATH) as a
// real process, in a temporary directory of the test's:
//   run()           in the foreground, through the shell;
//   start(), finish()  in the background, in a session of its own, as root
//                   or as another user, waited for with a bound; confined
//                   as confine_ says (a /proc mounted hidepid=2, no
//                   /dev/null, a pid namespace of its own under the host's
//                   /proc), each needing root.
// When a test ends, whatever it marked (marked.h, with the directory's path
// as the mark) and whatever is left of the background agent's session is
// killed, so that a failed test leaves nothing running.
// Also the processes' /proc/<pid>/stat fields the tests look at.
#ifndef QEN_TEST_QENAGFW_AGENT_RUN_H
#define QEN_TEST_QENAGFW_AGENT_RUN_H

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "marked.h"
#include "temp_dir.h"
#include "text_file.h"

extern char** environ;

// The user the tests run unprivileged agents and processes as.
struct Nobody {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

inline Nobody nobody_user()
{
    Nobody n;
    if (const struct passwd* pw = getpwnam("nobody")) {
        n.uid = pw->pw_uid;
        n.gid = pw->pw_gid;
    }
    return n;
}

// In a forked child that becomes a background agent: a session of its own,
// stdin /dev/null, stdout and stderr into the files out and err, and the
// folder dir; the step that failed (errno set), or nullptr.
inline const char* become_background(const std::string& out, const std::string& err,
                                     const std::string& dir)
{
    if (setsid() < 0)
        return "setsid";
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0 ||
        dup2(e, STDERR_FILENO) < 0)
        return "the standard descriptors";
    if (chdir(dir.c_str()) != 0)
        return "chdir";
    return nullptr;
}

// In that child, as unshare -p -f: a pid namespace of its own whose first
// process goes on (true), while this one closes report_fd, waits for it and
// ends as it does; false (errno set) when the namespace cannot be had.
inline bool enter_new_pid_ns(int report_fd)
{
    if (unshare(CLONE_NEWPID) != 0)
        return false;
    const pid_t inner = fork();
    if (inner <= 0)
        return inner == 0;
    close(report_fd);
    int status = 0;
    while (waitpid(inner, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The parent's side: what the child wrote to the report pipe's read end fd
// before its exec (why it failed), "" when it exec'ed; fd is closed.
inline std::string exec_failure(int fd)
{
    char why[256];
    ssize_t n;
    do
        n = read(fd, why, sizeof why);
    while (n < 0 && errno == EINTR);
    close(fd);
    return n > 0 ? std::string(why, static_cast<size_t>(n)) : std::string();
}

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        out.push_back(line);
    return out;
}

// Whether an agent log line is the one each agent writes as it starts: the
// way it keeps its program runs (a cgroup each, or not, and why).
inline bool is_way_line(const std::string& line)
{
    return line.find(" id=9004 tag=QENAgExecInContainer2 ") != std::string::npos;
}

// The lines of an agent log but those ways.
inline std::vector<std::string> lines_but_way(const std::string& text)
{
    std::vector<std::string> out;
    for (std::string& line : lines_of(text))
        if (!is_way_line(line))
            out.push_back(std::move(line));
    return out;
}

// The pids in a file of one pid per line.
inline std::vector<pid_t> pids_in(const std::string& file)
{
    std::vector<pid_t> out;
    for (const std::string& line : lines_of(read_file(file)))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(static_cast<pid_t>(std::stol(line)));
    return out;
}

// What a holder wrote to its standard error (sent to file) when this
// machine refused one of its forks for want of processes (EAGAIN: the
// limit of a pids cgroup, or RLIMIT_NPROC, shared with whatever else runs),
// or "" when it wrote no such thing.
inline std::string fork_refused_in(const std::string& file)
{
    const std::string said = read_file(file);
    return said.find(std::string("fork: ") + strerror(EAGAIN)) != std::string::npos ? said
                                                                                      : "";
}

inline double monotonic_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The fields of /proc/<pid>/stat the tests look at.
struct ProcStat {
    std::string comm; // the process name, cut to 15 bytes
    char state = 0;   // 'R', 'S', 'D', 'Z', ...
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
};

// The stat fields of pid; nothing when it has no /proc entry (or the entry
// cannot be read).
inline std::optional<ProcStat> proc_stat(pid_t pid)
{
    constexpr size_t kStatMax = 4096; // a stat line is a few hundred bytes
    const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat", kStatMax);
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcStat st;
    st.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    long ppid = 0, pgrp = 0, session = 0;
    if (!(rest >> st.state >> ppid >> pgrp >> session))
        return std::nullopt;
    st.ppid = static_cast<pid_t>(ppid);
    st.pgrp = static_cast<pid_t>(pgrp);
    st.session = static_cast<pid_t>(session);
    return st;
}

// The pids of every process there is now.
inline std::vector<pid_t> all_pids()
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// Live (not zombie) processes whose stat record passes keep.
template <class Keep>
std::vector<pid_t> live_processes(Keep keep)
{
    std::vector<pid_t> out;
    for (pid_t pid : all_pids()) {
        std::optional<ProcStat> st = proc_stat(pid);
        if (st && st->state != 'Z' && keep(*st))
            out.push_back(pid);
    }
    return out;
}

// Live (not zombie) processes of session sid.
inline std::vector<pid_t> live_session_members(pid_t sid)
{
    return live_processes([sid](const ProcStat& st) { return st.session == sid; });
}

// Live (not zombie) processes of process group pgid.
inline std::vector<pid_t> live_members(pid_t pgid)
{
    return live_processes([pgid](const ProcStat& st) { return st.pgrp == pgid; });
}

// How often the tests look again at what they wait for, and how long they
// wait for a background agent at most.
inline constexpr useconds_t kPollMicros = 10 * 1000;
inline constexpr double kAgentBoundSeconds = 30;

// Whether any thread of pid runs: /proc shows a process whose main thread
// has ended as a zombie while its other threads run.
inline bool running(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string tid = e.path().filename();
        constexpr size_t kStatMax = 4096;
        const std::string text = read_file(tasks + "/" + tid + "/stat", kStatMax);
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
            text[close + 2] != 'X')
            return true;
    }
    return false;
}

// The two ways the agent keeps its runs: a cgroup of each run's own, where
// the machine lets the agent make one, or the fallback (the program's
// process group), which a test can force.
struct RunWay {
    const char* name;
    bool cgroup;
};
inline constexpr RunWay kCgroupWay{"cgroup", true};
inline constexpr RunWay kFallbackWay{"fallback", false};

// Where start() puts the agent (each needs root).
struct Confinement {
    bool hidepid_proc = false; // a /proc of its own, mounted hidepid=2
    bool no_dev_null = false;  // an empty tmpfs over /dev
    bool new_pid_ns = false;   // pid 1 of a pid namespace of its own, the host's /proc kept
};

class AgentRun : public ::testing::Test {
protected:
    static constexpr uid_t kSameUser = static_cast<uid_t>(-1);

    void TearDown() override
    {
        stop_agent();
        kill_marked(dir_.path());
        remove_run_cgroups();
    }

    // Removes the agent's cgroup of its runs, with the empty cgroups below
    // it (one killed by the test leaves it, for a later agent of its cgroup
    // to sweep), as its log names it: "under PARENT (HOME/<n>)".
    void remove_run_cgroups()
    {
        for (const std::string& l : lines_of(read_file(path("agent.log")))) {
            const size_t under = l.find(" id=9004 ") == std::string::npos ? std::string::npos
                                                                            : l.find(" under ");
            const size_t open = under == std::string::npos ? under : l.find(" (", under);
            const size_t close = open == std::string::npos ? open : l.find("/<n>)", open);
            if (close == std::string::npos)
                continue;
            const std::string home = l.substr(under + 7, open - under - 7) + "/" +
                                     l.substr(open + 2, close - open - 2);
            // What was just killed in it may take a moment to go.
            constexpr double kEmptySeconds = 5;
            for (const double until = monotonic_now() + kEmptySeconds;; usleep(kPollMicros)) {
                if (remove_cgroup_tree(home) || monotonic_now() > until)
                    break;
            }
        }
    }

    // Removes the cgroup folder dir and every folder below it, deepest
    // first; whether none is left.
    static bool remove_cgroup_tree(const std::string& dir)
    {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec))
                remove_cgroup_tree(e.path());
        return rmdir(dir.c_str()) == 0 || errno == ENOENT;
    }

    std::string path(const std::string& rel) const { return dir_.path() + "/" + rel; }

    void write_config(const std::string& text) const { std::ofstream(path("agent.cfg")) << text; }

    // Runs the agent in the temporary directory after the shell's prefix
    // (environment additions, a limit), with the output of the shell command
    // input (if any) on its standard input; returns its exit code.
    int run(const std::string& args, const std::string& prefix = "", const std::string& input = "")
    {
        std::string cmd = "cd '" + dir_.path() + "' && " + (input.empty() ? "" : input + " | ") +
                          "( " + prefix + " '" TEST_AGENT_PATH "' " + args +
                          " ) > out.txt 2> err.txt";
        int rc = system(cmd.c_str());
        out_ = read_file(path("out.txt"));
        err_ = read_file(path("err.txt"));
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    // Starts the agent with args in the temporary directory, in the
    // background: a session of its own (agent_pid() leads it and its
    // process group), standard input /dev/null, the output into out.txt and
    // err.txt, the test's environment plus env_add ("NAME=value", each in
    // place of the test's own entry of that name), and as user uid with
    // group gid (no supplementary group) unless uid is kSameUser. true once
    // the agent's program runs; false (why in err_) when it could not be
    // started.
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env_add = {},
               uid_t uid = kSameUser, gid_t gid = 0)
    {
        std::vector<std::string> argv_text = {TEST_AGENT_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // An entry of env_add takes the place of the test's own of that name.
        const auto added = [&](const char* entry) {
            for (const std::string& a : env_add) {
                const size_t eq = a.find('=');
                if (eq != std::string::npos && strncmp(entry, a.c_str(), eq + 1) == 0)
                    return true;
            }
            return false;
        };
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e)
            if (!added(*e))
                env_text.emplace_back(*e);
        env_text.insert(env_text.end(), env_add.begin(), env_add.end());
        std::vector<char*> env;
        for (std::string& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        const std::string out = path("out.txt"), err = path("err.txt");

        int exec_report[2];
        if (pipe2(exec_report, O_CLOEXEC) != 0) {
            err_ = std::string("pipe: ") + strerror(errno);
            return false;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            const char* step = become_background(out, err, dir_.path());
            bool ok = step == nullptr;
            if (ok && (confine_.hidepid_proc || confine_.no_dev_null)) {
                step = kStepMountNs;
                ok = unshare(CLONE_NEWNS) == 0 &&
                     mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            }
            if (ok && confine_.hidepid_proc) {
                step = kStepHidepid;
                ok = mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                           "hidepid=2") == 0;
            }
            if (ok && confine_.no_dev_null) {
                step = kStepNoDev;
                ok = mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k") == 0;
            }
            if (ok && confine_.new_pid_ns) {
                // As unshare -p -f: the agent is the new namespace's first
                // process; this one waits for it and ends as it does.
                step = kStepPidNs;
                ok = enter_new_pid_ns(exec_report[1]);
            }
            if (ok && uid != kSameUser) {
                step = "the user";
                ok = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
            }
            if (ok && ignore_sigchld_) {
                // An ignored SIGCHLD stays ignored across exec.
                step = "SIGCHLD ignored";
                ok = signal(SIGCHLD, SIG_IGN) != SIG_ERR;
            }
            if (ok) {
                step = "exec";
                execve(argv[0], argv.data(), env.data());
            }
            const int why = errno;
            ssize_t ignored = write(exec_report[1], step, strlen(step));
            ignored = write(exec_report[1], ": ", 2);
            const char* text = strerror(why);
            ignored = write(exec_report[1], text, strlen(text));
            (void)ignored;
            _exit(127);
        }
        close(exec_report[1]);
        if (pid < 0) {
            err_ = std::string("fork: ") + strerror(errno);
            close(exec_report[0]);
            return false;
        }
        agent_ = pid;
        exit_code_ = -1;
        if (std::string why = exec_failure(exec_report[0]); !why.empty()) {
            err_ = std::move(why);
            stop_agent();
            return false;
        }
        return true;
    }

    pid_t agent_pid() const { return agent_; }

    // Whether the agent that start() started still runs (when it has
    // ended, it is reaped here and finish() gives its exit code).
    bool agent_running()
    {
        if (agent_ <= 0)
            return false;
        int status = 0;
        pid_t r;
        do
            r = waitpid(agent_, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            return true;
        exit_code_ = r != agent_             ? -1
                     : WIFEXITED(status) ? WEXITSTATUS(status)
                                         : 128 + WTERMSIG(status);
        agent_ = -1;
        return false;
    }

    // Waits at most seconds for the agent that start() started; its exit
    // code, or 128 + the signal that ended it. -1 when it was still running
    // then: it is killed (with its process group). Reads out_ and err_.
    int finish(double seconds)
    {
        const double deadline = monotonic_now() + seconds;
        while (agent_running()) {
            if (monotonic_now() > deadline) {
                stop_agent();
                exit_code_ = -1;
                break;
            }
            usleep(kPollMicros);
        }
        out_ = read_file(path("out.txt"));
        err_ = read_file(path("err.txt"));
        return exit_code_;
    }

    // Waits at most seconds for the background agent's output to read
    // text, while the agent runs on; whether it does (out_ holds what was
    // read).
    bool wait_for_output(const std::string& text, double seconds)
    {
        for (const double until = monotonic_now() + seconds;; usleep(kPollMicros)) {
            out_ = read_file(path("out.txt"));
            if (out_ == text)
                return true;
            if (monotonic_now() > until || !agent_running())
                return false;
        }
    }

    // env and what makes the agent keep its runs way w.
    static std::vector<std::string> way_env(const RunWay& w, std::vector<std::string> env = {})
    {
        if (!w.cgroup)
            env.push_back("QEN_TEST_NO_CGROUP=1");
        return env;
    }

    // Once the agent has started: when the test wants the cgroup way and
    // the agent cannot take it here, the agent's log line that says why
    // (the test then skips the cgroup way); else "".
    std::string why_no_cgroup(const RunWay& w)
    {
        constexpr double kLogSeconds = 30;
        std::string line;
        for (const double until = monotonic_now() + kLogSeconds;
             line.empty() && monotonic_now() < until; usleep(kPollMicros))
            for (const std::string& l : lines_of(read_file(path("agent.log"))))
                if (l.find(" id=9004 ") != std::string::npos)
                    line = l;
        if (!w.cgroup || line.find("have no cgroup of their own") == std::string::npos)
            return "";
        return line;
    }

    // The confinement's steps, as a start() that failed at one names it.
    static constexpr const char* kStepMountNs = "a mount namespace of its own";
    static constexpr const char* kStepHidepid = "a /proc mounted hidepid=2";
    static constexpr const char* kStepNoDev = "an empty /dev";
    static constexpr const char* kStepPidNs = "a pid namespace of its own";

    // After a start() that failed: true when the step that failed was one
    // of the confinement's, which a machine may not allow (a test may skip
    // then), false when the start failed for another reason.
    bool confinement_refused() const
    {
        for (const char* step : {kStepMountNs, kStepHidepid, kStepNoDev, kStepPidNs})
            if (err_.rfind(std::string(step) + ": ", 0) == 0)
                return true;
        return false;
    }

    TempDir dir_;
    std::string out_, err_;
    Confinement confine_;         // for start()
    bool ignore_sigchld_ = false; // start() starts the agent with SIGCHLD ignored

private:
    // Kills the background agent's process group, reaps the agent, and
    // kills what is left of its session (each through a handle, as it may
    // end and be reaped by another between the listing and the signal).
    void stop_agent()
    {
        if (agent_ <= 0)
            return;
        const pid_t sid = agent_;
        kill(-agent_, SIGKILL);
        while (waitpid(agent_, nullptr, 0) < 0 && errno == EINTR) {
        }
        agent_ = -1;
        for (pid_t pid : live_session_members(sid))
            kill_if(pid, [pid, sid](const std::string&) {
                const std::optional<ProcStat> st = proc_stat(pid);
                return st && st->session == sid;
            });
    }

    pid_t agent_ = -1;
    int exit_code_ = -1; // of the agent start() started, once reaped
};

#endif
