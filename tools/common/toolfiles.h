// The tools' files: a text input read a line at a time within limits, and
// outputs written whole or not at all.
//
// Reading: LineReader hands out the lines of a file one at a time, holding
// at most one line in memory. A line longer than its limit, a file longer
// than its limit, a NUL byte (a file that is not text) and a read the system
// refuses end the reading with a message that names the file, the line and
// the limit or the system's reason, as soon as the fault is read: an endless
// input (/dev/zero, a pipe that never ends) is refused after at most a
// limit's worth of bytes. Each tool names its limits beside the format it
// reads, far above anything a real input holds.
//
// Writing: Outputs writes each file under a temporary name beside its final
// path and renames them into place only when every one was written; a tool
// that fails on the way leaves no output file, empty or partial, and an
// earlier file at a path stays as it was. (Only a rename refused at the end,
// say onto a folder, leaves the files renamed before it in their places.)
#ifndef QEN_TOOLS_TOOLFILES_H
#define QEN_TOOLS_TOOLFILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace toolfiles {

struct Limits {
  size_t line;  // bytes of one line, its '\n' not counted
  size_t file;  // bytes of the whole file
};

class LineReader {
 public:
  // Opens path for reading; a failed open shows in error().
  LineReader(const std::string &path, Limits limits);
  ~LineReader();
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  // The next line, without its '\n', in line; false at the end of the file
  // and on a fault (error() then says which). A last line without '\n'
  // counts as a line.
  bool next(std::string &line);
  // The number of the line next() gave last, from 1.
  unsigned number() const { return number_; }
  // "" while nothing went wrong; else "PATH: reason" or "PATH:LINE: reason".
  const std::string &error() const { return error_; }
  // "PATH:LINE: " of the line next() gave last, for a reader's own faults.
  std::string where() const;

 private:
  bool fail(const std::string &why, bool at_line);
  bool fill();

  static constexpr size_t kChunk = 64 * 1024;  // bytes read at a time
  std::string path_;
  Limits limits_;
  int fd_ = -1;
  std::vector<char> buf_;
  size_t at_ = 0, end_ = 0;  // the unread bytes of buf_
  size_t total_ = 0;         // bytes read from the file so far
  unsigned number_ = 0;
  bool eof_ = false;
  std::string error_;
};

class Outputs {
 public:
  Outputs() = default;
  // Removes every file staged and not committed.
  ~Outputs();
  Outputs(const Outputs &) = delete;
  Outputs &operator=(const Outputs &) = delete;

  // Writes size bytes to a new file beside path (mode 0666 less the umask);
  // false with "cannot write PATH: reason" in error.
  bool stage(const std::string &path, const void *data, size_t size, std::string &error);
  // Renames every staged file onto its path, in the order staged; false
  // with "cannot write PATH: reason" in error, the files not yet renamed
  // removed.
  bool commit(std::string &error);

 private:
  std::vector<std::pair<std::string, std::string>> staged_;  // temporary name, path
};

// One output file, whole or not at all.
bool write_whole(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);

}  // namespace toolfiles

#endif
