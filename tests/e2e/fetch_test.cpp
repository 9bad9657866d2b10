// The page fetch through the built program: loopback servers, exact console output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/report_text.h"
#include "support/scripted_server.h"
#include "support/strings.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

// The line expected ahead of each text report: a leading blank, the target as the report shows it,
// then an empty line. The tests compare output exactly, so the blank and both line ends count.
std::string requestLine(const std::string& target) { return " .Get: " + target + "\r\n\r\n"; }

// Passing "exit" on standard input makes the program leave at its first prompt once the arguments
// are done. That is why exact outputs built on this helper end in "URL> ". The binary is a
// parameter so that the short time-out build can run the same way.
ProcessResult runVexlor(const std::string& binary, std::vector<std::string> arguments) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  options.standardInput = "exit\n";
  options.timeout = std::chrono::milliseconds(30000);
  return runProcess(binary, options);
}

// `python3 -m http.server` on 127.0.0.1, on a port the system picks, serving one folder.
class PythonHttpServer {
 public:
  // A failed start is reported only through port() staying 0: when the pipe or the fork fails,
  // when python3 can't be run, or when no port is read in time. Callers must check port() before
  // using the server.
  explicit PythonHttpServer(const std::string& folder) {
    int out[2];
    // O_CLOEXEC closes both original pipe ends in the python process. The copy that dup2 puts on
    // descriptor 1 doesn't inherit the flag, so the server's standard output still reaches the
    // pipe.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      // http.server logs each request on standard error, which would otherwise mix with the test's
      // own output.
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 2);
      // Without "-u" Python would buffer its output, because standard output is a pipe here, and
      // the line naming the port could stay unseen until the deadline. Port "0" asks the system
      // for a free one.
      execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
             "--directory", folder.c_str(), static_cast<char*>(nullptr));
      // Reached only if execlp fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process, which exit would run and flush a second time.
      _exit(127);
    }
    // The parent must drop its own writing end. While it is open, read never reports end of file,
    // so a child that died early would be noticed only at the deadline.
    close(out[1]);
    // The server names its port on its first line: "Serving HTTP on 127.0.0.1 port N ...".
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The first line may arrive in pieces, so reading goes on until a line end is seen. Polling in
    // slices of 100 ms lets the deadline be checked even when the server says nothing.
    while (said.find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) break;
      pollfd entry{out[0], POLLIN, 0};
      // Both a quiet slice (0) and a failed poll (-1), such as one interrupted by a signal, go
      // round again; the deadline bounds the retries.
      if (poll(&entry, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = read(out[0], buffer, sizeof(buffer));
      if (got <= 0) break;
      said.append(buffer, static_cast<size_t>(got));
    }
    // The reading end stays open while the server runs: a server that writes to a closed pipe
    // ends at once.
    output_ = out[0];
    // " port " is six characters long, so the number starts at at + 6, and stoi stops at the first
    // non-digit: "... port 43210 (http" gives 43210.
    const size_t at = said.find(" port ");
    if (at != std::string::npos) port_ = std::stoi(said.substr(at + 6));
  }
  ~PythonHttpServer() {
    // pid_ is -1 when the pipe or the fork failed. The check matters because kill(-1, ...) would
    // signal every process this user may signal. Waiting after the signal collects the child, so
    // no zombie is left behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

TEST(FetchEndToEndTest, FetchesFixturePagesFromARealHttpServer) {
  PythonHttpServer server(VEXLOR_SOURCE_DIR "/tests/fixtures/fetch");
  // ASSERT rather than EXPECT: with port 0 every fetch below would fail for a reason unrelated to
  // the program.
  ASSERT_NE(server.port(), 0) << "python3 -m http.server did not start";
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Fixture {
    std::string file;
    std::string afterSummary;
    // File size in bytes, which the summary must show as its character count. Editing a fixture
    // file means updating this number.
    size_t size;
  };
  // Both are served as text/html without a charset, so ISO-8859-1: one character per byte.
  const Fixture fixtures[] = {
      {"plain.html", kEmptyReport, 84},
      {"tagged.html",
       "\r\n__ Doc <title> _____\r\n Fetched fixture\r\n"
       "\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n"
       " <image>:\t2\r\n       1  pics/one.png\r\n       2  two.gif\r\n"
       " <script>:\t1\r\n       1  app.js\r\n"
       " <embed>:\t0\r\n <applet>:\t0\r\n <plugin>:\t0\r\n"
       "\r\n__ Count of Other Elements _____\r\n"
       " Stylesheets: \t1\r\n Links (href):\t1\r\n Forms:       \t0\r\n",
       218},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.file);
    const std::string target = host + "/" + fixture.file;
    const ProcessResult result = runVexlor(VEXLOR_BINARY, {target});
    EXPECT_EQ(result.standardOutput, requestLine("http://" + target) +
                                         summary("200", "HTTP/1.0 200 OK", fixture.size) +
                                         fixture.afterSummary + "URL> ");
    EXPECT_EQ(result.exitCode, 0);
  }
}

