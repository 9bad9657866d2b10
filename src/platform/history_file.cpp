/*
 * Keeps the typed lines in a plain text file, one entry to a line. Both load and add go through
 * read, which gives the newest lines; add then appends its line in memory and replaces the whole
 * file by renaming a finished temporary over it. Failures end in complain, which speaks once for
 * each HistoryFile and otherwise leaves the caller undisturbed.
 */
#include "platform/history_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vexlor {
namespace {

bool isBlankLine(std::string_view line) {
  for (char c : line) {
    // Without the cast, bytes of non-ASCII text could be negative where char is signed, and a line
    // made only of such text would count as blank.
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// Makes every missing folder on the way to `file`, private to the user.
bool makeFoldersFor(const std::string& file) {
  // The search starts at 1 to pass over the root's slash, and the last component is never made, as
  // no slash follows it. For /a/b/history this makes /a, then /a/b.
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// One write may take only part of the bytes, so the rest is offered again; a write that takes none
// counts as a failure, which keeps the loop from spinning.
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
  // An empty HOME would put the history under the root folder.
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

bool HistoryFile::read(std::vector<std::string>& lines) {
  lines.clear();
  if (path_.empty()) {
    complain("no place to keep it (neither XDG_STATE_HOME nor HOME is set)", 0);
    return false;
  }
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file counts as success with no lines, which is what lets add create the first one.
    if (errno == ENOENT) return true;  // no history yet
    complain("cannot read", errno);
    return false;
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      complain("cannot read", error);
      return false;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // A last line without its line break still counts as an entry.
    if (end == std::string::npos) end = bytes.size();
    if (end > start) lines.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  if (lines.size() > kHistoryLimit) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  }
  return true;
}

std::vector<std::string> HistoryFile::load() {
  std::vector<std::string> lines;
  read(lines);
  return lines;
}

void HistoryFile::add(std::string_view line) {
  if (isBlankLine(line) || line.find('\n') != std::string_view::npos) return;
  std::vector<std::string> lines;
  // Stopping here keeps a history that exists but could not be read from being replaced by one
  // holding just the new line.
  if (!read(lines)) return;
  if (!lines.empty() && lines.back() == line) return;
  lines.emplace_back(line);
  // One removal is enough, because read returned at most kHistoryLimit lines.
  if (lines.size() > kHistoryLimit) lines.erase(lines.begin());

  if (!makeFoldersFor(path_)) {
    complain("cannot write", errno);
    return;
  }
  // A new file beside the old one, renamed over it when complete: a run that ends half-way
  // through writing leaves the old history whole, and the file is never readable by others.
  std::string temporary = path_ + ".XXXXXX";
  // mkostemp fills in the six X's in place, so `temporary` then holds the real name that unlink
  // and rename need.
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
  // close comes first in the test so that it runs even after a failed write; its own failure
  // counts too, since some write errors are only reported there.
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    complain("cannot write", written ? errno : writeError);
    return;
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    complain("cannot write", error);
  }
}

}  // namespace vexlor
