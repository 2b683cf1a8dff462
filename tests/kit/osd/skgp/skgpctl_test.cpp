// Process control with real fork, exec and wait. Tests that set up a
// context (a process-wide SIGALRM registration) run in forked children.
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "child.h"
#include "emulator.h"
#include "psinfo.h"
#include "skgp.h"
#include "skgpw.h"
#include "trace_capture.h"

namespace {

// Initializes the context with the caller's ops, or with a zeroed table kept in static storage so
// that its pointer stays valid after return, and ends the child through CHILD_CHECK unless
// skgpinit returns 1.
void init_or_die(skgp_ctx *ctx, skgp_ops *ops = nullptr) {
  static skgp_ops empty{};
  slos_error err{};
  CHILD_CHECK(skgpinit(&err, ctx, ops != nullptr ? ops : &empty, nullptr, 0) == 1);
}

// Reads the monotonic clock as fractional milliseconds, so 2 s plus 500000 ns gives 2000.5, which
// is unaffected by wall-clock changes while timing a nap.
double now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

}  // namespace

// With a null or uninitialized context, only SKGP_Q_ALWAYS answers 1. Once initialized, NEVER
// alone gives 0 but loses to ALWAYS, zero bits give 1, and POSTWAIT needs both a shared area and
// its SKGPW_AREA_VALID flag.
TEST(Skgpquery, FeatureTable) {
  skgpw_shared_ctx area{};
  skgp_ctx ctx{};
  struct Case {
    bool init;
    skgpw_shared_ctx *pw;
    uint32_t valid;
    uint32_t bits;
    int want;
  } cases[] = {
      {false, nullptr, 0, SKGP_Q_ALWAYS, 1},
      {false, nullptr, 0, 0, 0},
      {true, nullptr, 0, SKGP_Q_NEVER, 0},
      {true, nullptr, 0, SKGP_Q_ALWAYS | SKGP_Q_NEVER, 1},
      {true, nullptr, 0, 0, 1},
      {true, nullptr, 0, SKGP_Q_POSTWAIT, 0},
      {true, &area, 0, SKGP_Q_POSTWAIT, 0},
      {true, &area, SKGPW_AREA_VALID, SKGP_Q_POSTWAIT, 1},
  };
  EXPECT_EQ(skgpquery(nullptr, SKGP_Q_ALWAYS), 1);
  EXPECT_EQ(skgpquery(nullptr, 0), 0);
  // The same ctx and area are reused, so each row resets flags, pwctx and area.flags to keep
  // earlier rows from leaking into later ones.
  for (const Case &c : cases) {
    ctx.flags = c.init ? SKGP_FLG_INIT : 0;
    ctx.pwctx = c.pw;
    area.flags = c.valid;
    EXPECT_EQ(skgpquery(&ctx, c.bits), c.want) << c.bits << " init " << c.init;
  }
}

TEST(Skgpspawn, GrandchildIsDetachedAndIdentified) {
  EXPECT_EQ(in_child([] {
              skgp_ctx ctx;
              init_or_die(&ctx);
              slos_error err{};
              skgp_pid got{};
              char *argv[] = {const_cast<char *>("sleep"), const_cast<char *>("30"), nullptr};
              CHILD_CHECK(skgpspawn(&err, &ctx, "/bin/sleep", nullptr, nullptr, argv, &got,
                                    nullptr, nullptr, 0) == 1);
              // The identity must name a real process other than this one.
              CHILD_CHECK(got.pid > 0 && got.pid != getpid());
              // Not our child: nothing to wait for.
              CHILD_CHECK(waitpid(got.pid, nullptr, WNOHANG) < 0 && errno == ECHILD);
              // The identity matches the process's own psinfo record.
              skgp_pid check{};
              check.pid = got.pid;
              CHILD_CHECK(skgpstime(&err, &ctx, &check) == 1);
              if (under_emulator()) {
                // The emulator shows a process its own start time from its own
                // clock; other processes see the kernel's: a second either way.
                CHILD_CHECK(check.stime - got.stime >= -1 && check.stime - got.stime <= 1);
                // After the one-second tolerance check, taking the psinfo value lets the exact
                // comparison below pass under the emulator too.
                got.stime = check.stime;
              }
              CHILD_CHECK(check.stime == got.stime);
              CHILD_CHECK(skgpalive(&err, &ctx, &got) == 1);
              // It runs in its own session, once it has made it (after it
              // reported its identity).
              for (int i = 0; i < 500 && getsid(got.pid) != got.pid; ++i) usleep(10000);
              CHILD_CHECK(getsid(got.pid) == got.pid);
              CHILD_CHECK(skgpkill(&err, &ctx, &got) == 1);
              // Gone, or a zombie that init has yet to reap.
              auto ended = [](pid_t pid) {
                if (kill(pid, 0) != 0) return true;
                char path[64], state = 0;
                snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
                FILE *f = fopen(path, "r");
                if (!f) return true;
                bool zombie = fscanf(f, "%*d (%*[^)]) %c", &state) == 1 && state == 'Z';
                fclose(f);
                return zombie;
              };
              for (int i = 0; i < 500 && !ended(got.pid); ++i) usleep(10000);
              CHILD_CHECK(ended(got.pid));
              // A program that does not exist still gives its (short-lived) identity.
              CHILD_CHECK(skgpspawn(&err, &ctx, "/nonexistent/program", nullptr, nullptr, argv,
                                    &got, nullptr, nullptr, 0) == 1);
              CHILD_CHECK(got.pid > 0);
              // A thread start is not supported.
              CHILD_CHECK(skgpspawn(&err, &ctx, nullptr, [](void *) -> void * { return nullptr; },
                                    nullptr, argv, &got, nullptr, nullptr, 0) == 0);
              CHILD_CHECK(err.code == SKGP_ERR_NOTSUP && strcmp(err.location, "skgpspawn1") == 0);
              CHILD_CHECK(got.pid == 0);
            }),
            0);
}

