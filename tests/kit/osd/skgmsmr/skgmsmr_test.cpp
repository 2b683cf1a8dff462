// Region files: the handle's states, every failure location, and the files
// and mappings that create and attach leave behind.
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "skgmsmr.h"
#include "slmisc.h"
#include "syscall_faults.h"
#include "temp_dir.h"
#include "text_file.h"
#include "vzclient.h"

namespace {

constexpr size_t kLen = 1552;

struct Outcome {
  int rc;
  slos_error err;
};

// A record with every field dirty, so that the clearing shows.
slos_error dirty_err() {
  slos_error e;
  memset(&e, 0, sizeof e);
  e.code = 4242;
  e.oserr = 4242;
  strcpy(e.call, "junk");
  strcpy(e.location, "junk");
  strcpy(e.other, "junk");
  return e;
}

Outcome run(skgmsmr_ctx *ctx, uint32_t op, size_t length, const char *home, const char *sid,
            int mode, void **addr, uint32_t flags = 0) {
  Outcome o{0, dirty_err()};
  o.rc = skgmsmr_op(&o.err, ctx, op, length, home, sid, mode, flags, addr);
  return o;
}

skgmsmr_ctx initialised() {
  skgmsmr_ctx ctx{};
  slos_error err{};
  EXPECT_EQ(skgmsmr_op(&err, &ctx, SKGMSMR_OP_INIT, 0, nullptr, nullptr, 0, 0, nullptr),
            SKGMSMR_OK);
  return ctx;
}

// Expects result 3 with the record filled as given ("" info: cleared).
void expect_fail(const Outcome &o, int32_t code, int32_t oserr, const char *call, const char *loc,
                 const char *info = "") {
  EXPECT_EQ(o.rc, SKGMSMR_FAIL) << loc;
  EXPECT_EQ(o.err.code, code) << loc;
  EXPECT_EQ(o.err.oserr, oserr) << loc << ": " << strerror(o.err.oserr);
  EXPECT_STREQ(o.err.call, call) << loc;
  EXPECT_STREQ(o.err.location, loc);
  EXPECT_STREQ(o.err.other, info) << loc;
}

// Another process's view of the lock on the file: true when a write lock on
// the whole file could be taken now.
bool lock_free_for_others(const std::string &path) {
  return in_child([&] {
           int fd = open(path.c_str(), O_RDWR);
           struct flock fl{};
           fl.l_type = F_WRLCK;
           fl.l_whence = SEEK_SET;
           CHILD_CHECK(fd >= 0 && fcntl(fd, F_GETLK, &fl) == 0);
           return fl.l_type == F_UNLCK ? 0 : 1;
         }) == 0;
}

class Region : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t_.path().empty());
    home_ = t_.path();
    mkdir((home_ + "/dbs").c_str(), 0755);
    path_ = home_ + "/dbs/hc_vzdb.dat";
    setenv("VIRUZE_HOME", home_.c_str(), 1);
    setenv("VIRUZE_SID", "vzdb", 1);
  }
  void write_file(const std::string &body) {
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(fd);
  }
  TempDir t_;
  std::string home_, path_;
};

TEST(RegionHandle, StateChecks) {
  struct Case {
    const char *what;
    uint32_t magic;  // of the handle
    uint32_t op;
    const char *call;
    const char *loc;
  } cases[] = {
      {"init twice", SKGMSMR_MAGIC, SKGMSMR_OP_INIT, "invalid skgmsmr_ctx", "sskgmsmr_1"},
      {"init retired", SKGMSMR_RETIRED, SKGMSMR_OP_INIT, "invalid skgmsmr_ctx", "sskgmsmr_1"},
      {"attach fresh", 0, SKGMSMR_OP_ATTACH, "invalid skgmsmr_ctx", "sskgmsmr_2"},
      {"attach retired", SKGMSMR_RETIRED, SKGMSMR_OP_ATTACH, "invalid skgmsmr_ctx", "sskgmsmr_2"},
      {"create retired", SKGMSMR_RETIRED, SKGMSMR_OP_CREATE, "invalid skgmsmr_ctx", "sskgmsmr_2"},
      {"detach fresh", 0, SKGMSMR_OP_DETACH, "invalid skgmsmr_ctx", "sskgmsmr_2"},
      {"delete fresh", 0, SKGMSMR_OP_DELETE, "invalid skgmsmr_ctx", "sskgmsmr_2"},
      {"terminate retired", SKGMSMR_RETIRED, SKGMSMR_OP_TERM, "invalid skgmsmr_ctx", "sskgmsmr_2"},
      {"unknown op, fresh", 0, 64, "invalid skgmsmr_ctx", "sskgmsmr_2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    skgmsmr_ctx ctx{c.magic, 0, 0};
    void *addr = nullptr;
    Outcome o = run(&ctx, c.op, kLen, "/nonexistent", "x", SKGMSMR_MODE_READ, &addr);
    expect_fail(o, -1, 0, c.call, c.loc);
    EXPECT_EQ(ctx.magic, c.magic);
  }
  void *addr = nullptr;
  expect_fail(run(nullptr, SKGMSMR_OP_INIT, 0, nullptr, nullptr, 0, &addr), -1, 0,
              "invalid skgmsmr_cx", "skgmsmr_op1");
  // A NULL record is allowed: the result alone reports.
  EXPECT_EQ(skgmsmr_op(nullptr, nullptr, SKGMSMR_OP_INIT, 0, nullptr, nullptr, 0, 0, nullptr),
            SKGMSMR_FAIL);
}

TEST(RegionHandle, UnknownOperationLeavesRecordUntouched) {
  for (uint32_t op : {0u, 3u, 64u, 0xFFFFFFFFu}) {
    skgmsmr_ctx ctx = initialised();
    const slos_error before = dirty_err();
    Outcome o = run(&ctx, op, kLen, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(o.rc, SKGMSMR_BADOP) << op;
    EXPECT_EQ(memcmp(&o.err, &before, sizeof before), 0) << op;
  }
}

TEST(RegionHandle, InitialiseAndTerminate) {
  skgmsmr_ctx ctx{0, 77, 0x10};
  Outcome o = run(&ctx, SKGMSMR_OP_INIT, 0, nullptr, nullptr, 0, nullptr, 0x5);
  EXPECT_EQ(o.rc, SKGMSMR_OK);
  EXPECT_EQ(o.err.code, 4242) << "success leaves the record alone";
  EXPECT_EQ(ctx.magic, SKGMSMR_MAGIC);
  EXPECT_EQ(ctx.flags, 0x15u);
  EXPECT_EQ(ctx.fd, 0);
  EXPECT_EQ(run(&ctx, SKGMSMR_OP_TERM, 0, nullptr, nullptr, 0, nullptr).rc, SKGMSMR_OK);
  EXPECT_EQ(ctx.magic, SKGMSMR_RETIRED);
}

// The longest additional information a record holds.
constexpr size_t kInfoMax = sizeof(slos_error::other) - 1;

// The additional information of a path refusal: head, then the path, cut on
// its left (led by "...") so that the whole keeps to the record's 160
// characters.
std::string info_of(const std::string &head, const std::string &path) {
  if (head.size() + path.size() <= kInfoMax) return head + path;
  return head + "..." + path.substr(path.size() - (kInfoMax - head.size() - 3));
}

// True when text is whole UTF-8 characters, as the C library decodes them in
// the C.UTF-8 locale.
bool valid_utf8(const std::string &text) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) {
    ADD_FAILURE() << "no C.UTF-8 locale";
    return false;
  }
  const locale_t before = uselocale(utf8);
  mbstate_t state{};
  bool whole = true;
  for (size_t at = 0; at < text.size();) {
    wchar_t wc;
    const size_t n = mbrtowc(&wc, text.data() + at, text.size() - at, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      whole = false;
      break;
    }
    at += n == 0 ? 1 : n;
  }
  uselocale(before);
  freelocale(utf8);
  return whole;
}

