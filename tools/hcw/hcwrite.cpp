// hcwrite: writes an instance health file <home>/dbs/hc_<sid>.dat in the
// 64-bit or the 32-bit layout, the way an instance does: through the region
// file service (create, or attach for --update), then the fields through the
// mapping.
//
//   hcwrite [--home DIR] [--sid NAME] [--width 64|32] [--update]
//           [--magic N] [--magic2 N] [--version N] [--flags N] [--ready 0|1]
//           [--index N] [--pid N [--stime N]] [--record K=V,V,...]...
//           [--truncate BYTES] [--wait SECONDS]
//   hcwrite --help
//
//   --home, --sid   default: VIRUZE_HOME and VIRUZE_SID (without either: bad
//                   usage)
//   --width         the layout; default: this build's word size
//   --update        change only the fields given, in an existing file; without
//                   it the file is created anew, zeroed, of the layout's
//                   length, with magics 63044, version vsnnum, flags 8
//                   (ready), index 0, and every event of every record in
//                   state 1 (supported, not set)
//   --flags         the whole flags word; --ready then sets or clears bit 3
//   --pid           the instance process; its start time is --stime, or, when
//                   that is not given, the process's own start time as the
//                   probe reads it (the process must be alive)
//   --record        state bytes of record K (0 to 9, or "all") for events 0,
//                   1, ... (at most 15 values, 0 to 255: 0 not supported,
//                   2 set, any other value not set); the events after the
//                   last value keep their state; repeatable, applied in order
//   --truncate      cut (or extend) the file to BYTES after writing
//   --wait          how long a run waits for another run of hcwrite that is
//                   writing the file, in seconds (default 5, at most 3600)
// Numbers are decimal, or hexadecimal with 0x. Exit 0, 1 on failure (with a
// message naming the file and the system's reason), 2 on bad usage (the
// reason, then the usage line).
//
// One run at a time on a file: each run (create and update, either layout)
// holds an exclusive flock(2) of the file from before it changes anything
// of it until its result is on the disk, or its failure's undo is done. A
// run that finds the file locked waits for at most --wait seconds and then
// fails, "hcwrite: FILE is being written by another run", having changed
// nothing; once it holds the lock it works on the file its path names then
// (another run may have put its new file there meanwhile). Every change the
// run makes, its own and the region service's on its behalf, goes to the
// file it holds the lock of: it opens the file once, locks that descriptor
// and hands it to the service (skgmsmr_opfd), which never opens the file
// again by its path; so a file renamed onto the path meanwhile, another
// run's among them, is never touched. A create where no file is makes its
// new file without a name (or under a temporary name, .hcwrite-XXXXXX,
// where the file system has no unnamed files or /proc is missing), locked
// from the start, does its whole work on it and puts it on the disk, and
// only then links it at its path: a half-made file is never seen there,
// and a create that fails leaves nothing there. Of two creates the first to
// link wins; the other, finding the path taken, starts again (within
// --wait) on the file there, under its lock. Until that first link no file
// is at the path for another run to wait for: an update started meanwhile
// fails as where no file is. Nothing is ever removed by
// name but a run's own temporary name. A stopped run keeps its lock; a
// killed one frees it at once. The instance's own stores through its
// mapping and the probe's reads take no lock.
//
// The file is created through the region-file service, as an instance
// creates it: in place, through a symbolic link at its path (a new file is
// linked where the link leads). Everything that can be refused is checked
// before the file is changed, a path that names anything but a regular
// file among it (a folder, a FIFO, a device), a file the run would grow
// past the file-size limit (ulimit -f), a create
// whose user may not give the file its mode (asked without changing it),
// and room on the file system for the blocks of the layout's length: they
// are allocated before any field is written (through fallocate, which
// changes neither the file's length nor a byte of it; on a file system that
// cannot allocate ahead, by writing each page of the layout through a
// mapping with the value it holds, after a create has grown a shorter file
// to the layout's length, which it cuts back when it finds no room), so
// that a full file system (or a quota) fails the run with a message
// ("allocate FILE: No space left on device") instead of a SIGBUS in the
// middle of it (a file system that gives a page its blocks only on its way
// to the disk, NFS or FUSE, finds no room at the run's sync instead: "sync
// FILE: ..."). A run refused at any of these steps leaves an earlier file's
// length, bytes, mode and blocks as they were. An update writes no byte but
// those of the fields it is given: what another writer (a running instance)
// stores in the file meanwhile stays. A file cut short meanwhile (by a
// process that is not a run of hcwrite) ends the run with a message and
// exit code 1, whether a write through the mapping faults or, past the
// file's end within the mapping's last page, is lost, also where the cut
// comes after the last field (the length is looked at again after the
// sync); the file stays as that process left it. A file that was there
// is written in place and stays. A new file is made under any umask (the
// run writes it through the descriptor it made it with) and ends with the
// service's mode, 0660. A run that clears the ready flag
// clears it before any other field changes; one that sets it sets it last,
// once every field it vouches for is in place. The file (and, after a
// create, its folder) is on the disk before the run reports success; a
// folder that cannot be synced because this user may not read it, or whose
// file system has no sync for folders, is no failure; a folder's sync that
// fails writing, or a folder that cannot be opened for it for want of a
// descriptor or memory, fails the run with the file whole in its place.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gimh_region.h"
#include "skgmsmr.h"
#include "skgp.h"
#include "toolfiles.h"
#include "toolmain.h"
#include "vsnnum.h"

