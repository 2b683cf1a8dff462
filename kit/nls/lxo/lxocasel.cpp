// Linguistic special casing: the loops of the case conversion engine that
// run instead of its basic loops when the handle's linguistic sort carries
// special upper-case, lower-case or base-letter entries for the conversion
// asked. Each character is converted the basic way first; its UTF-16 value
// and that of the character after it (the second key) then look up the
// sort's special entries, whose outputs (one to three UTF-16 units) replace
// the converted character. An entry may cover the following character too.
//
// Served: single-byte sets, wide-unit sets (big-endian UTF-16 units) and the
// Unicode multibyte sets (charset flag LXCSF_SURR6 or LXCSF_UTF8SHAPE, and
// UTFE) in every case mode; shift-sensitive sets in base-letter mode only.
//
// Records read: the sort object's flags (LXSRT_F_SUPPER, LXSRT_F_SLOWER,
// LXSRT_F_SBASE) and its special entries (lxsrtrec12, lxf.h) through
// lxligsu, lxligsl and lxligsbl. An entry that covers other than one or two
// characters (LXSRT_ANY, LXSRT_BOTH), or has no outputs, reads as no entry;
// one with more outputs than the record holds gives those it holds. A
// second key of 0 stands for the end of the text: an entry matched through
// it covers no further character, even where a NUL is an ordinary
// character.
//
// Invariants: nothing is written at or past dst + dstlen; a character
// whose first output does not fit is neither written nor consumed (status
// 6); outputs dropped after the first mark the result cut (status 6, also
// at the end of the source). Called only by lxoCnvCase, which runs the
// finishing step afterwards.
#include <assert.h>
#include <string.h>

#include "lxc.h"
#include "lxccodec.h"
#include "lxfglo.h"
#include "lxfobj.h"
#include "lxl.h"
#include "lxlig.h"
#include "lxmint.h"
#include "lxocaseint.h"

namespace lxocase {
namespace {

// A special entry of a sort object (lxsrtrec12), read at any alignment.
constexpr size_t kEntryOutputs = offsetof(lxsrtrec12, v);
constexpr size_t kEntryCovers = offsetof(lxsrtrec12, match);
constexpr size_t kEntryCount = offsetof(lxsrtrec12, nout);
constexpr unsigned kMaxOutputs = LX_NELEM(lxsrtrec12, v);
constexpr unsigned kReplaceByValue = 0;  // encoder option for entry outputs
constexpr uint32_t kLastBmp = 0xFFFF;

// A special entry's outputs, as read and checked.
struct Entry {
  uint16_t out[kMaxOutputs];
  unsigned count;
  bool pair;  // covers the following character too
};

bool read_entry(const uint8_t *e, Entry &x) {
  if (e == nullptr) return false;
  const unsigned covers = e[kEntryCovers], count = e[kEntryCount];
  if (count == 0 || (covers != LXSRT_ANY && covers != LXSRT_BOTH)) return false;
  x.count = count < kMaxOutputs ? count : kMaxOutputs;
  x.pair = covers == LXSRT_BOTH;
  for (unsigned k = 0; k < x.count; ++k) x.out[k] = nlsobj::rd16(e + kEntryOutputs + 2 * k);
  return true;
}

const lxsrtobj *sort_of(const Conv &c) { return reinterpret_cast<const lxsrtobj *>(c.sort); }

// The keys of a sort's special entries by their low byte: a character
// whose bit is clear has no entry, and the loop spares it the second key
// and the lookup. Built once per call from the sections the mode reads.
class KeyFilter {
 public:
  static constexpr uint16_t kMaxScanned = 4096;  // more entries: every key is looked up

