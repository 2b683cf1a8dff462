// The names of the NLS files: the boot files and the data objects.
#include <cstdio>

#include "lxf.h"

extern "C" {

int lxfgnb(unsigned digit, char *buf, size_t size) {
  return std::snprintf(buf, size, "%s%.1uboot", "lx", digit);
}

int lxfgno(unsigned type, unsigned id, char *buf, size_t size) {
  return std::snprintf(buf, size, "%s%.1x%.4x", "lx", type, id);
}

}  // extern "C"
