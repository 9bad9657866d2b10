// --check and --check=links through the built program against loopback sites that count the
// requests they get: the check of each resource (200, 404, 500, a redirect to a 404, a closed
// port), the addresses that are not checked (data:, javascript:, mailto:, what the crawled
// origin's robots.txt forbids), each address requested once however many pages share it, the
// links checked with =links, the exit code, the bytes of a check's request beside a page's,
// the summary lines, the same report whatever --parallel, the line's bound with checks in it,
// the usage errors, and the README's jq recipes over a crawl.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/concurrent_server.h"
#include "support/loopback_server.h"
#include "support/loopback_socket.h"
#include "support/process_runner.h"
#include "support/report_schema.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

// One canned response. The defaults describe a 200 HTML page, so the helpers below set only what
// differs. `status` goes verbatim after "HTTP/1.1 " and needs its code and reason. `extraFields`
// is raw header text put directly before Content-Length, so each field in it must end with its own
// CRLF. An empty `contentType` drops that field from the response.
struct Answer {
  std::string status = "200 OK";
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::string extraFields;
};

Answer page(std::string body) {
  Answer answer;
  answer.body = std::move(body);
  return answer;
}

Answer file(std::string type, std::string body = "x") {
  Answer answer;
  answer.contentType = std::move(type);
  answer.body = std::move(body);
  return answer;
}

Answer status(std::string line) {
  Answer answer;
  answer.status = std::move(line);
  answer.contentType = "text/plain";
  answer.body = "no";
  return answer;
}

// Builds on status(), so the redirect also carries the text/plain type and the short body.
// `location` is sent as given: a path such as "/gone.css" or a full address both work.
Answer redirectTo(const std::string& location) {
  Answer answer = status("302 Found");
  answer.extraFields = "Location: " + location + "\r\n";
  return answer;
}

