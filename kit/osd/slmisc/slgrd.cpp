// Guarded reads: copies of memory that may stop being readable while it is
// read, such as a shared mapping of a file that another process cuts short.
//
// The guard: while at least one guarded read runs, in any thread, the
// process's SIGBUS and SIGSEGV actions are the guard's handler (slgrdhdl). The
// first guarded read to start saves the actions it finds; the last one to end
// puts them back, unless something else replaced the guard's handler in the
// meantime, which is then left in place. The handler takes only the faults of
// a guarded read's own loads: a signal that the kernel raised (si_code > 0) at
// the load itself, the interrupted instruction being the load in flight in
// that thread, below the frame of its read. Each load is one instruction of
// its own (written in assembly), which touches only the load's bytes: its
// fault is the load's whatever si_addr says (x86-64 gives none, si_code
// SI_KERNEL, for a non-canonical address, and an emulator may give a wrong
// one). Every other SIGBUS or SIGSEGV goes to the saved action as the system
// would have delivered it: a sent or queued one, whatever its code and
// address, one of another thread, the kernel's notice of memory found broken
// (BUS_MCEERR_AO), and a fault of any other instruction, such as the fault of
// a handler of another signal that interrupted the load (at that load's very
// bytes too), or a use of memory unmapped meanwhile. A handler is called with
// the signal's own arguments and under its own mask and flags (SA_RESETHAND
// resets it after the first signal passed on); the default action ends the
// process with the signal; ignore drops a sent signal, and a fault, which
// cannot be ignored, ends the process as under the default action. A handler
// that passes the signal back to the guard's handler (it found the guard in
// place when it chained itself in), with the arguments it was given or without
// signal information (an old-style handler has none to give), gets the default
// action then, instead of itself again: passing on never loops. The system
// gives the guard's handler signal information on every delivery: a call
// without any is a call back.
//
// Saving: a start step that finds no guarded read running looks at the
// actions in place. One that is the guard's own handler (something that found
// it in place put it back after an earlier end step) keeps the action saved
// then, as passing on to itself would loop. Any other is the caller's action
// now: when it is the one saved (the same handler, flags and signals of the
// mask) the saved one stays, else it replaces it; either way a handler with
// SA_RESETHAND is armed again, as it is in place again.
//
// A read left without returning (a jump out of the handler of a signal that
// interrupted its copy) leaves its record, its count in g_users and g_reads,
// and its jump point in a frame that is gone. Nothing jumps there: the jump
// needs the load instruction itself to fault, and every load opens its window
// afresh. The record goes at the thread's next guarded read (which may not
// run in a handler, so that a record it finds is one left behind), or at its
// next slrac when the record's frame is not above slrac's (a frame above it
// may still be live: slrac in a handler that interrupted the copy, refused).
// Each start and end step runs with every signal blocked, so that a read is
// left only while it copies, never with g_lock held.
//
// The readable-range probe (slrac) installs its own handler for the two
// signals while it runs: it and guarded reads may not run at once, which
// both assert (slgrd_probe_enter, slgrd).
//
// Invariants: g_users counts the guarded reads between their start and end
// steps and changes only under g_lock; g_saved changes only under g_lock, in
// a start step that finds g_users 0. The handler never reads g_saved but its
// handler and flags, copied to g_fwd, which a start step rewrites only while
// g_saved_gen is odd (with both signals blocked in its thread) and a handler
// reads until it finds the same even g_saved_gen before and after. g_reset
// marks a saved handler with SA_RESETHAND that has taken its signal. Outside
// the stretches of a read that run with every signal blocked, t_frame is
// non-zero exactly when the thread has a read, running or left, counted in
// g_users and g_reads, and is the frame of that read's copy (every load and
// every handler that interrupts the copy run below it). t_window is set only
// around one load of the thread's running guarded read, between compiler
// barriers that keep every other memory access out of that stretch (in test
// builds the hook runs there too); t_load gives that load's instruction and
// is set before it. t_passing holds, per signal, the arguments and frame of
// the guard's handler while the saved handler it called runs in this thread;
// a saved handler that jumps out leaves it, a later delivery tells it stale by
// its frame (stacks grow down) and the thread's next read clears it. g_reads
// counts the guarded reads between entry and exit, left ones included,
// g_probes the running slrac (at most one); neither is non-zero while the
// other is.
#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

#include <atomic>

#include "slmisc.h"
#include "slmisc_int.h"