// One run of the program against one scripted server. The server's address isn't known until it is
// started, so the texts hold placeholders that the loop fills in.
struct ProgramCase {
  const char* name;
  // One script per connection: a script with two readRequest steps expects both requests on the
  // same connection.
  std::vector<ConnectionScript> scripts;
  std::string argument;  // "{url}" stands for the server's address
  std::string expected;  // "{url}" likewise, "{host}" for address:port
  bool shortTimeout = false;
  // Targets the server must have received, in order. Left empty, they aren't checked.
  std::vector<std::string> requestTargets = {};
};

TEST(FetchEndToEndTest, PrintsWhatEachOutcomeShows) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  std::vector<ProgramCase> cases;
  // The body is six bytes, but C3 A9 decodes to one character, so the summary shows 5: decoded
  // characters are counted, not bytes.
  cases.push_back({"page served with UTF-8",
                   {replyAndClose(ok + "Content-Type: text/html; charset=utf-8\r\n"
                                       "Content-Length: 6\r\n\r\ncaf\xC3\xA9!")},
                   "{url}/",
                   requestLine("{url}/") + summary("200", "HTTP/1.1 200 OK", 5) + kEmptyReport});
  cases.push_back({"404",
                   {replyAndClose("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")},
                   "{url}/x",
                   requestLine("{url}/x") + "EIdHTTPProtocolException: HTTP/1.1 404 Not Found\r\n" +
                       summary("404", "HTTP/1.1 404 Not Found", 0) + kEmptyReport});
  // The suffix is part of the same argument, after a blank, and isn't echoed. Only the final
  // answer is reported: the 302 leaves no trace in the output, so requestTargets is what proves
  // that both requests were made.
  cases.push_back(
      {"redirect followed by the \" -r\" suffix",
       {{readRequest(), send("HTTP/1.1 302 Found\r\nLocation: /there\r\nContent-Length: 0\r\n\r\n"),
         readRequest(), send(ok + "Content-Length: 4\r\n\r\nhere"), closeConnection()}},
       "{url}/ -r",
       requestLine("{url}/") + summary("200", "HTTP/1.1 200 OK", 4) + kEmptyReport,
       false,
       {"/", "/there"}});
  cases.push_back({"redirect not followed without the suffix",
                   {replyAndClose("HTTP/1.1 302 Found\r\nLocation: /there\r\n"
                                  "Content-Length: 0\r\n\r\n")},
                   "{url}/",
                   requestLine("{url}/") + "EIdHTTPProtocolException: HTTP/1.1 302 Found\r\n" +
                       summary("302", "HTTP/1.1 302 Found", 0) + kEmptyReport});
  // With no status line received, the summary shows -1 and an empty status text.
  cases.push_back({"close before the status line",
                   {{readRequest(), closeConnection()}},
                   "{url}/",
                   requestLine("{url}/") +
                       "EIdConnClosedGracefully: Connection Closed Gracefully.\r\n" +
                       summary("-1", "", 0) + kEmptyReport});
  // The pause before the reset gives the client time to read the status line, since a reset can
  // discard data not yet read. The status therefore stays 200, while the seven body bytes that
  // arrived count as 0.
  cases.push_back({"reset in the body",
                   {{readRequest(), send(ok + "Content-Length: 100\r\n\r\npartial"), stall(100),
                     resetConnection()}},
                   "{url}/",
                   requestLine("{url}/") +
                       "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.\r\n" +
                       summary("200", "HTTP/1.1 200 OK", 0) + kEmptyReport});
  // The stall has to outlast the read time-out of the short time-out binary, or the case would not
  // end in a time-out.
  cases.push_back({"stall before the status line, short read time-out",
                   {{readRequest(), stall(4000)}},
                   "{url}/",
                   requestLine("{url}/") + "EIdReadTimeout: Read timed out.\r\n" +
                       summary("-1", "", 0) + kEmptyReport,
                   true});
  // Unlike the stall before the status line, the 200 has already been read here and is kept. The
  // three bytes of the unfinished body aren't counted.
  cases.push_back({"stall inside the body, short read time-out",
                   {{readRequest(), send(ok + "Content-Length: 10\r\n\r\nabc"), stall(4000)}},
                   "{url}/",
                   requestLine("{url}/") + "EIdReadTimeout: Read timed out.\r\n" +
                       summary("200", "HTTP/1.1 200 OK", 0) + kEmptyReport,
                   true});
  // Each offending byte becomes its own question mark: 1B and 9B give one each, and the three
  // bytes E2 80 A8 give three. The literal is split after \x9B because the digit that follows
  // would otherwise be read as part of the hex escape.
  cases.push_back({"control characters in the status line",
                   {replyAndClose("HTTP/1.1 403 \x1B[2J\x9B"
                                  "1;1H\xE2\x80\xA8 no\r\n"
                                  "Content-Length: 0\r\n\r\n")},
                   "{url}/",
                   requestLine("{url}/") +
                       "EIdHTTPProtocolException: HTTP/1.1 403 ?[2J?1;1H??? no\r\n" +
                       summary("403", "HTTP/1.1 403 ?[2J?1;1H??? no", 0) + kEmptyReport});
  // The echoed line keeps the target as typed, while the request carries it percent-encoded byte
  // by byte: the blank as %20, C3 A9 as %C3%A9. A blank not followed by "-r" stays part of the
  // target.
  cases.push_back(
      {"blank and non-ASCII in the target",
       {replyAndClose(ok + "Content-Length: 0\r\n\r\n")},
       "{url}/a b/\xC3\xA9",
       requestLine("{url}/a b/\xC3\xA9") + summary("200", "HTTP/1.1 200 OK", 0) + kEmptyReport,
       false,
       {"/a%20b/%C3%A9"}});
  // Not const, because each case's scripts are moved into its server; a case can run only once.
  for (ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(std::move(c.scripts));
    const std::string url = server.url("");
    const ProcessResult result =
        runVexlor(c.shortTimeout ? VEXLOR_SHORT_TIMEOUT_BINARY : VEXLOR_BINARY,
                  {replaceAll(c.argument, "{url}", url)});
    server.stop();
    EXPECT_EQ(result.standardOutput, replaceAll(c.expected, "{url}", url) + "URL> ");
    EXPECT_EQ(result.exitCode, 0);
    if (!c.requestTargets.empty()) {
      std::vector<std::string> targets;
      for (const std::string& request : server.requests())
        targets.push_back(request.substr(4, request.find(" HTTP/1.1\r\n") - 4));
      EXPECT_EQ(targets, c.requestTargets);
    }
  }
}

