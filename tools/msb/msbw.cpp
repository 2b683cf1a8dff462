// Message-file writer: parses the text form and lays messages and comments
// out in data blocks under a two-level index.
#include "msbw.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>

#include "lxl.h"
#include "lxlname.h"
#include "toolfiles.h"

namespace msbw {

namespace {

// One data block being filled: each item pairs a message number with a pointer into the map given
// to pack, so that map must outlive the block. text_bytes sums the item texts, and high() needs at
// least one item, which pack ensures by pushing right after each emplace_back.
struct Block {
  std::vector<std::pair<uint16_t, const Text *>> items;
  size_t text_bytes = 0;
  uint16_t high() const { return items.back().first; }
};

// Bytes a block needs: the count field, one entry per text plus one closing entry that only marks
// where the last text ends, and then the texts.
size_t block_bytes(size_t entries, size_t texts) {
  return kCountBytes + (entries + 1) * kEntryBytes + texts;
}

// The value is stored in host byte order, as memcpy copies it unchanged.
void put16(std::vector<uint8_t> &f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); }

// Packs the texts into data blocks in number order.
bool pack(const std::map<uint16_t, Text> &texts, unsigned per_block, std::vector<Block> &blocks,
          std::string &error) {
  // The map iterates in ascending number order, so each block covers a contiguous run of numbers
  // and its last item is its highest.
  for (const auto &[number, t] : texts) {
    if (number == 0) {
      error = "message number 0";
      return false;
    }
    // Refused only if the text cannot fit even alone in an empty block, with its own entry and the
    // closing entry.
    if (block_bytes(1, t.text.size()) > LMSF_BLOCK) {
      error = "text of " + std::to_string(number) + " does not fit a block";
      return false;
    }
    // A new block starts when there is none yet, when the extra entry plus the text would pass
    // LMSF_BLOCK, or when per_block items are already there; a per_block of 0 means no count
    // limit.
    bool fits = !blocks.empty() &&
                block_bytes(blocks.back().items.size() + 1,
                            blocks.back().text_bytes + t.text.size()) <= LMSF_BLOCK &&
                (per_block == 0 || blocks.back().items.size() < per_block);
    if (!fits) blocks.emplace_back();
    blocks.back().items.push_back({number, &t});
    blocks.back().text_bytes += t.text.size();
  }
  return true;
}

// Entry i holds the number at +0, the attribute at +2 and the text offset from the block start at
// +4. Entry n holds only the end offset, so text i is offset[i+1] - offset[i] bytes. For example,
// texts of 5 and 3 bytes give offsets b, b+5 and b+8, where b = block_bytes(2, 0).
void write_block(std::vector<uint8_t> &f, size_t at, const Block &b) {
  const size_t n = b.items.size();
  put16(f, at, static_cast<uint16_t>(n));
  // Texts start right after the n+1 entries.
  size_t off = block_bytes(n, 0);
  for (size_t i = 0; i <= n; ++i) {
    const size_t e = at + kCountBytes + i * kEntryBytes;
    if (i < n) {
      put16(f, e, b.items[i].first);
      put16(f, e + 2, b.items[i].second->attr);
    }
    put16(f, e + 4, static_cast<uint16_t>(off));
    if (i < n) {
      const std::string &s = b.items[i].second->text;
      std::memcpy(&f[at + off], s.data(), s.size());
      off += s.size();
    }
  }
}

// Block numbers start at 1, and block 1 at offset 0 holds the header that build copies there.
size_t block_at(size_t n) { return (n - 1) * LMSF_BLOCK; }

// Writes one section (level-1, level-2, data blocks) from block first on.
void write_section(std::vector<uint8_t> &f, size_t first, const std::vector<Block> &blocks,
                   size_t l) {
  // Entry j of the level-1 block (block first) is the highest number under level-2 block j. Entry
  // k of level-2 block j is the high of data block j*LMSF_L2ENTRIES+k.
  for (size_t j = 0; j < l; ++j) {
    // The min handles the last level-2 block, which may cover fewer than LMSF_L2ENTRIES data
    // blocks.
    size_t last = std::min(blocks.size(), (j + 1) * LMSF_L2ENTRIES) - 1;
    put16(f, block_at(first) + 2 * j, blocks[last].high());
    for (size_t k = 0; k < LMSF_L2ENTRIES && j * LMSF_L2ENTRIES + k < blocks.size(); ++k)
      put16(f, block_at(first + 1 + j) + 2 * k, blocks[j * LMSF_L2ENTRIES + k].high());
  }
  // Data blocks follow the l level-2 blocks.
  for (size_t d = 0; d < blocks.size(); ++d) write_block(f, block_at(first + 1 + l + d), blocks[d]);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with its escapes resolved; false on an escape it does not know.
// A backslash that ends the text stands for itself.
bool unescape(std::string_view s, std::string &out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash as the last character is copied as is, so "a\" stays "a\".
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == '\\') {
      out += '\\';
    } else if (c == 'x' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      // Two hex digits give one byte, for example \x4a gives 4*16+10 = 74. The i+2 < size test
      // makes sure both digits exist.
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      // Any other escape fails here, including \x with fewer than two hex digits.
      return false;
    }
  }
  return true;
}