// The jump point of a guarded read, saved without the signal mask: the read
// unblocks the two signals itself and puts the caller's mask back on both
// ways out.
#define SLGRD_SETJMP(env) sigsetjmp((env), 0)

// The loads of a guarded read, one per unit size: each returns the unit at
// `where`, zero-extended, and the instruction that loads it lies at the
// matching ..._at label, which the handler compares with the instruction that
// faulted. Written in assembly so that the load is that one instruction,
// which neither the compiler nor a sanitizer moves or wraps.
// SLGRD_LOAD writes one of them: qen_slgrd_load<size>, whose load (the
// mnemonic given) lies at qen_slgrd_at<size>.
#if defined(__x86_64__)
asm(R"(
    .macro SLGRD_LOAD size, mnemonic, result
    .p2align 4
    .globl qen_slgrd_load\size, qen_slgrd_at\size
    .hidden qen_slgrd_load\size, qen_slgrd_at\size
    .type qen_slgrd_load\size, @function
qen_slgrd_load\size:
qen_slgrd_at\size:
    \mnemonic (%rdi), \result
    ret
    .size qen_slgrd_load\size, .-qen_slgrd_load\size
    .endm
    .pushsection .text
    SLGRD_LOAD 1, movzbl, %eax
    SLGRD_LOAD 2, movzwl, %eax
    SLGRD_LOAD 4, movl, %eax
    SLGRD_LOAD 8, movq, %rax
    .popsection
    .purgem SLGRD_LOAD
)");
#elif defined(__i386__)
asm(R"(
    .macro SLGRD_LOAD size, mnemonic
    .p2align 4
    .globl qen_slgrd_load\size, qen_slgrd_at\size
    .hidden qen_slgrd_load\size, qen_slgrd_at\size
    .type qen_slgrd_load\size, @function
qen_slgrd_load\size:
    movl 4(%esp), %eax
qen_slgrd_at\size:
    \mnemonic (%eax), %eax
    ret
    .size qen_slgrd_load\size, .-qen_slgrd_load\size
    .endm
    .pushsection .text
    SLGRD_LOAD 1, movzbl
    SLGRD_LOAD 2, movzwl
    SLGRD_LOAD 4, movl
    .popsection
    .purgem SLGRD_LOAD
)");
#else
#error "guarded reads: no loads written for this processor"
#endif

#define SLGRD_HIDDEN __attribute__((visibility("hidden")))
extern "C" {
SLGRD_HIDDEN uintptr_t qen_slgrd_load1(uintptr_t where);
SLGRD_HIDDEN uintptr_t qen_slgrd_load2(uintptr_t where);
SLGRD_HIDDEN uintptr_t qen_slgrd_load4(uintptr_t where);
SLGRD_HIDDEN extern const char qen_slgrd_at1[];
SLGRD_HIDDEN extern const char qen_slgrd_at2[];
SLGRD_HIDDEN extern const char qen_slgrd_at4[];
#if defined(__x86_64__)
SLGRD_HIDDEN uintptr_t qen_slgrd_load8(uintptr_t where);
SLGRD_HIDDEN extern const char qen_slgrd_at8[];
#endif
}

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

using Handler = void (*)(int);
using InfoHandler = void (*)(int, siginfo_t *, void *);

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
unsigned g_users = 0;
struct sigaction g_saved[kNSignals];  // zero: the default action
// What the handler passes a signal on to: the saved action's handler (as an
// address; SIG_DFL and SIG_IGN as they are) and flags.
struct Forward {
  std::atomic<uintptr_t> handler{0};
  std::atomic<int> flags{0};
};
Forward g_fwd[kNSignals];
std::atomic<unsigned> g_saved_gen{0};
// The saved action had SA_RESETHAND and has taken a signal: the default
// action stands in its place, as it would have after the system's delivery.
std::atomic<bool> g_reset[kNSignals] = {};
std::atomic<unsigned> g_reads{0};
std::atomic<unsigned> g_probes{0};
// The handler reads and writes them: they take no lock.
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The units a read loads whole, widest first: size, the load's instruction.
struct Unit {
  size_t size;
  const char *at;
};
constexpr Unit kUnits[] = {
#if defined(__x86_64__)
    {sizeof(uint64_t), qen_slgrd_at8},
#endif
    {sizeof(uint32_t), qen_slgrd_at4},
    {sizeof(uint16_t), qen_slgrd_at2},
    {sizeof(uint8_t), qen_slgrd_at1},
};
static_assert(kUnits[0].size == sizeof(uintptr_t), "a read loads up to a machine word whole");
// A unit's bytes are the low bytes of the word its load returns.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