// VIRUZE_HOME and VIRUZE_SID when home or sid is NULL: unset or empty is "not
// set" (OS error 0); a value above 512 characters is named too long, with the
// limit and ENAMETOOLONG; 512 characters translate (the path then fails on
// its own length).
TEST_F(Region, PathFailures) {
  const std::string home512 = "/" + std::string(511, 'h');
  struct Case {
    const char *what;
    std::function<void()> env;
    uint32_t op;
    const char *home;
    const char *sid;
    int32_t oserr;
    const char *call;
    const char *loc;
    std::string info;
  } cases[] = {
      {"home unset", [] { unsetenv("VIRUZE_HOME"); }, SKGMSMR_OP_ATTACH, nullptr, "vzdb", 0,
       "env", "sskgmsmr_3", "VIRUZE_HOME not set"},
      {"home empty", [] { setenv("VIRUZE_HOME", "", 1); }, SKGMSMR_OP_CREATE, nullptr, "vzdb", 0,
       "env", "sskgmsmr_3", "VIRUZE_HOME not set"},
      {"home of 513 characters",
       [] { setenv("VIRUZE_HOME", ("/" + std::string(512, 'h')).c_str(), 1); },
       SKGMSMR_OP_DELETE, nullptr, "vzdb", ENAMETOOLONG, "env", "sskgmsmr_3",
       "VIRUZE_HOME too long (more than 512 characters)"},
      {"home of 4096 characters",
       [] { setenv("VIRUZE_HOME", ("/" + std::string(4095, 'h')).c_str(), 1); },
       SKGMSMR_OP_ATTACH, nullptr, "vzdb", ENAMETOOLONG, "env", "sskgmsmr_3",
       "VIRUZE_HOME too long (more than 512 characters)"},
      {"home of 512 characters", [&] { setenv("VIRUZE_HOME", home512.c_str(), 1); },
       SKGMSMR_OP_ATTACH, nullptr, "vzdb", ENAMETOOLONG, "open", "sskgmsmr_7",
       info_of("path too long (528 characters, at most 512): ", home512 + "/dbs/hc_vzdb.dat")},
      {"sid unset", [] { unsetenv("VIRUZE_SID"); }, SKGMSMR_OP_ATTACH, nullptr, nullptr, 0, "env",
       "sskgmsmr_4", "VIRUZE_SID not set"},
      {"sid empty", [] { setenv("VIRUZE_SID", "", 1); }, SKGMSMR_OP_DELETE, "/h", nullptr, 0,
       "env", "sskgmsmr_4", "VIRUZE_SID not set"},
      {"sid of 513 characters", [] { setenv("VIRUZE_SID", std::string(513, 's').c_str(), 1); },
       SKGMSMR_OP_CREATE, "/h", nullptr, ENAMETOOLONG, "env", "sskgmsmr_4",
       "VIRUZE_SID too long (more than 512 characters)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.env();
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, c.op, kLen, c.home, c.sid, SKGMSMR_MODE_READ, &addr), -2, c.oserr,
                c.call, c.loc, c.info.c_str());
    EXPECT_EQ(addr, nullptr);
    EXPECT_EQ(ctx.fd, 0) << "nothing opened";
  }
}

// The composed path holds at most 512 characters: a longer one fails as the
// operation's first call would, with ENAMETOOLONG and its length, the limit
// and its end, and nothing is opened.
TEST_F(Region, PathBoundedTo512) {
  const std::string sid = "x";
  // home + "/dbs/hc_" + sid + ".dat" = home + 13 characters; the home is
  // made of short components, so that only the whole length counts.
  constexpr size_t kHomeMax = 512 - 13;
  std::string fits;
  while (fits.size() + 10 <= kHomeMax) fits += "/hhhhhhhhh";
  fits += "/" + std::string(kHomeMax - fits.size() - 1, 'h');
  const std::string over = fits + "h";
  ASSERT_EQ(fits.size(), kHomeMax);
  const std::string info =
      info_of("path too long (513 characters, at most 512): ", over + "/dbs/hc_x.dat");
  for (uint32_t op : {SKGMSMR_OP_ATTACH, SKGMSMR_OP_CREATE, SKGMSMR_OP_DELETE}) {
    SCOPED_TRACE(op);
    const bool del = op == SKGMSMR_OP_DELETE;
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    Outcome o = run(&ctx, op, kLen, fits.c_str(), sid.c_str(), SKGMSMR_MODE_READ, &addr);
    expect_fail(o, -2, ENOENT, del ? "stat" : "open", del ? "sskgmsmr_5" : "sskgmsmr_7");
    ctx.fd = 0;
    o = run(&ctx, op, kLen, over.c_str(), sid.c_str(), SKGMSMR_MODE_READ, &addr);
    expect_fail(o, -2, ENAMETOOLONG, del ? "stat" : "open", del ? "sskgmsmr_5" : "sskgmsmr_7",
                info.c_str());
    EXPECT_EQ(ctx.fd, 0) << "nothing opened";
  }
  // A caller's home of any length: the count is the whole path's.
  const std::string huge(5000, 'h');
  skgmsmr_ctx ctx = initialised();
  void *addr = nullptr;
  expect_fail(run(&ctx, SKGMSMR_OP_ATTACH, kLen, huge.c_str(), "vzdb", SKGMSMR_MODE_READ, &addr),
              -2, ENAMETOOLONG, "open", "sskgmsmr_7",
              info_of("path too long (5016 characters, at most 512): ",
                      huge + "/dbs/hc_vzdb.dat").c_str());
}