// A whole decimal number from lo to hi, digits only; false otherwise.
bool whole(std::string_view word, long lo, long hi, long &value) {
  constexpr size_t kMaxDigits = 9;  // far above hi, far below overflow
  // Leading zeros are accepted ("007" is 7), while signs and blanks are refused.
  if (word.empty() || word.size() > kMaxDigits) return false;
  long v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  value = v;
  return true;
}

constexpr std::string_view kBlanks = " \t";

// The blank-separated words of s.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> w;
  // Splits only at spaces and tabs; an empty or all-blank string gives no words.
  for (size_t at = s.find_first_not_of(kBlanks); at != std::string_view::npos;) {
    size_t end = s.find_first_of(kBlanks, at);
    w.push_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? end : s.find_first_not_of(kBlanks, end);
  }
  return w;
}

// Takes the text form a line at a time into a Desc; remembers where each
// number, the charset and the version were given, so that a second one is
// refused with the line of the first.
class Parser {
 public:
  // Results go straight into out, which must outlive the parser; fields no statement sets keep
  // whatever out already held.
  explicit Parser(Desc &out) : out_(out) {}

  // Line no of the form; false with the reason in why.
  bool line(std::string_view text, unsigned no, std::string &why) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos || text[first] == '#') return true;
    // When the keyword ends the line, find_first_of gives npos, which the min clamps to the line
    // length.
    const size_t kw_end = std::min(text.find_first_of(kBlanks, first), text.size());
    const std::string_view kw = text.substr(first, kw_end - first);
    if (kw == "charset" || kw == "version") {
      const std::vector<std::string_view> w = words(text.substr(kw_end));
      // seen refers to the member itself, so the assignment below records the line. It is recorded
      // before the argument is checked, but a refused line ends parsing anyway.
      unsigned &seen = kw == "charset" ? charset_line_ : version_line_;
      if (seen != 0) return again(why, std::string(kw), seen);
      seen = no;
      if (kw == "charset") {
        if (w.size() != 1) return (why = "charset takes one name", false);
        // The name must leave room for the end byte; code_name also codes at most LMSF_NAMEMAX-1
        // bytes.
        if (w[0].size() >= LMSF_NAMEMAX)
          return (why = "charset name longer than " + std::to_string(LMSF_NAMEMAX - 1) + " bytes",
                  false);
        out_.charset = std::string(w[0]);
        return true;
      }
      long v = 0;
      if (w.size() != 1 || !whole(w[0], 0, LMSF_MAXVERSION, v))
        return (why = "version takes a whole number from 0 to " + std::to_string(LMSF_MAXVERSION) +
                      " (readers refuse a later one)",
                false);
      out_.version = static_cast<uint32_t>(v);
      return true;
    }
    if (kw != "msg" && kw != "cmt")
      return (why = "unknown statement " + std::string(kw) + " (charset, version, msg or cmt)",
              false);
    // Only the first ": " after the keyword separates, so the text may itself contain ": ". For
    // example, "msg 12 3 : Disk full" gives number 12, attribute 3 and the text "Disk full". A
    // line ending in ':' gives an empty text.
    size_t colon = text.find(": ", kw_end);
    if (colon == std::string_view::npos) {
      // back() is safe because the line holds at least the keyword.
      if (text.back() != ':') return (why = "no \": \" before the text", false);
      colon = text.size() - 1;
    }
    const std::vector<std::string_view> head = words(text.substr(kw_end, colon - kw_end));
    long number = 0, attr = 0;
    if (head.empty() || !whole(head[0], 1, UINT16_MAX, number))
      return (why = "the number is not a whole number from 1 to 65535", false);
    if (head.size() > 2 || (head.size() == 2 && !whole(head[1], 0, UINT16_MAX, attr)))
      return (why = "the attribute is not a whole number from 0 to 65535", false);
    const bool msg = kw == "msg";
    std::map<uint16_t, unsigned> &lines = msg ? msg_lines_ : cmt_lines_;
    const auto key = static_cast<uint16_t>(number);
    // Duplicates are checked per kind, so msg 5 and cmt 5 may both appear.
    if (lines.count(key) != 0)
      return again(why, std::string(msg ? "message " : "comment ") + std::to_string(number),
                   lines[key]);
    Text t;
    t.attr = static_cast<uint16_t>(attr);
    // When the colon is the last character, colon+2 is past the end and the text stays empty.
    if (colon + 2 <= text.size() && !unescape(text.substr(colon + 2), t.text))
      return (why = "bad escape (\\n, \\t, \\\\ or \\xHH)", false);
    // The limit applies to the text after escapes are resolved.
    if (t.text.size() > kMaxText)
      return (why = "text longer than " + std::to_string(kMaxText) + " bytes (what a block holds)",
              false);
    // The line is recorded only once the statement is accepted.
    lines[key] = no;
    (msg ? out_.messages : out_.comments)[key] = std::move(t);
    return true;
  }

  // The line of the charset statement (0: none).
  unsigned charset_line() const { return charset_line_; }

 private:
  static bool again(std::string &why, const std::string &what, unsigned first) {
    why = what + " given again (first at line " + std::to_string(first) + ")";
    return false;
  }

  Desc &out_;
  // 0 means "not given yet", since line numbers start at 1.
  unsigned charset_line_ = 0, version_line_ = 0;
  std::map<uint16_t, unsigned> msg_lines_, cmt_lines_;
};

}  // namespace