// Serves a site, each connection on a thread of its own and closed after its answer (404 for
// a target the site does not hold); keeps every request's head and counts each target's
// requests.
class CountingSite : public LoopbackServer {
 public:
  using Site = std::map<std::string, Answer>;
  // The site is filled in before start(), so no connection can be served from a half-built map. It
  // comes from a callback, not a ready map, so that the callback gets the server object itself as
  // its argument.
  explicit CountingSite(std::function<Site(const CountingSite&)> site)
      : LoopbackServer("127.0.0.1", 60000) {
    site_ = site(*this);
    start();
  }
  // Stopped here and not left to the base class: once this destructor has ended, the mutex, the
  // site and the thread list are gone, and virtual calls no longer reach handle() and finished()
  // of this class.
  ~CountingSite() override { stop(); }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // Counts since the site was built, over all runs of the program against it. A test that runs the
  // program several times has to compare with the number of runs or with a count taken before.
  int requestsOf(const std::string& target) const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count(targets_, target));
  }
  // The head of the last request of `target`.
  std::string headOf(const std::string& target) const {
    const std::lock_guard lock(mutex_);
    // Walks backwards. The test happens before the decrement, so with three entries `i` is 2, 1, 0
    // in the body, and with none the body is skipped without the unsigned index wrapping.
    for (size_t i = targets_.size(); i-- > 0;) {
      if (targets_[i] == target) return heads_[i];
    }
    // An empty head means the target was never requested, so a caller comparing two heads must
    // first rule out that both are empty.
    return "";
  }

 private:
  // Hands the descriptor to a new thread, whose serve() closes it. The lock protects the thread
  // list against finished(), which takes the list away.
  void handle(int fd) override {
    const std::lock_guard lock(mutex_);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
  // The threads are swapped out under the lock but joined without it. serve() takes the same mutex
  // to record its request, so joining while holding it would deadlock with a thread that has not
  // got that far.
  void finished() override {
    std::vector<std::thread> threads;
    {
      const std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
  }

  // Reads one request, records it, looks up the answer and writes it. The 404 prepared first stays
  // in place when the map has no such target, which is how the tests get their missing pages and
  // images.
  void serve(int fd) {
    const std::string head = readRequestHead(fd);
    const std::string target = requestTargetOf(head);
    Answer answer = status("404 Not Found");
    {
      // The request is recorded before any byte of the answer is sent, so a client that has its
      // answer is already counted. The lock ends with this block, with the answer copied out, so a
      // slow client does not hold up the other connections.
      const std::lock_guard lock(mutex_);
      targets_.push_back(target);
      heads_.push_back(head);
      const auto found = site_.find(target);
      if (found != site_.end()) answer = found->second;
    }
    std::string response = "HTTP/1.1 " + answer.status + "\r\n";
    if (!answer.contentType.empty()) response += "Content-Type: " + answer.contentType + "\r\n";
    response += answer.extraFields + "Content-Length: " + std::to_string(answer.body.size()) +
                "\r\nConnection: close\r\n\r\n" + answer.body;
    // write() may take only part of the data, so the loop goes on from what was sent. An error
    // ends it early, as when the client has gone away, and the descriptor is still closed below.
    for (size_t sent = 0; sent < response.size();) {
      const ssize_t n = write(fd, response.data() + sent, response.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }

  // Mutable because the const queries requestsOf() and headOf() lock it too. It guards the three
  // lists below; the site is written only in the constructor, before the server starts.
  mutable std::mutex mutex_;
  Site site_;
  // Runs parallel to `heads_`: entry i of both belongs to the same request. serve() appends to the
  // two under one lock, and headOf() relies on the shared index.
  std::vector<std::string> targets_;
  std::vector<std::string> heads_;
  std::vector<std::thread> threads_;
};

// A loopback port that refuses connections: bound, never listening.
class ClosedPort {
 public:
  // Port 0 lets the system choose a free port. Keeping the socket bound for the object's lifetime
  // holds that port, while the lack of a listen() call makes connections to it fail.
  ClosedPort() : fd_(bindLoopbackSocket("127.0.0.1", 0)) {}
  ~ClosedPort() {
    if (fd_ >= 0) close(fd_);
  }
  // Not copyable, since two copies would both close the one descriptor.
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(boundPort(fd_)); }

 private:
  int fd_;
};

// Runs the program with standard input closed and the C locale, so that the outcome does not hang
// on the terminal or on the language settings of the machine.
ProcessResult runVexlor(std::vector<std::string> arguments) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  options.closeStandardInputAtOnce = true;
  options.environment["LC_ALL"] = "C";
  return runProcess(vexlorBinary(), options);
}

// mkstemp() writes the chosen name into `path`, which therefore has to be a writable array. Its
// descriptor is closed at once because the content is written through a stream opened by name. The
// caller removes the file.
std::string temporaryFile(const std::string& content) {
  char path[] = "/tmp/vexlor-check-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// What a Python program prints over the lines of a report (in `lines`, each parsed); with
// `schema`, the lines are first checked against the report's schema, whose problems are
// printed instead.
std::string pythonOver(const std::string& report, const std::string& program) {
  const std::string path = temporaryFile(report);
  // The lines are sorted by their index, so results do not depend on the order in which pages were
  // finished. `program` is appended at the top level of the script, so its first statement must
  // not be indented.
  const std::string script =
      "import json, sys\n"
      "lines = sorted((json.loads(l) for l in open(sys.argv[1], encoding='utf-8')),"
      " key=lambda o: o['index'])\n" +
      program;
  ProcessOptions options;
  // After "-c" and the script, the next argument is sys.argv[1], the path the script opens.
  options.arguments = {"-c", script, path};
  const ProcessResult result = runProcess("/usr/bin/python3", options);
  std::remove(path.c_str());
  // Error output and a non-zero exit code are added to the result. A failing script thus shows its
  // traceback in the comparison of the calling test instead of passing as empty output.
  return result.standardOutput + result.standardError +
         (result.exitCode == 0 ? "" : "exit code " + std::to_string(result.exitCode));
}

// Each checked item of each line, in order: "value -> status kind" (its check's status and
// error kind), "value -> null", or "value -> (none)" for an item without a check member.
constexpr const char* kShowChecks = R"(
def shown(value, item):
    if 'check' not in item:
        return value + ' -> (none)'
    c = item['check']
    if c is None:
        return value + ' -> null'
    return value + ' -> %d %s' % (c['status'], c['error']['kind'] if c['error'] else 'ok')
for o in lines:
    for i in o['resources']['items']:
        print('res ' + shown(i['value'], i))
    for i in o['links']['items']:
        print('link ' + shown(i['href'], i))
)";

// A final newline adds no empty last line: "a\\nb\\n" gives two entries and an empty text gives
// none. Blank lines in between are kept, so the size is the number of lines in a report.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A page that loads one of each kind of address.
CountingSite::Site checkedSite(const CountingSite&, const std::string& closed) {
  // The page names missing.png and gone.html, and moved.css redirects to /gone.css; none of these
  // is in the map, so the site answers them with 404. The address ok.png is both an image and a
  // link, which lets the test see whether the two share one check. `closed` is the origin of a
  // port that refuses connections.
  return {
      {"/", page("<img src=\"ok.png\"><img src=\"missing.png\"><script src=\"fails.js\"></script>"
                 "<link rel=\"stylesheet\" href=\"moved.css\"><iframe src=\"" +
                 closed +
                 "/x\"></iframe>"
                 "<img src=\"data:image/png;base64,AAAA\"><script src=\"javascript:void(0)\">"
                 "</script><img src=\"mailto:x@y.invalid\"><img src=\"\">"
                 "<a href=\"ok.png\">a</a><a href=\"gone.html\">b</a>")},
      {"/ok.png", file("image/png")},
      {"/fails.js", status("500 Internal Server Error")},
      {"/moved.css", redirectTo("/gone.css")},
      {"/robots.txt", status("404 Not Found")},
  };
}

// Runs one page three times with different switches. The resources must come out the same each
// time; only the checks of the links depend on the switch.
TEST(Check, EachResourceCarriesWhatRequestingItGave) {
  const ClosedPort closed;
  const CountingSite site([&](const CountingSite& s) { return checkedSite(s, closed.origin()); });
  // In document order. A redirect reports the status at its end, so moved.css shows 404 and not
  // 302. A refused connection has no status and shows -1. The addresses that are not requested,
  // the empty one among them, have a null check.
  const std::vector<std::string> resources = {
      "res ok.png -> 200 ok",
      "res missing.png -> 404 EIdHTTPProtocolException",
      "res fails.js -> 500 EIdHTTPProtocolException",
      "res moved.css -> 404 EIdHTTPProtocolException",
      "res " + closed.origin() + "/x -> -1 EIdSocketError",
      "res data:image/png;base64,AAAA -> null",
      "res javascript:void(0) -> null",
      "res mailto:x@y.invalid -> null",
      "res  -> null",
  };
  struct Case {
    std::string name;
    std::vector<std::string> switches;
    std::vector<std::string> links;
  };
  // An item without a check member differs from one whose check is null: plain --check leaves the
  // member out of links altogether. The third case gives both forms, and the later one wins.
  const std::vector<Case> cases = {
      {"--check", {"--check"}, {"link ok.png -> (none)", "link gone.html -> (none)"}},
      {"--check=links",
       {"--check=links"},
       {"link ok.png -> 200 ok", "link gone.html -> 404 EIdHTTPProtocolException"}},
      {"the last --check counts",
       {"--check=links", "--check"},
       {"link ok.png -> (none)", "link gone.html -> (none)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"-j"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    arguments.push_back(site.origin() + "/");
    const ProcessResult result = runVexlor(arguments);
    // Exit code 2 comes from the failing checks; the page itself is fetched with 200.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
    // The resources come before the links because kShowChecks prints them in that order for a
    // line.
    std::vector<std::string> expected = resources;
    expected.insert(expected.end(), c.links.begin(), c.links.end());
    EXPECT_EQ(linesOf(pythonOver(result.standardOutput, kShowChecks)), expected);
  }
  // Across the three runs, each run requested each address once: a link to an address that is
  // a resource too shares its check.
  EXPECT_EQ(site.requestsOf("/ok.png"), 3);
  // Only the =links run asks for the linked page, hence one request in three runs. /gone.css is
  // counted in every run because following the redirect of a resource requests its target.
  EXPECT_EQ(site.requestsOf("/gone.html"), 1);
  EXPECT_EQ(site.requestsOf("/gone.css"), 3);
}

// Compares the exact JSON text, so the order of the members counts as well. `url` keeps the
// address the page names, `final_url` holds the one reached after the redirect. A redirect that
// ends in 200 is not broken, so the exit code is 0.
TEST(Check, TheCheckObjectInFull) {
  const CountingSite site([](const CountingSite&) -> CountingSite::Site {
    return {{"/", page("<img src=\"r\">")},
            {"/r", redirectTo("/ok.png")},
            {"/ok.png", file("image/png")}};
  });
  const ProcessResult result = runVexlor({"-j", "--check", site.origin() + "/"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(
      result.standardOutput.find(
          R"("resources":{"count":1,"items":[{"element":"img","attribute":"src","value":"r","url":")" +
          site.origin() + R"(/r","check":{"status":200,"final_url":")" + site.origin() +
          R"(/ok.png","error":null}}]},"elapsed_ms":)"),
      std::string::npos)
      << result.standardOutput;
  // The other collections are as without --check.
  EXPECT_NE(result.standardOutput.find(R"("images":{"count":1,"items":[{"src":"r","url":")" +
                                       site.origin() + R"(/r"}]})"),
            std::string::npos);
}

