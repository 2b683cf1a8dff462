// The guarded read as it was before the kernel made the copy (a handler of
// SIGBUS and SIGSEGV around loads of its own), kept unchanged for bench_osd
// to compare against, under names of its own (bench/osd/CMakeLists.txt).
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
// fault is the load's whatever si_addr says (an emulator may give a wrong
// one). SI_KERNEL, without an address, is the exception: the kernel gives it
// both for an address that the processor refuses as given (x86-64: a
// non-canonical one, whose bits 63 to 47 are not all equal) and for the frame
// of a signal that it could not build at that instruction (that signal's
// alternate stack too small or unwritable, the stack full). Such a fault is
// the load's when the load's own address is refused (on i386, where every
// address is used as given, it never is), and when the frame that failed may
// be the load's own SIGBUS: its action takes the alternate stack (SA_ONSTACK,
// which the guard carries from the saved action), that stack is smaller than
// this processor's signal frame (AT_MINSIGSTKSZ), and the memory at the load's
// address cannot be read at all (the kernel's own read of it, through
// process_vm_readv, fails with EFAULT; a page held in flight is read once it
// arrives). An alternate stack that is large enough but cannot be written
// tells nothing of which frame failed there: a page held by a userfaultfd
// that serves only the process's own loads cannot be read by the kernel
// either, and such a fault stays the caller's. Every other SIGBUS or SIGSEGV
// goes to the saved action as the system would have delivered it: a sent or
// queued one, whatever its code and address, one of another thread, the
// kernel's notice of memory found broken (BUS_MCEERR_AO), one with SI_KERNEL at
// a load of memory that can be read, and a fault of any other instruction, such
// as the fault of a handler of another signal that interrupted the load (at
// that load's very bytes too), or a use of memory unmapped meanwhile. The saved
// handler's value alone says what the action is: SIG_DFL and SIG_IGN are the
// default and ignore, whatever the flags (a record copied from a handler's
// keeps SA_SIGINFO). A handler is called with the signal's own arguments and
// under its own mask and flags (SA_RESETHAND resets it after the first signal
// passed on); the default action ends the process with the signal (a fault
// meets it when its instruction runs again, any other signal is raised again);
// ignore drops a sent signal, and a fault, which cannot be ignored, ends the
// process as under the default action.
//
// Passing back: a handler that passes a signal back to the guard's handler
// (it found the guard in place when it chained itself in) gets the default
// action then, instead of itself again: passing on never loops. The guard
// keeps no record of a signal it passes on, so that however the handler
// leaves it (return, siglongjmp, longjmp, an exception, setcontext) nothing
// stays behind. With signal information, the call back carries a mark: before
// the guard calls a handler with information, it writes kMark into the last
// bytes of that siginfo_t, and before it the address of its handler's frame,
// bytes which the kernel's own record never reaches and which it zero-fills
// on every delivery, and takes them out again when the handler returns. A
// call whose information carries the mark (the same record, or a copy) of a
// frame above its own is a call back: the handler called runs below that
// frame. A new delivery never carries a mark, also where a record marked by a
// handler left another way lay. A record that a handler builds itself there,
// its tail as the stack had it, may carry that mark; passed on through the
// same frames as the marked one (a handler over the guard that forwards each
// signal so), it reaches the guard's handler at the depth of the mark's
// frame, not below it, and is no call back. A user-mode emulator may leave
// those bytes as the stack had them: a call that returns into the signal's
// return code (the guard's action's restorer) is a delivery, mark or none.
// Without signal information, which the system always gives the guard's
// handler, the call comes from a handler: a call back when the action in
// place for the signal is the guard's handler (a handler that calls it
// directly while it stands is one it called) or the saved action (passing on
// would call it again), else the call of a handler installed over the guard,
// whose signal goes to the saved action.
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
// left only while it copies, never with g_lock held. A read's own fault
// leaves the guard's handler by a jump, not by the return that would put back
// an alternate stack that the kernel disarmed for the handler (SS_AUTODISARM):
// the read puts it back itself once it blocked every signal.
//
// Forks: the guard holds nothing across a fork and blocks no signal around
// it. g_lock holds the process id of its holder, so that a process made by
// fork while a thread that it does not have held the lock (that thread was in
// a start or end step) takes the lock over. The first holder of the lock in a
// new process (g_pid is another's) adopts the guard's state: its one thread is
// the forking one, whose read, running or left, is the only one that goes on;
// when there is none, the saved actions go back where the guard's handler
// stands, as the end steps of the reads that the process does not have would
// have put them. A step cut short by the fork leaves g_saved whole wherever
// the guard's handler stands (a start step saves an action before it installs
// the handler in its place, and the kernel copies the actions before the
// memory); a publication cut short (g_saved_gen odd) is made again from
// g_saved, whole then, as only the slot being published was changing. A
// handler registered with pthread_atfork as the program starts adopts the
// state in the child at once; any guard step before it (a guarded read in an
// earlier fork handler) does it first.
//
// The readable-range probe (slrac) installs its own handler for the two
// signals while it runs: it and guarded reads may not run at once, which
// both assert (slgrd_probe_enter, slgrd).
//
// Invariants: g_users counts the guarded reads of this process between their
// start and end steps and changes only under g_lock; g_saved changes only
// under g_lock, in a start step that finds g_users 0, or in the adoption. The
// handler never reads g_saved but its handler and flags, copied to g_fwd,
// which a start step rewrites only while g_saved_gen is odd (with both signals
// blocked in its thread) and a handler reads until it finds the same even
// g_saved_gen before and after. g_reset marks a saved handler with
// SA_RESETHAND that has taken its signal. g_lock is 0 or the process id of the
// thread that holds it; g_pid, under g_lock, is the process whose reads g_users
// and g_reads count. Outside the stretches of a read that run with every
// signal blocked, t_frame is non-zero exactly when the thread has a read,
// running or left, counted in g_users and g_reads, and is the frame of that
// read's copy (every load and every handler that interrupts the copy run below
// it). t_window is set only around one load of the thread's running guarded
// read, between compiler barriers that keep every other memory access out of
// that stretch (in test builds the hook runs there too); t_load gives that
// load's instruction and is set before it. A siginfo_t carries kMark only
// while the guard's call of a handler with it runs, or in a copy of it, or
// where such a call was left another way (the frame it names is gone then: a
// later call of the guard's handler at that depth or above is not below it).
// g_reads counts the guarded reads between their start step and exit, left
// ones included, g_probes the running slrac (at most one); neither is non-zero
// while the other is.
#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <linux/futex.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>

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
// mnemonic given) lies at qen_slgrd_at<size>. At that instruction the
// address is in %rdi (x86-64) or %eax (i386), where the handler reads it.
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