// A path within 512 characters that holds a name too long for the file
// system: the open (the stat) fails with ENAMETOOLONG, and the record names
// the name's length, the limit and the path.
TEST_F(Region, NameTooLongForTheFileSystem) {
  const std::string sid(300, 's');  // hc_<sid>.dat: 307 characters
  const std::string path = home_ + "/dbs/hc_" + sid + ".dat";
  ASSERT_LE(path.size(), 512u);
  const std::string info = info_of("name too long (307 characters, at most 255): ", path);
  for (uint32_t op : {SKGMSMR_OP_ATTACH, SKGMSMR_OP_CREATE, SKGMSMR_OP_DELETE}) {
    SCOPED_TRACE(op);
    const bool del = op == SKGMSMR_OP_DELETE;
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, op, kLen, nullptr, sid.c_str(), SKGMSMR_MODE_RW, &addr), -2,
                ENAMETOOLONG, del ? "stat" : "open", del ? "sskgmsmr_5" : "sskgmsmr_7",
                info.c_str());
  }
}

// A path cut to fit the record loses whole characters only: whatever the
// width of the character (1 to 4 bytes of UTF-8) at the cut, and wherever in
// it the record's limit falls (sids of 1 to 4 characters move the cut by a
// byte each), the record is valid UTF-8 within its limit, and it keeps as
// much of the path's end as whole characters allow.
TEST_F(Region, CutPathKeepsWholeCharacters) {
  constexpr size_t kWidthMax = 4;
  const std::string wide[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E"};
  for (size_t width = 1; width <= kWidthMax; ++width) {
    const std::string &c = wide[width - 1];
    ASSERT_EQ(c.size(), width);
    std::string long_path, long_name;  // > 512 bytes; one name > 255 bytes
    while (long_path.size() < SKGMSMR_NAMEMAX) long_path += "/" + c;
    while (long_name.size() <= NAME_MAX) long_name += c;
    struct Reason {
      const char *what;
      std::string home;
      bool counts_path;  // the count is the path's length, else the long name's
      std::string head;  // before the count
      std::string tail;  // after it
    } reasons[] = {
        {"path too long", long_path, true, "path too long (", " characters, at most 512): "},
        {"name too long", home_ + "/" + long_name, false, "name too long (",
         " characters, at most 255): "},
    };
    for (const Reason &r : reasons) {
      for (size_t shift = 1; shift <= kWidthMax; ++shift) {
        const std::string sid(shift, 's');
        const std::string path = r.home + "/dbs/hc_" + sid + ".dat";
        const size_t counted = r.counts_path ? path.size() : long_name.size();
        const std::string head = r.head + std::to_string(counted) + r.tail + "...";
        SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(width) + "-byte characters, sid " +
                     sid);
        skgmsmr_ctx ctx = initialised();
        void *addr = nullptr;
        Outcome o = run(&ctx, SKGMSMR_OP_ATTACH, kLen, r.home.c_str(), sid.c_str(),
                        SKGMSMR_MODE_READ, &addr);
        EXPECT_EQ(o.rc, SKGMSMR_FAIL);
        EXPECT_EQ(o.err.oserr, ENAMETOOLONG);
        const std::string info = o.err.other;
        EXPECT_TRUE(valid_utf8(info)) << info;
        EXPECT_LE(info.size(), kInfoMax);
        ASSERT_EQ(info.compare(0, head.size(), head), 0) << info;
        const std::string kept = info.substr(head.size());
        EXPECT_EQ(path.compare(path.size() - kept.size(), kept.size(), kept), 0) << info;
        EXPECT_GT(kept.size() + width, kInfoMax - head.size()) << "more was cut than needed";
      }
    }
  }
}

// A lease holder: a process that takes a lease (F_RDLCK or F_WRLCK) on a
// file and, once the lease's break is signalled to it (SIGIO), gives the
// lease up after a delay, or keeps it. It reports through a pipe: the errno
// of taking the lease, then kReleased or kKept after the break.
class LeaseHolder {
 public:
  static constexpr int kKeep = -1;  // the delay of a holder that keeps the lease
  static constexpr char kReleased = 'r', kKept = 'k', kFailed = 'x';

  LeaseHolder(const std::string &path, int type, int release_ms) {
    int report[2];
    if (pipe(report) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      hold(path, type, release_ms, report[1]);
    }
    close(report[1]);
    report_ = report[0];
    if (pid_ < 0 || !read_report(&lease_errno_, sizeof lease_errno_)) lease_errno_ = -1;
  }
  ~LeaseHolder() {
    if (report_ >= 0) close(report_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  LeaseHolder(const LeaseHolder &) = delete;
  LeaseHolder &operator=(const LeaseHolder &) = delete;

  // 0 when the lease was taken; else why not (-1: the holder did not start).
  int lease_errno() const { return lease_errno_; }
  // What the holder did at the break: kReleased, kKept, or kFailed (no
  // break within the bound, or the release failed; also no report).
  char after_break() {
    char what = kFailed;
    return read_report(&what, sizeof what) ? what : kFailed;
  }

 private:
  static constexpr int kBoundMillis = 30 * 1000;

  [[noreturn]] static void hold(const std::string &path, int type, int release_ms, int report) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);  // the break's signal waits for sigtimedwait
    const int fd = open(path.c_str(), O_RDONLY);
    const int taken = fd >= 0 && fcntl(fd, F_SETLEASE, type) == 0 ? 0 : errno;
    if (write(report, &taken, sizeof taken) != sizeof taken || taken != 0) _exit(1);
    const timespec bound{kBoundMillis / 1000, 0};
    char what = kFailed;
    if (sigtimedwait(&io, nullptr, &bound) == SIGIO) {
      if (release_ms == kKeep) {
        what = kKept;
      } else {
        poll(nullptr, 0, release_ms);
        what = fcntl(fd, F_SETLEASE, F_UNLCK) == 0 ? kReleased : kFailed;
      }
    }
    if (write(report, &what, sizeof what) != sizeof what) _exit(1);
    if (what == kKept) poll(nullptr, 0, kBoundMillis);  // until killed
    _exit(0);
  }

  bool read_report(void *into, size_t n) {
    pollfd ready{report_, POLLIN, 0};
    return poll(&ready, 1, kBoundMillis) == 1 &&
           read(report_, into, n) == static_cast<ssize_t>(n);
  }

  pid_t pid_ = -1;
  int report_ = -1;
  int lease_errno_ = -1;
};