// Uses the same site with its failing addresses. Without checks none of them can affect the run:
// the exit code is 0 and there is no summary line.
TEST(Check, WithoutTheSwitchNothingIsRequestedOrWritten) {
  const ClosedPort closed;
  const CountingSite site([&](const CountingSite& s) { return checkedSite(s, closed.origin()); });
  const ProcessResult result = runVexlor({"-j", site.origin() + "/"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardOutput.find("\"check\""), std::string::npos);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(site.requestsOf("/ok.png"), 0);
}

TEST(Check, AnAddressSharedByManyPagesIsRequestedOnce) {
  CountingSite::Site pages;
  std::vector<std::string> targets;
  const CountingSite site([&](const CountingSite&) {
    CountingSite::Site s = {{"/shared.png", file("image/png")},
                            {"/robots.txt", status("404 Not Found")}};
    // Each page has three resource items but two addresses, since the shared image appears in both
    // src and srcset. Twelve pages give 12 * 3 = 36 items with a check, and 1 + 12 = 13 addresses
    // to request.
    for (int i = 0; i < 12; ++i) {
      s["/p" + std::to_string(i)] =
          page("<img src=\"/shared.png\"><img src=\"/own" + std::to_string(i) +
               ".png\"><img srcset=\"/shared.png 2x\">");
      s["/own" + std::to_string(i) + ".png"] = file("image/png");
    }
    return s;
  });
  struct Case {
    std::string name;
    std::vector<std::string> switches;
  };
  const std::vector<Case> cases = {
      {"one page at a time", {"--check"}},
      {"eight at once", {"--check", "--parallel=8", "--per-host=8"}},
  };
  // The site keeps counting across the cases, so each address is expected to have been requested
  // once per run so far: 1 after the first case, 2 after the second.
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"-j"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    for (int i = 0; i < 12; ++i) arguments.push_back(site.origin() + "/p" + std::to_string(i));
    const ProcessResult result = runVexlor(arguments);
    ++runs;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(linesOf(result.standardOutput).size(), 12u);
    EXPECT_EQ(site.requestsOf("/shared.png"), runs);
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(site.requestsOf("/own" + std::to_string(i) + ".png"), runs);
    // Every item of every line has the shared check.
    EXPECT_EQ(pythonOver(result.standardOutput,
                         "print(sum(1 for o in lines for i in o['resources']['items']"
                         " if i['check'] and i['check']['status'] == 200))\n"),
              "36\n");
    // The summary counts addresses, not items: 13 resources for the 36 items.
    EXPECT_EQ(result.standardError,
              "vexlor: check: 12 pages fetched, 0 failed, 13 resources checked, 0 broken\n");
  }
}

