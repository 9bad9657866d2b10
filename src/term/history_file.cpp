#include "term/history_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// The name after the last slash of `file`.
std::string nameOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// As many links in a row as the kernel itself follows in a path.
constexpr int kMaxLinks = 40;

// The target of the symbolic link `name` in `folder` ("" for the link `folder` itself, opened
// with O_PATH), or the error number.
int readLinkAt(int folder, const char* name, off_t size, std::string& target) {
  target.assign(static_cast<size_t>(size) + 1, '\0');
  const ssize_t length = ::readlinkat(folder, name, target.data(), target.size());
  if (length < 0) return errno;
  // Grown since it was looked at.
  if (static_cast<size_t>(length) >= target.size()) return EOVERFLOW;
  target.resize(static_cast<size_t>(length));
  return 0;
}

// Makes a new file beside `name` in `folder`, open for writing and private to the user, and
// names it in `temporary`; -1 when none can be made. As mkostemp does, but inside a folder
// held open.
int makeTemporaryBeside(int folder, const std::string& name, std::string& temporary) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    temporary = name + ".";
    for (const unsigned char byte : random) temporary += kLetters[byte % (sizeof kLetters - 1)];
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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

HistoryFile::Folder& HistoryFile::Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HistoryFile::Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

HistoryFile::Folder HistoryFile::openFolder(int at, const std::string& folder,
                                            const std::string& shown, bool& missing, int& links) {
  // The entry itself, not where it leads: what is judged is what is then opened.
  const int entry = ::openat(at, folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) {
    missing = errno == ENOENT;
    if (!missing) complain("cannot read", errno);
    return Folder();
  }
  const Descriptor closer(entry);
  struct stat status {};
  if (::fstat(entry, &status) != 0) {
    complain("cannot read", errno);
    return Folder();
  }
  if (S_ISLNK(status.st_mode)) {
    if (status.st_uid != ::geteuid()) {
      refuse("belongs to another user", shown);
      return Folder();
    }
    if (++links > kMaxLinks) {
      complain("cannot read", ELOOP);
      return Folder();
    }
    std::string target;
    if (const int error = readLinkAt(entry, "", status.st_size, target); error != 0) {
      complain("cannot read", error);
      return Folder();
    }
    if (target.starts_with('/')) return openFolder(AT_FDCWD, target, target, missing, links);
    return openFolder(at, folderOf(folder) + "/" + target, folderOf(shown) + "/" + target, missing,
                      links);
  }
  if (!S_ISDIR(status.st_mode)) {
    complain("cannot read", ENOTDIR);
    return Folder();
  }
  if (status.st_uid != ::geteuid()) {
    refuse("belongs to another user", shown);
    return Folder();
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse("is writable by others", shown);
    return Folder();
  }
  Folder opened(::openat(entry, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.fd() < 0) complain("cannot read", errno);
  return opened;
}

bool HistoryFile::usablePlace(Place& place, bool writing) {
  if (off_) return false;
  if (path_.empty()) {
    complain("no place to keep it (neither XDG_STATE_HOME nor HOME is set)", 0);
    return false;
  }
  bool missing = false;
  int links = 0;
  place.path = path_;
  place.name = nameOf(path_);
  place.folder = openFolder(AT_FDCWD, folderOf(path_), folderOf(path_), missing, links);
  while (place.folder.fd() >= 0) {
    struct stat status {};
    // A file that is not there (or cannot be looked at) is told of when it is opened.
    if (::fstatat(place.folder.fd(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(status.st_mode)) {
      return true;
    }
    if (status.st_uid != ::geteuid()) {
      refuse("belongs to another user", place.path);
      return false;
    }
    if (++links > kMaxLinks) {
      complain("cannot read", ELOOP);
      return false;
    }
    std::string target;
    if (const int error = readLinkAt(place.folder.fd(), place.name.c_str(), status.st_size, target);
        error != 0) {
      complain("cannot read", error);
      return false;
    }
    // The file a link leads to is rewritten in its own folder, which is judged as the first.
    const bool absolute = target.starts_with('/');
    place.path = absolute ? target : folderOf(place.path) + "/" + target;
    place.name = nameOf(target);
    place.folder = openFolder(absolute ? AT_FDCWD : place.folder.fd(), folderOf(target),
                              folderOf(place.path), missing, links);
  }
  // A folder that is not there yet holds no history; one to write into is made on the way
  // to `path_` alone, so a link's target must lead to an existing one.
  if (missing && writing) complain("cannot write", ENOENT);
  return false;
}

bool HistoryFile::read(const Place& place, std::vector<std::string>& lines) {
  lines.clear();
  // Without waiting: a FIFO at the file's place would otherwise hold the program until someone
  // writes into it.
  const int fd = ::openat(place.folder.fd(), place.name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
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
    refuse("is not a regular file", place.path);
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
  Place place;
  if (usablePlace(place, false)) read(place, lines);
  return lines;
}

void HistoryFile::add(std::string_view line) {
  if (off_ || isBlankLine(line) || line.find('\n') != std::string_view::npos) return;
  if (!path_.empty() && !makeFoldersFor(path_)) {
    complain("cannot write", errno);
    return;
  }
  Place place;
  if (!usablePlace(place, true)) return;
  const int folder = place.folder.fd();
  // Another run may add its line at the same time: from reading to renaming, one at a time.
  const int lockFd =
      ::openat(folder, (place.name + ".lock").c_str(),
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
  if (!read(place, lines)) return;
  if (!lines.empty() && lines.back() == line) return;
  lines.emplace_back(line);
  if (lines.size() > kHistoryLimit) lines.erase(lines.begin());

  // A new file beside the old one (beside a link's target, not the link), renamed over it when
  // complete: a run that ends half-way through writing leaves the old history whole, a link
  // stays a link, and the file is never readable by others.
  std::string temporary;
  const int fd = makeTemporaryBeside(folder, place.name, temporary);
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
    ::unlinkat(folder, temporary.c_str(), 0);
    complain("cannot write", written ? errno : writeError);
    return;
  }
  if (::renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    complain("cannot write", error);
  }
}

}  // namespace vexlor
