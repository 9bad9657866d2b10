// The history file: where it lives, what it keeps, its mode, and how its failures are told.
#include "term/history_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace vexlor {
namespace {

// Runs HistoryFile against real files in a temporary folder that SetUp makes afresh for each test
// and TearDown deletes. A test builds a HistoryFile from a path and the descriptor complaintFd_,
// calls load() and add(), then compares the bytes left on disk and the text that arrived in the
// complaints file. A second HistoryFile on the same path stands for another run of the program, so
// what it loads must have come from the disk. Tests that loop over several cases empty the
// complaints file before each one. The path rule at the end needs no folder and is tested without
// the fixture, through environment variables.
class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlor-hist-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
    // writable buffer, and `pattern` is the real folder name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    complaints_ = folder_ / "complaints";
    // Opened without O_APPEND, so writes land at the descriptor's own offset. A test that empties
    // this file must therefore also move the offset back to the start.
    complaintFd_ = ::open(complaints_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(complaintFd_, 0);
  }
  void TearDown() override {
    ::close(complaintFd_);
    std::filesystem::remove_all(folder_);
  }

  // A file that is missing or cannot be opened gives an empty string, the same as an empty file.
  // The link test relies on this for a target that does not exist yet.
  static std::string text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Reads by path through a stream of its own, so the offset of complaintFd_ does not move.
  std::string complaints() const { return text(complaints_); }

  std::filesystem::path folder_;
  std::filesystem::path complaints_;
  int complaintFd_ = -1;
};

TEST_F(HistoryFileTest, KeepsTypedLinesOnceEachInARowAndSkipsWhatALineCannotHold) {
  // Neither `state` nor `state/vexlor` exists yet; the first line added has to create both.
  const std::string path = folder_ / "state/vexlor/history";
  HistoryFile history(path, complaintFd_);
  EXPECT_TRUE(history.load().empty());  // no file yet: no lines, and no complaint
  // Traced in order: the second "a.b" repeats the line before it and is dropped, "" and "  \t" are
  // blank and dropped, and "a.b" after "c.d" is kept because only neighbours are compared.
  // "two\nlines" would come back as two entries, so it is dropped too.
  for (const char* line : {"a.b", "a.b", "", "  \t", "c.d", "a.b", "two\nlines", "q"}) {
    history.add(line);
  }
  EXPECT_EQ(text(path), "a.b\nc.d\na.b\nq\n");
  // A new object has nothing in memory, so this proves that the lines are read back from the file.
  EXPECT_EQ(HistoryFile(path, complaintFd_).load(),
            (std::vector<std::string>{"a.b", "c.d", "a.b", "q"}));
  EXPECT_EQ(complaints(), "");
}

TEST_F(HistoryFileTest, FileAndItsNewFoldersArePrivate) {
  const std::string path = folder_ / "state/vexlor/history";
  ::umask(022);
  // Under the umask 022 a file created with 0666 would become 0644 and a folder created with 0777
  // would become 0755. The modes checked below therefore show that the history code narrows them
  // itself.
  HistoryFile(path, complaintFd_).add("a.b");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask removes the file type bits, which st_mode holds along with the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder_ / "state/vexlor").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder_ / "state/vexlor/history.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // And no temporary file is left beside them.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "state/vexlor")) {
    names.insert(entry.path().filename().string());
  }
  // The whole set is compared, so the lock file must remain after add() and any other leftover
  // name fails the test.
  EXPECT_EQ(names, (std::set<std::string>{"history", "history.lock"}));
}

