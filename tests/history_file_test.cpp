// The history file: where it lives, what it keeps, its mode, and how its failures are told.
#include "platform/history_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexlor {
namespace {

// Gives each test a new temporary folder, and a file in it that takes what HistoryFile writes to
// its complaint descriptor. Tests compare that file's text, so they see both the wording and how
// often something was told.
class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlor-hist-XXXXXX").string();
    // mkdtemp puts the chosen name over the X's in the string itself, so it needs a writable
    // buffer. It makes the folder with mode 0700, which passes the history's own check for folders
    // that others can write.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    complaints_ = folder_ / "complaints";
    complaintFd_ = ::open(complaints_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(complaintFd_, 0);
  }
  void TearDown() override {
    ::close(complaintFd_);
    std::filesystem::remove_all(folder_);
  }

  // The whole file as bytes. A file that is missing reads as an empty string, which the link test
  // uses for a target that is not there yet.
  static std::string text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string complaints() const { return text(complaints_); }

  std::filesystem::path folder_;
  std::filesystem::path complaints_;
  int complaintFd_ = -1;
};

// Of the eight lines four are kept. The second "a.b" repeats the line before it, while the third
// follows "c.d" and stays; the empty and the blank line are skipped, and "two\nlines" would read
// back as two entries.
TEST_F(HistoryFileTest, KeepsTypedLinesOnceEachInARowAndSkipsWhatALineCannotHold) {
  const std::string path = folder_ / "state/vexlor/history";
  // The folders state and vexlor do not exist yet: the first add has to make them.
  HistoryFile history(path, complaintFd_);
  EXPECT_TRUE(history.load().empty());  // no file yet: no lines, and no complaint
  for (const char* line : {"a.b", "a.b", "", "  \t", "c.d", "a.b", "two\nlines", "q"}) {
    history.add(line);
  }
  EXPECT_EQ(text(path), "a.b\nc.d\na.b\nq\n");
  // A new object has nothing in memory, so this shows what is really in the file.
  EXPECT_EQ(HistoryFile(path, complaintFd_).load(),
            (std::vector<std::string>{"a.b", "c.d", "a.b", "q"}));
  EXPECT_EQ(complaints(), "");
}

TEST_F(HistoryFileTest, FileAndItsNewFoldersArePrivate) {
  const std::string path = folder_ / "state/vexlor/history";
  ::umask(022);
  HistoryFile(path, complaintFd_).add("a.b");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder_ / "state/vexlor").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(std::filesystem::directory_iterator(folder_ / "state/vexlor")->path().filename(),
            "history");  // and no temporary file is left beside it
}

// Both ways in are limited. Of 1005 lines load drops the five oldest and starts at line6; the
// added line makes 1001, so line6 goes as well and line7 is first.
TEST_F(HistoryFileTest, KeepsTheNewestThousandLines) {
  const std::string path = folder_ / "history";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 1; i <= 1005; ++i) out << "line" << i << ".x\n";
  }
  HistoryFile history(path, complaintFd_);
  const std::vector<std::string> loaded = history.load();
  ASSERT_EQ(loaded.size(), kHistoryLimit);
  EXPECT_EQ(loaded.front(), "line6.x");
  EXPECT_EQ(loaded.back(), "line1005.x");
  history.add("new.x");
  const std::vector<std::string> kept = HistoryFile(path, complaintFd_).load();
  ASSERT_EQ(kept.size(), kHistoryLimit);
  EXPECT_EQ(kept.front(), "line7.x");
  EXPECT_EQ(kept.back(), "new.x");
  const std::string bytes = text(path);
  // Counts in the file itself, as load would hide surplus lines by dropping them.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1000);
}

// Both objects exist before the first line is written. The third add must keep "two.x", which the
// first object has not seen, so an add has to start from what the file holds at that moment.
TEST_F(HistoryFileTest, AnotherRunsLinesStay) {
  const std::string path = folder_ / "history";
  HistoryFile first(path, complaintFd_);
  HistoryFile second(path, complaintFd_);
  first.add("one.x");
  second.add("two.x");
  first.add("three.x");
  EXPECT_EQ(text(path), "one.x\ntwo.x\nthree.x\n");
}

// Three places where no file can be kept: below a regular file, at a path that is a folder, and at
// an empty path. Just the start of the message is fixed here, as the reason differs.
TEST_F(HistoryFileTest, AnUnusableLocationIsToldInOneLineOnly) {
  std::ofstream(folder_ / "a-file") << "x\n";
  struct Case {
    const char* name;
    std::string path;
  };
  for (const Case& c : {Case{"inside a file", (folder_ / "a-file/vexlor/history").string()},
                        Case{"a folder", folder_.string()}, Case{"no place at all", ""}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::ftruncate(complaintFd_, 0), 0);
    ASSERT_EQ(::lseek(complaintFd_, 0, SEEK_SET), 0);
    HistoryFile history(c.path, complaintFd_);
    EXPECT_TRUE(history.load().empty());
    history.add("a.b");
    // The second add would bring a second complaint if the first failure were not remembered for
    // the object's life.
    history.add("c.d");
    const std::string told = complaints();
    EXPECT_TRUE(told.starts_with("vexlor: history: ")) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
  }
}

TEST(HistoryFilePath, FollowsTheStateFolderOrTheHome) {
  struct Case {
    const char* state;  // nullptr: unset
    const char* home;
    std::string expected;
  };
  // getenv gives pointers into the environment, which setenv may make invalid, so the values are
  // copied at once. Afterwards the pointers just tell whether a variable was set.
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string keptState = savedState ? savedState : "";
  const std::string keptHome = savedHome ? savedHome : "";
  // An empty or relative state folder counts as unset and the home takes over. With neither
  // variable there is no path, and the empty string is the "no place at all" of the test above.
  for (const Case& c :
       {Case{"/s", "/h", "/s/vexlor/history"},
        Case{nullptr, "/h", "/h/.local/state/vexlor/history"},
        Case{"", "/h", "/h/.local/state/vexlor/history"},
        Case{"relative", "/h", "/h/.local/state/vexlor/history"}, Case{nullptr, nullptr, ""}}) {
    if (c.state) {
      setenv("XDG_STATE_HOME", c.state, 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    if (c.home) {
      setenv("HOME", c.home, 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(historyFilePath(), c.expected)
        << (c.state ? c.state : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
  // Puts the environment back for the tests that follow in this process. A variable that was unset
  // is unset again, not left as an empty string.
  if (savedState) {
    setenv("XDG_STATE_HOME", keptState.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
  if (savedHome) {
    setenv("HOME", keptHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace vexlor
