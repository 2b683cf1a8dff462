// The print engine: parsing formats and dispatching each conversion to its
// converter by the argument's class.
#include "lsfp.h"

#include <array>
#include <cstring>

#include "lem.h"
#include "lml.h"
#include "lnx.h"
#include "lpm.h"
#include "lsf_ctx_int.h"
#include "lsf_int.h"
#include "lsfp_int.h"
#include "lxc.h"
#include "lxg.h"
#include "lxh.h"
#include "lxm.h"
#include "lxo.h"
#include "lxs.h"

// Each LSFPC_* constant indexes one single-byte code here; lsfpd converts this table when the
// handle's character set is not ASCII-based, and the assertion keeps one byte per code plus the
// NUL.
extern "C" const char lsfpcodes[] = "()-+ *0#.hl%diuoxcsmfegp";
static_assert(sizeof lsfpcodes == LSFPC_COUNT + 1);

namespace {

// A format of up to 1000 bytes gets its equivalence copy in stack_copy, which has one byte more; a
// longer one is allocated in run.
constexpr size_t kFormatCopy = 1000;     // the format copy kept on the stack
constexpr uint32_t kNumFlags = 0x204;    // decimal, signed range
constexpr uint32_t kStatusInvalid = 9, kStatusOverflow = 10, kStatusCutOff = 34;
constexpr uint32_t kCopyFlags = 0x40000000u;
// An unbounded UTF-16 print starts with 256 bytes and doubles after each full result while still
// below 1 << 24: 256, 512, 1024 and so on.
constexpr size_t kUtf16Start = 256;      // first internal buffer of an unbounded UTF-16 print
constexpr size_t kUtf16Max = size_t{1} << 24;
constexpr size_t kNumberMax = 22;         // a NUMBER with its length byte

// The conversion letter of each byte of the ASCII code table, -1 for none.
constexpr auto kLetters = [] {
  // Only codes from LSFPC_D on are entered, so parentheses, flags, "." and the size letters map to
  // -1 and are never taken as conversion letters; the byte of lsfpcodes[LSFPC_X] maps to LSFPC_X.
  std::array<int8_t, 256> t{};
  for (auto &v : t) v = -1;
  constexpr char codes[] = "()-+ *0#.hl%diuoxcsmfegp";
  for (int i = LSFPC_D; i < LSFPC_COUNT; ++i) t[uint8_t(codes[i])] = int8_t(i);
  return t;
}();

// Entry types grouped by how a converter reads them; convert decides by class, not by type.
enum Class { NONE, S64, U64, DOUBLE, CHAR, DPTR, TEXT, BUFFER, TEXTLEN, TEXTDISP, FPTR, SB8, UB8, NUMBER };

// Types outside 0..LSFORANUM fall to NONE in class_of, and convert refuses NONE with
// LSFP_EBADTYPE.
constexpr int kTypes = LSFORANUM + 1;
constexpr auto kClasses = [] {
  std::array<Class, kTypes> t{};
  for (auto &c : t) c = NONE;
  // LSFSB8 and LSFUB8 are not in S64 or U64: integer widens only those classes through lwsfdval,
  // which reads the 8-byte codes as 32-bit values, so SB8 and UB8 keep their full 64 bits.
  for (int k : {LSFIVALUE, LSFSBIG_ZUR, LSFSB1, LSFSB2, LSFSB4, LSFSWORD}) t[k] = S64;
  for (int k : {LSFUB1, LSFUB2, LSFUB4, LSFUWORD, LSFSIZET, LSFUBIG_ZUR, LSFEB1, LSFEB2, LSFEB4,
                LSFEWORD})
    t[k] = U64;
  for (int k : {LSFFVALUE, LSFDOUBLE, LSFFLOAT}) t[k] = DOUBLE;
  for (int k : {LSFBUFLN, LSFBIGBUFLN}) t[k] = BUFFER;
  for (int k : {LSFTXTLN, LSFBIGTXTLN, LSFBIGDPTXT}) t[k] = TEXTLEN;
  t[LSFTXT] = CHAR;
  t[LSFDVOID] = DPTR;
  t[LSFTXTP] = TEXT;
  t[LSFTXTDP] = TEXTDISP;
  t[LSFFUNCP] = FPTR;
  t[LSFSB8] = SB8;
  t[LSFUB8] = UB8;
  t[LSFORANUM] = NUMBER;
  return t;
}();

Class class_of(int type) { return type >= 0 && type < kTypes ? kClasses[type] : NONE; }

// The engine's state during one print.
class Engine {
 public:
  // Only the language handle and NLS environment are cached here; nothing is formatted until run.
  Engine(lsf_ctx *ctx, lsf_handle *args) : ctx_(ctx), p_(ctx->priv), args_(args) {
    lang_ = lsf_ctx_lang(p_);
    glo_ = p_->glo;
  }

  // Formats fmt[0..fmtlen) into buf (room bytes, SIZE_MAX for no limit).
  int run(const char *codes, char *buf, size_t room, const char *fmt, size_t fmtlen);
  size_t written() const { return size_t(out_.pos - out_.start); }
  // 1 when the output is in a shift-sensitive set and still shifted, so one shift-in byte is owed;
  // character and run keep room for it.
  int32_t shifted_out() const { return out_.shift_sensitive && out_.shifted; }