  void add(const lxsrtobj *sort, unsigned section) {
    const lxlig::Section s = lxlig::section(sort, section, LXSRT_REC12);
    if (s.p == nullptr) return;  // unreadable: no lookup finds an entry
    if (s.count > kMaxScanned) {
      memset(bits_, 0xFF, sizeof bits_);
      return;
    }
    for (unsigned i = 0; i < s.count; ++i) set(nlsobj::rd16(s.p + size_t(LXSRT_REC12) * i));
  }
  bool may_have(uint32_t key) const { return (bits_[(key >> 6) & 3] >> (key & 63)) & 1u; }

 private:
  void set(uint16_t key) { bits_[(key >> 6) & 3] |= uint64_t{1} << (key & 63); }
  uint64_t bits_[4] = {0, 0, 0, 0};
};

enum class Kind { Single, Wide, Multi };

// The Unicode multibyte sets: the UTF-8 family and UTFE.
bool unicode_multibyte(const lxcsobj *cs) {
  return (cs->flags & (LXCSF_SURR6 | LXCSF_UTF8SHAPE)) != 0 || cs->id == LXCS_UTFE;
}

// How a loop ends a character: go on, or end the conversion with the
// character consumed (a base letter of 0) or left (no room).
enum class Step { Next, EndConsumed, EndFull };

// Where a step of the loop leaves the character: on to the next step, done
// (the loop goes on with the next character), or the end of the conversion.
enum class Flow { On, Done, End };

// The character the loop is at: its bytes and length, where its output
// starts, the word-start flag from before it, its mode, the length of its
// converted form as written (none in base-letter mode but in single-byte
// sets) and its first key. The form's bytes lie apart (mf), so that these
// stay in registers while the form is written.
struct Current {
  const uint8_t *p;
  size_t l;
  size_t at;
  bool word_start;
  Mode m;
  size_t mn;
  uint32_t u1;
};

// The character after it, for the second key: its offset and length (0:
// none), whether it is a lone surrogate unit, the length of its form inside
// a word (its bytes apart, in nf) and that form's UTF-16 value (0 when
// there is none).
struct Following {
  size_t ni;
  size_t nl;
  bool lone;
  size_t nn;
  uint32_t u2;
};

// The loop over single-byte, wide-unit and Unicode multibyte text.
class Loop {
 public:
  Loop(Conv &c, Mode mode)
      : c_(c),
        mode_(mode),
        kind_((c.h->flags & LXH_F_SINGLE)    ? Kind::Single
              : (c.cs->flags & LXCSF_UNIT16) ? Kind::Wide
                                             : Kind::Multi),
        unit_(kind_ == Kind::Wide ? 2 : 1),
        classes_(kind_ == Kind::Single
                     ? reinterpret_cast<const uint8_t *>(c.cs) + c.h->csoff[LXH_OFF_CLASS]
                     : nullptr),
        dec_(lxcsdecoder(c.cs)),
        enc_(lxcsencoder(c.cs)) {
    const lxsrtobj *sort = sort_of(c);
    if (mode == Mode::Base) filter_.add(sort, LXSRT_SBASE);
    if (mode == Mode::Upper || mode == Mode::InitCap) filter_.add(sort, LXSRT_SUPPER);
    if (mode == Mode::Lower || mode == Mode::InitCap) filter_.add(sort, LXSRT_SLOWER);
  }

  void run();

 private:
  bool base() const { return mode_ == Mode::Base; }
  bool is_nul(const uint8_t *p) const { return p[0] == 0 && (kind_ != Kind::Wide || p[1] == 0); }
  size_t char_at(size_t i, bool &lone) const;
  uint32_t value(const uint8_t *q, size_t n) const;
  size_t form(Mode m, const uint8_t *p, size_t l, uint8_t *out);
  Mode initcap(const uint8_t *p, size_t l);
  size_t encode(uint16_t u, unsigned option, uint8_t *out) const;
  Step base_letter_of(uint16_t u1, size_t at);
  Step outputs(const Entry &x, size_t at, size_t &written);
  Step keep(uint32_t u1, size_t at, size_t mn, size_t l);
  Flow end_full();
  // The steps of one character, in turn.
  Flow convert(Current &k, bool exact);
  Flow take_length(Current &k);
  Flow write_basic(Current &k, uint8_t *mf);
  Flow first_key(Current &k, const uint8_t *mf);
  Flow without_entries(const Current &k);
  void second_key(const Current &k, Following &n, uint8_t *nf, bool exact);
  Flow before_supplementary(const Current &k, const Following &n, const uint8_t *nf);
  Flow look_up(const Current &k, const Following &n);
  void settle_counts();

