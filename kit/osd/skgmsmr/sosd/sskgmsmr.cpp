// Region files over open, fcntl record locks and mmap.
//
// A region file is a regular file: a directory, FIFO, socket or device in
// its place is refused by name before it is opened (stat) and again by what
// the open gave (fstat), and the open neither blocks (a FIFO) nor takes a
// controlling terminal. Names that do not fit are refused by name too: a
// VIRUZE_HOME or VIRUZE_SID above SKGMSMR_NAMEMAX characters, or a composed
// path above it, says so in the record's additional information, with the
// limit, and a path cut to fit keeps its end and whole characters. A lease
// that another process holds on the file is waited for, within a bound, while
// the holder gives it up at its break.
#include "skgmsmr.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "slmisc.h"
#include "sltln_int.h"
#include "sltr.h"
#include "slz.h"

namespace {

// Error number of a failed system call (the record carries its errno).
constexpr int32_t kErrSyscall = -2;
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_SYNC;
constexpr int kAttachFlags = O_RDWR | O_SYNC;
constexpr mode_t kFileMode = 0660;
constexpr char kBlank = ' ';
constexpr size_t kZeroChunk = 4096;
// A region read's preads: at most so many that meet the file's end (a file
// that grows back while it is read is read again whole), and at most so many
// interrupted ones (EINTR), before the read fails.
constexpr int kEndReads = 4;
constexpr int kInterruptedReads = 64;
// Bytes one pread of a region read asks for at most: below the kernel's
// largest transfer in both widths, so that a pread that gives fewer met the
// file's end.
constexpr size_t kReadSpan = size_t{1} << 30;
// Where a region read fails, and what a read that met the file's end says.
constexpr char kReadLoc[] = "sskgmsmr_17";
constexpr char kShorter[] = "file shorter than the mapping";
// Opening a region file never waits on a FIFO nor adopts a terminal.
constexpr int kOpenSafety = O_NONBLOCK | O_NOCTTY;
// Where a file that is not a regular one is refused.
constexpr char kNotRegularLoc[] = "sskgmsmr_19";
// The record's additional information: at most this many characters.
constexpr size_t kInfoMax = sizeof(slos_error::other) - 1;
// A text cut on its left is led by this.
constexpr std::string_view kCut = "...";
// The bytes after the first of a UTF-8 character are 10xxxxxx; a character
// has at most three of them.
constexpr unsigned char kUtf8TailMask = 0xC0;
constexpr unsigned char kUtf8TailBits = 0x80;
constexpr size_t kUtf8TailMax = 3;
// A lease on the file: the non-blocking open fails with EWOULDBLOCK and
// starts the lease's break; the open is tried again every kLeasePollUsec
// until the holder has given the lease up (or the kernel took it, after
// /proc/sys/fs/lease-break-time) or SKGMSMR_LEASE_WAIT_SECONDS have passed.
constexpr uint32_t kCentisecondsPerSecond = 100;
constexpr uint32_t kLeaseWaitCs = SKGMSMR_LEASE_WAIT_SECONDS * kCentisecondsPerSecond;
constexpr uint32_t kLeasePollUsec = 10000;

// The failure convention: clear code and additional information, then fill.
int fail(slos_error *err, int32_t code, int32_t oserr, const char *call, const char *loc,
         const char *info = nullptr) {
  if (err != nullptr) {
    err->code = 0;
    err->other[0] = '\0';
  }
  slosFillErr(err, code, oserr, call, loc);
  if (info != nullptr) slosOtherInfo(err, info);
  return SKGMSMR_FAIL;
}

int fail_errno(slos_error *err, const char *call, const char *loc) {
  return fail(err, kErrSyscall, errno, call, loc);
}

// The whole-file write lock (F_WRLCK) or its release (F_UNLCK), waiting.
int lock_file(int fd, short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fcntl(fd, F_SETLKW, &fl);
}

// A failure after the lock was taken: release it, keeping the failure's errno.
int fail_locked(slos_error *err, int fd, const char *call, const char *loc) {
  int e = errno;
  lock_file(fd, F_UNLCK);
  errno = e;
  return fail_errno(err, call, loc);
}

// The protection of a mapping mode; false for a mode not known.
bool protection(int mode, int *prot) {
  switch (mode) {
    case SKGMSMR_MODE_NONE: *prot = PROT_NONE; return true;
    case SKGMSMR_MODE_READ: *prot = PROT_READ; return true;
    case SKGMSMR_MODE_WRITE: *prot = PROT_WRITE; return true;
    case SKGMSMR_MODE_RW: *prot = PROT_READ | PROT_WRITE; return true;
    default: return false;
  }
}

// True for a byte after the first of a UTF-8 character.
bool utf8_tail(char c) {
  return (static_cast<unsigned char>(c) & kUtf8TailMask) == kUtf8TailBits;
}

// Additional information: head followed by the pieces joined, cut on their
// left (led by kCut) so that the whole keeps to kInfoMax characters and the
// end, which names the file, shows. The cut falls between characters: the
// rest of a UTF-8 character it would split goes too.
struct Info {
  char text[kInfoMax + 1];
  Info(std::string_view head, std::initializer_list<std::string_view> pieces) {
    assert(head.size() + kCut.size() < kInfoMax);
    size_t total = 0;
    for (std::string_view p : pieces) total += p.size();
    size_t at = head.copy(text, head.size());
    const size_t room = kInfoMax - at;
    size_t skip = 0;
    if (total > room) {
      at += kCut.copy(text + at, kCut.size());
      skip = total - (room - kCut.size());
      for (size_t n = 0; n < kUtf8TailMax && skip < total && utf8_tail(byte_at(pieces, skip));
           ++n)
        ++skip;
    }
    for (std::string_view p : pieces) {
      const size_t from = skip < p.size() ? skip : p.size();
      skip -= from;
      at += p.copy(text + at, p.size() - from, from);
    }
    assert(at <= kInfoMax);
    text[at] = '\0';
  }
  // The byte at index i (inside them) of the pieces joined.
  static char byte_at(std::initializer_list<std::string_view> pieces, size_t i) {
    for (std::string_view p : pieces) {
      if (i < p.size()) return p[i];
      i -= p.size();
    }
    return '\0';
  }
};

// True when the variable is set to a value above SKGMSMR_NAMEMAX characters
// (read into a buffer of that size; a longer value only fails to fit).
bool value_too_long(std::string_view var) {
  char value[SKGMSMR_NAMEMAX];
  sl_status vs{};
  return slzgetevar(&vs, var.data(), var.size(), value, sizeof value, 0) < 0 &&
         vs.code == SL_STATUS_TOOLONG;
}

// Translates "?" or "@", which stands for the variable var, into buf
// (SKGMSMR_NAMEMAX + 1 bytes). Nothing translated is the variable unset or
// empty ("<var> not set", OS error 0) or set to a value that does not fit
// ("<var> too long ...", ENAMETOOLONG), at unset_loc.
int translate(slos_error *err, const char *logical, std::string_view var, char *buf,
              const char *unset_loc, const char *status_loc) {
  sl_status st;
  size_t len = 0;
  sltlnexp(&st, logical, 1, buf, SKGMSMR_NAMEMAX, &len);
  if (len == 0) {
    char info[kInfoMax + 1];
    if (value_too_long(var)) {
      snprintf(info, sizeof info, "%.*s too long (more than %d characters)",
               static_cast<int>(var.size()), var.data(), SKGMSMR_NAMEMAX);
      return fail(err, kErrSyscall, ENAMETOOLONG, "env", unset_loc, info);
    }
    snprintf(info, sizeof info, "%.*s not set", static_cast<int>(var.size()), var.data());
    return fail(err, kErrSyscall, 0, "env", unset_loc, info);
  }
  if (st.code != 0) return fail(err, st.code, 0, "sltln", status_loc);
  buf[len] = '\0';
  return SKGMSMR_OK;
}

// Composes <home>/dbs/hc_<sid>.dat into path (SKGMSMR_NAMEMAX + 1 bytes).
// A path that does not fit fails at the operation's first call (call, loc)
// with ENAMETOOLONG, its length and the limit, and its end.
int compose(slos_error *err, const char *home, const char *sid, char *path,
            const char *call, const char *loc) {
  static constexpr char kDir[] = "dbs", kPrefix[] = "hc_", kExt[] = ".dat";
  char home_buf[SKGMSMR_NAMEMAX + 1];
  char sid_buf[SKGMSMR_NAMEMAX + 1];
  if (home == nullptr) {
    if (translate(err, "?", "VIRUZE_HOME", home_buf, "sskgmsmr_3", "sskgmsmr_3a") != SKGMSMR_OK)
      return SKGMSMR_FAIL;
    home = home_buf;
  }
  if (sid == nullptr) {
    if (translate(err, "@", "VIRUZE_SID", sid_buf, "sskgmsmr_4", "sskgmsmr_4a") != SKGMSMR_OK)
      return SKGMSMR_FAIL;
    sid = sid_buf;
  }
  int n = snprintf(path, SKGMSMR_NAMEMAX + 1, "%s/%s/%s%s%s", home, kDir, kPrefix, sid, kExt);
  if (n < 0 || n > SKGMSMR_NAMEMAX) {
    char head[kInfoMax + 1];
    snprintf(head, sizeof head, "path too long (%d characters, at most %d): ", n,
             SKGMSMR_NAMEMAX);
    const Info info(head, {home, "/", kDir, "/", kPrefix, sid, kExt});
    return fail(err, kErrSyscall, ENAMETOOLONG, call, loc, info.text);
  }
  return SKGMSMR_OK;
}

// The longest name (between slashes) in path.
size_t longest_name(std::string_view path) {
  size_t longest = 0;
  while (!path.empty()) {
    const size_t end = std::min(path.find('/'), path.size());
    longest = std::max(longest, end);
    path.remove_prefix(end < path.size() ? end + 1 : end);
  }
  return longest;
}

// A failed call on path with errno set: a name too long for the file system
// (the whole path fits SKGMSMR_NAMEMAX, so one of its names is too long) is
// said with the name's length and the limit, and the path.
int fail_path_errno(slos_error *err, const char *call, const char *loc, const char *path) {
  if (errno != ENAMETOOLONG) return fail_errno(err, call, loc);
  char head[kInfoMax + 1];
  const size_t longest = longest_name(path);
  if (longest > NAME_MAX)
    snprintf(head, sizeof head, "name too long (%zu characters, at most %d): ", longest,
             NAME_MAX);
  else
    snprintf(head, sizeof head, "name too long: ");
  const Info info(head, {path});
  return fail(err, kErrSyscall, ENAMETOOLONG, call, loc, info.text);
}

// The refusal of a file that is not a regular one, found by call.
int not_regular(slos_error *err, const char *call, const char *path) {
  const Info info("not a regular file: ", {path});
  return fail(err, SLOS_ERR_INTERNAL, 0, call, kNotRegularLoc, info.text);
}

// open(path, flags | kOpenSafety, mode), tried again while a lease on the
// file is being broken (EWOULDBLOCK), for at most kLeaseWaitCs. Each try
// keeps O_NONBLOCK, so that a FIFO put in the file's place meanwhile never
// blocks it. -1 with errno set on failure: EWOULDBLOCK when the lease was
// still held at the bound (or the clock could not be read).
int open_past_lease(const char *path, int flags, mode_t mode) {
  sl_status clock{};
  const uint32_t from = sltrgcs(&clock);
  for (;;) {
    const int fd = open(path, flags | kOpenSafety, mode);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    // Whole centiseconds apart: more than the bound's count is the whole bound.
    const uint32_t now = clock.code == 0 ? sltrgcs(&clock) : 0;
    if (clock.code != 0 || now - from > kLeaseWaitCs) {
      errno = EWOULDBLOCK;
      return -1;
    }
    sl_status slept;
    sltrusleep(&slept, kLeasePollUsec, nullptr);
  }
}

// The refusal of a file whose lease was not given up within the bound.
int lease_kept(slos_error *err, const char *path) {
  char head[kInfoMax + 1];
  snprintf(head, sizeof head, "lease not given up within %d seconds: ",
           SKGMSMR_LEASE_WAIT_SECONDS);
  const Info info(head, {path});
  return fail(err, kErrSyscall, EWOULDBLOCK, "open", "sskgmsmr_7", info.text);
}

// The status of the file open at ctx->fd (named path), which must be a
// regular file.
int opened_regular(slos_error *err, const skgmsmr_ctx *ctx, const char *path, struct stat *st) {
  if (fstat(ctx->fd, st) != 0) return fail_errno(err, "fstat", "sskgmsmr_7");
  if (!S_ISREG(st->st_mode)) return not_regular(err, "fstat", path);
  return SKGMSMR_OK;
}

// Opens the region file at path (flags with kOpenSafety, creation mode mode)
// into ctx->fd, as the open gave it, and its status into *st. Anything but a
// regular file is refused: a name that shows another kind is not opened; a
// file that became one in between is refused once open (its descriptor
// stays in the handle, as after any failed open step). The descriptor keeps
// O_NONBLOCK, which reads and writes of a regular file do not heed.
int open_regular(slos_error *err, skgmsmr_ctx *ctx, const char *path, int flags, mode_t mode,
                 struct stat *st) {
  if (stat(path, st) == 0 && !S_ISREG(st->st_mode)) return not_regular(err, "stat", path);
  ctx->fd = open_past_lease(path, flags, mode);
  if (ctx->fd < 0 && errno == EWOULDBLOCK) return lease_kept(err, path);
  if (ctx->fd < 0) return fail_path_errno(err, "open", "sskgmsmr_7", path);
  return opened_regular(err, ctx, path, st);
}

// Maps length bytes of the open file of ctx, shared, with the protection the
// mode asks for (the last part of both create and attach); the mapping goes
// to *addr.
int map_file(slos_error *err, skgmsmr_ctx *ctx, size_t length, int mode, void **addr) {
  int prot = 0;
  if (!protection(mode, &prot)) return fail(err, kErrSyscall, 0, "skgmpmode", "sskgmsmr_12");
  void *p = mmap(nullptr, length, prot, MAP_SHARED, ctx->fd, 0);
  *addr = p;
  if (p == MAP_FAILED) return fail_errno(err, "mmap", "sskgmsmr_13");
  return SKGMSMR_OK;
}

// Zeroes length bytes of the file through its descriptor, for a mapping that
// cannot be written.
int zero_by_descriptor(int fd, size_t length) {
  static const char zeros[kZeroChunk] = {};
  off_t at = 0;
  while (static_cast<size_t>(at) < length) {
    size_t want = length - static_cast<size_t>(at) < kZeroChunk ? length - static_cast<size_t>(at)
                                                                 : kZeroChunk;
    ssize_t n = pwrite(fd, zeros, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    at += n;
  }
  return 0;
}

// Create's steps on the file open at ctx->fd: the whole-file write lock,
// mode 0660, the length, the mapping, zeroes, the lock released.
int create_open(slos_error *err, skgmsmr_ctx *ctx, size_t length, int mode, void **addr) {
  int fd = ctx->fd;
  if (lock_file(fd, F_WRLCK) != 0) return fail_errno(err, "lock", "sskgmsmr_8");
  if (fchmod(fd, kFileMode) != 0) return fail_locked(err, fd, "fchmod", "sskgmsmr_9");
  if (lseek(fd, static_cast<off_t>(length) - 1, SEEK_SET) < 0)
    return fail_locked(err, fd, "lseek", "sskgmsmr_10");
  ssize_t n;
  do n = write(fd, &kBlank, 1);
  while (n < 0 && errno == EINTR);
  if (n < 1) {
    if (n == 0) errno = 0;
    return fail_locked(err, fd, "write", "sskgmsmr_11");
  }
  if (map_file(err, ctx, length, mode, addr) != SKGMSMR_OK) {
    lock_file(fd, F_UNLCK);
    return SKGMSMR_FAIL;
  }
  int prot = 0;
  protection(mode, &prot);
  if (prot & PROT_WRITE)
    memset(*addr, 0, length);
  else if (zero_by_descriptor(fd, length) != 0)
    return fail_locked(err, fd, "write", "sskgmsmr_11");
  if (lock_file(fd, F_UNLCK) != 0) return fail_errno(err, "unlock", "sskgmsmr_14");
  return SKGMSMR_OK;
}

// Attach's steps on the file open at ctx->fd, of status st: the mapping.
int attach_open(slos_error *err, skgmsmr_ctx *ctx, const struct stat &st, size_t length,
                int mode, void **addr) {
  int prot = 0;
  if (!protection(mode, &prot)) return fail(err, kErrSyscall, 0, "skgmpmode", "sskgmsmr_12");
  // A mapping past the end of the file would fault when read: a file shorter
  // than the mapping (as the open found it) is refused as the mapping itself.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) < length) {
    *addr = MAP_FAILED;
    return fail(err, kErrSyscall, ENXIO, "mmap", "sskgmsmr_13",
                "file shorter than the mapping");
  }
  return map_file(err, ctx, length, mode, addr);
}

// Create or attach on the file the path entry names, opened here.
int on_path(slos_error *err, skgmsmr_ctx *ctx, uint32_t op, size_t length, const char *home,
            const char *sid, int mode, void **addr) {
  char path[SKGMSMR_NAMEMAX + 1];
  if (compose(err, home, sid, path, "open", "sskgmsmr_7") != SKGMSMR_OK) return SKGMSMR_FAIL;
  const bool creating = op == SKGMSMR_OP_CREATE;
  struct stat st;
  if (open_regular(err, ctx, path, creating ? kCreateFlags : kAttachFlags,
                   creating ? 0 : kFileMode, &st) != SKGMSMR_OK)
    return SKGMSMR_FAIL;
  if (creating) return create_open(err, ctx, length, mode, addr);
  return attach_open(err, ctx, st, length, mode, addr);
}

// Create or attach on the caller's descriptor: its duplicate goes into the
// handle, and the file is named as the path entry names it (for the
// refusal of a name that does not fit, and in messages), never opened by
// that name.
int on_descriptor(slos_error *err, skgmsmr_ctx *ctx, uint32_t op, int fd, size_t length,
                  const char *home, const char *sid, int mode, void **addr) {
  char path[SKGMSMR_NAMEMAX + 1];
  if (compose(err, home, sid, path, "open", "sskgmsmr_7") != SKGMSMR_OK) return SKGMSMR_FAIL;
  ctx->fd = dup(fd);
  if (ctx->fd < 0) return fail_errno(err, "dup", "sskgmsmr_7");
  struct stat st;
  if (const int rc = opened_regular(err, ctx, path, &st); rc != SKGMSMR_OK) return rc;
  if (op == SKGMSMR_OP_CREATE) return create_open(err, ctx, length, mode, addr);
  return attach_open(err, ctx, st, length, mode, addr);
}

int detach(slos_error *err, skgmsmr_ctx *ctx, size_t length, void **addr) {
  if (munmap(*addr, length) != 0) return fail_errno(err, "munmap", "sskgmsmr_15");
  // The descriptor is forgotten even when close fails, so that a second
  // detach cannot close a descriptor that another open has reused.
  int fd = ctx->fd;
  ctx->fd = -1;
  if (close(fd) != 0) return fail_errno(err, "close", "sskgmsmr_16");
  return SKGMSMR_OK;
}

int remove_file(slos_error *err, const char *home, const char *sid) {
  char path[SKGMSMR_NAMEMAX + 1];
  if (compose(err, home, sid, path, "stat", "sskgmsmr_5") != SKGMSMR_OK) return SKGMSMR_FAIL;
  struct stat st;
  if (stat(path, &st) != 0) return fail_path_errno(err, "stat", "sskgmsmr_5", path);
  if (unlink(path) != 0) return fail_errno(err, "unlink", "sskgmsmr_6");
  return SKGMSMR_OK;
}

bool known_op(uint32_t op) {
  switch (op) {
    case SKGMSMR_OP_INIT:
    case SKGMSMR_OP_CREATE:
    case SKGMSMR_OP_ATTACH:
    case SKGMSMR_OP_DETACH:
    case SKGMSMR_OP_DELETE:
    case SKGMSMR_OP_TERM:
      return true;
    default:
      return false;
  }
}

// Reads the n bytes at offset of the open file into dst through its
// descriptor. Only the counts the preads return decide: SKGMSMR_OK once they
// add up to n. A pread that comes back short met the file's end: the read
// starts again from offset, so that no bytes of a file cut under it are put
// together with bytes of what is written after the cut, at most kEndReads
// times in all, then fails as "file shorter than the mapping". An
// interrupted pread is made again at most kInterruptedReads times, then the
// read fails with EINTR; any other failure, or a count above what was asked
// (which no kernel gives, but a sandbox may answer anything), fails at once.
int read_file(slos_error *err, int fd, unsigned char *dst, size_t n, size_t offset) {
  size_t got = 0;
  int ends = 0, interrupted = 0;
  while (got < n) {
    const size_t want = std::min(n - got, kReadSpan);
    const ssize_t r = pread(fd, dst + got, want, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR && ++interrupted < kInterruptedReads) continue;
    if (r < 0) return fail_errno(err, "pread", kReadLoc);
    if (static_cast<size_t>(r) > want) return fail(err, kErrSyscall, EIO, "pread", kReadLoc);
    if (static_cast<size_t>(r) == want) {
      got += want;
      continue;
    }
    if (++ends >= kEndReads) return fail(err, kErrSyscall, ENXIO, "read", kReadLoc, kShorter);
    got = 0;
  }
  assert(got == n);
  return SKGMSMR_OK;
}

}  // namespace

