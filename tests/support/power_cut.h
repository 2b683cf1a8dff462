// A file system that a test can cut the power of: an ext4 image on a loop
// device, mounted in the calling process's own mount namespace (call it in
// a forked child, see child.h), as root.
//
//   PowerCut power(folder);            // the file system mounted at folder
//   ASSERT_TRUE(power.ok()) << power.why();
//   ... write files under folder ...
//   ASSERT_TRUE(power.cut_after_a_commit()) << power.why();
//   ... what survived is at folder again ...
//
// The image is mounted without ext4's guess that a rename over a file, or a
// file cut to nothing, wants the new file's data on the disk first
// (noauto_da_alloc): as XFS and others behave. The cut is the file system's
// shutdown without its journal written out: what a committed transaction
// holds stays, nothing after it. mkfs.ext4 (e2fsprogs) and mount (util-linux)
// must be on the PATH.
#ifndef QEN_TEST_POWER_CUT_H
#define QEN_TEST_POWER_CUT_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child.h"
#include "loop_fs.h"

class PowerCut : public LoopFs {
 public:
  // Mounts a new file system at folder; ok() says whether it worked, and
  // why() why not.
  explicit PowerCut(const std::string &folder) : LoopFs(folder, "ext4", "noauto_da_alloc") {}

  // Commits the journal as another program's fsync would (a transaction
  // holds what the file system did since the last), then cuts the power and
  // brings the file system back; false, with why(), when it could not.
  bool cut_after_a_commit() {
    const std::string other = folder_ + "/.another";
    const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool committed = fd >= 0 && ::write(fd, "x", 1) == 1 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!committed) return fail("the commit failed");
    const int root = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    uint32_t how = kGoingNoLogFlush;
    const bool down = root >= 0 && ioctl(root, kShutdown, &how) == 0;
    if (root >= 0) close(root);
    if (!down) return fail("no shutdown");
    if (umount2(folder_.c_str(), 0) != 0) return fail("no unmount");
    return mounted();
  }

 private:
  // FS_IOC_SHUTDOWN and its flag that drops what the journal has not
  // committed (Linux's <linux/fs.h> names them only since 6.x).
  static constexpr unsigned long kShutdown = _IOR('X', 125, uint32_t);
  static constexpr uint32_t kGoingNoLogFlush = 2;
};

// Why no PowerCut can be made at folder and its power cut here: "" when
// one can. It needs root, and an emulator may know no shutdown: tried in a
// child, whose file system goes with it, and what stood in the way goes to
// standard error. A test skips with the reason.
inline std::string power_cut_unavailable(const std::string &folder) {
  if (geteuid() != 0) return "mounting a file system image needs root";
  const int rc = in_child([&] {
    PowerCut probe(folder);
    const bool can = probe.ok() && probe.cut_after_a_commit();
    if (!can) std::fprintf(stderr, "%s\n", probe.why().c_str());
    return can ? 0 : 1;
  });
  return rc == 0 ? "" : "no file system image to cut the power of here (why: above)";
}

#endif
