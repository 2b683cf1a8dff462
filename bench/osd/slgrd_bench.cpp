// The guarded read (slgrd) against process_vm_readv of the process's own
// memory, which is what a program uses to copy memory that may not be
// readable without a signal handler of its own: the system's read fails with
// EFAULT where a load would fault. The guarded read runs alone, taking the
// signal actions and giving them back each time, and while another thread's
// read keeps the guard in place (its first load held in flight by a
// userfaultfd). After the runs a table gives each guarded read's time as a
// ratio of process_vm_readv's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "slmisc.h"
#include "../common/collect.h"

namespace {

constexpr int kHoldMillis = 10 * 1000;  // the bound of the wait for the held load
constexpr size_t kMaxBytes = 4096;

alignas(64) unsigned char g_src[kMaxBytes];
alignas(64) unsigned char g_dst[kMaxBytes];

// Another thread's guarded read whose first load waits, while it lives, for
// a page that a userfaultfd holds: the guard stays in place meanwhile.
class HeldRead {
 public:
  HeldRead() {
    page_ = sysconf(_SC_PAGESIZE);
    fd_ = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
    if (fd_ < 0) return;
    struct uffdio_api api;
    memset(&api, 0, sizeof api);
    api.api = UFFD_API;
    if (ioctl(fd_, UFFDIO_API, &api) != 0) return;
    held_ = static_cast<unsigned char *>(
        mmap(nullptr, page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (held_ == MAP_FAILED) return;
    struct uffdio_register range;
    memset(&range, 0, sizeof range);
    range.range.start = reinterpret_cast<uintptr_t>(held_);
    range.range.len = page_;
    range.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (ioctl(fd_, UFFDIO_REGISTER, &range) != 0) return;
    if (pthread_create(&reader_, nullptr, read_held, this) != 0) return;
    started_ = true;
    struct pollfd waiting = {fd_, POLLIN, 0};
    struct uffd_msg msg;
    held_now_ = poll(&waiting, 1, kHoldMillis) == 1 && read(fd_, &msg, sizeof msg) == sizeof msg &&
                msg.event == UFFD_EVENT_PAGEFAULT;
  }
  ~HeldRead() {
    if (started_) {
      const std::vector<unsigned char> fill(page_, 1);
      struct uffdio_copy copy;
      memset(&copy, 0, sizeof copy);
      copy.dst = reinterpret_cast<uintptr_t>(held_);
      copy.src = reinterpret_cast<uintptr_t>(fill.data());
      copy.len = page_;
      ioctl(fd_, UFFDIO_COPY, &copy);
      pthread_join(reader_, nullptr);
    }
    if (held_ != nullptr && held_ != MAP_FAILED) munmap(held_, page_);
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return held_now_; }

 private:
  static void *read_held(void *arg) {
    const HeldRead &self = *static_cast<const HeldRead *>(arg);
    unsigned char dst[8];
    slos_error err;
    slgrd(&err, dst, self.held_, sizeof dst);
    return nullptr;
  }
  size_t page_ = 0;
  int fd_ = -1;
  unsigned char *held_ = nullptr;
  pthread_t reader_{};
  bool started_ = false;
  bool held_now_ = false;
};

void guarded(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  slos_error err;
  for (auto _ : state) {
    if (slgrd(&err, g_dst, g_src, len) != 1) state.SkipWithError("the guarded read failed");
    benchmark::DoNotOptimize(g_dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void BM_Slgrd(benchmark::State &state) { guarded(state); }

void BM_SlgrdGuardHeld(benchmark::State &state) {
  HeldRead other;
  if (!other.held()) {
    state.SkipWithError("no userfaultfd here: no read can be held in flight");
    return;
  }
  guarded(state);
}

void BM_ProcessVmReadv(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  const pid_t self = getpid();
  for (auto _ : state) {
    struct iovec into = {g_dst, len};
    struct iovec from = {g_src, len};
    if (process_vm_readv(self, &into, 1, &from, 1, 0) != static_cast<ssize_t>(len))
      state.SkipWithError("process_vm_readv failed");
    benchmark::DoNotOptimize(g_dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

BENCHMARK(BM_Slgrd)->Name("Slgrd/alone")->Arg(8)->Arg(kMaxBytes);
BENCHMARK(BM_SlgrdGuardHeld)->Name("Slgrd/guard-held")->Arg(8)->Arg(kMaxBytes);
BENCHMARK(BM_ProcessVmReadv)->Name("process_vm_readv")->Arg(8)->Arg(kMaxBytes);

void ratio(const Collect &c, const std::string &ours, const std::string &theirs) {
  auto a = c.ns.find(ours), b = c.ns.find(theirs);
  if (a == c.ns.end() || b == c.ns.end()) return;
  printf("  %-24s vs %-24s %8.2fx the time\n", ours.c_str(), theirs.c_str(), a->second / b->second);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Collect rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\nRatios (below 1 means the guarded read is faster):\n");
  for (const char *arg : {"/8", "/4096"}) {
    ratio(rep, std::string("Slgrd/alone") + arg, std::string("process_vm_readv") + arg);
    ratio(rep, std::string("Slgrd/guard-held") + arg, std::string("process_vm_readv") + arg);
  }
  benchmark::Shutdown();
  return 0;
}
