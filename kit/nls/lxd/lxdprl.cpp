// Display-width padding of a text field (lxdprl).
#include <cstring>

#include "lxd.h"
#include "lxh.h"
#include "lxhint.h"
#include "lxm.h"
#include "lxo.h"
#include "lxs.h"

namespace {

// Pad character used when there is no character-set object or the set's pad field is 0.
constexpr uint32_t kBlank = 0x20;

// The pad character's text, most significant byte first; its length.
size_t pad_text(const lxcsobj *cs, uint8_t *out) {
  uint32_t v = cs && cs->pad ? cs->pad : kBlank;
  size_t n;
  // A UTF-16 unit set takes 2 bytes below 0x10000 and 4 above; any other set takes the fewest
  // bytes that hold the value, so 0x8140 takes 2.
  if (cs && (cs->flags & LXCSF_UNIT16))  // a set of UTF-16 units
    n = v < 0x10000 ? 2 : 4;
  else
    n = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v < 0x1000000 ? 3 : 4;
  // Most significant byte first: 0x8140 with n = 2 gives out[0] = 0x81 and out[1] = 0x40.
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(v >> (8 * (n - 1 - i)));
  return n;
}

// Fills n bytes with the pad string repeated (the last repetition cut), or
// with the pad byte.
void fill_bytes(char *at, size_t n, const char *pad, size_t padlen, uint8_t padbyte) {
  // No pad string: every byte gets the pad byte.
  if (!padlen) {
    std::memset(at, padbyte, n);
    return;
  }
  // The pad string repeats and the last copy is cut: pad "ab" with n = 5 gives "ababa".
  for (size_t i = 0; i < n; ++i) at[i] = pad[i % padlen];
}

char *single_byte(const char *src, size_t srclen, char *dst, size_t dstsize, size_t width,
                  const char *pad, bool right, const lxcsobj *cs, lxglo *g) {
  const size_t padlen = pad ? std::strlen(pad) : 0;
  uint8_t pc[4];
  pad_text(cs, pc);
  // Only the first byte of the pad text is used in a single-byte set.
  const uint8_t padbyte = pc[0];
  // Nothing is written when the width does not fit in dst.
  if (width > dstsize) {
    g->status = LXS_SMALL;
    g->nbytes2 = 0;
    return nullptr;
  }
  g->nbytes2 = width;
  // A source that fills the width is cut to width bytes and NULL is returned with status 0.
  if (srclen >= width) {
    std::memmove(dst, src, width);
    return nullptr;
  }
  // Width 10 and srclen 4 give n = 6. Right padding puts the source at 0..4 and padding at 4..10,
  // and returns dst + 4. Left padding puts padding at 0..6 and the source at 6..10.
  const size_t n = width - srclen;
  if (right) {
    std::memmove(dst, src, srclen);
    fill_bytes(dst + srclen, n, pad, padlen, padbyte);
    return dst + srclen;
  }
  std::memmove(dst + n, src, srclen);
  fill_bytes(dst, n, pad, padlen, padbyte);
  return dst;
}

struct Out {
  lxmcur cur;
  size_t size;
  bool full = false;
  // Bytes still free in dst, counted from the cursor's start.
  size_t room() const { return size - size_t(cur.pos - cur.start); }
};

// Pads c columns at out: the pad text's characters in turn while each fits;
// then the single-byte pad character, one column each, or status 28.
void pad_columns(Out &out, size_t c, const uint8_t *pad, size_t padlen, bool pad_single,
                 uint8_t padbyte, const lxlangid *h, lxglo *g) {
  lxmcur pc;
  lxmcpen(pad, padlen, &pc, h, g);
  while (c > 0 && padlen > 0) {
    // Reopening the pad when it is used up repeats it from its first character.
    if (lxmleft(&pc) == 0) lxmcpen(pad, padlen, &pc, h, g);
    lxmcur one = pc;
    lxmcur next = pc;
    if (lxmfwdx(&next, g) == 0) break;
    const size_t w = lxsCntDisp(one.pos, size_t(next.pos - one.pos), LXO_NULTERM, h, g);
    // Stops at a zero-width pad character or one wider than the columns left: a double-width pad
    // with c = 3 fills 2 and leaves 1.
    if (w == 0 || w > c) break;
    const size_t n = lxoCpChar(&out.cur, out.room(), &pc, lxmleft(&pc), 0, g);
    if (n == 0) {
      out.full = true;
      return;
    }
    c -= w;
  }
  // Clears any status the character routines set.
  g->status = 0;
  if (c == 0) return;
  if (!pad_single) {
    g->status = LXD_ST_SHORT;
    return;
  }
  for (; c > 0; --c) {
    // In a shifted state each pad byte needs room for two bytes.
    if (out.room() < (out.cur.shifted ? 2u : 1u)) {
      out.full = true;
      return;
    }
    lxoWriChar(&out.cur, padbyte, 0, g);
  }
}

// Copies the measured source (len bytes, its NUL excluded) whole, or marks
// the output full.
void copy_source(Out &out, const char *src, size_t len, const lxlangid *h, lxglo *g) {
  lxmcur in;
  lxmcpen(src, len, &in, h, g);
  lxoCpStr(&out.cur, out.room(), &in, len, LXO_EXACTLEN, g);
  // Unread source means dst ran out of room.
  if (lxmleft(&in) > 0) out.full = true;
}

}  // namespace

