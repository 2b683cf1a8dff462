// Internal to the sort-object lookups and the byte-string compare: bounded
// views of a sort object's sections.
#ifndef QEN_KIT_NLS_LXLIG_H
#define QEN_KIT_NLS_LXLIG_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lxl.h"

namespace lxlig {

// An entry of a two-level table (lxsrtblk): {high byte, byte, 16-bit block
// offset}.
constexpr unsigned kEntrySize = sizeof(lxsrtblk);
constexpr unsigned kEntryOffset = offsetof(lxsrtblk, off);

inline uint16_t rd16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// A section of a sort object: its records, their count and the bytes of the
// object from its start on. p is NULL when the section would leave the object.
struct Section {
  const uint8_t *p;
  uint16_t count;
  size_t room;
};
// Section k (an index of lxsrtobj's sect) of records of recsize bytes. Inline:
// the comparisons find sections on every call.
inline Section section(const lxsrtobj *sort, unsigned k, size_t recsize) {
  const uint8_t *o = reinterpret_cast<const uint8_t *>(sort);
  const size_t size = sort->hdr.size;
  const size_t at = size_t(LXSRT_NAME) + sort->sect[k];
  const uint16_t count = sort->h108[k - 1];  // at LXSRT_COUNT(k)
  if (at > size || sort->sect[k] > size || size_t(count) * recsize > size - at) return {nullptr, 0, 0};
  return {o + at, count, size - at};
}
// The block offset of ch's high byte in a two-level table of count entries
// (entries first, then last, then bisection), or -1.
inline long block_of(const uint8_t *table, uint16_t count, uint16_t ch) {
  if (count == 0) return -1;
  const uint8_t hi = uint8_t(ch >> 8);
  auto entry = [&](unsigned i) { return table + size_t(kEntrySize) * i; };
  if (entry(0)[0] == hi) return rd16(entry(0) + kEntryOffset);
  const unsigned last = count - 1u;
  if (entry(last)[0] == hi) return rd16(entry(last) + kEntryOffset);
  unsigned lo = 0, up = last;
  while (up - lo > 1) {
    const unsigned mid = lo + (up - lo) / 2;
    const uint8_t b = entry(mid)[0];
    if (b == hi) return rd16(entry(mid) + kEntryOffset);
    if (b < hi) lo = mid;
    else up = mid;
  }
  return -1;
}
// lxligkey within the section's room.
uint8_t key(const Section &s, uint16_t ch);

}  // namespace lxlig

#endif
