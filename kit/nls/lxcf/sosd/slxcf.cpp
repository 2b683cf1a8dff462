// The NLS file layer: opens, reads and closes the NLS files on disk or, when
// the virtual-file layer serves the data package, inside the package.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lfv.h"
#include "lxcf.h"

namespace {

// Interrupted opens and reads of one file made again at most, before the
// call fails: a signal that keeps coming, or a sandbox that answers every
// call so, never holds the caller.
constexpr int kInterruptedReads = 64;

bool virtual_files() { return lfvtype() == LFV_MODE_PACKAGE; }

// Joins dir, a '/' unless dir already ends in one, name and ext. The buffer leaves room for ext or
// ".tmp", whichever is longer, so that a temp name fits. *extroom gets the offset where ext
// begins: dir "d", name "x", ext ".nlb" gives "d/x.nlb" and 4.
char *make_path(const char *dir, const char *name, const char *ext, size_t *extroom) {
  size_t dl = dir ? std::strlen(dir) : 0, nl = std::strlen(name), el = std::strlen(ext);
  size_t room = el > 4 ? el : 4;  // room for ".tmp"
  char *p = (char *)std::malloc(dl + 1 + nl + room + 1);
  if (!p) return nullptr;
  size_t n = 0;
  if (dl) {
    std::memcpy(p, dir, dl);
    n = dl;
    if (dir[dl - 1] != '/') p[n++] = '/';
  }
  std::memcpy(p + n, name, nl);
  n += nl;
  std::memcpy(p + n, ext, el + 1);
  if (extroom) *extroom = n;
  return p;
}

}  // namespace

extern "C" {

slxfh *slxcfot(const char *dir, const char *name, const char *ext, const char *mode) {
  if (!name || !ext || !mode) return nullptr;
  slxfh *fh = (slxfh *)std::calloc(1, sizeof(slxfh));
  if (!fh) return nullptr;
  size_t extat = 0;
  fh->target = make_path(dir, name, ext, &extat);
  fh->fd = -1;
  if (!fh->target) {
    std::free(fh);
    return nullptr;
  }
  bool reading = std::strcmp(mode, "r") == 0;
  struct stat sb;
  // Reads, and writes to a file not yet present, open the target itself. Writing over an existing
  // file goes to a ".tmp" sibling instead, which slxcfct renames over the target.
  if (reading || stat(fh->target, &sb) != 0) {
    // In package mode the virtual-file layer serves the open whatever the mode.
    if (virtual_files()) {
      slos_error err;
      fh->vf = lfvopen(fh->target, &err);
      if (fh->vf) return fh;
    } else {
      int flags = reading ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
      int interrupted = 0;
      // An interrupted open is made again, at most kInterruptedReads times in all.
      do fh->fd = open(fh->target, flags | O_CLOEXEC, 0644);
      while (fh->fd < 0 && errno == EINTR && ++interrupted < kInterruptedReads);
      if (fh->fd >= 0) return fh;
    }
  } else {
    // The name up to the extension, five bytes for ".tmp" and its terminator.
    size_t n = extat + 5;
    fh->tmp = (char *)std::malloc(n);
    if (fh->tmp) {
      std::memcpy(fh->tmp, fh->target, extat);
      std::memcpy(fh->tmp + extat, ".tmp", 5);
      fh->fd = open(fh->tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fh->fd >= 0) {
        fh->rename = 1;
        return fh;
      }
    }
  }
  // Each failed path ends here; tmp is still null unless the temp branch allocated it.
  std::free(fh->tmp);
  std::free(fh->target);
  std::free(fh);
  return nullptr;
}

int slxcfct(slxfh *fh) {
  if (!fh) return 0;
  int r = fh->vf ? lfvclose((lfv_file *)fh->vf) : close(fh->fd);
  // The temp file replaces the target only after a successful close. r reports a close or rename
  // failure.
  if (fh->rename && r == 0) r = rename(fh->tmp, fh->target);
  std::free(fh->tmp);
  std::free(fh->target);
  std::free(fh);
  return r;
}

long slxcfrtlfv(void *buf, size_t size, size_t count, slxfh *fh) {
  if (!fh || !fh->vf) return -1;
  size_t n = size * count;
  // A size * count product that wraps fails the call rather than reading a truncated amount.
  if (count && n / count != size) return -1;
  // lfvread takes a 32-bit length, so larger requests read at most that much.
  if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
  int32_t r = lfvread((lfv_file *)fh->vf, buf, (uint32_t)n);
  return r < 0 ? -1 : (long)r;
}

long slxcfstlfv(slxfh *fh, long offset, int whence) {
  if (!fh || !fh->vf) return -1;
  slos_error err;
  if (lfvseek((lfv_file *)fh->vf, &err, offset, (uint8_t)whence) != 0) return -1;
  return (long)lfvpos((lfv_file *)fh->vf);
}

int slxcfgclfv(slxfh *fh) {
  // The byte lands in the handle's own buffer. Callers get 0..255, or -1 at the end or on an
  // error.
  if (slxcfrtlfv(&fh->buf, 1, 1, fh) != 1) return -1;
  return fh->buf;
}

int slxcfna(char *buf, size_t size, const char *dir, const char *name, const char *ext) {
  if (!buf || !name || !ext) return -1;
  char *p = make_path(dir, name, ext, nullptr);
  if (!p) return -1;
  size_t n = std::strlen(p);
  int r = -1;
  // Copies only when the path and its terminator fit; returns the path length.
  if (n < size) {
    std::memcpy(buf, p, n + 1);
    r = (int)n;
  }
  std::free(p);
  return r;
}

}  // extern "C"

size_t slxcfread(slxfh *fh, void *buf, size_t count) {
  size_t done = 0;
  int interrupted = 0;
  while (done < count) {
    long r;
    if (fh->vf) {
      r = slxcfrtlfv((char *)buf + done, 1, count - done, fh);
    } else {
      r = read(fh->fd, (char *)buf + done, count - done);
      // Only real-file reads retry on EINTR. A zero read (end of file) or any other failure stops
      // the loop with the bytes so far.
      if (r < 0 && errno == EINTR && ++interrupted < kInterruptedReads) continue;
    }
    if (r <= 0) break;
    done += (size_t)r;
  }
  return done;
}
