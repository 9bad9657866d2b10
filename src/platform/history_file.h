// The lines typed at the prompt, kept in a file from one run to the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// How many lines the file keeps: the newest ones.
inline constexpr size_t kHistoryLimit = 1000;

// Where the history lives: $XDG_STATE_HOME/vexlor/history, or ~/.local/state/vexlor/history
// when that variable is unset, empty or not an absolute path. Empty when neither it nor HOME
// gives a place.
std::string historyFilePath();

// One line per entry, oldest first, in the bytes they were typed in. A history that cannot be
// read or written changes nothing else: the first failure is told in one line on
// `complaintFd`, later ones not at all.
class HistoryFile {
 public:
  HistoryFile(std::string path, int complaintFd);

  // The lines kept, at most kHistoryLimit; none when there is no file yet or it is unreadable.
  std::vector<std::string> load();
  // Adds a typed line and writes the file at once: the file is read afresh first, so that
  // another run's lines stay. A line that repeats the file's last line, a blank line and a line
  // holding a line break (which a line of the file cannot) are not added. The file and its
  // folders are made private to the user (modes 0600 and 0700) when created.
  void add(std::string_view line);

  const std::string& path() const { return path_; }

 private:
  // Reads the file's lines into `lines`; false after telling of a failure.
  bool read(std::vector<std::string>& lines);
  void complain(std::string_view what, int errorNumber);

  std::string path_;
  int complaintFd_;
  bool complained_ = false;
};

}  // namespace vexlor
