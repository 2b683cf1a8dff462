// msbw: writes a message file from its text form (msbw.h).
//   msbw <text form> <message file>
//   msbw --help
// Exit 0; 1 when the text form cannot be read or is refused (the file, the
// line and the reason) or the message file cannot be written (it is then
// left as it was); 2 for bad usage.
#include <cstdio>
#include <string>
#include <vector>

#include "msbw.h"
#include "toolmain.h"

namespace {

constexpr char kUsage[] = "usage: msbw <text form> <message file>\n";

void help() {
  std::printf(
      "\n"
      "Writes a message file (.msb) from its text form, one statement a line; blank\n"
      "lines and lines starting with '#' are skipped:\n"
      "  charset NAME                   character set of the texts (default US7ASCII):\n"
      "                                 one the NLS installation knows (ZUR_NLS10, else\n"
      "                                 VIRUZE_HOME/nls/data, else the built-in set)\n"
      "  version N                      format version, 0 to %u (default 2)\n"
      "  msg NUMBER [ATTRIBUTE] : TEXT  a message\n"
      "  cmt NUMBER [ATTRIBUTE] : TEXT  the cause/action comment of a number\n"
      "NUMBER is 1 to 65535, ATTRIBUTE 0 to 65535 (default 0). TEXT runs to the end of\n"
      "the line, at most %zu bytes, with the escapes \\n, \\t, \\\\ and \\xHH. A line holds\n"
      "at most %zu bytes, the file at most %zu bytes; lines end in \\n or \\r\\n.\n"
      "\n"
      "Exit code 0, 1 when the text form is refused or the file cannot be written,\n"
      "2 for bad usage.\n",
      LMSF_MAXVERSION, msbw::kMaxText, msbw::kMaxLine, msbw::kMaxFile);
}

}  // namespace

int main(int argc, char **argv) {
  if (int rc = toolmain::two_operands(argc, argv, kUsage, help); rc >= 0) return rc;
  msbw::Desc desc;
  std::string error;
  std::vector<uint8_t> bytes;
  if (!msbw::read(argv[1], desc, error)) {
    std::fprintf(stderr, "msbw: %s\n", error.c_str());
    return toolmain::kExitFail;
  }
  if (!msbw::build(desc, bytes, error)) {
    std::fprintf(stderr, "msbw: %s: %s\n", argv[1], error.c_str());
    return toolmain::kExitFail;
  }
  if (!msbw::write_file(argv[2], bytes, error)) {
    std::fprintf(stderr, "msbw: %s\n", error.c_str());
    return toolmain::kExitFail;
  }
  return 0;
}
