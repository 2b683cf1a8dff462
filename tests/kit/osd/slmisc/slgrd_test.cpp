// Guarded reads: a fault of the read's own loads becomes its error, and every
// other SIGBUS or SIGSEGV, in the reading thread or another, a fault of
// another load while a load is in flight included, still reaches the action
// the caller set, which is in place again afterwards; passing on never loops;
// a read left by a jump is dropped; slrac and a guarded read are refused at
// once; a child forked while other threads read reads itself, and a process
// that shares the memory reads as one more thread. Each test runs
// in a child: the signal actions belong to the whole process. The hook runs
// while the read's first load is in flight; userfaultfd holds a load in
// flight in the kernel.
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "slmisc.h"
#include "temp_dir.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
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

bool guard_in_place() {
  struct sigaction bus, segv;
  sigaction(SIGBUS, nullptr, &bus);
  sigaction(SIGSEGV, nullptr, &segv);
  return bus.sa_sigaction == slgrdhdl && segv.sa_sigaction == slgrdhdl;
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

// A guarded read of the file's first bytes, which copies them.
void reads_good_bytes(const MappedFile &f) {
  unsigned char dst[8];
  slos_error err{};
  CHILD_CHECK(slgrd(&err, dst, f.map, sizeof dst) == 1 && dst[7] == MappedFile::byte(7));
}

// A guarded read of the file's cut second page, whose error names SIGBUS.
void reads_cut_bytes(const MappedFile &f) {
  unsigned char dst[8];
  slos_error err{};
  CHILD_CHECK(slgrd(&err, dst, f.map + kPage, sizeof dst) == 0);
  CHILD_CHECK(strstr(err.other, "SIGBUS") == err.other);
}

// Unblocks sig in this thread: a way out of its handler that puts no mask
// back (a C++ exception, longjmp to a setjmp) leaves it blocked.
void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  CHILD_CHECK(pthread_sigmask(SIG_UNBLOCK, &set, nullptr) == 0);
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

// Queues SIGSEGV to this thread with the code and the address a fault would
// carry: what the system raises, as far as the signal information tells.
// The 64-bit tree's tests only (SignalsSentAsFaultsAreNotTheReads says why).
[[maybe_unused]] bool queue_segv(int code, const void *addr) {
  siginfo_t si;
  memset(&si, 0, sizeof si);
  si.si_signo = SIGSEGV;
  si.si_code = code;
  si.si_addr = const_cast<void *>(addr);
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGSEGV, &si) == 0;
}

// A userfaultfd for this process's own loads (UFFD_USER_MODE_ONLY; with
// modes 0, one whose waits hold the kernel's own reads too), its interface
// agreed, or -1 where the system has none (qemu's user-mode emulator has
// none).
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

// unguarded_fault from a frame further down the stack.
__attribute__((noinline)) int fault_deeper(const unsigned char *p) {
  constexpr size_t kDeeper = 512;  // bytes of stack below the caller's frame
  volatile unsigned char pad[kDeeper];
  pad[0] = 0;
  const int sig = unguarded_fault(p);
  return sig + pad[0];
}

// Fork handlers that a test may set, each run by the fork handler of its
// place when set: `early` ones are registered as the program starts, before
// the kit's own (this constructor runs before every static initialiser of the
// program, the kit's among them), `late` ones by the test itself, after the
// kit's. `ran` counts the ones set that have run in this process (a child
// has those of the prepare handler and its own).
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

// With QEN_TEST_SLGRD_UNWIPED set (a run of its own, see CMakeLists.txt), the
// page that tells a process made by fork is not marked to be wiped there, as
// where the system refuses or ignores the mark: before any guarded read.
__attribute__((constructor)) void unwiped_when_asked() {
  if (getenv("QEN_TEST_SLGRD_UNWIPED") != nullptr) slgrdsetforkwipe(0);
}

// Whether both actions are the default ones.
bool defaults_in_place() {
  struct sigaction bus, segv;
  sigaction(SIGBUS, nullptr, &bus);
  sigaction(SIGSEGV, nullptr, &segv);
  return !(bus.sa_flags & SA_SIGINFO) && bus.sa_handler == SIG_DFL &&
         !(segv.sa_flags & SA_SIGINFO) && segv.sa_handler == SIG_DFL;
}

}  // namespace

TEST(Slgrd, CopiesWhatIsThereAndReportsWhatIsNot) {
  MappedFile f;
  IN_CHILD({
    install_callers();
    const unsigned char *holed = half_mapped();
    struct Case {
      const char *name;
      off_t file_len;           // -1: leave the file as it is
      const unsigned char *src;
      size_t len;
      const char *fault;        // the signal named in the error, or NULL
    } cases[] = {
        {"whole file", -1, f.map, 2 * kPage, nullptr},
        {"odd start and length", -1, f.map + 3, 29, nullptr},
        {"nothing", -1, nullptr, 0, nullptr},
        {"first page of a file cut to it", off_t(kPage), f.map, kPage, nullptr},
        {"across the new end", off_t(kPage), f.map + kPage - 5, 10, "SIGBUS"},
        {"past the new end", off_t(kPage), f.map + kPage, 1, "SIGBUS"},
        {"file cut to nothing", 0, f.map, 1, "SIGBUS"},
        {"file cut to one byte: the page reads as zeros", 1, f.map + 100, 8, nullptr},
        {"into an unmapped page", -1, holed + kPage - 3, 6, "SIGSEGV"},
        {"address 0", -1, nullptr, 8, "SIGSEGV"},
    };
    for (const Case &c : cases) {
      fprintf(stderr, "case: %s\n", c.name);
      if (c.file_len >= 0) f.cut(c.file_len);
      std::vector<unsigned char> dst(c.len + 1, 0xEE);
      slos_error err = dirty_err();
      const int ok = slgrd(&err, dst.data(), c.src, c.len);
      if (!c.fault) {
        CHILD_CHECK(ok == 1 && err.code == 0 && err.other[0] == '\0');
        for (size_t i = 0; i < c.len; ++i) {
          const unsigned char want = c.file_len == 1 ? 0 : MappedFile::byte(
              static_cast<size_t>(c.src - f.map) + i);
          CHILD_CHECK(dst[i] == want);
        }
        CHILD_CHECK(dst[c.len] == 0xEE);
      } else {
        CHILD_CHECK(ok == 0);
        CHILD_CHECK(err.code == SLGRD_ERR && err.oserr == EFAULT);
        CHILD_CHECK(strcmp(err.call, "read") == 0 && strcmp(err.location, "slgrd1") == 0);
        CHILD_CHECK(strstr(err.other, c.fault) == err.other);
        // the bytes before the fault were copied
        if (c.src == f.map + kPage - 5)
          for (size_t i = 0; i < 5; ++i) CHILD_CHECK(dst[i] == MappedFile::byte(kPage - 5 + i));
      }
      CHILD_CHECK(callers_in_place());
    }
    // none of the guarded reads' faults went to the caller
    CHILD_CHECK(g_seen.bus == 0 && g_seen.segv == 0);
  });
}

