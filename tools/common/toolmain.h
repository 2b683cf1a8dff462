// The command line the file writers share: their exit codes, and the reading
// of a command line of two operands with a --help of its own.
#ifndef QEN_TOOLS_TOOLMAIN_H
#define QEN_TOOLS_TOOLMAIN_H

#include <cstdio>
#include <cstring>

namespace toolmain {

constexpr int kExitOk = 0;
constexpr int kExitFail = 1;   // the input refused, or the output not written
constexpr int kExitUsage = 2;  // a command line the tool cannot take

// `TOOL A B` goes on (-1); `TOOL --help` or `TOOL -h` prints usage and then
// help() on standard output (kExitOk); anything else prints usage on standard
// error (kExitUsage). The result other than -1 is main's exit code.
inline int two_operands(int argc, char **argv, const char *usage, void (*help)()) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    help();
    return kExitOk;
  }
  if (argc != 3) {
    std::fputs(usage, stderr);
    return kExitUsage;
  }
  return -1;
}

}  // namespace toolmain

#endif