 private:
  bool at_end() const { return size_t(fc_.pos - fc_.start) >= fc_.len; }
  bool copy_at_end() const { return size_t(cc_.pos - cc_.start) >= cc_.len; }
  // Fast mode compares raw bytes against the ASCII table up to end_; otherwise the code matches a
  // byte only while the format cursor is not shifted, and lxmctex also matches a multibyte
  // equivalent in a multibyte set.
  bool is_code(int idx) {
    if (fast_) return fc_.pos < end_ && *fc_.pos == uint8_t(lsfpcodes[idx]);
    if (at_end()) return false;
    const uint8_t code = uint8_t(codes_[idx]);
    if (!(fc_.shift_sensitive && fc_.shifted) && *fc_.pos == code) return true;
    return !fc_.single_byte && lxmctex(&fc_, code, glo_);
  }
  // Format and copy cursors move together by one character; the copy cursor stops at its own end,
  // since replacing multibyte characters can make the copy shorter.
  void advance() {
    if (fast_) {
      ++fc_.pos;
      ++cc_.pos;
      return;
    }
    lxmfwdx(&fc_, glo_);
    if (!copy_at_end()) lxmfwdx(&cc_, glo_);
  }
  // The character at c lies whole inside its text.
  bool whole(const lxmcur &c) {
    lxmcur t = c;
    return lxmfwdx(&t, glo_) != 0;
  }
  bool is_digit() {
    if (fast_) return *cc_.pos >= '0' && *cc_.pos <= '9';
    return whole(cc_) && lxmdigx(&cc_, glo_) != 0;
  }
  // SIZE_MAX for an unbounded print; otherwise room minus bytes written, e.g. room 10 with 4
  // written leaves 6.
  size_t left() const { return room_ == SIZE_MAX ? SIZE_MAX : room_ - written(); }
  // Records LSF_BUFFULL with the routine's name and the bytes written so far, then returns
  // LSFP_EFULL.
  int full(const char *routine) {
    lsfp_record(ctx_, LSF_BUFFULL, 0, routine, uint64_t(written()));
    return LSFP_EFULL;
  }
  int copy_char();
  // Reads a number from the copy and moves the format along; false when it
  // could not be read.
  bool read_number(int32_t *value);
  int argument(int n, bool positional, const lsf_entry **e);
  // One conversion's argument and what its converter reports back: the
  // bytes it wrote before failing, and which converter it was.
  struct Arg {
    // A copy of the parsed conversion, so setting the base changes only this argument's
    // conversion; w and which feed converter_failed when the converter returns a negative code.
    lsfp_conv conv;  // the integer converters set its base
    Class cls;
    const lsf_entry &e;
    size_t w = 0;
    int which = LSFP_CV_INT;
  };
  int bad_class(const Arg &a, int result);
  int integer(Arg &a, int mode, int base);
  int character(const Arg &a);
  int number(Arg &a, int letter);
  int text(Arg &a);
  int dump(Arg &a);
  int pointer(Arg &a);
  int function(Arg &a);
  int convert(const lsfp_conv &conv, int letter, const lsf_entry &e);
  int converter_failed(int code, int which, size_t before, size_t partial);
  // The number of a conversion's next argument: from its position on
  // (next_pos counts them), or the print's sequential counter.
  int next_arg(const lsfp_conv &conv, int &next_pos) {
    return conv.position ? next_pos++ : next_++;
  }
  int position(lsfp_conv &conv);
  int flags(lsfp_conv &conv);
  int width(lsfp_conv &conv, int &next_pos);
  int precision(lsfp_conv &conv, int &next_pos);
  int conversion_letter(lsfp_conv &conv, int *letter);
  int conversion();

  lsf_ctx *ctx_;
  lsf_priv *p_;
  lsf_handle *args_;
  lxlangid *lang_;
  lxglo *glo_;
  const char *codes_ = lsfpcodes;
  lxmcur out_{}, fc_{}, cc_{};
  size_t room_ = 0;
  int count_ = 0;
  // Starts at 1 because arguments are numbered from 1 in argument.
  int next_ = 1;  // the sequential argument counter
  bool fast_ = false;  // ASCII-based single-byte set: a byte is a character
  const unsigned char *end_ = nullptr;  // the format's end
};

// Returns 0, or LSFP_EFULL after recording when the output has no room; fast path and general path
// both move format and copy together.
int Engine::copy_char() {
  if (fc_.single_byte && !fc_.shift_sensitive && !out_.shift_sensitive) {
    // the run of plain characters up to the next "%" at once
    const size_t rest = fc_.len - size_t(fc_.pos - fc_.start);
    // The search starts one byte on because the current byte may itself be the second "%" of "%%";
    // that "%" is copied and the run stops at the next one. For "ab%d" from offset 0, rest is 4
    // and n is 2, copying "ab".
    const void *pc = std::memchr(fc_.pos + 1, codes_[LSFPC_PERCENT], rest - 1);
    size_t n = pc ? size_t(static_cast<const unsigned char *>(pc) - fc_.pos) : rest;
    // When the run does not fit, what fits is still copied before the full record.
    bool cut = n > left();
    if (cut) n = left();
    std::memcpy(out_.pos, fc_.pos, n);
    out_.pos += n;
    fc_.pos += n;
    cc_.pos += n;
    return cut ? full("lsfpd()") : 0;
  }
  // One character at a time; nothing copied with LXS_SMALL means the output had no room.
  size_t n = lxoCpChar(&out_, left(), &fc_, SIZE_MAX, kCopyFlags, glo_);
  if (n == 0 && glo_->status == LXS_SMALL) return full("lsfpd()");
  if (glo_->status == kStatusCutOff) {
    fc_.pos = fc_.start + fc_.len;  // a character cut off by the format's end ends it
    return 0;
  }
  // The copy cursor follows the format by one character.
  if (!copy_at_end()) lxmfwdx(&cc_, glo_);
  return 0;
}

bool Engine::read_number(int32_t *value) {
  // In fast mode the copy is the format itself, so reading from fc_ and moving cc_ by the same
  // count keeps them aligned; "12d" yields 12 and moves both by 2, and a magnitude above INT32_MAX
  // fails.
  if (fast_) {
    // what lxoCnvNumStrToInt reads in an ASCII-based single-byte set
    const unsigned char *p = fc_.pos, *end = fc_.start + fc_.len;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) return false;
    }
    *value = int32_t(negative ? -v : v);
    cc_.pos += p - fc_.pos;
    fc_.pos = const_cast<unsigned char *>(p);
    return true;
  }
  // The general path reads from the copy, where multibyte digits are replaced by single-byte ones,
  // then steps the format by as many characters as the copy took.
  lxmcur from = cc_;
  glo_->status = 0;
  *value = lxoCnvNumStrToInt(&cc_, SIZE_MAX, kNumFlags, glo_);
  if (glo_->status == kStatusInvalid || glo_->status == kStatusOverflow) return false;
  // as many characters of the format as the number took of the copy
  while (from.pos < cc_.pos && lxmfwdx(&from, glo_) != 0) lxmfwdx(&fc_, glo_);
  return true;
}

