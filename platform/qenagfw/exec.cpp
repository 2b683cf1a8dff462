// Running a program for an agent, inside the resource's container when it
// has one, collecting its output and wait status.
//
// Every run goes through a keeper: a process forked for the run that makes
// itself the subreaper of what it starts (PR_SET_CHILD_SUBREAPER), so that
// a descendant of the program whose parent ends, one that left the
// program's process group or session included, becomes the keeper's child
// instead of init's. The keeper starts the program (a process group of its
// own, stdin /dev/null, stdout and stderr the agent's output pipe), reports
// its raw wait status (or the error that kept it from starting) on a report
// pipe, and then waits for the agent's word on a control socket:
//   - kRelease: the call is complete; the keeper ends, and what the program
//     left running goes on (as after a program the agent had started itself);
//   - the end of the socket without kRelease (the calling thread was
//     cancelled, or the agent died): the keeper ends the program's process
//     group and every process it has adopted or adopts meanwhile, SIGTERM
//     first, SIGKILL after a grace of kGraceMillis, reaps them all and ends.
// The agent reaps the keeper in either case. The keeper runs in a fork of a
// threaded process: it calls only what is safe there (system calls, no
// allocation, no lock), and blocks every signal, watching SIGCHLD through a
// signalfd.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "fw_internal.h"
#include "psinfo_scan.h"
#include "qenagfw.h"

