// Guarded reads: copies of memory that may stop being readable while it is
// read, such as a shared mapping of a file that another process cuts short.
//
// The kernel makes the copy, one of two ways, chosen afresh at each read:
// - process_vm_readv of the process's own memory, named by the calling
//   thread's id, asked each time (a process made by fork, or one that shares
//   the memory through clone with CLONE_VM, has its own, and an id kept in
//   memory would name another process there). The thread's, not the
//   process's: the kernel finds the memory through the task it is given, and
//   a main thread that has ended (pthread_exit) has none while its process
//   lives on in other threads.
// - a pipe of the call's own, which the kernel fills from the source (a
//   write) and empties into the destination (a read): the same copy by the
//   kernel, with the same errors, shared with no other call.
// A seccomp filter may deny process_vm_readv however it likes, killing the
// thread or the process (an allow-list without it, or systemd's @ipc
// group denied) or answering any error, so the first way is taken only
// where the calling thread runs under no filter: prctl(PR_GET_SECCOMP)
// answers 0. Any other answer (2: a filter; -1: the prctl itself refused,
// by a filter or a kernel without seccomp) takes the pipe. The answer is
// never kept: a filter may be added to the thread at any moment (by the
// thread itself, or by another with SECCOMP_FILTER_FLAG_TSYNC), and a
// thread-local answer would be shared by a process made by a raw fork or
// clone with CLONE_VM, whose filters are not the thread's. A refusal of
// process_vm_readv with anything but EFAULT (ENOSYS under a user-mode
// emulator or a kernel built without it, EPERM or EACCES of a filter added
// since the prctl or of some other policy) takes the pipe from where the
// copy stopped. One window stays open: a filter that another thread adds
// to this one (TSYNC) between the prctl and process_vm_readv applies to the
// call; nothing in the process can close it but a lock that the adding
// thread would have to take too.
// A byte the kernel cannot read is an error of the call, never a signal, so
// that a read changes nothing of the process: no signal action, no signal
// mask, no lock, no count, nothing mapped, nothing kept between calls.
//
// Where the copy stops: the process can read a page whole or not at all, so
// the first byte the kernel cannot read begins a page. A copy that comes
// back short, or with EFAULT, is made again from where it stopped in spans
// that never cross a granule (kGranule, the smallest page, of which every
// page is a multiple): process_vm_readv stops only at the edge of a span (it
// promises not to split one), and a pipe's write of a span within one page
// takes all of it or fails. So the bytes copied are exactly those before the
// first unreadable page, whatever the kernel does inside a longer span (a
// pipe's write drops the part of a page-sized buffer before a fault).
//
// Invariants: a call's pipe is open only inside by_pipe and is empty before
// each write (every byte written is read back before the next write), so
// that a write of at most kPipeSpan bytes never waits (the pipe does not
// block either way); Copied::bytes never passes len and counts bytes that
// are in dst.
#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "slmisc.h"