// Returns 0 with the entry, LSFP_ENOLIST with no list, or LSFP_EMISSING for a number outside
// 1..count_; with 3 arguments "%(4)d" records LSF_NOPOSARG with 4 and 3, while a sequential
// overrun records LSF_NONEXT.
int Engine::argument(int n, bool positional, const lsf_entry **e) {
  if (!args_ || !*args_) {
    lsfp_record(ctx_, LSF_NOARGLIST, 0, nullptr, 0);
    return LSFP_ENOLIST;
  }
  if (n < 1 || n > count_) {
    uint32_t num = uint32_t(n), cnt = uint32_t(count_);
    lsforec(ctx_, positional ? LSF_NOPOSARG : LSF_NONEXT, 0, nullptr, LSFUB4, &num, LSFUB4, &cnt,
            LSFEND);
    return LSFP_EMISSING;
  }
  *e = &(*args_)->entries[n - 1];
  return 0;
}

// Under recording lwemdtm is first called on the error store, then the engine records its own
// error with the bytes written before the conversion plus the converter's partial count, e.g. 10
// and 3 report 13.
int Engine::converter_failed(int code, int which, size_t before, size_t partial) {
  static constexpr const char *kFull[] = {
      "lsfpd() when calling lsfpcbg()", "lsfpd() when calling lsfpcst()",
      "lsfpd() when calling lsfpcme()", "lsfpd() when calling lsfpcon()"};
  lwem_ctx *errs = lsf_ctx_errs(ctx_);
  if (p_->record) lwemdtm(errs);
  uint64_t count = uint64_t(before + partial);
  if (code == LSFP_EFULL) {
    lsfp_record(ctx_, LSF_BUFFULL, 0, kFull[which], count);
    return code;
  }
  const char *cause;
  // LSFP_SITE_PAD holds unless one of the ternaries below names a more specific site for the code.
  int site = LSFP_SITE_PAD;
  switch (which) {
    case LSFP_CV_TEXT:
      cause = code == LSFP_ENULL   ? (site = LSFP_SITE_NULL, "lsfpcst() failed due to NULL pointer.")
              : code == LSFP_ENOMEM ? (site = LSFP_SITE_NOLIMIT,
                                       "lsfpcst() failed due to string length isn't LXNOLIMIT.")
                                    : "lsfpcst() failed due to pad errors";
      break;
    case LSFP_CV_DUMP:
      cause = code == LSFP_ENULL ? (site = LSFP_SITE_NULL, "lsfpcme() failed due to NULL pointer.")
                                 : "lsfpcme() failed due to pad errors";
      break;
    case LSFP_CV_NUMBER:
      cause = code == LSFP_EZEROS ? (site = LSFP_SITE_ZEROS, "lsfpcon: lnxnft should pad with zeros.")
              : code == LSFP_ENUMBER
                  ? (site = LSFP_SITE_NUMBER, "lsfpcon() failed due to bad viruze number")
                  : "lsfpcon() failed due to pad errors";
      break;
    default:
      cause = "lsfpcbg() failed due to pad errors";
      break;
  }
  lsforec(ctx_, LSF_INTERNAL, site, nullptr, LSFTXTP, "In lsfpd(), failure occurs.", LSFTXTP,
          cause, LSFTXTP, "Number of bytes written: ", LSFUBIG_ZUR, &count, LSFEND);
  return code;
}

// ---- one conversion's argument through its converter ---------------------

int Engine::bad_class(const Arg &a, int result) {
  // The whole format, from fc_.start, goes into the record with the type's name; the caller's
  // result is returned, so a type without a class gives LSFP_EBADTYPE and a refused class
  // LSFP_ECLASS.
  lsforec(ctx_, LSF_BADTYPE, 0, nullptr, LSFTXTP, lsfotptext(a.e.type), LSFTXTP,
          reinterpret_cast<const char *>(fc_.start), LSFEND);
  return result;
}

// An integer in the given base; mode 1 unsigned, 2 signed (a negative value
// printed with its sign). The smaller integer codes are widened by
// lwsfdval, a character by its byte.
int Engine::integer(Arg &a, int mode, int base) {
  a.conv.base = uint8_t(base);
  const lsf_entry *v = &a.e;
  uint64_t u = v->value.u64;
  int64_t s = v->value.i64;
  // A CHAR's value is its byte; for S64 and U64 lwsfdval widens from the entry's bytes, so an
  // LSFSB1 byte 0xFF becomes -1, printed with its sign in mode 2 and as 0xFFFFFFFFFFFFFFFF's
  // digits in mode 1.
  if (a.cls == CHAR) u = v->value.bytes[0];
  if (a.cls == S64 || a.cls == U64 || a.cls == CHAR) {
    int st = LSFST_OK;
    int64_t x = a.cls == CHAR ? int64_t(u) : lwsfdval(v, 1, &st);
    u = uint64_t(x);
    s = x;
  }
  // A sign is requested only in signed mode with a negative value; unsigned mode prints u whatever
  // the sign of s.
  return lsfpcbg(ctx_, &out_, left(), 0, u, s, mode, &a.conv, mode == 2 && s < 0, glo_, &a.w);
}