// The load of a unit, called directly: the loads carry no mark of an
// indirect branch's target.
uintptr_t load_unit(const Unit &unit, uintptr_t where) {
  switch (unit.size) {
#if defined(__x86_64__)
    case sizeof(uint64_t): return qen_slgrd_load8(where);
#endif
    case sizeof(uint32_t): return qen_slgrd_load4(where);
    case sizeof(uint16_t): return qen_slgrd_load2(where);
    default: return qen_slgrd_load1(where);
  }
}

// The frame of the copy of this thread's read (0: none); the jump point of
// that read while one of its loads is in flight, and the instruction of that
// load; the signal that ended it.
__attribute__((tls_model("initial-exec"))) thread_local volatile uintptr_t t_frame = 0;
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf *volatile t_window = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local volatile uintptr_t t_load = 0;
__attribute__((tls_model("initial-exec"))) thread_local volatile sig_atomic_t t_signal = 0;

// A signal that this thread's guard handler is passing on: the arguments it
// gave the saved handler, and its own frame.
struct Passing {
  const void *volatile info;
  const void *volatile uctx;
  volatile uintptr_t frame;  // 0: none
};
__attribute__((tls_model("initial-exec"))) thread_local Passing t_passing[kNSignals] = {};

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

uintptr_t handler_of(const struct sigaction &sa) {
  return (sa.sa_flags & SA_SIGINFO) ? reinterpret_cast<uintptr_t>(sa.sa_sigaction)
                                    : reinterpret_cast<uintptr_t>(sa.sa_handler);
}

// The same action: handler, flags and the signals of the mask (the bytes of
// the record past the system's signal set, and the restorer, are not the
// action's).
bool same_action(const struct sigaction &a, const struct sigaction &b) {
  if (handler_of(a) != handler_of(b) || a.sa_flags != b.sa_flags) return false;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&a.sa_mask, sig) != sigismember(&b.sa_mask, sig)) return false;
  return true;
}

struct sigaction default_action() {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  return dfl;
}

sigset_t all_signals() {
  sigset_t set;
  sigfillset(&set);
  return set;
}

// True when this thread blocks every signal the guard takes.
[[maybe_unused]] bool guarded_signals_blocked() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  for (int sig : kSignals)
    if (!sigismember(&now, sig)) return false;
  return true;
}

// Makes sa the action that signal k is passed on to. Called only by the
// start step, which runs with every signal blocked: a handler of this thread
// would wait for the write to end, which it interrupted.
void publish(size_t k, const struct sigaction &sa) {
  assert(guarded_signals_blocked());
  // Each store releases the ones before it: a handler that reads a new
  // field reads the odd count after it.
  const unsigned gen = g_saved_gen.load(std::memory_order_relaxed);
  g_saved_gen.store(gen + 1, std::memory_order_relaxed);
  g_fwd[k].handler.store(handler_of(sa), std::memory_order_release);
  g_fwd[k].flags.store(sa.sa_flags, std::memory_order_release);
  g_saved_gen.store(gen + 2, std::memory_order_release);
}

struct Saved {
  uintptr_t handler;
  int flags;
};

