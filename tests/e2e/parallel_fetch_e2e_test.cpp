// The JSON report's run over many targets at once (--parallel=N) through the built program,
// against a loopback server that serves each connection on a thread of its own and counts the
// connections open at one time: every target exactly once, the same objects as one at a time,
// lines that never interleave, the targets of a list, the switches' usage errors, and how a
// run ends on a closed output pipe and on an interrupt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "support/loopback_socket.h"
#include "support/process_runner.h"
#include "support/report_schema.h"
#include "support/scripted_server.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

using namespace std::chrono_literals;

// Serves every connection on a thread of its own: reads the request head, holds the first
// `gate` connections until that many are open at once (or a while has passed), then answers with a
// page whose title is the request target and closes. A target that holds "/stall" is answered only
// when the server stops.
class ConcurrentPageServer : public LoopbackServer {
 public:
  explicit ConcurrentPageServer(int gate = 0, size_t images = 3)
      : LoopbackServer("127.0.0.1", 60000), gate_(gate), images_(images) {
    start();
  }
  ~ConcurrentPageServer() override {
    stop();
    { const std::lock_guard lock(mutex_); }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  // The request targets received, in the order they arrived.
  std::vector<std::string> targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
  }
  int mostOpenAtOnce() const { return mostOpen_; }

  // The page served for a request target, as the report shows its title.
  static std::string bodyFor(const std::string& target, size_t images) {
    std::string body = "<title>" + target + "</title>";
    for (size_t i = 0; i < images; ++i) body += "<img src=\"i" + std::to_string(i) + ".png\">";
    return body;
  }

 private:
  void handle(int fd) override {
    const std::lock_guard lock(mutex_);
    threads_.emplace_back([this, fd] { serve(fd); });
  }

