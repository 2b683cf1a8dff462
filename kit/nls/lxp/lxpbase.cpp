// Base letters of text through the named mapping BINARY_AI.
//
// The mapping value of a UTF-16 unit comes from the two-level fold walk
// (lxpfmget, lxp.h). A value of 0 keeps the character; 0xFFC2xxxx is an expansion
// (xxxx indexes the expansion table at w4: a count n, then n units);
// 0xFFC5xxxx marks a high surrogate whose mapping the following low
// surrogate selects in the table at w5 (0 keeps the pair, 0x10000 or more is
// a pair, else one unit); any other value's low 16 bits are the replacement.
// Every table read stays inside the object; a count or index that leaves it
// keeps the character, as does an empty expansion; an expansion gives at
// most LXP_FOLD_MAXOUT units.
#include <stdint.h>
#include <string.h>

#include "lxc.h"
#include "lxccodec.h"
#include "lxfglo.h"
#include "lxl.h"
#include "lxm.h"
#include "lxmint.h"
#include "lxp.h"

namespace {

constexpr unsigned kMaxRepl = LXP_FOLD_MAXOUT;  // outputs of one expansion, at most
constexpr size_t kMaxOut = kMaxRepl * 10;

bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

struct Mapping {
  lxpfmap map;

  explicit Mapping(const lxnlsobj *m) { lxpfmopen(&map, m, LXP_BASELETTER_LEVEL2); }

  // The replacement of c (a unit or a packed surrogate pair): n values, each
  // a unit or a packed pair; false keeps the character.
  bool resolve(uint32_t c, uint32_t *v, unsigned &n) const {
    const bool pair = c > 0xFFFF;
    lxpfent e;
    lxpfmget(&map, uint16_t(pair ? c >> 16 : c), &e);
    if (pair) {
      if (e.kind != LXP_FOLD_SUPP) return false;
      const uint32_t s = lxpfmsupp(&map, e.cell, uint16_t(c));
      if (s == 0) return false;
      v[0] = s;
      n = 1;
      return true;
    }
    if (e.kind == LXP_FOLD_KEEP || e.kind == LXP_FOLD_SUPP || e.n == 0) return false;
    for (unsigned k = 0; k < e.n; ++k) v[k] = e.u[k];
    n = e.n;
    return true;
  }
};

enum class Path { Single, Wide, Shift, Multi };

// What the walk needs of the text's character set, found once per call.
struct Charset {
  const lxcsobj *cs;
  Path path;
  lxcsm2uf dec;
  lxcsu2mf enc;
  uint8_t so, si;  // the shift bytes of a shifting set
  unsigned mb;     // the width of its characters in the multibyte shift
};

// The character at p[i..avail) (ishift: inside the multibyte shift): its
// length in bytes, which is more than the bytes left when it is cut off, and
// its UTF-16 value in c (a surrogate pair packed high unit first).
inline size_t read_char(const Charset &s, const uint8_t *p, size_t i, size_t avail, int ishift,
                        uint32_t &c) {
  const lxcsobj *cs = s.cs;
  const uint8_t b = p[i];
  size_t cl = 1;
  c = 0;
  switch (s.path) {
    case Path::Single:
      c = cs->sbu[b];
      break;
    case Path::Wide:
      cl = avail - i >= 4 && is_high(uint32_t(b << 8 | p[i + 1])) &&
                   is_low(uint32_t(p[i + 2] << 8 | p[i + 3]))
               ? 4 : 2;
      if (cl > avail - i) break;
      c = cl == 4 ? uint32_t(b << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3])
                  : uint32_t(b << 8 | p[i + 1]);
      break;
    case Path::Shift:
      cl = ishift ? s.mb : 1;
      if (cl > avail - i) break;
      c = cl == 1 ? cs->sbu[b] : s.dec(cs, p + i, uint16_t(cl));
      break;
    case Path::Multi:
    default:
      cl = lxcgbgwt(cs, p + i, avail - i, 0);
      if (cl == 0 || cl > avail - i) break;
      c = cl == 1 ? cs->sbu[b] : s.dec(cs, p + i, uint16_t(cl));
      break;
  }
  return cl;
}

