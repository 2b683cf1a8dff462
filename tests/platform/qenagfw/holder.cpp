// holder [--root] [--setsid] [--ignore-term] [--undumpable] [--leaderless]
//        [--own-files] [--serve NAME | --hand NAME]
//        [--copies N | --zombies Z --children N] FILE
//
// A process that a monitor script leaves behind, made as hard to end as the
// options say:
//   --root         makes root its real, effective and saved user id, so that
//                  no other user may signal it (the tests install a copy
//                  owned by root with the set-user-ID bit)
//   --setsid       leaves the script's process group and session
//   --ignore-term  ignores SIGTERM
//   --undumpable   makes itself non-dumpable, as ssh-agent does: under a
//                  /proc mounted hidepid=2 it is hidden even from its own user
//   --leaderless   ends its main thread while another one sleeps on: /proc
//                  then shows the process as a zombie ('Z') though it runs
//   --own-files    keeps its standard output only in a thread that has a
//                  descriptor table of its own (unshare CLONE_FILES): the
//                  main thread closes its standard output and error
//   --serve NAME   a broker: listens on the abstract UNIX socket NAME and
//                  keeps every descriptor a client hands it (SCM_RIGHTS)
//   --hand NAME    hands its standard output to the broker at NAME, writes
//                  its pid as below once the broker has it, and exits 0
//   --copies N     starts N holders at once: it forks N copies of itself,
//                  waits until each has written its pid, and exits (0 when
//                  every copy has, 1 when one failed), so that the copies
//                  become children of whoever reaps orphans (as N holders
//                  started one by one from a script would once the script
//                  ends), without N execs of a set-user-ID program
//   --zombies Z --children N
//                  stays, after the other options, as the parent of Z
//                  children that end at once and that it never reaps, then
//                  of N children that run (in that order in the kernel's list
//                  of its children): each running child writes its pid as
//                  below and sleeps; the parent writes none, waits until
//                  every child has, and sleeps. When it ends, its children
//                  (the ended ones first) come to whoever reaps its orphans
// It appends its pid as /proc shows it (the pid of /proc's own pid
// namespace) and a newline to FILE, and sleeps until killed,
// kLifetimeSeconds at most (so that a test that could not kill it leaves
// nothing behind for long). Exit codes: 0 after the sleep, 1 when a step
// failed, 2 for a wrong command line.
#include <errno.h>
#include <stddef.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "keeper.h"

namespace {

constexpr time_t kLifetimeSeconds = 300;
constexpr long kMaxCopies = 100000;

void sleep_out()
{
    struct timespec left = {kLifetimeSeconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void* sleeper(void*)
{
    sleep_out();
    exit(0);
}

[[noreturn]] void fail(const char* self, const char* step)
{
    fprintf(stderr, "%s: %s: %s\n", self, step, strerror(errno));
    exit(1);
}

// The pid /proc shows for this process (the link /proc/self), or getpid()
// where there is none.
long pid_as_proc_shows()
{
    char text[32];
    const ssize_t n = readlink("/proc/self", text, sizeof text - 1);
    if (n <= 0)
        return static_cast<long>(getpid());
    text[n] = '\0';
    return strtol(text, nullptr, 10);
}

// The bytes read from fd until its end: one from each child that got its
// pid written, once every child has closed its end.
long bytes_until_end(const char* self, int fd)
{
    long done = 0;
    char bytes[256];
    for (ssize_t n; (n = read(fd, bytes, sizeof bytes)) != 0;) {
        if (n < 0 && errno != EINTR)
            fail(self, "read");
        if (n > 0)
            done += n;
    }
    return done;
}

// The abstract UNIX socket address of name; its length.
socklen_t abstract_address(const char* name, struct sockaddr_un* addr)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    const size_t n = strnlen(name, sizeof addr->sun_path - 1);
    memcpy(addr->sun_path + 1, name, n);
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + n);
}

// The descriptors a broker keeps at most.
constexpr int kMaxKept = 64;

// The broker's listening socket, bound before its pid is written.
int listen_at(const char* self, const char* name)
{
    struct sockaddr_un addr;
    const socklen_t len = abstract_address(name, &addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&addr), len) != 0 ||
        listen(fd, kMaxKept) != 0)
        fail(self, "listen");
    return fd;
}