namespace {

// What the keeper reports, once, on the report pipe.
struct KeeperReport {
    int32_t started; // 1: the program ran and value is its wait status; 0: value is an errno
    int32_t value;
};
static_assert(sizeof(KeeperReport) == 8 && sizeof(KeeperReport) <= PIPE_BUF,
              "one report is one atomic pipe write");

// The agent's word on the control socket: the call is complete.
constexpr char kRelease = 'r';

// How long what the program started has between SIGTERM and SIGKILL, and how
// often the keeper looks for new children meanwhile.
constexpr long kGraceMillis = 500;
constexpr long kPollMillis = 10;

// The keeper's descriptors once it has arranged them (0 to 2: /dev/null,
// /dev/null and the agent's stderr, unless that was one of the three).
constexpr int kKeeperOutFd = 3;     // write end of the program's output pipe
constexpr int kKeeperReportFd = 4;  // write end of the report pipe
constexpr int kKeeperControlFd = 5; // the keeper's end of the control socket
constexpr int kKeeperFirstFree = 6;

// Children the keeper follows at once (more are handled in later rounds),
// and those it remembers having sent SIGTERM.
constexpr size_t kMaxChildren = 256;

struct Run {
    pid_t keeper = -1;
    int out_fd = -1;     // read end of the program's stdout and stderr
    int report_fd = -1;  // read end of the report pipe
    int control_fd = -1; // the agent's end of the control socket
};

void close_fd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Reads up to n bytes, until the end of the file; how many (-1 on error).
ssize_t read_full(int fd, void* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char*>(buf) + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// --- The keeper (runs in the forked child only) ---

long now_millis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "/proc/<pid>/stat" into path (room for any pid).
void stat_path(const char* pid_text, char (&path)[32])
{
    size_t n = 0;
    for (const char* p = "/proc/"; *p != '\0';)
        path[n++] = *p++;
    for (const char* p = pid_text; *p != '\0' && n < sizeof path - 6;)
        path[n++] = *p++;
    for (const char* p = "/stat"; *p != '\0';)
        path[n++] = *p++;
    path[n] = '\0';
}

// The children of process self (zombies included), at most cap of them,
// into pids; how many. Read from the parent field of every /proc/<pid>/stat.
size_t list_children(pid_t self, pid_t* pids, size_t cap)
{
    size_t found = 0;
    int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    alignas(struct dirent64) char entries[4096];
    for (;;) {
        ssize_t n = getdents64(dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
            at += e->d_reclen;
            if (e->d_name[0] < '1' || e->d_name[0] > '9')
                continue;
            char path[32];
            stat_path(e->d_name, path);
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue; // gone meanwhile
            char line[2048];
            ssize_t len = read_full(fd, line, sizeof line);
            close(fd);
            qen_psinfo::StatFields fields;
            if (len > 0 && qen_psinfo::parse_stat(line, static_cast<size_t>(len), &fields) &&
                fields.ppid == self && found < cap) {
                pid_t pid = 0;
                for (const char* p = e->d_name; *p >= '0' && *p <= '9'; ++p)
                    pid = pid * 10 + (*p - '0');
                pids[found++] = pid;
            }
        }
    }
    close(dir);
    return found;
}

// Reaps every child that has ended; false once the keeper has no child left.
bool reap_ended()
{
    for (;;) {
        pid_t r = waitpid(-1, nullptr, WNOHANG);
        if (r > 0)
            continue;
        return !(r < 0 && errno == ECHILD);
    }
}

// Waits for SIGCHLD (the signalfd readable) for at most ms, and empties it.
void wait_sigchld(int sigfd, long ms)
{
    struct pollfd p = {sigfd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(ms)) > 0) {
        struct signalfd_siginfo info;
        while (read(sigfd, &info, sizeof info) > 0) {
        }
    }
}

// Ends the program's process group and every descendant of the keeper:
// SIGTERM to the group and to each child as it comes (orphans of the
// program's tree are adopted as their parents end), until nothing is left
// or the grace is over; then SIGKILL, round after round, until the keeper
// has no child left. Everything is reaped.
void end_everything(pid_t pgid, int sigfd)
{
    const pid_t self = getpid();
    pid_t termed[kMaxChildren];
    size_t nterm = 0;
    pid_t kids[kMaxChildren];
    kill(-pgid, SIGTERM);
    const long deadline = now_millis() + kGraceMillis;
    for (;;) {
        const size_t n = list_children(self, kids, kMaxChildren);
        for (size_t i = 0; i < n; ++i) {
            bool seen = false;
            for (size_t k = 0; k < nterm && !seen; ++k)
                seen = termed[k] == kids[i];
            if (!seen && nterm < kMaxChildren) {
                kill(kids[i], SIGTERM);
                termed[nterm++] = kids[i];
            }
        }
        const bool children = reap_ended();
        if (!children && kill(-pgid, 0) != 0)
            return;
        const long left = deadline - now_millis();
        if (left <= 0)
            break;
        wait_sigchld(sigfd, left < kPollMillis ? left : kPollMillis);
    }
    // A child's orphans are the keeper's by the time the child can be
    // reaped, so each round finds those the one before left behind.
    for (;;) {
        kill(-pgid, SIGKILL);
        const size_t n = list_children(self, kids, kMaxChildren);
        for (size_t i = 0; i < n; ++i)
            kill(kids[i], SIGKILL);
        pid_t r;
        do
            r = waitpid(-1, nullptr, 0);
        while (r < 0 && errno == EINTR);
        if (r < 0)
            return; // ECHILD: nothing is left
        reap_ended();
    }
}

void report(const KeeperReport& r)
{
    ssize_t n;
    do
        n = write(kKeeperReportFd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
}

// Puts fds[i] at kKeeperOutFd + i, /dev/null at 0 and 1 (and at 2 when 2 was
// one of them), and closes every other descriptor.
void arrange_descriptors(const int (&fds)[3])
{
    int copies[3];
    for (int i = 0; i < 3; ++i)
        copies[i] = fcntl(fds[i], F_DUPFD, kKeeperFirstFree);
    for (int i = 0; i < 3; ++i)
        dup2(copies[i], kKeeperOutFd + i);
    const bool stderr_is_ours = fds[0] == STDERR_FILENO || fds[1] == STDERR_FILENO ||
                                fds[2] == STDERR_FILENO;
    close_range(kKeeperFirstFree, ~0U, 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (stderr_is_ours)
            dup2(null, STDERR_FILENO);
        if (null >= kKeeperFirstFree)
            close(null);
    }
}

// Starts the program as the keeper's child, its own process group's leader,
// with SIGCHLD ignored when the agent ignored it (agent_chld: the agent's
// action); its pid, or -1 with errno when it could not be started (its exec
// failed).
pid_t start_program(const char* exe, char* const* argv, const struct sigaction& agent_chld)
{
    int exec_error[2];
    if (pipe2(exec_error, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0 && in != STDIN_FILENO)
            dup2(in, STDIN_FILENO);
        dup2(kKeeperOutFd, STDOUT_FILENO);
        dup2(kKeeperOutFd, STDERR_FILENO);
        dup3(exec_error[1], kKeeperOutFd, O_CLOEXEC);
        close_range(kKeeperOutFd + 1, ~0U, 0);
        if (agent_chld.sa_handler == SIG_IGN)
            sigaction(SIGCHLD, &agent_chld, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(exe, argv, environ);
        int e = errno;
        ssize_t ignored = write(kKeeperOutFd, &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    int e = errno;
    close(exec_error[1]);
    if (pid < 0) {
        close(exec_error[0]);
        errno = e;
        return -1;
    }
    setpgid(pid, pid); // as the child does: whichever comes first
    int exec_errno = 0;
    ssize_t n = read_full(exec_error[0], &exec_errno, sizeof exec_errno);
    close(exec_error[0]);
    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = exec_errno;
        return -1;
    }
    return pid;
}

[[noreturn]] void keeper_main(const char* exe, char* const* argv, const int (&fds)[3])
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    arrange_descriptors(fds);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // The keeper reaps its children itself, whatever the agent does with
    // SIGCHLD (ignored, it would have them reaped unseen).
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction agent_chld = {};
    sigaction(SIGCHLD, &dfl, &agent_chld);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    const int sigfd = signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);

    const pid_t program = start_program(exe, argv, agent_chld);
    close(kKeeperOutFd);
    if (program < 0) {
        report(KeeperReport{0, errno});
        _exit(0);
    }
    for (;;) {
        struct pollfd p[2] = {{kKeeperControlFd, POLLIN, 0}, {sigfd, POLLIN, 0}};
        // Without a signalfd, look for the program's end now and then.
        int ready = poll(p, 2, sigfd < 0 ? static_cast<int>(kPollMillis) : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (sigfd >= 0 && (p[1].revents & POLLIN) != 0) {
            struct signalfd_siginfo info;
            while (read(sigfd, &info, sizeof info) > 0) {
            }
        }
        // The program's end is reported; adopted children that ended are
        // only reaped.
        int wstatus = 0;
        for (pid_t r; (r = waitpid(-1, &wstatus, WNOHANG)) > 0;)
            if (r == program)
                report(KeeperReport{1, wstatus});
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char word = 0;
            ssize_t n;
            do
                n = read(kKeeperControlFd, &word, 1);
            while (n < 0 && errno == EINTR);
            if (n == 1 && word == kRelease)
                _exit(0);
            break; // the agent let go without a release
        }
    }
    end_everything(program, sigfd);
    _exit(0);
}

// --- The agent's side ---

// Cleanup handler of a cancelled caller: neither the program nor what it
// started may outlive the call. Closing the control socket without a release
// tells the keeper to end them all; then the keeper is reaped.
void drop_run(void* arg)
{
    qenagfw::NoCancel nc;
    auto* run = static_cast<Run*>(arg);
    close_fd(run->out_fd);
    close_fd(run->report_fd);
    close_fd(run->control_fd);
    if (run->keeper > 0) {
        while (waitpid(run->keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        run->keeper = -1;
    }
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

// The channels between the agent and the keeper: the program's output, the
// keeper's report and the control socket (a socket, so that the release
// never raises SIGPIPE in the agent when the keeper is already gone). The
// agent's ends go into run, the keeper's into keeper_ends (output, report,
// control). 0, or -1 with errno set and nothing left open.
int open_channels(Run& run, int keeper_ends[3])
{
    int out[2], rep[2], ctl[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(rep, O_CLOEXEC) != 0) {
        int e = errno;
        close(out[0]);
        close(out[1]);
        errno = e;
        return -1;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctl) != 0) {
        int e = errno;
        for (int fd : {out[0], out[1], rep[0], rep[1]})
            close(fd);
        errno = e;
        return -1;
    }
    run.out_fd = out[0];
    run.report_fd = rep[0];
    run.control_fd = ctl[1];
    keeper_ends[0] = out[1];
    keeper_ends[1] = rep[1];
    keeper_ends[2] = ctl[0];
    return 0;
}

// Reads the program's output until its end (a cancellation point): the
// first size - 1 bytes into output, NUL-terminated, the rest read and
// dropped so that the program never blocks on a full pipe.
void collect_output(int fd, char* output, int size)
{
    size_t kept = 0;
    size_t room = (output != nullptr && size > 0) ? static_cast<size_t>(size) - 1 : 0;
    char drain[4096];
    for (;;) {
        char* dst = kept < room ? output + kept : drain;
        size_t want = kept < room ? room - kept : sizeof drain;
        ssize_t n = read(fd, dst, want);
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
// start, or the keeper ended without a word.
int finish_run(Run& run, int* status)
{
    KeeperReport rep{};
    ssize_t got = read_full(run.report_fd, &rep, sizeof rep);
    qenagfw::NoCancel nc;
    int result = 0;
    if (got != static_cast<ssize_t>(sizeof rep)) {
        errno = ECHILD; // the keeper ended without a word
        result = -1;
    } else if (rep.started == 0) {
        errno = rep.value;
        result = -1;
    } else if (status != nullptr) {
        *status = rep.value;
    }
    int e = errno;
    ssize_t ignored = send(run.control_fd, &kRelease, 1, MSG_NOSIGNAL);
    (void)ignored;
    close_fd(run.control_fd);
    while (waitpid(run.keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    run.keeper = -1;
    errno = e;
    return result;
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
    const char* exe = program.c_str();

    int result = 0;
    pthread_cleanup_push(drop_run, &run);
    {
        // The fork copies no thread but this one; the keeper touches nothing
        // that another thread may have held.
        qenagfw::NoCancel nc;
        pid_t pid = fork();
        if (pid == 0)
            keeper_main(exe, argv, keeper_ends);
        int e = errno;
        for (int& fd : keeper_ends)
            close_fd(fd);
        if (pid < 0) {
            errno = e;
            result = -1;
        } else {
            run.keeper = pid;
        }
    }
    if (result == 0) {
        collect_output(run.out_fd, output, size);
        result = finish_run(run, status);
    }
    {
        qenagfw::NoCancel nc;
        int e = errno;
        close_fd(run.out_fd);
        close_fd(run.report_fd);
        close_fd(run.control_fd);
        errno = e;
    }
    pthread_cleanup_pop(0);
    return result;
}
