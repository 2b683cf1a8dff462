// standin: the process it starts has exactly the chosen command line as the
// agents' process records show it, its zone from QEN_ZONEID, the caller's
// identity, and is running when standin has printed its id.
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "psinfo.h"
#include "shell.h"
#include "text_file.h"

namespace {

std::string cmdline(pid_t pid) {
  return read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

TEST(Standin, RunsUnderTheChosenCommandLine) {
  // the process's standard streams must not hold the reader open:
  // shell_run returns only when every writer of its pipes has gone
  ShellRun r = shell_run("QEN_ZONEID=3 " + shell_quote(STANDIN) +
                         " /opt/sybase/bin/dataserver -sPRODSRV '' 'two words'");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const pid_t pid = static_cast<pid_t>(std::stol(r.out));
  ASSERT_GT(pid, 0);
  const char want[] = "/opt/sybase/bin/dataserver\0-sPRODSRV\0\0two words\0";
  EXPECT_EQ(cmdline(pid), std::string(want, sizeof want - 1));
  psinfo_t info{};
  ASSERT_EQ(psinfo_build(pid, &info), 0);
  EXPECT_STREQ(info.pr_psargs, "/opt/sybase/bin/dataserver -sPRODSRV  two words");
  EXPECT_EQ(info.pr_zoneid, 3);
  EXPECT_EQ(info.pr_euid, geteuid());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
}

TEST(Standin, Usage) {
  ShellRun r = shell_run(shell_quote(STANDIN) + " 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind("usage: standin PROGRAM [ARG ...]\n", 0), 0u) << r.out;
  r = shell_run(shell_quote(STANDIN) + " --help 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: standin PROGRAM [ARG ...]\n", 0), 0u) << r.out;
}

}  // namespace
