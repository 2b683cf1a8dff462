// A library with a copy of the kit's guarded read of its own, which a test
// loads with dlopen beside the program's copy: its link keeps the kit's
// symbols to itself (--exclude-libs), so that its calls reach its own copy.
#include "slmisc.h"

extern "C" __attribute__((visibility("default"))) int twin_slgrd(slos_error *err, void *dst,
                                                                 const void *src, size_t len) {
  return slgrd(err, dst, src, len);
}

// The address of the copy that twin_slgrd calls.
extern "C" __attribute__((visibility("default"))) const void *twin_slgrd_copy() {
  return reinterpret_cast<const void *>(&slgrd);
}