// One character: the argument's byte (upper-cased under LSFP_UPPER).
int Engine::character(const Arg &a) {
  uint8_t b = a.e.value.bytes[0];
  // The other integer classes give the low-order byte of their 64-bit value.
  if (a.cls != CHAR) b = uint8_t(a.e.value.u64);
  if (a.conv.flags & LSFP_UPPER) b = lsfp_upper(lang_, glo_, b);
  // Without room for the byte, and for the pending shift-in when shifted out, LSFP_EFULL is
  // returned after recording.
  size_t need = 1 + (shifted_out() ? 1 : 0);
  if (left() < need) return full("lsfpd()");
  lxoWriChar(&out_, b, kCopyFlags, glo_);
  return 0;
}

// A NUMBER (checked and copied) or a floating value made a NUMBER, by the
// letter's conversion (f, e or g).
int Engine::number(Arg &a, int letter) {
  a.which = LSFP_CV_NUMBER;
  const lsf_entry *v = &a.e;
  uint8_t num[kNumberMax];
  size_t len = 0;
  if (a.cls == NUMBER) {
    auto src = static_cast<const uint8_t *>(v->value.ptr);
    // A NULL or invalid NUMBER gives LSFP_ENUMBER, which converter_failed reports as a bad number.
    if (!src || !lnxchk(src, size_t(v->length))) return LSFP_ENUMBER;
    lnxcopy(src, size_t(v->length), num, &len);
    return lsfpcon(ctx_, &out_, left(), num, len, &a.conv, letter, glo_, &a.w);
  }
  // LSFFLOAT entries, made by the reader from LSFFLTP, are widened to double.
  double d = v->type == LSFFLOAT ? double(v->value.flt) : v->value.dbl;
  // A DPTR argument is read as the double its pointer addresses; a NULL pointer is refused as a
  // wrong class.
  if (a.cls == DPTR) {
    if (!v->value.ptr) return bad_class(a, LSFP_ECLASS);
    std::memcpy(&d, v->value.ptr, sizeof d);
  }
  lnxren(&d, sizeof d, num, &len);
  return lsfpcon(ctx_, &out_, left(), num, len, &a.conv, letter, glo_, &a.w);
}

// A text: NUL-terminated, of a length in bytes, or of a width in columns.
int Engine::text(Arg &a) {
  a.which = LSFP_CV_TEXT;
  const lsf_entry *v = &a.e;
  auto t = static_cast<const char *>(v->value.ptr);
  // A TEXT passes -1 for both length and width, so the text runs to its NUL.
  if (a.cls == TEXT) return lsfpcst(ctx_, &out_, left(), t, -1, -1, &a.conv, glo_, &a.w);
  // A TEXTLEN or TEXTDISP of length 0 writes nothing.
  if (v->length == 0) return 0;
  if (a.cls == TEXTLEN)
    return lsfpcst(ctx_, &out_, left(), t, int64_t(v->length), -1, &a.conv, glo_, &a.w);
  // For TEXTDISP the entry's length is its display columns, passed as the width, not a byte count.
  return lsfpcst(ctx_, &out_, left(), t, -1, int64_t(v->length), &a.conv, glo_, &a.w);
}

// A buffer's hexadecimal dump.
int Engine::dump(Arg &a) {
  a.which = LSFP_CV_DUMP;
  // The byte count is the entry's length, that of its own copy.
  return lsfpcme(ctx_, &out_, left(), static_cast<const uint8_t *>(a.e.value.ptr),
                 size_t(a.e.length), &a.conv, glo_, &a.w);
}

int Engine::pointer(Arg &a) {
  // The pointer and function converters leave which at LSFP_CV_INT.
  return slsfpdvoidp(ctx_, &out_, left(), a.e.value.ptr, &a.conv, glo_, &a.w);
}

int Engine::function(Arg &a) {
  return slsfpfuncp(ctx_, &out_, left(), a.e.value.fn, &a.conv, glo_, &a.w);
}

// The converter of the letter for the argument's class; a class the letter
// does not take is refused.
int Engine::convert(const lsfp_conv &in, int letter, const lsf_entry &e) {
  // Decides by letter, then by class; a pair not listed is refused through bad_class and records
  // LSF_BADTYPE.
  Arg a{in, class_of(e.type), e};
  const Class cls = a.cls;
  if (cls == NONE) return bad_class(a, LSFP_EBADTYPE);
  // Bytes written before the converter, so a failure report can add the converter's partial count.
  const size_t before = written();
  int r = 0;
  switch (letter) {
    case LSFPC_D: case LSFPC_I:
      // Unsigned classes print unsigned even under "d": an LSFUB4 of 0xFFFFFFFF prints 4294967295.
      if (cls == CHAR || cls == U64 || cls == UB8) r = integer(a, 1, 10);
      else if (cls == S64 || cls == SB8) r = integer(a, 2, 10);
      else return bad_class(a, LSFP_ECLASS);
      break;
    case LSFPC_U: case LSFPC_O: case LSFPC_X: {
      int base = letter == LSFPC_U ? 10 : letter == LSFPC_O ? 8 : 16;
      // S64 prints unsigned under u, o and x, so a -1 of LSFSB4 prints its 64-bit pattern; SB8
      // alone keeps signed mode.
      if (cls == CHAR || cls == U64 || cls == S64 || cls == UB8) r = integer(a, 1, base);
      else if (cls == SB8) r = integer(a, 2, base);
      else return bad_class(a, LSFP_ECLASS);
      break;
    }
    case LSFPC_C:
      // character's full-buffer error is already recorded, so it bypasses converter_failed.
      if (cls == CHAR || cls == S64 || cls == U64 || cls == SB8 || cls == UB8) return character(a);
      return bad_class(a, LSFP_ECLASS);
    // "s" prints any class in its natural form; doubles and NUMBERs use the "g" conversion.
    case LSFPC_S:
      switch (cls) {
        case TEXT: case TEXTLEN: case TEXTDISP: r = text(a); break;
        case CHAR: return character(a);
        case BUFFER: r = dump(a); break;
        case DPTR: r = pointer(a); break;
        case FPTR: r = function(a); break;
        case S64: case SB8: r = integer(a, 2, 10); break;
        case U64: case UB8: r = integer(a, 1, 10); break;
        case DOUBLE: case NUMBER: r = number(a, LSFPC_G); break;
        default: return bad_class(a, LSFP_ECLASS);
      }
      break;
    case LSFPC_M:
      if (cls != BUFFER) return bad_class(a, LSFP_ECLASS);
      r = dump(a);
      break;
    case LSFPC_F: case LSFPC_E: case LSFPC_G:
      if (cls != DOUBLE && cls != DPTR && cls != NUMBER) return bad_class(a, LSFP_ECLASS);
      r = number(a, letter);
      break;
    case LSFPC_P:
      // For TEXT, TEXTDISP and BUFFER the printed address is that of the entry's own copy held by
      // the list.
      if (cls == TEXT || cls == TEXTDISP || cls == BUFFER || cls == DPTR) r = pointer(a);
      else if (cls == FPTR) r = function(a);
      else return bad_class(a, LSFP_ECLASS);
      break;
    default:
      return bad_class(a, LSFP_ECLASS);
  }
  // Converters signal failure by a negative result; any other result counts as success and 0 is
  // returned.
  if (r < 0) return converter_failed(r, a.which, before, a.w);
  return 0;
}

