// Guarded reads: copies of memory that may stop being readable while it is
// read, such as a shared mapping of a file that another process cuts short.
//
// The guard: while at least one guarded read runs, in any thread, the
// process's SIGBUS and SIGSEGV actions are the guard's handler (slgrdhdl).
// The first guarded read to start saves the actions it finds; the last one to
// end puts them back, unless something else replaced the guard's handler in
// the meantime, which is then left in place. The handler takes only the
// faults of a guarded read's own loads: a signal that the kernel raised
// (si_code > 0) in a thread while that thread's guarded read has a load in
// flight. Every other SIGBUS or SIGSEGV goes to the saved action as the
// system would have delivered it: a handler is called with the signal's own
// arguments and under its own mask and flags (SA_RESETHAND resets it after
// the first signal passed on); the default action ends the process with the
// signal; ignore drops a sent signal, and a fault, which cannot be ignored,
// ends the process as under the default action.
//
// Invariants: g_users counts the guarded reads between their start and end
// steps and changes only under g_lock. The saved actions change only in a
// start step that finds g_users 0 and an action other than the one saved
// (under g_lock), which then bumps g_saved_gen; the handler reads
// g_saved_gen before it reads them, without the lock, and never writes them
// (a handler with SA_RESETHAND that took its signal is marked in g_reset).
// t_window is set only around one load of the thread's running guarded read,
// between compiler barriers that keep every other memory access out of that
// stretch.
#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "slmisc.h"

// The jump point of a guarded read, saved without the signal mask: the read
// unblocks the two signals itself and puts the caller's mask back on both
// ways out.
#define SLGRD_SETJMP(env) sigsetjmp((env), 0)

namespace {

constexpr int kSignals[] = {SIGBUS, SIGSEGV};
constexpr size_t kNSignals = sizeof kSignals / sizeof kSignals[0];
constexpr int kFaultJump = 1;
// Flags of a saved action that the guard's own action carries, so that a
// signal passed on runs as it would have run under the saved action.
constexpr int kCarried = SA_ONSTACK | SA_RESTART | SA_NODEFER;
// What a guarded read reports: the call, the location of a fault and of a
// failed installation.
constexpr char kCall[] = "read";
constexpr char kLocFault[] = "slgrd1";
constexpr char kLocInstall[] = "slgrd2";
constexpr size_t kInfoLen = 160;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
unsigned g_users = 0;
struct sigaction g_saved[kNSignals];  // zero: the default action
std::atomic<unsigned> g_saved_gen{0};
// The saved action had SA_RESETHAND and has taken a signal: the default
// action stands in its place, as it would have after the system's delivery.
std::atomic<bool> g_reset[kNSignals] = {};

// The jump point of the running guarded read while one of its loads is in
// flight; the signal that ended it.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf *volatile t_window = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local volatile sig_atomic_t t_signal = 0;

#ifdef QEN_TEST_HOOKS
void (*g_hook)(void) = nullptr;
#endif

int slot(int sig) {
  for (size_t k = 0; k < kNSignals; ++k)
    if (kSignals[k] == sig) return static_cast<int>(k);
  return -1;
}

bool is_guard(const struct sigaction &sa) {
  return (sa.sa_flags & SA_SIGINFO) != 0 && sa.sa_sigaction == slgrdhdl;
}

bool from_kernel(const siginfo_t *info) { return info != nullptr && info->si_code > 0; }

struct sigaction default_action() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  return dfl;
}

// Puts the saved actions of the first `count` signals back where the guard's
// handler still stands.
void restore(size_t count) {
  for (size_t k = 0; k < count; ++k) {
    struct sigaction now;
    if (sigaction(kSignals[k], nullptr, &now) != 0 || !is_guard(now)) continue;
    const struct sigaction dfl = default_action();
    sigaction(kSignals[k], g_reset[k].load() ? &dfl : &g_saved[k], nullptr);
  }
}

// The start step: installs the guard's handler for the first guarded read;
// false with errno when an installation failed (nothing stays installed).
bool start() {
  pthread_mutex_lock(&g_lock);
  if (g_users == 0) {
    for (size_t k = 0; k < kNSignals; ++k) {
      struct sigaction found;
      struct sigaction mine;
      memset(&found, 0, sizeof found);
      memset(&mine, 0, sizeof mine);
      int rc = sigaction(kSignals[k], nullptr, &found);
      if (rc == 0) {
        // A guard's handler that something put back after an earlier end
        // step keeps the action saved then: passing on to itself would loop.
        // The saved action is written only when it changed, as a signal
        // passed on just before may still be reading it.
        if (!is_guard(found) && memcmp(&found, &g_saved[k], sizeof found) != 0) {
          g_saved[k] = found;
          g_reset[k].store(false);
          g_saved_gen.fetch_add(1, std::memory_order_release);
        }
        mine.sa_sigaction = slgrdhdl;
        mine.sa_flags = SA_SIGINFO | (g_saved[k].sa_flags & kCarried);
        mine.sa_mask = g_saved[k].sa_mask;
        rc = sigaction(kSignals[k], &mine, nullptr);
      }
      if (rc != 0) {
        const int e = errno;
        restore(k);
        pthread_mutex_unlock(&g_lock);
        errno = e;
        return false;
      }
    }
  }
  ++g_users;
  pthread_mutex_unlock(&g_lock);
  return true;
}

