// System calls made to fail in the calling process, through seccomp
// filters, for the paths a test cannot reach otherwise:
//   fail_reads_of_size     every read(2) that asks for exactly `size` bytes
//                          (a process record is read with one read of
//                          sizeof(psinfo_t), which no other read of an agent
//                          asks for, so this fails exactly the agents' record
//                          reads)
//   fail_directory_opens   every openat(2) with O_DIRECTORY (opendir)
//   fail_process_creation  every fork, vfork, clone and clone3
//   fail_call              every call of one system call, by number
// Each failing call returns -1 with errno `err`; every other call runs as
// usual. Each returns false when seccomp filters are not available here
// (the test then skips).
//
// A filter cannot be removed: call these in a forked child (see child.h).
#ifndef QEN_TEST_SYSCALL_FAULTS_H
#define QEN_TEST_SYSCALL_FAULTS_H

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <vector>

namespace syscall_faults {

// The architecture whose system-call numbers the filters name; a call made
// under another (a 32-bit call of a 64-bit process) passes untouched.
#if defined(__x86_64__)
inline constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
inline constexpr uint32_t kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
inline constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr uint32_t kArch = 0;  // unknown: no filter is installed
#endif

inline sock_filter fail_with(int err)
{
    return BPF_STMT(BPF_RET | BPF_K,
                    SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA));
}

inline sock_filter allow()
{
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
}

// Installs body behind the architecture check, with the system call's
// number loaded.
inline bool install(const std::vector<sock_filter>& body)
{
    if (kArch == 0)
        return false;
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        allow(),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    filter.insert(filter.end(), body.begin(), body.end());
    struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Loads the low word of the system call's argument arg (the whole value for
// any count or flags the tests use).
inline sock_filter load_arg(unsigned arg)
{
    const auto at = offsetof(struct seccomp_data, args) + arg * sizeof(uint64_t);
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(at));
}

}  // namespace syscall_faults

inline bool fail_reads_of_size(uint32_t size, int err)
{
    using namespace syscall_faults;
    return install({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
        load_arg(2),  // the count
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, size, 0, 1),
        fail_with(err),
        allow(),
    });
}

inline bool fail_directory_opens(int err)
{
    using namespace syscall_faults;
    return install({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        load_arg(2),  // the flags
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 0, 1),
        fail_with(err),
        allow(),
    });
}

inline bool fail_call(long nr, int err)
{
    using namespace syscall_faults;
    return install({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1),
        fail_with(err),
        allow(),
    });
}

inline bool fail_process_creation(int err)
{
    using namespace syscall_faults;
    constexpr long kCreation[] = {
        __NR_clone, __NR_clone3,
#ifdef __NR_fork
        __NR_fork,
#endif
#ifdef __NR_vfork
        __NR_vfork,
#endif
    };
    std::vector<sock_filter> body;
    for (long nr : kCreation) {
        body.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        body.push_back(fail_with(err));
    }
    body.push_back(allow());
    return install(body);
}

#endif
