// The guarded read (slgrd) against what a program would use instead to copy
// memory that may not be readable: process_vm_readv of its own memory, its
// own pid asked each time (getpid: one system call, as the guarded read
// makes one to ask its thread's id, which it must not keep: see slgrd.cpp)
// and, as a floor, the pid asked once; and against the earlier guarded
// read, which installed a handler of SIGBUS and SIGSEGV around loads of its
// own (signal_guard/). Sizes as the probe reads: a few hundred bytes (its
// header), a page, sixteen pages. Each runs alone and beside two other
// threads that read the same bytes the same way all the while. Last, the
// guarded read where the kernel refuses process_vm_readv (a seccomp filter
// of the benchmark's thread gives it ENOSYS, once every other case has
// run): the copy through a pipe.
// After the runs a table gives each time as a ratio of another's.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "slmisc.h"
#include "../common/collect.h"

// The earlier guarded read, built from signal_guard/ under this name.
extern "C" int qen_bench_signal_guard_slgrd(slos_error *err, void *dst, const void *src,
                                            size_t len);

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kMaxBytes = 16 * kPage;
constexpr int kOthers = 2;  // threads that read beside the measured one

alignas(kPage) unsigned char g_src[kMaxBytes];

using Read = bool (*)(unsigned char *dst, size_t len);

bool by_slgrd(unsigned char *dst, size_t len) {
  slos_error err;
  return slgrd(&err, dst, g_src, len) == 1;
}

bool by_signal_guard(unsigned char *dst, size_t len) {
  slos_error err;
  return qen_bench_signal_guard_slgrd(&err, dst, g_src, len) == 1;
}

bool by_vm_readv(pid_t pid, unsigned char *dst, size_t len) {
  struct iovec into = {dst, len};
  struct iovec from = {g_src, len};
  return process_vm_readv(pid, &into, 1, &from, 1, 0) == static_cast<ssize_t>(len);
}

bool by_vm_readv_getpid(unsigned char *dst, size_t len) { return by_vm_readv(getpid(), dst, len); }

pid_t g_pid = getpid();
bool by_vm_readv_pid_once(unsigned char *dst, size_t len) { return by_vm_readv(g_pid, dst, len); }

// Threads that read len bytes with `read` until they are dropped.
class Others {
 public:
  Others(Read read, size_t len) : read_(read), len_(len) {
    for (pthread_t &t : threads_) started_ += pthread_create(&t, nullptr, run, this) == 0;
  }
  ~Others() {
    stop_ = true;
    for (int i = 0; i < started_; ++i) pthread_join(threads_[i], nullptr);
  }
  bool all_started() const { return started_ == kOthers; }

 private:
  static void *run(void *arg) {
    Others &self = *static_cast<Others *>(arg);
    std::vector<unsigned char> dst(self.len_);
    while (!self.stop_) self.read_(dst.data(), self.len_);
    return nullptr;
  }
  Read read_;
  size_t len_;
  pthread_t threads_[kOthers]{};
  int started_ = 0;
  std::atomic<bool> stop_{false};
};

void measure(benchmark::State &state, Read read) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> dst(len);
  for (auto _ : state) {
    if (!read(dst.data(), len)) {
      state.SkipWithError("the read failed");
      break;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void alone(benchmark::State &state, Read read) { measure(state, read); }

void beside(benchmark::State &state, Read read) {
  Others others(read, static_cast<size_t>(state.range(0)));
  if (!others.all_started()) {
    state.SkipWithError("no other threads");
    return;
  }
  measure(state, read);
}

// Makes process_vm_readv fail with ENOSYS in this thread from now on (a
// seccomp filter of its own): the guarded read copies through a pipe.
bool refuse_process_vm_readv() {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

void by_pipe(benchmark::State &state) {
  static const bool refused = refuse_process_vm_readv();
  if (!refused) {
    state.SkipWithError("no seccomp filter here");
    return;
  }
  measure(state, by_slgrd);
}

struct Way {
  const char *name;
  Read read;
};
constexpr Way kWays[] = {
    {"slgrd", by_slgrd},
    {"signal_guard", by_signal_guard},
    {"process_vm_readv+getpid", by_vm_readv_getpid},
    {"process_vm_readv/pid_once", by_vm_readv_pid_once},
};
constexpr int64_t kSizes[] = {384, static_cast<int64_t>(kPage), static_cast<int64_t>(kMaxBytes)};

void register_all() {
  for (const Way &w : kWays) {
    auto *a = benchmark::RegisterBenchmark((std::string(w.name) + "/alone").c_str(), alone, w.read);
    auto *b = benchmark::RegisterBenchmark((std::string(w.name) + "/beside").c_str(), beside, w.read);
    for (int64_t size : kSizes) {
      a->Arg(size);
      b->Arg(size)->UseRealTime();
    }
  }
}

// Run after all the others, alone: the filter stays on the benchmark's
// thread.
void register_pipe() {
  auto *p = benchmark::RegisterBenchmark("slgrd_pipe/alone", by_pipe);
  for (int64_t size : kSizes) p->Arg(size);
}

// Collect, keeping the measuring thread's CPU time per iteration as well:
// on a machine that other work shares, the wall time of a read of a few
// microseconds is mostly the waits of a thread taken off its processor.
class CollectCpu : public Collect {
 public:
  std::map<std::string, double> cpu;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) {
        cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
      } else if (r.aggregate_name == "median") {
        benchmark::BenchmarkName name = r.run_name;
        name.repetitions.clear();
        cpu[name.str()] = r.GetAdjustedCPUTime();
      }
    }
    Collect::ReportRuns(runs);
  }
};

void ratio(const CollectCpu &c, const std::string &ours, const std::string &theirs) {
  auto a = c.cpu.find(ours), b = c.cpu.find(theirs);
  auto ra = c.ns.find(ours), rb = c.ns.find(theirs);
  if (a == c.cpu.end() || b == c.cpu.end() || ra == c.ns.end() || rb == c.ns.end()) return;
  printf("  %-34s vs %-34s %6.2fx the CPU time (%5.2fx the wall time)\n", ours.c_str(),
         theirs.c_str(), a->second / b->second, ra->second / rb->second);
}

}  // namespace

int main(int argc, char **argv) {
  memset(g_src, 0x5A, sizeof g_src);
  // Runs interleaved at random and repeated, each figure a median: reads of
  // a few microseconds on a shared machine drift with whatever else runs.
  // Flags given on the command line come after these and win.
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char repeat[] = "--benchmark_repetitions=10";
  char medians[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {interleave, repeat, medians});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  register_all();
  CollectCpu rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::ClearRegisteredBenchmarks();
  register_pipe();
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\nRatios of the reading thread's CPU time (below 1: the first is faster):\n");
  for (const char *mode : {"/alone/", "/beside/"})
    for (int64_t size : kSizes) {
      const std::string at = mode + std::to_string(size);
      const std::string real = std::string(mode) == "/beside/" ? "/real_time" : "";
      ratio(rep, "slgrd" + at + real, "signal_guard" + at + real);
      ratio(rep, "slgrd" + at + real, "process_vm_readv+getpid" + at + real);
      ratio(rep, "slgrd" + at + real, "process_vm_readv/pid_once" + at + real);
    }
  for (int64_t size : kSizes)
    ratio(rep, "slgrd_pipe/alone/" + std::to_string(size), "slgrd/alone/" + std::to_string(size));
  benchmark::Shutdown();
  return 0;
}
