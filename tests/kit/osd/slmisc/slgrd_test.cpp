// Guarded reads: the kernel copies, so that a byte it cannot read is the
// read's error and every SIGBUS and SIGSEGV stays the caller's, in the
// reading thread and every other; reads run at once in threads, in
// processes that share the memory, in children made any way and in fork
// and signal handlers, beside slrac and beside another copy of the kit;
// under a seccomp filter, whatever it does at process_vm_readv or prctl and
// whenever it came, a pipe copies, and only there does a read need free
// descriptors. Each test runs in
// a child: the signal actions belong to the whole process. userfaultfd holds
// a read in flight in the kernel.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "emulator.h"
#include "slmisc.h"
#include "syscall_faults.h"
#include "temp_dir.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
// The sigaltstack flag that disarms the alternate stack while a handler runs
// (the kernel's, from <linux/signal.h>, which cannot be included beside the C
// library's <signal.h>; the C library's headers lack it).
#ifndef SS_AUTODISARM
#define SS_AUTODISARM (1U << 31)
#endif
// The pages of an alternate signal stack that a test sets.
constexpr size_t kAltStackPages = 16;

// A file of two pages, mapped shared and read-only as a reader maps a file
// that another process writes; cut() shortens the file under the mapping.
// Each test makes it in its own process, before its children, so that the
// folder goes even when a child ends early.
struct MappedFile {
  TempDir dir;
  std::string path;
  int fd = -1;
  const unsigned char *map = nullptr;

  MappedFile() {
    if (dir.path().empty()) {
      ADD_FAILURE() << "no temporary directory";
      return;
    }
    path = dir.path() + "/f";
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<unsigned char> body(2 * kPage);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    map = static_cast<const unsigned char *>(
        mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0));
    EXPECT_NE(map, MAP_FAILED);
  }
  ~MappedFile() {
    if (map != nullptr) munmap(const_cast<unsigned char *>(map), 2 * kPage);
    if (fd >= 0) close(fd);
  }
  static unsigned char byte(size_t i) { return static_cast<unsigned char>(i * 7 + 1); }
  void cut(off_t len) { EXPECT_EQ(ftruncate(fd, len), 0); }
};

// The file that most tests read, cut to its first page, so that its second
// page faults: made in the test's own process, before its children (see
// MappedFile), and reached through g_cut from bodies that capture nothing
// (thread bodies, signal and fork handlers, children made by clone or by
// the system call).
const MappedFile *g_cut = nullptr;

class Slgrd : public ::testing::Test {
 protected:
  Slgrd() {
    cut_.cut(off_t(kPage));
    g_cut = &cut_;
  }
  ~Slgrd() override { g_cut = nullptr; }
  MappedFile cut_;
};

// Two anonymous pages of which the second is unmapped.
const unsigned char *half_mapped() {
  auto *p = static_cast<unsigned char *>(
      mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  memset(p, 0x5A, kPage);
  munmap(p + kPage, kPage);
  return p;
}

// A load that nothing guards, the address sanitizer's check included (which
// would fault first, at the shadow of an address outside its map).
__attribute__((no_sanitize("address"))) unsigned char touch(const unsigned char *p) {
  return *static_cast<const volatile unsigned char *>(p);
}

slos_error dirty_err() {
  slos_error e;
  memset(&e, 0, sizeof e);
  e.code = 4242;
  strcpy(e.call, "junk");
  strcpy(e.location, "junk");
  strcpy(e.other, "junk");
  return e;
}

// The caller's own handlers: they count what reaches them, note the signal
// details and the mask they run under, and leave a fault by jumping back to
// the point the test set in that thread.
struct Seen {
  std::atomic<int> bus{0};  // counted last: the details before it are in place
  std::atomic<int> segv{0};
  std::atomic<int> code{0};
  std::atomic<const void *> addr{nullptr};
  std::atomic<bool> usr1_blocked{false};
};
Seen g_seen;
thread_local sigjmp_buf *t_back = nullptr;
thread_local int t_bus = 0;

// A fault that reaches a caller's handler in a thread that set no point to
// return to would run again for ever: the child ends with a report instead.
void stray_fault(const char *which) {
  const char text[] = "fault reached the caller's handler where no load of its own ran: ";
  ssize_t rc = write(STDERR_FILENO, text, sizeof text - 1);
  rc = write(STDERR_FILENO, which, strlen(which));
  (void)rc;
  _exit(2);
}

void caller_bus(int sig, siginfo_t *info, void *) {
  if (info->si_code > 0 && !t_back) stray_fault("SIGBUS\n");
  ++t_bus;
  g_seen.code = info->si_code;
  g_seen.addr = info->si_addr;
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  g_seen.usr1_blocked = sigismember(&now, SIGUSR1) == 1;
  ++g_seen.bus;
  if (info->si_code > 0 && t_back) siglongjmp(*t_back, sig);
}

void caller_segv(int sig) {
  if (!t_back) stray_fault("SIGSEGV\n");
  ++g_seen.segv;
  if (t_back) siglongjmp(*t_back, sig);
}

// An action of handler with signal information and the flags given, its
// mask empty.
struct sigaction info_action(void (*handler)(int, siginfo_t *, void *), int flags = 0) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = handler;
  sa.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&sa.sa_mask);
  return sa;
}

// Installs the caller's SIGBUS handler (SA_SIGINFO, SIGUSR1 in its mask) and
// its old-style SIGSEGV handler.
void install_callers() {
  struct sigaction bus = info_action(caller_bus, SA_RESTART);
  sigaddset(&bus.sa_mask, SIGUSR1);
  CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
  struct sigaction segv;
  memset(&segv, 0, sizeof segv);
  segv.sa_handler = caller_segv;
  sigemptyset(&segv.sa_mask);
  CHILD_CHECK(sigaction(SIGSEGV, &segv, nullptr) == 0);
}

// The caller's actions are the ones in place, flags and mask included.
bool callers_in_place() {
  struct sigaction bus, segv;
  sigaction(SIGBUS, nullptr, &bus);
  sigaction(SIGSEGV, nullptr, &segv);
  return bus.sa_sigaction == caller_bus && (bus.sa_flags & SA_SIGINFO) &&
         (bus.sa_flags & SA_RESTART) && sigismember(&bus.sa_mask, SIGUSR1) == 1 &&
         !(segv.sa_flags & SA_SIGINFO) && segv.sa_handler == caller_segv;
}

// An unguarded load that faults; the signal that reached the caller's
// handler, 0 when none did.
int unguarded_fault(const unsigned char *p) {
  sigjmp_buf back;
  t_back = &back;
  int sig = sigsetjmp(back, 1);
  if (sig == 0) {
    touch(p);
    sig = 0;
  }
  t_back = nullptr;
  return sig;
}

// A guarded read of the file's first bytes: whether it copies them. (No
// allocation, here and in reads_cut: signal handlers and children made by
// the system call check with them.)
bool reads_good(const MappedFile &f) {
  unsigned char dst[8];
  slos_error err{};
  return slgrd(&err, dst, f.map, sizeof dst) == 1 && dst[7] == MappedFile::byte(7);
}

// Whether err is a guarded read's fault after n of len bytes.
// (No allocation: children made by the system call check with it.)
bool faulted_after(const slos_error &err, size_t n, size_t len) {
  char want[64];
  snprintf(want, sizeof want, "copied %zu of %zu bytes", n, len);
  return err.code == SLGRD_ERR && err.oserr == EFAULT && strcmp(err.call, "read") == 0 &&
         strcmp(err.location, "slgrd1") == 0 && strcmp(err.other, want) == 0;
}

// A guarded read of the file's cut second page: whether it copies nothing
// of it and reports the fault.
bool reads_cut(const MappedFile &f) {
  unsigned char dst[8];
  slos_error err{};
  return slgrd(&err, dst, f.map + kPage, sizeof dst) == 0 && faulted_after(err, 0, sizeof dst);
}

// The caller's SIGSEGV handler with signal information: it notes the code
// and the address, and leaves a fault of unguarded_fault by jumping back.
void caller_segv_info(int sig, siginfo_t *info, void *) {
  g_seen.code = info->si_code;
  g_seen.addr = info->si_addr;
  ++g_seen.segv;
  if (t_back) siglongjmp(*t_back, sig);
}

void install_segv_info() {
  const struct sigaction segv = info_action(caller_segv_info);
  CHILD_CHECK(sigaction(SIGSEGV, &segv, nullptr) == 0);
}

// Queues SIGSEGV to thread tid with the code and the address a fault would
// carry: what the system raises, as far as the signal information tells.
// The 64-bit tree's tests only (SignalsSentAsFaultsAreNotTheReads says why).
[[maybe_unused]] bool queue_segv(pid_t tid, int code, const void *addr) {
  siginfo_t si;
  memset(&si, 0, sizeof si);
  si.si_signo = SIGSEGV;
  si.si_code = code;
  si.si_addr = const_cast<void *>(addr);
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, SIGSEGV, &si) == 0;
}

