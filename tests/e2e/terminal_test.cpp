// The built program at a terminal: line editing and history at the prompt, Ctrl-C and Ctrl-D,
// and the status line of long work, each driven through a pseudo-terminal of the test's own
// against loopback servers. History lives in a temporary folder, never in the real home.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/concurrent_server.h"
#include "support/process_runner.h"
#include "support/scripted_server.h"
#include "support/terminal_session.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

const std::string kLeft = "\x1b[D";
const std::string kUp = "\x1b[A";
const std::string kCtrlC = "\x03";
const std::string kCtrlD = "\x04";

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlor-term-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hostOf(const ScriptedServer& server) { return server.hostHeader(); }

std::string page(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A session whose history lives in `state` (as XDG_STATE_HOME).
TerminalOptions withHistoryIn(const std::string& state) {
  TerminalOptions options;
  options.environment["XDG_STATE_HOME"] = state;
  return options;
}

// An https address without the switch: the error line on standard output stays as it is, and
// standard error, a terminal, says what to do.
TEST(TerminalPrompt, HttpsWithoutTheSwitchTellsWhatToDo) {
  TempFolder state;
  TempFolder output;
  TerminalOptions options = withHistoryIn(state.path());
  options.arguments = {"https://127.0.0.1:9/"};
  options.standardOutputPath = output / "out";
  TerminalSession session(vexlorBinary(), options);
  session.type("q\r");
  ASSERT_TRUE(session.waitFor("vexlor: https:// addresses need the switch -s\r\n"))
      << session.screen();
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  const std::string out = fileText(output / "out");
  EXPECT_NE(out.find("\r\nEIdIOHandlerPropInvalid: IOHandler value is not valid\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("vexlor:"), std::string::npos) << out;
}

// With the JSON report, standard output goes to a pipe or file while the person at the terminal
// still edits lines at the prompt, which standard error shows.
TEST(TerminalPrompt, JsonReportEditsAtTheTerminalAndWritesOnlyItsLines) {
  ScriptedServer server({replyAndClose(page("<title>t</title>"))});
  TempFolder state;
  TerminalOptions options = withHistoryIn(state.path());
  options.arguments = {"-j"};
  options.standardOutputPath = state / "report.jsonl";
  TerminalSession session(vexlorBinary(), options);
  ASSERT_TRUE(session.waitForEditor("URL> "));
  session.type(hostOf(server) + "/ab" + kLeft + "X\r");
  ASSERT_TRUE(session.waitForEditor("URL> ")) << session.screen();
  session.type("q\r");
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /aXb HTTP/1.1\r\n")) << server.requests()[0];
  const std::string report = fileText(state / "report.jsonl");
  EXPECT_TRUE(report.starts_with(R"({"index":0,"url":"http://)" + hostOf(server) + R"(/aXb",)"))
      << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(session.screen().find(".Get:"), std::string::npos) << session.screen();
}

TEST(TerminalPrompt, EditedTargetIsFetchedAsEdited) {
  ScriptedServer server({replyAndClose(page("<title>t</title>"))});
  TempFolder state;
  TerminalSession session(vexlorBinary(), withHistoryIn(state.path()));
  ASSERT_TRUE(session.waitForEditor("URL> "));
  // Typed "/ab", then the cursor goes back one place and "X" goes in before the "b".
  session.type(hostOf(server) + "/ab" + kLeft + "X\r");
  ASSERT_TRUE(session.waitForEditor("URL> ")) << session.screen();
  session.type("q\r");
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].starts_with("GET /aXb HTTP/1.1\r\n")) << server.requests()[0];
  EXPECT_NE(session.screen().find(" .Get: http://" + hostOf(server) + "/aXb\r"), std::string::npos);
}

// The editing keys, each shown by the request that the edited line makes. "{host}" stands for
// the server's address and port; the history holds "{host}/older.html" and "{host}/newer.html".
TEST(TerminalPrompt, EditingKeysChangeTheLineAsExpected) {
  struct Case {
    const char* name;
    std::string keys;  // up to the Enter that takes the line
    const char* path;  // the request's path
  };
  const std::string kRight = "\x1b[C", kDown = "\x1b[B", kHome = "\x1b[H", kEnd = "\x1b[F",
                    kDelete = "\x1b[3~";
  const Case cases[] = {
      {"Left and Right", "{host}/ab" + kLeft + kLeft + kRight + "X", "/aXb"},
      {"Home", "ab" + kHome + "{host}/", "/ab"},
      {"End", "{host}/a" + kHome + kEnd + "b", "/ab"},
      {"Ctrl-A and Ctrl-E",
       "ab\x01{host}/\x05"
       "c",
       "/abc"},
      {"Backspace", "{host}/abc\x7f", "/ab"},
      {"Delete", "{host}/abc" + kLeft + kDelete, "/ab"},
      {"Ctrl-K kills to the end", "{host}/abcdef" + kLeft + kLeft + kLeft + "\x0b", "/abc"},
      {"Ctrl-U kills the line", "{host}/junk\x15{host}/ab", "/ab"},
      {"Ctrl-W kills the word before", "{host}/ab/cd\x17", "/ab/"},
      {"Up twice, Down once", kUp + kUp + kDown, "/newer.html"},
      {"Ctrl-R searches back", "\x12older", "/older.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({replyAndClose(page("p"))});
    const auto withHost = [&](std::string text) {
      for (size_t at = text.find("{host}"); at != std::string::npos; at = text.find("{host}"))
        text.replace(at, 6, hostOf(server));
      return text;
    };
    TempFolder state;
    std::filesystem::create_directories(state / "vexlor");
    std::ofstream(state / "vexlor/history") << withHost("{host}/older.html\n{host}/newer.html\n");
    TerminalSession session(vexlorBinary(), withHistoryIn(state.path()));
    ASSERT_TRUE(session.waitForEditor("URL> "));
    session.type(withHost(c.keys) + "\r");
    ASSERT_TRUE(session.waitForEditor("URL> ")) << session.screen();
    session.type("q\r");
    EXPECT_EQ(session.waitForExit(), 0) << session.screen();
    ASSERT_EQ(server.requests().size(), 1u) << session.screen();
    const std::string request = server.requests()[0];
    EXPECT_EQ(request.substr(0, request.find(" HTTP/1.1")), std::string("GET ") + c.path);
  }
}

TEST(TerminalPrompt, HistoryIsRecalledWithUpAndSurvivesARestart) {
  ScriptedServer server(
      {replyAndClose(page("one")), replyAndClose(page("two")), replyAndClose(page("three"))});
  TempFolder state;
  const std::string target = hostOf(server) + "/first.html";
  {
    TerminalSession session(vexlorBinary(), withHistoryIn(state.path()));
    ASSERT_TRUE(session.waitForEditor("URL> "));
    session.type(target + "\r");
    ASSERT_TRUE(session.waitForEditor("URL> "));
    session.type(kUp + "\r");  // the same target again, recalled
    ASSERT_TRUE(session.waitForEditor("URL> "));
    session.type("q\r");
    EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  }
  const std::string history = state / "vexlor/history";
  // The repeated target is kept once; the exit word is a typed line like any other.
  EXPECT_EQ(fileText(history), target + "\nq\n");
  struct stat status {};
  ASSERT_EQ(stat(history.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  {
    // A new run: Up twice passes "q" and finds the target of the run before.
    TerminalSession session(vexlorBinary(), withHistoryIn(state.path()));
    ASSERT_TRUE(session.waitForEditor("URL> "));
    session.type(kUp + kUp + "\r");
    ASSERT_TRUE(session.waitForEditor("URL> ")) << session.screen();
    session.type("q\r");
    EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  }
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const std::string& request : requests) {
    EXPECT_TRUE(request.starts_with("GET /first.html HTTP/1.1\r\n")) << request;
  }
}

TEST(TerminalPrompt, UnusableHistoryLocationChangesNothingOnStandardOutput) {
  ScriptedServer server(
      {replyAndClose(page("<title>same</title>")), replyAndClose(page("<title>same</title>"))});
  TempFolder folder;
  std::ofstream(folder / "a-file") << "not a folder\n";
  const auto screenOfRun = [&](const std::string& state, const std::string& errors) {
    TerminalOptions options = withHistoryIn(state);
    options.standardErrorPath = errors;
    TerminalSession session(vexlorBinary(), options);
    EXPECT_TRUE(session.waitForEditor("URL> "));
    session.type(hostOf(server) + "/p.html\r");
    EXPECT_TRUE(session.waitForEditor("URL> "));
    session.type("q\r");
    EXPECT_EQ(session.waitForExit(), 0) << session.screen();
    return session.screen();
  };
  const std::string usable = screenOfRun(folder / "state", folder / "usable.err");
  // The history would be a file inside a file: it can be neither read nor written.
  const std::string unusable = screenOfRun(folder / "a-file", folder / "unusable.err");
  EXPECT_EQ(unusable, usable);
  EXPECT_EQ(fileText(folder / "usable.err"), "");
  const std::string complaint = fileText(folder / "unusable.err");
  EXPECT_TRUE(complaint.starts_with("vexlor: history: ")) << complaint;
  EXPECT_EQ(std::count(complaint.begin(), complaint.end(), '\n'), 1) << complaint;
}

// In a shared sticky folder, another user's link in the history folder's place that leads to
// the user's own notes: refused in the one line on standard error, and the notes stay whole.
TEST(TerminalPrompt, HistoryFolderThatIsAnotherUsersLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a symbolic link to another user";
  TempFolder folder;
  std::filesystem::create_directories(folder / "victim/notes");
  std::filesystem::create_directories(folder / "shared");
  ASSERT_EQ(chmod((folder / "victim").c_str(), 0700), 0);
  ASSERT_EQ(chmod((folder / "victim/notes").c_str(), 0700), 0);
  ASSERT_EQ(chmod((folder / "shared").c_str(), 01777), 0);
  std::string notes;
  for (int i = 1; i <= 3000; ++i) notes += "note" + std::to_string(i) + ".x\n";
  std::ofstream(folder / "victim/notes/history") << notes;
  std::filesystem::create_symlink(folder / "victim/notes", folder / "shared/vexlor");
  ASSERT_EQ(lchown((folder / "shared/vexlor").c_str(), 12345, static_cast<gid_t>(-1)), 0);

  TerminalOptions options = withHistoryIn(folder / "shared");
  options.standardErrorPath = folder / "err";
  TerminalSession session(vexlorBinary(), options);
  ASSERT_TRUE(session.waitForEditor("URL> "));
  session.type("q\r");
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  EXPECT_EQ(fileText(folder / "err"),
            "vexlor: history: " + folder / "shared/vexlor" + " belongs to another user\n");
  const std::string after = fileText(folder / "victim/notes/history");
  EXPECT_TRUE(after == notes) << "the notes were rewritten: "
                              << std::count(after.begin(), after.end(), '\n') << " lines";
  EXPECT_FALSE(std::filesystem::exists(folder / "victim/notes/history.lock"));
}

TEST(TerminalPrompt, CtrlCDropsTheLineAndPromptsAgain) {
  TempFolder state;
  TerminalSession session(vexlorBinary(), withHistoryIn(state.path()));
  ASSERT_TRUE(session.waitForEditor("URL> "));
  // Were the line taken, it would be fetched: a port on which nothing listens shows it.
  session.type("127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/dropped" + kCtrlC);
  ASSERT_TRUE(session.waitForEditor("URL> ")) << session.screen();
  session.type("q\r");
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  EXPECT_EQ(session.screen().find(".Get:"), std::string::npos) << session.screen();
  EXPECT_EQ(fileText(state / "vexlor/history"), "q\n");
}

TEST(TerminalPrompt, CtrlDOnAnEmptyLineEndsTheRunNormally) {
  TempFolder state;
  TerminalSession session(vexlorBinary(), withHistoryIn(state.path()));
  ASSERT_TRUE(session.waitForEditor("URL> "));
  session.type(kCtrlD);
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
}

TEST(TerminalPrompt, TerminalIsRestoredWhenASignalEndsTheProgramAtThePrompt) {
  TempFolder state;
  TerminalSession session(vexlorBinary(), withHistoryIn(state.path()));
  ASSERT_TRUE(session.waitForEditor("URL> "));
  session.type("half typed");
  ASSERT_TRUE(session.waitFor("half typed"));
  session.terminate(SIGTERM);
  session.waitForExit();
  EXPECT_EQ(session.signalNumber(), SIGTERM);
  const termios modes = session.modes();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ISIG);
}

// Whether the status line drawn last with `text` was then erased: after it, a carriage return,
// blanks at least as wide as it, and a carriage return.
bool erasedAfter(const std::string& screen, const std::string& text) {
  const size_t drawn = screen.rfind(text);
  if (drawn == std::string::npos) return false;
  const size_t lineStart = screen.rfind('\r', drawn);
  const size_t lineEnd = screen.find('\r', drawn);
  if (lineStart == std::string::npos || lineEnd == std::string::npos) return false;
  const size_t width = lineEnd - lineStart - 1;
  return std::regex_search(screen.substr(lineEnd),
                           std::regex("\r {" + std::to_string(width) + ",}\r"));
}

// A page with many images whose bytes trickle in over a few seconds.
constexpr int kImages = 3000;
std::string slowPage() {
  std::string body = "<title>slow</title>";
  for (int i = 0; i < kImages; ++i) body += "<img src=i.png>";
  return page(body);
}
ConnectionScript trickle(const std::string& response) {
  return {readRequest(), send(response.substr(0, 200)), send(response.substr(200), 40),
          closeConnection()};
}

TEST(TerminalProgress, StatusLineShowsOnTheTerminalAndNeverInStandardOutput) {
  const std::string response = slowPage();
  ScriptedServer server({trickle(response)});
  TempFolder folder;
  TerminalOptions options = withHistoryIn(folder / "state");
  options.standardOutputPath = folder / "out";
  options.arguments = {hostOf(server) + "/slow.html"};
  TerminalSession session(vexlorBinary(), options);
  // With standard output in a file, the prompt reads the terminal as it is; the exit word waits
  // in the terminal's input.
  session.type("q\r");
  const std::string total = std::to_string(response.size() - response.find("\r\n\r\n") - 4);
  EXPECT_TRUE(session.waitFor(" bytes received, ")) << session.screen();
  EXPECT_TRUE(session.waitFor("%")) << session.screen();
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  EXPECT_TRUE(erasedAfter(session.screen(), " bytes received, ")) << session.screen();

  const std::string out = fileText(folder / "out");
  EXPECT_TRUE(out.starts_with(" .Get: http://" + hostOf(server) + "/slow.html\r\n\r\n__ Response"))
      << out.substr(0, 200);
  EXPECT_NE(out.find("  Buffer Size:\t" + total + " bytes\r\n"), std::string::npos);
  EXPECT_NE(out.find(" <image>:\t3000\r\n"), std::string::npos);
  EXPECT_EQ(out.find("received"), std::string::npos);
  EXPECT_TRUE(out.ends_with("Forms:       \t0\r\nURL> ")) << out.substr(out.size() - 100);
  // Standard output is no terminal: the prompt read the line without the editor or a history.
  EXPECT_FALSE(std::filesystem::exists(folder / "state"));
}

TEST(TerminalProgress, TargetPasswordIsShownNowhereOnTheTerminal) {
  ScriptedServer server({trickle(slowPage())});
  TempFolder folder;
  TerminalOptions options = withHistoryIn(folder.path());
  options.arguments = {"http://alice:s3cret@" + hostOf(server) + "/slow.html"};
  TerminalSession session(vexlorBinary(), options);
  EXPECT_TRUE(session.waitFor(" .Get: http://alice:***@" + hostOf(server) + "/slow.html"))
      << session.screen();
  EXPECT_TRUE(session.waitFor(" bytes received, ")) << session.screen();
  ASSERT_TRUE(session.waitForEditor("URL> ")) << session.screen();
  session.type("q\r");
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  EXPECT_EQ(session.screen().find("s3cret"), std::string::npos) << session.screen();
}

TEST(TerminalProgress, NothingOfItReachesARedirectedStandardError) {
  ScriptedServer server({trickle(slowPage())});
  TempFolder folder;
  TerminalOptions options = withHistoryIn(folder.path());
  options.standardErrorPath = folder / "err";
  options.arguments = {hostOf(server) + "/slow.html"};
  TerminalSession session(vexlorBinary(), options);
  ASSERT_TRUE(session.waitForEditor("URL> ")) << session.screen();
  session.type("q\r");
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  EXPECT_EQ(fileText(folder / "err"), "");
  EXPECT_EQ(session.screen().find("received"), std::string::npos);
}

TEST(TerminalProgress, CtrlCDuringAFetchErasesTheStatusLineAndEndsTheProgram) {
  ScriptedServer server(
      {{readRequest(), send(page(std::string(100000, 'x')).substr(0, 100)), stall(20000)}});
  TempFolder state;
  TerminalOptions options = withHistoryIn(state.path());
  options.arguments = {hostOf(server) + "/stalls.html"};
  TerminalSession session(vexlorBinary(), options);
  ASSERT_TRUE(session.waitFor(" bytes received, ")) << session.screen();
  session.type(kCtrlC);
  session.waitForExit();
  EXPECT_EQ(session.signalNumber(), SIGINT) << session.screen();
  EXPECT_TRUE(erasedAfter(session.screen(), " bytes received, ")) << session.screen();
}

// A -j run of many targets at once, its list read from a file and its lines written to one:
// the status line shows the run's counts, and the run ends with its summary there.
TEST(TerminalProgress, ManyTargetsAtOnceShowTheRunsCountsAndEndWithASummary) {
  std::vector<ConnectionScript> scripts;
  for (int i = 0; i < 8; ++i) {
    scripts.push_back(
        {readRequest(), stall(300), send(page("<title>t</title>")), closeConnection()});
  }
  ScriptedServer server(scripts);
  TempFolder state;
  std::string list;
  for (int i = 0; i < 8; ++i) list += hostOf(server) + "/p" + std::to_string(i) + "\n";
  std::ofstream(state / "list") << list;
  TerminalOptions options = withHistoryIn(state.path());
  options.arguments = {"-j", "--parallel=2"};
  options.standardInputPath = state / "list";
  options.standardOutputPath = state / "report.jsonl";
  TerminalSession session(vexlorBinary(), options);
  ASSERT_TRUE(session.waitFor(" pages done (0 failed), ")) << session.screen();
  ASSERT_TRUE(session.waitFor("vexlor: 8 pages done (0 failed) in ")) << session.screen();
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  EXPECT_TRUE(erasedAfter(session.screen(), " in flight, ")) << session.screen();
  const std::string report = fileText(state / "report.jsonl");
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 8) << report;
}

// With --check the counts and the summary hold the resources checked and the broken ones.
TEST(TerminalProgress, ManyTargetsAtOnceWithChecksCountTheResources) {
  // Every request, page or check, gets a page that loads two images of its own.
  ConcurrentServer server(
      [](int index) {
        return keptAliveResponse("<img src=\"/i" + std::to_string(index) + "a.png\"><img src=\"/i" +
                                 std::to_string(index) + "b.png\">");
      },
      "127.0.0.1", 150);
  TempFolder state;
  std::string list;
  for (int i = 0; i < 8; ++i) list += server.url("/p" + std::to_string(i)) + "\n";
  std::ofstream(state / "list") << list;
  TerminalOptions options = withHistoryIn(state.path());
  options.arguments = {"-j", "--parallel=2", "--check"};
  options.standardInputPath = state / "list";
  options.standardOutputPath = state / "report.jsonl";
  TerminalSession session(vexlorBinary(), options);
  ASSERT_TRUE(session.waitFor(" resources checked (0 broken), ")) << session.screen();
  ASSERT_TRUE(
      session.waitFor("vexlor: 8 pages done (0 failed), 16 resources checked (0 broken) in "))
      << session.screen();
  ASSERT_TRUE(
      session.waitFor("vexlor: check: 8 pages fetched, 0 failed, 16 resources checked, 0 broken"))
      << session.screen();
  EXPECT_EQ(session.waitForExit(), 0) << session.screen();
  EXPECT_EQ(server.requests(), 24);
}

// Ctrl-C during such a run erases the status line and ends the program as usual, the lines
// written so far whole.
TEST(TerminalProgress, CtrlCDuringARunOfManyAtOnceErasesTheStatusLineAndEndsTheProgram) {
  std::vector<ConnectionScript> scripts = {replyAndClose(page("<title>t</title>"))};
  for (int i = 0; i < 8; ++i) scripts.push_back({readRequest(), stall(20000)});
  ScriptedServer server(scripts);
  TempFolder state;
  std::string list;
  for (int i = 0; i < 9; ++i) list += hostOf(server) + "/p" + std::to_string(i) + "\n";
  std::ofstream(state / "list") << list;
  TerminalOptions options = withHistoryIn(state.path());
  options.arguments = {"-j", "--parallel=4"};
  options.standardInputPath = state / "list";
  options.standardOutputPath = state / "report.jsonl";
  TerminalSession session(vexlorBinary(), options);
  ASSERT_TRUE(session.waitFor(" in flight, ")) << session.screen();
  session.type(kCtrlC);
  session.waitForExit();
  EXPECT_EQ(session.signalNumber(), SIGINT) << session.screen();
  EXPECT_TRUE(erasedAfter(session.screen(), " in flight, ")) << session.screen();
  EXPECT_EQ(session.screen().find(" pages done (0 failed) in "), std::string::npos);
  const std::string report = fileText(state / "report.jsonl");
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
}

}  // namespace
}  // namespace vexlor
