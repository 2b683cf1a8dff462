// Whether this process runs under a user-mode emulator (qemu-user: the
// 32-bit tree's programs where the kernel runs no 32-bit program itself),
// as a system call answers rather than any name the emulator goes by
// (registered with binfmt_misc under any name, or started by hand):
// set_robust_list, which every Linux kernel has, and which the emulator
// refuses with ENOSYS (the kernel could not walk the emulated program's
// list). Asked with a length that the kernel refuses (EINVAL) before it
// looks at the list, so the thread's own list stays; errno is left as it was.
#ifndef QEN_TEST_EMULATOR_H
#define QEN_TEST_EMULATOR_H

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

inline bool under_emulator()
{
    const int saved = errno;
    const bool emulated = syscall(SYS_set_robust_list, nullptr, 0) < 0 && errno == ENOSYS;
    errno = saved;
    return emulated;
}

#endif