// The mark of a signal's information that the guard passes on to a handler:
// kMark in the last bytes of the record and, before it, the frame of the
// guard's handler that passes it on, past the kernel's own record, which
// every delivery zero-fills (the kernel copies its record and clears the rest
// of the 128 bytes; a 32-bit process gets a record built whole from zeros).
constexpr uint64_t kMark = 0x51454e534c475244;  // "QENSLGRD"
constexpr size_t kInfoBytes = 128;
constexpr size_t kMarkAt = kInfoBytes - sizeof kMark;
constexpr size_t kFrameAt = kMarkAt - sizeof(uintptr_t);
static_assert(sizeof(siginfo_t) == kInfoBytes);
// The kernel's record ends before the mark: the longest member of its union
// (the information of a child's end, of a fault with its bounds and key, of
// a refused system call) ends there.
static_assert(std::max({offsetof(siginfo_t, si_stime) + sizeof(clock_t),
                        offsetof(siginfo_t, si_upper) + sizeof(void *),
                        offsetof(siginfo_t, si_pkey) + sizeof(uint32_t),
                        offsetof(siginfo_t, si_arch) + sizeof(unsigned)}) <= kFrameAt);

// The size of this processor's signal frame, as the kernel tells it; 0 when
// unknown.
const unsigned long g_frame_size = getauxval(AT_MINSIGSTKSZ);

// The guard's lock: 0 when free, else the process id of its holder.
std::atomic<pid_t> g_lock{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && sizeof(std::atomic<pid_t>) == sizeof(int),
              "the lock is a futex word");
// The threads that wait in lock() or are about to: unlock() wakes one only
// when there is one. (A child may inherit waiters of threads it does not
// have: it then only wakes in vain.)
std::atomic<unsigned> g_waiters{0};
pid_t g_pid = 0;  // the process whose reads the counts count (0: none yet)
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