  void serve(int fd) {
    const std::string target = readRequestTarget(fd);
    {
      std::unique_lock lock(mutex_);
      targets_.push_back(target);
      ++open_;
      mostOpen_ = std::max(mostOpen_.load(), open_);
      wake_.notify_all();
      if (target.find("/stall") != std::string::npos) {
        wake_.wait(lock, [&] { return stopping(); });
      } else if (targets_.size() <= static_cast<size_t>(gate_)) {
        wake_.wait_for(lock, 3s, [&] { return open_ >= gate_ || stopping(); });
      }
    }
    {
      // Counted as open until its answer starts, so that the count is of fetches at once: the
      // client may end its fetch and start the next as soon as it has the answer, before this
      // thread runs on.
      const std::lock_guard lock(mutex_);
      --open_;
    }
    const std::string body = bodyFor(target, images_);
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (size_t sent = 0; sent < response.size() && !stopping();) {
      const ssize_t n = write(fd, response.data() + sent, response.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }

  const int gate_;
  const size_t images_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  std::vector<std::string> targets_;
  int open_ = 0;
  std::atomic<int> mostOpen_{0};
};

// The value of the leading "index" member of a line; -1 when the line does not begin with one.
long long indexOf(const std::string& line) {
  const std::string prefix = R"({"index":)";
  if (!line.starts_with(prefix)) return -1;
  return std::stoll(line.substr(prefix.size()));
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

ProcessResult runJson(std::vector<std::string> arguments, std::string input,
                      std::map<std::string, std::string> environment = {}) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  options.standardInput = std::move(input);
  options.environment = std::move(environment);
  options.environment["LC_ALL"] = "C";
  return runProcess(vexlorBinary(), options);
}

// 50 targets, two on the command line and the rest on standard input, fetched 8 at a time: each
// exactly once, each line whole and valid, and sorted by index the very lines of the run that
// fetches one at a time.
TEST(ParallelFetch, EveryTargetOnceAndTheSameObjectsAsOneAtATime) {
  constexpr int kTargets = 50;
  std::vector<std::string> outputs;
  for (const char* parallel : {"--parallel=8", "--parallel=1"}) {
    SCOPED_TRACE(parallel);
    ConcurrentPageServer server;
    std::vector<std::string> arguments = {"-j", parallel, server.url("/t0"), server.url("/t1")};
    std::string input;
    for (int i = 2; i < kTargets; ++i) input += server.url("/t" + std::to_string(i)) + "\n";
    const ProcessResult result = runJson(arguments, input);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
    std::vector<std::string> lines = linesOf(result.standardOutput);
    ASSERT_EQ(lines.size(), size_t{kTargets});
    std::ranges::sort(lines, {}, indexOf);
    for (int i = 0; i < kTargets; ++i) {
      EXPECT_EQ(indexOf(lines[i]), i);
      EXPECT_NE(lines[i].find(R"("url":")" + server.url("/t" + std::to_string(i)) + "\""),
                std::string::npos)
          << lines[i];
    }
    std::vector<std::string> served = server.targets();
    std::ranges::sort(served);
    std::vector<std::string> expected;
    for (int i = 0; i < kTargets; ++i) expected.push_back("/t" + std::to_string(i));
    std::ranges::sort(expected);
    EXPECT_EQ(served, expected);
    std::string sorted;
    for (const std::string& line : lines) {
      // The time each fetch took is no part of what must be the same.
      sorted +=
          elapsedAsPlaceholder(replaceAll(line, std::to_string(server.port()), "{port}")) + "\n";
    }
    outputs.push_back(sorted);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// A server whose first answers wait until N connections are open shows that N fetches run at
// once, and never more than N. (All go to one host: --per-host lets them all through.)
TEST(ParallelFetch, FetchesNTargetsAtOnceAndNoMore) {
  for (const int n : {1, 3, 8}) {
    SCOPED_TRACE(n);
    ConcurrentPageServer server(n);
    std::string input;
    for (int i = 0; i < 3 * n; ++i) input += server.url("/p" + std::to_string(i)) + "\n";
    const ProcessResult result = runJson(
        {"-j", "--parallel=" + std::to_string(n), "--per-host=" + std::to_string(n)}, input);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(linesOf(result.standardOutput).size(), size_t(3 * n));
    EXPECT_EQ(server.mostOpenAtOnce(), n);
  }
}

// The run's fetches to one host share its places: 8 at once, but at most --per-host (6 when not
// given) connections open to the host, and every page still fetched once.
TEST(ParallelFetch, ConnectionsToOneHostStayWithinPerHost) {
  for (const auto& [perHost, most] : {std::pair<std::string, int>{"", 6}, {"--per-host=2", 2}}) {
    SCOPED_TRACE(perHost);
    ConcurrentPageServer server(most);
    std::string input;
    for (int i = 0; i < 24; ++i) input += server.url("/p" + std::to_string(i)) + "\n";
    std::vector<std::string> arguments = {"-j", "--parallel=8"};
    if (!perHost.empty()) arguments.push_back(perHost);
    const ProcessResult result = runJson(arguments, input);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(linesOf(result.standardOutput).size(), 24u);
    EXPECT_EQ(server.targets().size(), 24u);
    EXPECT_EQ(server.mostOpenAtOnce(), most);
  }
}

// Lines of more than a hundred kilobytes each, more than a pipe holds, written by 8 workers at
// once: each is whole on its own line.
TEST(ParallelFetch, LongLinesNeverInterleave) {
  ConcurrentPageServer server(0, 6000);
  std::string input;
  for (int i = 0; i < 16; ++i) input += server.url("/long" + std::to_string(i)) + "\n";
  const ProcessResult result = runJson({"-j", "--parallel=8"}, input);
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> lines = linesOf(result.standardOutput);
  ASSERT_EQ(lines.size(), 16u);
  for (const std::string& line : lines) EXPECT_GT(line.size(), 100000u);
  EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
}

// With -j every line of a list that is not blank and does not begin with "#" is a target, the
// exit words and lines without a dot too, after the command line's targets, in order. (Through
// a proxy on loopback, so that no name is looked up.)
TEST(ParallelFetch, EveryLineOfAListIsATargetAfterTheCommandLine) {
  for (const char* parallel : {"--parallel=1", "--parallel=4"}) {
    SCOPED_TRACE(parallel);
    ConcurrentPageServer proxy;
    const std::map<std::string, std::string> environment = {
        {"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())},
        {"no_proxy", ""},
        {"NO_PROXY", ""}};
    const ProcessResult result =
        runJson({"-j", "first.invalid/a", parallel, "second.invalid/b"},
                "# a comment\n\n   \nnodot\nq\n  exit  \nx\nquit\n[::1]:8080/v6\n"
                "localhost:8080/x\n#another\nthird.invalid/c\n",
                environment);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    const std::vector<std::string> expected = {"http://first.invalid/a",
                                               "http://second.invalid/b",
                                               "http://nodot/",
                                               "http://q/",
                                               "http://exit/",
                                               "http://x/",
                                               "http://quit/",
                                               "http://[::1]:8080/v6",
                                               "http://localhost:8080/x",
                                               "http://third.invalid/c"};
    std::vector<std::string> lines = linesOf(result.standardOutput);
    ASSERT_EQ(lines.size(), expected.size()) << result.standardOutput;
    std::ranges::sort(lines, {}, indexOf);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(indexOf(lines[i]), static_cast<long long>(i));
      EXPECT_NE(lines[i].find(R"("title":")" + expected[i] + "\""), std::string::npos) << lines[i];
    }
    std::vector<std::string> served = proxy.targets();
    if (std::string(parallel) == "--parallel=1") {
      EXPECT_EQ(served, expected);
    } else {
      std::ranges::sort(served);
      std::vector<std::string> sortedExpected = expected;
      std::ranges::sort(sortedExpected);
      EXPECT_EQ(served, sortedExpected);
    }
    EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
  }
}

struct UsageCase {
  std::vector<std::string> arguments;
  std::string expectedError;  // empty: the run goes on and fetches its target
};

// A value out of range or not a number, or a switch of the run without -j: one line on standard
// error, nothing on standard output, nothing fetched, exit code 1.
TEST(ParallelFetch, SwitchesOfTheRunAndTheirUsageErrors) {
  const std::string parallelNumber =
      ": the value must be a whole number from 1 to 256, such as --parallel=8\n";
  const std::string perHostNumber =
      ": the value must be a whole number from 1 to 256, such as --per-host=6\n";
  const std::string delayNumber =
      ": the value must be a number of seconds, 0 or more, such as --delay=0.5\n";
  const std::string withoutJ = ": the switch works only with -j, the JSON report\n";
  const UsageCase cases[] = {
      {{"-j", "--parallel=0"}, "vexlor: --parallel=0" + parallelNumber},
      {{"-j", "--parallel=257"}, "vexlor: --parallel=257" + parallelNumber},
      {{"-j", "--parallel=-1"}, "vexlor: --parallel=-1" + parallelNumber},
      {{"-j", "--parallel=1.5"}, "vexlor: --parallel=1.5" + parallelNumber},
      {{"-j", "--parallel=abc"}, "vexlor: --parallel=abc" + parallelNumber},
      {{"-j", "--parallel="}, "vexlor: --parallel=" + parallelNumber},
      {{"-j", "--parallel=99999999999999"}, "vexlor: --parallel=99999999999999" + parallelNumber},
      // The value goes with "=" alone: "--parallel 8" is the switch without a value.
      {{"-j", "--parallel", "8"}, "vexlor: --parallel" + parallelNumber},
      {{"-j", "--per-host=0"}, "vexlor: --per-host=0" + perHostNumber},
      {{"-j", "--per-host=x"}, "vexlor: --per-host=x" + perHostNumber},
      {{"-j", "--delay=-1"}, "vexlor: --delay=-1" + delayNumber},
      {{"-j", "--delay=1s"}, "vexlor: --delay=1s" + delayNumber},
      {{"-j", "--delay"}, "vexlor: --delay" + delayNumber},
      {{"--parallel=2"}, "vexlor: --parallel=2" + withoutJ},
      {{"--per-host=2", "-r"}, "vexlor: --per-host=2" + withoutJ},
      {{"--delay=0"}, "vexlor: --delay=0" + withoutJ},
      // The first of several that cannot be read; the last of several that can counts.
      {{"-j", "--parallel=2", "--delay=x", "--parallel=0"}, "vexlor: --delay=x" + delayNumber},
      {{"-j", "--parallel=0", "--parallel=4"}, "vexlor: --parallel=0" + parallelNumber},
      {{"-j", "--parallel=256", "--per-host=256", "--delay=0.25"}, ""},
      {{"/J", "--parallel=02", "--per-host=1", "--delay=0", "--delay=.5"}, ""},
  };
  for (const UsageCase& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    ConcurrentPageServer server;
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(server.url("/page"));
    const ProcessResult result = runJson(arguments, "");
    if (c.expectedError.empty()) {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.standardError, "");
      EXPECT_EQ(linesOf(result.standardOutput).size(), 1u);
      EXPECT_EQ(server.targets().size(), 1u);
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.standardError, c.expectedError);
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(server.connections(), 0);
    }
  }
}

