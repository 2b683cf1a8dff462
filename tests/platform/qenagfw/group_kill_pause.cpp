// A library a test preloads into the agent (LD_PRELOAD) to hold the agent
// between its look at a lost run's process group and its signals to that
// group's members, or to the group by its id should it ever send one (the
// framework sends none), as a debugger holding the agent there would:
//   kill(pid, sig) with pid < -1 (a signal to a process group by its id),
//       when QEN_TEST_GROUP_KILL_DIR names a folder, first writes the
//       group's id to DIR/asked, then waits until DIR/go exists (at most
//       kHoldSeconds), and only then sends the signal;
//   QENAgTestHoldGroupSignal(group), which the framework (built for tests)
//       calls where it found the members of a lost run's group and is about
//       to signal them one by one, holds it the same way;
//   syscall(SYS_pidfd_send_signal, ...) asked to signal a process group,
//       when QEN_TEST_NO_GROUP_SIGNAL is set, fails with EINVAL, as on a
//       kernel before Linux 6.9.
// Every other call goes on as usual. The constructor takes LD_PRELOAD out of
// the agent's environment, so that what the agent starts runs without it.
// Built without the sanitizers; the agent's sanitizer runtimes may come
// after it (the test says so to them).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "pidfd.h"

namespace {

constexpr int kHoldSeconds = 30;
constexpr long kLookNanos = 10 * 1000 * 1000;

__attribute__((constructor)) void no_preload_for_children()
{
    unsetenv("LD_PRELOAD");
}

void hold(pid_t group)
{
    const char* dir = getenv("QEN_TEST_GROUP_KILL_DIR");
    if (dir == nullptr)
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s/asked.new", dir);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%d\n", static_cast<int>(group));
    const bool written = write(fd, text, static_cast<size_t>(n)) == n;
    close(fd);
    char final_path[4096];
    snprintf(final_path, sizeof final_path, "%s/asked", dir);
    if (!written || rename(path, final_path) != 0)
        return;
    snprintf(path, sizeof path, "%s/go", dir);
    struct stat st;
    for (long waited = 0; stat(path, &st) != 0 && waited < kHoldSeconds * 1000000000L;
         waited += kLookNanos) {
        struct timespec nap = {0, kLookNanos};
        nanosleep(&nap, nullptr);
    }
}

} // namespace

extern "C" void QENAgTestHoldGroupSignal(pid_t group)
{
    hold(group);
}

extern "C" int kill(pid_t pid, int sig)
{
    if (pid < -1)
        hold(-pid);
    return static_cast<int>(::syscall(SYS_kill, pid, sig));
}

extern "C" long syscall(long number, ...)
{
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& v : a)
        v = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_pidfd_send_signal &&
        static_cast<unsigned>(a[3]) == qen::kPidfdSignalProcessGroup &&
        getenv("QEN_TEST_NO_GROUP_SIGNAL") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    using Syscall = long (*)(long, ...);
    static const Syscall next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