// A userfaultfd for this process's own loads (UFFD_USER_MODE_ONLY, which
// the kernel's own reads of its pages fail at once; with modes 0, one whose
// waits hold the kernel's own reads too, as a page that slow storage brings
// in: what holds a guarded read in flight), its interface agreed, or -1
// where the system has none (qemu's user-mode emulator has none) or refuses
// the kind (modes 0 needs privilege or vm.unprivileged_userfaultfd).
int open_userfaultfd(int modes = UFFD_USER_MODE_ONLY) {
  const int fd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | modes));
  if (fd < 0) return -1;
  struct uffdio_api api;
  memset(&api, 0, sizeof api);
  api.api = UFFD_API;
  if (ioctl(fd, UFFDIO_API, &api) == 0) return fd;
  close(fd);
  return -1;
}

// Whether a userfaultfd whose waits hold the kernel's reads can be had
// here: what holds a guarded read in flight. Where none can, a test that
// needs one skips with kNoHeldReads.
bool reads_can_be_held() {
  const int fd = open_userfaultfd(0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}
constexpr char kNoHeldReads[] =
    "no userfaultfd whose waits hold the kernel's reads here (qemu's user-mode emulator has "
    "none): no read can be held in flight";

// A load held in flight: a page of its own that the userfaultfd fd holds,
// the thread whose load waits for it, and the bytes it then gets.
struct HeldLoad {
  int fd;
  unsigned char *page;
  pid_t reader;
  unsigned char fill;
};

// Maps the page of held and registers it with held's userfaultfd; with
// unreadable_after, the page after it is mapped unreadable.
void hold_page(HeldLoad &held, bool unreadable_after = false) {
  const size_t pages = unreadable_after ? 2 : 1;
  held.page = static_cast<unsigned char *>(
      mmap(nullptr, pages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  CHILD_CHECK(held.page != MAP_FAILED);
  if (unreadable_after) CHILD_CHECK(mprotect(held.page + kPage, kPage, PROT_NONE) == 0);
  struct uffdio_register range;
  memset(&range, 0, sizeof range);
  range.range.start = reinterpret_cast<uintptr_t>(held.page);
  range.range.len = kPage;
  range.mode = UFFDIO_REGISTER_MODE_MISSING;
  CHILD_CHECK(ioctl(held.fd, UFFDIO_REGISTER, &range) == 0);
}

// SIGUSR1, with a handler that does nothing, on the alternate stack.
void usr1_on_alt_stack() {
  struct sigaction usr1;
  memset(&usr1, 0, sizeof usr1);
  usr1.sa_handler = [](int) {};
  usr1.sa_flags = SA_ONSTACK;
  sigemptyset(&usr1.sa_mask);
  CHILD_CHECK(sigaction(SIGUSR1, &usr1, nullptr) == 0);
}

// Gives the held page its bytes (held.fill): the load that waits goes on.
void fill_held(const HeldLoad &held) {
  const std::vector<unsigned char> fill(kPage, held.fill);
  struct uffdio_copy copy;
  memset(&copy, 0, sizeof copy);
  copy.dst = reinterpret_cast<uintptr_t>(held.page);
  copy.src = reinterpret_cast<uintptr_t>(fill.data());
  copy.len = kPage;
  CHILD_CHECK(ioctl(held.fd, UFFDIO_COPY, &copy) == 0);
}

// The server of a held load (a thread's body, given the HeldLoad): it sees
// the load wait for the page, sends SIGUSR1 to the reader, then fills the
// page.
void *serve_held_load(void *arg) {
  const HeldLoad &held = *static_cast<const HeldLoad *>(arg);
  struct uffd_msg msg;
  while (read(held.fd, &msg, sizeof msg) != sizeof msg) {
  }
  CHILD_CHECK(msg.event == UFFD_EVENT_PAGEFAULT);
  CHILD_CHECK(syscall(SYS_tgkill, getpid(), held.reader, SIGUSR1) == 0);
  fill_held(held);
  return nullptr;
}

// Fork handlers that a test may set, each run by the fork handler of its
// place when set: `early` ones are registered as the program starts (this
// constructor runs before every static initialiser of the program, the
// kit's among them), `late` ones by the test itself. `ran` counts the ones
// set that have run in this process (a child has those of the prepare
// handler and its own).
struct ForkHooks {
  void (*prepare)() = nullptr;
  void (*parent)() = nullptr;
  void (*child)() = nullptr;
  int ran = 0;
};
ForkHooks g_early, g_late;

template <ForkHooks *hooks>
void run_fork_hook(void (*hook)()) {
  if (hook == nullptr) return;
  hook();
  ++hooks->ran;
}

template <ForkHooks *hooks>
void register_fork_hooks() {
  pthread_atfork([] { run_fork_hook<hooks>(hooks->prepare); },
                 [] { run_fork_hook<hooks>(hooks->parent); },
                 [] { run_fork_hook<hooks>(hooks->child); });
}

constexpr int kEarlyPriority = 101;  // the first that a program may use
__attribute__((constructor(kEarlyPriority))) void register_early_fork_hooks() {
  register_fork_hooks<&g_early>();
}

// Whether both actions are the default ones.
bool defaults_in_place() {
  struct sigaction bus, segv;
  sigaction(SIGBUS, nullptr, &bus);
  sigaction(SIGSEGV, nullptr, &segv);
  return !(bus.sa_flags & SA_SIGINFO) && bus.sa_handler == SIG_DFL &&
         !(segv.sa_flags & SA_SIGINFO) && segv.sa_handler == SIG_DFL;
}

// A guarded read held in flight in a thread of its own: it reads from
// `offset` bytes before the end of a page that a userfaultfd holds (modes 0:
// the kernel's reads wait too), `len` bytes, on into an unreadable page
// when they reach past it. start() returns once the read waits for the page
// (false where no such userfaultfd can be had); finish() serves the page and
// joins the reader.
struct HeldRead {
  static constexpr int kWaitMillis = 20 * 1000;  // far beyond a read's wait for its page
  HeldLoad held{-1, nullptr, 0, 0};
  pthread_t thread{};
  size_t offset = 0, len = 0;
  std::atomic<int> ok{-1};
  slos_error err{};
  unsigned char dst[64]{};
  sigset_t mask_before{}, mask_after{};  // the reader's signal mask around its read
  std::atomic<pid_t> tid{0};
  // Run by the reader just before its read (with true) and just after it.
  void (*around)(bool before) = nullptr;

  bool start(unsigned char fill, size_t from_end, size_t n) {
    held.fd = open_userfaultfd(0);
    if (held.fd < 0) return false;
    held.fill = fill;
    hold_page(held, true);
    offset = kPage - from_end;
    len = n;
    CHILD_CHECK(len <= sizeof dst);
    CHILD_CHECK(pthread_create(&thread, nullptr, run, this) == 0);
    struct pollfd waiting = {held.fd, POLLIN, 0};
    CHILD_CHECK(poll(&waiting, 1, kWaitMillis) == 1);
    struct uffd_msg msg;
    CHILD_CHECK(read(held.fd, &msg, sizeof msg) == sizeof msg && msg.event == UFFD_EVENT_PAGEFAULT);
    while (tid == 0) sched_yield();
    return true;
  }
  void finish() {
    fill_held(held);
    CHILD_CHECK(pthread_join(thread, nullptr) == 0);
  }
  // The bytes the read copied from the held page are the fill.
  bool copied_fill(size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (dst[i] != held.fill) return false;
    return true;
  }
  static void *run(void *arg) {
    HeldRead &self = *static_cast<HeldRead *>(arg);
    pthread_sigmask(SIG_SETMASK, nullptr, &self.mask_before);
    self.tid = gettid();
    if (self.around) self.around(true);
    self.ok = slgrd(&self.err, self.dst, self.held.page + self.offset, self.len);
    pthread_sigmask(SIG_SETMASK, nullptr, &self.mask_after);
    if (self.around) self.around(false);
    return nullptr;
  }
};

bool same_mask(const sigset_t &a, const sigset_t &b) {
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
  return true;
}

// A process made by the system call itself (no fork handler runs, as with
// _Fork): the child runs body, which may make only async-signal-safe calls
// (the parent has other threads), and ends with its result; the parent
// gets 0..255 as in_child does, or 128 + the signal; -1 when the system has
// no such call. A child still running after limit_millis is killed.
template <class F>
int in_raw_child(F body, int limit_millis) {
#if defined(SYS_fork)
  const pid_t pid = static_cast<pid_t>(syscall(SYS_fork));
#else
  const pid_t pid = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0));
#endif
  if (pid == 0) syscall(SYS_exit_group, body());
  if (pid < 0) return -1;
  constexpr int kStepMillis = 10;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += kStepMillis) {
    if (waited >= limit_millis) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(kStepMillis * 1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the calling thread runs under a seccomp filter, as its status
// file in /proc tells (prctl would not: a filter may answer it).
bool thread_filtered() {
  const int fd = open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char status[16384];
  size_t n = 0;
  ssize_t got;
  while (n < sizeof status - 1 && (got = read(fd, status + n, sizeof status - 1 - n)) > 0)
    n += static_cast<size_t>(got);
  close(fd);
  status[n] = '\0';
  return strstr(status, "\nSeccomp:\t2\n") != nullptr;
}

// The lowest descriptor free now: a read that leaves one open moves it.
[[maybe_unused]] int lowest_free_fd() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

}  // namespace

namespace {

// What a read copies and what it reports, case by case, on a file of two
// pages that the cases cut, and on memory that is not there or may not be
// read. Each fault's error says how many bytes came before it, and those
// bytes are in dst; errno stays as it was. Runs in a child of its own (it
// cuts the file).
void copies_what_is_there(MappedFile &f) {
  install_callers();
  const unsigned char *holed = half_mapped();
  auto *locked = static_cast<unsigned char *>(
      mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  CHILD_CHECK(locked != MAP_FAILED);
  memset(locked, 0x77, 2 * kPage);
  CHILD_CHECK(mprotect(locked + kPage, kPage, PROT_NONE) == 0);
  constexpr size_t kBig = 20;  // pages of a read that crosses many
  auto *big = static_cast<unsigned char *>(
      mmap(nullptr, kBig * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  CHILD_CHECK(big != MAP_FAILED);
  for (size_t i = 0; i < kBig * kPage; ++i) big[i] = static_cast<unsigned char>(i * 13 + 5);
  CHILD_CHECK(mprotect(big + (kBig - 3) * kPage, kPage, PROT_NONE) == 0);
  struct Case {
    const char *name;
    off_t file_len;             // -1: leave the file as it is
    const unsigned char *src;
    size_t len;
    const unsigned char *want;  // the bytes to find; NULL: the file's, or zeros past a cut
    bool fault;
    size_t before;              // bytes copied before the fault
  } cases[] = {
      {"whole file", -1, f.map, 2 * kPage, nullptr, false, 0},
      {"odd start and length", -1, f.map + 3, 29, nullptr, false, 0},
      {"nothing", -1, nullptr, 0, nullptr, false, 0},
      {"many pages, odd start", -1, big + 7, (kBig - 4) * kPage, big + 7, false, 0},
      {"first page of a file cut to it", off_t(kPage), f.map, kPage, nullptr, false, 0},
      {"across the new end", off_t(kPage), f.map + kPage - 5, 10, nullptr, true, 5},
      {"past the new end", off_t(kPage), f.map + kPage, 1, nullptr, true, 0},
      {"file cut to nothing", 0, f.map, 1, nullptr, true, 0},
      {"file cut to one byte: the page reads as zeros", 1, f.map + 100, 8, nullptr, false, 0},
      {"into an unmapped page", -1, holed + kPage - 3, 6, holed + kPage - 3, true, 3},
      {"into a page that may not be read", -1, locked + 5, 2 * kPage, locked + 5, true,
       kPage - 5},
      {"many pages into one that may not be read", -1, big + 9, kBig * kPage - 9, big + 9, true,
       (kBig - 3) * kPage - 9},
      {"address 0", -1, nullptr, 8, nullptr, true, 0},
#if defined(__x86_64__)
      // the processor refuses the address before any page is looked at
      {"a non-canonical address", -1, reinterpret_cast<const unsigned char *>(uint64_t{1} << 63),
       8, nullptr, true, 0},
#endif
  };
  for (const Case &c : cases) {
    fprintf(stderr, "case: %s\n", c.name);
    if (c.file_len >= 0) f.cut(c.file_len);
    std::vector<unsigned char> dst(c.len + 1, 0xEE);
    slos_error err = dirty_err();
    errno = ENOTTY;  // left as it was: the error is in err
    const int ok = slgrd(&err, dst.data(), c.src, c.len);
    CHILD_CHECK(errno == ENOTTY);
    const size_t copied = c.fault ? c.before : c.len;
    for (size_t i = 0; i < copied; ++i) {
      const unsigned char want =
          c.want != nullptr ? c.want[i]
          : c.file_len == 1 ? 0
                            : MappedFile::byte(static_cast<size_t>(c.src - f.map) + i);
      CHILD_CHECK(dst[i] == want);
    }
    if (!c.fault) {
      CHILD_CHECK(ok == 1 && err.code == 0 && err.other[0] == '\0');
      CHILD_CHECK(dst[c.len] == 0xEE);
    } else {
      CHILD_CHECK(ok == 0);
      CHILD_CHECK(faulted_after(err, c.before, c.len));
    }
    CHILD_CHECK(callers_in_place());
  }
  // none of the guarded reads' faults went to the caller
  CHILD_CHECK(g_seen.bus == 0 && g_seen.segv == 0);
  // a NULL record: the result alone tells
  unsigned char byte;
  CHILD_CHECK(slgrd(nullptr, &byte, holed, 1) == 1 && byte == 0x5A);
  CHILD_CHECK(slgrd(nullptr, &byte, holed + kPage, 1) == 0);
}

}  // namespace

TEST_F(Slgrd, CopiesWhatIsThereAndReportsWhatIsNot) {
  MappedFile f;
  IN_CHILD({ copies_what_is_there(f); });
}

// Seccomp filters as services put them on a program, at process_vm_readv
// (and at prctl, which the read asks whether the thread runs under a
// filter), written for x86-64 and i386 calls alike: each kills, traps,
// refuses or answers 0 (no byte copied) there. Under each, put on the
// reading thread before its first read, after it, or by another thread
// (SECCOMP_FILTER_FLAG_TSYNC) after it, every case copies and reports as
// without a filter, through the pipe, and no descriptor stays open; where a
// page is held in flight, it is read once it is served.
TEST_F(Slgrd, UnderAFilterAtItsCallsThePipeCopies) {
  using namespace syscall_faults;
  SKIP_WITHOUT_FILTERS();
  static const struct Filter {
    const char *name;
    std::vector<Rule> rules;
  } filters[] = {
      {"process killed at process_vm_readv", {{kProcessVmReadv, kKillProcess}}},
      {"thread killed at process_vm_readv", {{kProcessVmReadv, kKillThread}}},
      {"process_vm_readv trapped", {{kProcessVmReadv, kTrap}}},
      {"process_vm_readv refused, EACCES", {{kProcessVmReadv, answer(EACCES)}}},
      {"process_vm_readv refused, EPERM", {{kProcessVmReadv, answer(EPERM)}}},
      {"process_vm_readv refused, ENOSYS", {{kProcessVmReadv, answer(ENOSYS)}}},
      {"prctl refused, process_vm_readv killed",
       {{kPrctl, answer(EPERM)}, {kProcessVmReadv, kKillProcess}}},
      {"prctl answering 0, process_vm_readv refused, EACCES",
       {{kPrctl, answer(0)}, {kProcessVmReadv, answer(EACCES)}}},
      {"prctl and process_vm_readv answering 0",
       {{kPrctl, answer(0)}, {kProcessVmReadv, answer(0)}}},
  };
  enum When { kBeforeFirstRead, kAfterFirstRead, kByAnotherThread };
  static constexpr const char *kWhen[] = {"before the first read", "after the first read",
                                          "by another thread after the first read"};
  for (const Filter &filter : filters) {
    for (When when : {kBeforeFirstRead, kAfterFirstRead, kByAnotherThread}) {
      SCOPED_TRACE(std::string(filter.name) + ", " + kWhen[when]);
      static const Filter *now;
      static When at;
      now = &filter;
      at = when;
      MappedFile f;
      IN_CHILD({
        static std::vector<sock_filter> code;
        code = filter_of(now->rules);
        const int free_fd = lowest_free_fd();
        if (at == kBeforeFirstRead) {
          CHILD_CHECK(install_filter(code));
        } else {
          unsigned char first[16];
          CHILD_CHECK(slgrd(nullptr, first, f.map, sizeof first) == 1);
          CHILD_CHECK(first[15] == MappedFile::byte(15));
          if (at == kAfterFirstRead) {
            CHILD_CHECK(install_filter(code));
          } else {
            pthread_t other;
            static std::atomic<bool> installed{false};
            CHILD_CHECK(pthread_create(&other, nullptr, [](void *) -> void * {
              installed = install_filter(code, SECCOMP_FILTER_FLAG_TSYNC);
              return nullptr;
            }, nullptr) == 0);
            CHILD_CHECK(pthread_join(other, nullptr) == 0 && installed);
          }
        }
        // the filter reached the reading thread, however it came
        CHILD_CHECK(thread_filtered());
        copies_what_is_there(f);
        CHILD_CHECK(lowest_free_fd() == free_fd);
        if (now != &filters[0] || at != kBeforeFirstRead) return;
        static HeldRead r;
        if (r.start(0x29, 8, 16)) {
          r.finish();
          CHILD_CHECK(r.ok == 0 && faulted_after(r.err, 8, 16) && r.copied_fill(8));
          close(r.held.fd);
        } else {
          fprintf(stderr, "no userfaultfd whose waits hold the kernel's reads: no held read\n");
        }
        CHILD_CHECK(lowest_free_fd() == free_fd);
      });
    }
  }
}

// Where the thread runs under no filter, the kernel's own read of the
// process's memory copies, which takes no descriptor: with none free (the
// limit of descriptors lowered to those open) the read still copies, and
// still reports a fault. Under a filter (one that meets no call of the read)
// the pipe copies, and the same read fails for want of its descriptors.
TEST_F(Slgrd, OnlyThePipeNeedsFreeDescriptors) {
  SKIP_WITHOUT_FILTERS();
  IN_CHILD({
    struct rlimit open_files;
    CHILD_CHECK(getrlimit(RLIMIT_NOFILE, &open_files) == 0);
    open_files.rlim_cur = static_cast<rlim_t>(lowest_free_fd());
    CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &open_files) == 0);
    CHILD_CHECK(open("/dev/null", O_RDONLY | O_CLOEXEC) == -1 && errno == EMFILE);
    CHILD_CHECK(reads_good(*g_cut));
    CHILD_CHECK(reads_cut(*g_cut));
    using namespace syscall_faults;
    CHILD_CHECK(install_filter(filter_of({{kLinkat, kKillProcess}})));
    unsigned char dst[8];
    slos_error err = dirty_err();
    CHILD_CHECK(slgrd(&err, dst, g_cut->map, sizeof dst) == 0);
    CHILD_CHECK(err.code == SLGRD_ERR && err.oserr == EMFILE && strcmp(err.call, "pipe2") == 0 &&
                strcmp(err.location, "slgrd2") == 0 &&
                strcmp(err.other, "copied 0 of 8 bytes") == 0);
  });
}

namespace {

// Fills the stack below the caller with the pair of descriptors fds, so that
// the locals of what the caller calls next start out naming them.
[[gnu::noinline]] void paint_stack(const int fds[2]) {
  constexpr size_t kPainted = 4096;
  int paint[kPainted];
  for (size_t i = 0; i < kPainted; ++i) paint[i] = fds[i % 2];
  asm volatile("" : : "r"(paint) : "memory");  // the stores stay
}

}  // namespace

// A sandbox may answer pipe2 with 0 and make no pipe. A read that takes the
// pipe's way (under a filter) then fails at pipe2 with EBADF, and writes to
// and closes no descriptor: the stack below each read is first painted with
// the numbers of one of the test's own pipes, which a read that took what
// its locals held for the ends of a pipe it made would write memory into
// and close.
TEST_F(Slgrd, APipeAnsweredWithoutDescriptorsIsNoPipe) {
  SKIP_WITHOUT_FILTERS();
  IN_CHILD({
    constexpr int kPipes = 8;
    int pipes[kPipes][2];
    for (auto &p : pipes) CHILD_CHECK(pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0);
    using namespace syscall_faults;
    CHILD_CHECK(install_filter(filter_of({{kPipe2, answer(0)}})));
    for (auto &p : pipes) {
      paint_stack(p);
      unsigned char dst[8];
      slos_error err = dirty_err();
      CHILD_CHECK(slgrd(&err, dst, g_cut->map, sizeof dst) == 0);
      CHILD_CHECK(err.code == SLGRD_ERR && err.oserr == EBADF && strcmp(err.call, "pipe2") == 0 &&
                  strcmp(err.location, "slgrd2") == 0 &&
                  strcmp(err.other, "copied 0 of 8 bytes") == 0);
    }
    for (auto &p : pipes) {
      CHILD_CHECK(fcntl(p[0], F_GETFD) != -1 && fcntl(p[1], F_GETFD) != -1);
      char byte;
      CHILD_CHECK(read(p[0], &byte, 1) == -1 && errno == EAGAIN);  // nothing written
    }
  });
}

// A page that a userfaultfd holds: the read waits until it is served and
// copies it where the kernel's reads wait too, and fails at once where the
// userfaultfd serves only the process's own loads.
TEST_F(Slgrd, APageHeldInFlightIsReadWhenServedOrFailsAtOnce) {
  const int probe = open_userfaultfd();
  if (probe < 0) GTEST_SKIP() << "no userfaultfd here (qemu's user-mode emulator has none)";
  close(probe);
  IN_CHILD({
    static HeldRead r;
    if (r.start(0x44, 16, 16)) {
      r.finish();
      CHILD_CHECK(r.ok == 1 && r.err.code == 0 && r.copied_fill(16));
    } else {
      fprintf(stderr, "no userfaultfd whose waits hold the kernel's reads: that case skipped\n");
    }
    HeldLoad own{open_userfaultfd(), nullptr, 0, 0};
    CHILD_CHECK(own.fd >= 0);
    hold_page(own);
    unsigned char dst[8];
    slos_error err = dirty_err();
    CHILD_CHECK(slgrd(&err, dst, own.page, sizeof dst) == 0 && faulted_after(err, 0, sizeof dst));
  });
}

// While a read is held in flight in one thread, every SIGBUS and SIGSEGV is
// the caller's: the actions in place are the caller's, faults of other loads
// in another thread (of another file cut short, of this file past its end, of
// memory unmapped before, of the unreadable page that the read goes on into)
// reach the caller's handlers there under the caller's mask, a SIGBUS sent
// to the reading thread reaches the caller's handler in that thread, and a
// guarded read in the other thread meanwhile works. The held read then
// copies the held bytes and stops at the unreadable page; its thread's mask
// is as it was. A thread that blocks both signals gets its faults as errors
// and keeps its mask.
TEST_F(Slgrd, EverySignalDuringAReadIsTheCallers) {
  MappedFile g;
  g.cut(0);
  IN_CHILD({
    install_callers();
    static HeldRead r;
    const bool held = r.start(0x51, 8, 16);
    if (!held) fprintf(stderr, "no userfaultfd whose waits hold the kernel's reads: no held read\n");
    auto *p = static_cast<unsigned char *>(
        mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    CHILD_CHECK(p != MAP_FAILED && munmap(p, kPage) == 0);
    struct Fault {
      const char *name;
      const unsigned char *where;
      int sig;
    } faults[] = {
        {"another file cut short", g.map + 16, SIGBUS},
        {"this file past its new end", cut_.map + kPage + 8, SIGBUS},
        {"memory unmapped before", p, SIGSEGV},
        {"the page the held read goes on into", held ? r.held.page + kPage : p, SIGSEGV},
    };
    int bus = 0, segv = 0;
    for (const Fault &fault : faults) {
      fprintf(stderr, "fault: %s\n", fault.name);
      CHILD_CHECK(callers_in_place());
      g_seen.usr1_blocked = false;
      CHILD_CHECK(unguarded_fault(fault.where) == fault.sig);
      (fault.sig == SIGBUS ? bus : segv) += 1;
      CHILD_CHECK(g_seen.bus == bus && g_seen.segv == segv);
      if (fault.sig == SIGBUS) CHILD_CHECK(g_seen.code == BUS_ADRERR && g_seen.usr1_blocked);
    }
    CHILD_CHECK(reads_good(cut_));
    CHILD_CHECK(reads_cut(cut_));
    if (held) {
      CHILD_CHECK(syscall(SYS_tgkill, getpid(), r.tid.load(), SIGBUS) == 0);
      r.finish();
      CHILD_CHECK(r.ok == 0 && faulted_after(r.err, 8, 16) && r.copied_fill(8));
      CHILD_CHECK(same_mask(r.mask_before, r.mask_after));
      // the sent one reached the caller's handler, in the reading thread
      CHILD_CHECK(g_seen.bus == bus + 1 && g_seen.code == SI_TKILL && g_seen.usr1_blocked);
    }
    CHILD_CHECK(callers_in_place());
    // a thread that blocks both signals still gets its faults as errors, and
    // keeps its mask
    sigset_t both, now;
    sigemptyset(&both);
    sigaddset(&both, SIGBUS);
    sigaddset(&both, SIGSEGV);
    CHILD_CHECK(pthread_sigmask(SIG_BLOCK, &both, nullptr) == 0);
    unsigned char dst[4];
    slos_error err{};
    CHILD_CHECK(slgrd(&err, dst, cut_.map + kPage, sizeof dst) == 0);
    CHILD_CHECK(slgrd(&err, dst, p, sizeof dst) == 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    CHILD_CHECK(sigismember(&now, SIGBUS) == 1 && sigismember(&now, SIGSEGV) == 1);
    CHILD_CHECK(callers_in_place());
  });
}

// Threads reading at once, guarded, good and cut bytes in turn, while the
// main thread faults unguarded: each result is right, every one of the main
// thread's faults reaches the caller's handler and nothing else does, and
// the caller's actions are back at the end.
TEST_F(Slgrd, ManyThreadsAtOnce) {
  IN_CHILD({
    install_callers();
    static std::atomic<int> wrong{0};
    constexpr int kThreads = 4;
    constexpr int kReads = 2000;
    constexpr int kFaults = 300;
    pthread_t threads[kThreads];
    for (pthread_t &t : threads)
      CHILD_CHECK(pthread_create(
                      &t, nullptr,
                      [](void *) -> void * {
                        for (int i = 0; i < kReads; ++i) {
                          unsigned char dst[12];
                          slos_error err;
                          const bool cut = i % 2 == 1;
                          const unsigned char *src = g_cut->map + (cut ? kPage : 40);
                          const int ok = slgrd(&err, dst, src, sizeof dst);
                          if (ok != (cut ? 0 : 1) || (!cut && dst[3] != MappedFile::byte(43)))
                            ++wrong;
                        }
                        return nullptr;
                      },
                      nullptr) == 0);
    int reached = 0;
    for (int i = 0; i < kFaults; ++i) reached += unguarded_fault(cut_.map + kPage + 64) == SIGBUS;
    for (pthread_t &t : threads) pthread_join(t, nullptr);
    CHILD_CHECK(wrong == 0);
    CHILD_CHECK(reached == kFaults && g_seen.bus == kFaults && g_seen.segv == 0);
    CHILD_CHECK(callers_in_place());
  });
}

// A process whose main thread has ended (the thread alone: pthread_exit, or
// the system call, as here) lives on in its other threads, and those read as
// before: the ended thread has let its memory go, the process has not.
TEST_F(Slgrd, ThreadsReadAfterTheMainThreadHasEnded) {
  constexpr int kStateWaitMillis = 10 * 1000;
  const int rc = in_child([] {
    pthread_t reader;
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      // the ended main thread shows as a zombie
                      char path[64];
                      snprintf(path, sizeof path, "/proc/self/task/%d/stat", getpid());
                      bool zombie = false;
                      for (int ms = 0; !zombie && ms < kStateWaitMillis; ++ms) {
                        char stat[512] = {};
                        const int fd = open(path, O_RDONLY | O_CLOEXEC);
                        if (fd >= 0) {
                          const ssize_t n = read(fd, stat, sizeof stat - 1);
                          close(fd);
                          const char *end = n > 0 ? strrchr(stat, ')') : nullptr;
                          zombie = end != nullptr && end[1] == ' ' && end[2] == 'Z';
                        }
                        if (!zombie) usleep(1000);
                      }
                      CHILD_CHECK(zombie);
                      CHILD_CHECK(reads_good(*g_cut));
                      CHILD_CHECK(reads_cut(*g_cut));
                      _exit(0);
                    },
                    nullptr) == 0);
    syscall(SYS_exit, 0);
  });
  EXPECT_EQ(rc, 0);
}

// SIGBUS sent to a thread while its guarded read copies (most of the time
// with a load in flight) is no fault of the read: every read succeeds and the
// signals go to the caller's handler. The reader reads on past its count
// until a signal has come (within a bound), so that a busy machine that
// runs the sender late still sends some during the reads.
TEST_F(Slgrd, SentSignalsDuringACopyAreNotFaults) {
  IN_CHILD({
    install_callers();
    constexpr size_t kSize = 1 << 20;
    constexpr int kReads = 40;
    constexpr long long kSignalWaitNanos = 10'000'000'000LL;
    static std::vector<unsigned char> src(kSize, 0x3C), dst(kSize);
    static std::atomic<bool> done{false};
    static std::atomic<int> failed{0};
    pthread_t reader;
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      const auto nanos = [] {
                        struct timespec t;
                        clock_gettime(CLOCK_MONOTONIC, &t);
                        return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
                      };
                      const long long until = nanos() + kSignalWaitNanos;
                      for (int i = 0; i < kReads || (g_seen.bus == 0 && nanos() < until); ++i) {
                        slos_error err;
                        if (slgrd(&err, dst.data(), src.data(), kSize) != 1 || dst[kSize - 1] != 0x3C)
                          ++failed;
                      }
                      done = true;
                      return nullptr;
                    },
                    nullptr) == 0);
    int sent = 0;
    while (!done) {
      if (pthread_kill(reader, SIGBUS) == 0) ++sent;
      usleep(50);
    }
    pthread_join(reader, nullptr);
    CHILD_CHECK(failed == 0);
    CHILD_CHECK(sent > 0 && g_seen.bus > 0 && g_seen.code == SI_TKILL);
    CHILD_CHECK(callers_in_place());
  });
}