// The action that signal k is passed on to, read whole.
Saved forward_of(size_t k) {
  for (;;) {
    const unsigned gen = g_saved_gen.load(std::memory_order_acquire);
    const Saved saved{g_fwd[k].handler.load(std::memory_order_acquire),
                      g_fwd[k].flags.load(std::memory_order_acquire)};
    if (gen % 2 == 0 && g_saved_gen.load(std::memory_order_relaxed) == gen) return saved;
  }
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
// The caller blocks every signal first (see publish).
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
        if (!is_guard(found)) {
          // Published only when it changed: a signal passed on just before
          // may still be reading it, and then reads on undisturbed.
          if (!same_action(found, g_saved[k])) {
            g_saved[k] = found;
            publish(k, found);
          }
          g_reset[k].store(false);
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

// The default action for a signal that is not a guarded read's: it ends the
// process with the signal. A fault meets it when its load runs again on
// return, a sent signal is sent again.
void take_default(int sig, const siginfo_t *info) {
  const struct sigaction dfl = default_action();
  sigaction(sig, &dfl, nullptr);
  if (!from_kernel(info)) raise(sig);
}

// The guard's handler called again, for signal k, by the saved handler that
// it is passing that signal on to: from deeper in the same stack, with the
// same information or context, or with no information at all (which the
// system always gives it). A new delivery of the signal has new arguments;
// one whose arguments lie where those of a forward left by a jump lay is
// delivered at that forward's own depth.
bool chained_back(size_t k, const siginfo_t *info, const void *uctx, uintptr_t frame) {
  const Passing &p = t_passing[k];
  if (p.frame == 0 || frame >= p.frame) return false;
  return info == nullptr || info == p.info || (uctx != nullptr && uctx == p.uctx);
}

// A signal that is not a guarded read's fault, delivered as the saved action
// would have taken it.
void pass_on(size_t k, int sig, siginfo_t *info, void *uctx, uintptr_t frame) {
  const Saved saved = forward_of(k);
  const uintptr_t dfl = reinterpret_cast<uintptr_t>(SIG_DFL);
  const uintptr_t ign = reinterpret_cast<uintptr_t>(SIG_IGN);
  const bool handler = (saved.flags & SA_SIGINFO) || (saved.handler != dfl && saved.handler != ign);
  // A handler with SA_RESETHAND takes one signal; the default action the rest.
  if (handler && !((saved.flags & SA_RESETHAND) && g_reset[k].exchange(true))) {
    Passing &p = t_passing[k];
    const Passing outer{p.info, p.uctx, p.frame};
    p.info = info;
    p.uctx = uctx;
    p.frame = frame;
    if (saved.flags & SA_SIGINFO)
      reinterpret_cast<InfoHandler>(saved.handler)(sig, info, uctx);
    else
      reinterpret_cast<Handler>(saved.handler)(sig);
    p.info = outer.info;
    p.uctx = outer.uctx;
    p.frame = outer.frame;
    return;
  }
  if (!handler && saved.handler == ign && !from_kernel(info)) return;
  take_default(sig, info);
}

// One load of a unit at `where` inside the window, stored to dst after it: a
// fault of that load's instruction inside the window is the load's. In test
// builds the hook runs inside the first load's window.
void load(unsigned char *dst, uintptr_t where, const Unit &unit, sigjmp_buf *env,
          [[maybe_unused]] bool first) {
  assert(t_window == nullptr && t_frame != 0);  // one window at a time, in a read
  t_load = reinterpret_cast<uintptr_t>(unit.at);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_window = env;
  std::atomic_signal_fence(std::memory_order_seq_cst);
#ifdef QEN_TEST_HOOKS
  if (first && g_hook) g_hook();
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  const uintptr_t v = load_unit(unit, where);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_window = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  memcpy(dst, &v, unit.size);
}

// Copies len bytes, each load in the widest naturally aligned unit that the
// rest of the range allows, so that aligned fields are read whole.
void copy(unsigned char *dst, const void *src, size_t len, sigjmp_buf *env) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(src);
  size_t at = 0;
  while (at < len) {
    const uintptr_t where = from + at;
    const size_t left = len - at;
    const Unit *unit = kUnits;
    while (unit->size > 1 && (where % unit->size != 0 || left < unit->size)) ++unit;
    load(dst + at, where, *unit, env, at == 0);
    at += unit->size;
  }
}

// The instruction and the stack pointer of the context a signal interrupted.
struct Interrupted {
  uintptr_t pc;
  uintptr_t sp;
};

Interrupted interrupted(const void *uctx) {
  const mcontext_t &m = static_cast<const ucontext_t *>(uctx)->uc_mcontext;
#if defined(__x86_64__)
  return {static_cast<uintptr_t>(m.gregs[REG_RIP]), static_cast<uintptr_t>(m.gregs[REG_RSP])};
#else
  return {static_cast<uintptr_t>(m.gregs[REG_EIP]), static_cast<uintptr_t>(m.gregs[REG_ESP])};
#endif
}

// The load in flight in this thread faulted: a fault the kernel raised at
// that load's instruction, below the frame of its read's copy. That
// instruction touches only the load's bytes, so whatever its fault is, it is
// the load's: at one of its bytes (si_addr, which an emulator may report
// wrongly), or at none (SI_KERNEL: a non-canonical address, refused before
// any page is looked at). The kernel's notice of memory found broken
// elsewhere (BUS_MCEERR_AO) arrives at any instruction and is no fault.
bool load_faulted(const siginfo_t *info, const void *uctx) {
  if (t_window == nullptr || !from_kernel(info) || uctx == nullptr) return false;
  if (info->si_signo == SIGBUS && info->si_code == BUS_MCEERR_AO) return false;
  const Interrupted at = interrupted(uctx);
  return at.pc == t_load && at.sp < t_frame;
}

// Ends the record of this thread's read: its own at its exit, or one that a
// read left behind. Every signal is blocked.
void end_record() {
  assert(t_frame != 0);
  t_window = nullptr;
  t_frame = 0;
  end();
  g_reads.fetch_sub(1);
}

// Runs a read's copy under `copying` (every signal is blocked before and
// after): 0, or the signal of the fault that ended it. Its frame is the
// read's record: every load, and every handler that interrupts the copy, runs
// below it.
__attribute__((noinline)) int guarded_copy(unsigned char *dst, const void *src, size_t len,
                                           const sigset_t *copying) {
  const sigset_t all = all_signals();
  sigjmp_buf env;
  volatile int faulted = 0;
  assert(t_frame == 0);  // the thread's earlier record is gone
  t_frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  t_signal = 0;
  if (SLGRD_SETJMP(env) == 0) {
    pthread_sigmask(SIG_SETMASK, copying, nullptr);
    copy(dst, src, len, &env);
  } else {
    faulted = t_signal;
  }
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
  assert(t_window == nullptr);  // every load closed its window or jumped
  return faulted;
}

void clear(slos_error *err) {
  if (err == nullptr) return;
  err->code = 0;
  err->other[0] = '\0';
}

const char *signal_name(int sig) { return sig == SIGBUS ? "SIGBUS" : "SIGSEGV"; }

}  // namespace

