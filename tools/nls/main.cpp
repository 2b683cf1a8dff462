// nlsobjw DESCRIPTION OUTDIR: writes an NLS boot file and its object files
// from a description (its statements: above write_from_description in
// nlsobjw.cpp).
//   nlsobjw --help
// Exit 0; 1 when the description (or a mapping file it names) cannot be read
// or is refused (the file, the line and the reason), or the files cannot be
// written (OUTDIR is then left as it was); 2 for bad usage.
#include <cstdio>
#include <string>

#include "nlsobjw.h"
#include "toolmain.h"

namespace {

constexpr char kUsage[] = "usage: nlsobjw DESCRIPTION OUTDIR\n";

void help() {
  std::printf(
      "\n"
      "Writes the NLS boot file lx1boot.nlb (or lx2boot.nlb) and an object file per\n"
      "language, territory, character set and sort into OUTDIR, as DESCRIPTION says,\n"
      "one statement a line ('#' starts a comment):\n"
      "  order big|little|host        byte order of every file (default host)\n"
      "  names ascii|ebcdic           character code of the names (default ascii)\n"
      "  boot 1|2                     lx1boot.nlb or lx2boot.nlb (default 1)\n"
      "  bootversion N, bootmagic N   header values of the boot file\n"
      "  language ID NAME [territory=ID] [charset=ID] [sort=ID] [abbrev=XX]\n"
      "  territory ID NAME [langkey=N] [group=N] [abbrev=XX]\n"
      "  charset ID NAME [kind=single|fixed2|trie|trie32|utf] [map=FILE]\n"
      "          [maxbytes=N] [flags=N] [sbrepl=N] [mbrepl=N]\n"
      "  sort ID NAME\n"
      "  entry TYPE ID NAME SIZE      a boot entry without an object file\n"
      "Numbers are decimal, or hexadecimal after 0x; an ID is 0 to 65535, a TYPE 0\n"
      "to 9. A NAME holds at most 30 bytes (a territory's 28). A map FILE, relative\n"
      "to DESCRIPTION's folder, has lines \"0xBYTES 0xCODEPOINT\" (without one: the\n"
      "ASCII characters). A line holds at most %zu bytes, a file at most %zu bytes.\n"
      "\n"
      "Exit code 0, 1 when the description is refused or the files cannot be\n"
      "written, 2 for bad usage.\n",
      nlsw::kMaxLine, nlsw::kMaxFile);
}

}  // namespace

int main(int argc, char **argv) {
  if (int rc = toolmain::two_operands(argc, argv, kUsage, help); rc >= 0) return rc;
  std::string err;
  if (!nlsw::write_from_description(argv[1], argv[2], err)) {
    std::fprintf(stderr, "nlsobjw: %s\n", err.c_str());
    return toolmain::kExitFail;
  }
  return 0;
}
