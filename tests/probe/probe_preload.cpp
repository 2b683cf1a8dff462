// probe_preload: a library the probe's end-to-end tests preload into the
// probe (LD_PRELOAD), for what a test must do inside the probe's process
// that nothing outside can time: nothing of it is in the probe itself.
//
//   QEN_PRELOAD_RULES=RULES  installs a seccomp filter of RULES (as
//       under_filter reads them: syscall_faults::parse_rules) as the library
//       loads, once the dynamic loader has read every library the probe
//       links (whose reads the rules may refuse, as pread64's); rules not
//       understood, or a filter the system does not take, end the process
//       with exit 126 and a line on stderr before main runs.
//   QEN_PRELOAD_STOP_PREAD=OFFSET:COUNT  the process stops itself (SIGSTOP)
//       right before a pread of exactly COUNT bytes at OFFSET, and again
//       right before the first pread after it that starts outside those
//       bytes: a read of that field, with the reads it makes again where one
//       comes back short, runs between the two stops, so that
//       a test can change the file just before the read and again once it
//       is over, before the probe reads anything else.
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <vector>

#include "syscall_faults.h"

namespace {

constexpr int kExitRefused = 126;
constexpr char kRulesVariable[] = "QEN_PRELOAD_RULES";
constexpr char kStopVariable[] = "QEN_PRELOAD_STOP_PREAD";

// The symbol the kit's pread calls in both widths: the tree is built with
// _FILE_OFFSET_BITS=64, under which the C library's header names pread64.
#define QEN_PREAD_SYMBOL "pread64"

using PreadFn = ssize_t (*)(int, void *, size_t, int64_t);

// The pread the stop is for: offset and count; count 0 when none is asked.
struct StopAt {
  int64_t offset = -1;
  size_t count = 0;
};
StopAt g_stop;

[[gnu::constructor]] void set_up() {
  if (const char *at = getenv(kStopVariable)) {
    char *rest = nullptr;
    const long long offset = strtoll(at, &rest, 10);
    const char *count = rest != nullptr && *rest == ':' ? rest + 1 : nullptr;
    const unsigned long n = count != nullptr ? strtoul(count, &rest, 10) : 0;
    if (count == nullptr || *rest != '\0' || offset < 0 || n == 0) {
      fprintf(stderr, "probe_preload: %s not understood: %s\n", kStopVariable, at);
      _exit(kExitRefused);
    }
    g_stop = {offset, n};
  }
  if (const char *text = getenv(kRulesVariable)) {
    std::vector<syscall_faults::Rule> rules;
    if (!syscall_faults::parse_rules(text, &rules)) {
      fprintf(stderr, "probe_preload: rules not understood: %s\n", text);
      _exit(kExitRefused);
    }
    if (!syscall_faults::install_filter(syscall_faults::filter_of(rules))) {
      fprintf(stderr, "probe_preload: no filter installed: %s\n", strerror(errno));
      _exit(kExitRefused);
    }
  }
}

}  // namespace

extern "C" ssize_t stopping_pread(int fd, void *buf, size_t count, int64_t offset)
    __asm__(QEN_PREAD_SYMBOL);

extern "C" ssize_t stopping_pread(int fd, void *buf, size_t count, int64_t offset) {
  static const auto real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, QEN_PREAD_SYMBOL));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  // Set by a pread the stop is for, until the first pread elsewhere. Reads
  // of the probe come one at a time, from its one thread.
  static bool in_field = false;
  const bool chosen = count == g_stop.count && offset == g_stop.offset;
  const bool elsewhere =
      offset < g_stop.offset || offset >= g_stop.offset + static_cast<int64_t>(g_stop.count);
  if ((chosen && !in_field) || (in_field && elsewhere)) raise(SIGSTOP);
  in_field = chosen || (in_field && !elsewhere);
  return real(fd, buf, count, offset);
}