// SIGSEGV sent or queued, pending in the reading thread throughout its read
// (which blocks it until the read has returned, while the read is held in
// flight), is no fault of the read, whatever its code and address say, a
// code of the system's and the read's own address included (64-bit only:
// see below): the read copies every byte and leaves the signal pending, and
// once unblocked it reaches the caller's handler with its code.
TEST_F(Slgrd, SignalsSentAsFaultsAreNotTheReads) {
  if (!reads_can_be_held()) GTEST_SKIP() << kNoHeldReads;
  [[maybe_unused]] static HeldRead *read_now;
  struct Case {
    const char *name;
    bool (*send)();  // by the reading thread
    int code;        // what the caller's handler sees
  } cases[] = {
      {"kill", [] { return kill(getpid(), SIGSEGV) == 0; }, SI_USER},
      {"sigqueue", [] { return sigqueue(getpid(), SIGSEGV, sigval{}) == 0; }, SI_QUEUE},
  // 32-bit programs may run under a user-mode emulator, which takes SIGSEGV
  // queued with a fault's code for a fault of its own and ends
#if defined(__x86_64__)
      {"queued as a fault without an address", [] { return queue_segv(gettid(), SI_KERNEL, nullptr); },
       SI_KERNEL},
      {"queued as a fault at the read's bytes",
       [] {
         return queue_segv(gettid(), SEGV_MAPERR, read_now->held.page + read_now->offset);
       },
       SEGV_MAPERR},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static const Case *now;
    now = &c;
    IN_CHILD({
      install_segv_info();
      // a signal for the process goes to the reader alone, once it unblocks it
      sigset_t segv;
      sigemptyset(&segv);
      sigaddset(&segv, SIGSEGV);
      CHILD_CHECK(pthread_sigmask(SIG_BLOCK, &segv, nullptr) == 0);
      static HeldRead r;
      read_now = &r;
      r.around = [](bool before) {
        if (before) {
          CHILD_CHECK(now->send());
          return;
        }
        sigset_t pending, segv;
        CHILD_CHECK(sigpending(&pending) == 0 && sigismember(&pending, SIGSEGV) == 1);
        CHILD_CHECK(g_seen.segv == 0);
        sigemptyset(&segv);
        sigaddset(&segv, SIGSEGV);
        CHILD_CHECK(pthread_sigmask(SIG_UNBLOCK, &segv, nullptr) == 0);
      };
      CHILD_CHECK(r.start(0x3A, 16, 16));
      r.finish();
      EXPECT_EQ(r.ok, 1);
      EXPECT_EQ(r.err.code, 0);
      EXPECT_TRUE(r.copied_fill(16));
      EXPECT_EQ(g_seen.segv, 1);
      EXPECT_EQ(g_seen.code, now->code);
    });
  }
}