namespace {

using toolmain::kExitFail;
using toolmain::kExitUsage;

// How long a run waits for the lock of another run on the file (--wait),
// and how often it asks for it meanwhile.
constexpr int kDefaultWaitSeconds = 5;
constexpr int kMaxWaitSeconds = 3600;
constexpr useconds_t kLockPollMicros = 10000;

struct RecordEdit {
  int record;  // -1: all
  std::vector<uint8_t> states;
};

struct Options {
  const char *home = nullptr;
  const char *sid = nullptr;
  int width = static_cast<int>(sizeof(void *) * 8);
  bool update = false;
  std::optional<uint16_t> magic, magic2, flags;
  std::optional<uint32_t> version;
  std::optional<bool> ready;
  std::optional<uint8_t> index;
  std::optional<int32_t> pid;
  std::optional<int64_t> stime;
  std::vector<RecordEdit> records;
  std::optional<long long> truncate;
  int wait_seconds = kDefaultWaitSeconds;
};

constexpr char kUsage[] =
    "usage: hcwrite [--home DIR] [--sid NAME] [--width 64|32] [--update] [--magic N]\n"
    "               [--magic2 N] [--version N] [--flags N] [--ready 0|1] [--index N]\n"
    "               [--pid N [--stime N]] [--record K=V,...]... [--truncate BYTES]\n"
    "               [--wait SECONDS]\n";

// Any state byte but these two reads as "not set"; this is the one an
// instance writes for a supported event that is not set.
constexpr uint8_t kStateNotSet = 1;
static_assert(kStateNotSet != GIMH_STATE_UNSUPPORTED && kStateNotSet != GIMH_STATE_SET);

[[noreturn]] void usage(const char *why) {
  fprintf(stderr, "hcwrite: %s\n", why);
  fputs(kUsage, stderr);
  exit(kExitUsage);
}

[[noreturn]] void help() {
  fputs(kUsage, stdout);
  fputs("\n"
        "Writes the health file <VIRUZE_HOME>/dbs/hc_<VIRUZE_SID>.dat as an instance would.\n"
        "\n"
        "  --home DIR, --sid NAME  the file's home and instance; default: VIRUZE_HOME and\n"
        "                          VIRUZE_SID (one of the two must give each)\n"
        "  --width 64|32           the layout (the instance's word size); default: this\n"
        "                          program's\n"
        "  --update                change only the fields given, in an existing file;\n"
        "                          without it the file is made anew: magics 63044, the\n"
        "                          client's version, ready, record 0 current, and every\n"
        "                          event of every record 1 (supported, not set)\n"
        "  --magic N, --magic2 N   the two magics\n"
        "  --version N             the version word\n"
        "  --flags N               the whole flags word\n"
        "  --ready 0|1             clear or set the ready flag (bit 3)\n"
        "  --index N               the current record\n"
        "  --pid N                 the instance process; its start time is read from\n"
        "                          /proc (the process must be alive) unless --stime N\n"
        "                          gives it\n"
        "  --record K=V,...        the states of record K (0 to 9, or all) for events 0,\n"
        "                          1, ... in order: 0 not supported, 1 not set, 2 set;\n"
        "                          events after the last value keep their state;\n"
        "                          repeatable. Events: 0 Abnormal Termination, 1 Instance\n"
        "                          Shutdown, 8 Instance Restart, 9 Open, 10 Mounted\n"
        "                          (Closed), ... 14\n"
        "  --truncate BYTES        cut (or extend) the file to BYTES after writing\n"
        "  --wait SECONDS          how long to wait while another run writes the file\n"
        "                          (default 5; then: \"FILE is being written by another\n"
        "                          run\", exit code 1)\n"
        "  --help                  this text\n"
        "\n"
        "Numbers are decimal, or hexadecimal after 0x. Exit code 0, 1 when the file\n"
        "cannot be written, 2 for bad usage.\n",
        stdout);
  exit(0);
}

// A whole number in [lo, hi]: decimal, or hexadecimal after 0x.
long long number(std::string_view text, long long lo, long long hi, const char *what) {
  std::string s(text);
  const char *p = s.c_str();
  int base = 10;
  bool neg = *p == '-';
  const char *digits = neg ? p + 1 : p;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) base = 16;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(p, &end, base);
  if (s.empty() || errno != 0 || end == p || *end != '\0' || v < lo || v > hi) {
    std::string why = std::string("bad ") + what + ": " + s;
    usage(why.c_str());
  }
  return v;
}

RecordEdit record_edit(std::string_view arg) {
  size_t eq = arg.find('=');
  if (eq == std::string_view::npos) usage("--record needs K=V,...");
  RecordEdit e;
  std::string_view k = arg.substr(0, eq);
  e.record = k == "all" ? -1 : static_cast<int>(number(k, 0, GIMH_NRECORDS - 1, "record"));
  std::string_view rest = arg.substr(eq + 1);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    e.states.push_back(static_cast<uint8_t>(number(rest.substr(0, comma), 0, 255, "state")));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (e.states.empty() || e.states.size() > GIMH_NEVENTS) usage("--record takes 1 to 15 states");
  return e;
}

Options parse(int argc, char **argv) {
  static constexpr std::string_view kValued[] = {
      "--home",  "--sid",   "--width", "--magic", "--magic2", "--version", "--flags",
      "--ready", "--index", "--pid",   "--stime", "--record", "--truncate", "--wait"};
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") help();
    if (a == "--update") {
      o.update = true;
      continue;
    }
    bool valued = false;
    for (std::string_view k : kValued) valued = valued || a == k;
    if (!valued) usage(("unknown option " + std::string(a)).c_str());
    if (i + 1 >= argc) usage((std::string(a) + " needs a value").c_str());
    const char *v = argv[++i];
    if (a == "--home") o.home = v;
    else if (a == "--sid") o.sid = v;
    else if (a == "--width") {
      o.width = static_cast<int>(number(v, 0, 64, "width"));
      if (o.width != 64 && o.width != 32) usage("--width is 64 or 32");
    } else if (a == "--magic") o.magic = static_cast<uint16_t>(number(v, 0, UINT16_MAX, "magic"));
    else if (a == "--magic2") o.magic2 = static_cast<uint16_t>(number(v, 0, UINT16_MAX, "magic"));
    else if (a == "--version") o.version = static_cast<uint32_t>(number(v, 0, UINT32_MAX, "version"));
    else if (a == "--flags") o.flags = static_cast<uint16_t>(number(v, 0, UINT16_MAX, "flags"));
    else if (a == "--ready") o.ready = number(v, 0, 1, "ready") == 1;
    else if (a == "--index") o.index = static_cast<uint8_t>(number(v, 0, UINT8_MAX, "index"));
    else if (a == "--pid") o.pid = static_cast<int32_t>(number(v, INT32_MIN, INT32_MAX, "pid"));
    else if (a == "--stime") o.stime = number(v, INT64_MIN, INT64_MAX, "start time");
    else if (a == "--record") o.records.push_back(record_edit(v));
    else if (a == "--wait") o.wait_seconds = static_cast<int>(number(v, 0, kMaxWaitSeconds, "wait"));
    else o.truncate = number(v, 0, INT64_MAX, "length");
  }
  if (o.stime && !o.pid) usage("--stime needs --pid");
  if (o.width == 32 && o.stime && (*o.stime < INT32_MIN || *o.stime > INT32_MAX))
    usage("the 32-bit layout holds a 32-bit start time");
  return o;
}

