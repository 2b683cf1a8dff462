// Installing a language (with its default sort) and a sort in a language
// handle; a special sort takes its key maker and comparator rows of lxsftb.
#include <string.h>

#include "lst.h"
#include "lxhint.h"
#include "lxlboot.h"
#include "lxsf.h"

using namespace nlsobj;

// A language of 0 takes the boot block's first language. Unless the sort was set explicitly, the
// language's default sort is installed first; if that fails, 0 is returned before any language
// field changes.
extern "C" int lxplset(uint16_t lang, lxlangid *h, lxglo *g) {
  const uint8_t *b = lxn::boot(g);
  if (!b) return 0;
  if (lang == 0) lang = lxlboot::first(b, LXP_TYPE_LANGUAGE);
  const uint8_t *lo = lxn::get(lang, LXP_TYPE_LANGUAGE, g);
  if (!lo) return 0;
  const lxlobj *t = lxn::table(g);
  if (!(h->flags & LXH_F_KEEP_SORT)) {
    uint16_t s = lxpe2i(lan_sort(lo), t, LXP_TYPE_SORT, nullptr, 0);
    if (!lxpsset(s, 0, h, g)) return 0;
    h->lang_sort = s;
  }
  h->lang = lang;
  h->lang_ter = lxpe2i(lan_ter(lo), t, LXP_TYPE_TERRITORY, nullptr, lang);
  h->lang_cs = lxpe2i(lan_cs(lo), t, LXP_TYPE_CHARSET, nullptr, 0);
  // "american" with its terminating NUL: a longer name does not match
  const char *name = lan_name(lo);
  // Only a name of exactly eight characters can match: strnlen reads up to nine, so a longer name
  // gives 9.
  bool american = strnlen(name, 9) == 8 && lstmclo(name, "american", 8) == 0;
  lxhsetflag(&h->flags, LXH_F_AMERICAN, american);
  // The date language follows the language unless it was set explicitly.
  if (!(h->flags & LXH_F_KEEP_DATELANG)) {
    h->date_lang = lang;
    lxhsetflag(&h->flags, LXH_F_DATE_AMERICAN, american);
  }
  uint32_t lf = lan_flags(lo);
  lxhsetflag(&h->flags, LXH_F_LANGFLAG4, (lf & LXLAN_F_FLAG4) != 0);
  lxhsetflag(&h->flags, LXH_F_RTL, (lf & LXLAN_F_RTL) != 0);
  return 1;
}

// Sort 0 installs no sort object. For a special sort, both a key row and a comparator row must be
// found in lxsftb, which ends at number 0; the first match of each kind is kept.
extern "C" int lxpsset(uint16_t sort, uint16_t options, lxlangid *h, lxglo *g) {
  uint16_t sflags = 0;
  if (sort != 0) {
    const uint8_t *so = lxn::get(sort, LXP_TYPE_SORT, g);
    if (!so) return 0;
    sflags = sort_flags(so);
    if (sflags & LXSRT_SPECIALSORT) {
      int krow = -1, crow = -1;
      for (int r = 0; lxsftb[r].number != 0; ++r) {
        // Each number must name a function of its own kind.
        bool cmp = lxsfcmpnum(lxsftb[r].number);
        if (krow < 0 && !cmp && lxsftb[r].number == sort_key_fn(so)) krow = r;
        if (crow < 0 && cmp && lxsftb[r].number == sort_cmp_fn(so)) crow = r;
      }
      if (krow < 0 || crow < 0) return 0;
      h->sort_key_row = static_cast<uint16_t>(krow);
      h->sort_cmp_row = static_cast<uint16_t>(crow);
    }
  }
  h->sort = sort;
  // The previous sort options are always dropped; options 0 leaves only the other option bits.
  const uint32_t kept = h->opts & LXH_O_MASK & ~LXH_O_SORTOPTS;
  uint32_t opts = options ? (kept | options) : kept;
  h->opts = opts & LXH_O_MASK;
  // A linguistic sort clears the bytewise flag. Otherwise the flag is only set, for a loaded
  // single-byte set, and is left as it was when the set is 0 or not loaded.
  if (sort != 0 && (sflags & LXSRT_F_LINGUISTIC)) {
    h->flags |= LXH_F_LINGSORT;
    h->flags &= ~LXH_F_BYTEWISE;
    return 1;
  }
  h->flags &= ~LXH_F_LINGSORT;
  const uint8_t *co = h->cs ? lxn::loaded(g, h->cs) : nullptr;
  if (co && cs_single(co)) h->flags |= LXH_F_BYTEWISE;
  return 1;
}
