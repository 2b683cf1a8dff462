// The boot block's look-ups of a charset by name and of any object by id,
// which the charset look-ups below the conversion need (lxlcs.cpp).
#include "lst.h"
#include "lxlboot.h"
#include "lxlname.h"

using namespace lxlboot;

// Returns dflt and sets *notfound to 1 when there is no boot block, the name is null or empty,
// lstmclo finds it equal to us8noop, or find_name returns 0.
extern "C" uint16_t lxpcget(const char *name, size_t len, const lxlobj *objtab, uint16_t dflt,
                            int *notfound) {
  const uint8_t *b = block(objtab);
  // Only a name of the literal's own length is compared with it.
  static constexpr char kNoop[] = "us8noop";
  if (!b || !name || len == 0 ||
      (len == sizeof kNoop - 1 && lstmclo(name, kNoop, len) == 0)) {
    set_flag(notfound, 1);
    return dflt;
  }
  unsigned i = find_name(b, LXP_TYPE_CHARSET, name, len);
  set_flag(notfound, i == 0);
  return i ? static_cast<uint16_t>(i) : dflt;
}

extern "C" uint16_t lxpe2i(uint16_t id, const lxlobj *objtab, uint16_t type, int *notfound,
                           uint16_t key) {
  // A sort with id 0 counts as found at index 0, while a named object with id 0 counts as not
  // found.
  if (type == LXP_TYPE_SORT && id == 0) {
    set_flag(notfound, 0);
    return 0;
  }
  if (type == LXP_TYPE_NAMED && id == 0) {
    set_flag(notfound, 1);
    return 0;
  }
  const uint8_t *b = block(objtab);
  if (!b || type >= LX_NELEM(lxboot, first)) {
    set_flag(notfound, 1);
    return 0;
  }
  int lo = first(b, type), hi = static_cast<int>(first(b, type + 1u)) - 1;
  int mid = lo;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    uint16_t eid = ent_id(entry(b, static_cast<unsigned>(mid)));
    if (eid < id) {
      lo = mid + 1;
    } else if (eid > id) {
      hi = mid - 1;
    } else {
      set_flag(notfound, 0);
      if (type != LXP_TYPE_TERRITORY) return static_cast<uint16_t>(mid);
      const uint8_t *e = entry(b, static_cast<unsigned>(mid));
      uint8_t group = ent_group(e);
      if (group == 0 || ent_langkey(e) == key) return static_cast<uint16_t>(mid);
      // The group byte's high nibble is the distance back to the group's first entry. For example,
      // 0x20 at mid 12 gives 10, and the LX_BENT_GROUPLAST bits give the last entry's offset from
      // it.
      int gfirst = mid - (group >> 4);
      int glast = gfirst + (group & LX_BENT_GROUPLAST);
      int tlo = first(b, type), thi = static_cast<int>(first(b, type + 1u)) - 1;
      if (gfirst < tlo) gfirst = tlo;
      for (int k = gfirst; k <= glast && k <= thi; ++k)
        if (ent_langkey(entry(b, static_cast<unsigned>(k))) == key)
          return static_cast<uint16_t>(k);
      // When no entry in the group has the key, the group's first entry is chosen.
      return static_cast<uint16_t>(gfirst);
    }
  }
  set_flag(notfound, 1);
  // On a miss, language, territory and charset give the first entry of their range, named gives 0,
  // and sort gives the last index probed.
  if (type <= LXP_TYPE_CHARSET) return first(b, type);
  if (type <= LXP_TYPE_NAMED) return 0;
  return static_cast<uint16_t>(mid);
}