// The folder and the name of a create's new file (NewFile) while it has a
// temporary one there, to be removed when the run fails: the folder's
// descriptor (-1 when there is none) and the name. Removed through the
// folder's descriptor, so that only this run's own name goes, wherever the
// folder's path leads meanwhile.
constexpr char kTemporaryPattern[] = ".hcwrite-XXXXXX";
struct Temporary {
  int dir = -1;
  char name[sizeof kTemporaryPattern] = {};
};
Temporary g_temporary;

// Removes the temporary name of this run's new file; nothing when it has
// none (made without a name, linked, or none made). Safe in a signal
// handler: it only reads g_temporary and makes async-signal-safe calls.
void remove_made() {
  if (g_temporary.dir >= 0) unlinkat(g_temporary.dir, g_temporary.name, 0);
}

// An earlier file that a create's allocation grows to the layout's length
// (where the file system cannot allocate ahead): its descriptor, its length
// before, and the length it was grown to. Set from the growth to the end of
// the allocation, which the run makes holding the file's lock, so that no
// other run of hcwrite changes the file meanwhile; fd -1 at any other time.
struct Grown {
  int fd = -1;
  off_t before = 0;
  off_t grown = 0;
};
Grown g_grown;

// Cuts an earlier file back to its length when this run's allocation grew
// it and fails before it is done; a file that no longer has the length it
// was grown to (cut by a process that is not a run of hcwrite) is left as
// that process left it. Safe in a signal handler: it only reads g_grown and
// makes async-signal-safe calls.
void undo_growth() {
  struct stat st;
  if (g_grown.fd >= 0 && fstat(g_grown.fd, &st) == 0 && st.st_size == g_grown.grown) {
    const int ignored = ftruncate(g_grown.fd, g_grown.before);
    (void)ignored;
  }
}

// The mode of an earlier file when a create's allocation began: its
// descriptor (-1 outside the allocation) and its mode bits. The allocation
// may change them though it fails: a fallocate (ext4), a growth or a cut
// (ftruncate) by a process without CAP_FSETID drops a set-user-ID bit, and
// a set-group-ID bit as well where the group may execute the file or the
// process is not of the file's group.
struct ModeFound {
  int fd = -1;
  mode_t mode = 0;
};
ModeFound g_mode_found;

// Gives an earlier file whose create's allocation failed the mode it had
// when the allocation began, when that changed. The kernel keeps a
// set-group-ID bit only for a process of the file's group or with
// CAP_FSETID: without either it stays dropped. Safe in a signal handler:
// it only reads g_mode_found and makes async-signal-safe calls.
void undo_mode() {
  struct stat st;
  if (g_mode_found.fd >= 0 && fstat(g_mode_found.fd, &st) == 0 &&
      (st.st_mode & 07777) != g_mode_found.mode) {
    const int ignored = fchmod(g_mode_found.fd, g_mode_found.mode);
    (void)ignored;
  }
}

[[noreturn]] void fail_exit() {
  remove_made();
  undo_growth();
  undo_mode();
  exit(kExitFail);
}

// What a fault of a write through the mapping prints; set before the
// mapping is made.
std::string g_fault_message;

// An allocation through a mapping under way (allocate_by_touching): the
// file's descriptor (-1 when none is under way), the bytes it touches, and
// what a fault then prints while the file still holds them (no room for a
// page); a file cut short meanwhile faults with g_fault_message.
struct Touching {
  int fd = -1;
  off_t span = 0;
  std::string no_room_message;
};
Touching g_touching;

// The file whose fields are being written through the service's mapping:
// its descriptor (-1 before), and the layout's length.
struct Filling {
  int fd = -1;
  off_t span = 0;
};
Filling g_filling;

// Whether the file open at fd is shorter than span: cut short meanwhile, by
// another process. Safe in a signal handler.
bool cut_short(int fd, off_t span) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size < span;
}

// A write through the mapping that found no room for its page (or a file
// cut short meanwhile) raises SIGBUS: the run fails with a message instead.
// The file's length is looked at before undo_growth may cut it. A file cut
// short while its fields are written is left as the process that cut it
// left it: another process has written it since. A new file's temporary
// name goes in any case (the file was never at its path).
void on_mapping_fault(int) {
  const bool no_room = g_touching.fd >= 0 && !cut_short(g_touching.fd, g_touching.span);
  const std::string &message = no_room ? g_touching.no_room_message : g_fault_message;
  remove_made();
  if (g_filling.fd < 0 || !cut_short(g_filling.fd, g_filling.span)) {
    undo_growth();
    undo_mode();
  }
  const ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(kExitFail);
}

[[noreturn]] void fail(const std::string &what, const slos_error &err) {
  fprintf(stderr, "hcwrite: %s: %s failed at %s", what.c_str(), err.call, err.location);
  if (err.oserr != 0) fprintf(stderr, ": %s", strerror(err.oserr));
  if (err.other[0] != '\0') fprintf(stderr, " (%s)", err.other);
  fprintf(stderr, "\n");
  fail_exit();
}