// Lowercases ASCII letters and replaces each byte found in LMSF_CODEALPHA with its 1-based
// position there; other bytes are copied raw. A NUL byte is kept as 0, because strchr would match
// the terminator. The rest of the buffer stays 0, and the LMSF_CODEEND marker follows the coded
// bytes only when end39 is set.
std::vector<uint8_t> code_name(const std::string &name, bool end39) {
  static const char kAlpha[] = LMSF_CODEALPHA;
  std::vector<uint8_t> out(LMSF_NAMEMAX, 0);
  size_t n = 0;
  for (char ch : name) {
    if (n + 1 >= LMSF_NAMEMAX) break;
    char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    const char *p = c ? std::strchr(kAlpha, c) : nullptr;
    out[n++] = p ? static_cast<uint8_t>(p - kAlpha + 1) : static_cast<uint8_t>(ch);
  }
  if (end39) out[n] = LMSF_CODEEND;
  return out;
}

// The header is block 1 and the message section starts at block 2. The comment section starts
// right after the message data blocks.
bool build(const Desc &desc, std::vector<uint8_t> &out, std::string &error) {
  std::vector<Block> msgs, cmts;
  if (!pack(desc.messages, desc.per_block, msgs, error)) return false;
  if (!pack(desc.comments, desc.per_block, cmts, error)) return false;
  // Ceiling division, for example 0 data blocks give l = 0.
  const size_t l = (msgs.size() + LMSF_L2ENTRIES - 1) / LMSF_L2ENTRIES;
  const size_t cl = (cmts.size() + LMSF_L2ENTRIES - 1) / LMSF_L2ENTRIES;
  if (l > LMSF_MAXL || cl > LMSF_MAXL) {
    error = "more than 256 level-2 index blocks";
    return false;
  }
  const size_t blocks = 3 + l + msgs.size() + 1 + cl + cmts.size();
  if (blocks > LMSF_MAXBLOCKS) {
    error = "more than 65535 blocks";
    return false;
  }
  // Zero fill leaves unused index entries and block tails as 0.
  out.assign(blocks * LMSF_BLOCK, 0);
  // The header starts zeroed and is copied in its in-memory layout into block 1.
  lmsfhdr hd{};
  std::vector<uint8_t> coded = code_name(desc.charset, desc.end39);
  std::memcpy(hd.csname, coded.data(), LMSF_NAMEMAX);
  hd.version = desc.version;
  hd.l = static_cast<uint32_t>(l);
  hd.d = static_cast<uint32_t>(msgs.size());
  hd.cl = static_cast<uint32_t>(cl);
  hd.cd = static_cast<uint32_t>(cmts.size());
  std::memcpy(out.data(), &hd, sizeof hd);
  write_section(out, 2, msgs, l);
  write_section(out, 3 + l + msgs.size(), cmts, cl);
  return true;
}