// slrac and guarded reads run at once: guarded reads in the handler of a
// signal that another thread sends the thread running slrac in a loop,
// every so often (most of slrac's time is spent with its own handlers in
// place), and in that other thread throughout. Every result is right and
// the caller's actions are back at the end. Under qemu's user-mode
// emulator (7.2), system calls made in a handler that interrupts slrac's
// fault now and then return another call's result (write ENOSYS,
// process_vm_readv EFAULT), as natively they never do: there the loop runs
// without the signal.
TEST_F(Slgrd, SlracAndGuardedReadsRunAtOnce) {
  constexpr int kTicks = 20;
  constexpr int kReadsPerTick = 50;
  constexpr int kProbesEmulated = 2000;
  IN_CHILD({
    install_callers();
    static std::atomic<int> ticks{0}, wrong{0};
    static std::atomic<bool> stop{false};
    static pid_t prober;
    static bool emulated;
    prober = gettid();
    emulated = under_emulator();
    if (emulated) fprintf(stderr, "under an emulator: slrac's loop without the signal\n");
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_handler = [](int) {
      if (!reads_good(*g_cut)) ++wrong;
      if (!reads_cut(*g_cut)) ++wrong;
      ++ticks;
    };
    sigemptyset(&tick.sa_mask);
    CHILD_CHECK(sigaction(SIGALRM, &tick, nullptr) == 0);
    pthread_t reader;
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      for (int i = 1; !stop; ++i) {
                        unsigned char dst[8];
                        slos_error err;
                        if (slgrd(&err, dst, g_cut->map + kPage - 4, sizeof dst) != 0 ||
                            dst[3] != MappedFile::byte(kPage - 1))
                          ++wrong;
                        if (!emulated && i % kReadsPerTick == 0)
                          syscall(SYS_tgkill, getpid(), prober, SIGALRM);
                      }
                      return nullptr;
                    },
                    nullptr) == 0);
    for (int i = 0; emulated ? i < kProbesEmulated : ticks < kTicks; ++i) {
      CHILD_CHECK(slrac(g_cut->map, 1) == 0);
      CHILD_CHECK(slrac(g_cut->map + kPage, 1) == 1);
    }
    stop = true;
    pthread_join(reader, nullptr);
    CHILD_CHECK(wrong == 0);
    CHILD_CHECK(callers_in_place() && g_seen.bus == 0 && g_seen.segv == 0);
  });
}