// The health file as the region-file service names it, <home>/dbs/hc_<sid>.dat,
// with the home and the instance from the options or else from VIRUZE_HOME
// and VIRUZE_SID (as it translates "?" and "@"); refused when either is
// missing.
std::string health_file(const Options &o) {
  const char *home = o.home ? o.home : getenv("VIRUZE_HOME");
  const char *sid = o.sid ? o.sid : getenv("VIRUZE_SID");
  if (home == nullptr || *home == '\0') usage("no home: give --home DIR or set VIRUZE_HOME");
  if (sid == nullptr || *sid == '\0') usage("no instance: give --sid NAME or set VIRUZE_SID");
  return std::string(home) + "/dbs/hc_" + sid + ".dat";
}

// The start time of a live process, looked up as the probe does.
int64_t live_start_time(int32_t pid) {
  static skgp_ops ops{};
  static skgp_ctx ctx;
  slos_error err{};
  if (!skgpinit(&err, &ctx, &ops, nullptr, 0)) fail("process services", err);
  skgp_pid p{};
  p.pid = pid;
  err = slos_error{};
  if (!skgpstime(&err, &ctx, &p)) {
    fprintf(stderr, "hcwrite: no start time for process %d (give --stime)\n", static_cast<int>(pid));
    fail("start time", err);
  }
  return p.stime;
}

// Where a test build may hold a run (see test_stop), and the name a test
// reads of each.
enum class Stop {
  kWork,         // "work": after each group of fields, before an allocation
                 // through the mapping
  kBeforeSync,   // "before-sync": every field and the length in place
  kFoundLocked,  // "found-locked": the first time the run finds the file
                 // locked by another run, before it waits
  kBeforeLock,   // "before-lock": the file open, its lock not yet asked for
                 // (where a create finds no file: before it makes one)
  kBeforeLink,   // "before-link": a create's new file written whole and on
                 // the disk, not yet at its path
  kLinked,       // "linked": a create's new file at its path, its folder
                 // not yet synced
};

#ifdef QEN_TEST_HOOKS
// Test builds: with QEN_TEST_HCWRITE_STOPS set, the run stops itself
// (SIGSTOP) at the points of Stop, so that a test can read the file as a
// probe would in between, change it, or start another run meanwhile: at
// each of them but kBeforeLock, kBeforeLink and kLinked, at kBeforeLock too
// when the variable's value holds the word "lock", and at kBeforeLink and
// kLinked when it holds "link". With QEN_TEST_HCWRITE_STOP_LOG naming a
// file, the run adds the stop's name to it, a line each, before it stops.
// With QEN_TEST_HCWRITE_NO_TMPFILE set, a create makes its new file as on a
// file system without unnamed files (make_new).
void test_stop(Stop at = Stop::kWork) {
  static constexpr const char *kNames[] = {"work\n",         "before-sync\n", "found-locked\n",
                                           "before-lock\n",  "before-link\n", "linked\n"};
  static_assert(std::size(kNames) == static_cast<size_t>(Stop::kLinked) + 1,
                "a name for each stop, in Stop's order");
  const char *stops = getenv("QEN_TEST_HCWRITE_STOPS");
  const bool linking = at == Stop::kBeforeLink || at == Stop::kLinked;
  if (stops == nullptr || (at == Stop::kBeforeLock && strstr(stops, "lock") == nullptr) ||
      (linking && strstr(stops, "link") == nullptr))
    return;
  if (const char *log = getenv("QEN_TEST_HCWRITE_STOP_LOG"); log != nullptr) {
    const int fd = open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
    const char *name = kNames[static_cast<int>(at)];
    if (fd >= 0 && write(fd, name, strlen(name)) < 0) perror("hcwrite: stop log");
    if (fd >= 0) close(fd);
  }
  raise(SIGSTOP);
}
#else
void test_stop(Stop = Stop::kWork) {}
#endif

// Writes the fields through the mapping; o.stime is set whenever o.pid is.
// The ready flag goes in one store: a new file is not ready until every
// field is in place (its flags are still the service's zero); an update
// that clears the flag clears it before any other field changes, and one
// that sets it sets it after every other. An update that does not give the
// whole flags word (--flags) changes the ready bit alone, in one atomic
// step, and no field but those given: whatever another writer stores
// meanwhile stays.
template <class Region>
void fill(Region *r, const Options &o) {
  std::atomic_ref<uint16_t> flags(r->flags);
  const bool whole = !o.update || o.flags;
  uint16_t word = o.flags ? *o.flags : static_cast<uint16_t>(GIMH_FLG_READY);
  if (o.ready) word = *o.ready ? (word | GIMH_FLG_READY) : (word & ~GIMH_FLG_READY);
  // An existing file's ready flag that the run clears goes first.
  const bool clears = o.update && (whole ? (word & GIMH_FLG_READY) == 0 : o.ready == false);
  const auto write_flags = [&] {
    if (whole)
      flags.store(word, std::memory_order_release);
    else if (o.ready == true)
      flags.fetch_or(GIMH_FLG_READY, std::memory_order_release);
    else if (o.ready == false)
      flags.fetch_and(static_cast<uint16_t>(~GIMH_FLG_READY), std::memory_order_release);
  };
  if (clears) {
    write_flags();
    test_stop();
  }
  if (!o.update) {
    r->magic = GIMH_MAGIC;
    r->magic2 = GIMH_MAGIC;
    r->version = vsnnum;
    // A new file's instance supports every event and has set none; the
    // --record edits below then set (or withdraw) single events.
    for (gimh_record &rec : r->rec) memset(rec.state, kStateNotSet, sizeof rec.state);
  }
  if (o.magic) r->magic = *o.magic;
  if (o.magic2) r->magic2 = *o.magic2;
  if (o.version) r->version = *o.version;
  test_stop();
  if (o.index) r->curidx = *o.index;
  if (o.pid) {
    r->pid.pid = *o.pid;
    r->pid.stime = static_cast<decltype(r->pid.stime)>(*o.stime);
  }
  test_stop();
  for (const RecordEdit &e : o.records)
    for (int k = 0; k < GIMH_NRECORDS; ++k)
      if (e.record < 0 || e.record == k)
        for (size_t n = 0; n < e.states.size(); ++n) r->rec[k].state[n] = e.states[n];
  test_stop();
  if (!clears) {
    write_flags();
    test_stop();
  }
}

