// What the earlier guarded read (slgrd.cpp beside this file) took from the
// OS layer's header: its error code, the sigaltstack flag, and its own
// declarations. Its contract: copies len bytes from src to dst, 1 when all
// were copied, 0 with err filled (SLGRD_ERR, EFAULT, "read", "slgrd1") when a
// load faulted; while it runs, the process's SIGBUS and SIGSEGV actions are
// its handler's, which passes every fault but its own loads' to the actions
// it saved.
#ifndef QEN_BENCH_OSD_SIGNAL_GUARD_SLMISC_H
#define QEN_BENCH_OSD_SIGNAL_GUARD_SLMISC_H

#include <signal.h>
#include <stddef.h>

#include "los.h"

#define SLGRD_ERR (-8)
#ifndef SS_AUTODISARM
#define SS_AUTODISARM (1U << 31)
#endif

extern "C" {
int slgrd(slos_error *err, void *dst, const void *src, size_t len);
void slgrdhdl(int sig, siginfo_t *info, void *uctx);
#ifdef QEN_TEST_HOOKS
void slgrdsethook(void (*hook)(void));
#endif
}

#endif