// A site whose robots.txt forbids /private/; its pages load addresses there and on another
// origin, whose robots.txt (which forbids everything) is never asked for.
TEST(Check, InACrawlWhatTheCrawledOriginsRobotsTxtForbidsIsNotChecked) {
  // Built before `site`, whose pages name its origin. Being declared first, it is also destroyed
  // last and outlives the site that refers to it.
  const CountingSite other([](const CountingSite&) -> CountingSite::Site {
    return {{"/private/y.png", file("image/png")},
            {"/robots.txt", file("text/plain", "User-agent: *\nDisallow: /\n")}};
  });
  const CountingSite site([&](const CountingSite&) -> CountingSite::Site {
    return {
        {"/", page("<img src=\"/private/x.png\"><img src=\"/ok.png\"><img src=\"" + other.origin() +
                   "/private/y.png\"><a href=\"/private/p.html\">p</a>"
                   "<a href=\"/next.html\">n</a>")},
        {"/next.html", page("<img src=\"/private/x.png\">")},
        {"/ok.png", file("image/png")},
        {"/private/x.png", file("image/png")},
        {"/robots.txt", file("text/plain", "User-agent: *\nDisallow: /private/\n")},
    };
  });
  struct Case {
    std::string name;
    std::vector<std::string> switches;
    std::vector<std::string> expected;
    int privateRequests;
  };
  // The lists start with the items of the start page. Where the crawl goes deeper, the image of
  // /next.html follows as a sixth entry; --crawl=0 stays on the start page and has only five.
  const std::vector<Case> cases = {
      {"robots.txt obeyed",
       {"--crawl", "--check=links"},
       {"res /private/x.png -> null", "res /ok.png -> 200 ok",
        "res " + other.origin() + "/private/y.png -> 200 ok", "link /private/p.html -> null",
        "link /next.html -> 200 ok", "res /private/x.png -> null"},
       0},
      {"--crawl=0 too",
       {"--crawl=0", "--check"},
       {"res /private/x.png -> null", "res /ok.png -> 200 ok",
        "res " + other.origin() + "/private/y.png -> 200 ok", "link /private/p.html -> (none)",
        "link /next.html -> (none)"},
       0},
      {"--no-robots",
       {"--crawl", "--no-robots", "--check"},
       {"res /private/x.png -> 200 ok", "res /ok.png -> 200 ok",
        "res " + other.origin() + "/private/y.png -> 200 ok", "link /private/p.html -> (none)",
        "link /next.html -> (none)", "res /private/x.png -> 200 ok"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"-j"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    arguments.push_back(site.origin() + "/");
    // One site serves all cases, so the requests of this run are the difference to the count
    // before it. With --no-robots two pages load the image, and still it is requested once.
    const int before = site.requestsOf("/private/x.png");
    const ProcessResult result = runVexlor(arguments);
    EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
    // The last case crawls /private/p.html too, a 404.
    EXPECT_EQ(result.exitCode, c.privateRequests == 0 ? 0 : 2);
    EXPECT_EQ(linesOf(pythonOver(result.standardOutput, kShowChecks)), c.expected);
    EXPECT_EQ(site.requestsOf("/private/x.png") - before, c.privateRequests);
  }
  // The image on the other origin was checked once in each of the three runs, although that
  // origin's own rules forbid it. Only the rules of the crawled origin are applied to checks.
  EXPECT_EQ(other.requestsOf("/robots.txt"), 0);
  EXPECT_EQ(other.requestsOf("/private/y.png"), 3);
}

// Swaps the target in the request line of a check for the page's and then compares the whole
// heads, so a field that is added, left out or moved shows up. =links is needed for /page2.html,
// which is only linked.
TEST(Check, ACheckRequestIsAPageRequestByteForByte) {
  const CountingSite site([](const CountingSite&) -> CountingSite::Site {
    return {{"/page.html", page("<img src=\"/img.png\"><a href=\"/page2.html\">x</a>")},
            {"/img.png", file("image/png")},
            {"/page2.html", page("")}};
  });
  // Both rounds use one site. headOf() returns the last request of a target, so each round
  // compares the heads of its own run.
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, std::vector<std::string>{"--user-agent=Auditor/1.0 (test)"}}) {
    SCOPED_TRACE(switches.empty() ? "default User-Agent" : switches[0]);
    std::vector<std::string> arguments = {"-j", "--check=links"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    arguments.push_back(site.origin() + "/page.html");
    const ProcessResult result = runVexlor(arguments);
    EXPECT_EQ(result.exitCode, 0);
    const std::string pageHead = site.headOf("/page.html");
    // Without this, heads that were never received would compare as equal empty strings.
    ASSERT_FALSE(pageHead.empty());
    EXPECT_EQ(replaceAll(site.headOf("/img.png"), "GET /img.png ", "GET /page.html "), pageHead);
    EXPECT_EQ(replaceAll(site.headOf("/page2.html"), "GET /page2.html ", "GET /page.html "),
              pageHead);
    if (!switches.empty()) {
      EXPECT_NE(pageHead.find("\r\nUser-Agent: Auditor/1.0 (test)\r\n"), std::string::npos);
    }
  }
}

TEST(Check, TheExitCodeAndTheSummaryLines) {
  const CountingSite site([](const CountingSite&) -> CountingSite::Site {
    return {{"/good.html", page("<img src=\"/ok.png\"><a href=\"/bad.html\">b</a>")},
            {"/bad.html", page("<img src=\"/missing.png\"><img src=\"/ok.png\">")},
            {"/ok.png", file("image/png")},
            {"/robots.txt", status("404 Not Found")}};
  });
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string standardError;
  };
  // Worked through: good.html has one image and bad.html two, one of them a 404. With =links the
  // check of good.html's link looks at bad.html alone, which answers 200; the broken image inside
  // it is not visited, so 2 checked and 0 broken. The crawl fetches both pages, whose three image
  // items are 2 addresses, 1 broken.
  const std::vector<Case> cases = {
      {"every check passes",
       {"--check", site.origin() + "/good.html"},
       0,
       "vexlor: check: 1 pages fetched, 0 failed, 1 resources checked, 0 broken\n"},
      {"a broken check",
       {"--check", site.origin() + "/bad.html"},
       2,
       "vexlor: check: 1 pages fetched, 0 failed, 2 resources checked, 1 broken\n"},
      {"a broken link",
       {"--check=links", site.origin() + "/good.html"},
       0,
       "vexlor: check: 1 pages fetched, 0 failed, 2 resources checked, 0 broken\n"},
      {"a crawl",
       {"--crawl", "--check", site.origin() + "/good.html"},
       2,
       "vexlor: crawl: 2 pages fetched, 0 failed, 0 left out by robots.txt, 0 left out by "
       "--max-pages or --crawl=DEPTH, 2 resources checked, 1 broken\n"},
      {"a crawl without --check",
       {"--crawl", site.origin() + "/good.html"},
       0,
       "vexlor: crawl: 2 pages fetched, 0 failed, 0 left out by robots.txt, 0 left out by "
       "--max-pages or --crawl=DEPTH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"-j"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = runVexlor(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardError, c.standardError);
  }
}

// A closed output pipe ends the run at once and without a word, the checks in flight too.
TEST(Check, AClosedOutputPipeEndsTheRunWithoutASummary) {
  // The site has many pages so that plenty of work is left when the output closes. None of the
  // images exists, so a run that went on to its end would have broken checks to report.
  const CountingSite site([](const CountingSite&) {
    CountingSite::Site s;
    for (int i = 0; i < 200; ++i) {
      s["/p" + std::to_string(i)] =
          page("<img src=\"/i" + std::to_string(i) + ".png\"><img src=\"/j" + std::to_string(i) +
               ".png\">" + std::string(300, ' '));
    }
    return s;
  });
  for (const std::string crawl : {"", "--crawl"}) {
    SCOPED_TRACE(crawl);
    ProcessOptions options;
    options.arguments = {"-j", "--check", "--parallel=4"};
    // The empty entry stands for a run without the switch. It must not be passed on, as an empty
    // string would be an argument of its own.
    if (!crawl.empty()) options.arguments.push_back(crawl);
    for (int i = 0; i < 200; ++i)
      options.arguments.push_back(site.origin() + "/p" + std::to_string(i));
    options.closeStandardInputAtOnce = true;
    options.closeStandardOutputAfter = 3000;
    const ProcessResult result = runProcess(vexlorBinary(), options);
    // The closed pipe decides the exit code: 1, and not the 2 that broken checks give.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "");
  }
}

TEST(Check, OneAtATimeAndEightAtOnceGiveTheSameReport) {
  // The remainders make pages share addresses: page 0 loads images 0 to 3 and page 1 images 3 to
  // 6. Links go up to /p22 while the site ends at /p19, so some are 404. Odd images are absent,
  // which also breaks /r1, and /r2 does not exist, so passing and failing checks are mixed.
  const CountingSite site([](const CountingSite&) {
    CountingSite::Site s = {{"/robots.txt", status("404 Not Found")}};
    for (int i = 0; i < 20; ++i) {
      std::string body;
      for (int k = 0; k < 4; ++k) {
        body += "<img src=\"/img" + std::to_string((i * 3 + k) % 17) + ".png\">";
        body += "<a href=\"/p" + std::to_string((i * 7 + k) % 23) + "\">x</a>";
      }
      s["/p" + std::to_string(i)] = page(body + "<img src=\"/r" + std::to_string(i % 3) + "\">");
    }
    for (int i = 0; i < 17; i += 2) s["/img" + std::to_string(i) + ".png"] = file("image/png");
    s["/r0"] = redirectTo("/img0.png");
    s["/r1"] = redirectTo("/img1.png");
    return s;
  });
  std::string reports[2];
  const std::vector<std::string> parallel = {"--parallel=1", "--parallel=8"};
  for (size_t i = 0; i < 2; ++i) {
    const ProcessResult result = runVexlor(
        {"-j", "--crawl", "--check=links", parallel[i], "--per-host=8", site.origin() + "/p0"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
    // The elapsed times differ from run to run and are replaced by 0. pythonOver() puts the lines
    // in index order, so what remains must match in every value, the index included.
    reports[i] = pythonOver(numbersAsPlaceholder(result.standardOutput, "elapsed_ms", "0"),
                            "for o in lines: print(json.dumps(o))\n");
  }
  // Keeps the comparison below from passing on two short or empty reports. More than 20 lines
  // means the crawl went beyond the 20 pages the site holds.
  EXPECT_GT(linesOf(reports[0]).size(), 20u);
  EXPECT_EQ(reports[0], reports[1]);
}

// Each item's check repeats a long final address: past the line's bound (16 MiB for a small
// page) the rest of the checks are null and the resources say they were cut.
TEST(Check, TheLinesBoundHoldsWithTheChecksInIt) {
  // The path has 16001 bytes and each of the 1500 items would repeat it: about 24 million bytes
  // against a bound of 16777216. That leaves room for at most 1048 checks, fewer with the other
  // fields, which is why the script below asks for a cut after 900.
  const std::string longPath = "/" + std::string(16000, 'a');
  const CountingSite site([&](const CountingSite&) -> CountingSite::Site {
    return {{"/", page(repeated("<img src=r>", 1500))},
            {"/r", redirectTo(longPath)},
            {longPath, file("image/png")}};
  });
  const ProcessResult result = runVexlor({"-j", "--check", site.origin() + "/"});
  // Checks dropped for lack of room are not failures, so the exit code stays 0.
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_EQ(linesOf(result.standardOutput).size(), 1u);
  EXPECT_LE(result.standardOutput.size(), size_t{16} << 20);
  EXPECT_EQ(site.requestsOf("/r"), 1);
  EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
  // The checks are cut at one place, as late as the bound lets them: one more would not fit.
  EXPECT_GT(result.standardOutput.size() + longPath.size(), size_t{16} << 20);
  // `cut` is the index of the first item without a check. All items before it must have one and
  // none from there on, so there is no gap. The item count stays 1500: only checks are dropped,
  // not items. The images carry no truncated member, hence None.
  EXPECT_EQ(
      pythonOver(result.standardOutput,
                 "items = lines[0]['resources']['items']\n"
                 "checked = [i['check'] is not None for i in items]\n"
                 "cut = checked.index(False)\n"
                 "print(len(items), cut > 900, all(checked[:cut]), any(checked[cut:]),"
                 " lines[0]['resources'].get('truncated'), lines[0]['images'].get('truncated'))\n"),
      "1500 True True False True None\n");
}

// The checks go through the run's connections: --parallel bounds the requests at once, pages
// and checks together, --per-host the connections to one host, and --delay spaces the starts.
TEST(Check, ChecksKeepToTheRunsParallelPerHostAndDelay) {
  // `mostAtOnce` 0 leaves the number of simultaneous requests untested, and `spacing` 0 leaves the
  // gaps untested.
  struct Case {
    std::string name;
    std::vector<std::string> switches;
    int mostAtOnce;
    std::chrono::milliseconds spacing;
  };
  // In the first two cases the lower of the two limits decides: 3 of 8 and 3, then 4 of 4 and 16.
  // The delay is 50 ms but only 45 ms is asked for, which leaves 5 ms for the inaccuracy of
  // measured times.
  const std::vector<Case> cases = {
      {"per host", {"--parallel=8", "--per-host=3"}, 3, std::chrono::milliseconds(0)},
      {"parallel", {"--parallel=4", "--per-host=16"}, 4, std::chrono::milliseconds(0)},
      {"delay", {"--parallel=4", "--per-host=4", "--delay=0.05"}, 0, std::chrono::milliseconds(45)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first request is the page, which loads 20 images; every other answer is an image.
    ConcurrentServer server(
        [](int index) {
          std::string images;
          for (int i = 0; i < 20; ++i) images += "<img src=\"/i" + std::to_string(i) + ".png\">";
          // The answer depends on the order of arrival, not on the target. This works because the
          // images are known only after the page has been read, so the page is request 0.
          return index == 0 ? keptAliveResponse(images)
                            : keptAliveResponse("x", "200 OK", "Content-Type: image/png\r\n");
        },
        "127.0.0.1", 60);
    std::vector<std::string> arguments = {"-j", "--check"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    arguments.push_back(server.url("/"));
    const ProcessResult result = runVexlor(arguments);
    EXPECT_EQ(result.exitCode, 0);
    // One page and its 20 images.
    EXPECT_EQ(server.requests(), 21);
    if (c.mostAtOnce > 0) {
      // Equality, not an upper limit: the checks must also use all the connections they are
      // allowed.
      EXPECT_EQ(server.mostAtOnce(), c.mostAtOnce);
    }
    const std::vector<ConcurrentServer::Clock::time_point> times = server.requestTimes();
    // The condition on the spacing is in the loop header, so cases without a delay skip the loop.
    // It starts at 1 because each request is compared with the one before it.
    for (size_t i = 1; i < times.size() && c.spacing.count() > 0; ++i) {
      EXPECT_GE(times[i] - times[i - 1], c.spacing) << i;
    }
  }
}

// The jq recipes of the README's Check section: each "# ..." comment of its code block with
// the command under it.
std::vector<std::pair<std::string, std::string>> readmeRecipes() {
  std::ifstream in(VEXLOR_SOURCE_DIR "/README.md", std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> recipes;
  const size_t section = readme.find("\n### Check\n");
  // Without the section the list stays empty, and the test fails when it compares the number of
  // recipes.
  if (section == std::string::npos) return recipes;
  const size_t begin = readme.find("\n```\n", section);
  // The fence with its two newlines is 5 characters, so the search for the closing one starts
  // right behind the opening one. The results of both searches are tested together on the next
  // line, before either is used.
  const size_t end = readme.find("\n```\n", begin + 5);
  if (begin == std::string::npos || end == std::string::npos) return recipes;
  // The length takes in the newline that ends the last command line. With the fences found at 100
  // and 150, the text is the 46 characters from 105 to 150.
  for (const std::string& line : linesOf(readme.substr(begin + 5, end - begin - 4))) {
    // A "# " line opens a recipe and the lines after it are joined to its command, so a command
    // may span several lines. Blank lines and anything ahead of the first title are skipped.
    if (line.starts_with("# ")) {
      recipes.emplace_back(line.substr(2), "");
    } else if (!line.empty() && !recipes.empty()) {
      recipes.back().second += line + "\n";
    }
  }
  return recipes;
}

TEST(Check, TheReadmesJqRecipesOverACrawl) {
  ASSERT_EQ(access("/usr/bin/jq", X_OK), 0) << "jq is missing: ./scripts/setup installs it";
  const CountingSite other([](const CountingSite&) -> CountingSite::Site {
    return {{"/lib.js", file("text/javascript")}, {"/big.png", file("image/png")}};
  });
  const CountingSite site([&](const CountingSite&) -> CountingSite::Site {
    return {
        {"/", page("<img src=\"/logo.png\"><script src=\"" + other.origin() +
                   "/lib.js\"></script><a href=\"/gallery.html\">g</a>")},
        {"/gallery.html",
         page("<img src=\"/img/ok.png\"><img src=\"/img/broken.png\"><img srcset=\"" +
              other.origin() +
              "/big.png 2x\"><link rel=\"stylesheet\" href=\"/missing.css\">"
              "<img src=\"data:image/png;base64,AAAA\"><a href=\"/missing.html\">m</a>"
              "<a href=\"/\">home</a>")},
        {"/logo.png", file("image/png")},
        {"/img/ok.png", file("image/png")},
        {"/robots.txt", status("404 Not Found")},
    };
  });
  const std::string otherHost = other.origin().substr(std::string("http://").size());
  // The keys must equal the titles in the README word for word, so a change there needs one here.
  // {site} stands for the site's origin, whose port differs between runs. The lines of each entry
  // must be in sorted order, as the output is sorted before the comparison.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"broken images of a site: the page, the image and its status",
       {"{site}/gallery.html\t{site}/img/broken.png\t404"}},
      {"the third-party hosts each page loads",
       {"{site}/\t" + otherHost, "{site}/gallery.html\t" + otherHost}},
      {"pages that link to a missing page: the page that first linked it, the page, its status",
       {"{site}/gallery.html\t{site}/missing.html\t404"}},
  };
  const std::vector<std::pair<std::string, std::string>> recipes = readmeRecipes();
  ASSERT_EQ(recipes.size(), expected.size());
  for (const auto& [title, command] : recipes) {
    SCOPED_TRACE(title + "\n" + command);
    // The replacement below looks for exactly this beginning. A command written otherwise would
    // not be turned into a call of the built program.
    ASSERT_TRUE(command.starts_with("vexlor -j ")) << command;
    ASSERT_EQ(expected.count(title), 1u);
    ProcessOptions options;
    // The spaces around the example host are part of the search text, so it is replaced only as a
    // separate argument that has something after it.
    const std::string run = replaceAll(replaceAll(command, "vexlor -j ", vexlorBinary() + " -j "),
                                       " www.example.com ", " " + site.origin() + "/ ");
    // Without pipefail the shell would return the exit code of the last command in the pipe, and
    // the program's own code 2 would be lost behind a jq that succeeds.
    options.arguments = {"-c", "set -o pipefail; " + run};
    options.environment["LC_ALL"] = "C";
    options.closeStandardInputAtOnce = true;
    const ProcessResult result = runProcess("/bin/bash", options);
    // The crawls hold a broken image, a missing page and style sheet: vexlor's exit code 2.
    EXPECT_EQ(result.exitCode, 2) << result.standardError;
    std::vector<std::string> shown =
        linesOf(replaceAll(result.standardOutput, site.origin(), "{site}"));
    std::ranges::sort(shown);
    EXPECT_EQ(shown, expected.at(title)) << result.standardError;
  }
}

// Usage errors end with 1, apart from the 2 of a broken check, and print nothing on standard
// output. The message repeats the switch as it was typed.
TEST(Check, UsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string standardError;
  };
  // The value is compared with case, so LINKS is refused. An empty value after the equals sign is
  // an error too and does not count as plain --check.
  const std::vector<Case> cases = {
      {{"--check", "127.0.0.1:1/"},
       "vexlor: --check: the switch works only with -j, the JSON report\n"},
      {{"--check=links", "127.0.0.1:1/"},
       "vexlor: --check=links: the switch works only with -j, the JSON report\n"},
      {{"-j", "--check=x", "127.0.0.1:1/"},
       "vexlor: --check=x: the value must be links, such as --check=links, or none: --check\n"},
      {{"-j", "--check=", "127.0.0.1:1/"},
       "vexlor: --check=: the value must be links, such as --check=links, or none: --check\n"},
      {{"-j", "--check=LINKS", "127.0.0.1:1/"},
       "vexlor: --check=LINKS: the value must be links, such as --check=links, or none: "
       "--check\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const ProcessResult result = runVexlor(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.standardError);
  }
}

}  // namespace
}  // namespace vexlor::testing