TEST(FetchEndToEndTest, PrintsSocketFailuresOnTwoLines) {
  struct Unreachable {
    std::string argument;
    std::string errorLine;
  };
  // The expected numbers follow Winsock, not the errno values of the system the tests run on: a
  // refused connection is 10061 here, but 111 on Linux. Names under .invalid are reserved and
  // never resolve.
  const Unreachable cases[] = {
      {"no-such-host.invalid", "EIdSocketError: Socket Error # 11001\r\nHost not found.\r\n"},
      {"127.0.0.1:" + std::to_string(closedLoopbackPort()),
       "EIdSocketError: Socket Error # 10061\r\nConnection refused.\r\n"},
      {"https://127.0.0.1/", "EIdIOHandlerPropInvalid: IOHandler value is not valid\r\n"},
      {"httpish.example", "EIdUnknownProtocol: Unknown Protocol\r\n"},
      {"http:///nohost", "EIdHostRequired: \r\n"},
  };
  for (const Unreachable& c : cases) {
    SCOPED_TRACE(c.argument);
    const ProcessResult result = runVexlor(VEXLOR_BINARY, {c.argument});
    const std::string shown = c.argument.starts_with("http") ? c.argument : "http://" + c.argument;
    EXPECT_EQ(result.standardOutput,
              requestLine(shown) + c.errorLine + summary("-1", "", 0) + kEmptyReport + "URL> ");
  }
}

