#include "term/history_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vexlor {
namespace {

bool isBlankLine(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// Makes every missing folder on the way to `file`, private to the user.
bool makeFoldersFor(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// How long a run waits for another to finish writing the file before giving its line up.
constexpr int kLockWaitMilliseconds = 3000;

// Closes a descriptor when it goes, which also lets go of a lock held through it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

 private:
  int fd_;
};

bool lockWithin(int fd, int milliseconds) {
  for (int waited = 0;; waited += 10) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || waited >= milliseconds) return false;
    ::usleep(10000);
  }
}

// The folder that holds `file`: what comes before its last slash ("/" for "/x").
std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string historyFilePath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative location is no location: it would depend on where the program was started.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/vexlor/history";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return std::string(home) + "/.local/state/vexlor/history";
  }
  return {};
}

HistoryFile::HistoryFile(std::string path, int complaintFd)
    : path_(std::move(path)), complaintFd_(complaintFd) {}

void HistoryFile::complain(std::string_view what, int errorNumber) {
  if (complained_) return;
  complained_ = true;
  std::string line = "vexlor: history: ";
  line += what;
  if (!path_.empty()) line += " " + path_;
  if (errorNumber != 0) line += std::string(": ") + std::strerror(errorNumber);
  line += "\n";
  writeAll(complaintFd_, line);
}

void HistoryFile::refuse(std::string_view what, const std::string& where) {
  off_ = true;
  if (complained_) return;
  complained_ = true;
  writeAll(complaintFd_, "vexlor: history: " + where + " " + std::string(what) + "\n");
}

std::string HistoryFile::resolvedPath() {
  std::string file = path_;
  // As many links in a row as the kernel itself follows in a path.
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    // A file that is not there (or cannot be looked at) is told of when it is opened.
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return file;
    std::string target(static_cast<size_t>(status.st_size) + 1, '\0');
    const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
      complain("cannot read", length < 0 ? errno : EOVERFLOW);
      return {};
    }
    target.resize(static_cast<size_t>(length));
    file = target.starts_with('/') ? target : folderOf(file) + "/" + target;
  }
  complain("cannot read", ELOOP);
  return {};
}

bool HistoryFile::folderIsSafe(const std::string& file) {
  const std::string folder = folderOf(file);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;  // made private to the user when the file is first written
    complain("cannot read", errno);
    return false;
  }
  if (status.st_uid != ::geteuid()) {
    refuse("belongs to another user", folder);
    return false;
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse("is writable by others", folder);
    return false;
  }
  return true;
}

std::string HistoryFile::usableFile() {
  if (off_) return {};
  if (path_.empty()) {
    complain("no place to keep it (neither XDG_STATE_HOME nor HOME is set)", 0);
    return {};
  }
  if (!folderIsSafe(path_)) return {};
  std::string file = resolvedPath();
  if (file.empty() || (file != path_ && !folderIsSafe(file))) return {};
  return file;
}

bool HistoryFile::read(const std::string& file, std::vector<std::string>& lines) {
  lines.clear();
  // Without waiting: a FIFO at the file's place would otherwise hold the program until someone
  // writes into it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // no history yet
    complain("cannot read", errno);
    return false;
  }
  const Descriptor closer(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    complain("cannot read", errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    refuse("is not a regular file", file);
    return false;
  }
  // The end of the file only, and the byte before it, which tells whether its first line is
  // whole.
  const auto size = static_cast<uint64_t>(status.st_size);
  const uint64_t start = size > kHistoryReadLimit ? size - kHistoryReadLimit - 1 : 0;
  std::string bytes(static_cast<size_t>(size - start), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      complain("cannot read", errno);
      return false;
    }
    if (n == 0) break;  // the file became shorter
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  size_t first = 0;
  if (start > 0) {
    const size_t lineEnd = bytes.find('\n');
    first = lineEnd == std::string::npos ? bytes.size() : lineEnd + 1;
  }
  for (size_t at = first; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    if (end > at) lines.emplace_back(bytes, at, end - at);
    at = end + 1;
  }
  if (lines.size() > kHistoryLimit) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  }
  return true;
}

std::vector<std::string> HistoryFile::load() {
  std::vector<std::string> lines;
  const std::string file = usableFile();
  if (!file.empty()) read(file, lines);
  return lines;
}

void HistoryFile::add(std::string_view line) {
  if (off_ || isBlankLine(line) || line.find('\n') != std::string_view::npos) return;
  if (!path_.empty() && !makeFoldersFor(path_)) {
    complain("cannot write", errno);
    return;
  }
  const std::string file = usableFile();
  if (file.empty()) return;
  // Another run may add its line at the same time: from reading to renaming, one at a time.
  const int lockFd =
      ::open((file + ".lock").c_str(),
             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    complain("cannot lock", errno);
    return;
  }
  const Descriptor lock(lockFd);
  if (!lockWithin(lockFd, kLockWaitMilliseconds)) {
    complain("cannot lock", errno);
    return;
  }
  std::vector<std::string> lines;
  if (!read(file, lines)) return;
  if (!lines.empty() && lines.back() == line) return;
  lines.emplace_back(line);
  if (lines.size() > kHistoryLimit) lines.erase(lines.begin());

  // A new file beside the old one (beside a link's target, not the link), renamed over it when
  // complete: a run that ends half-way through writing leaves the old history whole, a link
  // stays a link, and the file is never readable by others.
  std::string temporary = file + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    complain("cannot write", errno);
    return;
  }
  std::string bytes;
  for (const std::string& kept : lines) {
    bytes += kept;
    bytes += '\n';
  }
  const bool written = writeAll(fd, bytes);
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    complain("cannot write", written ? errno : writeError);
    return;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    complain("cannot write", error);
  }
}

}  // namespace vexlor