// The end step: the last guarded read puts the saved actions back.
void end() {
  pthread_mutex_lock(&g_lock);
  assert(g_users > 0);
  if (--g_users == 0) restore(kNSignals);
  pthread_mutex_unlock(&g_lock);
}

// A signal that is not a guarded read's fault, delivered as the saved action
// would have taken it.
void pass_on(int sig, siginfo_t *info, void *uctx) {
  const int k = slot(sig);
  if (k < 0) return;
  (void)g_saved_gen.load(std::memory_order_acquire);
  const struct sigaction &saved = g_saved[k];
  const bool handler = (saved.sa_flags & SA_SIGINFO) ||
                       (saved.sa_handler != SIG_DFL && saved.sa_handler != SIG_IGN);
  // A handler with SA_RESETHAND takes one signal; the default action the rest.
  if (handler && !((saved.sa_flags & SA_RESETHAND) && g_reset[k].exchange(true))) {
    if (saved.sa_flags & SA_SIGINFO)
      saved.sa_sigaction(sig, info, uctx);
    else
      saved.sa_handler(sig);
    return;
  }
  if (!handler && saved.sa_handler == SIG_IGN && !from_kernel(info)) return;
  // The default action ends the process with the signal: a fault meets it
  // when its load runs again on return, a sent signal is sent again.
  const struct sigaction dfl = default_action();
  sigaction(sig, &dfl, nullptr);
  if (!from_kernel(info)) raise(sig);
}

// One load of a T at `where` inside the window, stored to dst after it: a
// fault inside the window is the load's.
template <class T>
__attribute__((no_sanitize("address", "undefined"))) void load(unsigned char *dst,
                                                               uintptr_t where,
                                                               sigjmp_buf *env) {
  t_window = env;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const T v = *reinterpret_cast<const volatile T *>(where);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_window = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  memcpy(dst, &v, sizeof v);
}

// Copies len bytes, each load in the widest naturally aligned unit that the
// rest of the range allows, so that aligned fields are read whole.
void copy(unsigned char *dst, const void *src, size_t len, sigjmp_buf *env) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(src);
  size_t at = 0;
  while (at < len) {
    const uintptr_t where = from + at;
    const size_t left = len - at;
    size_t unit = sizeof(uintptr_t);
    while (unit > 1 && (where % unit != 0 || left < unit)) unit /= 2;
    switch (unit) {
      case sizeof(uint64_t): load<uint64_t>(dst + at, where, env); break;
      case sizeof(uint32_t): load<uint32_t>(dst + at, where, env); break;
      case sizeof(uint16_t): load<uint16_t>(dst + at, where, env); break;
      default: load<uint8_t>(dst + at, where, env);
    }
    at += unit;
  }
}

void clear(slos_error *err) {
  if (err == nullptr) return;
  err->code = 0;
  err->other[0] = '\0';
}

const char *signal_name(int sig) { return sig == SIGBUS ? "SIGBUS" : "SIGSEGV"; }

}  // namespace

#ifdef QEN_TEST_HOOKS
extern "C" void slgrdsethook(void (*hook)(void)) { g_hook = hook; }
#endif

extern "C" void slgrdhdl(int sig, siginfo_t *info, void *uctx) {
  sigjmp_buf *window = t_window;
  if (window != nullptr && from_kernel(info)) {
    t_window = nullptr;
    t_signal = sig;
    siglongjmp(*window, kFaultJump);
  }
  const int saved_errno = errno;
  pass_on(sig, info, uctx);
  errno = saved_errno;
}

extern "C" int slgrd(slos_error *err, void *dst, const void *src, size_t len) {
  clear(err);
  if (len == 0) return 1;
  assert(dst != nullptr);
  if (!start()) {
    slosFillErr(err, SLGRD_ERR, errno, "sigaction", kLocInstall);
    return 0;
  }
#ifdef QEN_TEST_HOOKS
  if (g_hook) g_hook();
#endif
  sigset_t faults, old;
  sigemptyset(&faults);
  for (int sig : kSignals) sigaddset(&faults, sig);
  // A fault of a thread that blocks the signal would end the process.
  pthread_sigmask(SIG_UNBLOCK, &faults, &old);
  sigjmp_buf env;
  volatile int faulted = 0;
  t_signal = 0;
  if (SLGRD_SETJMP(env) == 0)
    copy(static_cast<unsigned char *>(dst), src, len, &env);
  else
    faulted = t_signal;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  end();
  if (faulted == 0) return 1;
  slosFillErr(err, SLGRD_ERR, EFAULT, kCall, kLocFault);
  char info[kInfoLen + 1];
  snprintf(info, sizeof info, "%s reading %zu bytes", signal_name(faulted), len);
  slosOtherInfo(err, info);
  return 0;
}
