// Post-wait with real System V semaphores and real processes. Every process
// that uses post-wait sets up its own process-services context (a
// process-wide SIGALRM registration), so each body runs in forked children;
// the test process removes every chain by its identifier afterwards, even
// when a child crashed.
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "skgp.h"
#include "skgpw.h"
#include "trace_capture.h"

namespace {

// Bits per semaphore that the key routine must report; the round trip below and the magic rebuilt
// in ChainSeenByAnotherProcess both shift by this many bits per semaphore.
constexpr uint32_t kBps = 14;  // Linux: largest semaphore value 32767

// Copies at most sizeof w.name bytes and no terminator, so a longer name is cut short, and length
// records the bytes actually copied.
skgpw_wid make_wid(const std::string &name) {
  skgpw_wid w{};
  memcpy(w.name, name.data(), std::min(name.size(), sizeof w.name));
  w.length = std::min(name.size(), sizeof w.name);
  return w;
}

// A chain identifier no other test run uses at the same time.
std::string unique_name(const char *tag) {
  // Process id plus the current second keeps parallel runs apart; make_wid truncates the result if
  // it is longer than the record's name field.
  return std::string("qen-pw-") + tag + "-" + std::to_string(getpid()) + "-" +
         std::to_string(time(nullptr));
}

// The shared context in memory that forked children share, and the chain's
// removal by identifier when the test ends.
struct Area {
  // The chain identifier every child of one test attaches with, and the one the destructor removes
  // by.
  skgpw_wid wid;
  // Points into a MAP_SHARED page, so what a forked child writes here (semids, flags, magic) is
  // seen by the test process after the child exits.
  skgpw_shared_ctx *shared;
  // The page is zeroed, so SKGPW_AREA_VALID starts clear and semids[0] starts at 0; RefusedSetUps
  // relies on both staying that way after refusals.
  explicit Area(const char *tag) : wid(make_wid(unique_name(tag))) {
    void *p = mmap(nullptr, sizeof(skgpw_shared_ctx), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    shared = static_cast<skgpw_shared_ctx *>(p);
    memset(p, 0, sizeof *shared);
  }
  ~Area() {
    // By the ids the area recorded, then whatever chain the identifier leads to.
    slos_error e{};
    sskgpwrm(&e, shared, &wid, 1);
    // The second removal starts from a cleared error record; both return values are ignored
    // because the chain may already be gone, for example after skgpwreset or a refused set-up.
    e = slos_error{};
    sskgpwrm(&e, shared, &wid, 0);
    munmap(shared, sizeof *shared);
  }
};

// GETVAL returns the semaphore's current count, or -1 when semctl fails.
int semval(int semid, int semnum) { return semctl(semid, semnum, GETVAL); }

// IPC_STAT fails once the set has been removed, so a false result is how the tests see that a
// chain was torn down.
bool set_exists(int semid) {
  struct semid_ds ds;
  union {
    int val;
    struct semid_ds *buf;
  } arg;
  arg.buf = &ds;
  return semctl(semid, 0, IPC_STAT, arg) == 0;
}

// Sets up a context and attaches slot; exits the child on failure.
void setup(skgp_ctx *ctx, Area &a, int slot, int maxprocs, uint32_t flags,
           skgp_ops *ops = nullptr) {
  // Static so the ops outlive the call; used whenever the caller passes no ops of its own.
  static skgp_ops empty{};
  slos_error err{};
  // skgpinit must succeed before skgpwinit, because the post-wait set-up works on an initialised
  // process context.
  CHILD_CHECK(skgpinit(&err, ctx, ops != nullptr ? ops : &empty, nullptr, 0) == 1);
  skgp_oswid own{};
  // With SKGPW_INIT_CREATE the chain is created and the area filled; with flags 0 the process only
  // attaches to a chain another process created.
  int rc = skgpwinit(&err, ctx, a.shared, &a.wid, &own, slot, maxprocs, flags);
  if (rc != 1) fprintf(stderr, "skgpwinit: %d %s %s\n", err.code, err.call, err.location);
  CHILD_CHECK(rc == 1);
  // The identifier handed back must be the same semaphore the context now waits on.
  CHILD_CHECK(own.semid == ctx->oswid.semid && own.semnum == ctx->oswid.semnum);
}

// A monotonic clock keeps the elapsed-time checks unaffected by changes to the wall clock.
double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Trace lines collected by a dump.
std::vector<std::string> *g_lines;
// Trace callback: formats the variadic arguments through trace_format and appends the line to
// whatever vector g_lines points to, so g_lines must be set first.
void collect(void *, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_lines->push_back(trace_format(fmt, ap));
  va_end(ap);
}

}  // namespace

TEST(SkgpwKeys, HashesAndMagicTable) {
  struct Case {
    const char *name;
    int32_t keys[4];
    uint32_t magic;
  } cases[] = {
      {"abc", {51976728, 10164504, 43555608, 26908824}, 1633837824u},
      {"", {4, 4, 4, 4}, 1u},
  };
  for (const Case &c : cases) {
    skgpw_wid w = make_wid(c.name);
    int32_t keys[4];
    uint32_t magic = 0, bps = 0;
    slos_error err{};
    // Returns 1 on success; the case name is streamed so a failure shows which row broke.
    ASSERT_EQ(sskgpwidtokeys(&err, &w, keys, &magic, &bps), 1) << c.name;
    EXPECT_EQ(bps, kBps);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(keys[i], c.keys[i]) << c.name << " key " << i;
    EXPECT_EQ(magic, c.magic) << c.name;
    // The key routine must not modify the caller's name bytes.
    EXPECT_EQ(memcmp(w.name, c.name, strlen(c.name)), 0) << "the caller's record is unchanged";
  }
}

TEST(SkgpwKeys, MultiSemaphoreValuesRoundTrip) {
  // A private set of four semaphores, so values can start at semaphore 1 and still leave room for
  // three.
  int id = semget(IPC_PRIVATE, 4, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  const uint32_t values[] = {0, 1, 0x7FFF, 0x8000, 0x61626300u, 0x7FFFFFFFu, 0x80000000u,
                             0xFFFFFFFFu, 1633837824u};
  for (uint32_t v : values) {
    slos_error err{};
    // A 32-bit value at 14 bits per semaphore needs three semaphores, here 1 to 3. Worked:
    // 0x80000000 as int32 gives 0 at shift 0, 0 at shift 14 and -8 at shift 28, which masks to
    // 0x7FF8, so the top semaphore carries the sign-extended bits.
    ASSERT_EQ(sskgpsetval(&err, id, 1, 32, kBps, v), 1);
    // Semaphore k holds the arithmetic shift by 14k, masked to 15 bits.
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(static_cast<uint32_t>(semval(id, 1 + k)),
                static_cast<uint32_t>(static_cast<int32_t>(v) >> (14 * k)) & 0x7FFFu)
          << std::hex << v << " sem " << k;
    uint32_t back = 0;
    // Reads the three semaphores back and reassembles them; every value, including the negative
    // ones, must come back unchanged.
    ASSERT_EQ(sskgpgetval(&err, id, 1, 32, kBps, &back), 1);
    EXPECT_EQ(back, v);
  }
  slos_error err{};
  uint32_t back = 0;
  // Starting at semaphore 3 needs semaphores 3 to 5, but the set has only 0 to 3, so the semctl
  // call fails.
  EXPECT_EQ(sskgpgetval(&err, id, 3, 32, kBps, &back), 0) << "past the set's end";
  EXPECT_EQ(err.code, SKGPW_ERR_SYSCALL);
  EXPECT_STREQ(err.location, "sskgpgetval1");
  // This set belongs to no Area, so it is removed here.
  semctl(id, 0, IPC_RMID);
}

TEST(SkgpwKeys, ChainSeenByAnotherProcess) {
  Area a("seen");
  // The chain is created in a child and outlives it; the test process then inspects it with plain
  // semctl calls and no context.
  ASSERT_EQ(in_child([&] {
              skgp_ctx ctx;
              setup(&ctx, a, 0, 8, SKGPW_INIT_CREATE);
            }),
            0);
  // Work the first key and the magic out here from the name alone.
  uint64_t h = 0;
  // Walks the name from its last byte to its first and each byte from its lowest bit up, folding h
  // = 2h + bit modulo the constant.
  for (size_t i = a.wid.length; i-- > 0;)
    for (int b = 0; b < 8; ++b) h = (2 * h + ((static_cast<unsigned char>(a.wid.name[i]) >> b) & 1)) % 1061461267u;
  // The first key is four times the hash, truncated to 32 bits.
  int32_t key0 = static_cast<int32_t>(static_cast<uint32_t>(4 * h));
  // With nsems 0 and no flags, semget only looks up an existing set.
  int id = semget(key0, 0, 0);
  ASSERT_GE(id, 0);
  EXPECT_EQ(id, a.shared->semids[0]);
  // Semaphore 1 holds bits 0 to 13, semaphore 2 bits 14 to 27 and semaphore 3 the bits from 28 up,
  // mirroring the layout checked in MultiSemaphoreValuesRoundTrip.
  uint32_t magic = static_cast<uint32_t>(semval(id, 1)) |
                   ((static_cast<uint32_t>(semval(id, 2)) |
                     (static_cast<uint32_t>(semval(id, 3)) << 14)) << 14);
  EXPECT_EQ(magic, a.shared->magic);
  // Semaphores 0 to 3 of each set are the link and the magic, so user slots start at index 4.
  EXPECT_EQ(a.shared->key_overhead, 4u);
  // Semaphore 0 holds the step to the next set's key, as the walk in
  // StaleChainOfAKilledChildIsRemoved uses it.
  EXPECT_EQ(semval(id, 0), 0) << "one set: its link is 0";
  EXPECT_EQ(a.shared->flags & SKGPW_AREA_VALID, SKGPW_AREA_VALID);
}

TEST(Skgpwwait, PostsWaitsAndTimeouts) {
  Area a("post");
  EXPECT_EQ(in_child([&] {
              skgp_ctx ctx;
              // Slot 2 of 4 is attached, so self is a semaphore in the one set.
              setup(&ctx, a, 2, 4, SKGPW_INIT_CREATE);
              slos_error err{};
              skgp_oswid self = ctx.oswid;
              // A post before the wait: the wait returns at once.
              CHILD_CHECK(skgpwpost(&err, &ctx, &self, 0) == 1);
              // Timeouts are in microseconds: 50000 below must take at least 45 ms, which allows a
              // little slack below 50 ms.
              CHILD_CHECK(skgpwwait(&err, &ctx, 1000000, 0) == 1);
              // Two posts leave the semaphore at 1: one wait, then a timeout.
              CHILD_CHECK(skgpwpost(&err, &ctx, &self, 0) == 1);
              CHILD_CHECK(skgpwpost(&err, &ctx, &self, 0) == 1);
              CHILD_CHECK(skgpwwait(&err, &ctx, 1000000, 0) == 1);
              double t0 = now_ms();
              CHILD_CHECK(skgpwwait(&err, &ctx, 50000, 0) == 0);
              CHILD_CHECK(now_ms() - t0 >= 45);
              // A timeout returns 0 but is not an error, so the error record stays empty.
              CHILD_CHECK(err.code == 0 && err.other[0] == '\0');
              // Two vector posts add 2: two waits return.
              skgp_oswid *v[] = {&self};
              CHILD_CHECK(skgpwvectorpost(&err, &ctx, v, 1, 0) == 1);
              CHILD_CHECK(skgpwvectorpost(&err, &ctx, v, 1, 0) == 1);
              CHILD_CHECK(skgpwwait(&err, &ctx, 1000000, 0) == 1);
              CHILD_CHECK(skgpwwait(&err, &ctx, 1000000, 0) == 1);
              // Both vector posts have been consumed, so a 10 ms wait times out.
              CHILD_CHECK(skgpwwait(&err, &ctx, 10000, 0) == 0);
              // Timeout 0 only yields; the nap flag sleeps without the semaphore.
              CHILD_CHECK(skgpwpost(&err, &ctx, &self, 0) == 1);
              // A zero timeout does not consume the post just made; the count stays 1 for the nap
              // check below.
              CHILD_CHECK(skgpwwait(&err, &ctx, 0, 0) == 0);
              t0 = now_ms();
              CHILD_CHECK(skgpwwait(&err, &ctx, 30000, SKGPW_WAIT_NAP) == 0);
              CHILD_CHECK(now_ms() - t0 >= 25);
              CHILD_CHECK(semval(self.semid, self.semnum) == 1);
              // The alarm path, as on a system without semtimedop.
              ctx.flags &= ~SKGP_FLG_SEMTIMEDOP;
              // This wait consumes the post still pending from the zero-timeout check, on the
              // SIGALRM path.
              CHILD_CHECK(skgpwwait(&err, &ctx, 1000000, 0) == 1);
              // Stale text shows that a timeout on the alarm path clears err.other rather than
              // leaving earlier text.
              strcpy(err.other, "stale");
              t0 = now_ms();
              CHILD_CHECK(skgpwwait(&err, &ctx, 50000, 0) == 0);
              CHILD_CHECK(now_ms() - t0 >= 45);
              CHILD_CHECK(err.code == 0 && err.other[0] == '\0');
              // Once the wait returns, the jump buffer must be disarmed whether the wait timed out
              // or was posted.
              CHILD_CHECK((ctx.jmpflags & SKGP_JMP_VALID) == 0);
              CHILD_CHECK(skgpwpost(&err, &ctx, &self, 0) == 1);
              CHILD_CHECK(skgpwwait(&err, &ctx, 50000, 0) == 1);
              CHILD_CHECK((ctx.jmpflags & SKGP_JMP_VALID) == 0);
              // A later alarm finds no armed jump.
              usleep(100000);
              CHILD_CHECK(ctx.alarm_fired == 0);
            }),
            0);
}

TEST(Skgpwwait, PingPongBetweenProcessesAndRemovedSet) {
  Area a("pong");
  EXPECT_EQ(in_child([&] {
              skgp_ctx ctx;
              // maxprocs 2 gives the creator slot 0 and the peer slot 1 in the same set.
              setup(&ctx, a, 0, 2, SKGPW_INIT_CREATE);
              skgp_oswid self = ctx.oswid;
              pid_t peer = fork();
              if (peer == 0) {
                // The parent's context came along with the fork: undo it first.
                slos_error rerr{};
                CHILD_CHECK(skgpreset(&rerr, &ctx) == 1);
                skgp_ctx pctx;
                // maxprocs 0 and no create flag: the peer only attaches to the chain the creator
                // made.
                setup(&pctx, a, 1, 0, 0);
                slos_error err{};
                for (int i = 0; i < 50; ++i) {
                  // The peer posts first and then waits, so the two processes alternate strictly
                  // for 50 rounds.
                  CHILD_CHECK(skgpwpost(&err, &pctx, &self, 0) == 1);
                  CHILD_CHECK(skgpwwait(&err, &pctx, 0, SKGPW_WAIT_FOREVER) == 1);
                }
                // Now wait until the creator removes the chain.
                int rc = skgpwwait(&err, &pctx, 0, SKGPW_WAIT_FOREVER);
                CHILD_CHECK(rc == 0 && err.code == SKGPW_ERR_REMOVED);
                CHILD_CHECK(strcmp(err.location, "sskgpwwait1") == 0 && err.oserr == EIDRM);
                _exit(0);
              }
              slos_error err{};
              // Slot 1 sits in set 0 at semaphore key_overhead + 1, that is 5, just past the four
              // bookkeeping semaphores.
              skgp_oswid peer_wid{0, a.shared->semids[0],
                                  static_cast<int32_t>(a.shared->key_overhead + 1)};
              for (int i = 0; i < 50; ++i) {
                CHILD_CHECK(skgpwwait(&err, &ctx, 5000000, 0) == 1);
                CHILD_CHECK(skgpwpost(&err, &ctx, &peer_wid, 0) == 1);
              }
              // Gives the peer time to enter its final wait, which it expects to end with EIDRM
              // when the set is removed.
              usleep(100000);
              int semid = a.shared->semids[0];
              // Resetting with the area removes the chain, clears the context's pwctx and the
              // area's VALID flag.
              CHILD_CHECK(skgpwreset(&err, &ctx, a.shared) == 1);
              CHILD_CHECK(ctx.pwctx == nullptr && (a.shared->flags & SKGPW_AREA_VALID) == 0);
              CHILD_CHECK(!set_exists(semid));
              int status = 0;
              CHILD_CHECK(waitpid(peer, &status, 0) == peer);
              CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
              // A reset area refuses a second reset and new attachments.
              CHILD_CHECK(skgpwreset(&err, &ctx, a.shared) == 0);
              CHILD_CHECK(strcmp(err.other, "invalid shared ctx") == 0);
            }),
            0);
}

TEST(Skgpwinit, RefusedSetUps) {
  Area a("refuse");
  EXPECT_EQ(in_child([&] {
              skgp_ctx ctx;
              static skgp_ops ops{};
              slos_error err{};
              CHILD_CHECK(skgpinit(&err, &ctx, &ops, nullptr, 0) == 1);
              skgp_oswid w{};
              // A null shared area is refused at the first check.
              CHILD_CHECK(skgpwinit(&err, &ctx, nullptr, &a.wid, &w, 0, 4, SKGPW_INIT_CREATE) == 0);
              CHILD_CHECK(err.code == -1 && strcmp(err.location, "skgpwinit1") == 0);
              CHILD_CHECK(strcmp(err.other, "invalid shared context") == 0);
              // Flags 0 means attach, but the zeroed area was never marked valid.
              CHILD_CHECK(skgpwinit(&err, &ctx, a.shared, &a.wid, &w, 0, 4, 0) == 0);
              CHILD_CHECK(strcmp(err.location, "skgpwinit4") == 0);
              CHILD_CHECK(strcmp(err.other, "attach to invalid skgp shared ctx") == 0);
              // Slots must lie in 0 to maxprocs - 1; 4 equals maxprocs and is refused just like -1
              // and 1000.
              for (int slot : {-1, 4, 1000}) {
                err = slos_error{};
                CHILD_CHECK(skgpwinit(&err, &ctx, a.shared, &a.wid, &w, slot, 4,
                                      SKGPW_INIT_CREATE) == 0);
                CHILD_CHECK(err.code == -1 && strcmp(err.location, "skgpwinit5") == 0);
              }
              // No refusal leaves the area valid or records a set.
              CHILD_CHECK((a.shared->flags & SKGPW_AREA_VALID) == 0);
              CHILD_CHECK(a.shared->semids[0] == 0 && "no chain was made");
              // More than 100 sets.
              err = slos_error{};
              // Four million processes need more than the 100 sets a chain may hold; err.other
              // reports the set count and the requested maxprocs.
              CHILD_CHECK(skgpwinit(&err, &ctx, a.shared, &a.wid, &w, 0, 4000000,
                                    SKGPW_INIT_CREATE) == 0);
              CHILD_CHECK(err.code == SKGPW_ERR_SIZE && strcmp(err.location, "sskgpwcr2") == 0);
              CHILD_CHECK(strcmp(err.call, "semids_per_proc") == 0 && err.oserr == 0);
              int nsets = 0, maxprocs = 0;
              CHILD_CHECK(sscanf(err.other, "semids = %d, maxprocs = %d", &nsets, &maxprocs) == 2);
              CHILD_CHECK(nsets > 100 && maxprocs == 4000000);
            }),
            0);
}

TEST(Skgpwinit, StaleChainOfAKilledChildIsRemoved) {
  Area a("stale");
  // A chain of three sets, left behind by a child that is killed.
  int stale_ids[3] = {0, 0, 0};
  // A bare fork rather than in_child, so the child can die from a signal with nothing cleaned up.
  pid_t pid = fork();
  if (pid == 0) {
    skgp_ctx ctx;
    // 34995 processes need three sets, as checked just after.
    setup(&ctx, a, 0, 34995, SKGPW_INIT_CREATE);
    // SIGKILL skips every exit path, so the three sets stay behind.
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(a.shared->nsets, 3u);
  for (int i = 0; i < 3; ++i) {
    stale_ids[i] = a.shared->semids[i];
    ASSERT_TRUE(set_exists(stale_ids[i]));
  }
  int32_t keys[4];
  uint32_t magic, bps;
  slos_error err{};
  ASSERT_EQ(sskgpwidtokeys(&err, &a.wid, keys, &magic, &bps), 1);
  // The links lead from the first key through all three sets.
  int32_t key = keys[0];
  for (int i = 0; i < 3; ++i) {
    int id = semget(key, 0, 0);
    ASSERT_EQ(id, stale_ids[i]);
    key += semval(id, 0);
  }
  // A new creator under the same name must first remove the stale chain it finds through the keys.
  ASSERT_EQ(in_child([&] {
              skgp_ctx ctx;
              setup(&ctx, a, 0, 34995, SKGPW_INIT_CREATE);
            }),
            0);
  for (int id : stale_ids) EXPECT_FALSE(set_exists(id)) << id;
  // The new chain takes the same first key again.
  EXPECT_EQ(semget(keys[0], 0, 0), a.shared->semids[0]) << "the first key is reused";
}

TEST(Skgpwinit, ForeignSetsAtEveryKey) {
  Area a("foreign");
  int32_t keys[4];
  uint32_t magic, bps;
  slos_error err{};
  ASSERT_EQ(sskgpwidtokeys(&err, &a.wid, keys, &magic, &bps), 1);
  std::vector<int> foreign;
  for (int32_t k : keys) {
    // IPC_EXCL makes sure each set is new, created here at every key the name maps to, without any
    // chain's link or magic.
    int id = semget(k, 8, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    foreign.push_back(id);
  }
  EXPECT_EQ(in_child([&] {
              skgp_ctx ctx;
              static skgp_ops ops{};
              slos_error e{};
              CHILD_CHECK(skgpinit(&e, &ctx, &ops, nullptr, 0) == 1);
              skgp_oswid w{};
              // skgpwinit returns 0 yet leaves e.code at 0 when every key is held by a set that is
              // not its chain.
              CHILD_CHECK(skgpwinit(&e, &ctx, a.shared, &a.wid, &w, 0, 4, SKGPW_INIT_CREATE) == 0);
              CHILD_CHECK(e.code == 0);
              CHILD_CHECK((a.shared->flags & SKGPW_AREA_VALID) == 0);
            }),
            0);
  // The Area destructor removes only the chain, so the foreign sets are removed here.
  for (int id : foreign) {
    EXPECT_TRUE(set_exists(id)) << "a foreign set is left alone";
    semctl(id, 0, IPC_RMID);
  }
}

TEST(Skgpwvectorpost, FifteenHundredTargetsOverThreeSets) {
  Area a("vector");
  EXPECT_EQ(in_child([&] {
              skgp_ctx ctx;
              setup(&ctx, a, 0, 34995, SKGPW_INIT_CREATE);
              const skgpw_shared_ctx &s = *a.shared;
              // At most 1024 operations per call, so 1500 targets need several batches.
              CHILD_CHECK(s.nsets == 3 && s.ops_per_call >= 1 && s.ops_per_call <= 1024);
              std::vector<skgp_oswid> wids(1500);
              std::vector<skgp_oswid *> ptrs;
              for (uint32_t i = 0; i < wids.size(); ++i) {
                // 23 and 34995 share no factor, so the 1500 slots are distinct (i = 0 gives slot
                // 1, i = 1 gives 24) and each semaphore is posted exactly once, reaching 1.
                uint32_t slot = (i * 23 + 1) % s.maxprocs;
                wids[i] = {i, s.semids[slot / s.user_semas],
                           static_cast<int32_t>(slot % s.user_semas + s.key_overhead)};
                ptrs.push_back(&wids[i]);
              }
              // A fixed seed makes the shuffled order reproducible.
              std::shuffle(ptrs.begin(), ptrs.end(), std::mt19937(7));
              slos_error err{};
              CHILD_CHECK(skgpwvectorpost(&err, &ctx, ptrs.data(), 1500, 0) == 1);
              // The call sorts the caller's pointer array in place by semid.
              CHILD_CHECK(std::is_sorted(ptrs.begin(), ptrs.end(), [](auto *x, auto *y) {
                return x->semid < y->semid;
              }));
              for (const skgp_oswid &w : wids) CHILD_CHECK(semval(w.semid, w.semnum) == 1);
              // A target in a removed set fails its batch; the others are posted.
              skgp_oswid gone{0, 0x7FFFFFF0, 4};
              ptrs.push_back(&gone);
              // After sorting, gone has the highest semid and comes after every real target; every
              // real semaphore still reaches 2.
              CHILD_CHECK(skgpwvectorpost(&err, &ctx, ptrs.data(), 1501, 0) == 0);
              CHILD_CHECK(err.code == SKGPW_ERR_SYSCALL && strcmp(err.location, "sskgpwvp2") == 0);
              for (const skgp_oswid &w : wids) CHILD_CHECK(semval(w.semid, w.semnum) == 2);
            }),
            0);
}

TEST(Sskgpdmpinfo, AreaOfThreeSetsAndOverwrittenMagic) {
  Area a("dump");
  std::vector<std::string> lines;
  // Set in the test process before the fork, so the child's copy of the pointer leads to the
  // child's own copy of lines.
  g_lines = &lines;
  EXPECT_EQ(in_child([&] {
              static skgp_ops ops{};
              // Dump lines arrive through the trace callback and land in lines.
              ops.trace = collect;
              skgp_ctx ctx;
              setup(&ctx, a, 0, 34995, SKGPW_INIT_CREATE, &ops);
              slos_error err{};
              auto has = [&](const std::string &l) {
                return std::find(lines.begin(), lines.end(), l) != lines.end();
              };
              // With the area and no identifier, the dump lists the area's fields and its
              // semaphore ids.
              CHILD_CHECK(sskgpdmpinfo(&err, &ctx, a.shared, nullptr, 1) == 1);
              CHILD_CHECK(lines.at(0) == "Maximum processes:               = 34995\n");
              CHILD_CHECK(lines.at(4) == "Number of semaphore sets:        = 3\n");
              CHILD_CHECK(lines.at(6) == "Semaphore List=\n");
              for (int i = 0; i < 3; ++i)
                CHILD_CHECK(lines.at(7 + i) == std::to_string(a.shared->semids[i]) + "\n");
              CHILD_CHECK(!has("Semaphore chains possibly corrupted. \n"));
              lines.clear();
              // With the identifier, the dump walks the chain through its keys: a header plus one
              // line for each of the three sets.
              CHILD_CHECK(sskgpdmpinfo(&err, &ctx, a.shared, &a.wid, 0) == 1);
              CHILD_CHECK(lines.size() == 4 && lines[0] == "Semaphores:\nID\t\tKEY\n");
              // Overwrite the magic of the second set.
              CHILD_CHECK(semctl(a.shared->semids[1], 2, SETVAL, 77) == 0);
              lines.clear();
              CHILD_CHECK(sskgpdmpinfo(&err, &ctx, a.shared, nullptr, 1) == 1);
              CHILD_CHECK(has("Semaphore chains possibly corrupted. \n"));
              lines.clear();
              CHILD_CHECK(sskgpdmpinfo(&err, &ctx, a.shared, &a.wid, 0) == 1);
              // Header, the first set, then the corruption line: the walk stops at the mismatching
              // set.
              CHILD_CHECK(lines.size() == 3 && "the walk ends at the second set");
              CHILD_CHECK(lines.back() == "Semaphore chains possibly corrupted. \n");
              lines.clear();
              // With no area the dump prints one line.
              CHILD_CHECK(sskgpdmpinfo(&err, &ctx, nullptr, nullptr, 1) == 1);
              CHILD_CHECK(lines.size() == 1 && lines[0] == "No resources allocated\n");
            }),
            0);
}

TEST(Skgpwcall, SignalsTargetAndRefusesGroups) {
  Area a("call");
  // Static so the captureless handler lambda can reach it, and volatile sig_atomic_t because a
  // signal handler writes it.
  static volatile sig_atomic_t g_called;
  EXPECT_EQ(in_child([&] {
              skgp_ctx ctx;
              setup(&ctx, a, 0, 2, SKGPW_INIT_CREATE);
              slos_error err{};
              // The handler counts only SIGUSR2 with a non-null argument.
              CHILD_CHECK(skgpwcinit(&err, &ctx, [](int sig, void *arg) {
                if (sig == SIGUSR2 && arg != nullptr) g_called = 1;
              }) == 1);
              // Zero, -1 and a negative process group all address more than one process in kill,
              // and each is refused before any signal is sent.
              for (int32_t bad : {0, -1, -getpgrp()}) {
                err = slos_error{};
                CHILD_CHECK(skgpwcall(&err, &ctx, &bad, 0) == 0);
                CHILD_CHECK(err.code == SKGP_ERR_BADPID);
              }
              CHILD_CHECK(g_called == 0);
              int32_t self = getpid();
              CHILD_CHECK(skgpwcall(&err, &ctx, &self, 0) == 1);
              // Delivery is asynchronous; this waits up to about 100 ms.
              for (int i = 0; i < 100 && !g_called; ++i) usleep(1000);
              CHILD_CHECK(g_called == 1);
              int32_t gone = 0x7FFFFFF0;
              CHILD_CHECK(skgpwcall(&err, &ctx, &gone, SKGPW_CALL_ANY) == 0);
              CHILD_CHECK(err.code == SKGPW_ERR_CALL && err.oserr == ESRCH);
              // The target pid is reported in decimal: 0x7FFFFFF0 is 2147483632.
              CHILD_CHECK(strcmp(err.other, "target pid = 2147483632") == 0);
              // The reset also drops the SIGUSR2 registration, leaving usr2_id at -1.
              CHILD_CHECK(skgpreset(&err, &ctx) == 1 && ctx.usr2_id == -1);
            }),
            0);
}

TEST(Sskgposwidstr, CopiesWithoutTerminator) {
  // The text holds the semid and the semnum; the first field is not printed.
  skgp_oswid w{9, 123, 45};
  struct Case {
    size_t room;
    const char *want;
  } cases[] = {{32, "123 45"}, {6, "123 45"}, {4, "123 "}, {0, ""}};
  for (const Case &c : cases) {
    char buf[32];
    memset(buf, '#', sizeof buf);
    size_t n = 99;
    // The error argument is null here.
    sskgposwidstr(nullptr, &w, buf, c.room, &n);
    EXPECT_EQ(std::string(buf, n), c.want);
    // The byte after the n copied bytes is still the fill, so nothing beyond the text is written.
    EXPECT_EQ(buf[n], '#') << "no terminator";
  }
}