// A fetch that fails in any worker makes the run's exit code 2, as one at a time.
TEST(ParallelFetch, AFailedFetchInAnyWorkerCounts) {
  ConcurrentPageServer server;
  std::string input;
  for (int i = 0; i < 12; ++i) {
    input += (i == 7 ? "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/"
                     : server.url("/f" + std::to_string(i))) +
             "\n";
  }
  const ProcessResult result = runJson({"-j", "--parallel=4"}, input);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.standardError, "");
  const std::vector<std::string> lines = linesOf(result.standardOutput);
  ASSERT_EQ(lines.size(), 12u);
  const auto failed = std::ranges::find_if(
      lines, [](const std::string& line) { return !line.ends_with(R"("error":null})"); });
  ASSERT_NE(failed, lines.end());
  EXPECT_EQ(indexOf(*failed), 7);
  EXPECT_NE(failed->find(R"("kind":"EIdSocketError")"), std::string::npos) << *failed;
}

// A running child whose standard input the test writes and whose standard output it reads.
class RunningChild {
 public:
  explicit RunningChild(const std::vector<std::string>& arguments) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    ChildCommand command(vexlorBinary(), arguments, {{"LC_ALL", "C"}});
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      command.exec();
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
  }
  ~RunningChild() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    closeInput();
    closeOutput();
    if (error_ >= 0) close(error_);
  }

  int input() const { return input_; }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void closeOutput() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }
  // Reads standard output until it holds `bytes` or ends or `wait` has passed; what it holds.
  const std::string& readOutput(size_t bytes, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    char buffer[65536];
    while (output_ >= 0 && out_.size() < bytes && std::chrono::steady_clock::now() < end) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      out_.append(buffer, static_cast<size_t>(got));
    }
    return out_;
  }
  // Waits for the child to end, at most `wait`; its wait status, or -1 while it runs.
  int waitForEnd(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (status_ < 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }
  std::string errorOutput() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(error_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int input_ = -1, output_ = -1, error_ = -1;
  std::string out_;
};

// Writes target lines to the child's standard input for as long as it reads them, from a thread
// of its own: a list without end.
class EndlessList {
 public:
  EndlessList(int fd, std::string fastUrl, std::string stallUrl, int stalls)
      : thread_([=, this] {
          for (long long i = 0; !stopping_; ++i) {
            const std::string line =
                (i < stalls ? stallUrl : fastUrl) + "?n=" + std::to_string(i) + "\n";
            for (size_t sent = 0; sent < line.size() && !stopping_;) {
              pollfd p{fd, POLLOUT, 0};
              if (poll(&p, 1, 20) <= 0) continue;
              const ssize_t n = write(fd, line.data() + sent, line.size() - sent);
              if (n <= 0) return;
              sent += static_cast<size_t>(n);
            }
          }
        }) {}
  ~EndlessList() {
    stopping_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A list without end, three of four workers held by a server that never answers: the lines of
// the fourth still come as their fetches end (standard input is read only as a worker is free),
// and once the reader of the output has gone the run ends with exit code 1 and without a word,
// not waiting for the fetches in flight.
TEST(ParallelFetch, ClosedOutputPipeEndsTheRunAtOnceWithoutAWord) {
  ConcurrentPageServer server;
  RunningChild child({"-j", "--parallel=4"});
  const EndlessList list(child.input(), server.url("/fast"), server.url("/stall"), 3);
  const std::string& out = child.readOutput(1, 10s);
  ASSERT_FALSE(out.empty());
  child.closeOutput();
  const int status = child.waitForEnd(10s);
  ASSERT_GE(status, 0) << "the run did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(child.errorOutput(), "");
}

// An interrupt ends the run as it ends the program otherwise (by SIGINT), soon, and the output
// ends with a whole line, however long the lines being written.
TEST(ParallelFetch, InterruptEndsTheRunWithoutAPartialLine) {
  ConcurrentPageServer server(0, 6000);
  RunningChild child({"-j", "--parallel=8"});
  const EndlessList list(child.input(), server.url("/long"), "", 0);
  child.readOutput(100000, 10s);
  kill(child.pid(), SIGINT);
  const auto interrupted = std::chrono::steady_clock::now();
  int status = -1;
  // Read on while it ends, so that a line being written is not held up by a full pipe.
  while (status < 0 && std::chrono::steady_clock::now() - interrupted < 10s) {
    child.readOutput(SIZE_MAX, 50ms);
    status = child.waitForEnd(1ms);
  }
  ASSERT_GE(status, 0) << "the run did not end";
  std::printf("ended %lld ms after the interrupt\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - interrupted)
                                         .count()));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  const std::string& out = child.readOutput(SIZE_MAX, 200ms);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(reportSchemaProblems(out), "");
}

}  // namespace
}  // namespace vexlor::testing
