// Byte-string conversions: between the single-byte and multibyte forms of
// the same characters, and the single-byte case conversion.
#include <string.h>

#include "lxl.h"
#include "lxmint.h"
#include "lxs.h"

namespace {

constexpr uint16_t kClassDigit = LXCC_DIGIT;
constexpr uint16_t kClassAlpha = LXCC_ALPHA;

// State of one conversion shared by the helpers below: w counts the bytes written to dst and r the
// source bytes consumed, which lxsCnvEqui returns and stores in glo->nbytes.
struct Equi {
  uint8_t *dst;
  size_t dstlen;
  const uint8_t *src;
  size_t srclen;
  uint32_t flags;
  size_t w = 0;  // bytes written
  size_t r = 0;  // source bytes consumed
};

// Appends a NUL when room is left and the output does not end in one.
void terminate(Equi &e) {
  if (e.w < e.dstlen && (e.w == 0 || e.dst[e.w - 1] != 0)) e.dst[e.w++] = 0;
}

// Copies 16-bit units up to the even part of the shorter length, stops at a zero unit, then writes
// a zero unit if two bytes of room remain. For example, srclen 5 and dstlen 7 give n 4: two units
// are copied and a zero unit follows, so w is 6 and r is 4.
void wide_units(Equi &e) {
  size_t dl = e.dstlen & ~size_t{1};
  if (e.srclen < 2) {
    if (dl >= 2) {
      e.dst[0] = e.dst[1] = 0;
      e.w = 2;
    }
    return;
  }
  if (dl < 2) return;
  size_t sl = e.srclen & ~size_t{1};
  size_t n = sl < dl ? sl : dl;
  bool stopped = false;
  for (; e.w + 2 <= n; e.w += 2) {
    if (e.src[e.w] == 0 && e.src[e.w + 1] == 0) {
      stopped = true;
      break;
    }
    e.dst[e.w] = e.src[e.w];
    e.dst[e.w + 1] = e.src[e.w + 1];
  }
  // A zero unit that stopped the copy counts as consumed even though the terminator is written
  // separately.
  e.r = e.w + (stopped ? 2 : 0);
  if (e.w + 2 <= dl) {
    e.dst[e.w] = e.dst[e.w + 1] = 0;
    e.w += 2;
  }
}

// Copies bytes up to the shorter length, including a NUL that stops the copy, and appends a NUL
// only when the copy did not end in one.
void single_bytes(Equi &e) {
  size_t n = e.srclen < e.dstlen ? e.srclen : e.dstlen;
  while (e.w < n) {
    uint8_t b = e.src[e.w];
    e.dst[e.w++] = b;
    if (b == 0) break;
  }
  e.r = e.w;
  if (e.w > 0 && e.dst[e.w - 1] == 0) return;
  // A NUL just past the copied bytes counts as consumed.
  if (e.r < e.srclen && e.src[e.r] == 0) ++e.r;
  terminate(e);
}

// Reads single bytes, or mb-byte units between shift bytes. It writes a shift byte only when the
// form of the output character changes from the previous one.
void shift_sensitive(Equi &e, const lxlangid *h, const lxcsobj *cs) {
  const size_t mb = h->mb_len ? h->mb_len : 1u;
  int in = 0, out = 0;
  // lxsCnvEqui reaches here only with srclen nonzero, so src[0] exists. A leading shift byte only
  // sets the starting state.
  if (e.src[0] == h->shift_out || e.src[0] == h->shift_in) {
    in = e.src[0] == h->shift_out;
    e.r = 1;
  }
  uint8_t form[4];
  while (e.r < e.srclen) {
    size_t l = in ? mb : 1;
    if (e.r + l > e.srclen) break;
    const uint8_t *c = e.src + e.r;
    size_t fl = l;
    const uint8_t *f = c;
    if (!in && (e.flags & LXS_EQUI_TOMULTI) && cs) {
      size_t k = lxcss2m(cs, form, c[0]);
      if (k) {
        fl = k;
        f = form;
      }
    } else if (in && (e.flags & LXS_EQUI_TOSINGLE) && cs) {
      if (uint8_t s = lxcsm2s(cs, c, l)) {
        form[0] = s;
        fl = 1;
        f = form;
      }
    }
    const int need = fl > 1;
    const size_t shift = need != out ? 1 : 0;
    if (e.w + fl + shift + (need ? 1 : 0) > e.dstlen) break;
    if (shift) {
      e.dst[e.w++] = lxmi::shift_byte(h, need);
      out = need;
    }
    memcpy(e.dst + e.w, f, fl);
    e.w += fl;
    e.r += l;
    while (e.r < e.srclen && (e.src[e.r] == h->shift_in || e.src[e.r] == h->shift_out)) {
      if (e.r + 1 == e.srclen) {
        e.r = e.srclen;  // a shift byte that ends the source ends the conversion
        break;
      }
      in = e.src[e.r] == h->shift_out;
      ++e.r;
    }
  }
  if (out) e.dst[e.w++] = h->shift_in;  // the reserved byte
  terminate(e);
}

// Steps by lead_len. A 0 from lxcss2m or lxcsm2s means the character has no equivalent, so it is
// copied unchanged.
void multibyte(Equi &e, const lxcsobj *cs) {
  uint8_t form[4];
  while (e.r < e.srclen) {
    const uint8_t *c = e.src + e.r;
    size_t l = lxmi::lead_len(cs, c[0]);
    if (e.r + l > e.srclen) break;
    const uint8_t *f = c;
    size_t fl = l;
    if (l == 1 && (e.flags & LXS_EQUI_TOMULTI)) {
      if (size_t k = lxcss2m(cs, form, c[0])) {
        f = form;
        fl = k;
      }
    } else if (l > 1 && (e.flags & LXS_EQUI_TOSINGLE)) {
      if (uint8_t s = lxcsm2s(cs, c, l)) {
        form[0] = s;
        f = form;
        fl = 1;
      }
    }
    if (e.w + fl > e.dstlen) {
      if (f == form && l == 1 && e.w + 1 <= e.dstlen) {
        f = c;  // the equivalent does not fit: the byte is copied
        fl = 1;
      } else {
        break;
      }
    }
    memcpy(e.dst + e.w, f, fl);
    e.w += fl;
    e.r += l;
    // A character ending in a zero byte ends the conversion, and the output already ends in that
    // byte.
    if (c[l - 1] == 0) return;
  }
  if (e.r < e.srclen && e.src[e.r] == 0) ++e.r;
  terminate(e);
}

}  // namespace

