// Test support: a command line run as a user types it in a shell, with what
// it printed and how it ended.
//
//   ShellRun r = shell_run(shell_quote(PROGRAM) + " --bad 2>&1");
//   EXPECT_EQ(r.status, 2);
//   EXPECT_NE(r.out.find("usage:"), std::string::npos) << r.out;
//
// The command runs under /bin/sh -c with the test's environment; standard
// input is /dev/null. Its standard output and standard error are collected
// apart (a command that wants them together says 2>&1), each up to
// kShellOutputMax bytes (the rest is read and dropped); the call returns
// when the shell has ended and both are closed.
#ifndef QEN_TEST_SHELL_H
#define QEN_TEST_SHELL_H

#include <stddef.h>

#include <string>

// More than any command of the tests prints on one stream.
inline constexpr size_t kShellOutputMax = size_t{16} << 20;

struct ShellRun {
    // The exit code; 128 + the signal's number when the shell was killed;
    // -1 when it could not be started (err and the test's stderr say why:
    // a limit of processes or descriptors, say).
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

ShellRun shell_run(const std::string& command);

// s as one word of a shell command line, in single quotes.
std::string shell_quote(const std::string& s);

#endif
