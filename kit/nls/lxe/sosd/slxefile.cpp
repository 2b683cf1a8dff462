// The calendar files' OS side: the path of a calendar's file under
// VIRUZE_HOME, opened through the NLS file layer, and positioning in it.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "lxcf.h"
#include "lxe.h"
#include "lxeint.h"
#include "slz.h"

namespace {

constexpr char kVar[] = "VIRUZE_HOME";
constexpr char kSubdir[] = "nls/";
constexpr char kPrefix[] = "lxecal";
// Bytes the path adds to VIRUZE_HOME besides the short name: a separator,
// the subdirectory, the file-name prefix, the extension, a spare byte and
// the terminator, as the installation counts them.
constexpr size_t kPathExtra = 22;

}  // namespace

extern "C" slxfh *slxefop(const char *shortname, const char *mode, const char *ext) {
  if (!shortname || !mode || !ext) return nullptr;
  char dir[LXE_PATH_MAX];
  sl_status st;
  int n = slzgetevar(&st, kVar, sizeof kVar - 1, dir, sizeof dir - 1, 0);
  if (n <= 0) return nullptr;
  size_t len = size_t(n);
  if (len + kPathExtra + std::strlen(shortname) >= LXE_PATH_MAX) return nullptr;
  if (dir[len - 1] != '/') dir[len++] = '/';
  std::memcpy(dir + len, kSubdir, sizeof kSubdir);
  char name[sizeof kPrefix + 8];
  int w = std::snprintf(name, sizeof name, "%s%s", kPrefix, shortname);
  if (w < 0 || size_t(w) >= sizeof name) return nullptr;
  return slxcfot(dir, name, ext, mode);
}

bool slxefseek(slxfh *fh, long offset) {
  if (fh->vf) return slxcfstlfv(fh, offset, SEEK_SET) == offset;
  return lseek(fh->fd, offset, SEEK_SET) == offset;
}
