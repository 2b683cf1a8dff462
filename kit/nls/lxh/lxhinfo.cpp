// Reading a language handle's items: texts in the handle's character set
// and numbers.
#include <string.h>

#include "lxe.h"
#include "lxg.h"
#include "lxh.h"
#include "lxhint.h"
#include "lxhitem.h"
#include "lxptext.h"
#include "lxlboot.h"

using namespace nlsobj;

namespace {

// Writes an item's text into the caller's buffer, cut to fit.
class BufSink final : public lxhitem::Sink {
 public:
  // The room passed in excludes the terminator, so every write below stays inside the caller's
  // buffer with space left for it.
  BufSink(const lxlangid *h, char *buf, size_t room, lxglo *g)
      : h_(h), buf_(buf), room_(room), g_(g) {}
  // Clamps the recorded length to room_, so the terminator the caller writes after it never lands
  // past the buffer's end.
  size_t len() const { return len_ < room_ ? len_ : room_; }

  void utf16(const uint16_t *units, uint32_t count) override {
    // A charset object that cannot be loaded, or an empty pool string, leaves len_ at 0, so the
    // item reads back as an empty text.
    const uint8_t *cs = lxn::get(h_->cs, LXP_TYPE_CHARSET, g_);
    if (!cs || count == 0) return;
    len_ = lxgu2t(buf_, lxn::csobj(cs), static_cast<uint32_t>(room_), units, count, 0, g_);
  }

  void own(const char *text, size_t len) override {
    // lxptext::fit picks how many of the len bytes are copied for room_ bytes, and only that many
    // are copied.
    len_ = lxptext::fit(h_, text, len, room_, g_);
    memcpy(buf_, text, len_);
  }

  void name(const char *text, size_t len, const lxhitem::NameSets &sets) override {
    // Byte for byte, n bytes in give n bytes out, so the text is cut before conversion; for
    // example len 10 with room_ 4 converts only the first 4 bytes.
    if (sets.single) {
      size_t n = len < room_ ? len : room_;
      lxhmcnv(buf_, text, n, sets.to, sets.from, g_);
      len_ = n;
    } else {
      len_ = lxgcnv(buf_, sets.to, room_, text, sets.from, len, g_);
    }
  }

  // Writes v in n bytes, most significant first; for example v 0x8140 with n 2 gives the bytes
  // 0x81 then 0x40. A value wider than room_ writes nothing and leaves len_ at 0.
  void value(uint32_t v) override {
    unsigned n = lxptext::value_bytes(h_, v);
    if (n > room_) return;
    for (unsigned k = 0; k < n; ++k) buf_[k] = static_cast<char>(v >> (8 * (n - 1 - k)));
    len_ = n;
  }

 private:
  const lxlangid *h_;
  char *buf_;
  size_t room_;  // bytes for the text, terminator excluded
  lxglo *g_;
  // Stays 0 when the sink is never called, which is how an item with no source comes out empty.
  size_t len_ = 0;
};

}  // namespace

extern "C" char *lxhlinfo(const lxlangid *h, int item, char *buf, size_t size, lxglo *g) {
  lxn::status(g) = 0;
  if (size == 0) return buf;
  if (!h) {
    buf[0] = 0;
    return buf;
  }
  // A wide handle ends its text with a two-byte terminator.
  size_t nul = (h->flags & LXH_F_WIDE) ? 2 : 1;
  // Too small for a terminator plus at least as many bytes again: the buffer is only zeroed. For
  // example, a wide handle with size 3 gets three zero bytes.
  if (size < 2 * nul) {
    memset(buf, 0, size);
    return buf;
  }
  size_t room = size - nul;
  BufSink text(h, buf, room, g);
  // The result is ignored: an unknown item leaves len at 0, so the caller gets an empty text with
  // status 0 rather than status 9.
  lxhitem::text_item(h, item, lxhitem::Reader::Buffer, text, g);
  size_t len = text.len();
  if (item == 80) {
    // the sort's option suffix, when it fits whole
    const char *sfx = (h->opts & LXH_O_AI) ? "_AI" : (h->opts & LXH_O_CI) ? "_CI" : nullptr;
    // The suffix goes through lxhitem::name, so it is converted into the handle's set, and it is
    // added only when all 3*nul bytes fit after the sort name.
    if (sfx && len + 3 * nul <= room) {
      BufSink more(h, buf + len, room - len, g);
      lxhitem::name(h, sfx, 3, more, g);
      len += more.len();
    }
  }
  // len never exceeds room, so the nul-byte terminator always fits in the size bytes.
  memset(buf + len, 0, nul);
  // Cleared again because the converters called while reading may have set a status.
  lxn::status(g) = 0;
  return buf;
}