TEST(Skgpchild, ExecFailureEndsTheChildWithErrno) {
  EXPECT_EQ(in_child([] {
              skgp_ctx ctx;
              init_or_die(&ctx);
              slos_error err{};
              skgp_pid got{};
              char *argv[] = {const_cast<char *>("x"), nullptr};
              pid_t me = getpid();
              // With SKGP_SPAWN_CHILD the process is this one's own child, so it can be waited
              // for; failed exec ends it with errno ORed with 128, so ENOENT (2) gives exit status
              // 130.
              int rc = skgpspawn(&err, &ctx, "/nonexistent/program", nullptr, nullptr, argv, &got,
                                 nullptr, nullptr, SKGP_SPAWN_CHILD);
              // If the forked side ever returned from skgpspawn, the pid would differ here, and
              // this check catches it.
              CHILD_CHECK(getpid() == me && "no child returns into the caller");
              (void)rc;
              int status = 0;
              CHILD_CHECK(waitpid(got.pid, &status, 0) == got.pid);
              CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == (ENOENT | 128));
              // A plain child that runs is joined.
              char *targv[] = {const_cast<char *>("true"), nullptr};
              CHILD_CHECK(skgpchild(&err, &ctx, "/bin/true", nullptr, nullptr, targv, &got) == 1);
              CHILD_CHECK(skgpjoin(&err, &ctx, &got) == 1);
              // The first join reaped the process, so a second join on the same pid fails with
              // ECHILD and location skgpjoin1.
              CHILD_CHECK(skgpjoin(&err, &ctx, &got) == 0 && err.code == SKGP_ERR_SYSCALL &&
                          err.oserr == ECHILD && strcmp(err.location, "skgpjoin1") == 0);
            }),
            0);
}

TEST(Skgpkill, ExitedReusedAndInvalidIds) {
  EXPECT_EQ(in_child([] {
              skgp_ctx ctx;
              init_or_die(&ctx);
              slos_error err{};
              // Already exited and reaped.
              pid_t p = fork();
              if (p == 0) _exit(0);
              skgp_pid gone{};
              gone.pid = p;
              // The result is ignored so that the test goes on whether or not the start time was
              // read before the child exited.
              CHILD_CHECK(skgpstime(&err, &ctx, &gone) == 1 || true);
              waitpid(p, nullptr, 0);
              // Killing a process that has already been reaped counts as success and leaves no
              // error code.
              CHILD_CHECK(skgpkill(&err, &ctx, &gone) == 1 && err.code == 0);
              // A live process under another start time: an id that was reused.
              pid_t live = fork();
              if (live == 0) {
                // The looping child is killed if the test process dies, so a failed check leaves
                // nothing running.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) pause();
              }
              skgp_pid reused{};
              reused.pid = live;
              CHILD_CHECK(skgpstime(&err, &ctx, &reused) == 1);
              // Shifting the start time makes the identity mismatch the live process, the way a
              // reused pid would.
              reused.stime -= 1000;
              CHILD_CHECK(skgpkill(&err, &ctx, &reused) == 1 && err.code == 0);
              usleep(20000);
              // WNOHANG returning 0 after 20 ms shows the child is still running, so the
              // mismatched kill sent nothing.
              CHILD_CHECK(waitpid(live, nullptr, WNOHANG) == 0 && "no signal was sent");
              reused.stime += 1000;
              CHILD_CHECK(skgpkill(&err, &ctx, &reused) == 1);
              int status = 0;
              CHILD_CHECK(waitpid(live, &status, 0) == live && WIFSIGNALED(status) &&
                          WTERMSIG(status) == SIGKILL);
              // Ids that name groups or every process are refused.
              for (int32_t bad : {0, -1, -static_cast<int32_t>(getpgrp())}) {
                skgp_pid b{};
                b.pid = bad;
                // Clearing err on each pass keeps a code left from an earlier call from satisfying
                // the check.
                err = slos_error{};
                CHILD_CHECK(skgpkill(&err, &ctx, &b) == 0 && err.code == SKGP_ERR_BADPID);
              }
              // A null identity is accepted as a no-op success.
              CHILD_CHECK(skgpkill(&err, &ctx, nullptr) == 1);
            }),
            0);
}