extern "C" int skgmsmr_read(slos_error *err, const skgmsmr_ctx *ctx, const void *addr,
                            size_t length, size_t offset, void *dst, size_t n) {
  if (ctx == nullptr || ctx->magic != SKGMSMR_MAGIC)
    return fail(err, SLOS_ERR_INTERNAL, 0, "invalid skgmsmr_ctx", "sskgmsmr_2");
  if (addr == nullptr || addr == MAP_FAILED || offset > length || n > length - offset)
    return fail(err, SLOS_ERR_INTERNAL, 0, "skgmsmr_read", "sskgmsmr_18");
  // A NULL record is allowed, as for skgmsmr_op: fail() fills none then.
  if (err != nullptr) {
    err->code = 0;
    err->other[0] = '\0';
  }
  return read_file(err, ctx->fd, static_cast<unsigned char *>(dst), n, offset);
}

namespace {

// The checks every operation makes first: SKGMSMR_OK to go on, or the result.
int check_handle(slos_error *err, skgmsmr_ctx *ctx, uint32_t op) {
  if (ctx == nullptr) return fail(err, SLOS_ERR_INTERNAL, 0, "invalid skgmsmr_cx", "skgmsmr_op1");
  if (op == SKGMSMR_OP_INIT) {
    if (ctx->magic != 0) return fail(err, SLOS_ERR_INTERNAL, 0, "invalid skgmsmr_ctx", "sskgmsmr_1");
  } else if (ctx->magic != SKGMSMR_MAGIC) {
    return fail(err, SLOS_ERR_INTERNAL, 0, "invalid skgmsmr_ctx", "sskgmsmr_2");
  }
  return SKGMSMR_OK;
}

}  // namespace