// ---- parsing one conversion ------------------------------------------------

// "(n)": the conversion takes its arguments from the n-th on.
int Engine::position(lsfp_conv &conv) {
  // Returns 0 with no "(", or records LSF_BADPOSNUM for an unreadable number, LSF_POSBELOW1 for 0
  // or less, and LSF_NOPAREN when ")" is missing; "%(2)d" sets position 2.
  if (!is_code(LSFPC_LPAREN)) return 0;
  advance();
  int32_t pos = 0;
  if (!read_number(&pos)) {
    lsforec(ctx_, LSF_BADPOSNUM, 0, nullptr, LSFEND);
    return LSFP_EPOS;
  }
  if (pos < 1) {
    lsforec(ctx_, LSF_POSBELOW1, 0, nullptr, LSFSWORD, &pos, LSFEND);
    return LSFP_EPOS;
  }
  if (!is_code(LSFPC_RPAREN)) {
    lsforec(ctx_, LSF_NOPAREN, 0, nullptr, LSFEND);
    return LSFP_EPAREN;
  }
  advance();
  conv.position = pos;
  return 0;
}

// The flags "-", "+", " ", "0" and "#", in any order, each at most once; "+"
// overrides " ", and "0" overrides "-".
int Engine::flags(lsfp_conv &conv) {
  static constexpr struct {
    int code, flag;
  } kFlags[] = {{LSFPC_MINUS, LSFP_LEFT}, {LSFPC_PLUS, LSFP_PLUS}, {LSFPC_BLANK, LSFP_SPACE},
                {LSFPC_ZERO, LSFP_ZERO}, {LSFPC_HASH, LSFP_ALT}};
  // The table is scanned again from the start after each flag, so any order is accepted; a
  // repeated flag records LSF_FLAGTWICE, so "%--5d" fails.
  for (bool more = true; more;) {
    more = false;
    for (const auto &f : kFlags) {
      if (!is_code(f.code)) continue;
      if (conv.flags & f.flag) {
        lsforec(ctx_, LSF_FLAGTWICE, 0, nullptr, LSFTXTP, lsfofgtext(f.flag), LSFEND);
        return LSFP_EFLAG;
      }
      conv.flags = uint16_t(conv.flags | f.flag);
      advance();
      more = true;
      break;
    }
  }
  if ((conv.flags & LSFP_PLUS) && (conv.flags & LSFP_SPACE)) conv.flags &= uint16_t(~LSFP_SPACE);
  if ((conv.flags & LSFP_LEFT) && (conv.flags & LSFP_ZERO)) conv.flags &= uint16_t(~LSFP_LEFT);
  return 0;
}

// The width: "*" takes it from the next argument (a negative one means "-"
// unless "0" is given), digits give it.
int Engine::width(lsfp_conv &conv, int &next_pos) {
  // A "*" takes the next argument through lwsfdval, which gives 0 for a value it does not read as
  // an integer, such as a double; -8 becomes width 8 with LSFP_LEFT, which "0" then clears again.
  if (is_code(LSFPC_STAR)) {
    advance();
    const lsf_entry *e = nullptr;
    if (int r = argument(next_arg(conv, next_pos), conv.position != 0, &e)) return r;
    int st = LSFST_OK;
    int64_t w = lwsfdval(e, 1, &st);
    if (w < 0) {
      conv.flags = uint16_t(conv.flags | LSFP_LEFT);
      w = -w;
      if (conv.flags & LSFP_ZERO) conv.flags &= uint16_t(~LSFP_LEFT);
    }
    // Larger widths are clamped to INT32_MAX.
    conv.width = w > INT32_MAX ? INT32_MAX : int32_t(w);
  } else if (!copy_at_end() && is_digit()) {
    if (!read_number(&conv.width)) {
      lsforec(ctx_, LSF_BADWIDTH, 0, nullptr, LSFEND);
      return LSFP_EWIDTH;
    }
  }
  return 0;
}

