// Reading the NLS boot block as the loader leaves it in slot 0 of an object
// table: the header and 40-byte entries of lxf.h (lxboot, lxbent). Numbers are
// in host order once loaded; the readers take their offsets from those records
// and read at any alignment.
#ifndef QEN_KIT_NLS_LXLBOOT_H
#define QEN_KIT_NLS_LXLBOOT_H

#include <stddef.h>
#include <stdint.h>
#include <ctype.h>

#include "lst.h"
#include "lxfobj.h"
#include "lxl.h"

namespace lxlboot {

inline constexpr unsigned kHeader = LX_BOOTHDR;
inline constexpr unsigned kEntry = LX_BENTSIZE;
inline constexpr unsigned kFirst = offsetof(lxboot, first);
inline constexpr unsigned kCount = offsetof(lxboot, count);
// Territory entries: the language key and the group byte, the last two bytes
// of the name room.
inline constexpr unsigned kLangKey = LX_BENT_LANGKEY;
inline constexpr unsigned kGroup = LX_BENT_GROUP;

using nlsobj::rd16;
using nlsobj::rd32;

// Slot 0 of the table: the boot block.
inline const uint8_t *block(const lxlobj *objtab) {
  if (!objtab) return nullptr;
  return static_cast<const uint8_t *>(*reinterpret_cast<void *const *>(objtab));
}

// first[t] for t 0..9; t 10 gives the entry count, which closes type 9.
inline uint16_t first(const uint8_t *b, unsigned t) { return rd16(b + kFirst + 2 * t); }
inline uint16_t count(const uint8_t *b) { return rd16(b + kCount); }

inline const uint8_t *entry(const uint8_t *b, unsigned i) { return b + kHeader + kEntry * i; }
inline uint32_t ent_size(const uint8_t *e) { return rd32(e + offsetof(lxbent, size)); }
inline uint16_t ent_type(const uint8_t *e) { return rd16(e + offsetof(lxbent, type)); }
inline uint16_t ent_id(const uint8_t *e) { return rd16(e + offsetof(lxbent, id)); }
inline uint8_t ent_namelen(const uint8_t *e) { return e[offsetof(lxbent, namelen)]; }
inline const char *ent_name(const uint8_t *e) {
  return reinterpret_cast<const char *>(e + offsetof(lxbent, name));
}
inline uint8_t ent_langkey(const uint8_t *e) { return e[kLangKey]; }
inline uint8_t ent_group(const uint8_t *e) { return e[kGroup]; }

// v into *notfound when it is given.
inline void set_flag(int *notfound, int v) {
  if (notfound) *notfound = v;
}

// Scans the entries of type t for the name: first byte in either case, equal
// length, equal bytes ignoring ASCII case. 0 when none matches.
inline unsigned find_name(const uint8_t *b, unsigned t, const char *name, size_t len) {
  unsigned lo = first(b, t), hi = first(b, t + 1);
  unsigned char c = static_cast<unsigned char>(name[0]);
  char up = static_cast<char>(toupper(c)), low = static_cast<char>(tolower(c));
  for (unsigned i = lo; i < hi; ++i) {
    const uint8_t *e = entry(b, i);
    const char *en = ent_name(e);
    if (en[0] != up && en[0] != low) continue;
    if (static_cast<size_t>(ent_namelen(e)) != len + 1) continue;
    if (lstmclo(en, name, len) == 0) return i;
  }
  return 0;
}

}  // namespace lxlboot

#endif
