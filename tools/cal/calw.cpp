// The calendar-file writer.
#include "calw.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "toolfiles.h"

namespace calw {

namespace {

// Mode of a new nls folder before the umask.
constexpr mode_t kDirMode = 0755;

template <typename T>
T order(T v, bool swap) {
  // Without swap the value comes back unchanged; with swap its bytes are reversed, so a uint16_t
  // 0x0102 is stored as 0x0201.
  if (!swap) return v;
  T r;
  auto *s = reinterpret_cast<const uint8_t *>(&v);
  auto *d = reinterpret_cast<uint8_t *>(&r);
  for (size_t i = 0; i < sizeof v; ++i) d[i] = s[sizeof v - 1 - i];
  return r;
}

// The field is zero-filled first, so a shorter text is followed by zeros; a text of size bytes or
// more is cut to size bytes with no zero after it.
void put_text(char *field, size_t size, const std::string &t) {
  std::memset(field, 0, size);
  std::memcpy(field, t.data(), t.size() < size ? t.size() : size);
}

// Appends the record's bytes exactly as they sit in memory.
template <typename T>
void append(std::vector<uint8_t> &out, const T &rec) {
  auto *p = reinterpret_cast<const uint8_t *>(&rec);
  out.insert(out.end(), p, p + sizeof rec);
}

}  // namespace

std::vector<uint8_t> bytes(const File &f) {
  const bool sw = f.foreign_order;
  std::vector<uint8_t> out;
  lxecfhdr hdr{};
  hdr.magic = order(f.magic, sw);
  // Counts are narrowed to 16 bits, so more than 65535 entries would wrap.
  hdr.neras = order(uint16_t(f.eras.size()), sw);
  hdr.ndevs = order(uint16_t(f.devs.size()), sw);
  append(out, hdr);
  for (const Era &e : f.eras) {
    lxecfera r{};
    put_text(r.name, sizeof r.name, e.name);
    put_text(r.abbr, sizeof r.abbr, e.abbr);
    put_text(r.name2, sizeof r.name2, e.name2);
    put_text(r.abbr2, sizeof r.abbr2, e.abbr2);
    const std::string *t[4] = {&e.name, &e.abbr, &e.name2, &e.abbr2};
    // A non-negative lens entry wins over the text's real length; with name "Heisei" and lens {-1,
    // 7, -1, -1}, len[0] is 6 and len[1] is 7.
    for (int i = 0; i < 4; ++i) r.len[i] = uint8_t(e.lens[i] >= 0 ? e.lens[i] : int(t[i]->size()));
    r.first = order(e.first, sw);
    r.last = order(e.last, sw);
    append(out, r);
  }
  for (const Deviation &d : f.devs) {
    lxedev r{};
    r.jday = order(d.jday, sw);
    r.word = order(d.word, sw);
    r.shift = order(d.shift, sw);
    append(out, r);
  }
  // A cut of 10 on a 30-byte output keeps its first 10 bytes; a negative cut, or one not below the
  // size, keeps all.
  if (f.cut >= 0 && size_t(f.cut) < out.size()) out.resize(size_t(f.cut));
  return out;
}

bool write(const std::string &home, const std::string &shortname, const File &f,
           std::string &error) {
  const std::string dir = home + "/nls";
  // An nls folder already there is accepted; mkdir makes only that last level, so home itself must
  // exist.
  if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + strerror(errno);
    return false;
  }
  return toolfiles::write_whole(dir + "/lxecal" + shortname + ".nlb", bytes(f), error);
}

bool write(const std::string &home, const std::string &shortname, const File &f) {
  std::string ignored;
  // The reason for a failure is dropped; only the result is kept.
  return write(home, shortname, f, ignored);
}

}  // namespace calw