// Inside a guarded read (the test hook runs there), a fault of another load,
// a sent SIGBUS and a SIGSEGV all go to the caller's handlers, under the
// caller's mask; the guarded read's own fault does not; afterwards the
// caller's actions are back and take faults directly.
TEST(Slgrd, OtherSignalsReachTheCallersHandlers) {
  MappedFile f;
  IN_CHILD({
    install_callers();
    static MappedFile *file;
    static const unsigned char *holed;
    static const void *direct_addr;
    file = &f;
    holed = half_mapped();
    f.cut(0);
    // the fault as the system delivers it to the caller's handler directly
    // (a user-mode emulator may report its own address: the same one below)
    CHILD_CHECK(unguarded_fault(f.map + 8) == SIGBUS && g_seen.code == BUS_ADRERR);
    direct_addr = g_seen.addr;
    g_seen.bus = 0;
    slgrdsethook([] {
      CHILD_CHECK(guard_in_place());
      g_seen.usr1_blocked = false;
      CHILD_CHECK(unguarded_fault(file->map + 8) == SIGBUS);
      CHILD_CHECK(g_seen.bus == 1 && g_seen.code == BUS_ADRERR);
      CHILD_CHECK(g_seen.addr == direct_addr);
      CHILD_CHECK(g_seen.usr1_blocked);
      g_seen.usr1_blocked = false;
      CHILD_CHECK(raise(SIGBUS) == 0);
      CHILD_CHECK(g_seen.bus == 2 && g_seen.code == SI_TKILL && g_seen.usr1_blocked);
      CHILD_CHECK(unguarded_fault(holed + kPage) == SIGSEGV && g_seen.segv == 1);
    });
    unsigned char dst[4];
    slos_error err{};
    CHILD_CHECK(slgrd(&err, dst, f.map, sizeof dst) == 0);
    CHILD_CHECK(strstr(err.other, "SIGBUS") == err.other);
    CHILD_CHECK(g_seen.bus == 2 && g_seen.segv == 1);
    slgrdsethook(nullptr);
    CHILD_CHECK(callers_in_place());
    CHILD_CHECK(unguarded_fault(f.map) == SIGBUS && g_seen.bus == 3);
    // a thread that blocks both signals still gets its fault as an error, and
    // keeps its mask
    sigset_t both, now;
    sigemptyset(&both);
    sigaddset(&both, SIGBUS);
    sigaddset(&both, SIGSEGV);
    CHILD_CHECK(pthread_sigmask(SIG_BLOCK, &both, nullptr) == 0);
    CHILD_CHECK(slgrd(&err, dst, f.map, sizeof dst) == 0);
    CHILD_CHECK(slgrd(&err, dst, holed + kPage, sizeof dst) == 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    CHILD_CHECK(sigismember(&now, SIGBUS) == 1 && sigismember(&now, SIGSEGV) == 1);
    CHILD_CHECK(g_seen.bus == 3 && g_seen.segv == 1 && callers_in_place());
  });
}

// The saved action decides for a signal that is not a guarded read's: the
// default action and a fault under ignore end the process with the signal,
// a sent signal under ignore is dropped, and a handler with SA_RESETHAND
// gets one signal and leaves the next to the default action. Default and
// ignore are the handler's value whatever the flags: written into a copy of
// a handler's action, which keeps SA_SIGINFO, they are no handler to call.
// The guarded read itself reads good bytes: only the other signal can end
// the child.
TEST(Slgrd, SavedDefaultIgnoreAndResetStillDecide) {
  enum Load { kFault, kSent, kSentTwice };
  struct Case {
    const char *name;
    int action;  // 0 default, 1 ignore, 2 a handler with SA_RESETHAND,
                 // 3 default and 4 ignore with SA_SIGINFO kept
    Load load;
    int want;    // the child's exit: 0, or 128 + the signal that ended it
  } cases[] = {
      {"default, fault", 0, kFault, 128 + SIGBUS},
      {"default, sent", 0, kSent, 128 + SIGBUS},
      {"ignore, fault", 1, kFault, 128 + SIGBUS},
      {"ignore, sent", 1, kSent, 0},
      {"reset once, sent twice", 2, kSentTwice, 128 + SIGBUS},
      {"default with SA_SIGINFO, fault", 3, kFault, 128 + SIGBUS},
      {"default with SA_SIGINFO, sent", 3, kSent, 128 + SIGBUS},
      {"ignore with SA_SIGINFO, fault", 4, kFault, 128 + SIGBUS},
      {"ignore with SA_SIGINFO, sent", 4, kSent, 0},
  };
  static Load load;
  static MappedFile *file;
  static int resets;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MappedFile f;
    f.cut(off_t(kPage));
    file = &f;
    load = c.load;
    resets = 0;
    EXPECT_EQ(in_child([&] {
                struct sigaction sa;
                memset(&sa, 0, sizeof sa);
                if (c.action == 0) sa.sa_handler = SIG_DFL;
                if (c.action == 1) sa.sa_handler = SIG_IGN;
                if (c.action == 2) {
                  sa.sa_handler = [](int) { ++resets; };
                  sa.sa_flags = SA_RESETHAND;
                }
                if (c.action >= 3) {
                  sa = info_action(caller_bus);
                  sa.sa_handler = c.action == 3 ? SIG_DFL : SIG_IGN;
                }
                CHILD_CHECK(sigaction(SIGBUS, &sa, nullptr) == 0);
                slgrdsethook([] {
                  if (load == kFault) touch(file->map + kPage);
                  if (load != kFault) raise(SIGBUS);
                  if (load == kSentTwice) {
                    CHILD_CHECK(resets == 1);
                    raise(SIGBUS);
                  }
                });
                unsigned char dst = 0;
                slos_error err{};
                CHILD_CHECK(slgrd(&err, &dst, file->map, 1) == 1 && dst == MappedFile::byte(0));
                // only the ignored sent signal lets the child come here
                struct sigaction now;
                sigaction(SIGBUS, nullptr, &now);
                CHILD_CHECK(now.sa_handler == SIG_IGN);
                return 0;
              }),
              c.want);
  }
}

// A guarded read blocked inside its guard in one thread (the hook holds it):
// faults of other loads in another thread, and a SIGBUS sent to the reading
// thread itself, go to the caller's handler; a guarded read in the other
// thread meanwhile works; the caller's actions are back once both ended.
TEST(Slgrd, AGuardInOneThreadLeavesOtherThreadsSignalsAlone) {
  MappedFile f;
  IN_CHILD({
    install_callers();
    static MappedFile *file;
    static sem_t inside, go;
    static pthread_t reader;
    file = &f;
    f.cut(off_t(kPage));
    sem_init(&inside, 0, 0);
    sem_init(&go, 0, 0);
    static int reader_bus = -1;
    slgrdsethook([] {
      if (!pthread_equal(pthread_self(), reader)) return;
      sem_post(&inside);
      while (sem_wait(&go) != 0) {
      }
    });
    static slos_error reader_err;
    static int reader_ok = -1;
    // The hook tells the reader by its thread id, which it has only once
    // pthread_create returns: the reader waits for it first.
    static sem_t created;
    sem_init(&created, 0, 0);
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      while (sem_wait(&created) != 0) {
                      }
                      unsigned char dst[16];
                      reader_ok = slgrd(&reader_err, dst, file->map + kPage - 8, sizeof dst);
                      reader_bus = t_bus;
                      return nullptr;
                    },
                    nullptr) == 0);
    sem_post(&created);
    while (sem_wait(&inside) != 0) {
    }
    CHILD_CHECK(guard_in_place());
    CHILD_CHECK(unguarded_fault(f.map + kPage + 1) == SIGBUS && g_seen.bus == 1);
    CHILD_CHECK(pthread_kill(reader, SIGBUS) == 0);
    // the reader's handler runs in the reader, blocked in the hook
    while (g_seen.bus != 2) sched_yield();
    CHILD_CHECK(g_seen.code == SI_TKILL);
    unsigned char dst[8];
    slos_error err{};
    CHILD_CHECK(slgrd(&err, dst, f.map + kPage, sizeof dst) == 0);
    CHILD_CHECK(slgrd(&err, dst, f.map, sizeof dst) == 1 && dst[0] == MappedFile::byte(0));
    CHILD_CHECK(guard_in_place());
    sem_post(&go);
    pthread_join(reader, nullptr);
    CHILD_CHECK(reader_ok == 0 && strstr(reader_err.other, "SIGBUS") == reader_err.other);
    CHILD_CHECK(reader_bus == 1);
    CHILD_CHECK(g_seen.bus == 2 && t_bus == 1);
    slgrdsethook(nullptr);
    CHILD_CHECK(callers_in_place());
  });
}