// A lease another process holds on the file, as a file server takes one:
// create and attach wait while the holder gives it up at the break, and a
// lease kept past the bound fails the open with EWOULDBLOCK, saying so, at
// the bound.
TEST_F(Region, OpenWaitsForALeaseToBeGivenUp) {
  constexpr int kReleaseMillis = 300;
  constexpr auto kBound = std::chrono::seconds(SKGMSMR_LEASE_WAIT_SECONDS);
  constexpr auto kSlack = std::chrono::seconds(5);  // a loaded machine's share
  struct Case {
    const char *what;
    int lease;
    uint32_t op;
    int release_ms;
  } cases[] = {
      {"read lease given up, attach", F_RDLCK, SKGMSMR_OP_ATTACH, kReleaseMillis},
      {"write lease given up, attach", F_WRLCK, SKGMSMR_OP_ATTACH, kReleaseMillis},
      {"write lease given up, create", F_WRLCK, SKGMSMR_OP_CREATE, kReleaseMillis},
      {"read lease kept, attach", F_RDLCK, SKGMSMR_OP_ATTACH, LeaseHolder::kKeep},
  };
  const std::string kept_info =
      info_of("lease not given up within " + std::to_string(SKGMSMR_LEASE_WAIT_SECONDS) +
                  " seconds: ",
              path_);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(std::string(kLen, 'x'));
    LeaseHolder holder(path_, c.lease, c.release_ms);
    // EINVAL: leases disabled (/proc/sys/fs/leases-enable) or not kept by
    // this file system; EACCES, EPERM: no right to them here
    const int refused = holder.lease_errno();
    if (refused == EINVAL || refused == EACCES || refused == EPERM)
      GTEST_SKIP() << "no lease can be taken on " << path_ << ": " << strerror(refused);
    ASSERT_EQ(refused, 0) << "the lease holder did not take its lease: "
                          << (refused > 0 ? strerror(refused) : "no report");
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    const auto from = std::chrono::steady_clock::now();
    Outcome o = run(&ctx, c.op, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr);
    const auto took = std::chrono::steady_clock::now() - from;
    if (c.release_ms != LeaseHolder::kKeep) {
      EXPECT_EQ(o.rc, SKGMSMR_OK) << o.err.call << " " << o.err.location << " "
                                  << strerror(o.err.oserr) << " " << o.err.other;
      EXPECT_EQ(holder.after_break(), LeaseHolder::kReleased);
      EXPECT_GE(took, std::chrono::milliseconds(c.release_ms)) << "the open waited for it";
      if (o.rc == SKGMSMR_OK) run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr);
    } else {
      expect_fail(o, -2, EWOULDBLOCK, "open", "sskgmsmr_7", kept_info.c_str());
      EXPECT_EQ(holder.after_break(), LeaseHolder::kKept);
      EXPECT_GE(took, kBound);
      EXPECT_LT(took, kBound + kSlack);
    }
  }
}

// A directory, FIFO, socket or device where the region file should be:
// create and attach refuse it by name, without opening it (so a FIFO cannot
// block them) and without changing it. Each run is bounded: a hang ends the
// child, and the test fails.
TEST_F(Region, NotARegularFileIsRefusedByName) {
  constexpr unsigned kBoundSeconds = 10;
  struct Kind {
    const char *what;
    std::function<bool(const std::string &)> make;
  } kinds[] = {
      {"directory", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }},
      {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"fifo with no permission bits", [](const std::string &p) {
         return mkfifo(p.c_str(), 0) == 0 && chmod(p.c_str(), 0) == 0;
       }},
      {"socket", [](const std::string &p) {
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         if (p.size() >= sizeof a.sun_path) return false;
         p.copy(a.sun_path, p.size());
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         bool made = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
         if (s >= 0) close(s);
         return made;
       }},
      // a node of the null device, private to the test (never the system's
      // own, whose mode a faulty create would change)
      {"device", [](const std::string &p) {
         return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
       }},
  };
  const std::string info = info_of("not a regular file: ", path_);
  for (const Kind &k : kinds) {
    for (uint32_t op : {SKGMSMR_OP_ATTACH, SKGMSMR_OP_CREATE}) {
      SCOPED_TRACE(std::string(k.what) + (op == SKGMSMR_OP_ATTACH ? ", attach" : ", create"));
      if (!k.make(path_)) {
        ASSERT_STREQ(k.what, "device") << strerror(errno);
        continue;  // no right to make a device node here
      }
      struct stat before;
      ASSERT_EQ(stat(path_.c_str(), &before), 0);
      const std::string path = path_;
      EXPECT_EQ(in_child([&] {
                  alarm(kBoundSeconds);
                  skgmsmr_ctx ctx = initialised();
                  void *addr = nullptr;
                  Outcome o = run(&ctx, op, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr);
                  CHILD_CHECK(o.rc == SKGMSMR_FAIL);
                  CHILD_CHECK(o.err.code == -1 && o.err.oserr == 0);
                  CHILD_CHECK(strcmp(o.err.call, "stat") == 0);
                  CHILD_CHECK(strcmp(o.err.location, "sskgmsmr_19") == 0);
                  CHILD_CHECK(info == o.err.other);
                  CHILD_CHECK(ctx.fd == 0);
                  CHILD_CHECK(addr == nullptr);
                }),
                0);
      struct stat after;
      ASSERT_EQ(stat(path_.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode) << "left as it was";
      EXPECT_EQ(after.st_ino, before.st_ino);
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
}

TEST_F(Region, DeleteFailuresAndSuccess) {
  skgmsmr_ctx ctx = initialised();
  expect_fail(run(&ctx, SKGMSMR_OP_DELETE, 0, nullptr, nullptr, 0, nullptr), -2, ENOENT, "stat",
              "sskgmsmr_5");
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);  // stat works, unlink does not
  expect_fail(run(&ctx, SKGMSMR_OP_DELETE, 0, nullptr, nullptr, 0, nullptr), -2, EISDIR, "unlink",
              "sskgmsmr_6");
  ASSERT_EQ(rmdir(path_.c_str()), 0);
  write_file("x");
  EXPECT_EQ(run(&ctx, SKGMSMR_OP_DELETE, 0, nullptr, nullptr, 0, nullptr).rc, SKGMSMR_OK);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

TEST_F(Region, CreateSizesZeroesAndMapsShared) {
  write_file(std::string(4000, 'g'));  // an older, longer file full of garbage
  skgmsmr_ctx ctx = initialised();
  void *addr = nullptr;
  Outcome o = run(&ctx, SKGMSMR_OP_CREATE, kLen, nullptr, nullptr, SKGMSMR_MODE_RW, &addr);
  ASSERT_EQ(o.rc, SKGMSMR_OK) << o.err.call << " " << o.err.location;
  ASSERT_NE(addr, nullptr);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_size, 4000) << "a longer file keeps its length";
  const unsigned char *p = static_cast<const unsigned char *>(addr);
  EXPECT_EQ(std::vector<unsigned char>(p, p + kLen), std::vector<unsigned char>(kLen, 0));
  EXPECT_TRUE(lock_free_for_others(path_));

  // The mapping is the file: a write shows through the descriptor.
  static_cast<char *>(addr)[100] = 'Q';
  char c = 0;
  ASSERT_EQ(pread(ctx.fd, &c, 1, 100), 1);
  EXPECT_EQ(c, 'Q');

  // An attach of the same file sees the creator's bytes.
  skgmsmr_ctx reader = initialised();
  void *raddr = nullptr;
  ASSERT_EQ(run(&reader, SKGMSMR_OP_ATTACH, kLen, home_.c_str(), "vzdb", SKGMSMR_MODE_READ, &raddr).rc,
            SKGMSMR_OK);
  EXPECT_EQ(static_cast<const char *>(raddr)[100], 'Q');
  static_cast<char *>(addr)[101] = 'R';
  EXPECT_EQ(static_cast<const volatile char *>(raddr)[101], 'R');

  // Detach unmaps, closes and forgets the descriptor; the pointer stays.
  int fd = reader.fd;
  ASSERT_EQ(run(&reader, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &raddr).rc, SKGMSMR_OK);
  EXPECT_NE(raddr, nullptr);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(reader.fd, -1);
  EXPECT_EQ(run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr).rc, SKGMSMR_OK);
}