TEST_F(HistoryFileTest, KeepsTheNewestThousandLines) {
  const std::string path = folder_ / "history";
  {
    std::ofstream out(path, std::ios::binary);
    // With 1005 lines and a limit of 1000 the oldest five go, so load() starts at line6.x. Adding
    // one more makes 1001, which pushes out line6.x and leaves line7.x first.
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
  // Counted in the raw bytes, since load() applies the limit itself and would hide a file that had
  // grown past it.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1000);
}

TEST_F(HistoryFileTest, AnotherRunsLinesStay) {
  const std::string path = folder_ / "history";
  HistoryFile first(path, complaintFd_);
  // Both objects exist before either adds a line. When `first` adds "three.x" it has never loaded
  // "two.x", so add() must start from what the file holds at that moment and not from lines it
  // remembers.
  HistoryFile second(path, complaintFd_);
  first.add("one.x");
  second.add("two.x");
  first.add("three.x");
  EXPECT_EQ(text(path), "one.x\ntwo.x\nthree.x\n");
}

TEST_F(HistoryFileTest, TwoRunsAddingAtOnceKeepAllTheirLines) {
  const std::string path = folder_ / "history";
  constexpr int kEach = 200;
  // Each thread has its own HistoryFile, as two separate runs would. The lambda holds `path` by
  // reference, which stays valid because both threads are joined before the test ends.
  const auto addLines = [&](const std::string& prefix) {
    HistoryFile history(path, complaintFd_);
    for (int i = 0; i < kEach; ++i) history.add(prefix + std::to_string(i) + ".x");
  };
  std::thread first(addLines, "first");
  std::thread second(addLines, "second");
  first.join();
  second.join();
  const std::vector<std::string> lines = HistoryFile(path, complaintFd_).load();
  const std::set<std::string> kept(lines.begin(), lines.end());
  // The 400 lines stay below kHistoryLimit, so none may be trimmed. This size check is also what
  // rules out duplicates, since counting in a set gives 0 or 1 however often a line was written.
  EXPECT_EQ(lines.size(), 2u * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(kept.count("first" + std::to_string(i) + ".x"), 1u) << i;
    EXPECT_EQ(kept.count("second" + std::to_string(i) + ".x"), 1u) << i;
  }
  EXPECT_EQ(complaints(), "");
}

TEST_F(HistoryFileTest, ALinkIsWrittenThroughAndStaysALink) {
  struct Case {
    const char* name;
    std::string target;  // as the link names it
    std::string file;    // where the lines land
  };
  std::filesystem::create_directories(folder_ / "real");
  // The mode that create_directories gives depends on the umask. Under 002 the folder would be
  // writable by its group, and the history refuses such a folder.
  std::filesystem::permissions(folder_ / "real", std::filesystem::perms::owner_all);
  std::ofstream(folder_ / "real/kept") << "old.x\n";
  for (const Case& c :
       {Case{"relative, to a file", "real/kept", folder_ / "real/kept"},
        Case{"absolute, to no file yet", folder_ / "real/new", folder_ / "real/new"},
        Case{"a link to a link", "second-link", folder_ / "real/kept"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder_ / "second-link");
    // A relative target is resolved from the folder that holds the link, so "real/kept" means
    // folder_/real/kept whatever the working directory is.
    std::filesystem::create_symlink("real/kept", folder_ / "second-link");
    const std::string link = folder_ / "history";
    // Removes the link itself and not the file it leads to, and does nothing in the first round,
    // when there is no link yet.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(c.target, link);
    const std::string before = text(c.file);
    HistoryFile history(link, complaintFd_);
    const std::vector<std::string> loaded = history.load();
    history.add("new.x");
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    // Replacing the file by renaming a new one over `link` would destroy the link. The link must
    // still be there with its target text unchanged.
    EXPECT_EQ(std::filesystem::read_symlink(link), c.target);
    EXPECT_EQ(text(c.file), before + "new.x\n");
    EXPECT_EQ(loaded.size(), before.empty() ? 0u : 1u);
    // The lock lies beside the file that the link leads to, so runs that reach the file by
    // different links share one lock.
    EXPECT_TRUE(std::filesystem::exists(c.file + ".lock"));
    // Puts the old content back for the next case. Without it the third case would find both
    // "old.x" and "new.x" in real/kept and load two lines, not one.
    std::ofstream(c.file, std::ios::trunc) << before;
  }
  EXPECT_EQ(complaints(), "");
}

TEST_F(HistoryFileTest, ReadsOnlyTheEndOfALargeFile) {
  const std::string path = folder_ / "history";
  {
    // 64 MiB of NUL bytes (a sparse file), then lines.
    std::ofstream out(path, std::ios::binary);
    // Seeking past the end and writing leaves a hole that reads as NUL bytes. No newline separates
    // them from "cut.x", so they form one line of more than 64 MiB, and a read of just the file's
    // end starts inside it.
    out.seekp((std::streamoff{1} << 26) - 1);
    out << "cut.x\nlast.x\nnewest.x\n";
  }
  HistoryFile history(path, complaintFd_);
  // The first line that the limit cuts is not read.
  EXPECT_EQ(history.load(), (std::vector<std::string>{"last.x", "newest.x"}));

  // Lines of 1000 bytes: the ones wholly inside the last kHistoryReadLimit bytes are read, and
  // the one that the limit cuts is not.
  const std::string lines = folder_ / "lines";
  {
    std::ofstream out(lines, std::ios::binary);
    for (int i = 0; i < 600; ++i) {
      std::string line = std::to_string(i) + ".";
      // 999 characters and the newline make exactly 1000 bytes, whatever the number of digits in
      // front.
      line.resize(999, 'x');
      out << line << '\n';
    }
  }
  const std::vector<std::string> loaded = HistoryFile(lines, complaintFd_).load();
  // The division rounds down to the number of lines that fit whole. The lines are numbered 0 to
  // 599, so the first one read is 600 - whole: a limit of 5500, for example, would give 5 lines,
  // starting with 595.
  const size_t whole = kHistoryReadLimit / 1000;
  ASSERT_EQ(loaded.size(), whole);
  EXPECT_TRUE(loaded.front().starts_with(std::to_string(600 - whole) + ".x")) << loaded.front();
  EXPECT_TRUE(loaded.back().starts_with("599.x"));
  // Adding a line keeps what was read.
  HistoryFile(lines, complaintFd_).add("new.x");
  const std::string bytes = text(lines);
  // The 6 bytes are "new.x" and its newline. The older lines that were not read are gone, because
  // add() rewrites the file from what it read plus the new line.
  EXPECT_EQ(bytes.size(), whole * 1000 + 6);
  EXPECT_TRUE(bytes.starts_with(std::to_string(600 - whole) + ".x"));
  EXPECT_EQ(complaints(), "");
}

// A history that must not be used: told once, and nothing read or written for the run.
TEST_F(HistoryFileTest, RefusesWhatIsNotItsOwnRegularFile) {
  struct Case {
    const char* name;
    std::string folder;             // holds the history file
    std::function<void()> prepare;  // makes the folder and what is at the file's place
    std::string told;
    bool asRootOnly = false;  // only root can give a folder away
  };
  const auto history = [&](const std::string& folder) {
    return (folder_ / folder / "history").string();
  };
  // Can be called again on a folder that exists, to change its mode and owner. The group value -1
  // leaves the group as it is. A failed ASSERT here returns from the lambda only, not from the
  // test.
  const auto makeFolder = [&](const std::string& folder, mode_t mode, uid_t owner) {
    std::filesystem::create_directories(folder_ / folder);
    ASSERT_EQ(::chmod((folder_ / folder).c_str(), mode), 0);
    ASSERT_EQ(::chown((folder_ / folder).c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  // The folder is private and the user's own while the file is created, and only then gets the
  // mode and owner under test.
  const auto withFile = [&](const std::string& folder, mode_t mode, uid_t owner) {
    makeFolder(folder, 0700, ::geteuid());
    std::ofstream(history(folder)) << "x.y\n";
    makeFolder(folder, mode, owner);
  };
  const Case cases[] = {
      {"a FIFO", "fifo",
       [&] {
         makeFolder("fifo", 0700, ::geteuid());
         ASSERT_EQ(::mkfifo(history("fifo").c_str(), 0600), 0);
       },
       history("fifo") + " is not a regular file\n"},
      {"a folder", "folder",
       [&] {
         makeFolder("folder", 0700, ::geteuid());
         std::filesystem::create_directories(history("folder"));
       },
       history("folder") + " is not a regular file\n"},
      {"a folder that others can write", "open", [&] { withFile("open", 0777, ::geteuid()); },
       (folder_ / "open").string() + " is writable by others\n"},
      {"a folder that its group can write", "group", [&] { withFile("group", 0770, ::geteuid()); },
       (folder_ / "group").string() + " is writable by others\n"},
      {"a folder of another user", "foreign", [&] { withFile("foreign", 0700, 65534); },
       (folder_ / "foreign").string() + " belongs to another user\n", true},
      {"a link into a folder of another user", "linked",
       [&] {
         makeFolder("linked", 0700, ::geteuid());
         // Leads into the folder that the case before it prepared, so the order of these two cases
         // matters. The complaint names the folder that the link leads to, not the one that holds
         // the link.
         std::filesystem::create_symlink(history("foreign"), history("linked"));
       },
       (folder_ / "foreign").string() + " belongs to another user\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRootOnly && ::geteuid() != 0) {
      std::cout << "not run, as it needs root: " << c.name << "\n";
      continue;
    }
    c.prepare();
    ASSERT_EQ(::ftruncate(complaintFd_, 0), 0);
    // Truncating does not move the offset. Without the rewind, the next complaint would be written
    // at the old offset, after a gap of NUL bytes, and the exact comparison would fail.
    ASSERT_EQ(::lseek(complaintFd_, 0, SEEK_SET), 0);
    const std::string path = history(c.folder);
    struct stat before {};
    // lstat describes the link itself in the last case, where stat would follow it.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    HistoryFile file(path, complaintFd_);
    // Runs on another thread because opening a FIFO can block, and the test must stay free to
    // notice that and release it.
    auto use = std::async(std::launch::async, [&] {
      std::vector<std::string> loaded = file.load();
      file.add("a.b");
      return loaded;
    });
    // A FIFO would hold the history until someone writes into it: a writer lets it go, so that
    // the case fails instead of hanging.
    for (int tries = 0;
         tries < 10 && use.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
         ++tries) {
      // Records the failure without leaving the loop, so that the blocked thread is still let go
      // below. Leaving early would hang, as the future from std::async waits for its thread when
      // destroyed.
      ADD_FAILURE() << "the history waited";
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(use.get().empty());
    // Equality with a single message also shows that add(), called after load(), did not complain
    // a second time.
    EXPECT_EQ(complaints(), "vexlor: history: " + c.told);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // The same inode means that the entry was not replaced by a new file under the same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  }
}

// A folder is judged by what it is, not by where a link leads: in a shared sticky folder anyone
// may make a link that leads to the user's own notes, and the history must not rewrite them. A
// link of another user in the folder's place or in the file's is refused; the user's own link
// is followed.
TEST_F(HistoryFileTest, AnotherUsersLinkIsRefusedWhereverItLeads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a symbolic link to another user";
  constexpr uid_t kOtherUser = 12345;
  std::filesystem::create_directories(folder_ / "victim/notes");
  std::filesystem::create_directories(folder_ / "mine");
  // The folders that the links lead to are private and belong to the user, so they would pass the
  // folder checks. Only the owner of the link gives a reason to refuse.
  for (const char* folder : {"victim", "victim/notes", "mine"}) {
    ASSERT_EQ(::chmod((folder_ / folder).c_str(), 0700), 0);
  }
  const std::string notes = folder_ / "victim/notes/history";
  std::string noteLines;
  // 3000 lines are well above kHistoryLimit, so a rewrite by the history would shorten the notes
  // visibly.
  for (int i = 1; i <= 3000; ++i) noteLines += "note" + std::to_string(i) + ".x\n";
  std::ofstream(notes) << noteLines;
  // A link at `link` to `target`, owned by `owner`, in `folder` of mode `mode`.
  const auto makeLink = [&](const std::string& folder, mode_t mode, const std::string& link,
                            const std::string& target, uid_t owner) {
    std::filesystem::create_directories(folder_ / folder);
    // Set with chmod because the umask would clear bits from a mode given at creation, and the
    // sticky case needs all of 01777.
    ASSERT_EQ(::chmod((folder_ / folder).c_str(), mode), 0);
    std::filesystem::create_symlink(target, folder_ / link);
    // lchown changes the owner of the link; chown would follow it and give away the target.
    ASSERT_EQ(::lchown((folder_ / link).c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string path;  // the history file
    std::string told;  // the refusal; empty when the history is used
  };
  // The relative target "../victim/notes" starts from the folder holding the link, so it leads to
  // the same notes as the absolute ones. The last case leads to `mine`, which the user owns
  // through a link of their own.
  const Case cases[] = {
      {"in a shared sticky folder, in the folder's place",
       [&] { makeLink("sticky", 01777, "sticky/vexlor", folder_ / "victim/notes", kOtherUser); },
       folder_ / "sticky/vexlor/history",
       (folder_ / "sticky/vexlor").string() + " belongs to another user\n"},
      {"in a folder only root may write, in the folder's place",
       [&] { makeLink("closed", 0755, "closed/vexlor", folder_ / "victim/notes", kOtherUser); },
       folder_ / "closed/vexlor/history",
       (folder_ / "closed/vexlor").string() + " belongs to another user\n"},
      {"a relative link, in the folder's place",
       [&] { makeLink("relative", 01777, "relative/vexlor", "../victim/notes", kOtherUser); },
       folder_ / "relative/vexlor/history",
       (folder_ / "relative/vexlor").string() + " belongs to another user\n"},
      {"in the file's place", [&] { makeLink("own", 0700, "own/history", notes, kOtherUser); },
       folder_ / "own/history", (folder_ / "own/history").string() + " belongs to another user\n"},
      {"the user's own link, in a shared sticky folder",
       [&] { makeLink("shared", 01777, "shared/vexlor", folder_ / "mine", ::geteuid()); },
       folder_ / "shared/vexlor/history", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    ASSERT_EQ(::ftruncate(complaintFd_, 0), 0);
    ASSERT_EQ(::lseek(complaintFd_, 0, SEEK_SET), 0);
    HistoryFile history(c.path, complaintFd_);
    // Empty for two reasons: a refused history gives no lines, and in the last case `mine` has no
    // history file yet.
    EXPECT_TRUE(history.load().empty());
    history.add("a.b");
    const std::string after = text(notes);
    // Compared inside EXPECT_TRUE so that a failure prints a line count and not thousands of lines
    // of notes.
    EXPECT_TRUE(after == noteLines)
        << "the notes were rewritten: " << std::count(after.begin(), after.end(), '\n') << " lines";
    EXPECT_FALSE(std::filesystem::exists(notes + ".lock"));
    if (c.told.empty()) {
      EXPECT_EQ(complaints(), "");
      EXPECT_EQ(text(folder_ / "mine/history"), "a.b\n");
    } else {
      EXPECT_EQ(complaints(), "vexlor: history: " + c.told);
    }
  }
}

TEST_F(HistoryFileTest, AnUnusableLocationIsToldInOneLineOnly) {
  // A regular file in the place of a folder, so nothing can be created beneath it.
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
    // The third use of the same object. The count below shows that one complaint covers load() and
    // both calls of add().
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
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const char* savedHome = std::getenv("HOME");
  // Copied before the loop, since setenv and unsetenv may invalidate what getenv returned.
  // Afterwards the two pointers serve only to tell whether the variable was set.
  const std::string keptState = savedState ? savedState : "";
  const std::string keptHome = savedHome ? savedHome : "";
  // An empty or relative XDG_STATE_HOME counts as unset, and the path falls back to .local/state
  // under HOME. With neither variable set the result is empty, the "no place at all" that the test
  // above passes in.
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
  // A variable that was unset before is unset again, not left as an empty string, so later tests
  // in the same process see the environment as it was.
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
