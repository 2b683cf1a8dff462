// Running a test body in a forked child, for state that lives for the whole
// process (signal tables, environment read once, stashes, clocks).
#ifndef QEN_TEST_CHILD_H
#define QEN_TEST_CHILD_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pidfd.h"

// How long a child may run before it is killed: far beyond any test body,
// well within CTest's limit, so that a hung child fails its test instead of
// the run.
inline constexpr int kChildLimitMillis = 300 * 1000;

// Inside a child: report a failed condition on stderr and exit 1.
#define CHILD_CHECK(c)                                                        \
  do {                                                                        \
    if (!(c)) {                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
      _exit(1);                                                               \
    }                                                                         \
  } while (0)

// Runs body() in a forked child and returns the child's exit code: what body
// returns (0 when it returns nothing), or 128 + the signal that ended it (a
// child still running after limit_millis is killed: 128 + SIGKILL); -1 when
// the fork failed, and stderr says why (a limit of processes, say).
template <class F>
int in_child(F body, int limit_millis = kChildLimitMillis) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      body();
      std::fflush(nullptr);
      _exit(0);
    } else {
      int rc = body();
      std::fflush(nullptr);
      _exit(rc);
    }
  }
  if (pid < 0) {
    std::fprintf(stderr, "no child: fork: %s\n", std::strerror(errno));
    return -1;
  }
  // The child is not reaped before the kill, so its pid is its own.
  const int pidfd = qen::pidfd_open(pid);
  struct pollfd ended = {pidfd, POLLIN, 0};
  if (pidfd >= 0) {
    int ready;
    while ((ready = poll(&ended, 1, limit_millis)) < 0 && errno == EINTR) {
    }
    if (ready == 0) {
      std::fprintf(stderr, "child %d still ran after %d ms: killed\n", static_cast<int>(pid),
                   limit_millis);
      kill(pid, SIGKILL);
    }
    close(pidfd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The failed checks of the running gtest test so far (unit: the test
// program's ::testing::UnitTest).
template <class UnitTest>
int child_failed_checks(const UnitTest *unit) {
  const auto *info = unit->current_test_info();
  const auto &result = info != nullptr ? *info->result() : unit->ad_hoc_test_result();
  int failed = 0;
  for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed();
  return failed;
}

// Inside a child: runs body() and returns what in_child would, but 1 when
// body returned 0 (or nothing) after a gtest check failed in it.
template <class UnitTest, class F>
int child_checked(const UnitTest *unit, F body) {
  const int before = child_failed_checks(unit);
  int rc = 0;
  if constexpr (std::is_void_v<std::invoke_result_t<F>>)
    body();
  else
    rc = body();
  if (rc == 0 && child_failed_checks(unit) > before) rc = 1;
  return rc;
}

// In a gtest test: runs the braced checks in a child; the test fails with
// the child's report. A gtest check that fails in the child (EXPECT_*,
// ASSERT_*, ADD_FAILURE, in the braces or in what they call) prints its
// message there and fails the child, so that it is not lost with it.
#define IN_CHILD(...)                                                               \
  do {                                                                              \
    int child_rc = in_child([&]() {                                                 \
      return child_checked(::testing::UnitTest::GetInstance(), [&]() __VA_ARGS__); \
    });                                                                             \
    EXPECT_EQ(child_rc, 0);                                                         \
  } while (0)

#endif
