// The NLS file layer: the NLS boot and object files and the calendar files
// opened, read and closed on disk or, while the virtual-file layer serves
// the data package, inside the package (its code is OS-dependent, in
// sosd/slxcf.cpp). Callers: the NLS loader (lxl) and the calendar files
// (lxe).
//
// The layer's only way up: it opens through the virtual-file layer (lfv), a
// core service above the NLS components, when that layer is active.
#ifndef QEN_KIT_NLS_LXCF_H
#define QEN_KIT_NLS_LXCF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An open NLS file, made by slxcfot and freed by slxcfct.
typedef struct slxfh {
  int16_t rename;     // rename the temporary file over the target at close
  char *target;
  char *tmp;
  int fd;             // the file, or -1 for a virtual file
  void *vf;           // the virtual file when the virtual-file layer serves it
  uint8_t buf;        // one-byte read buffer
} slxfh;

slxfh *slxcfot(const char *dir, const char *name, const char *ext, const char *mode);
int slxcfct(slxfh *fh);
long slxcfrtlfv(void *buf, size_t size, size_t count, slxfh *fh);
long slxcfstlfv(slxfh *fh, long offset, int whence);
int slxcfgclfv(slxfh *fh);
int slxcfna(char *buf, size_t size, const char *dir, const char *name, const char *ext);

#ifdef __cplusplus
}

// Reads count bytes from the handle (virtual or real file); the number of
// bytes read, short only at the end of the file or on an error.
size_t slxcfread(slxfh *fh, void *buf, size_t count);
#endif

#endif
