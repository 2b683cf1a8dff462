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
// And filters as services write them, for x86-64 and i386 calls alike
// (a 64-bit process, and a 32-bit one, or a program of either width run
// under it, meet the same rules): syscall_faults::filter_of builds one from
// rules (a call, by its number in each width, and what the filter does
// there: kill the thread or the process, trap, answer an errno),
// install_filter installs it in the calling thread (or, with
// SECCOMP_FILTER_FLAG_TSYNC, in every thread of the process); the program
// under_filter runs another under a filter of rules written as text
// (parse_rules), for tests that start programs.
//
// A filter cannot be removed: call these in a forked child (see child.h).
//
// Where this system takes no filter at all (a kernel without seccomp, or a
// user-mode emulator, which passes no filter on to the kernel),
// syscall_faults::filters_refused says why, asking a child of its own; a test
// that needs a filter skips with that reason. Only such a refusal counts:
// where a filter installs, or fails for any other reason, it says nothing,
// and the test meets the failure itself.
#ifndef QEN_TEST_SYSCALL_FAULTS_H
#define QEN_TEST_SYSCALL_FAULTS_H

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child.h"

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

// What a filter does at a call.
inline constexpr uint32_t kKillThread = SECCOMP_RET_KILL_THREAD;
inline constexpr uint32_t kKillProcess = SECCOMP_RET_KILL_PROCESS;
inline constexpr uint32_t kTrap = SECCOMP_RET_TRAP;  // SIGSYS, which kills by default
inline constexpr uint32_t answer(int err)
{
    return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA);
}

// The filter's end at a call: action (one of the above, or
// SECCOMP_RET_ALLOW).
inline sock_filter ret(uint32_t action)
{
    return BPF_STMT(BPF_RET | BPF_K, action);
}

inline sock_filter allow()
{
    return ret(SECCOMP_RET_ALLOW);
}

// Installs filter in the calling thread (flags 0) or, with
// SECCOMP_FILTER_FLAG_TSYNC, in every thread of the process; false when
// this system takes no seccomp filter (errno says why), and for an empty
// filter (one that filter_of refused; errno EINVAL).
inline bool install_filter(const std::vector<sock_filter>& filter, unsigned flags = 0)
{
    if (kArch == 0 || filter.empty()) {
        errno = EINVAL;
        return false;
    }
    struct sock_fprog prog = {static_cast<unsigned short>(filter.size()),
                              const_cast<sock_filter*>(filter.data())};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog) == 0;
}

// The errno with which this system refuses every seccomp filter: ENOSYS
// where there is no seccomp call (a kernel without it, or a user-mode
// emulator, which makes no such call for the program it runs), EINVAL where
// seccomp takes no filter (or this architecture is not one the filters are
// written for); 0 where a filter that allows every call installs, or fails
// for another reason. Installs that filter in the calling thread where it
// can: call it in a process of its own, or one that is about to end.
// How a refusal of every filter is told, before its errno's text (by
// filters_refused, and by under_filter on its error stream).
inline constexpr char kFiltersRefused[] = "this system installs no seccomp filter: ";

inline int refusal_of_filters()
{
    if (install_filter({allow()}))
        return 0;
    return errno == ENOSYS || errno == EINVAL ? errno : 0;
}

// Why no seccomp filter can be installed here ("" where one can, or where
// the question failed for another reason): refusal_of_filters, asked in a
// child (bounded by kAskMillis), once per process.
inline const std::string& filters_refused()
{
    constexpr int kAskMillis = 30 * 1000;
    static const std::string why = [] {
        const int rc = in_child(refusal_of_filters, kAskMillis);
        return rc == ENOSYS || rc == EINVAL ? std::string(kFiltersRefused) + strerror(rc)
                                            : std::string();
    }();
    return why;
}

// In a gtest test: skips the test, with the reason, where no filter can be
// installed.
#define SKIP_WITHOUT_FILTERS()                                     \
    do {                                                           \
        if (!syscall_faults::filters_refused().empty())            \
            GTEST_SKIP() << syscall_faults::filters_refused();     \
    } while (0)

// Installs body behind the architecture check, with the system call's
// number loaded, in the calling thread.
inline bool install(const std::vector<sock_filter>& body)
{
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        allow(),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    filter.insert(filter.end(), body.begin(), body.end());
    return install_filter(filter);
}

// Loads the low word of the system call's argument arg (the whole value for
// any count or flags the tests use).
inline sock_filter load_arg(unsigned arg)
{
    const auto at = offsetof(struct seccomp_data, args) + arg * sizeof(uint64_t);
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(at));
}


// ---- filters for both x86 widths ------------------------------------------

