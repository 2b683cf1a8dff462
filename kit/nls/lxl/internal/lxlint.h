// Internals shared by the NLS environment, the loader and its OS side, and
// the global NLS lock the language handles take (lxh).
#ifndef QEN_KIT_NLS_LXLINT_H
#define QEN_KIT_NLS_LXLINT_H

#include <stddef.h>
#include <stdint.h>

#include "lxcf.h"
#include "lxl.h"

// The recursive global NLS lock; nothing is done until slxmxinit ran.
void lxlglock(void);
void lxlgunlock(void);

// Byte-order and name fix-ups bounded by the object's size; false when an
// offset or count inside the object points outside it.
bool lxladjust(lxnlsobj *obj, size_t size);

// Boot index of the charset entry with the given id, or 0.
unsigned lxlcsbyid(const lxboot *boot, uint16_t id);

// Shortest object of each type 0 to 4.
size_t lxlobjmin(unsigned type);

// ---- the loader's OS side (sosd/slxlfile.cpp) -----------------------------

extern "C" int slxldgnv(const char *var, char *buf, size_t size);

// Starts the virtual-file layer (mode 2); 0 or its error.
int slxlfvinit(void);

#endif