// Fails the run with "hcwrite: WHAT FILE: reason" when the file would grow
// past the file-size limit: the first byte written there fails (EFBIG), and
// the service would have given an earlier file its mode by then. size_now:
// the file's length when the run took its lock (0 when none was there).
void check_size_limit(const Options &o, const std::string &file, size_t length, off_t size_now) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const auto over = [&](unsigned long long size) { return size > limit.rlim_cur; };
  // The create writes the layout's last byte; the truncation grows the
  // file from what it will then be.
  const unsigned long long after =
      std::max<unsigned long long>(static_cast<unsigned long long>(size_now), o.update ? 0 : length);
  const char *what = nullptr;
  if (!o.update && over(length))
    what = "create";
  else if (o.truncate && static_cast<unsigned long long>(*o.truncate) > after &&
           over(static_cast<unsigned long long>(*o.truncate)))
    what = "truncate";
  if (what == nullptr) return;
  fprintf(stderr, "hcwrite: %s %s: %s\n", what, file.c_str(), strerror(EFBIG));
  fail_exit();
}

// Allocates the blocks of the first span bytes of the file open at fd,
// those the mapping writes to, without changing its length or a byte of it,
// so that no write through the mapping finds the file system full; false
// (errno set) when there is no room for them, or when the file system
// cannot allocate ahead (EOPNOTSUPP, ENOSYS: see allocate_by_touching).
bool allocate(int fd, off_t span) {
  int rc;
  do rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, span);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool cannot_allocate_ahead(int err) { return err == EOPNOTSUPP || err == ENOSYS; }

[[noreturn]] void allocate_failed(const std::string &file) {
  fprintf(stderr, "hcwrite: allocate %s: %s\n", file.c_str(), strerror(errno));
  fail_exit();
}

// Where the file system cannot allocate ahead: allocates the blocks of the
// first span bytes of the file open at fd and mapped at addr through the
// mapping itself, before any field is written. Each page is written with
// the value it holds (a byte swapped with itself). A file system that gives
// a page its blocks when it is first written through a mapping (ext3, ext2
// through the ext4 driver) raises SIGBUS when it has no room, and the run
// fails with "allocate FILE: No space left on device" (a file found cut
// short by then fails as any write through the mapping does); one that
// allocates only when the page goes to the disk (NFS, FUSE) finds a full
// file system at the run's sync ("sync FILE: ..."). Nothing another writer
// stores is taken back: a swap that finds its byte changed meanwhile writes
// nothing, and the change that it found has given the page its blocks.
void allocate_by_touching(const std::string &file, int fd, void *addr, size_t span) {
  g_touching.no_room_message = "hcwrite: allocate " + file + ": " + strerror(ENOSPC) + "\n";
  g_touching.span = static_cast<off_t>(span);
  g_touching.fd = fd;
  // The handler sees g_touching set for every touch, and reset after.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t at = 0; at < span; at += page) {
    std::atomic_ref<uint8_t> byte(static_cast<uint8_t *>(addr)[at]);
    uint8_t held = byte.load(std::memory_order_relaxed);
    byte.compare_exchange_strong(held, held, std::memory_order_relaxed);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_touching.fd = -1;
}

// An update's allocation, in the file the attach mapped at addr.
void allocate_for_update(const std::string &file, int fd, void *addr, size_t length) {
  if (allocate(fd, static_cast<off_t>(length))) return;
  if (!cannot_allocate_ahead(errno)) allocate_failed(file);
  test_stop();
  allocate_by_touching(file, fd, addr, length);
}

// One run at a time on a file. Each run holds an exclusive flock(2) of the
// health file, on a descriptor of its own, from before it changes anything
// of the file until its result is on the disk or its failure's undo is
// done; the lock goes with the process (its exit, or a kill). It is apart
// from the region service's fcntl locks (on Linux's local file systems),
// which the service takes and gives up inside the run and which any close
// of the file in the process drops. A run that finds the file locked asks
// again every kLockPollMicros, up to its bound (--wait), and then fails
// having changed nothing. What takes no lock stays as it is: an instance's
// own stores through its mapping, and the probe's reads.

// When a run's wait for the lock ends.
class Deadline {
 public:
  explicit Deadline(int seconds) {
    clock_gettime(CLOCK_MONOTONIC, &at_);
    at_.tv_sec += seconds;
  }
  bool passed() const {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > at_.tv_sec || (now.tv_sec == at_.tv_sec && now.tv_nsec >= at_.tv_nsec);
  }

 private:
  timespec at_{};
};

[[noreturn]] void busy(const std::string &file) {
  fprintf(stderr, "hcwrite: %s is being written by another run\n", file.c_str());
  exit(kExitFail);
}

// A new file's mode until the service gives it a health file's: its
// user's alone (the umask may take more; the run writes it through the
// descriptor it was made with).
constexpr mode_t kUserOnly = S_IRUSR | S_IWUSR;
// The links a create follows from the path to the name it makes, at most
// (as many as open(2) follows).
constexpr int kMaxLinkHops = 40;
// Temporary names tried before a create gives up making its new file.
constexpr int kTemporaryTries = 100;

// Where a create makes the file its path names when none is there: the path
// itself, or, where a symbolic link is there, the name its chain of links
// ends at (where open(2) with O_CREAT would make it). Each link is read
// within PATH_MAX bytes; one longer, or a chain longer than kMaxLinkHops,
// ends the walk, and the making then fails as the open would.
std::string where_to_make(const std::string &file) {
  std::string at = file;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char to[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), to, sizeof to);
    if (n < 0 || static_cast<size_t>(n) >= sizeof to) return at;
    at = to[0] == '/' ? std::string(to, static_cast<size_t>(n))
                      : toolfiles::folder_of(at) + std::string(to, static_cast<size_t>(n));
  }
  return at;
}

