// Locale text parts and the look-ups of language, territory and sort names
// in the boot block (the look-ups by charset name and by id are lxl's).
#include <ctype.h>
#include <string.h>

#include "lst.h"
#include "lxlboot.h"
#include "lxp.h"

using namespace lxlboot;

namespace {

// The cast to unsigned char keeps isspace defined for bytes above 0x7F, which a plain char could
// pass as negative values.
bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Returns a pointer into text at the requested part of a "language_territory.charset" form, with
// its length in *partlen; every failure returns text itself with *partlen left 0. For example, the
// territory of "  AMERICAN_AMERICA.UTF8" starts after '_' and stops at '.', giving "AMERICA" with
// length 7.
extern "C" const char *lxpname(const char *text, size_t len, int item, size_t *partlen) {
  *partlen = 0;
  if (!text || len == 0) return text;
  const char *end = text + len;
  const char *p = nullptr;
  const char *q = nullptr;
  switch (item) {
    case LXP_ITEM_LANGUAGE:
    case LXP_ITEM_LANGUAGE2:
      p = text;
      while (p < end && blank(*p)) ++p;
      // A text that starts with '_' or '.', or that is all blanks, has no language part.
      if (p == end || *p == '_' || *p == '.') return text;
      q = p;
      while (q < end && *q != '_' && *q != '.') ++q;
      break;
    case LXP_ITEM_TERRITORY:
    case LXP_ITEM_TERRITORY2:
      p = text;
      while (p < end && *p != '_') ++p;
      // Without a '_' there is no territory, even when a charset follows.
      if (p == end) return text;
      ++p;
      while (p < end && blank(*p)) ++p;
      if (p == end || *p == '.') return text;
      q = p;
      while (q < end && *q != '.') ++q;
      break;
    case LXP_ITEM_CHARSET:
    case LXP_ITEM_CHARSET2:
      p = text;
      while (p < end && *p != '.') ++p;
      if (p == end) return text;
      ++p;
      while (p < end && blank(*p)) ++p;
      // The charset runs to the end of the text; only its trailing blanks are cut.
      q = end;
      break;
    default:
      return text;
  }
  while (q > p && blank(q[-1])) --q;
  if (q == p) return text;
  *partlen = static_cast<size_t>(q - p);
  return p;
}

// find_name returns 0 for no match; the fallback is then index 1, with *notfound set, not a caller
// default.
extern "C" uint16_t lxplget(const char *name, size_t len, const lxlobj *objtab, int *notfound) {
  const uint8_t *b = block(objtab);
  unsigned i = (b && name && len) ? find_name(b, LXP_TYPE_LANGUAGE, name, len) : 0;
  set_flag(notfound, i == 0);
  return i ? static_cast<uint16_t>(i) : 1;
}

extern "C" uint16_t lxptget(const char *name, size_t len, const lxlobj *objtab, uint16_t dflt,
                            uint16_t lang, int *notfound) {
  const uint8_t *b = block(objtab);
  unsigned i = (b && name && len) ? find_name(b, LXP_TYPE_TERRITORY, name, len) : 0;
  if (i == 0) {
    set_flag(notfound, 1);
    return dflt;
  }
  set_flag(notfound, 0);
  uint8_t group = ent_group(entry(b, i));
  if (group == 0) return static_cast<uint16_t>(i);
  // A language index outside the boot block matches the entries whose language key is 0.
  uint16_t langid = lang < count(b) ? ent_id(entry(b, lang)) : 0;
  // The candidates are i up to i plus the group's low bits, bounded by the first entry of the next
  // type. With low bits 2 and i = 10, entries 10, 11 and 12 are checked, and 10 is returned when
  // none matches.
  unsigned last = i + (group & LX_BENT_GROUPLAST);
  unsigned end = first(b, LXP_TYPE_TERRITORY + 1);
  for (unsigned k = i; k <= last && k < end; ++k)
    if (ent_langkey(entry(b, k)) == langid) return static_cast<uint16_t>(k);
  return static_cast<uint16_t>(i);
}

extern "C" uint16_t lxpsget(const char *name, size_t len, const lxlobj *objtab, uint16_t dflt,
                            uint16_t *options, int *notfound) {
  const uint8_t *b = block(objtab);
  if (!b || !name || len == 0) {
    set_flag(notfound, 1);
    return dflt;
  }
  constexpr size_t kSuffix = sizeof "_CI" - 1, kBinary = sizeof "BINARY" - 1;
  // "GERMAN_CI" (length 9) sets LXH_O_CI and looks up "GERMAN" (length 6); a name shorter than the
  // suffix leaves *options as the caller set it.
  if (len >= kSuffix) {
    const char *sfx = name + len - kSuffix;
    if (lstmclo(sfx, "_CI", kSuffix) == 0) {
      *options = LXH_O_CI;
      len -= kSuffix;
    } else if (lstmclo(sfx, "_AI", kSuffix) == 0) {
      *options = LXH_O_AISORT;
      len -= kSuffix;
    } else {
      *options = 0;
    }
  }
  // "BINARY", also with a suffix as in "BINARY_AI", is sort 0 and counts as found.
  if (len == kBinary && lstmclo(name, "BINARY", kBinary) == 0) {
    set_flag(notfound, 0);
    return 0;
  }
  // A name that was only a suffix, such as "_CI", is left with length 0 and gives dflt as not
  // found.
  unsigned i = len ? find_name(b, LXP_TYPE_SORT, name, len) : 0;
  set_flag(notfound, i == 0);
  return i ? static_cast<uint16_t>(i) : dflt;
}

extern "C" uint8_t lxpendian(void) {
  uint16_t one = 1;
  uint8_t firstbyte;
  // On a little-endian host the first byte of 1 is 1, giving 0; on a big-endian host it is 0,
  // giving LX_FMT_BIGENDIAN.
  memcpy(&firstbyte, &one, 1);
  return firstbyte ? 0 : LX_FMT_BIGENDIAN;
}
