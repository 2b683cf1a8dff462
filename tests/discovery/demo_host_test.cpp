// attrdiscover_demo, the host that loads the plug-in for a person trying it
// out: its usage, its exit codes, and the hint it gives on standard error
// when the document has no values because the discovery script could not be
// run. Whatever the machine has at the plug-in's default script path, the
// tests hold: the case that runs it checks what happens there.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "attrdiscovery.h"
#include "shell.h"
#include "temp_dir.h"

namespace {

// The host's exit codes.
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnknownAttribute = 3;
constexpr int kExitScriptNotRun = 4;

class DemoHost : public ::testing::Test {
 protected:
  // Runs the host with the environment assignments env in front of it.
  ShellRun run(const std::string &env, const std::string &args) {
    return shell_run(env + " " + shell_quote(DEMO_HOST) + " " + args);
  }
  TempDir dir_;
};

const std::string kLib = shell_quote(ATTRDISCOVERY_SO);

TEST_F(DemoHost, HelpAndUsage) {
  ShellRun r = run("", "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("LIBRARY [ATTRIBUTE ...]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QEN_ATTRSCAN_SCRIPT"), std::string::npos) << r.out;
  for (const char *exit : {"2 for bad usage", "3 when an ATTRIBUTE is not a\ndiscoverable one",
                           "4 when the discovery script could not be run"})
    EXPECT_NE(r.out.find(exit), std::string::npos) << exit << "\n" << r.out;
  EXPECT_EQ(r.err, "");

  for (const char *args : {"", "-x", "--bogus " ATTRDISCOVERY_SO}) {
    SCOPED_TRACE(args);
    r = run("", args);
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
    if (*args) {
      EXPECT_NE(r.err.find(std::string("unknown option ") + (args[1] == 'x' ? "-x" : "--bogus")),
                std::string::npos)
          << r.err;
    }
  }
  r = run("", shell_quote(dir_.path() + "/nolib.so"));
  EXPECT_EQ(r.status, kExitFail);
  EXPECT_NE(r.err.find("nolib.so"), std::string::npos) << r.err;
}

TEST_F(DemoHost, ScriptThatRunsGivesNoHint) {
  ShellRun r = run("QEN_ATTRSCAN_SCRIPT=" + shell_quote(SAMPLE_SCRIPT), kLib + " Instances yrnlinks");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nInstances: 2 value(s)\n"), std::string::npos) << r.out;
  // yrnlinks: the script ran and printed nothing
  EXPECT_NE(r.out.find("\nyrnlinks: 0 value(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// An attribute the plug-in does not discover is named and gives exit 3;
// the others are still shown, and a script that cannot run (4) comes first.
TEST_F(DemoHost, UnknownAttributeExitsThree) {
  const std::string sample = "QEN_ATTRSCAN_SCRIPT=" + shell_quote(SAMPLE_SCRIPT);
  const std::string missing = "QEN_ATTRSCAN_SCRIPT=" + shell_quote(dir_.path() + "/absent.pl");
  const struct {
    std::string env, args;
    int status;
  } cases[] = {
      {sample, "instances", kExitUnknownAttribute},
      {sample, "Instances instances LNames", kExitUnknownAttribute},
      {sample, "NoSuchAttribute", kExitUnknownAttribute},
      {missing, "instances LNames", kExitScriptNotRun},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env + " " + c.args);
    ShellRun r = run(c.env, kLib + " " + c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string unknown = c.args.find("NoSuch") == 0 ? "NoSuchAttribute" : "instances";
    EXPECT_NE(r.out.find("\n" + unknown + ": not a discoverable attribute\n"), std::string::npos)
        << r.out;
    if (c.args.find("LNames") != std::string::npos) {
      EXPECT_NE(r.out.find("\nLNames: "), std::string::npos) << "shown all the same: " << r.out;
    }
  }
}

// Documents that do not reach standard output are a failure, whatever the
// documents were.
TEST_F(DemoHost, OutputItCannotWriteFails) {
  for (const char *attrs : {"Instances", "instances"}) {
    SCOPED_TRACE(attrs);
    ShellRun r = run("QEN_ATTRSCAN_SCRIPT=" + shell_quote(SAMPLE_SCRIPT),
                     kLib + " " + attrs + " >/dev/full");
    EXPECT_EQ(r.status, kExitFail);
    EXPECT_NE(r.err.find(": cannot write standard output: No space left on device\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(DemoHost, ScriptThatCannotRunIsNamed) {
  const std::string missing = dir_.path() + "/absent.pl";
  const std::string plain = dir_.write("plain.pl", "#!/bin/sh\necho a\n", 0644);
  dir_.write("bin/scan", "#!/bin/sh\necho a\n", 0755);
  const struct {
    std::string env, script, why;
  } cases[] = {
      {"QEN_ATTRSCAN_SCRIPT=" + shell_quote(missing), missing, "No such file or directory"},
      {"QEN_ATTRSCAN_SCRIPT=" + shell_quote(plain), plain, "Permission denied"},
      {"QEN_ATTRSCAN_SCRIPT=" + shell_quote(dir_.path()), dir_.path(), "Permission denied"},
      // a name without a slash is looked for along PATH, as the plug-in's exec does
      {"PATH=" + shell_quote(dir_.path()) + " QEN_ATTRSCAN_SCRIPT=plain.pl", "plain.pl",
       "Permission denied"},
      {"PATH=" + shell_quote(dir_.path() + "/bin") + " QEN_ATTRSCAN_SCRIPT=absent.pl", "absent.pl",
       "No such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env);
    ShellRun r = run(c.env, kLib + " Instances LNames");
    EXPECT_EQ(r.status, kExitScriptNotRun);
    // the documents stay what the plug-in returns: empty
    EXPECT_NE(r.out.find("\nInstances: 0 value(s)\n\nLNames: 0 value(s)\n"), std::string::npos)
        << r.out;
    const std::string hint = ": the discovery script " + c.script + " could not be run: " + c.why +
                             " (QEN_ATTRSCAN_SCRIPT names another)\n";
    size_t first = r.err.find(hint);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(hint, first + 1), std::string::npos) << "once per attribute: " << r.err;
  }
  // Found along PATH and executable: it runs, no hint.
  ShellRun r = run("PATH=" + shell_quote(dir_.path() + "/bin") + " QEN_ATTRSCAN_SCRIPT=scan",
                   kLib + " LNames");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nLNames: 1 value(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// Without QEN_ATTRSCAN_SCRIPT the plug-in runs the script at its default
// path: where the product is installed it runs and the host gives no hint;
// elsewhere the host names that path.
TEST_F(DemoHost, DefaultScriptIsWhatTheMachineHas) {
  const char *path = QEN_ATTRSCAN_DEFAULT_SCRIPT;
  struct stat st;
  const bool runs = stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
  ShellRun r = run("env -u QEN_ATTRSCAN_SCRIPT", kLib + " LNames");
  const std::string hint = std::string(": the discovery script ") + path + " could not be run: ";
  if (runs) {
    EXPECT_EQ(r.err.find(hint), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
  } else {
    EXPECT_NE(r.err.find(hint), std::string::npos) << r.err;
    EXPECT_EQ(r.status, kExitScriptNotRun);
    EXPECT_NE(r.out.find("\nLNames: 0 value(s)\n"), std::string::npos) << r.out;
  }
}

}  // namespace
