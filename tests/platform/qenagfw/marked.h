// Processes a test marks through their environment: a script exports
// QEN_TEST_MARK=<mark> (a test's own temporary directory), and every program
// it starts after that carries the entry, whatever session or process group
// it moves to and whoever becomes its parent.
#ifndef QEN_TEST_QENAGFW_MARKED_H
#define QEN_TEST_QENAGFW_MARKED_H

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pidfd.h"
#include "text_file.h"

// The shell line that marks what a script starts from there on.
inline std::string mark_line(const std::string& mark)
{
    return "export QEN_TEST_MARK='" + mark + "'\n";
}

// The environment of the process of /proc folder dir: where its main
// thread has ended (it shows none), that of a thread still running.
inline std::string environment_of(const std::string& dir)
{
    std::string env = read_file(dir + "/environ");
    std::error_code ec;
    for (auto e = std::filesystem::directory_iterator(dir + "/task", ec);
         env.empty() && !ec && e != std::filesystem::directory_iterator(); e.increment(ec))
        env = read_file(e->path().string() + "/environ");
    return env;
}

// Whether the process of /proc folder dir carries the mark (a zombie shows
// no environment: it does not; a process whose main thread has ended while
// another runs does).
inline bool carries_mark(const std::string& dir, const std::string& mark)
{
    const std::string entry = "QEN_TEST_MARK=" + mark;
    const std::string env = environment_of(dir);
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos)
            end = env.size();
        if (env.compare(at, end - at, entry) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// The live processes that carry the mark; with a comm, only those that run
// a program of that name. A process in the middle of an exec may show no
// environment for a moment: a test that counts what a script started counts
// the programs it ends up running.
inline std::vector<pid_t> marked_processes(const std::string& mark, const std::string& comm = {})
{
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (!comm.empty() && read_file(e.path().string() + "/comm") != comm + "\n")
            continue;
        if (carries_mark(e.path().string(), mark))
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// Sends SIGKILL to process pid when is(its /proc folder) holds once a
// handle on the process is held: a process looked at earlier may have
// ended and been reaped by whoever reaps orphans, and its pid given to
// another, which the handle then never reaches.
template <class Check>
void kill_if(pid_t pid, Check is)
{
    const int pidfd = qen::pidfd_open(pid);
    if (pidfd < 0)
        return;
    if (is("/proc/" + std::to_string(pid)))
        qen::pidfd_send_signal(pidfd, SIGKILL);
    close(pidfd);
}

// Kills whatever still carries the mark (so that a failed test leaves
// nothing running).
inline void kill_marked(const std::string& mark)
{
    for (pid_t pid : marked_processes(mark))
        kill_if(pid, [&](const std::string& dir) { return carries_mark(dir, mark); });
}

#endif