// A message of one byte with room for one descriptor (SCM_RIGHTS), as the
// keeper sends its program's handle.
using FdMessage = qenagfw::keeper::RecordMessage<char>;

// Takes what clients hand it, keeping each descriptor, until its lifetime
// is over.
[[noreturn]] void serve(int listener)
{
    alarm(static_cast<unsigned>(kLifetimeSeconds));
    for (int kept = 0;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        FdMessage m;
        if (recvmsg(client, &m.msg, MSG_CMSG_CLOEXEC) == 1 && kept < kMaxKept) {
            ++kept; // the descriptor stays open
            ssize_t ignored = write(client, &m.record, 1);
            (void)ignored;
        }
        close(client);
    }
}

// Hands standard output to the broker at name, and waits for its word.
void hand(const char* self, const char* name)
{
    struct sockaddr_un addr;
    const socklen_t len = abstract_address(name, &addr);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&addr), len) != 0)
        fail(self, "connect");
    FdMessage m;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int out = STDOUT_FILENO;
    memcpy(CMSG_DATA(c), &out, sizeof out);
    if (sendmsg(fd, &m.msg, MSG_NOSIGNAL) != 1 || read(fd, &m.record, 1) != 1)
        fail(self, "hand");
    close(fd);
}

// The thread that keeps standard output in a descriptor table of its own.
void* own_files(void* arg)
{
    auto* ready = static_cast<int*>(arg);
    const char done = unshare(CLONE_FILES) == 0 ? 1 : 0;
    // The table is this thread's alone now: the main thread's closes leave
    // it, and this end of the pipe, as they are.
    if (write(ready[1], &done, 1) != 1 || done == 0)
        exit(1);
    sleep_out();
    exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const char* self = argc > 0 ? argv[0] : "holder";
    bool root = false, apart = false, ignore_term = false, undumpable = false, leaderless = false,
         split_files = false;
    const char* serve_at = nullptr;
    const char* hand_to = nullptr;
    long copies = 0, zombies = -1, children = 0;
    int at = 1;
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
        const char* o = argv[at];
        if (strcmp(o, "--root") == 0)
            root = true;
        else if (strcmp(o, "--setsid") == 0)
            apart = true;
        else if (strcmp(o, "--ignore-term") == 0)
            ignore_term = true;
        else if (strcmp(o, "--undumpable") == 0)
            undumpable = true;
        else if (strcmp(o, "--leaderless") == 0)
            leaderless = true;
        else if (strcmp(o, "--own-files") == 0)
            split_files = true;
        else if (strcmp(o, "--serve") == 0 && at + 1 < argc)
            serve_at = argv[++at];
        else if (strcmp(o, "--hand") == 0 && at + 1 < argc)
            hand_to = argv[++at];
        else if (strcmp(o, "--copies") == 0 && at + 1 < argc) {
            char* end = nullptr;
            copies = strtol(argv[++at], &end, 10);
            if (*end != '\0' || copies < 1 || copies > kMaxCopies)
                at = argc; // a wrong command line
        } else if ((strcmp(o, "--zombies") == 0 || strcmp(o, "--children") == 0) && at + 1 < argc) {
            char* end = nullptr;
            const long n = strtol(argv[++at], &end, 10);
            if (*end != '\0' || n < 0 || n > kMaxCopies)
                at = argc; // a wrong command line
            else if (o[2] == 'z')
                zombies = n;
            else
                children = n;
        } else
            break;
    }
    const bool stays = zombies >= 0 || children > 0;
    if (at != argc - 1 || (stays && (zombies < 0 || children < 1 || copies > 0))) {
        fprintf(stderr,
                "usage: %s [--root] [--setsid] [--ignore-term] [--undumpable] [--leaderless] "
                "[--own-files] [--serve NAME | --hand NAME] [--copies N | --zombies Z --children N] "
                "FILE\n",
                self);
        return 2;
    }
    if (root && setresuid(0, 0, 0) != 0)
        fail(self, "setresuid");
    // With copies, this process only starts them: each copy writes a byte to
    // the pipe once its pid is in the file and then closes its end, so that
    // the end of the pipe says every copy is done, and the bytes how many
    // succeeded.
    int written = -1;
    if (copies > 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            fail(self, "pipe");
        long started = 0;
        for (; started < copies; ++started) {
            const pid_t pid = fork();
            if (pid < 0)
                break;
            if (pid == 0) {
                close(ends[0]);
                written = ends[1];
                break;
            }
        }
        if (written < 0) {
            const int fork_errno = errno;
            close(ends[1]);
            const long done = bytes_until_end(self, ends[0]);
            if (started < copies) {
                errno = fork_errno;
                fail(self, "fork");
            }
            if (done != copies) {
                fprintf(stderr, "%s: %ld of %ld copies failed\n", self, copies - done, copies);
                return 1;
            }
            return 0;
        }
    }
    // The parent of the ended and the running children: they take its
    // session and its ignored SIGTERM.
    if (stays) {
        if (apart && setsid() < 0)
            fail(self, "setsid");
        if (ignore_term && signal(SIGTERM, SIG_IGN) == SIG_ERR)
            fail(self, "SIGTERM");
        apart = ignore_term = false;
        for (long i = 0; i < zombies; ++i) {
            const pid_t pid = fork();
            if (pid < 0)
                fail(self, "fork");
            if (pid == 0)
                _exit(0);
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            fail(self, "pipe");
        for (long started = 0; started < children && written < 0; ++started) {
            const pid_t pid = fork();
            if (pid < 0)
                fail(self, "fork");
            if (pid == 0) {
                close(ends[0]);
                written = ends[1];
            }
        }
        if (written < 0) {
            close(ends[1]);
            const long done = bytes_until_end(self, ends[0]);
            if (done != children) {
                fprintf(stderr, "%s: %ld of %ld children failed\n", self, children - done,
                        children);
                return 1;
            }
            sleep_out();
            return 0;
        }
    }
    if (apart && setsid() < 0)
        fail(self, "setsid");
    if (ignore_term && signal(SIGTERM, SIG_IGN) == SIG_ERR)
        fail(self, "SIGTERM");
    if (undumpable && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        fail(self, "PR_SET_DUMPABLE");
    const int listener = serve_at != nullptr ? listen_at(self, serve_at) : -1;
    if (hand_to != nullptr)
        hand(self, hand_to);
    const char* file = argv[at];
    const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    char line[32];
    const int n = snprintf(line, sizeof line, "%ld\n", pid_as_proc_shows());
    if (fd < 0 || n <= 0 || write(fd, line, static_cast<size_t>(n)) != n)
        fail(self, file);
    close(fd);
    if (written >= 0) {
        const char done = 1;
        if (write(written, &done, 1) != 1)
            fail(self, "write");
        close(written);
    }
    if (hand_to != nullptr)
        return 0;
    if (listener >= 0)
        serve(listener);
    if (split_files) {
        int ready[2];
        pthread_t t;
        char done = 0;
        if (pipe(ready) != 0)
            fail(self, "pipe");
        if (int err = pthread_create(&t, nullptr, own_files, ready); err != 0) {
            errno = err;
            fail(self, "pthread_create");
        }
        if (read(ready[0], &done, 1) != 1 || done != 1)
            fail(self, "unshare");
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
    }
    if (leaderless) {
        pthread_t t;
        if (int err = pthread_create(&t, nullptr, sleeper, nullptr); err != 0) {
            errno = err;
            fail(self, "pthread_create");
        }
        pthread_exit(nullptr);
    }
    sleep_out();
    return 0;
}
