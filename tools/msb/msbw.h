// Writer of message files (.msb) from a plain text form, with the layout of
// lmsf.h.
//
// Text form, one statement a line (ending in "\n" or "\r\n"); blank lines
// and lines starting with '#' are skipped:
//   charset <name>                      character set of the texts (default
//                                       US7ASCII), at most 51 bytes
//   version <n>                         format version, 0 to 2 (default 2)
//   msg <number> [<attribute>] : <text> a message
//   cmt <number> [<attribute>] : <text> the cause/action comment of a number
// Numbers run from 1 to 65535, attributes from 0 to 65535 (default 0), both
// in decimal. The text runs from after ": " to the end of the line, with the
// escapes \n, \t, \\ and \xHH (two hexadecimal digits). Texts are taken as
// bytes in the file's character set; one holds at most kMaxText bytes (what
// a data block holds beside its count and two entries). A number has one
// message and one comment, and charset and version are given once.
//
// Limits of the file read (read()): a line over kMaxLine bytes or a file
// over kMaxFile bytes is refused. A text escaped throughout (\xHH for every
// byte) takes four times kMaxText, so a real line stays far below kMaxLine;
// the largest message file the format holds is 32 MiB (65535 blocks of 512
// bytes) of texts, and its text form is of about that length.
#ifndef QEN_TOOLS_MSBW_H
#define QEN_TOOLS_MSBW_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lmsf.h"

namespace msbw {

// Bytes of a data block's count and of one entry.
inline constexpr size_t kCountBytes = offsetof(lmsfdblk, ent);
inline constexpr size_t kEntryBytes = sizeof(lmsfent);
// The longest text: a block with its count, the text's entry and the sentinel.
inline constexpr size_t kMaxText = LMSF_BLOCK - kCountBytes - 2 * kEntryBytes;
inline constexpr size_t kMaxLine = 4096;
inline constexpr size_t kMaxFile = 64u * 1024 * 1024;
static_assert(4 * kMaxText + sizeof "msg 65535 65535 : " < kMaxLine);

struct Text {
  uint16_t attr = 0;
  std::string text;
};

struct Desc {
  std::string charset = "US7ASCII";
  uint32_t version = 2;
  std::map<uint16_t, Text> messages;
  std::map<uint16_t, Text> comments;
  // Most entries per data block (0: as many as fit); tests use it to spread
  // few messages over many blocks.
  unsigned per_block = 0;
  // End the coded name with byte 39 instead of 0.
  bool end39 = false;
};

// Parses the text form; false with a message naming the line on a fault.
bool parse(const std::string &source, Desc &out, std::string &error);

// Reads the text form from the file at path within kMaxLine and kMaxFile,
// and checks that the NLS installation this process sees (ZUR_NLS10, else
// VIRUZE_HOME's nls/data, else the kit's built-in set) has the character
// set; false with a message naming the file (and the line) on a fault.
bool read(const std::string &path, Desc &out, std::string &error);

// Whether the NLS installation this process sees has a character set of
// that name.
bool known_charset(const std::string &name);

// The file's bytes; false with a message when the texts do not fit the
// format (a text over a block, more than 256 level-2 blocks, more than 65535
// blocks).
bool build(const Desc &desc, std::vector<uint8_t> &out, std::string &error);

// The coded form of a character-set name (52 bytes).
std::vector<uint8_t> code_name(const std::string &name, bool end39);

// Writes bytes to path, whole or not at all; false with a message naming
// the file and the system's reason.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace msbw

#endif