namespace {

// The smallest page of Linux: every page size is a multiple of it, so that
// a span that crosses no multiple of it lies in one page.
constexpr uintptr_t kGranule = 4096;
// Bytes one system call copies at most: a multiple of kGranule, below
// SSIZE_MAX and the kernel's largest transfer (MAX_RW_COUNT) in both widths.
constexpr size_t kMaxSpan = size_t{1} << 30;
// Spans of one process_vm_readv that looks for the first unreadable page.
constexpr size_t kSpansPerCall = 32;
// Bytes one write into a call's pipe takes at most: the capacity of a new
// pipe (16 pages), so that one write fills it at most once.
constexpr size_t kPipeSpan = 16 * kGranule;
static_assert(kMaxSpan % kGranule == 0 && kMaxSpan <= SSIZE_MAX);
// What a guarded read reports: the call and location of a fault, the
// location of any other failure of the copy.
constexpr char kCallFault[] = "read";
constexpr char kLocFault[] = "slgrd1";
constexpr char kLocCopy[] = "slgrd2";
constexpr char kCallVm[] = "process_vm_readv";
constexpr char kCallPipe[] = "pipe2";
constexpr char kCallWrite[] = "write";
constexpr char kCallRead[] = "read";

// How far a copy went: bytes in dst, and 0 or the error that stopped it with
// the call that gave it.
struct Copied {
  size_t bytes;
  int error;
  const char *call;
};

// Bytes from at to the end of its granule, at most left.
size_t to_granule_end(uintptr_t at, size_t left) {
  return std::min<size_t>(left, kGranule - at % kGranule);
}

// Interrupted calls of a copy made again at most, before the copy fails with
// EINTR: a signal that keeps coming, or a sandbox that answers every call
// so, never holds the read.
constexpr int kInterruptedCalls = 64;

// process_vm_readv of this process's own memory, again after a signal.
ssize_t vm_read(pid_t self, const struct iovec *into, const struct iovec *from, size_t n) {
  for (int interrupted = 0;;) {
    const ssize_t got = process_vm_readv(self, into, n, from, n, 0);
    if (got >= 0 || errno != EINTR || ++interrupted >= kInterruptedCalls) return got;
  }
}

// The rest of a copy that came back short: from done on, one span per
// granule on both sides, so that the copy stops at the first unreadable
// page.
Copied kernel_by_granule(pid_t self, unsigned char *dst, uintptr_t src, size_t len, size_t done) {
  while (done < len) {
    struct iovec into[kSpansPerCall], from[kSpansPerCall];
    size_t n = 0, total = 0;
    for (; n < kSpansPerCall && done + total < len; ++n) {
      const uintptr_t at = src + done + total;
      const size_t span = to_granule_end(at, len - done - total);
      into[n] = {dst + done + total, span};
      from[n] = {reinterpret_cast<void *>(at), span};
      total += span;
    }
    const ssize_t got = vm_read(self, into, from, n);
    if (got < 0) return {done, errno, kCallVm};
    if (got == 0 || static_cast<size_t>(got) > total) return {done, EIO, kCallVm};
    done += static_cast<size_t>(got);
  }
  return {done, 0, nullptr};
}

// The copy by process_vm_readv, in spans of at most kMaxSpan.
Copied by_kernel(unsigned char *dst, uintptr_t src, size_t len) {
  const pid_t self = gettid();
  size_t done = 0;
  while (done < len) {
    const size_t want = std::min(len - done, kMaxSpan);
    const struct iovec into = {dst + done, want};
    const struct iovec from = {reinterpret_cast<void *>(src + done), want};
    const ssize_t got = vm_read(self, &into, &from, 1);
    if (got < 0 && errno != EFAULT) return {done, errno, kCallVm};
    if (got > static_cast<ssize_t>(want)) return {done, EIO, kCallVm};
    if (got == static_cast<ssize_t>(want)) {
      done += want;
      continue;
    }
    if (got > 0) done += static_cast<size_t>(got);
    return kernel_by_granule(self, dst, src, len, done);
  }
  return {done, 0, nullptr};
}

// Reads the n bytes that a write put into the pipe back into dst.
Copied drain(int from, unsigned char *dst, size_t n, size_t done) {
  size_t got = 0;
  int interrupted = 0;
  while (got < n) {
    const ssize_t r = read(from, dst + done + got, n - got);
    if (r < 0 && errno == EINTR && ++interrupted < kInterruptedCalls) continue;
    if (r <= 0 || static_cast<size_t>(r) > n - got)
      return {done + got, r < 0 ? errno : EIO, kCallRead};
    got += static_cast<size_t>(r);
  }
  return {done + got, 0, nullptr};
}

// A pipe2 that answered success made the pipe: both ends set, and not the
// same descriptor. A sandbox may answer pipe2 with 0 and make nothing, which
// leaves ends as they were (-1): a read writes to and closes only
// descriptors it made.
bool made_pipe(const int ends[2]) { return ends[0] >= 0 && ends[1] >= 0 && ends[0] != ends[1]; }

// The copy through a pipe of the call's own, from done on: each write takes
// up to kPipeSpan bytes, and once one has failed with EFAULT, a granule's
// span at a time.
Copied by_pipe(unsigned char *dst, uintptr_t src, size_t len, size_t done) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {done, errno, kCallPipe};
  if (!made_pipe(ends)) return {done, EBADF, kCallPipe};
  Copied c = {done, 0, nullptr};
  bool by_granule = false;
  int interrupted = 0;
  while (c.bytes < len) {
    const uintptr_t at = src + c.bytes;
    const size_t left = len - c.bytes;
    const size_t want = by_granule ? to_granule_end(at, left) : std::min(left, kPipeSpan);
    const ssize_t put = write(ends[1], reinterpret_cast<const void *>(at), want);
    if (put < 0 && errno == EINTR && ++interrupted < kInterruptedCalls) continue;
    if (put < 0 && errno == EFAULT && !by_granule) {
      by_granule = true;
      continue;
    }
    if (put <= 0 || static_cast<size_t>(put) > want) {
      c = {c.bytes, put < 0 ? errno : EIO, kCallWrite};
      break;
    }
    c = drain(ends[0], dst, static_cast<size_t>(put), c.bytes);
    if (c.error != 0) break;
  }
  close(ends[0]);
  close(ends[1]);
  assert(c.bytes <= len);
  return c;
}

