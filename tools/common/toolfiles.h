// The tools' files: a text input read a line at a time within limits, and
// outputs written whole or not at all.
//
// Reading: LineReader hands out the lines of a file one at a time, holding
// at most one line in memory. A line ends at "\n" or "\r\n" (a file written
// with either reads alike), the last one also at the end of the file, where
// a '\r' that ends it is dropped as well; a '\r' anywhere else stays in its
// line. A line longer than its limit, a file longer
// than its limit, a NUL byte (a file that is not text) and a read the system
// refuses end the reading with a message that names the file, the line and
// the limit or the system's reason, as soon as the fault is read: an endless
// input (/dev/zero, a pipe that never ends) is refused after at most a
// limit's worth of bytes. Each tool names its limits beside the format it
// reads, far above anything a real input holds.
//
// Writing: Outputs writes each file under a short temporary name (".tmp", the
// process id and a count) in the folder of its final path, so that the rename
// into place stays within one file system and the temporary name fits wherever
// the final one does, and renames them into place only when every one was
// written; a tool that fails on the way leaves no output file, empty or
// partial, and an earlier file at a path stays as it was. (Only a failure at
// the end leaves files in their places: a rename refused (say onto a folder
// made there meanwhile) the files renamed before it, a folder's failed fsync
// every file.) Each file is on the disk (fsync) before its rename, and the
// renames are (each folder's fsync) before the commit reports success: after
// a crash or a power cut a path holds its new file once the commit has
// succeeded, and its earlier file (or nothing) before. A file's failed fsync
// fails the write; so does a folder's fsync that fails writing (EIO, ENOSPC,
// EDQUOT), reported with the files already in place, and so does a folder
// that cannot be opened for its fsync for want of a descriptor or memory. A
// folder that its user may write and search but not read, or whose file
// system refuses the fsync (EINVAL and the like), is no failure: its entries
// are as durable as that file system makes them. A write over the
// file-size limit (ulimit -f) is a failure like a full disk: EFBIG, not the
// end of the process by SIGXFSZ. An output replaces what is at its path: a
// symbolic link or a hard link there is not followed, and the new file has
// mode 0666 less the umask. A path at which something other than a regular
// file exists is refused before anything is written: a folder, a FIFO, a
// device or a socket stays as it was, and so does a symbolic link that names
// one (a link to a regular file, to nothing, or to what this user cannot look
// at, is replaced). A tool that writes into the file at its path in place
// (following a link there) refuses the same through unwritable().
//
// Standard descriptors: a tool linked with these (every tool but standin,
// which keeps the descriptors it is given) starts with 0, 1 and 2 open:
// any of them closed when it was started is opened on /dev/null before
// main, so that no file it opens takes the number of its input, output or
// error stream and receives its messages.
#ifndef QEN_TOOLS_TOOLFILES_H
#define QEN_TOOLS_TOOLFILES_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace toolfiles {

struct Limits {
  size_t line;  // bytes of one line, its end ("\n" or "\r\n") not counted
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
  bool finish(std::string &line);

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
  // Renames every staged file onto its path, in the order staged, and
  // syncs their folders; false with "cannot write PATH: reason" in error
  // when a rename is refused, the files not yet renamed removed, or with
  // "cannot sync the folder of PATH: reason" when a folder's sync fails
  // writing, every file in its place.
  bool commit(std::string &error);

 private:
  std::vector<std::pair<std::string, std::string>> staged_;  // temporary name, path
};

// One output file, whole or not at all.
bool write_whole(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);

// The folder part of path with its last '/' ("" for a name alone): where a
// file that is to take path's place is made, so that its rename or link
// into place stays within one file system.
std::string folder_of(const std::string &path);

// Puts on the disk the folder that holds path (its entries: a file made or
// renamed there), through fsync. false, with the system's reason in *err,
// when the sync fails writing (EIO, ENOSPC, EDQUOT) or the folder cannot be
// opened for it (no descriptor or memory left, and the like); true when it
// is done, and when this user may not read the folder (EACCES) or its file
// system refuses the sync, where there is nothing more to wait for.
bool sync_folder(const std::string &path, int *err);

// The same for the folder name names relative to the folder open at dir
// (any descriptor of a folder, O_PATH too; "." for that folder itself, as
// it is wherever its path now leads), or to the working folder (AT_FDCWD).
bool sync_folder_at(int dir, const char *name, int *err);

// What a writer does with a symbolic link at its output path: Outputs
// replaces the link itself; a writer that opens the path writes into the
// file the link names.
enum class Links { kReplaced, kFollowed };

// Why an output cannot go to path: "" when nothing is there or a regular
// file is, or a symbolic link that names a regular file or nothing (a
// dangling link, a loop, or a target this user cannot look at, as in a
// folder it may not search); else the reason, "Is a directory" for a folder (or
// a link to one), "not a regular file (a FIFO)" and the like for the rest,
// or the system's reason when path cannot be looked at. *exists, when given,
// tells whether anything (through the links, for kFollowed) is there.
std::string unwritable(const std::string &path, Links links, bool *exists = nullptr);

// While one lives, SIGXFSZ is ignored, so that a write over the file-size
// limit fails with EFBIG, which the writer reports and cleans up after,
// instead of ending the process with a file half written; the signal's
// earlier action comes back with its end.
class FileSizeLimitErrors {
 public:
  FileSizeLimitErrors();
  ~FileSizeLimitErrors();
  FileSizeLimitErrors(const FileSizeLimitErrors &) = delete;
  FileSizeLimitErrors &operator=(const FileSizeLimitErrors &) = delete;

 private:
  struct sigaction earlier_ {};
  bool saved_ = false;
};

}  // namespace toolfiles

#endif
