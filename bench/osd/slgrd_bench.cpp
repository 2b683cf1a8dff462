// The guarded read (slgrd) against what a program would use instead to copy
// memory that may not be readable: process_vm_readv of its own memory, the
// reading thread's id asked each time (gettid: one system call, as the
// guarded read asks it, which it must not keep: see slgrd.cpp) and, as a
// floor, the id asked once; the same with the prctl(PR_GET_SECCOMP) that the
// guarded read asks first (the three system calls of its way where no filter
// runs); and the earlier guarded read, which installed a handler of SIGBUS
// and SIGSEGV around loads of its own (signal_guard/). Sizes as the probe
// reads: a few hundred bytes (its header), a page, sixteen pages. Each runs
// alone and beside two other threads that read the same bytes the same way
// all the while. Last, the guarded read under a seccomp filter of the
// benchmark's thread that kills at process_vm_readv (put on once every other
// case has run): the copy through a pipe.
// After the runs a table gives each time as a ratio of another's.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "slmisc.h"
#include "syscall_faults.h"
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

bool by_vm_readv_gettid(unsigned char *dst, size_t len) { return by_vm_readv(gettid(), dst, len); }

// The system calls of the guarded read's way where no filter runs, bare.
bool by_vm_readv_gettid_prctl(unsigned char *dst, size_t len) {
  return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 0 && by_vm_readv(gettid(), dst, len);
}

// The id asked once: for the benchmark's threads, each its own.
thread_local pid_t t_tid = gettid();
bool by_vm_readv_tid_once(unsigned char *dst, size_t len) { return by_vm_readv(t_tid, dst, len); }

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

// Puts a seccomp filter on this thread from now on that kills the process
// at process_vm_readv: the guarded read copies through a pipe.
bool filter_process_vm_readv() {
  using namespace syscall_faults;
  return install_filter(filter_of({{kProcessVmReadv, kKillProcess}}));
}

void by_pipe(benchmark::State &state) {
  static const bool filtered = filter_process_vm_readv();
  if (!filtered) {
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
    {"process_vm_readv+gettid", by_vm_readv_gettid},
    {"process_vm_readv+gettid+prctl", by_vm_readv_gettid_prctl},
    {"process_vm_readv/tid_once", by_vm_readv_tid_once},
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
// thread (and the threads it starts).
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
      ratio(rep, "slgrd" + at + real, "process_vm_readv+gettid" + at + real);
      ratio(rep, "slgrd" + at + real, "process_vm_readv+gettid+prctl" + at + real);
      ratio(rep, "slgrd" + at + real, "process_vm_readv/tid_once" + at + real);
    }
  printf("Under a filter that kills at process_vm_readv (the pipe's way):\n");
  for (int64_t size : kSizes) {
    const std::string at = "/alone/" + std::to_string(size);
    ratio(rep, "slgrd_pipe" + at, "slgrd" + at);
    ratio(rep, "slgrd_pipe" + at, "process_vm_readv+gettid" + at);
  }
  benchmark::Shutdown();
  return 0;
}