// The precision after ".": "*" takes it from the next argument, which must
// not be negative, digits give it; nothing else may follow the point.
int Engine::precision(lsfp_conv &conv, int &next_pos) {
  // Without "." the precision stays as conversion set it; "%.d", a point with neither "*" nor
  // digits, records LSF_BADPREC.
  if (!is_code(LSFPC_DOT)) return 0;
  advance();
  auto bad = [&]() {
    lsforec(ctx_, LSF_BADPREC, 0, nullptr, LSFEND);
    return LSFP_EPREC;
  };
  if (is_code(LSFPC_STAR)) {
    advance();
    const lsf_entry *e = nullptr;
    if (int r = argument(next_arg(conv, next_pos), conv.position != 0, &e)) return r;
    int st = LSFST_OK;
    int64_t pr = lwsfdval(e, 1, &st);
    // A negative "*" precision is refused rather than ignored.
    if (pr < 0) return bad();
    conv.precision = pr > INT32_MAX ? INT32_MAX : int32_t(pr);
  } else if (!copy_at_end() && is_digit()) {
    if (!read_number(&conv.precision)) return bad();
  } else {
    return bad();
  }
  return 0;
}

// The conversion letter, lowered, as a single-byte character (an upper-case
// letter sets LSFP_UPPER), into *letter; the format's codes name it.
int Engine::conversion_letter(lsfp_conv &conv, int *letter) {
  // With nothing after the format's last part, the blank code is reported as the bad letter.
  if (at_end()) {
    lsforec(ctx_, LSF_BADCONV, 0, nullptr, LSFTXT, &codes_[LSFPC_BLANK], LSFEND);
    return LSFP_ECONV;
  }
  uint8_t b = *fc_.pos;
  // In a multibyte set a high byte is mapped through lxmtos to its single-byte form when the
  // character is whole, or to 0, which matches no letter.
  if (!(fc_.single_byte || (fc_.shift_sensitive && !fc_.shifted)) && (b & 0x80)) {
    b = whole(fc_) ? uint8_t(lxmtos(&fc_, glo_)) : 0;
  }
  // The ASCII table is lowered arithmetically, a converted table through the character set's lower
  // table; "%X" sets LSFP_UPPER and gives LSFPC_X.
  uint8_t low = codes_ == lsfpcodes ? uint8_t(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b)
                                     : lsfp_lower(lang_, glo_, b);
  if (low != b) conv.flags = uint16_t(conv.flags | LSFP_UPPER);
  *letter = -1;
  if (codes_ == lsfpcodes) {
    *letter = kLetters[low];
  } else {
    // A converted table is searched from LSFPC_D, so flags and size letters are never conversion
    // letters.
    for (int i = LSFPC_D; i < LSFPC_COUNT && *letter < 0; ++i)
      if (uint8_t(codes_[i]) == low) *letter = i;
  }
  if (*letter < 0) {
    // The record shows the original byte, or the raw format byte when a multibyte character could
    // not be mapped.
    char c = char(b ? b : *fc_.pos);
    lsforec(ctx_, LSF_BADCONV, 0, nullptr, LSFTXT, &c, LSFEND);
    return LSFP_ECONV;
  }
  advance();
  return 0;
}

// One conversion from its "%": "%%", or the position, flags, width,
// precision, size letter and conversion letter, then its argument
// converted.
int Engine::conversion() {
  // Each parsing step records its own error before returning nonzero, so this only stops at the
  // first failure.
  advance();  // the "%"
  if (at_end()) {
    lsforec(ctx_, LSF_BADCONV, 0, nullptr, LSFTXT, &codes_[LSFPC_BLANK], LSFEND);
    return LSFP_ECONV;
  }
  // The cursor is on the second "%", which copy_char writes once.
  if (is_code(LSFPC_PERCENT)) return copy_char();
  lsfp_conv conv{0, 0, 0, -1, -1};
  if (int r = position(conv)) return r;
  if (int r = flags(conv)) return r;
  // Width, precision and value take consecutive arguments from the position on; an unpositioned
  // conversion passes 0 and uses the sequential counter.
  int next_pos = conv.position;
  if (int r = width(conv, next_pos)) return r;
  if (int r = precision(conv, next_pos)) return r;
  // A size letter is accepted and skipped; the entry's type alone decides how the value is read.
  if (is_code(LSFPC_H) || is_code(LSFPC_L)) advance();
  int l = -1;
  if (int r = conversion_letter(conv, &l)) return r;
  const lsf_entry *e = nullptr;
  if (int r = argument(next_arg(conv, next_pos), conv.position != 0, &e)) return r;
  return convert(conv, l, *e);
}

// Returns 0 or the first negative error, leaving what was written before the error in buf.
int Engine::run(const char *codes, char *buf, size_t room, const char *fmt, size_t fmtlen) {
  codes_ = codes;
  room_ = room;
  lxmopen(buf, room, &out_, lang_, glo_, 1);
  // the copy in which multibyte characters with a single-byte equivalent are
  // replaced by it; formats beyond the stack copy are copied whole
  char stack_copy[kFormatCopy + 1];
  char *copy = stack_copy;
  size_t copy_size = fmtlen + 1;
  // A single-byte set has no multibyte characters to replace, so the format itself serves as the
  // copy.
  const bool plain = (lang_->flags & LXH_F_SINGLE) != 0;  // no multibyte characters to replace
  if (plain) {
    copy = const_cast<char *>(fmt);
  } else if (copy_size > sizeof stack_copy) {
    copy = static_cast<char *>(lsfp_alloc(ctx_, copy_size));
    if (!copy) {
      lsfp_record(ctx_, LSF_NOMEM, 0, "lsfpd() failed to allocate memory", 0);
      return LSFP_ENOMEM;
    }
  } else {
    // A format that fits uses the whole stack buffer as room for the copy.
    copy_size = sizeof stack_copy;
  }
  size_t clen = fmtlen;
  if (!plain) {
    clen = lxsCnvEqui(copy, copy_size, fmt, fmtlen, LXS_EQUI_TOSINGLE, lang_, glo_);
    // A trailing NUL written by the conversion is not counted in the copy's length.
    if (clen > 0 && copy[clen - 1] == 0) --clen;
  }
  lxmcpen(copy, clen, &cc_, lang_, glo_);
  lxmcpen(fmt, fmtlen, &fc_, lang_, glo_);
  // Fast mode also needs the ASCII table, since is_code and kLetters compare against lsfpcodes.
  fast_ = plain && !fc_.shift_sensitive && codes_ == lsfpcodes;
  end_ = fc_.start + fc_.len;
  int r = 0;
  count_ = (args_ && *args_) ? lwsfdcnt(*args_) : 0;  // under the context lock already
  if (count_ < 0) {
    r = LSFP_ENOMEM;
  } else {
    while (r == 0 && !at_end()) r = is_code(LSFPC_PERCENT) ? conversion() : copy_char();
  }
  // An output left shifted gets one closing shift-in byte, or LSFP_EFULL when no byte is left.
  if (r == 0 && shifted_out()) {
    if (left() < 1) {
      r = full("lsfpd()");
    } else {
      *out_.pos++ = lang_->shift_in;
      out_.shifted = 0;
    }
  }
  // Only an allocated copy is freed; the stack copy and the format itself are not.
  if (copy != stack_copy && copy != fmt) lsfp_free(ctx_, copy);
  return r;
}

}  // namespace