  Conv &c_;
  const Mode mode_;
  const Kind kind_;
  const size_t unit_;
  const uint8_t *const classes_;  // single-byte: the handle's byte classes
  const lxcsm2uf dec_;
  const lxcsu2mf enc_;
  KeyFilter filter_;
};

// The length of the character at source offset i; 0 when it is cut off by
// the end of the source. A wide-unit surrogate without its partner is a
// lone unit of 2 bytes.
size_t Loop::char_at(size_t i, bool &lone) const {
  lone = false;
  const uint8_t *p = c_.s + i;
  const size_t left = c_.srclen - i;
  switch (kind_) {
    case Kind::Single: return 1;
    case Kind::Wide:
      if (left < 2) return 0;
      if (is_high(p[0])) {
        lone = !(left >= 4 && is_low(p[2]));
      } else if (is_low(p[0])) {
        lone = true;
      }
      return !lone && (c_.cs->bclass[p[0]] & 3u) >= 2 ? 4 : 2;
    case Kind::Multi: {
      const size_t l = lxmi::lead_len(c_.cs, p[0]);
      return l <= left ? l : 0;
    }
  }
  return 0;
}

// The UTF-16 value of a character's bytes (a supplementary character as
// its surrogate pair, high unit first).
uint32_t Loop::value(const uint8_t *q, size_t n) const {
  if (kind_ == Kind::Wide) return n == 4 ? uint32_t(be16(q)) << 16 | be16(q + 2) : be16(q);
  if (n == 1) return c_.cs->sbu[q[0]];
  return dec_(c_.cs, q, uint16_t(n));
}

// The form of a character in mode m (Mode::None: the character itself)
// into out; its length.
size_t Loop::form(Mode m, const uint8_t *p, size_t l, uint8_t *out) {
  if (m != Mode::Upper && m != Mode::Lower) {
    memcpy(out, p, l);
    return l;
  }
  if (kind_ != Kind::Wide && l == 1) {
    out[0] = m == Mode::Upper ? c_.cs->upper[p[0]] : c_.cs->lower[p[0]];
    return 1;
  }
  if (kind_ == Kind::Wide && l == 2 && p[0] == 0) {
    // U+0000..U+00FF through the set's 16-bit tables
    put_be16(out, m == Mode::Upper ? c_.cs->sbu[p[1]] : c_.cs->sb799[p[1]]);
    return 2;
  }
  return mapped(c_, m == Mode::Upper, p, l, out);
}

// Initial capitals: the form of the character and the word-start flag
// after it. Letters are alphabetic characters of the handle's byte classes
// in single-byte sets, cased characters elsewhere.
Mode Loop::initcap(const uint8_t *p, size_t l) {
  if (kind_ == Kind::Single) {
    const uint16_t k = nlsobj::rd16(classes_ + 2u * p[0]);
    if (k & kClassAlpha) {
      const Mode m = c_.word_start ? Mode::Upper : Mode::Lower;
      c_.word_start = false;
      return m;
    }
    c_.word_start = !(k & kClassDigit);
    return Mode::None;
  }
  const bool one = kind_ == Kind::Multi && l == 1;
  return initcap_step(c_, one ? c_.cs->bclass[p[0]] : lxcsgmc(c_.cs, p));
}

// One UTF-16 unit in the set's encoding into out; its length.
size_t Loop::encode(uint16_t u, unsigned option, uint8_t *out) const {
  switch (kind_) {
    case Kind::Single: out[0] = lxcsu2sb(c_.cs, u, c_.glo); return 1;
    case Kind::Wide: put_be16(out, u); return 2;
    case Kind::Multi: return enc_(c_.cs, out, u, option, c_.glo);
  }
  return 0;
}

// Base-letter mode without an entry: the base letter of u1 replaces the
// character at the destination offset at (in single-byte sets, the byte
// already written there). On Next, c_.di is past what was written.
Step Loop::base_letter_of(uint16_t u1, size_t at) {
  const uint16_t b = base_letter(c_.sort, u1);
  if (b == 0) {
    if (kind_ == Kind::Single) c_.di = at + 1;  // the character stays written
    return Step::EndConsumed;
  }
  uint8_t out[kWorkBytes];
  const size_t n = encode(b, kReplaceMulti, out);
  if (n > c_.dstlen - at) return Step::EndFull;
  memcpy(c_.d + at, out, n);
  c_.di = at + n;
  return Step::Next;
}

// An entry's outputs written from the destination offset at, each while it
// fits. The first must fit (EndFull otherwise); dropping a later one cuts
// the result and ends the conversion.
Step Loop::outputs(const Entry &x, size_t at, size_t &written) {
  written = 0;
  size_t w = at;
  for (unsigned k = 0; k < x.count; ++k) {
    uint8_t out[kWorkBytes];
    const size_t n = encode(x.out[k], kReplaceByValue, out);
    if (n > c_.dstlen - w) {
      if (k == 0) return Step::EndFull;
      c_.cut = true;
      break;
    }
    memcpy(c_.d + w, out, n);
    w += n;
    ++written;
  }
  c_.di = w;
  return written < x.count ? Step::EndConsumed : Step::Next;
}

// A character that takes no lookup, of l bytes: its converted form (mn
// bytes at the destination offset at) stays, in base-letter mode its base
// letter replaces it. Consumes it unless the end is for want of room.
[[gnu::always_inline]] inline Step Loop::keep(uint32_t u1, size_t at, size_t mn, size_t l) {
  Step st = Step::Next;
  if (base()) st = base_letter_of(uint16_t(u1), at);
  else c_.di = at + mn;
  if (st == Step::EndFull) {
    c_.full = true;
    return st;
  }
  c_.si += l;
  ++c_.nc;
  if (st == Step::Next) ++c_.nc2;
  return st;
}

// The destination is full: the character is neither written nor consumed.
[[gnu::always_inline]] inline Flow Loop::end_full() {
  c_.full = true;
  return Flow::End;
}

// Its length (l); a lone surrogate unit is copied without a lookup, and a
// character cut off by the end of the source, or one that does not fit,
// ends the conversion.
[[gnu::always_inline]] inline Flow Loop::take_length(Current &k) {
  bool lone = false;
  k.l = char_at(c_.si, lone);
  if (k.l == 0) return Flow::End;  // cut off by the end of the source
  if (lone) {                      // a surrogate unit on its own: copied, no lookup
    memcpy(c_.d + c_.di, k.p, 2);
    c_.di += 2;
    c_.si += 2;
    return Flow::Done;
  }
  if (kind_ == Kind::Wide && (k.l > c_.src_left() || k.l > c_.dst_left())) {
    memcpy(c_.d + c_.di, k.p, 2);  // the first unit alone, and the end
    c_.di += 2;
    c_.si += 2;
    return Flow::End;
  }
  if (kind_ == Kind::Multi && !base() && k.l > c_.dst_left()) return end_full();
  return Flow::On;
}

// The character converted the basic way, written at once (in base-letter
// mode only in single-byte sets, as itself). Single-byte initial capitals
// look up letters only: any other character is done.
[[gnu::always_inline]] inline Flow Loop::write_basic(Current &k, uint8_t *mf) {
  k.at = c_.di;
  k.word_start = c_.word_start;
  k.m = mode_;
  if (k.m == Mode::InitCap) k.m = initcap(k.p, k.l);
  k.mn = 0;
  if (!base() || kind_ == Kind::Single) {
    k.mn = form(k.m, k.p, k.l, mf);
    if (k.mn > c_.dst_left()) return end_full();
    memcpy(c_.d + k.at, mf, k.mn);
  }
  if (kind_ == Kind::Single && mode_ == Mode::InitCap && k.m == Mode::None) {
    c_.di = k.at + k.mn;
    c_.si += k.l;
    return Flow::Done;
  }
  return Flow::On;
}

// The first key (u1): the value of the character in single-byte sets and
// in base-letter mode, of its form otherwise. A supplementary character
// takes no lookup: its form stays (in base-letter mode it is copied).
[[gnu::always_inline]] inline Flow Loop::first_key(Current &k, const uint8_t *mf) {
  k.u1 = kind_ == Kind::Single ? c_.cs->sbu[k.p[0]] : base() ? value(k.p, k.l) : value(mf, k.mn);
  if (k.u1 <= kLastBmp) return Flow::On;
  if (base()) {
    if (k.l > c_.dst_left()) return end_full();
    memcpy(c_.d + k.at, k.p, k.l);
    k.mn = k.l;
  }
  c_.di = k.at + k.mn;
  c_.si += k.l;
  ++c_.nc;
  ++c_.nc2;
  return Flow::Done;
}

// A character without entries is done, unless initial capitals would write
// a supplementary character after it otherwise than on its own.
[[gnu::always_inline]] inline Flow Loop::without_entries(const Current &k) {
  if (mode_ == Mode::InitCap || filter_.may_have(k.u1)) return Flow::On;
  return keep(k.u1, k.at, k.mn, k.l) == Step::Next ? Flow::Done : Flow::End;
}

// The second key: the next character in the form it takes inside a word
// (itself in base-letter mode), read only within the source and, without
// LXO_EXACTLEN, not past a NUL.
[[gnu::always_inline]] inline void Loop::second_key(const Current &k, Following &n, uint8_t *nf,
                                                   bool exact) {
  n.ni = c_.si + k.l;
  n.nl = n.nn = 0;
  n.lone = false;
  n.u2 = 0;
  if (c_.srclen - n.ni < unit_ || (!exact && is_nul(c_.s + n.ni))) return;
  n.nl = char_at(n.ni, n.lone);
  if (n.nl > c_.srclen - n.ni) n.nl = 0;
  if (!n.nl) return;
  const Mode nm = base() || n.lone ? Mode::None : mode_ == Mode::Upper ? Mode::Upper : Mode::Lower;
  n.nn = form(nm, c_.s + n.ni, n.nl, nf);
  n.u2 = n.lone ? kLastBmp + 1 : value(nf, n.nn);
}

// A supplementary character (or a lone unit) follows: the character takes
// no lookup, and the next one is written after it, in its form, and
// consumed with it.
[[gnu::always_inline]] inline Flow Loop::before_supplementary(const Current &k,
                                                           const Following &n,
                                                           const uint8_t *nf) {
  if (!n.nl || n.u2 <= kLastBmp) return Flow::On;
  if (keep(k.u1, k.at, k.mn, k.l) != Step::Next) return Flow::End;
  if (n.nn > c_.dst_left()) return end_full();
  memcpy(c_.d + c_.di, nf, n.nn);
  c_.di += n.nn;
  c_.si += n.nl;
  ++c_.nc;
  ++c_.nc2;
  if (mode_ == Mode::InitCap && !n.lone) initcap(c_.s + n.ni, n.nl);
  return Flow::Done;
}

// The lookup, with the word-start flag from before the character: an
// entry's outputs replace its form (and it may take the next character
// too); without one, base-letter mode writes the base letter and the case
// modes keep the form.
[[gnu::always_inline]] inline Flow Loop::look_up(const Current &k, const Following &n) {
  const lxsrtobj *sort = sort_of(c_);
  const uint16_t u1 = uint16_t(k.u1), u2 = uint16_t(n.u2);
  const uint8_t *e;
  if (base()) e = lxligsbl(sort, u1, u2);
  else if (mode_ == Mode::Upper || (mode_ == Mode::InitCap && k.word_start))
    e = lxligsu(sort, u1, u2);
  else e = lxligsl(sort, u1, u2);
  Entry x;
  const bool entry = read_entry(e, x);
  Step st = Step::Next;
  size_t written = 0;
  if (entry) {
    st = outputs(x, k.at, written);
  } else if (base()) {
    st = base_letter_of(u1, k.at);
    written = st == Step::Next ? 1 : 0;
  } else {
    c_.di = k.at + k.mn;
    written = 1;
  }
  if (st == Step::EndFull) return end_full();
  c_.si += k.l;
  ++c_.nc;
  c_.nc2 += written;
  if (entry && x.pair && n.nl && n.u2 != 0) {
    c_.si += n.nl;  // the entry covers the next character too
    ++c_.nc;
  }
  return st == Step::Next ? Flow::Done : Flow::End;
}

// One character through the steps.
[[gnu::always_inline]] inline Flow Loop::convert(Current &k, bool exact) {
  uint8_t mf[kWorkBytes];  // the character's form
  Flow f = take_length(k);
  if (f == Flow::On) f = write_basic(k, mf);
  if (f == Flow::On) f = first_key(k, mf);
  if (f == Flow::On) f = without_entries(k);
  if (f != Flow::On) return f;
  Following n;
  uint8_t nf[kWorkBytes];  // the next character's form
  second_key(k, n, nf, exact);
  f = before_supplementary(k, n, nf);
  return f == Flow::On ? look_up(k, n) : f;
}

// The counts single-byte and wide-unit sets take from the byte counts.
void Loop::settle_counts() {
  if (kind_ == Kind::Wide) {
    c_.nc = c_.si / 2;
    c_.nc2 = c_.di / 2;
  } else if (kind_ == Kind::Single) {
    c_.nc = c_.si;
    c_.nc2 = c_.di;
  }
}

void Loop::run() {
  const bool exact = c_.exact();
  while (c_.src_left() >= unit_ && c_.dst_left() >= unit_) {
    Current k;
    k.p = c_.s + c_.si;
    if (!exact && is_nul(k.p)) break;
    if (convert(k, exact) == Flow::End) break;
  }
  assert(c_.di <= c_.dstlen && c_.si <= c_.srclen);
  settle_counts();
}

// The base-letter loop of shift-sensitive text: the source's and the
// output's shift states start from the cursors' and go back to them.
class ShiftLoop {
 public:
  ShiftLoop(Conv &c, lxmcur *dst, lxmcur *src)
      : c_(c),
        h_(c.h),
        mb_(c.h->mb_len ? c.h->mb_len : 1),
        nulterm_((c.flags & LXO_NULTERM) != 0),
        exact_(c.exact()),
        dec_(lxcsdecoder(c.cs)),
        enc_(lxcsencoder(c.cs)),
        sort_(sort_of(c)),
        dst_(dst),
        src_(src),
        in_(src->shifted ? 1 : 0),
        out_(dst->shifted ? 1 : 0) {}