// The alternate signal stack as the kernel saved it when it delivered the
// fault that ended this thread's read (set just before the jump).
__attribute__((tls_model("initial-exec"))) thread_local stack_t t_altstack = {};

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

// The kernel's notice of memory found broken (BUS_MCEERR_AO): it arrives at
// any instruction and is no fault of it.
bool broken_memory_notice(const siginfo_t *info) {
  return info->si_signo == SIGBUS && info->si_code == BUS_MCEERR_AO;
}

// Returning from the handler raises the signal again: a fault of the
// interrupted instruction, which runs again. Not a sent or queued signal, the
// notice of broken memory, nor a SIGSEGV with SI_KERNEL, which is also how the
// kernel reports the frame of another signal that it could not build.
bool faults_again(const siginfo_t *info) {
  return from_kernel(info) && info->si_code != SI_KERNEL && !broken_memory_notice(info);
}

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

// The first guard step of a process made by fork (g_pid is another's): its
// one thread is the forking one, whose read, running or left, alone goes on
// (its record is whole: no step changes the record or g_reads before its
// lock).
// Without it the saved actions go back where the guard's handler stands, as
// the end steps of the reads that this process does not have would have put
// them. A publication that the fork cut short is made again from g_saved,
// whole (see the top).
void adopt() {
  const unsigned reads = t_frame != 0 ? 1 : 0;
  assert(reads <= g_users);  // the forking thread's read is counted
  if (reads == 0) {
    restore(kNSignals);
    const unsigned gen = g_saved_gen.load(std::memory_order_relaxed);
    if (gen % 2 != 0) {
      g_saved_gen.store(gen + 1, std::memory_order_relaxed);
      for (size_t k = 0; k < kNSignals; ++k) publish(k, g_saved[k]);
    }
  }
  g_users = reads;
  g_reads.store(reads);
}

long futex(std::atomic<pid_t> *word, int op, pid_t value) {
  return syscall(SYS_futex, reinterpret_cast<int *>(word), op, value, nullptr, nullptr, 0);
}

// Takes g_lock, every signal blocked: waits while another thread of this
// process holds it, and takes it over from a thread of the process that this
// one was forked from, which it does not have. The first holder in a process
// adopts the guard's state.
void lock() {
  assert(guarded_signals_blocked());
  const pid_t me = getpid();
  for (;;) {
    pid_t held = 0;
    if (g_lock.compare_exchange_strong(held, me, std::memory_order_acquire)) break;
    if (held != me) {
      if (g_lock.compare_exchange_strong(held, me, std::memory_order_acquire)) break;
      continue;
    }
    // The count goes up before the wait looks at the word: an unlock after
    // this either sees it or comes before the look, which then returns.
    g_waiters.fetch_add(1);
    futex(&g_lock, FUTEX_WAIT_PRIVATE, me);
    g_waiters.fetch_sub(1);
  }
  if (g_pid != me) {
    if (g_pid != 0) adopt();
    g_pid = me;
  }
}

void unlock() {
  g_lock.store(0);
  if (g_waiters.load() != 0) futex(&g_lock, FUTEX_WAKE_PRIVATE, 1);
}

// The start step: installs the guard's handler for the first guarded read;
// false with errno when an installation failed (nothing stays installed).
// The caller blocks every signal first (see publish).
bool start() {
  lock();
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
        unlock();
        errno = e;
        return false;
      }
    }
  }
  ++g_users;
  unlock();
  return true;
}

// The end step: the last guarded read puts the saved actions back.
void end() {
  lock();
  assert(g_users > 0);
  if (--g_users == 0) restore(kNSignals);
  unlock();
}

// The default action for a signal that is not a guarded read's: it ends the
// process with the signal. A fault meets it when its instruction runs again
// on return, any other signal is raised again.
void take_default(int sig, const siginfo_t *info) {
  const struct sigaction dfl = default_action();
  sigaction(sig, &dfl, nullptr);
  if (!faults_again(info)) raise(sig);
}

// Whether a signal's information carries the mark of a call of a handler
// with it by the guard's handler whose frame lies above `frame` (the frame of
// the guard's handler now running, which that call's handler then called).
bool marked(const siginfo_t *info, uintptr_t frame) {
  const unsigned char *const bytes = reinterpret_cast<const unsigned char *>(info);
  uint64_t mark;
  uintptr_t by;
  memcpy(&mark, bytes + kMarkAt, sizeof mark);
  memcpy(&by, bytes + kFrameAt, sizeof by);
  return mark == kMark && by > frame;
}

