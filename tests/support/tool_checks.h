// Checks shared by the tests of the tools that read a text input through
// toolfiles' LineReader (msbw, nlsobjw): their exit codes, what a folder
// holds after a run, and the reading stopped at the limit of a line and of a
// file when the input never ends.
#ifndef QEN_TEST_TOOL_CHECKS_H
#define QEN_TEST_TOOL_CHECKS_H

#include <dirent.h>
#include <stddef.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell.h"
#include "text_file.h"

// The tools' exit codes: an input or an output refused, and bad usage.
inline constexpr int kToolRefused = 1;
inline constexpr int kToolUsage = 2;

// The files of a folder (not . and ..) and their contents.
inline std::map<std::string, std::string> folder_files(const std::string &dir) {
  std::map<std::string, std::string> f;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        f[e->d_name] = read_file(dir + "/" + e->d_name);
    closedir(d);
  }
  return f;
}

// Feeds command, a tool that reads /dev/stdin, first one endless line, then
// endless short lines: it stops at the limit of a line, then at the limit of
// a file, and names each on standard error after "TOOL: /dev/stdin:" with
// the limit in bytes. The commands that feed the pipe are killed by SIGPIPE,
// as they are only when the reader has stopped before the end; the tool
// exits kToolRefused.
inline void expect_stops_at_the_limits(const std::string &tool, const std::string &command,
                                       size_t line_limit, size_t file_limit) {
  constexpr size_t kOverFile = 100000000;  // more than any tool reads of a file
  // What a shell reports for a command killed by SIGPIPE (128 + 13), twice,
  // then the tool's own exit code.
  const std::string statuses = "141 141 " + std::to_string(kToolRefused) + "\n";
  ASSERT_LT(file_limit, kOverFile);
  const std::string over = std::to_string(kOverFile);
  const std::string where = tool + ": /dev/stdin:";
  ShellRun r = shell_run("bash -c " + shell_quote("head -c " + over + " /dev/zero | tr '\\0' a | " +
                                                  command + "; echo ${PIPESTATUS[*]}"));
  EXPECT_EQ(r.out, statuses);
  EXPECT_EQ(r.err, where + "1: line longer than " + std::to_string(line_limit) +
                       " bytes (the limit of a line)\n");
  r = shell_run("bash -c " + shell_quote("yes '# a comment' | head -c " + over + " | " + command +
                                         "; echo ${PIPESTATUS[*]}"));
  EXPECT_EQ(r.out, statuses);
  const std::string tail =
      ": file longer than " + std::to_string(file_limit) + " bytes (the limit of a file)\n";
  EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
  ASSERT_GT(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

#endif
