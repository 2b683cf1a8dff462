// The tools' bounded line reader and whole-or-nothing outputs.
#include "toolfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace toolfiles {

namespace {

// Temporary names tried beside an output path before giving up.
constexpr unsigned kStageTries = 100;
// Mode of a new output file before the umask, as fopen gives.
constexpr mode_t kOutputMode = 0666;

std::string reason(int err) { return strerror(err); }

// The standard descriptors (input, output, error).
constexpr int kStandardDescriptors = 3;

// A tool started with a standard descriptor closed would give that number
// to the first file it opens, and then read its input from that file or
// write its messages into it (a health file, an output). Before main, and
// before any other initialisation of the program's, each closed one is
// opened on /dev/null; a tool that cannot have that ends at once, having
// opened nothing else, saying why where its error stream is open.
__attribute__((constructor(101))) void open_closed_standard_descriptors() {
  for (int fd = 0; fd < kStandardDescriptors; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: fd, as every one below it is open.
    const int null = open("/dev/null", O_RDWR);
    if (null == fd) continue;
    const int err = null < 0 ? errno : EBADF;
    if (fcntl(STDERR_FILENO, F_GETFD) == -1) _exit(EXIT_FAILURE);
    const std::string why = std::string(program_invocation_short_name) +
                            ": standard descriptor " + std::to_string(fd) +
                            " is closed and /dev/null cannot be opened in its place: " +
                            reason(err) + "\n";
    ssize_t ignored = write(STDERR_FILENO, why.data(), why.size());
    (void)ignored;
    _exit(EXIT_FAILURE);
  }
}

}  // namespace

LineReader::LineReader(const std::string &path, Limits limits)
    : path_(path), limits_(limits), buf_(kChunk) {
  assert(limits.line > 0 && limits.line <= limits.file);
  do fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) error_ = path_ + ": " + reason(errno);
}

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

std::string LineReader::where() const { return path_ + ":" + std::to_string(number_) + ": "; }

bool LineReader::fail(const std::string &why, bool at_line) {
  error_ = at_line ? where() + why : path_ + ": " + why;
  return false;
}

// Reads the next chunk; false at the end of the file (eof_) or on a fault.
bool LineReader::fill() {
  assert(at_ == end_);
  ssize_t n;
  do n = read(fd_, buf_.data(), buf_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return fail(reason(errno), false);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  at_ = 0;
  end_ = static_cast<size_t>(n);
  total_ += end_;
  if (total_ > limits_.file) {
    ++number_;
    return fail("file longer than " + std::to_string(limits_.file) + " bytes (the limit of a file)",
                true);
  }
  return true;
}

// A line read up to its end: without the '\r' of a "\r\n" (or one that ends
// the file), and within the limit.
bool LineReader::finish(std::string &line) {
  assert(line.size() <= limits_.line + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > limits_.line)
    return fail("line longer than " + std::to_string(limits_.line) +
                    " bytes (the limit of a line)",
                true);
  return true;
}

bool LineReader::next(std::string &line) {
  line.clear();
  if (fd_ < 0 || !error_.empty()) return false;
  bool started = false;  // a byte of this line was read
  for (;;) {
    if (at_ == end_ && (eof_ || !fill())) {
      if (!error_.empty() || !started) return false;
      ++number_;
      return finish(line);
    }
    started = true;
    const char *p = buf_.data() + at_;
    const size_t n = end_ - at_;
    const char *nl = static_cast<const char *>(memchr(p, '\n', n));
    const size_t take = nl ? static_cast<size_t>(nl - p) : n;
    if (memchr(p, '\0', take) != nullptr) {
      ++number_;
      return fail("a NUL byte (not a text file)", true);
    }
    // One byte over the limit may be the '\r' of the line's end.
    if (line.size() + take > limits_.line + 1) {
      ++number_;
      return fail("line longer than " + std::to_string(limits_.line) +
                      " bytes (the limit of a line)",
                  true);
    }
    line.append(p, take);
    at_ += take;
    if (nl) {
      ++at_;
      ++number_;
      return finish(line);
    }
  }
}

Outputs::~Outputs() {
  for (const auto &s : staged_) unlink(s.first.c_str());
}

namespace {

// Why nothing may be written in the place of a file of status st: "" for a
// regular file.
std::string refusal(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return reason(EISDIR);
  const char *kind = S_ISFIFO(st.st_mode)   ? " (a FIFO)"
                     : S_ISCHR(st.st_mode)  ? " (a character device)"
                     : S_ISBLK(st.st_mode)  ? " (a block device)"
                     : S_ISSOCK(st.st_mode) ? " (a socket)"
                                            : "";
  return std::string("not a regular file") + kind;
}

}  // namespace

std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool sync_folder(const std::string &path, int *err) {
  const std::string folder = folder_of(path);
  return sync_folder_at(AT_FDCWD, folder.empty() ? "." : folder.c_str(), err);
}

bool sync_folder_at(int dir, const char *name, int *err) {
  int fd;
  do fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // A folder this user may write and search but not read (EACCES): there
  // is no other way to its sync, and the entries stay as durable as its
  // file system makes them. Any other failed open (no descriptor or memory
  // left, the folder gone) fails like any other error.
  if (fd < 0) {
    if (errno == EACCES) return true;
    *err = errno;
    return false;
  }
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  const int why = rc == 0 ? 0 : errno;
  close(fd);
  // Only a sync that failed to write fails; any other refusal (EINVAL, a
  // file system without a sync for folders, and the like) leaves nothing
  // more to wait for.
  if (why == EIO || why == ENOSPC || why == EDQUOT) {
    *err = why;
    return false;
  }
  return true;
}

std::string unwritable(const std::string &path, Links links, bool *exists) {
  struct stat st;
  const int rc = links == Links::kFollowed ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (exists != nullptr) *exists = rc == 0;
  if (rc != 0) return errno == ENOENT ? std::string() : reason(errno);
  if (!S_ISLNK(st.st_mode)) return refusal(st);
  // A link replaced: what it names decides, as a writer that followed it
  // (a shell's redirection, another tool) would write there. A link that
  // names nothing leaves nothing in the way.
  // A target that cannot be looked at (a folder on its way that this user
  // may not search, a dangling link, a loop) is taken as none: the rename
  // replaces the link and never reaches it.
  if (stat(path.c_str(), &st) == 0) return refusal(st);
  return std::string();
}

FileSizeLimitErrors::FileSizeLimitErrors() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  saved_ = sigaction(SIGXFSZ, &ignore, &earlier_) == 0;
}