  void run();

 private:
  // Where a character began, with the source state there: it goes back
  // when its first output does not fit.
  struct Start {
    size_t si;
    int in;
  };

  uint32_t value(const uint8_t *p, size_t l) const {
    return l == 1 ? c_.cs->sbu[p[0]] : dec_(c_.cs, p, uint16_t(l));
  }
  void step_shifts();
  bool emit(const uint8_t *b, size_t n);
  bool emit_unit(uint16_t u);
  void give_back(const Start &s);
  size_t next_length(size_t ni) const;
  bool one(const uint8_t *p, size_t l);
  bool copy(const uint8_t *p, size_t l);
  bool base_step(uint32_t u1, const Start &s);
  bool entry_outputs(const Entry &x, const Start &s, size_t ni, size_t nl, uint32_t u2);

  Conv &c_;
  const lxlangid *const h_;
  const size_t mb_;  // bytes of a character while shifted out
  const bool nulterm_, exact_;
  const lxcsm2uf dec_;
  const lxcsu2mf enc_;
  const lxsrtobj *const sort_;
  lxmcur *const dst_, *const src_;
  int in_, out_;  // the source's and the output's states: 1 shifted out
};

// Steps over the shift bytes at the source, each setting the source state.
void ShiftLoop::step_shifts() {
  while (c_.si < c_.srclen && lxmi::is_shift(h_, c_.s[c_.si])) {
    in_ = c_.s[c_.si] == h_->shift_out;
    ++c_.si;
  }
}

// One output in the state its length needs, with room kept for the
// closing shift-in; false when it does not fit.
bool ShiftLoop::emit(const uint8_t *b, size_t n) {
  const int want = n > 1 ? 1 : 0;
  const size_t need = want ? n + 1 + (out_ ? 0 : 1) : 1 + (out_ ? 1 : 0);
  if (need > c_.dst_left()) return false;
  if (want != out_) c_.d[c_.di++] = lxmi::shift_byte(h_, want);
  out_ = want;
  memcpy(c_.d + c_.di, b, n);
  c_.di += n;
  return true;
}

bool ShiftLoop::emit_unit(uint16_t u) {
  uint8_t b[kWorkBytes];
  const size_t n = enc_(c_.cs, b, u, kReplaceMulti, c_.glo);
  return emit(b, n);
}

// The character goes back unconsumed: the destination is full.
void ShiftLoop::give_back(const Start &s) {
  c_.si = s.si;
  in_ = s.in;
  c_.full = true;
}

// The length of the character at ni under the source state, for the second
// key: 0 at the end of the source, at a NUL that ends the text, or when the
// character is cut off.
size_t ShiftLoop::next_length(size_t ni) const {
  if (ni >= c_.srclen || (c_.s[ni] == 0 && (nulterm_ || !exact_))) return 0;
  const size_t nl = in_ ? mb_ : 1;
  return nl > c_.srclen - ni ? 0 : nl;
}

// A character copied unchanged and consumed, with the shift bytes after it;
// false (the destination full) when it does not fit.
bool ShiftLoop::copy(const uint8_t *p, size_t l) {
  if (!emit(p, l)) {
    c_.full = true;
    return false;
  }
  c_.si += l;
  ++c_.nc;
  ++c_.nc2;
  step_shifts();
  return true;
}

// The character as its base letter; false when the walk ends there (it has
// no base letter, or its base letter does not fit and it goes back).
bool ShiftLoop::base_step(uint32_t u1, const Start &s) {
  const uint16_t b = base_letter(c_.sort, uint16_t(u1));
  if (b == 0) {
    ++c_.nc;
    return false;
  }
  if (!emit_unit(b)) {
    give_back(s);
    return false;
  }
  ++c_.nc;
  ++c_.nc2;
  return true;
}

// An entry's outputs while they fit: none goes back, some cut the result;
// an entry over two characters consumes the next one too.
bool ShiftLoop::entry_outputs(const Entry &x, const Start &s, size_t ni, size_t nl, uint32_t u2) {
  unsigned k = 0;
  while (k < x.count && emit_unit(x.out[k])) ++k;
  if (k == 0) {
    give_back(s);
    return false;
  }
  ++c_.nc;
  c_.nc2 += k;
  if (x.pair && nl && u2 != 0) {
    c_.si = ni + nl;
    ++c_.nc;
    step_shifts();
  }
  if (k < x.count) {
    c_.cut = true;
    return false;
  }
  return true;
}

// One character of l bytes at p; false when the conversion ends.
bool ShiftLoop::one(const uint8_t *p, size_t l) {
  const uint32_t u1 = value(p, l);
  if (u1 > kLastBmp) return copy(p, l);  // supplementary: copied, no lookup
  // consumed, with the shift bytes after it, before the second key is read
  const Start s{c_.si, in_};
  c_.si += l;
  step_shifts();
  const size_t ni = c_.si, nl = next_length(ni);
  const uint32_t u2 = nl ? value(c_.s + ni, nl) : 0;
  // before a supplementary character: the base letter, then that character
  if (nl && u2 > kLastBmp) return base_step(u1, s) && copy(c_.s + ni, nl);
  Entry x;
  if (read_entry(lxligsbl(sort_, uint16_t(u1), uint16_t(u2)), x))
    return entry_outputs(x, s, ni, nl, u2);
  return base_step(u1, s);
}

void ShiftLoop::run() {
  while (c_.di < c_.dstlen && c_.si < c_.srclen) {
    const size_t l = in_ ? mb_ : 1;
    if (l > c_.src_left()) break;
    const uint8_t *p = c_.s + c_.si;
    if (nulterm_ && p[0] == 0) break;
    if (!one(p, l)) break;
  }
  src_->shifted = in_;
  dst_->shifted = out_;
}

}  // namespace

Mode linguistic_mode(const Conv &c, uint32_t flags) {
  if (c.sort == nullptr || c.cs == nullptr) return Mode::None;
  const uint16_t sf = sort_of(c)->flags;
  const uint16_t cased = LXSRT_F_SUPPER | LXSRT_F_SLOWER;
  if (c.h->flags & LXH_F_SINGLE) {
    if (flags & kUpper) return (sf & LXSRT_F_SUPPER) ? Mode::Upper : Mode::None;
    if (flags & kLower) return (sf & LXSRT_F_SLOWER) ? Mode::Lower : Mode::None;
    if (flags & kBase) return (sf & LXSRT_F_SBASE) ? Mode::Base : Mode::None;
    if (flags & kInitCap) return (sf & cased) ? Mode::InitCap : Mode::None;
    return Mode::None;
  }
  if (c.cs->flags & LXCSF_SHIFT) {
    const bool base_only = (flags & (kUpper | kLower | kInitCap)) == 0 && (flags & kBase) != 0;
    return base_only && (sf & LXSRT_F_SBASE) ? Mode::Base : Mode::None;
  }
  if (!(c.cs->flags & LXCSF_UNIT16) && !unicode_multibyte(c.cs)) return Mode::None;
  Mode m = Mode::None;
  bool ok = false;
  if (flags & kUpper) {
    m = Mode::Upper;
    ok = (sf & LXSRT_F_SUPPER) && (!(flags & kLower) || (sf & LXSRT_F_SLOWER));
  } else if (flags & kLower) {
    m = Mode::Lower;
    ok = (sf & LXSRT_F_SLOWER) != 0;
  } else if (flags & kInitCap) {
    m = Mode::InitCap;
    ok = (sf & cased) != 0;
  } else if (flags & kBase) {
    m = Mode::Base;
    ok = true;
  }
  if ((flags & kBase) && !(sf & LXSRT_F_SBASE)) ok = false;
  return ok ? m : Mode::None;
}

void linguistic(Conv &c, Mode m) { Loop(c, m).run(); }

// Base letters of shift-sensitive text with the sort's special base-letter
// entries. Every output goes in the shift state its length needs, with room
// kept for the closing shift-in.
void linguistic_shift(Conv &c, lxmcur *dst, lxmcur *src) { ShiftLoop(c, dst, src).run(); }

}  // namespace lxocase