// A create's new file, made where no file was at its path: the folder it is
// to be linked in (an O_PATH descriptor; -1 when the run made none), its name
// there, and how it is reached for the link: its entry in /proc (a file made
// without a name) or its temporary name (g_temporary).
struct NewFile {
  int dir = -1;
  std::string folder;  // its path, as the run found it ("" for the current one)
  std::string name;
  std::string self;  // "/proc/self/fd/N"; "" under a temporary name
};
NewFile g_new;

// Makes a new file under a temporary name, .hcwrite-XXXXXX, in the folder
// dir, exclusively (O_EXCL: never a file that was there), and records the
// name in g_temporary. Its descriptor, or -1 with errno set.
int make_temporary(int dir, int flags) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The letters are drawn from a linear congruential sequence (Knuth's MMIX
  // constants, its high bits) seeded with the clock and the process id:
  // O_EXCL, not the draw, keeps names apart.
  constexpr uint64_t kDrawMultiplier = 6364136223846793005ULL;
  constexpr uint64_t kDrawIncrement = 1442695040888963407ULL;
  constexpr int kDrawShift = 33;
  constexpr uint64_t kNanosPerSecond = 1000000000;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t draw = static_cast<uint64_t>(now.tv_sec) * kNanosPerSecond +
                  static_cast<uint64_t>(now.tv_nsec) + static_cast<uint64_t>(getpid());
  for (int n = 0; n < kTemporaryTries; ++n) {
    char name[sizeof kTemporaryPattern];
    memcpy(name, kTemporaryPattern, sizeof name);
    for (char *x = strchr(name, 'X'); *x == 'X'; ++x) {
      draw = draw * kDrawMultiplier + kDrawIncrement;
      *x = kLetters[(draw >> kDrawShift) % (sizeof kLetters - 1)];
    }
    const int fd = openat(dir, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, kUserOnly);
    if (fd >= 0) {
      memcpy(g_temporary.name, name, sizeof name);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      g_temporary.dir = dir;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Makes the new file of a create where no file is at its path (where: the
// name it is to have, see where_to_make), already locked: without a name
// (O_TMPFILE) in where's folder, or, on a file system without such files or
// without /proc to link one through (a chroot, a container), under a
// temporary name there. The whole run is made on it; only once it is whole
// and on the disk does link_new put it at its path. Its descriptor (opened
// with flags), or -1 with errno set (the folder missing, or closed to this
// user); g_new says where it goes.
int make_new(const std::string &where, int flags) {
  const std::string folder = toolfiles::folder_of(where);
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_CLOEXEC);
  if (dir < 0) return -1;
  int fd = openat(dir, ".", flags | O_TMPFILE, kUserOnly);
#ifdef QEN_TEST_HOOKS
  if (fd >= 0 && getenv("QEN_TEST_HCWRITE_NO_TMPFILE") != nullptr) {
    close(fd);
    fd = -1;
  }
#endif
  std::string self = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string();
  struct stat entry;
  if (fd >= 0 && stat(self.c_str(), &entry) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    self.clear();
    fd = make_temporary(dir, flags);
  }
  // No other run can reach the file: the lock is free.
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    remove_made();
    g_temporary.dir = -1;
    close(fd);
    errno = err;
    fd = -1;
  }
  if (fd < 0) {
    const int err = errno;
    close(dir);
    errno = err;
    return -1;
  }
  g_new = {dir, folder, where.substr(folder.size()), self};
  return fd;
}

// Forgets the new file's folder and temporary name (removing the name), once
// the file is at its path and its folder synced, or given up.
void forget_new() {
  remove_made();
  g_temporary.dir = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_new.dir >= 0) close(g_new.dir);
  g_new = NewFile{};
}

// The new file's folder is no longer where the run made the file: removed
// (rmdir leaves it no link) or no longer at its path (another folder there,
// or none; an overlay's folder removed keeps its links). A link into it
// fails with ENOENT, which a refusal of the link may give too: only a
// folder gone sends the run back to what the path names now.
bool folder_gone() {
  struct stat held, named;
  if (fstat(g_new.dir, &held) != 0) return false;
  if (held.st_nlink == 0) return true;
  const std::string folder = g_new.folder.empty() ? "." : g_new.folder;
  return stat(folder.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
         named.st_ino != held.st_ino;
}

// Puts the create's new file, whole and on the disk, at its path (g_new):
// true once it is there; false (errno set) where the path was taken
// meanwhile (EEXIST) or the folder is gone (ENOENT), or the link was refused.
// A link never replaces what is at the path. Its temporary name goes either
// way; its folder (g_new.dir) stays for its sync, until forget_new.
bool link_new() {
  int rc;
  if (g_temporary.dir >= 0)
    rc = linkat(g_new.dir, g_temporary.name, g_new.dir, g_new.name.c_str(), 0);
  else
    rc = linkat(AT_FDCWD, g_new.self.c_str(), g_new.dir, g_new.name.c_str(), AT_SYMLINK_FOLLOW);
  const int err = errno;
  remove_made();
  g_temporary.dir = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  errno = err;
  return rc == 0;
}

// Opens the file for its lock, for reading and writing (what the service
// asks for too), never waiting for a FIFO put in its place; where none is,
// a create makes one (make_new; *made tells that the run went that way, and
// the descriptor, when there is one, then holds the lock already). An open
// that a lease on the file refuses while the lease is being broken is tried
// again until the deadline. -1 (errno set) when the file cannot be opened
// or made.
int open_for_lock(const std::string &file, bool create, bool *made, const Deadline &until) {
  constexpr int kFlags = O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  *made = false;
  for (;;) {
    int fd = open(file.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
      test_stop(Stop::kBeforeLock);
      // The kernel's own walk to where the file is to be made: a link it
      // will not follow (a protected one, a loop) refuses the create as it
      // refuses an open; a file there meanwhile is opened.
      fd = open(file.c_str(), O_PATH | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        continue;
      }
      if (errno != ENOENT) return -1;
      *made = true;
      return make_new(where_to_make(file), kFlags);
    }
    if (fd >= 0) {
      test_stop(Stop::kBeforeLock);
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || until.passed()) return -1;
    usleep(kLockPollMicros);
  }
}

// The file this run holds the lock of: its descriptor (-1 when it could not
// be opened or made), its status when the run took the lock, and whether it
// is the run's new file (g_new), which has no name at its path yet.
struct Locked {
  int fd = -1;
  struct stat st {};
  bool made = false;
};

// Takes the lock of the file the path names, waiting for another run's up
// to the deadline (then the run fails: busy). Once it holds the lock it
// checks that the path still names the file it locked (another run may
// have put its new file there, a user another file), and otherwise takes
// the lock of the file the path names now, within the same deadline. A new
// file the run made (open_for_lock) is locked from the start.
Locked take_lock(const std::string &file, bool create, const Deadline &until) {
  for (;;) {
    Locked held;
    held.fd = open_for_lock(file, create, &held.made, until);
    if (held.fd < 0) return held;
    if (held.made) {
      fstat(held.fd, &held.st);
      return held;
    }
    bool waited = false;
    while (flock(held.fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        fprintf(stderr, "hcwrite: lock %s: %s\n", file.c_str(), strerror(errno));
        exit(kExitFail);
      }
      if (!waited) test_stop(Stop::kFoundLocked);
      waited = true;
      if (until.passed()) busy(file);
      usleep(kLockPollMicros);
    }
    struct stat named;
    if (fstat(held.fd, &held.st) == 0 && stat(file.c_str(), &named) == 0 &&
        named.st_dev == held.st.st_dev && named.st_ino == held.st.st_ino)
      return held;
    close(held.fd);
    if (until.passed()) busy(file);
  }
}

// Whether this process may change the mode of the file open at fd, as the
// service does (to 0660), asked without changing anything of the file: the
// kernel lets an open file take O_NOATIME on the terms of a change of mode
// (the file's owner, or a process with CAP_FOWNER) and refuses it with
// EPERM otherwise. The flag is given back at once.
bool may_change_mode(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NOATIME) != 0) return false;
  fcntl(fd, F_SETFL, flags);
  return true;
}