TEST_F(Region, CreateOfNewFileAndReadOnlyCreateStillZeroes) {
  skgmsmr_ctx ctx = initialised();
  void *addr = nullptr;
  ASSERT_EQ(run(&ctx, SKGMSMR_OP_CREATE, kLen, nullptr, nullptr, SKGMSMR_MODE_RW, &addr).rc,
            SKGMSMR_OK);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kLen));
  run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr);

  // A mapping that cannot be written: the file is zeroed all the same.
  write_file(std::string(kLen, 'g'));
  skgmsmr_ctx ro = initialised();
  ASSERT_EQ(run(&ro, SKGMSMR_OP_CREATE, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr).rc,
            SKGMSMR_OK);
  const unsigned char *p = static_cast<const unsigned char *>(addr);
  EXPECT_EQ(std::vector<unsigned char>(p, p + kLen), std::vector<unsigned char>(kLen, 0));
  run(&ro, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr);
}

TEST_F(Region, CreateFailures) {
  {
    SCOPED_TRACE("no dbs directory");
    ASSERT_EQ(rmdir((home_ + "/dbs").c_str()), 0);
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, SKGMSMR_OP_CREATE, kLen, nullptr, nullptr, SKGMSMR_MODE_RW, &addr), -2,
                ENOENT, "open", "sskgmsmr_7");
    ASSERT_EQ(mkdir((home_ + "/dbs").c_str(), 0755), 0);
  }
  {
    SCOPED_TRACE("length 0");
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, SKGMSMR_OP_CREATE, 0, nullptr, nullptr, SKGMSMR_MODE_RW, &addr), -2,
                EINVAL, "lseek", "sskgmsmr_10");
    EXPECT_TRUE(lock_free_for_others(path_));
    close(ctx.fd);
  }
  {
    SCOPED_TRACE("mode 7");
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, SKGMSMR_OP_CREATE, kLen, nullptr, nullptr, 7, &addr), -2, 0, "skgmpmode",
                "sskgmsmr_12");
    EXPECT_TRUE(lock_free_for_others(path_));
    EXPECT_NE(fcntl(ctx.fd, F_GETFD), -1) << "the descriptor stays in the handle";
    close(ctx.fd);
  }
}

// The file-size limit makes the sizing write fail with EFBIG.
TEST_F(Region, CreateWriteFailureReleasesLock) {
  const std::string path = path_;
  EXPECT_EQ(in_child([&] {
              signal(SIGXFSZ, SIG_IGN);
              struct rlimit rl{4096, 4096};
              CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &rl) == 0);
              skgmsmr_ctx ctx = initialised();
              void *addr = nullptr;
              Outcome o = run(&ctx, SKGMSMR_OP_CREATE, 8192, nullptr, nullptr, SKGMSMR_MODE_RW, &addr);
              CHILD_CHECK(o.rc == SKGMSMR_FAIL && o.err.code == -2 && o.err.oserr == EFBIG);
              CHILD_CHECK(strcmp(o.err.call, "write") == 0);
              CHILD_CHECK(strcmp(o.err.location, "sskgmsmr_11") == 0);
              CHILD_CHECK(lock_free_for_others(path));
            }),
            0);
}

// Creators wait for the whole-file lock; a signal that interrupts the wait
// fails the create at the lock.
TEST_F(Region, CreateWaitsForLockAndReportsInterruptedWait) {
  write_file("");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(path_.c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(in_child([] {
              struct sigaction sa{};
              sa.sa_handler = [](int) {};
              sigaction(SIGALRM, &sa, nullptr);  // no SA_RESTART
              alarm(1);
              skgmsmr_ctx ctx = initialised();
              void *addr = nullptr;
              Outcome o = run(&ctx, SKGMSMR_OP_CREATE, kLen, nullptr, nullptr, SKGMSMR_MODE_RW, &addr);
              CHILD_CHECK(o.rc == SKGMSMR_FAIL && o.err.code == -2 && o.err.oserr == EINTR);
              CHILD_CHECK(strcmp(o.err.call, "lock") == 0);
              CHILD_CHECK(strcmp(o.err.location, "sskgmsmr_8") == 0);
            }),
            0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(Region, AttachFailures) {
  {
    SCOPED_TRACE("missing file");
    skgmsmr_ctx ctx = initialised();
    void *addr = reinterpret_cast<void *>(0x1234);
    expect_fail(run(&ctx, SKGMSMR_OP_ATTACH, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr), -2,
                ENOENT, "open", "sskgmsmr_7");
    EXPECT_EQ(addr, reinterpret_cast<void *>(0x1234));
  }
  write_file(std::string(kLen, 'x'));
  {
    SCOPED_TRACE("mode 7");
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, SKGMSMR_OP_ATTACH, kLen, nullptr, nullptr, 7, &addr), -2, 0, "skgmpmode",
                "sskgmsmr_12");
    EXPECT_NE(fcntl(ctx.fd, F_GETFD), -1) << "the descriptor stays open in the handle";
    close(ctx.fd);
  }
  {
    SCOPED_TRACE("length 0");
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, SKGMSMR_OP_ATTACH, 0, nullptr, nullptr, SKGMSMR_MODE_READ, &addr), -2,
                EINVAL, "mmap", "sskgmsmr_13");
    EXPECT_EQ(addr, MAP_FAILED);
    close(ctx.fd);
  }
  for (size_t size : {kLen - 1, size_t{100}, size_t{0}}) {
    SCOPED_TRACE(size);
    write_file(std::string(size, 'x'));
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    expect_fail(run(&ctx, SKGMSMR_OP_ATTACH, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr), -2,
                ENXIO, "mmap", "sskgmsmr_13", "file shorter than the mapping");
    EXPECT_EQ(addr, MAP_FAILED);
    close(ctx.fd);
  }
}

