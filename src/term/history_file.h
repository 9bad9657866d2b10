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
// opened without waiting and never read. A symbolic link that the user owns is followed, and the
// file it leads to is the one rewritten. The folder holding the file (and the one holding a
// link's target) must belong to the user and be writable by no one else, or anyone with those
// rights could put another file in its place. A folder is judged by what it is, not by where a
// link leads: a symbolic link in its place (or in the file's) that another user owns is
// refused, since in a shared sticky folder anyone may make one that leads to the user's own
// files. Each folder is opened once and all reading and writing happens inside it, so nothing
// put in its place after the checks is touched. Any of these refusals turns the history off for
// the object's life.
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
  // A descriptor closed when it goes.
  class Folder {
   public:
    explicit Folder(int fd = -1) : fd_(fd) {}
    Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();
    int fd() const { return fd_; }

   private:
    int fd_;
  };
  // Where the file is read and rewritten: the folder that holds it, opened once when judged, so
  // that every later step works inside the folder that was judged whatever is put in its place,
  // and the file's name there.
  struct Place {
    Folder folder;
    std::string name;
    std::string path;  // as a refusal names it: `path_`, or where its symbolic links lead
  };
  // Opens and judges the folder `folder` (relative to `at`), named `shown` in a refusal: it
  // must belong to the user and be writable by no one else; a symbolic link is followed only
  // when the user owns it, and the folder it leads to is judged in turn. Closed after telling
  // why it cannot be used; closed with `missing` set when there is no such folder.
  Folder openFolder(int at, const std::string& folder, const std::string& shown, bool& missing,
                    int& links);
  // The place of the file once every check has passed; false after telling of a failure, or
  // when there is nothing to read yet (`writing` false).
  bool usablePlace(Place& place, bool writing);
  // Reads the lines of the file at `place` into `lines`; false after telling of a failure.
  bool read(const Place& place, std::vector<std::string>& lines);
  void complain(std::string_view what, int errorNumber);
  // Tells of a refusal and turns the history off.
  void refuse(std::string_view what, const std::string& where);

  std::string path_;
  int complaintFd_;
  bool complained_ = false;
  bool off_ = false;
};

}  // namespace vexlor