extern "C" int skgmsmr_op(slos_error *err, skgmsmr_ctx *ctx, uint32_t op, size_t length,
                          const char *home, const char *sid, int mode, uint32_t flags,
                          void **addr) {
  if (const int rc = check_handle(err, ctx, op); rc != SKGMSMR_OK) return rc;
  if (!known_op(op)) return SKGMSMR_BADOP;

  switch (op) {
    case SKGMSMR_OP_INIT:
      ctx->magic = SKGMSMR_MAGIC;
      if (flags != 0) ctx->flags |= flags;
      ctx->fd = 0;
      return SKGMSMR_OK;
    case SKGMSMR_OP_CREATE:
    case SKGMSMR_OP_ATTACH:
      return on_path(err, ctx, op, length, home, sid, mode, addr);
    case SKGMSMR_OP_DETACH:
      return detach(err, ctx, length, addr);
    case SKGMSMR_OP_DELETE:
      return remove_file(err, home, sid);
    default:
      ctx->magic = SKGMSMR_RETIRED;
      return SKGMSMR_OK;
  }
}

extern "C" int skgmsmr_opfd(slos_error *err, skgmsmr_ctx *ctx, uint32_t op, int fd,
                            size_t length, const char *home, const char *sid, int mode,
                            void **addr) {
  if (const int rc = check_handle(err, ctx, op); rc != SKGMSMR_OK) return rc;
  if (op != SKGMSMR_OP_CREATE && op != SKGMSMR_OP_ATTACH) return SKGMSMR_BADOP;
  return on_descriptor(err, ctx, op, fd, length, home, sid, mode, addr);
}