namespace {

// Gives -1 when the object could not be loaded.
int32_t u16(const uint8_t *o, unsigned off) { return o ? rd16(o + off) : -1; }

// Fields of the language and territory objects the numeric items read.
constexpr unsigned lan_width(unsigned k) { return LX_ELEM(lxlanobj, width, k); }
constexpr unsigned lan_longest(unsigned k) { return LX_ELEM(lxlanobj, longest, k); }
constexpr unsigned ter_num(unsigned k) { return LX_ELEM(lxterobj, num, k); }
// Longest month, short month, day and short day name (items LXI_LONGMONTH
// to LXI_LONGABDAY and their byte lengths).
constexpr unsigned kLongest[] = {lan_longest(0), lan_longest(2), lan_longest(1), lan_longest(3)};
constexpr unsigned sort_opt(unsigned k) { return LX_ELEM(lxsrtobj, opt, k); }

// Bytes a length in characters takes in the handle's character set.
// The calendar record of a handle whose calendar is not the Gregorian one.
const lxecal *calendar(const lxlangid *h) {
  // Index 0 and any index past the table give no record, so the Gregorian widths of the date
  // language apply.
  return h->cal != 0 && h->cal < LXE_NCAL ? lxetbn[h->cal] : nullptr;
}

// Sizes as written: shift-sensitive sets take len*(mb_len+2)/2 (10 characters at mb_len 2 give
// 20). At mb_len 2, abbreviated items double and others take len*3/2 (9 gives 13). Wider sets
// halve len*mb_len only for the charset or language cases tested below, for example 9 characters
// at mb_len 3 give 13 rather than 27.
int32_t to_bytes(const lxlangid *h, int item, int32_t len, const uint8_t *dl, const uint8_t *cs) {
  int32_t bytes = h->mb_len;
  if (h->flags & LXH_F_SHIFT) return len * (bytes + 2) / 2;
  if (bytes <= 1) return len;
  if (bytes == 2)
    return (item == LXI_LONGABMONTHBYTES || item == LXI_LONGABDAYBYTES) ? len * 2 : len * 3 / 2;
  bool half = cs && !(cs_flags(cs) & (0x4000u | 0x8000u)) && cs_id(cs) != 872;
  if (half) return len * bytes / 2;
  int32_t lang = dl ? lan_id(dl) : 0;
  if (lang >= 33 && lang <= 36) return len * bytes / 2;
  return len * bytes;
}

}  // namespace