// A create's allocation where the file system cannot allocate ahead, in the
// file open at fd (before: its length): grows a file that is shorter than
// the layout to the layout's length, and touches the layout's pages through
// a mapping of its own. A growth that fails before it is done is cut back
// (undo_growth).
void allocate_in_place(const std::string &file, int fd, size_t length, off_t before) {
  const off_t layout = static_cast<off_t>(length);
  if (before < layout) {
    if (ftruncate(fd, layout) != 0) allocate_failed(file);
    g_grown = {fd, before, layout};
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  test_stop();
  void *addr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) allocate_failed(file);
  allocate_by_touching(file, fd, addr, length);
  munmap(addr, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_grown.fd = -1;
}

// Before a create, which gives an earlier file its mode and then writes the
// whole layout through the mapping, in the file the run holds the lock of:
// refuses the run when the service could not give the file its mode (a user
// that neither owns it nor has CAP_FOWNER), and only then allocates the
// layout's blocks: through fallocate, which changes neither the file's
// length nor a byte of it, or, where the file system cannot allocate ahead,
// in place (allocate_in_place). A create refused here has changed nothing
// of an earlier file: not its blocks, not its mode (a set-group-ID bit
// included). One that fails for want of room gives the file back the mode
// it found (undo_mode), as far as the kernel lets it. A file that is no
// regular file (or cannot be looked at) is left to the service to refuse.
void allocate_for_create(const std::string &file, size_t length, const Locked &lock) {
  struct stat st;
  if (fstat(lock.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (!may_change_mode(lock.fd)) {
    fprintf(stderr, "hcwrite: create %s: %s\n", file.c_str(), strerror(errno));
    fail_exit();
  }
  g_mode_found = {lock.fd, static_cast<mode_t>(st.st_mode & 07777)};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (!allocate(lock.fd, static_cast<off_t>(length))) {
    if (!cannot_allocate_ahead(errno)) allocate_failed(file);
    allocate_in_place(file, lock.fd, length, st.st_size);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_mode_found.fd = -1;
}

// Fails the run as a write through the mapping that faults when the file
// open at fd is shorter than least: cut short meanwhile by a process that
// is not a run of hcwrite (a store past the file's end but within the
// mapping's last page does not fault, and is lost). The file stays as that
// process left it, also one this run made.
void fail_if_cut_short(int fd, off_t least) {
  if (!cut_short(fd, least)) return;
  fputs(g_fault_message.c_str(), stderr);
  exit(kExitFail);
}

// Puts the run's writes on the disk before it reports success: the file's
// bytes and length; after a create that made its file, the file at its path
// (link_new: it comes there whole and on the disk); after any create the
// folder's entry of the file (this run may not be the one that made it,
// and the one that did may not have reported it): for a file the run made,
// the folder it was linked in, through the descriptor the run made it
// with, wherever the folder's path leads meanwhile. The file's length is
// looked at once more at the end, so that a cut made since the last look is
// not reported as success (least: the length the run leaves). A folder's
// sync that fails writing (see toolfiles::sync_folder) fails the run, but
// leaves the file, whole, in its place. false, having changed nothing at
// the path, where the path of a new file was taken meanwhile (another run's
// new file came there first) or its folder is gone: the run starts again on
// what the path names now.
bool make_durable(const std::string &file, int fd, off_t least, bool create, bool made) {
  if (fsync(fd) != 0) {
    fprintf(stderr, "hcwrite: sync %s: %s\n", file.c_str(), strerror(errno));
    fail_exit();
  }
  if (made) {
    test_stop(Stop::kBeforeLink);
    if (!link_new()) {
      const int why = errno;
      const bool again = why == EEXIST || (why == ENOENT && folder_gone());
      forget_new();
      if (again) return false;
      fprintf(stderr, "hcwrite: create %s: %s\n", file.c_str(), strerror(why));
      fail_exit();
    }
    test_stop(Stop::kLinked);
  }
  if (create) {
    int err = 0;
    bool synced;
    if (made) {
      // The folder the link was made in, wherever its path leads now.
      synced = toolfiles::sync_folder_at(g_new.dir, ".", &err);
      forget_new();
    } else {
      char *real = realpath(file.c_str(), nullptr);
      synced = toolfiles::sync_folder(real != nullptr ? real : file, &err);
      free(real);
    }
    if (!synced) {
      fprintf(stderr, "hcwrite: sync the folder of %s: %s\n", file.c_str(), strerror(err));
      exit(kExitFail);
    }
  }
  fail_if_cut_short(fd, least);
  return true;
}

// A run whose file could not be opened, or made where none was (made),
// fails having changed nothing, in the service's words: the service is
// asked to attach the file by its path, which opens it as the run did and
// changes nothing. Where that open finds a file (put there meanwhile), this
// returns, and the run starts again. A new file that could not be made for
// another reason than the one the attach's open meets (the folder closed to
// this user, no inode left, a read-only file system) is refused as the
// service refuses a create whose open fails: its open's words, with the
// making's reason.
void refuse_unopened(const Options &o, const std::string &file, const char *verb,
                     size_t length, bool made, skgmsmr_ctx *ctx) {
  const int why = errno;
  slos_error err{};
  void *addr = nullptr;
  ctx->fd = -1;
  if (skgmsmr_op(&err, ctx, SKGMSMR_OP_ATTACH, length, o.home, o.sid, SKGMSMR_MODE_NONE, 0,
                 &addr) == SKGMSMR_OK) {
    if (skgmsmr_op(&err, ctx, SKGMSMR_OP_DETACH, length, nullptr, nullptr, 0, 0, &addr) !=
        SKGMSMR_OK)
      fail("detach " + file, err);
    return;
  }
  if (ctx->fd >= 0) {
    close(ctx->fd);
    ctx->fd = -1;
    return;
  }
  if (made && err.oserr != why) {
    if (strcmp(err.call, "open") != 0 || err.other[0] != '\0') {
      fprintf(stderr, "hcwrite: %s %s: %s\n", verb, file.c_str(), strerror(why));
      fail_exit();
    }
    err.oserr = why;
  }
  fail(verb + (" " + file), err);
}

}  // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  const std::string file = health_file(o);
  const char *const verb = o.update ? "attach" : "create";
  if (const std::string why = toolfiles::unwritable(file, toolfiles::Links::kFollowed);
      !why.empty()) {
    fprintf(stderr, "hcwrite: %s %s: %s\n", verb, file.c_str(), why.c_str());
    return kExitFail;
  }
  // Look a live start time up before the file is touched: a gone process
  // leaves an existing file as it was.
  if (o.pid && !o.stime) {
    o.stime = live_start_time(*o.pid);
    if (o.width == 32 && (*o.stime < INT32_MIN || *o.stime > INT32_MAX))
      usage("the 32-bit layout holds a 32-bit start time");
  }
  const size_t length = o.width == 64 ? GIMH_REGION64_SIZE : GIMH_REGION32_SIZE;

  const toolfiles::FileSizeLimitErrors limit_is_an_error;
  g_fault_message = "hcwrite: write " + file +
                    ": a write through the mapping failed (no room on the file system, or the "
                    "file cut short)\n";
  struct sigaction fault {};
  fault.sa_handler = on_mapping_fault;
  sigemptyset(&fault.sa_mask);
  sigaction(SIGBUS, &fault, nullptr);

  skgmsmr_ctx ctx{};
  slos_error err{};
  void *addr = nullptr;
  if (skgmsmr_op(&err, &ctx, SKGMSMR_OP_INIT, 0, nullptr, nullptr, 0, 0, nullptr) != SKGMSMR_OK)
    fail("region handle", err);
  const uint32_t op = o.update ? SKGMSMR_OP_ATTACH : SKGMSMR_OP_CREATE;
  const Deadline until(o.wait_seconds);
  // Every change of the run goes to the file it holds the lock of: the
  // service creates or attaches the region on the run's own descriptor. The
  // run starts again only where it changed nothing at the path: a file
  // that could not be opened is there now, or a new file found its path
  // taken (or its folder gone) when it came to link it.
  for (bool again = false;; again = true) {
    if (again && until.passed()) busy(file);
    const Locked lock = take_lock(file, !o.update, until);
    if (lock.fd < 0) {
      refuse_unopened(o, file, verb, length, lock.made, &ctx);
      continue;
    }
    check_size_limit(o, file, length, lock.st.st_size);
    if (!o.update) allocate_for_create(file, length, lock);
    if (skgmsmr_opfd(&err, &ctx, op, lock.fd, length, o.home, o.sid, SKGMSMR_MODE_RW, &addr) !=
        SKGMSMR_OK)
      fail(verb + (" " + file), err);
    // An update writes into the file the attach found, whole (it holds the
    // layout's length).
    if (o.update) allocate_for_update(file, ctx.fd, addr, length);

    g_filling = {ctx.fd, static_cast<off_t>(length)};
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (o.width == 64)
      fill(static_cast<gimh_region64 *>(addr), o);
    else
      fill(static_cast<gimh_region32 *>(addr), o);
    fail_if_cut_short(ctx.fd, static_cast<off_t>(length));

    // A new file has exactly the layout's length, or the length asked for.
    std::optional<long long> cut = o.truncate;
    if (!o.update && !cut) cut = static_cast<long long>(length);
    if (cut && ftruncate(ctx.fd, static_cast<off_t>(*cut)) != 0) {
      fprintf(stderr, "hcwrite: truncate %s: %s\n", file.c_str(), strerror(errno));
      fail_exit();
    }
    test_stop(Stop::kBeforeSync);
    const bool done =
        make_durable(file, ctx.fd, static_cast<off_t>(cut ? *cut : static_cast<long long>(length)),
                     !o.update, lock.made);
    g_filling.fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (skgmsmr_op(&err, &ctx, SKGMSMR_OP_DETACH, length, nullptr, nullptr, 0, 0, &addr) !=
        SKGMSMR_OK)
      fail("detach " + file, err);
    if (done) break;
    close(lock.fd);
  }
  skgmsmr_op(&err, &ctx, SKGMSMR_OP_TERM, 0, nullptr, nullptr, 0, 0, nullptr);
  return 0;
}