FileSizeLimitErrors::~FileSizeLimitErrors() {
  if (saved_) sigaction(SIGXFSZ, &earlier_, nullptr);
}

bool Outputs::stage(const std::string &path, const void *data, size_t size, std::string &error) {
  auto fail = [&](int err, const std::string &tmp) {
    if (!tmp.empty()) unlink(tmp.c_str());
    error = "cannot write " + path + ": " + reason(err);
    return false;
  };
  // Checked before the temporary file is made: the rename would put the
  // output in the place of a device or a FIFO, or of a link to one.
  if (const std::string why = unwritable(path, Links::kReplaced); !why.empty()) {
    error = "cannot write " + path + ": " + why;
    return false;
  }
  // A short name, not the path's name with more to it: a name as long as a
  // folder takes leaves no room for a suffix.
  const std::string folder = folder_of(path);
  std::string tmp;
  int fd = -1;
  for (unsigned n = 0; fd < 0 && n < kStageTries; ++n) {
    tmp = folder + ".tmp" + std::to_string(getpid()) + "." + std::to_string(staged_.size() + n);
    do fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOutputMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return fail(errno, "");
  }
  if (fd < 0) return fail(EEXIST, "");
  const FileSizeLimitErrors limit_is_an_error;
  const char *p = static_cast<const char *>(data);
  for (size_t done = 0; done < size;) {
    ssize_t w = write(fd, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      const int err = errno;
      close(fd);
      return fail(err, tmp);
    }
    done += static_cast<size_t>(w);
  }
  // On the disk before it can take the output's place: a rename that
  // reaches the disk first would leave an empty file there after a crash.
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return fail(err, tmp);
  }
  if (close(fd) != 0) return fail(errno, tmp);
  staged_.push_back({tmp, path});
  return true;
}

bool Outputs::commit(std::string &error) {
  for (size_t i = 0; i < staged_.size(); ++i) {
    if (rename(staged_[i].first.c_str(), staged_[i].second.c_str()) != 0) {
      error = "cannot write " + staged_[i].second + ": " + reason(errno);
      staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(i));
      return false;
    }
  }
  const auto renamed = std::move(staged_);
  staged_.clear();
  // The renames on the disk: each folder once, named by its first output.
  // A failed sync is reported with the first folder it failed in; the
  // files stay in their places, and every other folder is synced all the
  // same.
  std::vector<std::string> synced;
  bool ok = true;
  for (const auto &s : renamed) {
    const std::string folder = folder_of(s.second);
    if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
    synced.push_back(folder);
    int err = 0;
    if (!sync_folder(s.second, &err) && ok) {
      error = "cannot sync the folder of " + s.second + ": " + reason(err);
      ok = false;
    }
  }
  return ok;
}

bool write_whole(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error) {
  Outputs out;
  return out.stage(path, bytes.data(), bytes.size(), error) && out.commit(error);
}

}  // namespace toolfiles
