/* The shape of <sys/pidfd.h> in Debian 12's glibc 2.36 before 2.36-9+deb12u15:
   its functions declared without C linkage, so that a C++ call names a
   mangled function that no library defines and fails to link. Every tree
   compiles with this header ahead of the system's (the top CMakeLists), so
   that such a call fails here on any point release, as it does on a machine
   with the old package. The tree takes pidfds from platform/procfs/pidfd.h,
   which goes to the kernel directly. */
#ifndef QEN_BOOKWORM_SYS_PIDFD_H
#define QEN_BOOKWORM_SYS_PIDFD_H

#include <fcntl.h>
#include <bits/types/siginfo_t.h>

#define PIDFD_NONBLOCK O_NONBLOCK

extern int pidfd_open(__pid_t __pid, unsigned int __flags) __THROW;
extern int pidfd_getfd(int __pidfd, int __targetfd, unsigned int __flags) __THROW;
extern int pidfd_send_signal(int __pidfd, int __sig, siginfo_t *__info, unsigned int __flags) __THROW;

#endif