// Threads reading at once, guarded, good and cut bytes in turn, while the
// main thread faults unguarded: each result is right, every one of the main
// thread's faults reaches the caller's handler and nothing else does, and
// the caller's actions are back at the end.
TEST(Slgrd, ManyThreadsAtOnce) {
  MappedFile f;
  IN_CHILD({
    install_callers();
    static MappedFile *file;
    static std::atomic<int> wrong{0};
    file = &f;
    f.cut(off_t(kPage));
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
                          const unsigned char *src = file->map + (cut ? kPage : 40);
                          const int ok = slgrd(&err, dst, src, sizeof dst);
                          if (ok != (cut ? 0 : 1) || (!cut && dst[3] != MappedFile::byte(43)))
                            ++wrong;
                        }
                        return nullptr;
                      },
                      nullptr) == 0);
    int reached = 0;
    for (int i = 0; i < kFaults; ++i) reached += unguarded_fault(f.map + kPage + 64) == SIGBUS;
    for (pthread_t &t : threads) pthread_join(t, nullptr);
    CHILD_CHECK(wrong == 0);
    CHILD_CHECK(reached == kFaults && g_seen.bus == kFaults && g_seen.segv == 0);
    CHILD_CHECK(callers_in_place());
  });
}

// SIGBUS sent to a thread while its guarded read copies (most of the time
// with a load in flight) is no fault of the read: every read succeeds and the
// signals go to the caller's handler.
TEST(Slgrd, SentSignalsDuringACopyAreNotFaults) {
  IN_CHILD({
    install_callers();
    constexpr size_t kSize = 1 << 20;
    constexpr int kReads = 40;
    static std::vector<unsigned char> src(kSize, 0x3C), dst(kSize);
    static std::atomic<bool> done{false};
    static std::atomic<int> failed{0};
    pthread_t reader;
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      for (int i = 0; i < kReads; ++i) {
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

// A caller's SIGBUS handler with SA_RESETHAND, put back before each guarded
// read, takes the one signal of each read that is not the read's own, round
// after round, as the system would deliver it; after each round the default
// action stands, as after the system's delivery. The signal is a fault at
// another address while the read's first load is in flight, or a sent one.
TEST(Slgrd, AResetHandlerPutBackTakesEachRoundsSignal) {
  constexpr int kRounds = 10;
  static MappedFile *file;
  static bool fault;
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
  for (bool as_fault : {true, false}) {
    SCOPED_TRACE(as_fault ? "fault" : "sent");
    fault = as_fault;
    IN_CHILD({
      slgrdsethook([] {
        if (fault)
          CHILD_CHECK(unguarded_fault(file->map + kPage) == SIGBUS);
        else
          CHILD_CHECK(raise(SIGBUS) == 0);
      });
      for (int round = 1; round <= kRounds; ++round) {
        const struct sigaction bus = info_action(caller_bus, SA_RESETHAND);
        CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
        unsigned char dst[8];
        slos_error err{};
        ASSERT_EQ(slgrd(&err, dst, file->map, sizeof dst), 1) << "round " << round;
        ASSERT_EQ(dst[7], MappedFile::byte(7));
        ASSERT_EQ(g_seen.bus, round);
        struct sigaction now;
        sigaction(SIGBUS, nullptr, &now);
        ASSERT_TRUE(!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL) << "round " << round;
      }
      slgrdsethook(nullptr);
    });
  }
}

// While the read's first load is in flight (the hook runs there, as a
// handler that interrupts the copy would), a fault of another load is not the
// read's, at that load's very bytes too: it reaches the caller's handler, and
// the read goes on. Faults of the read's own loads are still its own.
TEST(Slgrd, FaultsElsewhereDuringALoadAreNotTheReads) {
  static MappedFile *file;
  static MappedFile *other;
  static const unsigned char *gone;
  MappedFile f, g;
  file = &f;
  other = &g;
  f.cut(off_t(kPage));
  g.cut(0);
  struct Case {
    const char *name;
    const unsigned char *(*where)();  // the address the hook loads
    int sig;                          // the signal the caller's handler gets
    size_t offset, len;               // the bytes read, from the file's start
    int ok;                           // slgrd's result
  } cases[] = {
      {"another file cut short", [] { return other->map + 16; }, SIGBUS, 0, 8, 1},
      {"this file past its new end", [] { return file->map + kPage + 8; }, SIGBUS, 0, 8, 1},
      {"memory unmapped before", [] { return gone; }, SIGSEGV, 0, 8, 1},
      {"a later byte of the read", [] { return file->map + kPage; }, SIGBUS, kPage - 8, 16, 0},
      {"the bytes of the load in flight", [] { return file->map + kPage; }, SIGBUS, kPage, 8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static const Case *now;
    now = &c;
    IN_CHILD({
      install_callers();
      auto *p = static_cast<unsigned char *>(
          mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      CHILD_CHECK(p != MAP_FAILED && munmap(p, kPage) == 0);
      gone = p;
      slgrdsethook([] { CHILD_CHECK(unguarded_fault(now->where()) == now->sig); });
      std::vector<unsigned char> dst(now->len);
      slos_error err = dirty_err();
      const int ok = slgrd(&err, dst.data(), file->map + now->offset, now->len);
      slgrdsethook(nullptr);
      EXPECT_EQ(ok, now->ok);
      EXPECT_EQ(g_seen.bus + g_seen.segv, 1);
      EXPECT_EQ(now->sig == SIGBUS ? g_seen.bus.load() : g_seen.segv.load(), 1);
      if (now->ok) {
        EXPECT_EQ(err.code, 0);
        for (size_t i = 0; i < now->len; ++i)
          EXPECT_EQ(dst[i], MappedFile::byte(now->offset + i)) << i;
      } else {
        EXPECT_EQ(err.code, SLGRD_ERR);
        EXPECT_EQ(strstr(err.other, "SIGBUS"), err.other);
      }
      EXPECT_TRUE(callers_in_place());
    });
  }
}

// A load at an address that the processor refuses before any page is
// looked at (x86-64: a non-canonical address) faults with SIGSEGV, code
// SI_KERNEL and no address: the read's own fault all the same, its error
// (the loads of odd bytes and of a word alike). The same fault of a load in
// a handler that interrupts the read is not the read's.
TEST(Slgrd, AFaultWithoutAnAddressIsTheReads) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "only x86-64 has addresses whose load faults without an address "
                  "(non-canonical ones); 32-bit x86 loads fault at their address";
#else
  constexpr unsigned kBoundSeconds = 10;
  static const auto *const kNonCanonical =
      reinterpret_cast<const unsigned char *>(uint64_t{1} << 63);
  IN_CHILD({
    alarm(kBoundSeconds);  // a fault that runs again for ever ends the child
    install_segv_info();
    struct Case {
      const char *name;
      const unsigned char *src;
      size_t len;
    } cases[] = {
        {"a word", kNonCanonical, 8},
        {"odd start and length", kNonCanonical + 3, 5},
        {"just past the lower half", reinterpret_cast<const unsigned char *>(uint64_t{1} << 47), 8},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // as the system delivers it to the caller's handler directly
      CHILD_CHECK(unguarded_fault(c.src) == SIGSEGV);
      CHILD_CHECK(g_seen.code == SI_KERNEL && g_seen.addr == nullptr);
      g_seen.segv = 0;
      unsigned char dst[8];
      slos_error err = dirty_err();
      EXPECT_EQ(slgrd(&err, dst, c.src, c.len), 0);
      EXPECT_EQ(err.code, SLGRD_ERR);
      EXPECT_EQ(err.oserr, EFAULT);
      EXPECT_EQ(strstr(err.other, "SIGSEGV"), err.other);
      EXPECT_EQ(g_seen.segv, 0);
    }
    slgrdsethook([] { CHILD_CHECK(unguarded_fault(kNonCanonical) == SIGSEGV); });
    unsigned char dst[8];
    slos_error err{};
    const unsigned char good[sizeof dst] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(slgrd(&err, dst, good, sizeof dst), 1);
    slgrdsethook(nullptr);
    EXPECT_EQ(memcmp(dst, good, sizeof dst), 0);
    EXPECT_EQ(g_seen.segv, 1);
    EXPECT_EQ(g_seen.code, SI_KERNEL);
  });
#endif
}

// SIGSEGV that the kernel raises at the read's load because it could not
// build another signal's frame there (that signal's alternate stack cannot be
// written) carries SI_KERNEL and no address, as the load's own fault at a
// non-canonical address does. The load's address is usable, so the fault is
// not the read's and goes to the caller's action: to its handler, after which
// the read goes on and copies every byte, or to the default action or
// ignore, under which it ends the process with SIGSEGV as it does without a
// read. The load is held in flight by userfaultfd (as a major fault of a file
// on slow storage holds it) until SIGUSR1, whose frame goes on that alternate
// stack, has reached the reading thread there.
TEST(Slgrd, AFrameTheKernelCouldNotBuildAtTheLoadIsNotTheReads) {
  const int probe = open_userfaultfd();
  if (probe < 0)
    GTEST_SKIP() << "no userfaultfd here (qemu's user-mode emulator has none): no load can be "
                    "held in flight";
  close(probe);
  static constexpr unsigned char kFill = 0x6B;  // the bytes that the held page gets
  enum Action { kHandler, kDefault, kIgnore };
  struct Case {
    const char *name;
    Action action;  // the caller's SIGSEGV action
    int want;       // the child's exit
  } cases[] = {
      {"the caller's handler", kHandler, 0},
      {"the default action", kDefault, 128 + SIGSEGV},
      {"ignore", kIgnore, 128 + SIGSEGV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static const Case *now;
    now = &c;
    const int rc = in_child([] {
      static HeldLoad held;
      held.fd = open_userfaultfd();
      CHILD_CHECK(held.fd >= 0);
      held.fill = kFill;
      hold_page(held);
      // SIGUSR1's frame goes on an alternate stack that cannot be written
      const size_t alt_size = kAltStackPages * kPage;
      void *unwritable = mmap(nullptr, alt_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      CHILD_CHECK(unwritable != MAP_FAILED);
      const stack_t alt = {unwritable, 0, alt_size};
      CHILD_CHECK(sigaltstack(&alt, nullptr) == 0);
      usr1_on_alt_stack();
      if (now->action == kHandler) install_segv_info();
      if (now->action == kDefault) signal(SIGSEGV, SIG_DFL);
      if (now->action == kIgnore) signal(SIGSEGV, SIG_IGN);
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
    EXPECT_EQ(rc, c.want);
  }
}

// SIGSEGV sent or queued while the read's first load is in flight is no
// fault of the read, whatever its code and address say, a code of the
// system's and the load's own address included (64-bit only: see below): it
// reaches the caller's handler with its code, and the read copies every
// byte.
TEST(Slgrd, SignalsSentAsFaultsAreNotTheReads) {
  static const unsigned char good[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char *name;
    bool (*send)();
    int code;  // what the caller's handler sees
  } cases[] = {
      {"kill", [] { return kill(getpid(), SIGSEGV) == 0; }, SI_USER},
      {"sigqueue", [] { return sigqueue(getpid(), SIGSEGV, sigval{}) == 0; }, SI_QUEUE},
  // 32-bit programs may run under a user-mode emulator, which takes SIGSEGV
  // queued with a fault's code for a fault of its own and ends
#if defined(__x86_64__)
      {"queued as a fault without an address", [] { return queue_segv(SI_KERNEL, nullptr); },
       SI_KERNEL},
      {"queued as a fault at the load's bytes", [] { return queue_segv(SEGV_MAPERR, good); },
       SEGV_MAPERR},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static const Case *now;
    now = &c;
    IN_CHILD({
      install_segv_info();
      slgrdsethook([] { CHILD_CHECK(now->send()); });
      unsigned char dst[sizeof good];
      slos_error err = dirty_err();
      EXPECT_EQ(slgrd(&err, dst, good, sizeof dst), 1);
      slgrdsethook(nullptr);
      EXPECT_EQ(err.code, 0);
      EXPECT_EQ(memcmp(dst, good, sizeof dst), 0);
      EXPECT_EQ(g_seen.segv, 1);
      EXPECT_EQ(g_seen.code, now->code);
    });
  }
}

// A guarded read may be left only by its return. One left by a jump from the
// handler of a signal that interrupted it (a time limit that ran out while
// its first load was in flight) leaves its guard behind for a while: a fault
// meanwhile at that load's bytes is not the read's (no jump into the frame
// that was left) and takes the caller's action; the next slrac or guarded
// read drops what was left, and the actions found before are back after it.
TEST(Slgrd, AReadLeftByAJumpIsDroppedAndNeverJumpedInto) {
  enum After { kFault, kHandledFault, kProbe, kRead };
  struct Case {
    const char *name;
    After after;
    int want;  // the child's exit
  } cases[] = {
      {"a fault at the same bytes, default action", kFault, 128 + SIGBUS},
      {"a fault at the same bytes, the caller's handler", kHandledFault, 0},
      {"slrac", kProbe, 0},
      {"guarded reads", kRead, 0},
  };
  static MappedFile *file;
  static const Case *now;
  static sigjmp_buf limit;
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    now = &c;
    const int rc = in_child([] {
      // the default actions, as the system has them (a sanitizer's run time
      // puts its own handlers in place), or the caller's handlers
      signal(SIGBUS, SIG_DFL);
      signal(SIGSEGV, SIG_DFL);
      if (now->after == kHandledFault) install_callers();
      struct sigaction timeout;
      memset(&timeout, 0, sizeof timeout);
      timeout.sa_handler = [](int) { siglongjmp(limit, 1); };
      sigemptyset(&timeout.sa_mask);
      CHILD_CHECK(sigaction(SIGALRM, &timeout, nullptr) == 0);
      // the time limit runs out while the first load is in flight
      slgrdsethook([] { CHILD_CHECK(raise(SIGALRM) == 0); });
      unsigned char dst[8];
      slos_error err{};
      if (sigsetjmp(limit, 1) == 0) {
        (void)slgrd(&err, dst, file->map + kPage, sizeof dst);
        CHILD_CHECK(!"the read was left");
      }
      slgrdsethook(nullptr);
      CHILD_CHECK(guard_in_place());  // the read still counts as running
      switch (now->after) {
        case kFault:
          (void)touch(file->map + kPage);
          CHILD_CHECK(!"the fault ended the child");
          break;
        case kHandledFault:
          CHILD_CHECK(unguarded_fault(file->map + kPage) == SIGBUS && g_seen.bus == 1);
          CHILD_CHECK(slrac(file->map, 1) == 0);
          CHILD_CHECK(callers_in_place());
          CHILD_CHECK(g_seen.bus == 1);
          return 0;
        case kProbe:
          CHILD_CHECK(slrac(file->map, 1) == 0);
          CHILD_CHECK(slrac(file->map + kPage, 1) == 1);
          break;
        case kRead:
          CHILD_CHECK(slgrd(&err, dst, file->map, sizeof dst) == 1);
          CHILD_CHECK(dst[7] == MappedFile::byte(7));
          CHILD_CHECK(slgrd(&err, dst, file->map + kPage, sizeof dst) == 0);
          CHILD_CHECK(strstr(err.other, "SIGBUS") == err.other);
          CHILD_CHECK(slrac(file->map, 1) == 0);
          break;
      }
      CHILD_CHECK(defaults_in_place());
      return 0;
    });
    EXPECT_EQ(rc, c.want);
  }
}

// A caller's handler that chained itself in while the guard stood (it found
// the guard's handler and calls it after its own work) gets the signal once;
// passed back to the guard's handler, the signal gets the default action,
// which ends the process with it, rather than going round for ever. It may
// pass back the arguments it was given, a copy of the signal information
// with its context, or no signal information (its context, or nothing: an
// old-style handler has neither).
TEST(Slgrd, AHandlerThatChainsBackGetsTheDefaultAction) {
  constexpr unsigned kBoundSeconds = 10;
  enum Back { kSame, kCopy, kNoInfo, kNothing };
  struct Case {
    const char *name;
    bool fault;  // else sent
    Back back;   // what the chaining handler passes back
  } cases[] = {
      {"fault, its arguments", true, kSame},
      {"sent, its arguments", false, kSame},
      {"fault, a copy of its information", true, kCopy},
      {"sent, a copy of its information", false, kCopy},
      {"fault, no information", true, kNoInfo},
      {"sent, no information", false, kNoInfo},
      {"fault, neither information nor context", true, kNothing},
      {"sent, neither information nor context", false, kNothing},
  };
  static MappedFile *file;
  static struct sigaction chained;  // what the chaining handler found
  static const Case *now;
  // the calls of the chaining handler, counted where the parent sees them
  static std::atomic<int> *calls;
  calls = static_cast<std::atomic<int> *>(mmap(nullptr, sizeof *calls, PROT_READ | PROT_WRITE,
                                               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(calls, MAP_FAILED);
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    now = &c;
    calls->store(0);
    const int rc = in_child([] {
      alarm(kBoundSeconds);  // a loop ends the child with SIGALRM
      // the chaining handler comes in during a first read
      slgrdsethook([] {
        const struct sigaction mine = info_action([](int sig, siginfo_t *info, void *uctx) {
          ++*calls;
          if (!(chained.sa_flags & SA_SIGINFO)) return;
          siginfo_t copy = *info;
          if (now->back == kSame) chained.sa_sigaction(sig, info, uctx);
          if (now->back == kCopy) chained.sa_sigaction(sig, &copy, uctx);
          if (now->back == kNoInfo) chained.sa_sigaction(sig, nullptr, uctx);
          if (now->back == kNothing) chained.sa_sigaction(sig, nullptr, nullptr);
        });
        CHILD_CHECK(sigaction(SIGBUS, &mine, &chained) == 0);
        CHILD_CHECK(chained.sa_sigaction == slgrdhdl);
      });
      unsigned char dst = 0;
      slos_error err{};
      CHILD_CHECK(slgrd(&err, &dst, file->map, 1) == 1);
      // the next read passes its other signal on to the chaining handler
      slgrdsethook([] {
        if (now->fault) touch(file->map + kPage);
        if (!now->fault) raise(SIGBUS);
      });
      slgrd(&err, &dst, file->map, 1);
      return 0;
    });
    EXPECT_EQ(rc, 128 + SIGBUS);
    EXPECT_EQ(calls->load(), 1);
  }
  munmap(calls, sizeof *calls);
}

// A caller's handler that left by a jump a signal passed on to it runs no
// more: a handler installed over the guard afterwards (old-style, it chains
// to the guard without signal information, as it must) passes each signal
// back to the guard, which passes it on to that caller's handler again,
// however deep in the stack the signal comes, rather than taking it for a
// chain back of a handler still running (and ending the process with the
// default action). The faults come while the read's first load is in
// flight; the read copies its bytes.
TEST(Slgrd, AHandlerLeftByAJumpIsNotTakenForOneRunning) {
  MappedFile f;
  f.cut(off_t(kPage));
  IN_CHILD({
    static MappedFile *file;
    static std::atomic<int> jumped{0}, chained{0};  // calls of the two handlers
    static struct sigaction guard;                   // what the old-style one found
    file = &f;
    // it may be called without signal information: the chain gives none
    const struct sigaction jumping = info_action([](int sig, siginfo_t *, void *) {
      ++jumped;
      if (t_back) siglongjmp(*t_back, sig);
    });
    CHILD_CHECK(sigaction(SIGBUS, &jumping, nullptr) == 0);
    slgrdsethook([] {
      CHILD_CHECK(unguarded_fault(file->map + kPage) == SIGBUS && jumped == 1);
      struct sigaction old_style;
      memset(&old_style, 0, sizeof old_style);
      old_style.sa_handler = [](int sig) {
        ++chained;
        guard.sa_sigaction(sig, nullptr, nullptr);
      };
      sigemptyset(&old_style.sa_mask);
      CHILD_CHECK(sigaction(SIGBUS, &old_style, &guard) == 0 && guard.sa_sigaction == slgrdhdl);
      CHILD_CHECK(unguarded_fault(file->map + kPage) == SIGBUS);
      CHILD_CHECK(chained == 1 && jumped == 2);
      CHILD_CHECK(fault_deeper(file->map + kPage) == SIGBUS);
      CHILD_CHECK(chained == 2 && jumped == 3);
    });
    unsigned char dst[8];
    slos_error err{};
    CHILD_CHECK(slgrd(&err, dst, f.map, sizeof dst) == 1 && dst[7] == MappedFile::byte(7));
    slgrdsethook(nullptr);
  });
}

// A caller's handler that runs on an alternate stack lying above the code the
// signal interrupted (an array in the first frame of the reading thread), and
// leaves the signal passed on to it by a jump to that code: the C library's
// jumps do not take that stack for a frame they leave, so nothing of the
// pass-on may stay in the thread's cleanup chain, to be run from memory that
// other handlers have used since when the thread ends by pthread_exit (which
// runs the cleanups of the frames it leaves).
TEST(Slgrd, APassOnLeftFromAnAlternateStackAboveLeavesNoCleanup) {
  static constexpr size_t kAltStackBytes = 64 * 1024;
  static constexpr unsigned char kScribble = 0xA5;
  MappedFile f;
  f.cut(off_t(kPage));
  IN_CHILD({
    static MappedFile *file;
    file = &f;
    const struct sigaction bus = info_action(caller_bus, SA_ONSTACK);
    CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
    // a handler on the alternate stack that writes over its frames
    struct sigaction scribble;
    memset(&scribble, 0, sizeof scribble);
    scribble.sa_handler = [](int) {
      volatile unsigned char over[kAltStackBytes / 2];
      for (volatile unsigned char &b : over) b = kScribble;
    };
    scribble.sa_flags = SA_ONSTACK;
    sigemptyset(&scribble.sa_mask);
    CHILD_CHECK(sigaction(SIGUSR1, &scribble, nullptr) == 0);
    slgrdsethook([] { CHILD_CHECK(unguarded_fault(file->map + kPage) == SIGBUS); });
    pthread_t reader;
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      alignas(16) unsigned char alt[kAltStackBytes];
                      stack_t ss = {alt, 0, sizeof alt};
                      CHILD_CHECK(sigaltstack(&ss, nullptr) == 0);
                      unsigned char dst[8];
                      slos_error err{};
                      CHILD_CHECK(slgrd(&err, dst, file->map, sizeof dst) == 1);
                      CHILD_CHECK(g_seen.bus == 1);
                      CHILD_CHECK(raise(SIGUSR1) == 0);
                      ss.ss_flags = SS_DISABLE;
                      CHILD_CHECK(sigaltstack(&ss, nullptr) == 0);
                      pthread_exit(nullptr);
                    },
                    nullptr) == 0);
    CHILD_CHECK(pthread_join(reader, nullptr) == 0);
    slgrdsethook(nullptr);
  });
}

// slrac and guarded reads take the two actions for their runs: neither may
// start while the other runs, which builds with assertions hold. slrac runs
// inside a guarded read from its hook; a guarded read runs inside slrac from
// the handler of a timer signal that ticks while slrac runs in a loop (most
// of its time is spent between the marks of its run, so that a tick soon
// lands there). The thread sanitizer reports the failed assertion's message,
// written inside that handler, as a call a handler may not make: it sees the
// first case only.
TEST(Slgrd, SlracAndAGuardedReadAtOnceAreRefused) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#endif
  constexpr long kTickMicros = 200;
  constexpr int kMaxTicks = 50000;  // some 10 s: the child gives up then
  static MappedFile *file;
  static std::atomic<int> ticks{0};
  MappedFile f;
  file = &f;
  struct Case {
    const char *name;
    int (*body)();
  } cases[] = {
      {"slrac in a guarded read",
       [] {
         slgrdsethook([] { (void)slrac(file->map, 1); });
         unsigned char dst = 0;
         slos_error err{};
         (void)slgrd(&err, &dst, file->map, 1);
         return 0;
       }},
      {"a guarded read in slrac",
       [] {
         struct sigaction tick;
         memset(&tick, 0, sizeof tick);
         tick.sa_handler = [](int) {
           unsigned char dst = 0;
           slos_error err{};
           (void)slgrd(&err, &dst, file->map, 1);
           ++ticks;
         };
         sigemptyset(&tick.sa_mask);
         tick.sa_flags = SA_RESTART;
         CHILD_CHECK(sigaction(SIGALRM, &tick, nullptr) == 0);
         const struct itimerval every{{0, kTickMicros}, {0, kTickMicros}};
         CHILD_CHECK(setitimer(ITIMER_REAL, &every, nullptr) == 0);
         while (ticks < kMaxTicks) (void)slrac(file->map, 1);
         return 0;
       }},
  };
#if defined(__SANITIZE_THREAD__)
  constexpr size_t kCases = 1;
#else
  constexpr size_t kCases = std::size(cases);
#endif
  for (const Case &c : std::span(cases, kCases)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(in_child(c.body), 128 + SIGABRT);
  }
}

// A child forked while another thread's guarded read runs (held in its hook)
// has no such thread: the child does not count that read, its actions are the
// caller's at once and after a guarded read of its own, and slrac runs there.
TEST(Slgrd, AChildForkedDuringAnotherThreadsReadCountsOnlyItsOwn) {
  MappedFile f;
  IN_CHILD({
    install_callers();
    static MappedFile *file;
    static sem_t created, inside, go;
    static pthread_t reader;
    file = &f;
    sem_init(&created, 0, 0);
    sem_init(&inside, 0, 0);
    sem_init(&go, 0, 0);
    slgrdsethook([] {
      if (!pthread_equal(pthread_self(), reader)) return;
      sem_post(&inside);
      while (sem_wait(&go) != 0) {
      }
    });
    // the hook tells the reader by its thread id, which pthread_create gives
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      while (sem_wait(&created) != 0) {
                      }
                      unsigned char dst[8];
                      slos_error err;
                      CHILD_CHECK(slgrd(&err, dst, file->map, sizeof dst) == 1);
                      return nullptr;
                    },
                    nullptr) == 0);
    sem_post(&created);
    while (sem_wait(&inside) != 0) {
    }
    CHILD_CHECK(guard_in_place());
    const int rc = in_child([] {
      CHILD_CHECK(callers_in_place());
      unsigned char dst[8];
      slos_error err{};
      CHILD_CHECK(slgrd(&err, dst, file->map, sizeof dst) == 1 && dst[7] == MappedFile::byte(7));
      CHILD_CHECK(callers_in_place());
      CHILD_CHECK(slrac(file->map, 1) == 0);
      return 0;
    });
    CHILD_CHECK(rc == 0);
    CHILD_CHECK(guard_in_place());
    sem_post(&go);
    pthread_join(reader, nullptr);
    slgrdsethook(nullptr);
    CHILD_CHECK(callers_in_place());
  });
}

// Children forked while another thread starts and ends guarded reads, one
// after another, each read at once: no child finds the guard's lock held by
// that thread, which it does not have. A child that waited for it for ever,
// every signal blocked, is killed after the bound and fails.
TEST(Slgrd, ChildrenForkedWhileAnotherThreadReadsCanRead) {
  constexpr int kForks = 40;
  constexpr int kHangMillis = 30 * 1000;  // far beyond a read: a child past it waits for ever
  MappedFile f;
  IN_CHILD({
    static MappedFile *file;
    static std::atomic<bool> stop{false};
    file = &f;
    pthread_t reader;
    CHILD_CHECK(pthread_create(
                    &reader, nullptr,
                    [](void *) -> void * {
                      while (!stop) {
                        unsigned char dst[8];
                        slos_error err;
                        CHILD_CHECK(slgrd(&err, dst, file->map, sizeof dst) == 1);
                      }
                      return nullptr;
                    },
                    nullptr) == 0);
    for (int i = 0; i < kForks; ++i) {
      const int rc = in_child(
          [] {
            unsigned char dst[8];
            slos_error err{};
            CHILD_CHECK(slgrd(&err, dst, file->map, sizeof dst) == 1);
            CHILD_CHECK(dst[7] == MappedFile::byte(7));
            return 0;
          },
          kHangMillis);
      CHILD_CHECK(rc == 0);
    }
    stop = true;
    pthread_join(reader, nullptr);
  });
}

// The guard maps nothing of its own, at a fork or at a read: memory that a
// process has just unmapped stays unmapped in a child it forks then, and a
// read of it there is refused (here the test's own process unmaps it, and
// has made no guarded read).
TEST(Slgrd, MemoryJustUnmappedStaysUnreadable) {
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
      CHILD_CHECK(strstr(err.other, "SIGSEGV") == err.other);
    }
  });
}