extern "C" int32_t lxhninfo(const lxlangid *h, int item, lxglo *g) {
  lxn::status(g) = 0;
  if (!h) {
    lxn::status(g) = 9;
    return -1;
  }
  auto ter = [&] { return lxn::get(h->ter, LXP_TYPE_TERRITORY, g); };
  auto dl = [&] { return lxn::get(h->date_lang, LXP_TYPE_LANGUAGE, g); };
  // No sort gives 1 and an unloadable sort gives -1. The option field is read only when its flag
  // bit is set, otherwise 1.
  auto sortflag = [&](unsigned off, uint16_t bit) -> int32_t {
    if (!h->sort) return 1;
    const uint8_t *s = lxn::get(h->sort, LXP_TYPE_SORT, g);
    if (!s) return -1;
    return (sort_flags(s) & bit) ? rd16(s + off) : 1;
  };
  switch (item) {
    case LXI_TERNUM6: return u16(ter(), ter_num(6));
    case LXI_TERNUM7: return u16(ter(), ter_num(7));
    case LXI_TERNUM0: return u16(ter(), ter_num(0));
    case LXI_TERNUM8: return u16(ter(), ter_num(8));
    case LXI_TERNUM9: return u16(ter(), ter_num(9));
    case LXI_LANWIDTH0: return u16(dl(), lan_width(0));
    case LXI_LANWIDTH1: return u16(dl(), lan_width(1));
    // A calendar other than the Gregorian one has its own month widths.
    case LXI_LONGMONTH:
    case LXI_LONGABMONTH:
      if (const lxecal *cal = calendar(h))
        return item == LXI_LONGMONTH ? cal->longest_name : cal->longest_abbr;
      // Indexing by item - LXI_LONGMONTH relies on LXI_LONGABMONTH directly following
      // LXI_LONGMONTH.
      return u16(dl(), kLongest[item - LXI_LONGMONTH]);
    case LXI_LONGDAY: return u16(dl(), kLongest[2]);
    case LXI_LONGABDAY: return u16(dl(), kLongest[3]);
    case LXI_FIRSTDAY: case LXI_TERNUM2: case LXI_TERNUM3:
    case LXI_TERNUM4: case LXI_TERNUM5:
      // Relies on these five items being consecutive from LXI_FIRSTDAY, which maps to territory
      // number 1.
      return u16(ter(), ter_num(1 + static_cast<unsigned>(item - LXI_FIRSTDAY)));
    case LXI_TERFLAGS: {
      const uint8_t *t = ter();
      return t ? static_cast<int32_t>(ter_flags(t)) : -1;
    }
    case LXI_CSW94: return u16(lxn::get(h->cs, LXP_TYPE_CHARSET, g), offsetof(lxcsobj, w94));
    case LXI_SORTOPT1: return sortflag(sort_opt(1), 0x4);
    case LXI_SORTOPT2: return sortflag(sort_opt(2), 0x8);
    case LXI_SORTOPT0: return sortflag(sort_opt(0), 0x1);
    case LXI_SORTOPT3: return sortflag(sort_opt(3), 0x10);
    // Returns the mask bit itself, not 1, when set; the option cases below do the same.
    case LXI_STORAGE: return static_cast<int32_t>(h->opts & LXH_O_VISUAL);
    case LXI_LANGID: return u16(lxn::get(h->lang, LXP_TYPE_LANGUAGE, g), offsetof(lxlanobj, id));
    case LXI_TERID: return u16(ter(), offsetof(lxterobj, id));
    case LXI_LONGMONTHBYTES: case LXI_LONGABMONTHBYTES:
    case LXI_LONGDAYBYTES: case LXI_LONGABDAYBYTES: {
      const uint8_t *d = dl();
      if (!d) return -1;
      int32_t len = rd16(d + kLongest[item - LXI_LONGMONTHBYTES]);
      // the lengths of the month items follow the calendar
      if (const lxecal *cal = calendar(h);
          cal && (item == LXI_LONGMONTHBYTES || item == LXI_LONGABMONTHBYTES))
        len = item == LXI_LONGMONTHBYTES ? cal->longest_name : cal->longest_abbr;
      return to_bytes(h, item, len, d, lxn::get(h->cs, LXP_TYPE_CHARSET, g));
    }
    case LXI_COMP: return static_cast<int32_t>(h->opts & LXH_O_ANSI);
    case LXI_LENSEM: return static_cast<int32_t>(h->opts & LXH_O_CHAR);
    case LXI_CONVEXCP: return static_cast<int32_t>(h->opts & LXH_O_CONVEXCP);
    case LXI_IMPCONV: return static_cast<int32_t>(h->opts & LXH_O_IMPCONV);
    default:
      lxn::status(g) = 9;
      return -1;
  }
}

extern "C" int lxhnmod(lxlangid *h, uint32_t value32, int item, int reset, lxglo *g) {
  if (!h) return 0;
  // Only the low 16 bits count, so 0x10001 is taken as 1.
  uint16_t value = static_cast<uint16_t>(value32);
  switch (item) {
    case LXI_CHARSET:
      return lxpcidset(value, reset, h, g);
    case LXI_STORAGE:
      // A reset always clears the bit, even for an accepted value; a refused value also clears it
      // and sets the status, and 1 is returned either way.
      if (reset) {
        h->opts &= ~LXH_O_VISUAL;
        if (value != 0 && value != LXH_O_VISUAL) lxn::status(g) = LXH_ST_BADSTORAGE;
      } else if (value == 0 || value == LXH_O_VISUAL) {
        h->opts = (h->opts & ~LXH_O_VISUAL) | value;
      } else {
        h->opts &= ~LXH_O_VISUAL;
        lxn::status(g) = LXH_ST_BADSTORAGE;
      }
      return 1;
    case LXI_COMP: case LXI_LENSEM: case LXI_CONVEXCP: case LXI_IMPCONV: {
      uint32_t bit = item == LXI_COMP ? LXH_O_ANSI : item == LXI_LENSEM ? LXH_O_CHAR
                   : item == LXI_CONVEXCP ? LXH_O_CONVEXCP : LXH_O_IMPCONV;
      uint32_t st = item == LXI_COMP ? LXH_ST_BADCOMP : item == LXI_LENSEM ? LXH_ST_BADLENSEM
                  : item == LXI_CONVEXCP ? LXH_ST_BADCONVEXCP : LXH_ST_BADIMPCONV;
      // Only 0 or exactly the bit is accepted, and the function returns 0 even then. A refused
      // value under reset restores the default, on for CONVEXCP and IMPCONV as lxhLaToId sets them
      // and off for the others; without reset the option stays as it was.
      if (value == 0 || value == bit) {
        h->opts = (h->opts & ~bit) | value;
      } else {
        lxn::status(g) = st;
        if (reset) {
          bool dflt_on = bit == LXH_O_CONVEXCP || bit == LXH_O_IMPCONV;
          h->opts = dflt_on ? (h->opts | bit) : (h->opts & ~bit);
        }
      }
      return 0;
    }
    default:
      return 0;
  }
}
