// The lines typed at the prompt, kept in a file from one run to the next.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor {

// How many lines the file keeps: the newest ones.
inline constexpr size_t kHistoryLimit = 1000;
// How much of the file's end is read: the lines wholly inside it. A file of any size costs no
// more memory or time than this.
inline constexpr size_t kHistoryReadLimit = 512 * 1024;

// Where the history lives: $XDG_STATE_HOME/vexlor/history, or ~/.local/state/vexlor/history
// when that variable is unset, empty or not an absolute path. Empty when neither it nor HOME
// gives a place.
std::string historyFilePath();

// One line per entry, oldest first, in the bytes they were typed in. A history that cannot be
// read or written changes nothing else: the first failure is told in one line on
// `complaintFd`, later ones not at all.
// Only a regular file is history: anything else at its place (a folder, a FIFO, a device) is
// opened without waiting and never read. A symbolic link is followed, and the file it leads to
// is the one rewritten. The folder holding the file (and the one holding a link's target) must
// belong to the user and be writable by no one else, or anyone with those rights could put
// another file in its place. Any of these refusals turns the history off for the object's life.
class HistoryFile {
 public:
  HistoryFile(std::string path, int complaintFd);

  // The lines kept, at most kHistoryLimit of those in the file's last kHistoryReadLimit bytes;
  // none when there is no file yet or it is unusable.
  std::vector<std::string> load();
  // Adds a typed line and writes the file at once: the file is read afresh first, so that
  // another run's lines stay, and the reading and writing hold an exclusive flock on a lock file
  // beside it ("history.lock"), so that two runs adding at once both keep their lines. A line
  // that repeats the file's last line, a blank line and a line holding a line break (which a
  // line of the file cannot) are not added. The file, its lock file and its folders are made
  // private to the user (modes 0600 and 0700) when created.
  void add(std::string_view line);

  const std::string& path() const { return path_; }

 private:
  // The file that is read and rewritten: `path_`, or where its symbolic links lead. Empty after
  // telling of a failure.
  std::string resolvedPath();
  // Whether the folder holding `file` may hold the history; false after telling why not.
  bool folderIsSafe(const std::string& file);
  // The file to read and write once every check has passed; empty after telling of a failure.
  std::string usableFile();
  // Reads the lines of `file` into `lines`; false after telling of a failure.
  bool read(const std::string& file, std::vector<std::string>& lines);
  void complain(std::string_view what, int errorNumber);
  // Tells of a refusal and turns the history off.
  void refuse(std::string_view what, const std::string& where);

  std::string path_;
  int complaintFd_;
  bool complained_ = false;
  bool off_ = false;
};

}  // namespace vexlor
