// Process handles (pidfds): a descriptor that names one process whoever
// reaps it, so that a signal sent through it never reaches a process that
// was given the pid later.
//
// The two calls go to the kernel through syscall(2), not through glibc's
// <sys/pidfd.h>: that header of glibc 2.36 as Debian 12 shipped it until
// 2.36-9+deb12u15 declares its functions without C linkage, so that a C++
// caller names a mangled function no library defines and does not link.
// Every caller in the tree (the agent framework, its keeper, the tests)
// takes pidfds from here and nowhere else; no file includes <sys/pidfd.h>.
//
// Each returns what the system call returns: -1 with errno set on failure
// (ENOSYS on a kernel without pidfds, before Linux 5.1/5.3; EINVAL for a
// flag the kernel does not know). Safe in a forked child and in a signal
// handler (one system call each).
#ifndef QEN_PROCFS_PIDFD_H
#define QEN_PROCFS_PIDFD_H

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qen {

// pidfd_send_signal's flag (Linux 6.9) that sends the signal to the process
// group whose leader the pidfd names, as kill(-pid) would, without a look
// at the group's id that a reused pid could answer. Older kernels refuse it
// with EINVAL. Bookworm's kernel headers lack the name.
inline constexpr unsigned kPidfdSignalProcessGroup = 1u << 2;

// A close-on-exec pidfd of process pid.
inline int pidfd_open(pid_t pid, unsigned flags = 0)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}

// Sends sig to the process of pidfd (or its group, with
// kPidfdSignalProcessGroup), with the information of info when not null.
inline int pidfd_send_signal(int pidfd, int sig, siginfo_t* info = nullptr, unsigned flags = 0)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

// waitid's id type (Linux 5.4) that names the child by its pidfd, so that
// a wait never reaches a process that took the pid later. Older kernels
// refuse it with EINVAL.
inline constexpr int kWaitPidfd = 3;

// waitid(2) for the child of pidfd, with waitid's options.
inline int pidfd_waitid(int pidfd, siginfo_t* info, int options)
{
    return ::waitid(static_cast<idtype_t>(kWaitPidfd), static_cast<id_t>(pidfd), info, options);
}

}  // namespace qen

#endif
