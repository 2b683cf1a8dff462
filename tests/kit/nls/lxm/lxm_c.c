/* A C caller of the cursor interface: lxm.h read as C, where lxmcpen is the
   library's out-of-line function rather than the inline one C++ callers
   get. */
#include "lxm.h"

size_t lxm_c_cpen(const void *text, size_t len, lxmcur *cur, const lxlangid *langid, lxglo *glo) {
  return lxmcpen(text, len, cur, langid, glo);
}