extern "C" char *lxdprl(const void *srcp, size_t srclen, char *dst, size_t dstsize, size_t width,
                        const char *pad, int mode, const lxlangid *h, lxglo *glo) {
  // Without glo no status can be reported.
  if (!glo) return nullptr;
  glo->status = 0;
  glo->nbytes2 = 0;
  if (!srcp || !dst || !h) return nullptr;
  const char *src = static_cast<const char *>(srcp);
  // Only the low byte of mode chooses the side.
  const bool right = (mode & LXD_PAD_SIDE) == LXD_PAD_RIGHT;
  const lxcsobj *cs = lxn::csobj(lxn::get(h->cs, LXP_TYPE_CHARSET, glo));
  if (h->flags & LXH_F_SINGLE)
    return single_byte(src, srclen, dst, dstsize, width, pad, right, cs, glo);

  const bool two_byte = (h->flags & LXH_F_WIDE) != 0;
  uint8_t padchar[4];
  const size_t pclen = pad_text(cs, padchar);
  const bool pad_single = pclen == 1;
  const uint8_t *ptext = padchar;
  size_t plen = pclen;
  // The caller's pad string replaces the pad character only when it is not empty.
  if (pad && (two_byte ? lxsulen(pad) : std::strlen(pad)) > 0) {
    ptext = reinterpret_cast<const uint8_t *>(pad);
    plen = two_byte ? lxsulen(pad) : std::strlen(pad);
  }
  // The source ends at its first NUL and never goes past srclen.
  size_t len = two_byte ? lxsulen(src) : strnlen(src, srclen);
  if (len > srclen) len = srclen;
  const size_t cols = lxsCntDisp(src, len, LXO_NULTERM, h, glo);

  Out out;
  out.size = dstsize;
  lxmopen(dst, dstsize, &out.cur, h, glo, 1);
  char *result = nullptr;
  if (cols < width) {
    const size_t c = width - cols;
    if (right) copy_source(out, src, len, h, glo);
    if (!out.full) pad_columns(out, c, ptext, plen, pad_single, padchar[0], h, glo);
    // Copying the source for left padding must not clear status 28 from pad_columns.
    const uint32_t st = glo->status;
    if (!right && !out.full) copy_source(out, src, len, h, glo);
    glo->status = st;
    // Right padding returns dst + srclen, the caller's length, even when the source ended earlier
    // at a NUL.
    result = right ? dst + srclen : dst;
  } else {
    lxmcur in;
    lxmcpen(src, len, &in, h, glo);
    // At most width columns are copied, and the result stays NULL.
    lxoCpDisp(&out.cur, out.room(), &in, len, width, LXO_NULTERM, glo);
    // the columns copied: a character wider than the columns left stays out
    const size_t used = lxsCntDisp(src, size_t(in.pos - in.start), LXO_NULTERM, h, glo);
    // Padlen 0 skips the pad-text loop, so only the single-byte pad character fills the gap, or
    // status 28 is set.
    if (used < width) pad_columns(out, width - used, padchar, 0, pad_single, padchar[0], h, glo);
  }
  // The bytes written are reported even when dst ran out of room.
  glo->nbytes2 = size_t(out.cur.pos - out.cur.start);
  if (out.full) {
    // Running out of room overrides status 28.
    glo->status = LXS_SMALL;
    return nullptr;
  }
  return result;
}