// Whether the guard's handler, called for signal k with info, running in
// `frame` and returning to returns_to, is called back by a handler that it
// passed the signal on to (see the top): with information, that carries the
// mark of a frame above, unless the call returns into the signal's return
// code, as a delivery does; without, from a handler while the guard's
// handler or the saved action is in place.
bool called_back(size_t k, int sig, const siginfo_t *info, uintptr_t returns_to,
                 uintptr_t frame) {
  if (info != nullptr && !marked(info, frame)) return false;
  struct sigaction now;
  memset(&now, 0, sizeof now);
  if (sigaction(sig, nullptr, &now) != 0) return true;  // cannot tell: never loop
  if (info != nullptr) return reinterpret_cast<uintptr_t>(now.sa_restorer) != returns_to;
  return is_guard(now) || handler_of(now) == forward_of(k).handler;
}

// The instruction and the stack pointer of the context a signal interrupted,
// and the address that a read's load addresses through there.
struct Interrupted {
  uintptr_t pc;
  uintptr_t sp;
  uintptr_t where;
};

Interrupted interrupted(const void *uctx) {
  const mcontext_t &m = static_cast<const ucontext_t *>(uctx)->uc_mcontext;
#if defined(__x86_64__)
  return {static_cast<uintptr_t>(m.gregs[REG_RIP]), static_cast<uintptr_t>(m.gregs[REG_RSP]),
          static_cast<uintptr_t>(m.gregs[REG_RDI])};
#else
  return {static_cast<uintptr_t>(m.gregs[REG_EIP]), static_cast<uintptr_t>(m.gregs[REG_ESP]),
          static_cast<uintptr_t>(m.gregs[REG_EAX])};
#endif
}