// A child made while another thread's read is held in flight, by fork or by
// the system call itself (no fork handler runs), does not have that thread:
// its actions are the caller's, its own reads copy good bytes and report cut
// ones, and slrac runs there. The held read then ends in the parent.
TEST_F(Slgrd, AChildMadeDuringAnotherThreadsReadReadsItself) {
  constexpr int kBoundMillis = 20 * 1000;
  if (!reads_can_be_held()) GTEST_SKIP() << kNoHeldReads;
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "the system call" : "fork");
    IN_CHILD({
      install_callers();
      static HeldRead r;
      CHILD_CHECK(r.start(0x19, 16, 16));
      // in the child: async-signal-safe calls only when made by the call
      static const auto body = [] {
        if (!callers_in_place()) return 2;
        if (!reads_good(*g_cut)) return 3;
        if (!reads_cut(*g_cut)) return 4;
        if (!callers_in_place()) return 5;
        if (slrac(g_cut->map, 1) != 0 || slrac(g_cut->map + kPage, 1) != 1) return 6;
        return callers_in_place() && g_seen.bus == 0 && g_seen.segv == 0 ? 0 : 7;
      };
      const int rc = raw ? in_raw_child(body, kBoundMillis) : in_child(body, kBoundMillis);
      CHILD_CHECK(rc == 0);
      r.finish();
      CHILD_CHECK(r.ok == 1 && r.copied_fill(16));
      CHILD_CHECK(callers_in_place());
    });
  }
}

