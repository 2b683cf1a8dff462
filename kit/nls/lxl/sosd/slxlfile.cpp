// The loader's OS side: a directory named by an environment variable, and
// the start of the virtual-file layer at every NLS initialisation.
#include <cstring>

#include "lfv.h"
#include "lxlint.h"
#include "slz.h"

extern "C" {

int slxldgnv(const char *var, char *buf, size_t size) {
  sl_status st;
  if (size < 2) return -1;
  int n = slzgetevar(&st, var, std::strlen(var), buf, size - 1, 0);
  if (n <= 0) return n;
  if (buf[n - 1] != '/') {
    if ((size_t)n + 2 > size) return -1;
    buf[n++] = '/';
  }
  buf[n] = 0;
  return n;
}

}  // extern "C"

int slxlfvinit(void) { return lfvinit(LFV_MODE_PACKAGE); }
