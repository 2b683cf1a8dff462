// The process-wide state of the language handle built from the environment:
// the value of NLS_LANG as read once, and the handle saved from it
// (lxhLangEnv reads and writes them).
#include "lxp.h"

extern "C" {
lxlangid slxphdl;
int slxphsave = 0;
char slxpenv[1024];
size_t slxpelen = 0;
int slxpnotset = 0;
int slxpvalid = 0;
uint32_t slxperr = 0;
}