// Children made while another thread starts and ends guarded reads, of good
// bytes and cut ones in turn, one child after another, each reading at once,
// by fork or by the system call itself (no fork handler runs): nothing of
// that thread's reads, which the child does not have, holds the child's.
// Each child's good read copies its bytes, its read of a cut page returns
// the error, and its actions are the caller's, unchanged by any read. A
// child that waited for ever is killed after the bound and fails.
TEST_F(Slgrd, ChildrenMadeWhileAnotherThreadReadsCanRead) {
  constexpr int kForks = 40;
  constexpr int kHangMillis = 30 * 1000;  // far beyond a read: a child past it waits for ever
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "the system call" : "fork");
    IN_CHILD({
      install_callers();
      static std::atomic<bool> stop{false};
      pthread_t reader;
      CHILD_CHECK(pthread_create(
                      &reader, nullptr,
                      [](void *) -> void * {
                        for (unsigned i = 0; !stop; ++i) {
                          unsigned char dst[8];
                          slos_error err;
                          const bool cut = i % 2 == 1;
                          CHILD_CHECK(slgrd(&err, dst, g_cut->map + (cut ? kPage : 0),
                                            sizeof dst) == (cut ? 0 : 1));
                        }
                        return nullptr;
                      },
                      nullptr) == 0);
      // in the child: async-signal-safe calls only when made by the call
      static const auto body = [] {
        if (!reads_good(*g_cut)) return 2;
        if (!reads_cut(*g_cut)) return 3;
        return callers_in_place() ? 0 : 4;
      };
      for (int i = 0; i < kForks; ++i) {
        const int rc = raw ? in_raw_child(body, kHangMillis) : in_child(body, kHangMillis);
        CHILD_CHECK(rc == 0);
      }
      stop = true;
      pthread_join(reader, nullptr);
      CHILD_CHECK(callers_in_place() && g_seen.bus == 0 && g_seen.segv == 0);
    });
  }
}

// A read maps nothing of its own, at a fork or at a read: memory that a
// process has just unmapped stays unmapped in a child it forks then, and a
// read of it there is refused (here the test's own process unmaps it, and
// has made no guarded read).
TEST_F(Slgrd, MemoryJustUnmappedStaysUnreadable) {
  void *const pages =
      mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(munmap(pages, 2 * kPage), 0);
  const auto *gone = static_cast<const unsigned char *>(pages);
  IN_CHILD({
    for (const unsigned char *at : {gone, gone + kPage}) {
      unsigned char dst[8];
      slos_error err{};
      CHILD_CHECK(slgrd(&err, dst, at, sizeof dst) == 0);
      CHILD_CHECK(faulted_after(err, 0, sizeof dst));
    }
  });
}

// A read's own fault leaves an alternate stack that is disarmed while a
// handler runs (SS_AUTODISARM) as it was, armed: no handler ran for it. The
// caller's handler runs on that stack.
TEST_F(Slgrd, AnAlternateStackDisarmedForTheReadsFaultIsArmedAgain) {
  // an alternate stack of its own, disarmed while a handler runs, in place
  static const auto set_alt_stack = [](void **alt) {
    const size_t size = kAltStackPages * kPage;
    *alt = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const stack_t armed = {*alt, static_cast<int>(SS_AUTODISARM), size};
    return *alt != MAP_FAILED && sigaltstack(&armed, nullptr) == 0;
  };
  if (in_child([] {
        void *alt;
        return set_alt_stack(&alt) ? 0 : 1;
      }) != 0)
    GTEST_SKIP() << "this system refuses SS_AUTODISARM (qemu's user-mode emulator does)";
  IN_CHILD({
    const size_t size = kAltStackPages * kPage;
    void *alt;
    CHILD_CHECK(set_alt_stack(&alt));
    const struct sigaction bus = info_action(caller_bus, SA_ONSTACK);
    CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
    unsigned char dst[8];
    slos_error err{};
    CHILD_CHECK(slgrd(&err, dst, cut_.map + kPage, sizeof dst) == 0);
    CHILD_CHECK(faulted_after(err, 0, sizeof dst));
    stack_t now;
    CHILD_CHECK(sigaltstack(nullptr, &now) == 0);
    CHILD_CHECK(now.ss_sp == alt && now.ss_size == size);
    CHILD_CHECK(now.ss_flags == static_cast<int>(SS_AUTODISARM));
    CHILD_CHECK(g_seen.bus == 0);
  });
}

// A process that shares the memory (clone with CLONE_VM and CLONE_SIGHAND)
// reads in a loop, good bytes and cut ones, and is killed at a random moment,
// or ends at one as a whole (exit_group by a thread of its own that reads
// nothing); its maker's next reads return at once, right (0 hung of 50 in
// each way, each bounded by an alarm whose default action ends the maker).
TEST_F(Slgrd, AMemorySharingReaderEndedAtAnyMomentLeavesItsMakerReading) {
  constexpr int kTrials = 50;
  constexpr unsigned kBoundSeconds = 10;
  constexpr long kMaxDelayMicros = 3000;
  constexpr size_t kCloneStack = 256 * 1024;
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sharing process runs on its maker's thread storage, which the thread "
                  "sanitizer's run time may not use in two processes at once";
#endif
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "exit_group by a thread of its own" : "SIGKILL");
    static bool by_exit_group;
    by_exit_group = whole;
    const int rc = in_child([] {
      signal(SIGALRM, SIG_DFL);
      static char *stacks;
      stacks = static_cast<char *>(mmap(nullptr, 2 * kCloneStack, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
      CHILD_CHECK(stacks != MAP_FAILED);
      srandom(static_cast<unsigned>(getpid()));
      for (int trial = 0; trial < kTrials; ++trial) {
        static long delay;
        delay = random() % kMaxDelayMicros;
        const pid_t sharer = clone(
            [](void *) -> int {
              if (by_exit_group) {
                // a thread of this process: it waits, then ends the process
                clone(
                    [](void *) -> int {
                      const struct timespec wait = {0, delay * 1000};
                      syscall(SYS_nanosleep, &wait, nullptr);
                      syscall(SYS_exit_group, 0);
                      return 0;
                    },
                    stacks + 2 * kCloneStack, CLONE_VM | CLONE_THREAD | CLONE_SIGHAND, nullptr);
              }
              for (unsigned i = 0;; ++i) {
                unsigned char dst[8];
                slos_error err;
                slgrd(&err, dst, g_cut->map + (i % 2 == 1 ? kPage : 0), sizeof dst);
              }
              return 0;
            },
            stacks + kCloneStack, CLONE_VM | CLONE_SIGHAND | SIGCHLD, nullptr);
        if (sharer < 0 && errno == EINVAL) return 4;  // an emulator that takes no such clone
        CHILD_CHECK(sharer > 0);
        if (!by_exit_group) {
          usleep(static_cast<useconds_t>(delay));
          CHILD_CHECK(kill(sharer, SIGKILL) == 0);
        }
        int status = 0;
        CHILD_CHECK(waitpid(sharer, &status, 0) == sharer);
        alarm(kBoundSeconds);
        CHILD_CHECK(reads_good(*g_cut));
        CHILD_CHECK(reads_cut(*g_cut));
        alarm(0);
      }
      return 0;
    });
    if (rc == 4) GTEST_SKIP() << "this system makes no process that shares the memory alone";
    EXPECT_EQ(rc, 0);
  }
}