// The calling thread runs under no seccomp filter now: process_vm_readv
// cannot kill it (unless a filter comes between this and the call).
bool unfiltered() { return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 0; }

// process_vm_readv stopped for another cause than a byte it cannot read
// (an error, or an answer no kernel gives: 0 bytes of a span it could read
// at all, or more than asked, as a sandbox may answer): the pipe copies the
// rest.
bool refused(const Copied &c) { return c.error != 0 && c.error != EFAULT; }

// Writes v in decimal at p; the end.
char *put_decimal(char *p, size_t v) {
  char digits[3 * sizeof v];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Appends text at p; the end.
char *put_text(char *p, const char *text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}

void clear(slos_error *err) {
  if (err == nullptr) return;
  err->code = 0;
  err->other[0] = '\0';
}

// The read's error: a fault (EFAULT) at "slgrd1", any other failure of the
// copy at "slgrd2" with its call; the other information says how far it
// went ("copied <n> of <len> bytes").
void report(slos_error *err, const Copied &c, size_t len) {
  if (c.error == EFAULT && c.call != kCallPipe)
    slosFillErr(err, SLGRD_ERR, EFAULT, kCallFault, kLocFault);
  else
    slosFillErr(err, SLGRD_ERR, c.error, c.call, kLocCopy);
  char info[sizeof "copied  of  bytes" + 2 * 3 * sizeof(size_t)];
  char *p = put_text(info, "copied ");
  p = put_decimal(p, c.bytes);
  p = put_text(p, " of ");
  p = put_decimal(p, len);
  p = put_text(p, " bytes");
  *p = '\0';
  slosOtherInfo(err, info);
}

}  // namespace

extern "C" int slgrd(slos_error *err, void *dst, const void *src, size_t len) {
  clear(err);
  if (len == 0) return 1;
  // errno as the caller had it, also in a signal handler: the error is in err
  const int caller_errno = errno;
  auto *const into = static_cast<unsigned char *>(dst);
  const uintptr_t from = reinterpret_cast<uintptr_t>(src);
  const bool kernel_way = unfiltered();
  Copied c = kernel_way ? by_kernel(into, from, len) : Copied{0, 0, nullptr};
  if (!kernel_way || refused(c)) c = by_pipe(into, from, len, c.bytes);
  if (c.error != 0) report(err, c, len);
  errno = caller_errno;
  return c.error == 0 ? 1 : 0;
}
