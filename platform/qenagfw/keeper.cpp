// qenagfw_keeper: the keeper of one program run of an agent (keeper.h says
// what it does and what the agent and it agree on). Run by the framework
// only; by hand it says so and exits 2.
//
// It is a small single-threaded program: it forks (the copy is small) to
// start the program, blocks every signal and watches SIGCHLD through a
// signalfd (or, without one, looks every kPollMillis). It catches no
// signal, so no handler can run in the program between its fork and exec.
// Every wait it makes has a bound but the one for the agent's word, and the
// agent's end of the control socket closes when the agent dies.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cassert>

#include "keeper.h"
#include "psinfo_scan.h"

using namespace qenagfw::keeper;

namespace {

// How often the keeper looks for new and ended children while it ends
// them (and for the program's end when it has no signalfd).
constexpr int kPollMillis = 10;

// Children the keeper follows at once (more are handled in later rounds),
// and those it remembers having sent SIGTERM.
constexpr size_t kMaxChildren = 256;

// The longest /proc/<pid>/stat line the keeper reads (the name is at most
// 15 bytes and the rest are numbers: far shorter).
constexpr size_t kStatLineMax = 2048;

constexpr int kUsageExit = 2;

void report(ReportKind kind, int32_t value, int32_t error = 0)
{
    const Report r{kind, value, error};
    ssize_t n;
    do
        n = write(kReportFd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
}

// The raw wait status of an ended child, from what waitid says of it.
int wait_status(const siginfo_t& info)
{
    switch (info.si_code) {
    case CLD_EXITED:
        return W_EXITCODE(info.si_status, 0);
    case CLD_DUMPED:
        return info.si_status | WCOREFLAG;
    default: // CLD_KILLED
        return info.si_status;
    }
}

// --- Starting the program ---

// In the program's child: the errno of a failed step to the keeper, on the
// exec-error pipe, and the end.
[[noreturn]] void child_failed(int error_fd)
{
    int e = errno;
    ssize_t ignored = write(error_fd, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

// Starts the program as the keeper's child, its own process group's leader
// (see keeper.h for its descriptors and signals); its pid, or -1 with errno
// when it could not be started (a failed set-up or exec).
pid_t start_program(const char* exe, char* const* argv, bool ignore_chld)
{
    int exec_error[2];
    if (pipe2(exec_error, O_CLOEXEC) != 0)
        return -1;
    // Both ends are above the descriptors the child arranges.
    assert(exec_error[0] >= kFirstFree && exec_error[1] >= kFirstFree);
    pid_t pid = fork();
    if (pid == 0) {
        const int error_fd = exec_error[1];
        if (setpgid(0, 0) != 0)
            child_failed(error_fd);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(kOutFd, STDOUT_FILENO) < 0 ||
            dup2(kOutFd, STDERR_FILENO) < 0)
            child_failed(error_fd);
        // Everything above the three, the exec-error pipe's write end but
        // for its close-on-exec, is closed.
        close_range(kOutFd, static_cast<unsigned>(error_fd) - 1, 0);
        close_range(static_cast<unsigned>(error_fd) + 1, ~0U, 0);
        if (ignore_chld) {
            struct sigaction ign = {};
            ign.sa_handler = SIG_IGN;
            sigemptyset(&ign.sa_mask);
            sigaction(SIGCHLD, &ign, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(exe, argv, environ);
        child_failed(error_fd);
    }
    int e = errno;
    close(exec_error[1]);
    if (pid < 0) {
        close(exec_error[0]);
        errno = e;
        return -1;
    }
    setpgid(pid, pid); // as the child does: whichever comes first
    int child_errno = 0;
    ssize_t n = read_full(exec_error[0], &child_errno, sizeof child_errno);
    close(exec_error[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        // The child has written its last word and _exits.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = child_errno;
        return -1;
    }
    return pid;
}

// --- Children ---

// "<pid>/stat", the stat file's path below /proc, into path (room for any
// pid).
void stat_path(const char* pid_text, char (&path)[32])
{
    size_t n = 0;
    for (const char* p = pid_text; *p != '\0' && n < sizeof path - 6;)
        path[n++] = *p++;
    for (const char* p = "/stat"; *p != '\0';)
        path[n++] = *p++;
    path[n] = '\0';
}

// The keeper's children that have not ended, at most cap of them, into
// pids; how many. Those that have ended are reaped on the way, but the
// program, which stays until the agent's word. Read from the parent and
// state fields of every /proc/<pid>/stat (proc: /proc, opened once): a
// child's entry stays until the keeper reaps it, so a pid listed here is
// the child's until then. The stat files open on the descriptor the
// program's output had, which the keeper has closed, so that a limit on
// descriptors cannot hide a child.
size_t live_children(int proc, pid_t self, pid_t program, pid_t* pids, size_t cap)
{
    size_t found = 0;
    lseek(proc, 0, SEEK_SET);
    alignas(struct dirent64) char entries[4096];
    for (;;) {
        ssize_t n = getdents64(proc, entries, sizeof entries);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
            at += e->d_reclen;
            if (e->d_name[0] < '1' || e->d_name[0] > '9')
                continue;
            char path[32];
            stat_path(e->d_name, path);
            int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue; // gone meanwhile
            char line[kStatLineMax];
            ssize_t len = read_full(fd, line, sizeof line);
            close(fd);
            qen_psinfo::StatFields fields;
            if (len <= 0 || !qen_psinfo::parse_stat(line, static_cast<size_t>(len), &fields) ||
                fields.ppid != self)
                continue;
            pid_t pid = 0;
            for (const char* p = e->d_name; *p >= '0' && *p <= '9'; ++p)
                pid = pid * 10 + (*p - '0');
            if (fields.state == 'Z') {
                if (pid != program)
                    waitpid(pid, nullptr, WNOHANG);
            } else if (found < cap) {
                pids[found++] = pid;
            }
        }
    }
    return found;
}

// Reaps the children that have ended before the program, which waitid
// finds first once it has ended (it is the oldest child): those that end
// later wait for the agent's word.
void reap_before_program(pid_t program)
{
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
            info.si_pid == program)
            return;
        waitpid(info.si_pid, nullptr, WNOHANG);
    }
}

// Reaps the program and every child that has ended: once this is done the
// keeper signals nothing more.
void reap_all(pid_t program)
{
    if (program > 0)
        waitpid(program, nullptr, WNOHANG);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Waits for SIGCHLD (the signalfd readable) for at most ms, and empties it.
void wait_sigchld(int sigfd, long ms)
{
    if (sigfd < 0) {
        poll(nullptr, 0, static_cast<int>(ms));
        return;
    }
    struct pollfd p = {sigfd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(ms)) > 0) {
        struct signalfd_siginfo info;
        while (read(sigfd, &info, sizeof info) > 0) {
        }
    }
}

bool contains(const pid_t* pids, size_t n, pid_t pid)
{
    for (size_t i = 0; i < n; ++i)
        if (pids[i] == pid)
            return true;
    return false;
}

// Ends the program's process group and every descendant of the keeper:
// SIGTERM to the group and to each child as it comes (the orphans of the
// program's tree are adopted as their parents end), until nothing is left
// or the grace is over; then SIGKILL, round after round, until nothing is
// left or kKillMillis have passed. What is left then is reported. The
// program stays unreaped throughout, so its group's id is its own.
void end_everything(int proc, pid_t program, int sigfd)
{
    const pid_t self = getpid();
    pid_t termed[kMaxChildren];
    size_t nterm = 0;
    pid_t kids[kMaxChildren];
    kill(-program, SIGTERM);
    const long grace_over = now_millis() + kGraceMillis;
    for (;;) {
        const size_t n = live_children(proc, self, program, kids, kMaxChildren);
        if (n == 0)
            return;
        for (size_t i = 0; i < n; ++i)
            if (!contains(termed, nterm, kids[i]) && nterm < kMaxChildren) {
                kill(kids[i], SIGTERM);
                termed[nterm++] = kids[i];
            }
        const long left = grace_over - now_millis();
        if (left <= 0)
            break;
        wait_sigchld(sigfd, left < kPollMillis ? left : kPollMillis);
    }
    // A child's orphans are the keeper's by the time the child has ended, so
    // each round finds those the one before left behind.
    int errors[kMaxChildren];
    const long given_up = now_millis() + kKillMillis;
    for (;;) {
        kill(-program, SIGKILL);
        const size_t n = live_children(proc, self, program, kids, kMaxChildren);
        if (n == 0)
            return;
        for (size_t i = 0; i < n; ++i)
            errors[i] = kill(kids[i], SIGKILL) == 0 ? 0 : errno;
        const long left = given_up - now_millis();
        if (left <= 0) {
            size_t named = n < kMaxNamed ? n : kMaxNamed;
            for (size_t i = 0; i < named; ++i)
                report(kNotEnded, kids[i], errors[i]);
            if (n > named)
                report(kMoreNotEnded, static_cast<int32_t>(n - named));
            return;
        }
        wait_sigchld(sigfd, left < kPollMillis ? left : kPollMillis);
    }
}

// Waits for the agent's word: true for a release, false for the end of the
// socket (or anything else).
bool agent_released(int sigfd, pid_t program, bool* reported)
{
    for (;;) {
        struct pollfd p[2] = {{kControlFd, POLLIN, 0}, {sigfd, POLLIN, 0}};
        // Without a signalfd, look for the program's end now and then.
        int ready = poll(p, sigfd < 0 ? 1 : 2, sigfd < 0 && !*reported ? kPollMillis : -1);
        if (ready < 0 && errno != EINTR)
            return false;
        if (sigfd >= 0 && (p[1].revents & POLLIN) != 0) {
            struct signalfd_siginfo info;
            while (read(sigfd, &info, sizeof info) > 0) {
            }
        }
        if (!*reported) {
            siginfo_t info = {};
            if (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) ==
                    0 &&
                info.si_pid == program) {
                report(kEnded, wait_status(info));
                *reported = true;
            }
        }
        reap_before_program(program);
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char word = 0;
            ssize_t n;
            do
                n = read(kControlFd, &word, 1);
            while (n < 0 && errno == EINTR);
            return n == 1 && word == kRelease;
        }
    }
}

// True when fd is open.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !is_open(kOutFd) || !is_open(kReportFd) || !is_open(kControlFd)) {
        fprintf(stderr, "%s: runs a program for the agent framework, which starts it\n",
                kProgramName);
        return kUsageExit;
    }
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    // The keeper's own descriptors 0 to 2 are open, so that nothing it opens
    // lands there (an agent may run with standard error closed).
    if (!is_open(STDERR_FILENO))
        open("/dev/null", O_WRONLY | O_CLOEXEC);
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // The keeper reaps its children itself, whatever the agent does with
    // SIGCHLD (ignored, they would be reaped unseen); an ignored SIGCHLD is
    // the agent's, and the program gets it back.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction inherited = {};
    sigaction(SIGCHLD, &dfl, &inherited);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    const int sigfd = signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);

    // /proc is opened before the program starts: without it the keeper
    // could not find what is to be ended, so the program does not start.
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const pid_t program = proc < 0 ? -1 : start_program(argv[1], argv + 2,
                                                        inherited.sa_handler == SIG_IGN);
    close(kOutFd);
    bool reported = false;
    if (program < 0) {
        report(kNotStarted, errno);
        reported = true;
    }
    const bool released = agent_released(sigfd, program, &reported);
    if (!released && program > 0)
        end_everything(proc, program, sigfd);
    reap_all(program);
    return 0;
}