// A read's own fault leaves the guard's handler by a jump, not by the return
// that puts back the alternate stack that the kernel disarmed for the handler
// (SS_AUTODISARM): the read puts it back, armed as it was. The caller's
// handler runs on that stack, and so does the guard's.
TEST(Slgrd, AnAlternateStackDisarmedForTheReadsFaultIsArmedAgain) {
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
  MappedFile f;
  f.cut(off_t(kPage));
  IN_CHILD({
    const size_t size = kAltStackPages * kPage;
    void *alt;
    CHILD_CHECK(set_alt_stack(&alt));
    const struct sigaction bus = info_action(caller_bus, SA_ONSTACK);
    CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
    unsigned char dst[8];
    slos_error err{};
    CHILD_CHECK(slgrd(&err, dst, f.map + kPage, sizeof dst) == 0);
    CHILD_CHECK(strstr(err.other, "SIGBUS") == err.other);
    stack_t now;
    CHILD_CHECK(sigaltstack(nullptr, &now) == 0);
    CHILD_CHECK(now.ss_sp == alt && now.ss_size == size);
    CHILD_CHECK(now.ss_flags == static_cast<int>(SS_AUTODISARM));
    CHILD_CHECK(g_seen.bus == 0);
  });
}

// A caller's handler may leave a signal that the guard passed on to it any
// way it likes: by returning (a sent signal), by siglongjmp, longjmp, a C++
// exception thrown from the handler, or setcontext. Nothing of the guard stays
// behind in the thread: the same way out works again for the next signal, at
// the same depth of the stack, and afterwards the thread ends by pthread_exit,
// at once or after a guarded read of a cut file, which returns its error.
// Faults come from loads in the hook, while the read's first load is in
// flight; the read copies its bytes. A child that never ends is killed after
// the bound and fails.
TEST(Slgrd, EveryWayOutOfAPassedOnSignalLeavesNothingBehind) {
  constexpr int kBoundMillis = 20 * 1000;
  constexpr int kRounds = 3;  // signals passed on, one after another
  enum Out { kReturn, kSiglongjmp, kLongjmp, kThrow, kSetcontext };
  struct Case {
    const char *name;
    Out out;
    bool read_after;  // a guarded read of a cut file before the thread ends
  } cases[] = {
      {"return (a sent signal)", kReturn, false},
      {"siglongjmp", kSiglongjmp, false},
      {"longjmp", kLongjmp, false},
      {"a C++ exception", kThrow, false},
      {"setcontext", kSetcontext, false},
      {"return (a sent signal), then a read", kReturn, true},
      {"siglongjmp, then a read", kSiglongjmp, true},
      {"longjmp, then a read", kLongjmp, true},
      {"a C++ exception, then a read", kThrow, true},
      {"setcontext, then a read", kSetcontext, true},
  };
  struct Left {};  // what the handler throws
  static MappedFile *file;
  static Out out;
  static bool read_after;
  static thread_local sigjmp_buf *sig_back;
  static thread_local jmp_buf *back;
  static thread_local ucontext_t *context;
  static std::atomic<int> left{0};
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer runs each handler inside one of its own, which
    // only a return or a jump leaves: after an exception or setcontext it
    // takes the thread to be in that handler still, and reports every later
    // call that a handler may not make.
    if (c.out == kThrow || c.out == kSetcontext) continue;
#endif
    out = c.out;
    read_after = c.read_after;
    const int rc = in_child(
        [] {
          const struct sigaction leaving = info_action([](int, siginfo_t *, void *) {
            ++left;
            if (out == kSiglongjmp) siglongjmp(*sig_back, 1);
            if (out == kLongjmp) longjmp(*back, 1);
            if (out == kThrow) throw Left{};
            if (out == kSetcontext) setcontext(context);
          });
          CHILD_CHECK(sigaction(SIGBUS, &leaving, nullptr) == 0);
          // one signal passed on, left the case's way; every round at the same
          // depth, where the last round's frames lay
          static const auto leave_once = []() __attribute__((noinline)) {
              const unsigned char *cut = file->map + kPage;
              if (out == kReturn) CHILD_CHECK(raise(SIGBUS) == 0);
              if (out == kSiglongjmp) {
                sigjmp_buf here;
                sig_back = &here;
                if (sigsetjmp(here, 1) == 0) touch(cut);
              }
              if (out == kLongjmp) {
                jmp_buf here;
                back = &here;
                if (setjmp(here) == 0) touch(cut);
              }
              if (out == kThrow) {
                try {
                  touch(cut);
                } catch (const Left &) {
                }
              }
              if (out == kSetcontext) {
                ucontext_t here;
                volatile bool faulted = false;
                context = &here;
                CHILD_CHECK(getcontext(&here) == 0);
                if (!faulted) {
                  faulted = true;
                  touch(cut);
                }
              }
              unblock(SIGBUS);
          };
          slgrdsethook([] {
            for (int round = 1; round <= kRounds; ++round) {
              leave_once();
              CHILD_CHECK(left == round);
            }
          });
          pthread_t reader;
          CHILD_CHECK(pthread_create(
                          &reader, nullptr,
                          [](void *) -> void * {
                            reads_good_bytes(*file);
                            CHILD_CHECK(left == kRounds);
                            slgrdsethook(nullptr);
                            if (read_after) reads_cut_bytes(*file);
                            pthread_exit(nullptr);
                          },
                          nullptr) == 0);
          CHILD_CHECK(pthread_join(reader, nullptr) == 0);
          return 0;
        },
        kBoundMillis);
    EXPECT_EQ(rc, 0);
  }
}