// Parses from a string; unlike read, it applies no line or file size limit and no charset check.
bool parse(const std::string &source, Desc &out, std::string &error) {
  std::istringstream in(source);
  Parser parser(out);
  std::string line, why;
  for (unsigned no = 1; std::getline(in, line); ++no) {
    if (!parser.line(line, no, why)) {
      error = "line " + std::to_string(no) + ": " + why;
      return false;
    }
  }
  return true;
}

// Returns false when the lookup context cannot be set up (table stays null) as well as for an
// unknown name; the context is ended only if it was set up.
bool known_charset(const std::string &name) {
  lxglo glo{};
  lxinitc(&glo, nullptr, nullptr, 0);
  const bool known = glo.table != nullptr && lxhchtoid(name.data(), name.size(), &glo) != nullptr;
  if (glo.table != nullptr) lxlterm(&glo);
  return known;
}

bool read(const std::string &path, Desc &out, std::string &error) {
  toolfiles::LineReader in(path, {kMaxLine, kMaxFile});
  Parser parser(out);
  std::string line, why;
  // next() returning false means either end of file or a failure, which in.error() tells apart
  // below.
  while (in.next(line)) {
    if (!parser.line(line, in.number(), why)) {
      error = in.where() + why;
      return false;
    }
  }
  if (!in.error().empty()) {
    error = in.error();
    return false;
  }
  // The charset is checked after the whole file is read, so the default is checked too. With no
  // charset line the message names only the path.
  if (!known_charset(out.charset)) {
    const unsigned at = parser.charset_line();
    error = path + (at != 0 ? ":" + std::to_string(at) : std::string()) + ": charset " +
            out.charset + ": not a character set of the NLS installation (ZUR_NLS10, else "
            "VIRUZE_HOME/nls/data, else the built-in set)";
    return false;
  }
  return true;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error) {
  return toolfiles::write_whole(path, bytes, error);
}

// Same as the three-argument form with the reason thrown away.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::string ignored;
  return write_file(path, bytes, ignored);
}

}  // namespace msbw