void slgrd_probe_enter(uintptr_t frame) {
  // A record of this thread whose frame is not above the probe's is one a
  // read left behind; one above may be of a read whose copy the probe
  // interrupted, which the assertions below refuse.
  if (t_frame != 0 && t_frame <= frame) {
    const sigset_t all = all_signals();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &all, &old);
    end_record();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  [[maybe_unused]] const unsigned probes = g_probes.fetch_add(1);
  assert(probes == 0);                // one slrac at a time
  assert(g_reads.load() == 0);        // no guarded read while slrac runs
}

void slgrd_probe_leave() { g_probes.fetch_sub(1); }

#ifdef QEN_TEST_HOOKS
extern "C" void slgrdsethook(void (*hook)(void)) { g_hook = hook; }
#endif

extern "C" void slgrdhdl(int sig, siginfo_t *info, void *uctx) {
  sigjmp_buf *window = t_window;
  if (load_faulted(info, uctx)) {
    t_window = nullptr;
    t_signal = sig;
    siglongjmp(*window, kFaultJump);
  }
  const int k = slot(sig);
  if (k < 0) return;
  const int saved_errno = errno;
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (chained_back(static_cast<size_t>(k), info, uctx, frame))
    take_default(sig, info);
  else
    pass_on(static_cast<size_t>(k), sig, info, uctx, frame);
  errno = saved_errno;
}

extern "C" int slgrd(slos_error *err, void *dst, const void *src, size_t len) {
  clear(err);
  if (len == 0) return 1;
  assert(dst != nullptr);
  // No handler runs in this thread until the copy: the start step holds
  // g_lock, and a read cannot be left before its record is in place.
  const sigset_t all = all_signals();
  sigset_t caller;
  pthread_sigmask(SIG_BLOCK, &all, &caller);
  // Not in a handler: a record found is a read's that was left, and so is a
  // forward in progress.
  if (t_frame != 0) end_record();
  for (Passing &p : t_passing) p.frame = 0;
  g_reads.fetch_add(1);
  assert(g_probes.load() == 0);  // no slrac while a guarded read runs
  if (!start()) {
    const int e = errno;
    g_reads.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    slosFillErr(err, SLGRD_ERR, e, "sigaction", kLocInstall);
    return 0;
  }
  // A fault of a thread that blocks the signal would end the process.
  sigset_t copying = caller;
  for (int sig : kSignals) sigdelset(&copying, sig);
  const int faulted = guarded_copy(static_cast<unsigned char *>(dst), src, len, &copying);
  // Gone only when a read ran in a handler that interrupted the copy, which
  // the caller may not do: that read took the record for one left behind.
  if (t_frame != 0) end_record();
  pthread_sigmask(SIG_SETMASK, &caller, nullptr);
  if (faulted == 0) return 1;
  slosFillErr(err, SLGRD_ERR, EFAULT, kCall, kLocFault);
  char info[kInfoLen + 1];
  snprintf(info, sizeof info, "%s reading %zu bytes", signal_name(faulted), len);
  slosOtherInfo(err, info);
  return 0;
}