// An old-style handler installed over the guard, on an alternate stack that
// the kernel disarms while a handler runs (SS_AUTODISARM), passes each signal
// back to the guard without information; the guard passes it on to the
// caller's handler, which leaves by a jump to the code that the signal
// interrupted (and arms the stack again, which the jump did not). The stack
// is an array in the first frame of the reading thread, above that code. Two
// such signals leave nothing behind: the thread ends by pthread_exit. A child
// that never ends is killed after the bound and fails.
TEST(Slgrd, PassOnsFromAnAutoDisarmedAlternateStackLeaveNothingBehind) {
  constexpr int kBoundMillis = 20 * 1000;
  constexpr int kFaults = 2;
  static constexpr size_t kAltStackBytes = 64 * 1024;
  static thread_local stack_t armed;
  if (in_child([] {
        alignas(16) static unsigned char alt[kAltStackBytes];
        armed = {alt, static_cast<int>(SS_AUTODISARM), sizeof alt};
        return sigaltstack(&armed, nullptr) == 0 ? 0 : 1;
      }) != 0)
    GTEST_SKIP() << "this system refuses SS_AUTODISARM (qemu's user-mode emulator does)";
  static MappedFile *file;
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
  const int rc = in_child(
      [] {
        static std::atomic<int> jumped{0};
        static struct sigaction guard;  // what the old-style handler found
        // it is called without signal information: the chain gives none
        const struct sigaction jumping = info_action([](int sig, siginfo_t *, void *) {
          ++jumped;
          if (t_back) siglongjmp(*t_back, sig);
        });
        CHILD_CHECK(sigaction(SIGBUS, &jumping, nullptr) == 0);
        slgrdsethook([] {
          struct sigaction old_style;
          memset(&old_style, 0, sizeof old_style);
          old_style.sa_handler = [](int sig) { guard.sa_sigaction(sig, nullptr, nullptr); };
          old_style.sa_flags = SA_ONSTACK;
          sigemptyset(&old_style.sa_mask);
          CHILD_CHECK(sigaction(SIGBUS, &old_style, &guard) == 0 && guard.sa_sigaction == slgrdhdl);
          for (int i = 1; i <= kFaults; ++i) {
            CHILD_CHECK(unguarded_fault(file->map + kPage) == SIGBUS && jumped == i);
            CHILD_CHECK(sigaltstack(&armed, nullptr) == 0);
          }
        });
        pthread_t reader;
        CHILD_CHECK(pthread_create(
                        &reader, nullptr,
                        [](void *) -> void * {
                          alignas(16) unsigned char alt[kAltStackBytes];
                          armed = {alt, static_cast<int>(SS_AUTODISARM), sizeof alt};
                          CHILD_CHECK(sigaltstack(&armed, nullptr) == 0);
                          reads_good_bytes(*file);
                          CHILD_CHECK(jumped == kFaults);
                          armed.ss_flags = SS_DISABLE;
                          CHILD_CHECK(sigaltstack(&armed, nullptr) == 0);
                          pthread_exit(nullptr);
                        },
                        nullptr) == 0);
        CHILD_CHECK(pthread_join(reader, nullptr) == 0);
        return 0;
      },
      kBoundMillis);
  EXPECT_EQ(rc, 0);
}

