// The memory manager's OS side: the process allocator and the page size.
#include <stdlib.h>
#include <unistd.h>

#include "lmmi.h"

void* slwmmgetmem(slts_ctx* tsctx, size_t* size) {
  if (!tsctx || !size) return nullptr;
  return calloc(1, *size);
}

int slwmmputmem(slts_ctx* tsctx, void* ptr) {
  if (!tsctx) return -1;
  free(ptr);
  return 0;
}

size_t slmmpgsz() {
  static const size_t page = [] {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : static_cast<size_t>(4096);
  }();
  return page;
}

size_t slmmstmsr(void) {
  size_t page = slmmpgsz();
  return 17 * (page > 8192 ? page : 8192);
}