// A program under a seccomp filter that refuses madvise (an allow-list
// without it kills the process there) forks, and neither it nor its child
// reads: both live on. A guarded read there works too.
TEST_F(Slgrd, AProgramWhoseFilterRefusesMadviseForks) {
  using namespace syscall_faults;
  SKIP_WITHOUT_FILTERS();
  IN_CHILD({
    CHILD_CHECK(install_filter(filter_of({{kMadvise, kKillProcess}})));
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    CHILD_CHECK(pid > 0 && waitpid(pid, &status, 0) == pid);
    CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const unsigned char good[4] = {9, 8, 7, 6};
    unsigned char dst[4];
    slos_error err{};
    CHILD_CHECK(slgrd(&err, dst, good, sizeof dst) == 1 && memcmp(dst, good, sizeof dst) == 0);
    const pid_t again = fork();
    if (again == 0) _exit(0);
    CHILD_CHECK(again > 0 && waitpid(again, &status, 0) == again);
    CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  });
}

// Two copies of the kit in one process: the program's and that of a library
// loaded with dlopen (linked with its own copy, whose symbols it keeps to
// itself). Both read at once in threads of their own, good bytes and cut
// ones: every result is right, no fault reaches the caller's handlers, and
// the caller's actions stay in place throughout and after.
TEST_F(Slgrd, TwoCopiesOfTheKitInOneProcessReadAtOnce) {
  IN_CHILD({
    install_callers();
    void *lib = dlopen(QEN_SLGRD_TWIN, RTLD_NOW | RTLD_LOCAL);
    CHILD_CHECK(lib != nullptr);
    using Read = int (*)(slos_error *, void *, const void *, size_t);
    using Which = const void *(*)();
    static Read twin;
    twin = reinterpret_cast<Read>(dlsym(lib, "twin_slgrd"));
    const auto which = reinterpret_cast<Which>(dlsym(lib, "twin_slgrd_copy"));
    CHILD_CHECK(twin != nullptr && which != nullptr);
    CHILD_CHECK(which() != reinterpret_cast<const void *>(&slgrd));  // a copy of its own
    static std::atomic<int> wrong{0};
    constexpr int kReads = 2000;
    static const auto reads = [](Read read) {
      for (int i = 0; i < kReads; ++i) {
        unsigned char dst[12];
        slos_error err;
        const bool cut = i % 2 == 1;
        const int ok = read(&err, dst, g_cut->map + (cut ? kPage - 4 : 40), sizeof dst);
        if (ok != (cut ? 0 : 1) || (cut && !faulted_after(err, 4, sizeof dst)) ||
            dst[3] != MappedFile::byte(cut ? kPage - 1 : 43))
          ++wrong;
        if (!callers_in_place()) ++wrong;
      }
    };
    pthread_t threads[2];
    CHILD_CHECK(pthread_create(&threads[0], nullptr, [](void *) -> void * {
      reads(slgrd);
      return nullptr;
    }, nullptr) == 0);
    CHILD_CHECK(pthread_create(&threads[1], nullptr, [](void *) -> void * {
      reads(twin);
      return nullptr;
    }, nullptr) == 0);
    for (pthread_t &t : threads) pthread_join(t, nullptr);
    CHILD_CHECK(wrong == 0);
    CHILD_CHECK(g_seen.bus == 0 && g_seen.segv == 0 && callers_in_place());
    // the caller's handlers take the faults of its own loads, as ever
    CHILD_CHECK(unguarded_fault(cut_.map + kPage) == SIGBUS && g_seen.bus == 1);
  });
}