// A signal that is not a guarded read's fault, delivered as the saved action
// would have taken it by the guard's handler running in `frame`. A handler
// given information gets it marked with that frame while it runs; however it
// leaves, nothing else of the call stays.
void pass_on(size_t k, int sig, siginfo_t *info, void *uctx, uintptr_t frame) {
  const Saved saved = forward_of(k);
  const uintptr_t dfl = reinterpret_cast<uintptr_t>(SIG_DFL);
  const uintptr_t ign = reinterpret_cast<uintptr_t>(SIG_IGN);
  // The default and ignore are values of the handler, whatever the flags.
  const bool handler = saved.handler != dfl && saved.handler != ign;
  // A handler with SA_RESETHAND takes one signal; the default action the rest.
  if (handler && !((saved.flags & SA_RESETHAND) && g_reset[k].exchange(true))) {
    if (!(saved.flags & SA_SIGINFO)) {
      reinterpret_cast<Handler>(saved.handler)(sig);
      return;
    }
    if (info == nullptr) {
      reinterpret_cast<InfoHandler>(saved.handler)(sig, info, uctx);
      return;
    }
    unsigned char *const tail = reinterpret_cast<unsigned char *>(info) + kFrameAt;
    unsigned char was[kInfoBytes - kFrameAt];
    memcpy(was, tail, sizeof was);
    memcpy(tail, &frame, sizeof frame);
    memcpy(tail + sizeof frame, &kMark, sizeof kMark);
    reinterpret_cast<InfoHandler>(saved.handler)(sig, info, uctx);
    memcpy(tail, was, sizeof was);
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

// The processor refuses the address as given, before any page is looked at
// (the kernel raises SIGSEGV with SI_KERNEL and no address). x86-64: the
// address is not canonical, its bits 63 to 47 not all equal. i386 uses every
// address as given.
bool refused(uintptr_t where) {
#if defined(__x86_64__)
  constexpr unsigned kCanonicalBits = 48;
  constexpr unsigned kAbove = sizeof(uintptr_t) * CHAR_BIT - kCanonicalBits;
  return static_cast<uintptr_t>(static_cast<intptr_t>(where << kAbove) >> kAbove) != where;
#else
  (void)where;
  return false;
#endif
}

// The memory at `where` cannot be read at all: the kernel's own read of it
// fails (it waits for a page in flight, as a load does). Where the system
// refuses the call, the memory is taken to be readable.
bool unreadable(uintptr_t where) {
  unsigned char byte;
  struct iovec into = {&byte, sizeof byte};
  struct iovec from = {reinterpret_cast<void *>(where), sizeof byte};
  return process_vm_readv(getpid(), &into, 1, &from, 1, 0) < 0 && errno == EFAULT;
}

// The load in flight in this thread faulted: a fault the kernel raised at
// that load's instruction, below the frame of its read's copy. That
// instruction touches only the load's bytes, so whatever its fault is, it is
// the load's: at one of its bytes (si_addr, which an emulator may report
// wrongly), or at none when the processor refused the load's address. The
// kernel gives SI_KERNEL for that and for a frame of a signal that it could
// not build at the load: one with SI_KERNEL is the load's when its address is
// refused, or when the frame may be the load's own SIGBUS, at memory that
// cannot be read: its action takes the alternate stack, which is smaller than
// this processor's signal frame (so any signal's frame fails there; the
// memory tells the read's from another's). The notice of broken memory is no
// fault.
bool load_faulted(const siginfo_t *info, const void *uctx) {
  if (t_window == nullptr || !from_kernel(info) || uctx == nullptr) return false;
  if (broken_memory_notice(info)) return false;
  const Interrupted at = interrupted(uctx);
  if (at.pc != t_load || at.sp >= t_frame) return false;
  if (info->si_code != SI_KERNEL || refused(at.where)) return true;
  const stack_t &alt = static_cast<const ucontext_t *>(uctx)->uc_stack;
  const bool alt_too_small = !(alt.ss_flags & SS_DISABLE) && alt.ss_size < g_frame_size;
  const bool bus_on_alt_stack = (forward_of(static_cast<size_t>(slot(SIGBUS))).flags & SA_ONSTACK) != 0;
  return bus_on_alt_stack && alt_too_small && unreadable(at.where);
}

// Ends the record of this thread's read: its own at its exit, or one that a
// read left behind. Every signal is blocked. The end step comes first: as the
// first step of a process made by fork it counts the record (see adopt).
void end_record() {
  assert(t_frame != 0);
  end();
  t_window = nullptr;
  t_frame = 0;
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
  // The alternate stack that the return from the handler would have put back
  // (the jump did not): the kernel disarmed it for the handler.
  if (faulted != 0 && (static_cast<unsigned>(t_altstack.ss_flags) & SS_AUTODISARM))
    sigaltstack(&t_altstack, nullptr);
  return faulted;
}

void clear(slos_error *err) {
  if (err == nullptr) return;
  err->code = 0;
  err->other[0] = '\0';
}

const char *signal_name(int sig) { return sig == SIGBUS ? "SIGBUS" : "SIGSEGV"; }

// The child of a fork adopts the guard's state at once (see lock), every
// signal blocked as in a guard step, and the caller's mask back after it.
void fork_child() {
  const sigset_t all = all_signals();
  sigset_t caller;
  pthread_sigmask(SIG_BLOCK, &all, &caller);
  lock();
  unlock();
  pthread_sigmask(SIG_SETMASK, &caller, nullptr);
}

// Registered as the program starts (or the library that holds the guard is
// loaded), before any guarded read can run.
[[maybe_unused]] const int g_fork_handlers = pthread_atfork(nullptr, nullptr, fork_child);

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
  const int saved_errno = errno;
  sigjmp_buf *window = t_window;
  if (load_faulted(info, uctx)) {
    t_altstack = static_cast<const ucontext_t *>(uctx)->uc_stack;
    t_window = nullptr;
    t_signal = sig;
    errno = saved_errno;
    siglongjmp(*window, kFaultJump);
  }
  const int k = slot(sig);
  if (k >= 0) {
    const uintptr_t returns_to = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (called_back(static_cast<size_t>(k), sig, info, returns_to, frame))
      take_default(sig, info);
    else
      pass_on(static_cast<size_t>(k), sig, info, uctx, frame);
  }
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
  // Not in a handler: a record found is a read's that was left.
  if (t_frame != 0) end_record();
  // Counted in g_reads once the start step has run: as the first step of a
  // process made by fork, it sets g_reads from the thread's record.
  if (!start()) {
    const int e = errno;
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    slosFillErr(err, SLGRD_ERR, e, "sigaction", kLocInstall);
    return 0;
  }
  g_reads.fetch_add(1);
  assert(g_probes.load() == 0);  // no slrac while a guarded read runs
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