// The request targets that reached a server, in order.
std::vector<std::string> requestTargets(const ScriptedServer& server) {
  std::vector<std::string> targets;
  for (const std::string& request : server.requests()) {
    // Skips "GET " and stops before the version: in "GET /page HTTP/1.1" the marker is found at 9,
    // so five characters, "/page", are taken. If the marker is missing, the rest of the request is
    // taken whole and the comparison fails visibly.
    targets.push_back(request.substr(4, request.find(" HTTP/1.1\r\n") - 4));
  }
  return targets;
}

// An argument that begins with "-" and is no switch is never a target, before or after the
// real one, in either report: it gets its notice, and the real target is fetched.
TEST(CommandLineEndToEnd, UnknownSwitchesAreNoticedAndNeverFetched) {
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const struct {
    const char* name;
    std::vector<std::string> arguments;  // "{url}" stands for the server's address
    // Standard input, empty where the target is an argument. These runs send no "exit", so the end
    // of input must also end the program with code 0.
    std::string input;
    // Only the beginning is compared, which leaves the rest of either report free to vary.
    std::string expectedStart;  // of standard output
    std::string expectedError;
  } cases[] = {
      {"text report, unknown switch first",
       {"--bogus", "{url}/page"},
       "",
       requestLine("{url}/page") + summary("200", "HTTP/1.1 200 OK", 0),
       "vexlor: ignored argument: --bogus\n"},
      {"text report, unknown switch after the target",
       {"{url}/page", "-x"},
       "",
       requestLine("{url}/page"),
       "vexlor: ignored argument: -x\n"},
      {"text report, unknown switches alone start at the prompt",
       {"--bogus", "-"},
       "{url}/page\n",
       "URL> " + requestLine("{url}/page"),
       "vexlor: ignored argument: --bogus\nvexlor: ignored argument: -\n"},
      {"JSON report, unknown switch first",
       {"--bogus", "-j", "{url}/page"},
       "",
       R"({"index":0,"url":"{url}/page","final_url":"{url}/page",)",
       "vexlor: ignored argument: --bogus\n"},
      {"JSON report, unknown switch after the target",
       {"-j", "{url}/page", "--MAX-TIME=1"},
       "",
       R"({"index":0,"url":"{url}/page","final_url":"{url}/page",)",
       "vexlor: ignored argument: --MAX-TIME=1\n"},
      {"control characters of a notice shown as question marks",
       {"--a\x1b]0;x\x07\x7f", "{url}/page"},
       "",
       requestLine("{url}/page"),
       "vexlor: ignored argument: --a?]0;x??\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(answer(page));
    const std::string url = server.url("");
    ProcessOptions options;
    for (const std::string& argument : c.arguments) {
      options.arguments.push_back(replaceAll(argument, "{url}", url));
    }
    options.standardInput = replaceAll(c.input, "{url}", url);
    const ProcessResult result = runProcess(VEXLOR_BINARY, options);
    server.stop();
    const std::string expectedStart = replaceAll(c.expectedStart, "{url}", url);
    // substr shortens the range when the output is shorter than expected, so a truncated output
    // fails the comparison instead of throwing.
    EXPECT_EQ(result.standardOutput.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(result.standardError, c.expectedError);
    EXPECT_EQ(result.exitCode, 0);
    // Exactly one request: the real target is fetched once, whether it came as an argument or at
    // the prompt.
    EXPECT_EQ(requestTargets(server), std::vector<std::string>{"/page"});
  }
}

// --user-agent=TEXT is the User-Agent of every request of the run: a redirect's, a later
// target's, in either report; the last one given counts. Without it the bytes are as always.
TEST(CommandLineEndToEnd, UserAgentGoesOnEveryRequest) {
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  const struct {
    // The last row puts "-j" between two agents, so it covers the JSON report and the
    // last-one-wins rule together. Its double blank must reach the wire unchanged.
    std::vector<std::string> switches;
    std::string userAgent;  // on the wire
  } cases[] = {
      {{}, "Mozilla/3.0 (compatible; Indy Library)"},
      {{"--user-agent=Audit/1.0 (+https://example.invalid/bot)"},
       "Audit/1.0 (+https://example.invalid/bot)"},
      {{"--user-agent=first", "-j", "--user-agent=Mozilla/5.0 (X11; Linux x86_64)  x"},
       "Mozilla/5.0 (X11; Linux x86_64)  x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userAgent);
    // The first connection serves /a and its redirect to /next, then closes; the second serves /b.
    // That makes three requests over two connections.
    ScriptedServer server(
        {{readRequest(), send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"),
          readRequest(), send(page), closeConnection()},
         replyAndClose(page)});
    ProcessOptions options;
    options.arguments = c.switches;
    options.arguments.push_back(server.url("/a") + " -r");
    // The later target comes from standard input, so the switch must still hold after the
    // arguments are done.
    options.standardInput = server.url("/b") + "\n";
    const ProcessResult result = runProcess(VEXLOR_BINARY, options);
    server.stop();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    std::vector<std::string> expected;
    for (const std::string target : {"/a", "/next", "/b"}) {
      // The whole request is compared, so the order and spelling of the header fields are fixed
      // too, not just the User-Agent.
      expected.push_back("GET " + target + " HTTP/1.1\r\nHost: " + server.hostHeader() +
                         "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                         "User-Agent: " +
                         c.userAgent + "\r\n\r\n");
    }
    EXPECT_EQ(server.requests(), expected);
  }
}

// A User-Agent that could end its field and start another (CR, LF), or that is not printable
// ASCII, or that a server would not read as given (empty, blanks at an end), ends the run before
// anything is fetched or written on standard output: one line on standard error, exit code 1.
TEST(CommandLineEndToEnd, UserAgentsThatWouldChangeTheRequestAreUsageErrors) {
  const std::string rule =
      ": the value must be printable ASCII, without control characters or blanks at either end, "
      "such as --user-agent=\"Mozilla/5.0 (X11; Linux x86_64)\"\n";
  const struct {
    std::string argument;
    std::string shown;
  } cases[] = {
      {"--user-agent=", "--user-agent="},
      {"--user-agent", "--user-agent"},
      {"--user-agent=a\r\nX-Injected: 1", "--user-agent=a??X-Injected: 1"},
      {"--user-agent=a\nb", "--user-agent=a?b"},
      {"--user-agent=a\tb", "--user-agent=a?b"},
      {"--user-agent=\x1b[2J", "--user-agent=?[2J"},
      {"--user-agent= lead", "--user-agent= lead"},
      {"--user-agent=trail ", "--user-agent=trail "},
      {"--user-agent=caf\xC3\xA9", "--user-agent=caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.shown + (json ? " -j" : ""));
      ScriptedServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
      ProcessOptions options;
      // A good target and a good agent come before the bad one. The run must still fail, so the
      // whole command line has to be checked before the first fetch, and an earlier valid value
      // doesn't make up for a later bad one.
      options.arguments = {server.url("/"), "--user-agent=fine", c.argument};
      if (json) options.arguments.push_back("-j");
      options.standardInput = server.url("/again") + "\n";
      // Fixes the locale to UTF-8, so the expected "caf\xC3\xA9" doesn't depend on the settings of
      // the machine running the test.
      options.environment = {{"LC_ALL", "C.UTF-8"}};
      const ProcessResult result = runProcess(VEXLOR_BINARY, options);
      server.stop();
      // Not even the prompt may appear, although a second target is waiting on standard input.
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError, "vexlor: " + c.shown + rule);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

}  // namespace
}  // namespace vexlor