TEST_F(Region, AttachIgnoresViruzePath) {
  // VIRUZE_PATH names a directory holding a file called like the sid: the
  // name translation of other callers would take it; region files do not.
  TempDir elsewhere;
  elsewhere.write("vzdb", "");
  free(slorpath);
  slorpath = nullptr;
  slphinit = 0;
  setenv("VIRUZE_PATH", elsewhere.path().c_str(), 1);
  write_file(std::string(kLen, 'x'));
  skgmsmr_ctx ctx = initialised();
  void *addr = nullptr;
  Outcome o = run(&ctx, SKGMSMR_OP_ATTACH, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr);
  ASSERT_EQ(o.rc, SKGMSMR_OK) << o.err.call << " " << o.err.location;
  EXPECT_EQ(static_cast<const char *>(addr)[0], 'x');
  run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr);
  unsetenv("VIRUZE_PATH");
}

// A file beyond 2 GiB: the 32-bit build opens and maps it through the
// large-file calls (without them the open fails with EOVERFLOW).
TEST_F(Region, AttachLargeFile) {
  write_file("");
  if (truncate(path_.c_str(), 3LL << 30) != 0) GTEST_SKIP() << "no sparse 3 GiB file here";
  skgmsmr_ctx ctx = initialised();
  void *addr = nullptr;
  Outcome o = run(&ctx, SKGMSMR_OP_ATTACH, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr);
  EXPECT_EQ(o.rc, SKGMSMR_OK) << o.err.call << " " << o.err.location << " " << strerror(o.err.oserr);
  if (o.rc == SKGMSMR_OK) run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr);
  EXPECT_EQ(run(&ctx, SKGMSMR_OP_DELETE, 0, nullptr, nullptr, 0, nullptr).rc, SKGMSMR_OK);
}

// Reads of an attached mapping: the bytes the file holds now; a read that
// meets the end of a file cut short or rewritten shorter under the mapping
// is an error that says so, even inside the page where the mapping would
// show zeros; reads outside the mapping and through a bad handle are
// refused; a descriptor that cannot be read gives the pread's error.
TEST_F(Region, ReadFollowsTheFileAndReportsWhatItLost) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t len = 3 * page;
  std::string body(len, '\0');
  for (size_t i = 0; i < len; ++i) body[i] = static_cast<char>('a' + i % 26);
  write_file(body);
  skgmsmr_ctx ctx = initialised();
  void *addr = nullptr;
  ASSERT_EQ(run(&ctx, SKGMSMR_OP_ATTACH, len, nullptr, nullptr, SKGMSMR_MODE_READ, &addr).rc,
            SKGMSMR_OK);
  auto read = [&](size_t offset, size_t n, std::string *out = nullptr, const void *at = nullptr,
                  const skgmsmr_ctx *via = nullptr) {
    Outcome o{0, dirty_err()};
    std::string buf(n, '\xEE');  // not what a read gives: every byte it leaves shows
    o.rc = skgmsmr_read(&o.err, via ? via : &ctx, at ? at : addr, len, offset, buf.data(), n);
    if (out) *out = buf;
    return o;
  };
  std::string got;
  Outcome o = read(0, len, &got);
  ASSERT_EQ(o.rc, SKGMSMR_OK);
  EXPECT_EQ(o.err.code, 0);
  EXPECT_EQ(got, body);
  EXPECT_EQ(read(len - 7, 7, &got).rc, SKGMSMR_OK);
  EXPECT_EQ(got, body.substr(len - 7));
  EXPECT_EQ(read(len, 0).rc, SKGMSMR_OK);

  struct Refused {
    const char *name;
    size_t offset, n;
    const void *at;
    bool bad_handle;
    const char *call, *loc;
  } refused[] = {
      {"one byte past the end", len - 7, 8, nullptr, false, "skgmsmr_read", "sskgmsmr_18"},
      {"offset past the end", len + 1, 0, nullptr, false, "skgmsmr_read", "sskgmsmr_18"},
      {"length that wraps", 10, SIZE_MAX, nullptr, false, "skgmsmr_read", "sskgmsmr_18"},
      {"no mapping", 0, 1, MAP_FAILED, false, "skgmsmr_read", "sskgmsmr_18"},
      {"handle not initialised", 0, 1, nullptr, true, "invalid skgmsmr_ctx", "sskgmsmr_2"},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.name);
    skgmsmr_ctx fresh{};
    Outcome f{0, dirty_err()};
    char one = 0;
    f.rc = skgmsmr_read(&f.err, r.bad_handle ? &fresh : &ctx, r.at ? r.at : addr, len, r.offset,
                        r.n == SIZE_MAX ? nullptr : &one, r.n);
    expect_fail(f, -1, 0, r.call, r.loc);
  }

  // rewritten in place, same length: the mapping shows the new bytes
  write_file(std::string(len, 'N'));
  EXPECT_EQ(read(page + 3, 4, &got).rc, SKGMSMR_OK);
  EXPECT_EQ(got, "NNNN");
  // cut to a page and ten bytes: what it still holds reads as ever; a read
  // that meets its end fails, also inside the page that holds its last
  // byte, where the mapping shows zeros the file never held
  ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(page + 10)), 0);
  EXPECT_EQ(read(page + 6, 4, &got).rc, SKGMSMR_OK);
  EXPECT_EQ(got, "NNNN");
  for (const size_t at : {page + 9, page + 10, page + 11, 2 * page + 1}) {
    SCOPED_TRACE(at);
    expect_fail(read(at, 2), -2, ENXIO, "read", "sskgmsmr_17", "file shorter than the mapping");
  }
  expect_fail(read(page - 1, page + 2), -2, ENXIO, "read", "sskgmsmr_17",
              "file shorter than the mapping");
  // rewritten in place shorter still, then cut to nothing
  write_file("short");
  EXPECT_EQ(read(0, 5, &got).rc, SKGMSMR_OK);
  EXPECT_EQ(got, "short");
  ASSERT_EQ(truncate(path_.c_str(), 0), 0);
  expect_fail(read(0, 1), -2, ENXIO, "read", "sskgmsmr_17", "file shorter than the mapping");
  // a NULL record is allowed here too: the result alone reports the fault
  char lost = 0;
  EXPECT_EQ(skgmsmr_read(nullptr, &ctx, addr, len, 0, &lost, 1), SKGMSMR_FAIL);
  // grown back: readable again, with a NULL record too
  write_file(body);
  EXPECT_EQ(read(2 * page, 3, &got).rc, SKGMSMR_OK);
  EXPECT_EQ(got, body.substr(2 * page, 3));
  EXPECT_EQ(skgmsmr_read(nullptr, &ctx, addr, len, 2 * page + 1, &lost, 1), SKGMSMR_OK);
  EXPECT_EQ(lost, body[2 * page + 1]);
  // a page of the mapping unmapped here: nothing is loaded from the
  // mapping, so it reads as the file holds it: its bytes, and the loss past
  // a cut end
  ASSERT_EQ(munmap(static_cast<char *>(addr) + page, page), 0);
  EXPECT_EQ(read(page + 1, 3, &got).rc, SKGMSMR_OK);
  EXPECT_EQ(got, body.substr(page + 1, 3));
  ASSERT_EQ(truncate(path_.c_str(), static_cast<off_t>(page + 10)), 0);
  EXPECT_EQ(read(page + 8, 2, &got).rc, SKGMSMR_OK);
  EXPECT_EQ(got, body.substr(page + 8, 2));
  expect_fail(read(page + 8, 4), -2, ENXIO, "read", "sskgmsmr_17",
              "file shorter than the mapping");
  // a descriptor that cannot be read (a directory's in the handle): the
  // pread's error
  skgmsmr_ctx dir = ctx;
  dir.fd = open(home_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir.fd, 0);
  o = read(0, 1, nullptr, nullptr, &dir);
  expect_fail(o, -2, EISDIR, "pread", "sskgmsmr_17");
  close(dir.fd);
  munmap(addr, len);
  close(ctx.fd);
}