// A system call by its number in each width.
struct Call {
    const char* name;
    uint32_t x86_64;
    uint32_t i386;
};
inline constexpr Call kProcessVmReadv = {"process_vm_readv", 310, 347};
inline constexpr Call kPrctl = {"prctl", 157, 172};
inline constexpr Call kPipe2 = {"pipe2", 293, 331};
inline constexpr Call kMadvise = {"madvise", 28, 219};
inline constexpr Call kLinkat = {"linkat", 265, 303};
inline constexpr Call kPread64 = {"pread64", 17, 180};
inline constexpr Call kRead = {"read", 0, 3};
inline constexpr Call kKnownCalls[] = {kProcessVmReadv, kPrctl, kPipe2,  kMadvise,
                                       kLinkat,         kPread64, kRead};
#if defined(__x86_64__)
static_assert(kProcessVmReadv.x86_64 == __NR_process_vm_readv && kPrctl.x86_64 == __NR_prctl &&
              kPipe2.x86_64 == __NR_pipe2 && kMadvise.x86_64 == __NR_madvise &&
              kLinkat.x86_64 == __NR_linkat && kPread64.x86_64 == __NR_pread64 &&
              kRead.x86_64 == __NR_read);
#elif defined(__i386__)
static_assert(kProcessVmReadv.i386 == __NR_process_vm_readv && kPrctl.i386 == __NR_prctl &&
              kPipe2.i386 == __NR_pipe2 && kMadvise.i386 == __NR_madvise &&
              kLinkat.i386 == __NR_linkat && kPread64.i386 == __NR_pread64 &&
              kRead.i386 == __NR_read);
#endif

struct Rule {
    Call call;
    uint32_t action;
};

// The filter of rules: for x86-64 calls, then for i386 calls, each rule's
// call met with its action; every other call (and every call of another
// architecture) is allowed. Empty, which install_filter refuses, where this
// system's calls are of neither width, and for more rules than a jump over
// one width's part can pass (its offset is one byte: 126 rules at most).
inline std::vector<sock_filter> filter_of(const std::vector<Rule>& rules)
{
    if (kArch != AUDIT_ARCH_X86_64 && kArch != AUDIT_ARCH_I386)
        return {};
    const auto section = [&](bool wide) {
        std::vector<sock_filter> out = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        };
        for (const Rule& r : rules) {
            out.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, wide ? r.call.x86_64 : r.call.i386, 0, 1));
            out.push_back(ret(r.action));
        }
        out.push_back(allow());
        return out;
    };
    constexpr size_t kLongestJump = UINT8_MAX;
    const std::vector<sock_filter> wide = section(true), narrow = section(false);
    if (wide.size() > kLongestJump || narrow.size() > kLongestJump)
        return {};
    std::vector<sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, static_cast<uint8_t>(wide.size())),
    };
    f.insert(f.end(), wide.begin(), wide.end());
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, static_cast<uint8_t>(narrow.size())));
    f.insert(f.end(), narrow.begin(), narrow.end());
    f.push_back(allow());
    return f;
}

// Rules written as text: "<call>=<action>[,<call>=<action>...]", where the
// call is a name of kKnownCalls and the action "kill-thread",
// "kill-process", "trap" or "errno:<n>"; false for anything else.
inline bool parse_rules(const std::string& text, std::vector<Rule>* out)
{
    out->clear();
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string name = item.substr(0, eq), action = item.substr(eq + 1);
        const Call* call = nullptr;
        for (const Call& c : kKnownCalls)
            if (name == c.name)
                call = &c;
        if (call == nullptr)
            return false;
        uint32_t what = 0;
        if (action == "kill-thread") {
            what = kKillThread;
        } else if (action == "kill-process") {
            what = kKillProcess;
        } else if (action == "trap") {
            what = kTrap;
        } else if (action.rfind("errno:", 0) == 0 && action.size() > 6) {
            char* rest = nullptr;
            const long err = strtol(action.c_str() + 6, &rest, 10);
            if (*rest != '\0' || err < 0 || err > 4095)
                return false;
            what = answer(static_cast<int>(err));
        } else {
            return false;
        }
        out->push_back({*call, what});
        at = end + 1;
    }
    return !out->empty();
}

}  // namespace syscall_faults

inline bool fail_reads_of_size(uint32_t size, int err)
{
    using namespace syscall_faults;
    return install({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
        load_arg(2),  // the count
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, size, 0, 1),
        ret(answer(err)),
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
        ret(answer(err)),
        allow(),
    });
}

inline bool fail_call(long nr, int err)
{
    using namespace syscall_faults;
    return install({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1),
        ret(answer(err)),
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
        body.push_back(ret(answer(err)));
    }
    body.push_back(allow());
    return install(body);
}

#endif