TEST(Skgpnap, WaitsAtLeastOneTick) {
  EXPECT_EQ(in_child([] {
              skgp_ctx ctx;
              init_or_die(&ctx);
              slos_error err{};
              double t0 = now_ms();
              // Even a zero-length nap must last at least one clock tick; the 1 ms slack here and
              // below absorbs rounding of the clock reads.
              skgpnap(&err, &ctx, 0);
              CHILD_CHECK(now_ms() - t0 >= ctx.usec_per_tick / 1000.0 - 1);
              t0 = now_ms();
              skgpnap(&err, &ctx, 40000);
              CHILD_CHECK(now_ms() - t0 >= 39);
            }),
            0);
}

// Runs in a child so that changing the SIGINT action leaves the test runner's own handling
// untouched; skgpint gives 1 under SIG_DFL and 0 under SIG_IGN.
TEST(Skgpint, FollowsSigintAction) {
  EXPECT_EQ(in_child([] {
              signal(SIGINT, SIG_DFL);
              CHILD_CHECK(skgpint() == 1);
              signal(SIGINT, SIG_IGN);
              CHILD_CHECK(skgpint() == 0);
            }),
            0);
}

TEST(Skgpnumcpu, AffinityMaskAndOnline) {
  slos_error err{};
  EXPECT_GE(skgpnumcpu(&err), 1);
  EXPECT_EQ(in_child([] {
              cpu_set_t set;
              CPU_ZERO(&set);
              CHILD_CHECK(sched_getaffinity(0, sizeof set, &set) == 0);
              int first = 0;
              while (!CPU_ISSET(first, &set)) ++first;
              CPU_ZERO(&set);
              CPU_SET(first, &set);
              CHILD_CHECK(sched_setaffinity(0, sizeof set, &set) == 0);
              slos_error e{};
              // Once the child is pinned to one CPU, the count must be 1, unless the machine has
              // only one CPU online, which gives 1 either way.
              CHILD_CHECK(skgpnumcpu(&e) == 1 || sysconf(_SC_NPROCESSORS_ONLN) == 1);
            }),
            0);
}

namespace {
int g_timed;
const char *g_plan;
std::string g_warn;
// Fake parameter callback: the statistics flag receives g_timed, the plan receives its length and
// text pointer (length 0 when null), and any other name is left untouched.
int parm(void *, const char *name, int, void *value, char **text, int, int) {
  if (strcmp(name, "timed_os_statistics") == 0) {
    *static_cast<int *>(value) = g_timed;
  } else if (strcmp(name, "resource_manager_plan") == 0) {
    *static_cast<int *>(value) = g_plan != nullptr ? static_cast<int>(strlen(g_plan)) : 0;
    *text = const_cast<char *>(g_plan);
  }
  return 0;
}
constexpr auto warn = trace_into<&g_warn>;
}  // namespace

TEST(Skgpacctg, AsksParametersAndWarnsOnTheControlFile) {
  skgp_ops ops{};
  ops.parm = parm;
  ops.warn = warn;
  skgp_ctx ctx{};
  ctx.ops = &ops;
  struct Case {
    int timed;
    const char *plan;
    bool tries;
  } cases[] = {{0, nullptr, false},  {0, "", false},      {0, "INTERNAL_PLAN", false},
               {0, "DAYTIME", true}, {1, nullptr, true}};
  // A try is expected only for a nonempty plan other than INTERNAL_PLAN, or when timed statistics
  // are on.
  for (const Case &c : cases) {
    g_timed = c.timed;
    g_plan = c.plan;
    // Cleared per case so that each expectation sees only that case's warning.
    g_warn.clear();
    skgpacctg(&ctx);
    // This system has no /proc/self/ctl: a try ends in the open warning.
    if (c.tries)
      EXPECT_EQ(g_warn, "WARNING: skgpacctg /proc open failed, errno = " + std::to_string(ENOENT) + " \n");
    else
      EXPECT_EQ(g_warn, "") << (c.plan ? c.plan : "(null)");
  }
  // With no parameter callback, skgpacctg makes no try even though g_timed is 1, so no warning
  // appears.
  ops.parm = nullptr;
  g_timed = 1;
  g_warn.clear();
  skgpacctg(&ctx);
  EXPECT_EQ(g_warn, "");
}