// ---- shared helpers ----------------------------------------------------------

void *lsfp_alloc(lsf_ctx *ctx, size_t size) {
  // NULL when the context has no area, product or memory handle; callers treat that as memory
  // exhausted.
  lpm_product *prod = ctx->priv->area ? ctx->priv->area->product : nullptr;
  return prod && prod->m.mem ? lmlalloc(prod->m.mem, size) : nullptr;
}

// Ignores NULL, so callers may pass a pointer that was never allocated.
void lsfp_free(lsf_ctx *ctx, void *p) {
  lpm_product *prod = ctx->priv->area ? ctx->priv->area->product : nullptr;
  if (p && prod && prod->m.mem) lmlfree(prod->m.mem, p);
}

// The record's arguments depend on the number: text and a zero for LSF_NOMEM, text and count for
// LSF_BUFFULL and LSF_DISPWIDTH, none for any other.
void lsfp_record(lsf_ctx *ctx, int number, int site, const char *text, uint64_t count) {
  int32_t zero = 0;
  switch (number) {
    case LSF_NOMEM:
      lsforec(ctx, number, site, nullptr, LSFTXTP, text, LSFSB4, &zero, LSFEND);
      break;
    case LSF_BUFFULL:
    case LSF_DISPWIDTH:
      lsforec(ctx, number, site, nullptr, LSFTXTP, text, LSFUBIG_ZUR, &count, LSFEND);
      break;
    default:
      lsforec(ctx, number, site, nullptr, LSFEND);
      break;
  }
}

// Uses the character set object's case tables when present, else ASCII letters only; lsfp_upper
// does the same.
uint8_t lsfp_lower(const lxlangid *lang, lxglo *glo, uint8_t b) {
  auto cs = reinterpret_cast<const lxcsobj *>(lxdgetobj(lang->cs, LX_TCS, glo));
  if (cs) return cs->lower[b];
  return (b >= 'A' && b <= 'Z') ? uint8_t(b + ('a' - 'A')) : b;
}

uint8_t lsfp_upper(const lxlangid *lang, lxglo *glo, uint8_t b) {
  auto cs = reinterpret_cast<const lxcsobj *>(lxdgetobj(lang->cs, LX_TCS, glo));
  if (cs) return cs->upper[b];
  return (b >= 'a' && b <= 'z') ? uint8_t(b - ('a' - 'A')) : b;
}

// ---- entry points --------------------------------------------------------------