// Guarded reads in fork handlers, registered before the kit's own (as the
// program starts) and after it: in the prepare, parent and child handler
// each, a read copies good bytes and returns the error of cut ones, and the
// child reads too. A prepare handler registered before the kit's, whose write
// to a page that the program keeps write-protected its own SIGSEGV handler
// opens (as a collector's barrier does), runs with that handler: the guard
// blocks none of other code's signals around a fork. A process that waits
// for ever is killed after the bound and fails.
TEST(Slgrd, ForkHandlersBeforeAndAfterTheKitsCanReadAndTakeTheirSignals) {
  constexpr int kBoundMillis = 20 * 1000;
  enum Phase { kPrepare, kParent, kChild };
  struct Case {
    const char *name;
    bool early;   // registered before the kit's handler, else after it
    Phase phase;
    void (*what)();
  };
  static MappedFile *file;
  static unsigned char *guarded_page;
  static const auto reads = [] {
    reads_good_bytes(*file);
    reads_cut_bytes(*file);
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
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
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

// A caller's SIGBUS handler that runs on the alternate stack (SA_ONSTACK,
// which the guard carries), where the kernel cannot build the frame of the
// read's own SIGBUS at a cut file's page: it raises SIGSEGV with SI_KERNEL at
// the load instead, whose memory cannot be read at all. That is the read's
// own fault, its error, and the caller's SIGSEGV action (the default) takes
// nothing. The same SIGSEGV for another signal's frame (SIGUSR1, on an
// alternate stack that cannot be written) at a load of memory that can be
// read, a page held in flight, still goes to the caller's handler, and the
// read copies every byte. A stack too small for the frame can be made only
// where the processor's frame is larger than the smallest stack the kernel
// takes (AT_MINSIGSTKSZ above MINSIGSTKSZ, as with AVX-512).
TEST(Slgrd, ACutFileUnderAnAlternateStackTooSmallIsTheReads) {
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
  static MappedFile *file;
  static const Case *now;
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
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
  // What the system does without a guard: SIGSEGV with SI_KERNEL for the
  // SIGBUS of a cut page whose frame it cannot build (on an alternate stack
  // written only at its top), and the kernel's read of that page fails.
  const int probe = in_child([] {
    const stack_t alt = alt_stack(kTopWritable);
    CHILD_CHECK(sigaltstack(&alt, nullptr) == 0);
    const struct sigaction bus = info_action(caller_bus, SA_ONSTACK);
    CHILD_CHECK(sigaction(SIGBUS, &bus, nullptr) == 0);
    install_segv_info();
    if (unguarded_fault(file->map + kPage) != SIGSEGV || g_seen.code != SI_KERNEL) return 2;
    unsigned char byte;
    struct iovec into = {&byte, 1};
    struct iovec from = {const_cast<unsigned char *>(file->map + kPage), 1};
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
        CHILD_CHECK(slgrd(&err, dst, file->map + kPage, sizeof dst) == 0);
        CHILD_CHECK(err.code == SLGRD_ERR && err.oserr == EFAULT);
        CHILD_CHECK(strcmp(err.location, "slgrd1") == 0);
        CHILD_CHECK(strstr(err.other, "SIGSEGV") == err.other);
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

// A handler installed over the guard that forwards each signal with a record
// it builds itself (the fields it knows set, the rest as its stack had it) to
// the guard, which passes it on to the caller's handler; that handler leaves
// by a jump or an exception, so the guard's mark stays in the record that it
// was given. Round after round at the same depth the new record lies where the
// last one did, that mark in its tail: still a new signal, never a call back,
// and it reaches the caller's handler every round.
TEST(Slgrd, AMarkLeftInARecordAHandlerBuildsIsNoCallBack) {
  constexpr int kRounds = 4;
  enum Out { kSiglongjmp, kThrow };
  const struct {
    const char *name;
    Out out;
  } cases[] = {{"siglongjmp", kSiglongjmp}, {"a C++ exception", kThrow}};
  struct Left {};
  static MappedFile *file;
  static Out out;
  static struct sigaction guard;  // what the forwarding handler found
  static std::atomic<int> reached{0};
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
    if (c.out == kThrow) continue;  // see EveryWayOutOfAPassedOnSignalLeavesNothingBehind
#endif
    out = c.out;
    const int rc = in_child([] {
      const struct sigaction leaving = info_action([](int sig, siginfo_t *, void *) {
        ++reached;
        if (out == kThrow) throw Left{};
        siglongjmp(*t_back, sig);
      });
      CHILD_CHECK(sigaction(SIGBUS, &leaving, nullptr) == 0);
      slgrdsethook([] {
        const struct sigaction forwarding = info_action([](int sig, siginfo_t *info, void *uctx) {
          siginfo_t built;
          built.si_signo = info->si_signo;
          built.si_errno = info->si_errno;
          built.si_code = info->si_code;
          built.si_addr = info->si_addr;
          guard.sa_sigaction(sig, &built, uctx);
        });
        CHILD_CHECK(sigaction(SIGBUS, &forwarding, &guard) == 0 && guard.sa_sigaction == slgrdhdl);
        for (int round = 1; round <= kRounds; ++round) {
          if (out == kThrow) {
            try {
              touch(file->map + kPage);
            } catch (const Left &) {
            }
            unblock(SIGBUS);
          } else {
            CHILD_CHECK(unguarded_fault(file->map + kPage) == SIGBUS);
          }
          CHILD_CHECK(reached == round);
        }
      });
      reads_good_bytes(*file);
      return 0;
    });
    EXPECT_EQ(rc, 0);
  }
}

// A fork handler registered before the kit's runs in the child before the
// kit's own: its guard step is the child's first, which takes over the
// state of the process that forked. A guarded read there, or slrac, counts
// right whatever the forking thread left: nothing, after earlier reads of the
// parent, or a read left by a jump, which that step drops. Then the child's
// actions are the caller's, and slrac and guarded reads work there (a count
// left wrong makes slrac's assertion end the child).
TEST(Slgrd, TheChildsFirstStepInAnEarlierForkHandlerCountsRight) {
  constexpr int kBoundMillis = 20 * 1000;
  struct Case {
    const char *name;
    bool left;       // the forking thread left a read by a jump
    bool probe;      // the earlier child handler runs slrac, else a read
  } cases[] = {
      {"a read in the handler, after the parent's reads", false, false},
      {"a read in the handler drops the forking thread's left read", true, false},
      {"slrac in the handler drops the forking thread's left read", true, true},
  };
  static MappedFile *file;
  static const Case *now;
  static sigjmp_buf limit;
  MappedFile f;
  f.cut(off_t(kPage));
  file = &f;
  static const auto reads = [] {
    reads_good_bytes(*file);
    reads_cut_bytes(*file);
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    now = &c;
    const int rc = in_child(
        [] {
          install_callers();
          reads();
          if (now->left) {
            struct sigaction timeout;
            memset(&timeout, 0, sizeof timeout);
            timeout.sa_handler = [](int) { siglongjmp(limit, 1); };
            sigemptyset(&timeout.sa_mask);
            CHILD_CHECK(sigaction(SIGALRM, &timeout, nullptr) == 0);
            slgrdsethook([] { CHILD_CHECK(raise(SIGALRM) == 0); });
            unsigned char dst[8];
            slos_error err{};
            if (sigsetjmp(limit, 1) == 0) {
              (void)slgrd(&err, dst, file->map, sizeof dst);
              CHILD_CHECK(!"the read was left");
            }
            slgrdsethook(nullptr);
            CHILD_CHECK(guard_in_place());
          }
          g_early.child = [] {
            if (now->probe)
              CHILD_CHECK(slrac(file->map, 1) == 0);
            else
              reads();
          };
          const int child = in_child(
              [] {
                CHILD_CHECK(g_early.ran == 1);  // the earlier child handler ran here
                CHILD_CHECK(callers_in_place());
                CHILD_CHECK(slrac(file->map, 1) == 0 && slrac(file->map + kPage, 1) == 1);
                reads();
                CHILD_CHECK(slrac(file->map, 1) == 0);
                CHILD_CHECK(callers_in_place());
                return 0;
              },
              kBoundMillis);
          g_early = ForkHooks{};
          CHILD_CHECK(child == 0);
          return 0;
        },
        2 * kBoundMillis);
    EXPECT_EQ(rc, 0);
  }
}

// A process that shares the memory of the process whose thread reads (made
// by clone with CLONE_VM: with the signal actions too, or alone, as vfork
// makes it) is one more reader, as a thread is, not a child with a copy of
// that memory: while thread A's read is in flight (its first load held by
// userfaultfd), such a process makes one guarded read of readable memory and
// ends; A's read then reaches an unreadable page and returns its error, the
// process lives on, and once A's read has ended the default actions are back.
TEST(Slgrd, AProcessThatSharesTheMemoryIsOneMoreReader) {
  const int probe = open_userfaultfd();
  if (probe < 0)
    GTEST_SKIP() << "no userfaultfd here (qemu's user-mode emulator has none): no load can be "
                    "held in flight";
  close(probe);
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
      held.fd = open_userfaultfd();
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
      CHILD_CHECK(guard_in_place());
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
      CHILD_CHECK(guard_in_place());  // A's read still runs
      // A's first load gets its page; its next one faults
      fill_held(held);
      CHILD_CHECK(pthread_join(a, nullptr) == 0);
      CHILD_CHECK(a_ok == 0 && a_err.code == SLGRD_ERR);
      CHILD_CHECK(strstr(a_err.other, "SIGSEGV") == a_err.other);
      for (size_t i = 0; i < 8; ++i) CHILD_CHECK(a_dst[i] == kFill);
      CHILD_CHECK(defaults_in_place());
    });
  }
}
