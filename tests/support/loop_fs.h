// A file system of a test's own: an image file made by mkfs on a loop
// device, mounted at a folder in the calling process's own mount namespace
// (call it in a forked child, see child.h), as root. The kind of file
// system is the test's: ext2, say, which cannot allocate ahead (fallocate
// fails with EOPNOTSUPP), as ext3, NFSv3 and many FUSE file systems.
//
//   LoopFs fs(folder, "ext2");
//   ASSERT_TRUE(fs.ok()) << fs.why();
//   ... files under folder ...
//
// mkfs.KIND (e2fsprogs for the ext kinds) and mount (util-linux) must be on
// the PATH. The file system goes with the object: unmounted, its folder and
// its image removed.
#ifndef QEN_TEST_LOOP_FS_H
#define QEN_TEST_LOOP_FS_H

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child.h"
#include "shell.h"

class LoopFs {
 public:
  // Makes a file system of kind (mkfs.KIND) and mounts it at folder with
  // the mount options given ("" for none); ok() says whether it worked, and
  // why() why not.
  LoopFs(const std::string &folder, const std::string &kind, const std::string &options = "")
      : folder_(folder), image_(folder + ".img"), options_(options) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("no mount namespace: ") + strerror(errno);
      return;
    }
    const int fd = open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, kImageBytes) != 0) {
      why_ = std::string("no image file: ") + strerror(errno);
      if (fd >= 0) close(fd);
      return;
    }
    close(fd);
    const ShellRun made = shell_run("mkfs." + kind + " -q -F " + shell_quote(image_) + " 2>&1");
    if (made.status != 0) {
      why_ = "mkfs." + kind + " failed: " + made.out;
      return;
    }
    if (mkdir(folder_.c_str(), 0755) != 0) {
      fail("no folder to mount at");
      return;
    }
    if (!mounted()) return;
    ok_ = true;
  }
  ~LoopFs() {
    umount2(folder_.c_str(), MNT_DETACH);
    rmdir(folder_.c_str());
    unlink(image_.c_str());
  }
  LoopFs(const LoopFs &) = delete;
  LoopFs &operator=(const LoopFs &) = delete;

  bool ok() const { return ok_; }
  const std::string &why() const { return why_; }

 protected:
  static constexpr off_t kImageBytes = off_t{16} << 20;

  bool fail(const char *what) {
    why_ = std::string(what) + ": " + strerror(errno);
    return false;
  }
  // Mounts the image at the folder (again); false, with why(), when it
  // could not.
  bool mounted() {
    const ShellRun r = shell_run("mount -o loop" + (options_.empty() ? "" : "," + options_) + " " +
                                 shell_quote(image_) + " " + shell_quote(folder_) + " 2>&1");
    if (r.status != 0) why_ = "no loop mount: " + r.out;
    return r.status == 0;
  }

  std::string folder_, image_, options_, why_;
  bool ok_ = false;
};

// Why no LoopFs of kind can be made at folder here: "" when one can. It
// needs root, loop devices and mkfs.KIND: tried in a child, whose file
// system goes with it, and what stood in the way goes to standard error. A
// test skips with the reason.
inline std::string loop_fs_unavailable(const std::string &folder, const std::string &kind) {
  if (geteuid() != 0) return "mounting a file system image needs root";
  const int rc = in_child([&] {
    LoopFs probe(folder, kind);
    if (!probe.ok()) std::fprintf(stderr, "%s\n", probe.why().c_str());
    return probe.ok() ? 0 : 1;
  });
  return rc == 0 ? "" : "no " + kind + " file system image here (why: above)";
}

#endif