// Guarded reads in fork handlers, registered as the program starts (before
// any static initialiser of the kit's) and later: in the prepare, parent and
// child handler each, a read copies good bytes and returns the error of cut
// ones, and the child reads too. A prepare handler, whose write to a page
// that the program keeps write-protected its own SIGSEGV handler opens (as a
// collector's barrier does), runs with that handler: reads block none of
// other code's signals around a fork. A process that waits for ever is
// killed after the bound and fails.
TEST_F(Slgrd, ForkHandlersEarlyAndLateCanReadAndTakeTheirSignals) {
  constexpr int kBoundMillis = 20 * 1000;
  enum Phase { kPrepare, kParent, kChild };
  struct Case {
    const char *name;
    bool early;   // registered as the program starts, else by the test
    Phase phase;
    void (*what)();
  };
  static unsigned char *guarded_page;
  static const auto reads = [] {
    CHILD_CHECK(reads_good(*g_cut));
    CHILD_CHECK(reads_cut(*g_cut));
  };
  // a write that the page's SIGSEGV handler lets through
  static const auto barrier_write = [] { *static_cast<volatile unsigned char *>(guarded_page) = 1; };
  const Case cases[] = {
      {"a read in an earlier prepare handler", true, kPrepare, reads},
      {"a read in an earlier parent handler", true, kParent, reads},
      {"a read in an earlier child handler", true, kChild, reads},
      {"a read in a later prepare handler", false, kPrepare, reads},
      {"a read in a later parent handler", false, kParent, reads},
      {"a read in a later child handler", false, kChild, reads},
      {"an earlier prepare handler's write that its SIGSEGV handler opens", true, kPrepare,
       barrier_write},
      {"a later prepare handler's write that its SIGSEGV handler opens", false, kPrepare,
       barrier_write},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static const Case *now;
    now = &c;
    const int rc = in_child(
        [] {
          install_callers();
          guarded_page = static_cast<unsigned char *>(
              mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
          CHILD_CHECK(guarded_page != MAP_FAILED);
          const struct sigaction opens = info_action([](int, siginfo_t *info, void *) {
            if (info->si_addr != guarded_page) _exit(3);
            mprotect(guarded_page, kPage, PROT_READ | PROT_WRITE);
          });
          CHILD_CHECK(sigaction(SIGSEGV, &opens, nullptr) == 0);
          if (!now->early) register_fork_hooks<&g_late>();
          ForkHooks &hooks = now->early ? g_early : g_late;
          if (now->phase == kPrepare) hooks.prepare = now->what;
          if (now->phase == kParent) hooks.parent = now->what;
          if (now->phase == kChild) hooks.child = now->what;
          const int child = in_child(
              [] {
                // the hook set ran here, unless it is the parent's
                if (now->phase != kParent) CHILD_CHECK((now->early ? g_early : g_late).ran == 1);
                reads();
                return 0;
              },
              kBoundMillis);
          if (now->phase != kChild) CHILD_CHECK(hooks.ran == 1);
          hooks = ForkHooks{};
          CHILD_CHECK(child == 0);
          reads();
          return 0;
        },
        2 * kBoundMillis);
    EXPECT_EQ(rc, 0);
  }
}

// A caller's SIGBUS handler that runs on an alternate stack (SA_ONSTACK)
// smaller than the processor's signal frame, where a load of a cut file's
// page ends in SIGSEGV with SI_KERNEL instead: the read of that page is its
// error all the same, and the caller's SIGSEGV action (the default) takes
// nothing. SIGUSR1 sent while a read is held in flight, whose frame the
// kernel cannot build on its unwritable alternate stack, gives the caller's
// handler SIGSEGV with SI_KERNEL, and the read copies every byte. A stack too
// small for the frame can be made only where the processor's frame is larger
// than the smallest stack the kernel takes (AT_MINSIGSTKSZ above
// MINSIGSTKSZ, as with AVX-512).
TEST_F(Slgrd, ACutFileUnderAnAlternateStackTooSmallIsTheReads) {
  constexpr unsigned kBoundSeconds = 10;  // a fault that runs again for ever ends the child
  constexpr size_t kSmallestAltStack = 2048;    // the kernel's MINSIGSTKSZ: it refuses less
  constexpr size_t kWritableTop = 256;          // smaller than any signal frame
  static constexpr unsigned char kFill = 0x6B;  // the bytes that the held page gets
  enum Stack { kTooSmall, kTopWritable, kUnwritable };
  struct Case {
    const char *name;
    Stack stack;
    bool held;  // read a page held in flight, else a cut file's page
  } cases[] = {
      {"a cut file, an alternate stack smaller than the frame", kTooSmall, false},
      {"a page held in flight, SIGUSR1's alternate stack unwritable", kUnwritable, true},
  };
  static const Case *now;
  // The alternate stack of the case: its memory, its size, its writable top.
  static const auto alt_stack = [](Stack kind) -> stack_t {
    const size_t size = kind == kTopWritable ? kPage + kWritableTop
                        : kind == kTooSmall  ? kSmallestAltStack
                                             : kAltStackPages * kPage;
    const size_t pages = (size + kPage - 1) / kPage;
    auto *base = static_cast<unsigned char *>(
        mmap(nullptr, pages * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    CHILD_CHECK(base != MAP_FAILED);
    if (kind == kTooSmall) CHILD_CHECK(mprotect(base, kPage, PROT_READ | PROT_WRITE) == 0);
    if (kind == kTopWritable)
      CHILD_CHECK(mprotect(base + kPage, kPage, PROT_READ | PROT_WRITE) == 0);
    return {base, 0, size};
  };
  // What the system does for a load of the page: SIGSEGV with SI_KERNEL for the
  // SIGBUS of a cut page whose frame it cannot build (on an alternate stack
  // written only at its top), and the kernel's read of that page fails.
  const int probe = in_child([] {
    const stack_t alt = alt_stack(kTopWritable);
    CHILD_CHECK(sigaltstack(&alt, nullptr) == 0);
    const struct sigaction bus = info_action(caller_bus, SA_ONSTACK);
    CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
    install_segv_info();
    if (unguarded_fault(g_cut->map + kPage) != SIGSEGV || g_seen.code != SI_KERNEL) return 2;
    unsigned char byte;
    struct iovec into = {&byte, 1};
    struct iovec from = {const_cast<unsigned char *>(g_cut->map + kPage), 1};
    if (process_vm_readv(getpid(), &into, 1, &from, 1, 0) >= 0 || errno != EFAULT) return 3;
    return 0;
  });
  if (probe == 2)
    GTEST_SKIP() << "this system does not raise SIGSEGV with SI_KERNEL for a signal frame it "
                    "cannot build (qemu's user-mode emulator builds frames its own way)";
  if (probe == 3)
    GTEST_SKIP() << "this system does not read another address of the process for it "
                    "(process_vm_readv; qemu's user-mode emulator has none)";
  ASSERT_EQ(probe, 0);
  const int probe_uffd = open_userfaultfd();
  if (probe_uffd >= 0) close(probe_uffd);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    now = &c;
    if (c.stack == kTooSmall && getauxval(AT_MINSIGSTKSZ) <= kSmallestAltStack) {
      fprintf(stderr, "case skipped: this processor's signal frame (%lu bytes) fits in the "
              "smallest alternate stack the kernel takes (%zu)\n",
              getauxval(AT_MINSIGSTKSZ), kSmallestAltStack);
      continue;
    }
    if (c.held && probe_uffd < 0) {
      fprintf(stderr, "case skipped: no userfaultfd here, no load can be held in flight\n");
      continue;
    }
    const int rc = in_child([] {
      alarm(kBoundSeconds);
      static HeldLoad held;
      const stack_t alt = alt_stack(now->stack);
      CHILD_CHECK(sigaltstack(&alt, nullptr) == 0);
      const struct sigaction bus = info_action(caller_bus, SA_ONSTACK);
      CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
      if (!now->held) {
        signal(SIGSEGV, SIG_DFL);
        unsigned char dst[8];
        slos_error err = dirty_err();
        CHILD_CHECK(slgrd(&err, dst, g_cut->map + kPage, sizeof dst) == 0);
        CHILD_CHECK(err.code == SLGRD_ERR && err.oserr == EFAULT);
        CHILD_CHECK(faulted_after(err, 0, sizeof dst));
        CHILD_CHECK(g_seen.bus == 0);
        return 0;
      }
      // the page is held by a userfaultfd that the kernel's own reads wait
      // for too, as a page that slow storage brings in
      held.fd = open_userfaultfd(0);
      if (held.fd < 0) return 4;
      held.fill = kFill;
      hold_page(held);
      usr1_on_alt_stack();
      install_segv_info();
      held.reader = gettid();
      pthread_t server;
      CHILD_CHECK(pthread_create(&server, nullptr, serve_held_load, &held) == 0);
      unsigned char dst[8];
      slos_error err = dirty_err();
      const int ok = slgrd(&err, dst, held.page, sizeof dst);
      CHILD_CHECK(pthread_join(server, nullptr) == 0);
      CHILD_CHECK(ok == 1 && err.code == 0);
      for (unsigned char b : dst) CHILD_CHECK(b == kFill);
      CHILD_CHECK(g_seen.segv == 1 && g_seen.code == SI_KERNEL);
      return 0;
    });
    if (rc == 4) {
      fprintf(stderr, "case skipped: no userfaultfd whose waits hold the kernel's reads too\n");
      continue;
    }
    EXPECT_EQ(rc, 0);
  }
}

// A process that shares the memory of the process whose thread reads (made
// by clone with CLONE_VM: with the signal actions too, or alone, as vfork
// makes it) is one more reader, as a thread is, not a child with a copy of
// that memory: while thread A's read is in flight (held by a userfaultfd),
// such a process makes one guarded read of readable memory and ends; A's
// read then reaches an unreadable page and returns its error, the process
// lives on, and the default actions stay in place throughout.
TEST_F(Slgrd, AProcessThatSharesTheMemoryIsOneMoreReader) {
  if (!reads_can_be_held()) GTEST_SKIP() << kNoHeldReads;
  static constexpr unsigned char kFill = 0x3C;  // the bytes that the held page gets
  static constexpr int kPollMillis = 20 * 1000;  // far beyond a load's wait for its page
  static constexpr size_t kCloneStack = 256 * 1024;
  // The thread that makes the other process waits until it ends
  // (CLONE_VFORK): that process runs on the maker's thread storage, which
  // the thread sanitizer's run time may not use in both at once.
  struct Case {
    const char *name;
    int flags;  // of the clone, besides CLONE_VFORK and its end's signal
  } cases[] = {
      {"memory and signal actions shared", CLONE_VM | CLONE_SIGHAND},
      {"memory alone shared, as vfork makes it", CLONE_VM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static const Case *now;
    now = &c;
    IN_CHILD({
      signal(SIGBUS, SIG_DFL);
      signal(SIGSEGV, SIG_DFL);
      static HeldLoad held;  // its page, then an unreadable one
      static std::atomic<int> a_ok{-1};
      static slos_error a_err;
      static unsigned char a_dst[16];
      held.fd = open_userfaultfd(0);
      CHILD_CHECK(held.fd >= 0);
      held.fill = kFill;
      hold_page(held, true);
      // A: 8 bytes of the held page, then 8 of the unreadable one
      pthread_t a;
      CHILD_CHECK(pthread_create(
                      &a, nullptr,
                      [](void *) -> void * {
                        a_ok = slgrd(&a_err, a_dst, held.page + kPage - 8, sizeof a_dst);
                        return nullptr;
                      },
                      nullptr) == 0);
      struct pollfd waiting = {held.fd, POLLIN, 0};
      CHILD_CHECK(poll(&waiting, 1, kPollMillis) == 1);
      struct uffd_msg msg;
      CHILD_CHECK(read(held.fd, &msg, sizeof msg) == sizeof msg &&
                  msg.event == UFFD_EVENT_PAGEFAULT);
      CHILD_CHECK(defaults_in_place());
      // the other process: one guarded read of readable memory, then its end
      static const unsigned char good[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      void *stack = mmap(nullptr, kCloneStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      CHILD_CHECK(stack != MAP_FAILED);
      const pid_t other = clone(
          [](void *) -> int {
            unsigned char dst[sizeof good];
            slos_error err;
            const int ok = slgrd(&err, dst, good, sizeof dst);
            syscall(SYS_exit, ok == 1 && memcmp(dst, good, sizeof good) == 0 ? 0 : 1);
            return 1;
          },
          static_cast<char *>(stack) + kCloneStack, now->flags | CLONE_VFORK | SIGCHLD, nullptr);
      CHILD_CHECK(other > 0);
      int status = 0;
      CHILD_CHECK(waitpid(other, &status, 0) == other);
      CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      CHILD_CHECK(defaults_in_place());  // A's read still runs
      // A's first load gets its page; its next one faults
      fill_held(held);
      CHILD_CHECK(pthread_join(a, nullptr) == 0);
      CHILD_CHECK(a_ok == 0 && a_err.code == SLGRD_ERR);
      CHILD_CHECK(faulted_after(a_err, 8, sizeof a_dst));
      for (size_t i = 0; i < 8; ++i) CHILD_CHECK(a_dst[i] == kFill);
      CHILD_CHECK(defaults_in_place());
    });
  }
}