extern "C" size_t lxsCnvEqui(void *dst, size_t dstlen, const void *src, size_t srclen,
                             uint32_t flags, const lxlangid *h, lxglo *glo) {
  Equi e{static_cast<uint8_t *>(dst), dstlen, static_cast<const uint8_t *>(src), srclen, flags};
  glo->status = 0;
  // Wide charsets are tested before the empty-length case because wide_units handles short input
  // itself. With dstlen 0, terminate writes nothing.
  if (h->flags & LXH_F_WIDE) {
    wide_units(e);
  } else if (srclen == 0 || dstlen == 0) {
    terminate(e);
  } else if (h->flags & LXH_F_SINGLE) {
    single_bytes(e);
  } else if (h->flags & LXH_F_SHIFT) {
    shift_sensitive(e, h, lxmi::charset(h, glo));
  } else if (const lxcsobj *cs = lxmi::charset(h, glo)) {
    multibyte(e, cs);
  } else {
    single_bytes(e);
  }
  glo->nbytes = e.r;
  return e.w;
}

extern "C" void *lxsCnvSimple(void *dst, const void *src, size_t len, uint32_t flags,
                              const lxlangid *h, lxglo *glo) {
  if (len == 0) return dst;
  const lxcsobj *cs = lxmi::charset(h, glo);
  auto d = static_cast<uint8_t *>(dst);
  auto s = static_cast<const uint8_t *>(src);
  // When src lies before dst and overlaps it, the forward loop would read bytes it had already
  // overwritten. So the text is moved first and converted in place.
  if ((flags & LXO_EXACTLEN) && s < d && s + len > d) {
    memmove(d, s, len);
    s = d;
  }
  // With LXO_EXACTLEN, exactly len bytes are converted. Otherwise the loop stops after copying a
  // NUL.
  const bool bounded = (flags & LXO_EXACTLEN) != 0;
  bool word_start = true;
  for (size_t i = 0; i < len; ++i) {
    uint8_t b = s[i], c = b;
    if (cs) {
      // The first letter after a non-alphanumeric byte becomes upper case and later letters lower
      // case, so "ab-cd" gives "Ab-Cd" and "x2y" gives "X2y".
      if (flags & LXS_CASE_INITCAP) {
        uint16_t k = cs->bclass[b];
        if (k & kClassAlpha) {
          c = word_start ? cs->upper[b] : cs->lower[b];
          word_start = false;
        } else {
          word_start = !(k & kClassDigit);  // a digit continues a word
        }
      } else {
        c = (flags & LXS_CASE_UPPER) ? cs->upper[b] : cs->lower[b];
      }
    }
    d[i] = c;
    if (!bounded && b == 0) break;
  }
  return dst;
}