// The output of one character (its bytes src[0..cl), its value c) into buf:
// the mapping's values encoded in the set, or the character itself when the
// mapping keeps it, each after the shift byte that a shifting set needs from
// state, which is updated. Returns the bytes; n is set to the characters.
inline size_t map_char(const Charset &s, const Mapping &map, const uint8_t *src, size_t cl,
                       uint32_t c, int &state, uint8_t *buf, unsigned &n, lxglo *glo) {
  const lxcsobj *cs = s.cs;
  size_t bn = 0;
  auto shift_to = [&](int to) {
    if (s.path == Path::Shift && to != state) {
      buf[bn++] = to ? s.so : s.si;
      state = to;
    }
  };
  uint32_t v[kMaxRepl];
  n = 0;
  if (!map.resolve(c, v, n)) {
    shift_to(cl > 1);
    memcpy(buf + bn, src, cl);
    bn += cl;
    n = 1;
    return bn;
  }
  for (unsigned k = 0; k < n; ++k) {
    uint8_t e[16];
    size_t en;
    if (s.path == Path::Single) {
      e[0] = lxcsu2sb(cs, v[k], glo);
      en = 1;
    } else if (s.path == Path::Wide) {
      en = v[k] > 0xFFFF ? 4 : 2;
      for (size_t x = 0; x < en; ++x) e[x] = uint8_t(v[k] >> (8 * (en - 1 - x)));
    } else {
      en = s.enc(cs, e, v[k], unsigned(cl), glo);
    }
    shift_to(en > 1);
    memcpy(buf + bn, e, en);
    bn += en;
  }
  return bn;
}

}  // namespace

extern "C" size_t lxlibbletter(const lxnlsobj *mapping, lxmcur *out, size_t size, lxmcur *in,
                               size_t len, uint32_t flags, lxglo *glo) {
  const lxlangid *h = in->langid;
  const lxcsobj *cs = lxmi::charset(h, glo);
  if (!mapping || !cs) return 0;
  const Mapping map(mapping);
  const Path path = (cs->flags & LXCSF_UNIT16)   ? Path::Wide
                    : (cs->flags & LXCSF_SHIFT)  ? Path::Shift
                    : cs->maxbytes <= 1          ? Path::Single
                                                 : Path::Multi;
  const Charset set{cs, path, lxcsdecoder(cs), lxcsencoder(cs), h->shift_out, h->shift_in,
                    h->mb_len ? h->mb_len : cs->maxbytes};
  const bool counted = (flags & LXLIB_COUNTED) != 0;

  const uint8_t *p = in->pos;
  uint8_t *o = out->pos;
  size_t avail = len < lxmleft(in) ? len : lxmleft(in);
  size_t room = size < lxmleft(out) ? size : lxmleft(out);
  size_t i = 0, w = 0, nread = 0, nwritten = 0;
  int ishift = in->shifted, oshift = out->shifted;

  while (i < avail) {
    const uint8_t b = p[i];
    if (path == Path::Shift && (b == set.so || b == set.si)) {
      ishift = b == set.so;
      ++i;
      continue;
    }
    const size_t nul = path == Path::Wide ? 2 : 1;
    if (!counted && b == 0 && (path != Path::Wide || (i + 1 < avail && p[i + 1] == 0)) &&
        !(path == Path::Shift && ishift)) {
      if (room - w >= nul) {  // the terminator, when it fits
        memset(o + w, 0, nul);
        w += nul;
        i += nul;
      }
      break;
    }
    uint32_t c;
    const size_t cl = read_char(set, p, i, avail, ishift, c);
    if (cl > avail - i) break;  // a character cut off by the end of the text
    uint8_t buf[kMaxOut];
    int state = oshift;
    unsigned n;
    const size_t bn = map_char(set, map, p + i, cl, c, state, buf, n, glo);
    if (bn > room - w) {  // the output is full: the text goes on
      glo->status = LXS_SMALL;
      break;
    }
    memcpy(o + w, buf, bn);
    w += bn;
    oshift = state;
    i += cl;
    ++nread;
    nwritten += n;
  }
  in->pos += i;
  out->pos += w;
  if (path == Path::Shift) {
    in->shifted = ishift;
    out->shifted = oshift;
  }
  glo->nbytes = i;
  glo->nbytes2 = w;
  glo->ncount = nread;
  glo->ncount2 = nwritten;
  return w;
}