extern "C" {

// Returns bytes written, or a negative error; bad arguments return LSFP_ENOMEM without a record, a
// failed lock -1.
int lsfpd(lsf_ctx *ctx, void *out, int outlen, const void *format, lsf_handle *args) {
  if (!ctx || !ctx->priv || !format || (!out && outlen != 0)) return LSFP_ENOMEM;
  lsf_priv *p = ctx->priv;
  // Noted before anything is recorded, so lsfocdtm can later delete every record this call pushed
  // when the context does not keep records.
  const unsigned depth = lwemged(lsf_ctx_errs(ctx));
  int taken = 0;
  if (lsf_ctx_lock(ctx, &taken) != 0) return -1;
  lxlangid *lang = lsf_ctx_lang(p);
  lxglo *glo = p->glo;
  int r = 0;

  // the code table, in the handle's character set
  const char *codes = lsfpcodes;
  char *converted = nullptr;
  // A character set that is not ASCII-based gets the code table converted from us7ascii, up to 4
  // bytes per code, and accepted only when lxgcnv returns LSFPC_COUNT with status 0; otherwise
  // LSF_NLSFAIL is recorded.
  if (!lxhasc(lang, glo)) {
    const size_t size = LSFPC_COUNT * 4;
    converted = static_cast<char *>(lsfp_alloc(ctx, size));
    lxlangid ascii{};
    if (!converted) {
      lsfp_record(ctx, LSF_NOMEM, 0, "lsfpd() failed to allocate memory", 0);
      r = LSFP_ENOMEM;
    } else if (!lxhLaToId("us7ascii", 0, &ascii, 0, glo) ||
               lxgcnv(converted, reinterpret_cast<const lxcsobj *>(lxdgetobj(lang->cs, LX_TCS, glo)),
                      size, lsfpcodes,
                      reinterpret_cast<const lxcsobj *>(lxdgetobj(ascii.cs, LX_TCS, glo)),
                      LSFPC_COUNT, glo) != LSFPC_COUNT ||
               glo->status != 0) {
      lsfp_record(ctx, LSF_NLSFAIL, 0, nullptr, 0);
      r = LSFP_ENOMEM;
    } else {
      codes = converted;
    }
  }
  p->codes = codes;

  if (r == 0 && !p->utf16) {
    // A negative outlen means no limit; a bounded buffer is zeroed first.
    size_t room = outlen < 0 ? SIZE_MAX : size_t(outlen);
    if (outlen > 0) std::memset(out, 0, size_t(outlen));
    auto fmt = static_cast<const char *>(format);
    size_t fmtlen = (lang->flags & LXH_F_WIDE) ? lxsulen(fmt) : std::strlen(fmt);
    Engine e(ctx, args);
    r = e.run(codes, static_cast<char *>(out), room, fmt, fmtlen);
    if (r == 0) {
      r = int(e.written());
      // Only an unbounded print is terminated here: with outlen 10 and "abc" the zeroing ends the
      // text, but with outlen 3 all 3 bytes are filled and no NUL follows.
      if (outlen < 0) static_cast<char *>(out)[r] = 0;
    }
  } else if (r == 0) {
    // A UTF-16 context formats through lsfp_utf16 with the same code table.
    r = lsfp_utf16(ctx, out, outlen, format, args, codes);
  }

  // converted is NULL for an ASCII-based set, which lsfp_free ignores.
  lsfp_free(ctx, converted);
  lsf_ctx_unlock(ctx, taken);
  lsfocdtm(ctx, depth);
  return r;
}

int lsfpv(lsf_ctx *ctx, void *out, int outlen, const void *format, va_list ap) {
  if (!ctx || !ctx->priv) return LSFP_ENOLIST;
  const unsigned depth = lwemged(lsf_ctx_errs(ctx));
  int taken = 0;
  // The nested lsfpd finds this thread as owner and takes nothing, so the lock is released once,
  // here.
  if (lsf_ctx_lock(ctx, &taken) != 0) return -1;
  int r;
  lsf_handle *h = lsfdlv(ctx, ap);
  if (!h) {
    r = LSFP_ENOLIST;
  } else {
    lwem_ctx *errs = lsf_ctx_errs(ctx);
    const unsigned before = lwemged(errs);
    r = lsfpd(ctx, out, outlen, format, h);
    const unsigned after_print = lwemged(errs);
    lsfdrm(ctx, h);
    // lwemdtm is called only when both the print and the list's removal added records.
    if (after_print > before && lwemged(errs) > after_print) lwemdtm(errs);
  }
  lsf_ctx_unlock(ctx, taken);
  lsfocdtm(ctx, depth);
  return r;
}

// The depth noted here covers the records of lsfpv's whole call, list building included.
int lsfp(lsf_ctx *ctx, void *out, int outlen, const void *format, ...) {
  if (!ctx || !ctx->priv) return LSFP_ENOLIST;
  const unsigned depth = lwemged(lsf_ctx_errs(ctx));
  va_list ap;
  va_start(ap, format);
  int r = lsfpv(ctx, out, outlen, format, ap);
  va_end(ap);
  lsfocdtm(ctx, depth);
  return r;
}

}  // extern "C"

// ---- UTF-16 mode -----------------------------------------------------------------

int lsfp_utf16(lsf_ctx *ctx, void *out, int outlen, const void *format, lsf_handle *args,
               const char *codes) {
  lsf_priv *p = ctx->priv;
  char *fmt = nullptr;
  size_t fmtlen = 0;
  // The format is turned into UTF-8, printed into an internal buffer and the result turned back
  // into UTF-16.
  if (lsfu16to8(ctx, format, &fmt, &fmtlen) != 0) return LSFP_ENOMEM;
  const size_t ratio = p->ratio < 2 ? 2 : p->ratio;
  int r = 0;
  // A bounded print gets ratio times outlen times 2 bytes, e.g. outlen 50 with ratio 2 gives 200;
  // out is cleared as outlen two-byte units.
  size_t size = outlen < 0 ? kUtf16Start : ratio * size_t(outlen) * 2;
  if (outlen > 0) std::memset(out, 0, size_t(outlen) * 2);
  for (;;) {
    // With outlen 0 nothing is allocated and the engine writes into the one-byte local empty.
    char *buf = static_cast<char *>(size ? lsfp_alloc(ctx, size + 1) : nullptr);
    if (size && !buf) {
      lsfp_record(ctx, LSF_NOMEM, 0, "lsfpd() failed to allocate memory", 0);
      r = LSFP_ENOMEM;
      break;
    }
    char empty = 0;
    if (!buf) buf = &empty;
    std::memset(buf, 0, size + 1);
    Engine e(ctx, args);
    r = e.run(codes, buf, size, fmt, fmtlen);
    // Only an unbounded print retries; a bounded one reports the full buffer.
    if (r == LSFP_EFULL && outlen < 0 && size < kUtf16Max) {
      // an unbounded print: try again with more room, without the record
      if (p->record) lwemdtm(lsf_ctx_errs(ctx));
      lsfp_free(ctx, buf);
      size *= 2;
      continue;
    }
    if (r == 0) {
      buf[e.written()] = 0;
      void *raw = nullptr;
      uint16_t *units = nullptr;
      size_t n = 0;
      if (lsfu8to16(ctx, buf, &raw, &units, &n) != 0) {
        r = LSFP_ENOMEM;
      } else if (outlen >= 0 && n > size_t(outlen)) {
        lsfp_record(ctx, LSF_BUFFULL, 0, "lsfpd()", uint64_t(n));
        r = LSFP_EFULL;
      } else {
        // Copies n units, plus the terminating unit for an unbounded print, and returns the unit
        // count.
        std::memcpy(out, units, n * 2 + (outlen < 0 ? 2 : 0));
        r = int(n);
      }
      lsfp_free(ctx, raw);
    }
    if (buf != &empty) lsfp_free(ctx, buf);
    break;
  }
  lsfp_free(ctx, fmt);
  return r;
}