Outcome run_fd(skgmsmr_ctx *ctx, uint32_t op, int fd, size_t length, const char *home,
               const char *sid, int mode, void **addr) {
  Outcome o{0, dirty_err()};
  o.rc = skgmsmr_opfd(&o.err, ctx, op, fd, length, home, sid, mode, addr);
  return o;
}

// The status of the file open at fd.
struct stat status_of(int fd) {
  struct stat st{};
  EXPECT_EQ(fstat(fd, &st), 0) << strerror(errno);
  return st;
}

// Create and attach on the caller's descriptor change and map the file it
// has open, never the one the path names: here the caller's file has been
// renamed away and another put at the path, which keeps its bytes, mode and
// length. The handle holds a duplicate of the descriptor: detach closes the
// duplicate, the caller's stays open; create's write lock is released.
TEST_F(Region, CreateAndAttachOnADescriptorChangeThatFileOnly) {
  for (const uint32_t op : {SKGMSMR_OP_CREATE, SKGMSMR_OP_ATTACH}) {
    SCOPED_TRACE(op == SKGMSMR_OP_CREATE ? "create" : "attach");
    write_file(std::string(op == SKGMSMR_OP_CREATE ? 100 : kLen, 'c'));
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string moved = home_ + "/dbs/moved.dat";
    ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
    const std::string other(3000, 'o');
    write_file(other);
    ASSERT_EQ(chmod(path_.c_str(), 0604), 0);
    skgmsmr_ctx ctx = initialised();
    void *addr = nullptr;
    Outcome o = run_fd(&ctx, op, fd, kLen, nullptr, nullptr, SKGMSMR_MODE_RW, &addr);
    ASSERT_EQ(o.rc, SKGMSMR_OK) << o.err.call << " " << o.err.location << " " << o.err.other;
    EXPECT_NE(ctx.fd, fd) << "a duplicate";
    EXPECT_EQ(status_of(ctx.fd).st_ino, status_of(fd).st_ino);
    static_cast<char *>(addr)[10] = 'Q';
    char c = 0;
    ASSERT_EQ(pread(fd, &c, 1, 10), 1);
    EXPECT_EQ(c, 'Q') << "the mapping is the caller's file";
    if (op == SKGMSMR_OP_CREATE) {
      const struct stat st = status_of(fd);
      EXPECT_EQ(st.st_size, static_cast<off_t>(kLen));
      EXPECT_EQ(st.st_mode & 07777, 0660u);
      const unsigned char *p = static_cast<const unsigned char *>(addr);
      EXPECT_EQ(std::vector<unsigned char>(p + 11, p + kLen),
                std::vector<unsigned char>(kLen - 11, 0));
      EXPECT_TRUE(lock_free_for_others(moved));
    }
    EXPECT_TRUE(read_file(path_) == other) << "the file at the path as it was";
    struct stat at_path;
    ASSERT_EQ(stat(path_.c_str(), &at_path), 0);
    EXPECT_EQ(at_path.st_mode & 07777, 0604u);
    ASSERT_EQ(run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr).rc, SKGMSMR_OK);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    close(fd);
    unlink(moved.c_str());
  }
}

// The descriptor entry's refusals: the handle's checks and an operation
// other than create or attach (the record untouched) as skgmsmr_op's; a
// name that does not fit as the path entry's, before anything is
// duplicated; a descriptor that is not open; one of a FIFO or a device,
// which is refused by what fstat shows and left as it was; an attach of a
// file shorter than the mapping.
TEST_F(Region, DescriptorEntryRefusals) {
  const std::string fifo = home_ + "/dbs/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
  const int fifo_fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_fd, 0) << strerror(errno);
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  write_file(std::string(100, 's'));
  const int short_fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(short_fd, 0);
  const std::string huge(600, 'h');
  const std::string not_regular = info_of("not a regular file: ", path_);
  const struct {
    const char *what;
    uint32_t magic, op;
    int fd;
    const char *home;
    int rc, code, oserr;
    const char *call, *loc;
    std::string info;
  } cases[] = {
      {"fresh handle", 0, SKGMSMR_OP_CREATE, short_fd, nullptr, SKGMSMR_FAIL, -1, 0,
       "invalid skgmsmr_ctx", "sskgmsmr_2", ""},
      {"detach", SKGMSMR_MAGIC, SKGMSMR_OP_DETACH, short_fd, nullptr, SKGMSMR_BADOP, 0, 0, "", "", ""},
      {"delete", SKGMSMR_MAGIC, SKGMSMR_OP_DELETE, short_fd, nullptr, SKGMSMR_BADOP, 0, 0, "", "", ""},
      {"path too long", SKGMSMR_MAGIC, SKGMSMR_OP_CREATE, short_fd, huge.c_str(), SKGMSMR_FAIL, -2,
       ENAMETOOLONG, "open", "sskgmsmr_7",
       info_of("path too long (616 characters, at most 512): ", huge + "/dbs/hc_vzdb.dat")},
      {"not open", SKGMSMR_MAGIC, SKGMSMR_OP_ATTACH, -1, nullptr, SKGMSMR_FAIL, -2, EBADF, "dup",
       "sskgmsmr_7", ""},
      {"fifo, create", SKGMSMR_MAGIC, SKGMSMR_OP_CREATE, fifo_fd, nullptr, SKGMSMR_FAIL, -1, 0,
       "fstat", "sskgmsmr_19", not_regular},
      {"device, attach", SKGMSMR_MAGIC, SKGMSMR_OP_ATTACH, null_fd, nullptr, SKGMSMR_FAIL, -1, 0,
       "fstat", "sskgmsmr_19", not_regular},
      {"short file, attach", SKGMSMR_MAGIC, SKGMSMR_OP_ATTACH, short_fd, nullptr, SKGMSMR_FAIL, -2,
       ENXIO, "mmap", "sskgmsmr_13", "file shorter than the mapping"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    skgmsmr_ctx ctx{c.magic, 0, 0};
    void *addr = nullptr;
    Outcome o = run_fd(&ctx, c.op, c.fd, kLen, c.home, nullptr, SKGMSMR_MODE_RW, &addr);
    if (c.rc == SKGMSMR_BADOP) {
      EXPECT_EQ(o.rc, SKGMSMR_BADOP);
      const slos_error before = dirty_err();
      EXPECT_EQ(memcmp(&o.err, &before, sizeof before), 0);
    } else {
      expect_fail(o, c.code, c.oserr, c.call, c.loc, c.info.c_str());
    }
    if (ctx.fd > 0) close(ctx.fd);
  }
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the FIFO as it was";
  EXPECT_EQ(status_of(short_fd).st_size, 100) << "the short file as it was";
  close(fifo_fd);
  close(null_fd);
  close(short_fd);
}

// Under a filter that kills at process_vm_readv (or refuses prctl too, so
// that no read can tell it runs under one; or kills at every call that a
// copy of memory by the kernel would make, as a service that denies
// systemd's @ipc and @process groups does), a region's reads give what they
// give without one: the file whole, what a cut file still holds, the
// file's loss past its end.
TEST_F(Region, ReadsUnderAFilterThatKillsAtProcessVmReadv) {
  using namespace syscall_faults;
  SKIP_WITHOUT_FILTERS();
  static const std::vector<Rule> filters[] = {
      {{kProcessVmReadv, kKillProcess}},
      {{kPrctl, answer(EPERM)}, {kProcessVmReadv, kKillProcess}},
      {{kPrctl, kKillProcess}, {kPipe2, kKillProcess}, {kProcessVmReadv, kKillProcess}},
  };
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t len = 2 * page;
  static std::string body;
  body.assign(len, '\0');
  for (size_t i = 0; i < len; ++i) body[i] = static_cast<char>('a' + i % 26);
  for (const std::vector<Rule> &rules : filters) {
    write_file(body);
    static const std::vector<Rule> *now;
    now = &rules;
    static std::string path;
    path = path_;
    IN_CHILD({
      skgmsmr_ctx ctx = initialised();
      void *addr = nullptr;
      CHILD_CHECK(run(&ctx, SKGMSMR_OP_ATTACH, len, nullptr, nullptr, SKGMSMR_MODE_READ, &addr)
                      .rc == SKGMSMR_OK);
      CHILD_CHECK(install_filter(filter_of(*now)));
      std::string got(len, '\xEE');
      slos_error err = dirty_err();
      CHILD_CHECK(skgmsmr_read(&err, &ctx, addr, len, 0, got.data(), len) == SKGMSMR_OK);
      CHILD_CHECK(got == body && err.code == 0);
      CHILD_CHECK(truncate(path.c_str(), static_cast<off_t>(page + 10)) == 0);
      char tail[4];
      memset(tail, 0xEE, sizeof tail);
      CHILD_CHECK(skgmsmr_read(&err, &ctx, addr, len, page + 8, tail, 2) == SKGMSMR_OK);
      CHILD_CHECK(memcmp(tail, body.data() + page + 8, 2) == 0);
      CHILD_CHECK(skgmsmr_read(&err, &ctx, addr, len, page + 8, tail, 4) == SKGMSMR_FAIL);
      CHILD_CHECK(err.oserr == ENXIO && strcmp(err.location, "sskgmsmr_17") == 0);
      CHILD_CHECK(truncate(path.c_str(), 0) == 0);
      memset(tail, 0xEE, sizeof tail);
      CHILD_CHECK(skgmsmr_read(&err, &ctx, addr, len, 1, tail, 2) == SKGMSMR_FAIL);
      CHILD_CHECK(err.oserr == ENXIO && strcmp(err.location, "sskgmsmr_17") == 0);
    });
  }
}

// A sandbox may answer pread however it likes: a read whose preads are all
// interrupted fails with EINTR after a bounded number of tries rather than
// spinning; one answered 0 (no byte, as at the file's end) is the file's
// loss, never zeros; any other error is the pread's.
TEST_F(Region, ReadsUnderASandboxThatAnswersPread) {
  struct Case {
    const char *name;
    int answer;
    int oserr;
    const char *call, *info;
  };
  static const Case cases[] = {
      {"interrupted", EINTR, EINTR, "pread", ""},
      {"answered 0", 0, ENXIO, "read", "file shorter than the mapping"},
      {"refused", EACCES, EACCES, "pread", ""},
  };
  SKIP_WITHOUT_FILTERS();
  write_file(std::string(kLen, 'x'));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    static const Case *now;
    now = &c;
    IN_CHILD({
      skgmsmr_ctx ctx = initialised();
      void *addr = nullptr;
      CHILD_CHECK(run(&ctx, SKGMSMR_OP_ATTACH, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr)
                      .rc == SKGMSMR_OK);
      CHILD_CHECK(fail_call(__NR_pread64, now->answer));
      char got[8];
      slos_error err = dirty_err();
      CHILD_CHECK(skgmsmr_read(&err, &ctx, addr, kLen, 1, got, sizeof got) == SKGMSMR_FAIL);
      CHILD_CHECK(err.code == -2 && err.oserr == now->oserr);
      CHILD_CHECK(strcmp(err.call, now->call) == 0 && strcmp(err.location, "sskgmsmr_17") == 0);
      CHILD_CHECK(strcmp(err.other, now->info) == 0);
    });
  }
}

TEST_F(Region, DetachFailures) {
  write_file(std::string(kLen, 'x'));
  skgmsmr_ctx ctx = initialised();
  void *addr = nullptr;
  ASSERT_EQ(run(&ctx, SKGMSMR_OP_ATTACH, kLen, nullptr, nullptr, SKGMSMR_MODE_READ, &addr).rc,
            SKGMSMR_OK);
  void *bad = reinterpret_cast<void *>(1);
  expect_fail(run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &bad), -2, EINVAL, "munmap",
              "sskgmsmr_15");
  ASSERT_EQ(run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr).rc, SKGMSMR_OK);

  // A second detach must not close a descriptor that was opened since and
  // got the same number.
  int other = open("/dev/null", O_RDONLY);
  ASSERT_GE(other, 0);
  expect_fail(run(&ctx, SKGMSMR_OP_DETACH, kLen, nullptr, nullptr, 0, &addr), -2, EBADF, "close",
              "sskgmsmr_16");
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  close(other);
}

}  // namespace
