// --crawl through the built program against a small site on loopback whose structure is known:
// the pages fetched, their index, depth and found_on exactly as one page after another finds
// them (also when several are fetched at once), links that leave the origin, fragments, a base
// element, redirects inside the site with and without -r, files that are no pages, the bounds
// --max-pages and --crawl=DEPTH, the robots.txt answers that allow or forbid everything, the
// summary line, and the usage errors of the switches.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_server.h"
#include "support/loopback_socket.h"
#include "support/process_runner.h"
#include "support/report_schema.h"
#include "support/strings.h"

namespace vexlor::testing {
namespace {

struct Answer {
  std::string status = "200 OK";
  std::string contentType = "text/html; charset=utf-8";  // empty: no Content-Type field
  std::string body;
  std::string extraFields;
  bool closeWithoutAnswer = false;
};

// Answers each request with the answer its target maps to (404 for any other), one
// connection at a time, each closed after its answer; keeps the request targets in order.
class SiteServer : public LoopbackServer {
 public:
  using Site = std::map<std::string, Answer>;
  explicit SiteServer(std::function<Site(const SiteServer&)> site,
                      const std::string& address = "127.0.0.1")
      : LoopbackServer(address, 60000), address_(address) {
    site_ = site(*this);
    start();
  }
  ~SiteServer() override { stop(); }

  std::string origin() const { return "http://" + address_ + ":" + std::to_string(port()); }
  std::vector<std::string> targets() const {
    const std::lock_guard lock(mutex_);
    return targets_;
  }
  void replace(const std::string& target, Answer answer) {
    const std::lock_guard lock(mutex_);
    site_[target] = std::move(answer);
  }

 private:
  void handle(int fd) override {
    const std::string target = readRequestTarget(fd);
    Answer answer;
    {
      const std::lock_guard lock(mutex_);
      targets_.push_back(target);
      const auto found = site_.find(target);
      if (found != site_.end()) {
        answer = found->second;
      } else {
        answer.status = "404 Not Found";
        answer.body = "<a href=\"/never-from-404.html\">x</a>";
      }
    }
    if (!answer.closeWithoutAnswer) {
      std::string response = "HTTP/1.1 " + answer.status + "\r\n";
      if (!answer.contentType.empty()) response += "Content-Type: " + answer.contentType + "\r\n";
      response += answer.extraFields + "Content-Length: " + std::to_string(answer.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + answer.body;
      for (size_t sent = 0; sent < response.size();) {
        const ssize_t n = write(fd, response.data() + sent, response.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    close(fd);
  }

  std::string address_;
  mutable std::mutex mutex_;
  Site site_;
  std::vector<std::string> targets_;
};

Answer page(std::string body) {
  Answer answer;
  answer.body = std::move(body);
  return answer;
}

Answer status(std::string line) {
  Answer answer;
  answer.status = std::move(line);
  return answer;
}

Answer redirectTo(const std::string& location) {
  Answer answer;
  answer.status = "302 Found";
  answer.extraFields = "Location: " + location + "\r\n";
  return answer;
}

// A page of another origin, whose links lead on only there.
SiteServer::Site otherSite(const SiteServer&) {
  return {{"/x.html", page("<a href=\"/y.html\">y</a>")}, {"/robots.txt", status("404 Not Found")}};
}

// The site: "/" links to every kind of address; a, b, c and d lead deeper, with a cycle back to
// "/" and a base element in b; "/file.txt" is no page; "/redir" leads inside the site and
// "/away" to `other`.
SiteServer::Site theSite(const SiteServer& site, const std::string& other) {
  const std::string port = std::to_string(site.port());
  Answer text;
  text.contentType = "text/plain";
  text.body = "<a href=\"/never-from-text.html\">0123456789</a>";
  Answer upper = page("<a href=\"from-upper.html\">u</a>");
  upper.contentType = "Text/HTML";
  Answer bare = page("<a href=\"from-bare.html\">b</a>");
  bare.contentType.clear();
  return {
      {"/", page("<title>home</title><a href=\"a.html\">a</a><a href=\"b.html#frag\">b</a>"
                 "<a href=\"/#top\">top</a><a href=\"" +
                 other +
                 "/x.html\">other port</a>"
                 "<a href=\"http://127.0.0.2:" +
                 port +
                 "/y.html\">other host</a>"
                 "<a href=\"https://127.0.0.1:" +
                 port +
                 "/s.html\">other scheme</a>"
                 "<a href=\"mailto:x@y.invalid\">m</a><a href=\"javascript:void(0)\">j</a>"
                 "<map><area href=\"file.txt\"></map><a href=\"redir\">r</a>"
                 "<a href=\"away\">w</a><a href=\"upper\">u</a><a href=\"bare\">b</a>"
                 "<a>no href</a><a href=\"HTTP://127.0.0.1:" +
                 port + "/a.html#again\">a</a>")},
      {"/a.html",
       page("<a href=\"/\">home</a><a href=\"c.html\">c</a><a href=\"deep/d.html\">d</a>")},
      {"/b.html", page("<base href=\"/sub/\"><a href=\"e.html\">e</a><a href=\"a.html\">a</a>")},
      {"/c.html", page("<a href=\"a.html\">a</a><a href=\"./c.html\">me</a>")},
      {"/deep/d.html", page("<a href=\"../deep/e2.html\">e2</a>")},
      {"/deep/e2.html", page("end")},
      {"/sub/e.html", page("end")},
      {"/file.txt", text},
      {"/upper", upper},
      {"/bare", bare},
      {"/from-upper.html", page("end")},
      {"/from-bare.html", page("end")},
      {"/redir", redirectTo("/target.html")},
      {"/target.html", page("<a href=\"t2.html\">t2</a>")},
      {"/t2.html", page("end")},
      {"/away", redirectTo(other + "/x.html")},
      {"/robots.txt", status("404 Not Found")},
  };
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

std::string member(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "?";
  const size_t begin = at + key.size();
  size_t end = begin;
  if (line[begin] == '"') {
    end = line.find('"', begin + 1) + 1;
  } else {
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
  }
  return line.substr(begin, end - begin);
}

ProcessResult runVexlor(std::vector<std::string> arguments) {
  ProcessOptions options;
  options.arguments = std::move(arguments);
  options.closeStandardInputAtOnce = true;
  options.environment["LC_ALL"] = "C";
  return runProcess(vexlorBinary(), options);
}

// The lines of a run as "index depth url <- found_on", the site's origin as "{site}", in the
// order the lines came; checked valid against the schema on the way.
std::vector<std::string> crawled(const ProcessResult& result, const std::string& origin) {
  EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
  std::vector<std::string> shown;
  for (const std::string& line : linesOf(result.standardOutput)) {
    shown.push_back(replaceAll(member(line, "index") + " " + member(line, "depth") + " " +
                                   member(line, "url") + " <- " + member(line, "found_on"),
                               origin, "{site}"));
  }
  std::ranges::sort(shown, {}, [](const std::string& s) { return std::stoll(s); });
  return shown;
}

std::string summary(int fetched, int failed, int robots, int limits) {
  return "vexlor: crawl: " + std::to_string(fetched) + " pages fetched, " + std::to_string(failed) +
         " failed, " + std::to_string(robots) + " left out by robots.txt, " +
         std::to_string(limits) + " left out by --max-pages or --crawl=DEPTH\n";
}

struct CrawlCase {
  std::string name;
  std::vector<std::string> switches;
  std::vector<std::string> expected;  // "index depth url <- found_on"
  std::string summary;
  int exitCode;
};

const std::string kFromHome = " <- \"{site}/\"";

TEST(Crawl, PagesFoundInTheOrderOfOnePageAfterAnother) {
  const std::vector<std::string> levelOne = {
      "0 0 \"{site}/\" <- null",           "1 1 \"{site}/a.html\"" + kFromHome,
      "2 1 \"{site}/b.html\"" + kFromHome, "3 1 \"{site}/file.txt\"" + kFromHome,
      "4 1 \"{site}/redir\"" + kFromHome,  "5 1 \"{site}/away\"" + kFromHome,
      "6 1 \"{site}/upper\"" + kFromHome,  "7 1 \"{site}/bare\"" + kFromHome,
  };
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = levelOne;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<std::string> deeperWithoutRedirects = {
      "8 2 \"{site}/c.html\" <- \"{site}/a.html\"",
      "9 2 \"{site}/deep/d.html\" <- \"{site}/a.html\"",
      "10 2 \"{site}/sub/e.html\" <- \"{site}/b.html\"",
      "11 2 \"{site}/sub/a.html\" <- \"{site}/b.html\"",
      "12 2 \"{site}/from-upper.html\" <- \"{site}/upper\"",
      "13 2 \"{site}/from-bare.html\" <- \"{site}/bare\"",
      "14 3 \"{site}/deep/e2.html\" <- \"{site}/deep/d.html\"",
  };
  const std::vector<CrawlCase> cases = {
      // Without -r the redirects are lines of their own (failed, as a redirect not followed
      // is), and so is the 404 of /sub/a.html.
      {"unbounded", {"--crawl"}, with(deeperWithoutRedirects), summary(15, 3, 0, 0), 2},
      {"unbounded at once",
       {"--crawl", "--parallel=4"},
       with(deeperWithoutRedirects),
       summary(15, 3, 0, 0),
       2},
      // With -r the redirect inside the site is followed and its page's links taken; the one
      // that leaves the origin ends there.
      {"redirects followed",
       {"--crawl", "-r", "--parallel=3"},
       with({
           "8 2 \"{site}/c.html\" <- \"{site}/a.html\"",
           "9 2 \"{site}/deep/d.html\" <- \"{site}/a.html\"",
           "10 2 \"{site}/sub/e.html\" <- \"{site}/b.html\"",
           "11 2 \"{site}/sub/a.html\" <- \"{site}/b.html\"",
           "12 2 \"{site}/t2.html\" <- \"{site}/redir\"",
           "13 2 \"{site}/from-upper.html\" <- \"{site}/upper\"",
           "14 2 \"{site}/from-bare.html\" <- \"{site}/bare\"",
           "15 3 \"{site}/deep/e2.html\" <- \"{site}/deep/d.html\"",
       }),
       summary(16, 1, 0, 0),
       2},
      {"depth 1", {"--crawl=1", "--parallel=2"}, levelOne, summary(8, 2, 0, 6), 2},
      {"depth 0", {"--crawl=0"}, {"0 0 \"{site}/\" <- null"}, summary(1, 0, 0, 7), 0},
      {"at most 5 pages",
       {"--crawl", "--max-pages=5"},
       std::vector<std::string>(levelOne.begin(), levelOne.begin() + 5),
       summary(5, 1, 0, 7),
       2},
  };
  for (const CrawlCase& c : cases) {
    SCOPED_TRACE(c.name);
    SiteServer other(otherSite);
    SiteServer site([&](const SiteServer& s) { return theSite(s, other.origin()); });
    std::vector<std::string> arguments = {"-j"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    arguments.push_back(site.origin() + "/");
    const ProcessResult result = runVexlor(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardError, c.summary);
    EXPECT_EQ(crawled(result, site.origin()), c.expected);
    // Every page once, robots.txt once before the first page found by the crawl, nothing of
    // what a file, a 404 or another origin links to.
    std::vector<std::string> served = site.targets();
    std::map<std::string, int> times;
    for (const std::string& target : served) ++times[target];
    for (const auto& [target, count] : times) EXPECT_EQ(count, 1) << target;
    EXPECT_EQ(times.count("/never-from-text.html") + times.count("/never-from-404.html"), 0u);
    if (c.expected.size() > 1) {
      ASSERT_GE(served.size(), 2u);
      EXPECT_EQ(served[1], "/robots.txt");
    } else {
      EXPECT_EQ(times.count("/robots.txt"), 0u);
    }
    const bool redirected = std::ranges::find(c.switches, "-r") != c.switches.end();
    EXPECT_EQ(other.targets(),
              redirected ? std::vector<std::string>{"/x.html"} : std::vector<std::string>{});
  }
}

// A target whose page leads nowhere fetches no robots.txt; a later target of the same origin
// that has links fetches it then (the run once waited for it without end).
TEST(Crawl, ATargetWithoutLinksBeforeOneWithLinks) {
  SiteServer site([](const SiteServer&) -> SiteServer::Site {
    return {{"/empty.html", page("nothing")},
            {"/links.html", page("<a href=\"/found.html\">f</a>")},
            {"/found.html", page("end")},
            {"/robots.txt", status("404 Not Found")}};
  });
  const ProcessResult result =
      runVexlor({"-j", "--crawl", site.origin() + "/empty.html", site.origin() + "/links.html"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(crawled(result, site.origin()),
            (std::vector<std::string>{"0 0 \"{site}/empty.html\" <- null",
                                      "1 0 \"{site}/links.html\" <- null",
                                      "2 1 \"{site}/found.html\" <- \"{site}/links.html\""}));
  EXPECT_EQ(site.targets(),
            (std::vector<std::string>{"/empty.html", "/links.html", "/robots.txt", "/found.html"}));
}

TEST(Crawl, AFileThatIsNoPageIsOnlyCounted) {
  SiteServer other(otherSite);
  SiteServer site([&](const SiteServer& s) { return theSite(s, other.origin()); });
  const ProcessResult result = runVexlor({"-j", "--crawl=1", site.origin() + "/"});
  std::string file;
  for (const std::string& line : linesOf(result.standardOutput)) {
    if (line.find("/file.txt\"") != std::string::npos) file = line;
  }
  // The time taken is the one value that varies.
  const size_t ms = file.find("\"elapsed_ms\":");
  ASSERT_NE(ms, std::string::npos) << file;
  file.replace(ms, file.find(',', ms) - ms, "\"elapsed_ms\":{ms}");
  const std::string url = site.origin() + "/file.txt";
  EXPECT_EQ(file, R"({"index":3,"depth":1,"found_on":")" + site.origin() + R"(/","url":")" + url +
                      R"(","final_url":")" + url +
                      R"(","redirects":[],"location":null,"status":200,)"
                      R"("status_line":"HTTP/1.1 200 OK",)"
                      R"("content_type":"text/plain","charset":null,"size":46,"title":null,)"
                      R"("images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
                      R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
                      R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
                      R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)"
                      R"("resources":{"count":0,"items":[]},)"
                      R"("elapsed_ms":{ms},"wire_bytes":130,"error":null})");
}

struct RobotsCase {
  std::string name;
  Answer robots;
  std::vector<std::string> switches;
  size_t pages;  // lines of the run
  std::string summary;
  bool robotsRequested;
};

// What robots.txt answers decides for the pages found, never for the targets given.
TEST(Crawl, RobotsTxtAnswersAllowOrForbidTheFoundPages) {
  Answer refused;
  refused.status = "500 Internal Server Error";
  Answer unavailable;
  unavailable.status = "503 Service Unavailable";
  Answer gone;
  gone.status = "410 Gone";
  Answer cut;
  cut.closeWithoutAnswer = true;
  const auto robotsTxt = [](const std::string& text) {
    Answer answer = page(text);
    answer.contentType = "text/plain";
    return answer;
  };
  const Answer rules = robotsTxt("User-agent: *\nAllow: /\n");
  // The longest match decides; "*" and "$" in paths.
  const Answer disallows = robotsTxt(
      "User-agent: *\nDisallow: /deep/\nDisallow: /*.txt$\nAllow: /sub/e\nDisallow: /sub/\n");
  const Answer wildcards = robotsTxt("User-agent: *\nDisallow: /*.html$\nAllow: /a.html$\n");
  // The default User-Agent's product token is "Mozilla".
  const Answer byToken = robotsTxt("User-agent: Mozilla\nDisallow: /\n\nUser-agent: *\nAllow: /\n");
  // Only the first 500 KiB hold rules: a Disallow past them is not read. A file past 16 MiB is
  // not read at all.
  const Answer longFile = robotsTxt("User-agent: *\nDisallow: /deep/\n" +
                                    std::string(600 * 1024, '#') + "\nDisallow: /\n");
  const Answer hugeFile = robotsTxt("User-agent: *\nAllow: /\n" + std::string(17 << 20, '#'));
  const std::vector<RobotsCase> cases = {
      {"404 allows all", status("404 Not Found"), {}, 16, summary(16, 3, 0, 0), true},
      {"410 allows all", gone, {}, 16, summary(16, 3, 0, 0), true},
      {"200 with rules", rules, {}, 16, summary(16, 3, 0, 0), true},
      {"Disallow and Allow", disallows, {}, 12, summary(12, 2, 3, 0), true},
      {"wildcards", wildcards, {}, 8, summary(8, 2, 5, 0), true},
      {"the group of the product token", byToken, {}, 2, summary(2, 0, 7, 0), true},
      {"the group of another product token",
       byToken,
       {"--user-agent=Auditor/1.0"},
       16,
       summary(16, 3, 0, 0),
       true},
      {"500 forbids all", refused, {}, 2, summary(2, 0, 7, 0), true},
      {"503 forbids all", unavailable, {}, 2, summary(2, 0, 7, 0), true},
      {"no answer forbids all", cut, {}, 2, summary(2, 0, 7, 0), true},
      {"the rules of the first 500 KiB", longFile, {}, 14, summary(14, 3, 1, 0), true},
      {"a file past 16 MiB forbids all", hugeFile, {}, 2, summary(2, 0, 7, 0), true},
      {"--no-robots", refused, {"--no-robots"}, 16, summary(16, 3, 0, 0), false},
  };
  for (const RobotsCase& c : cases) {
    SCOPED_TRACE(c.name);
    SiteServer other(otherSite);
    SiteServer site([&](const SiteServer& s) { return theSite(s, other.origin()); });
    site.replace("/robots.txt", c.robots);
    // Two targets of the site: both fetched whatever robots.txt says, robots.txt once.
    std::vector<std::string> arguments = {"-j", "--crawl", "--parallel=2"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    arguments.push_back(site.origin() + "/");
    arguments.push_back(site.origin() + "/t2.html");
    const ProcessResult result = runVexlor(arguments);
    EXPECT_EQ(result.standardError, c.summary);
    EXPECT_EQ(linesOf(result.standardOutput).size(), c.pages);
    EXPECT_EQ(reportSchemaProblems(result.standardOutput), "");
    const std::vector<std::string> served = site.targets();
    EXPECT_EQ(std::ranges::count(served, "/robots.txt"), c.robotsRequested ? 1 : 0);
    EXPECT_EQ(std::ranges::count(served, "/t2.html"), 1);
  }
}

// Each origin's robots.txt is fetched once and decides for that origin alone; the crawl of
// each target stays on its own origin. A target's fragment is no part of its address: the link
// back to it is not followed.
TEST(Crawl, EachOriginHasItsOwnRobotsTxt) {
  SiteServer forbidding(otherSite);
  forbidding.replace("/robots.txt", status("500 Internal Server Error"));
  SiteServer allowing([](const SiteServer&) {
    return SiteServer::Site{{"/", page("<a href=\"/one\">1</a><a href=\"/two\">2</a>")},
                            {"/one", page("<a href=\"/\">home</a>")},
                            {"/two", page("end")}};
  });
  const ProcessResult result =
      runVexlor({"-j", "--crawl", "--parallel=3", forbidding.origin() + "/x.html",
                 allowing.origin() + "/#start", forbidding.origin() + "/x.html"});
  EXPECT_EQ(result.standardError, summary(5, 0, 1, 0));
  std::vector<std::string> urls;
  for (const std::string& line : linesOf(result.standardOutput)) {
    urls.push_back(member(line, "url"));
  }
  std::ranges::sort(urls);
  std::vector<std::string> expected = {
      "\"" + allowing.origin() + "/#start\"", "\"" + allowing.origin() + "/one\"",
      "\"" + allowing.origin() + "/two\"", "\"" + forbidding.origin() + "/x.html\"",
      "\"" + forbidding.origin() + "/x.html\""};
  std::ranges::sort(expected);
  EXPECT_EQ(urls, expected);
  EXPECT_EQ(std::ranges::count(forbidding.targets(), "/robots.txt"), 1);
  EXPECT_EQ(std::ranges::count(allowing.targets(), "/robots.txt"), 1);
  EXPECT_EQ(std::ranges::count(forbidding.targets(), "/y.html"), 0);
}

// A big site whose output pipe closes early: the run ends with exit code 1 and no summary.
TEST(Crawl, AClosedOutputPipeWritesNoSummary) {
  SiteServer site([](const SiteServer&) {
    SiteServer::Site pages;
    for (int i = 0; i < 400; ++i) {
      pages["/p" + std::to_string(i)] =
          page("<a href=\"p" + std::to_string(2 * i + 1) + "\">x</a><a href=\"p" +
               std::to_string(2 * i + 2) + "\">y</a>" + std::string(200, ' '));
    }
    return pages;
  });
  ProcessOptions options;
  options.arguments = {"-j", "--crawl", "--parallel=4", site.origin() + "/p0"};
  options.closeStandardInputAtOnce = true;
  options.closeStandardOutputAfter = 2000;
  const ProcessResult result = runProcess(vexlorBinary(), options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "");
}

TEST(Crawl, UsageErrorsOfTheSwitches) {
  const std::string depth =
      ": the value must be a depth from 0 to 1000000, such as --crawl=2, or none: --crawl\n";
  const std::string pages =
      ": the value must be a whole number from 1 to 1000000000, such as --max-pages=500\n";
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--crawl"}, "vexlor: --crawl: the switch works only with -j, the JSON report\n"},
      {{"--crawl=2", "-r"}, "vexlor: --crawl=2: the switch works only with -j, the JSON report\n"},
      {{"-j", "--crawl=-1"}, "vexlor: --crawl=-1" + depth},
      {{"-j", "--crawl=x"}, "vexlor: --crawl=x" + depth},
      {{"-j", "--crawl="}, "vexlor: --crawl=" + depth},
      {{"-j", "--crawl=1000001"}, "vexlor: --crawl=1000001" + depth},
      {{"-j", "--crawl", "--max-pages=0"}, "vexlor: --max-pages=0" + pages},
      {{"-j", "--crawl", "--max-pages=1000000001"}, "vexlor: --max-pages=1000000001" + pages},
      {{"-j", "--crawl", "--max-pages"}, "vexlor: --max-pages" + pages},
      {{"-j", "--max-pages=5"}, "vexlor: --max-pages=5: the switch works only with --crawl\n"},
      {{"-j", "--no-robots"}, "vexlor: --no-robots: the switch works only with --crawl\n"},
      {{"-j", "--crawl", "--no-robots=1"},
       "vexlor: --no-robots=1: the switch takes no value: --no-robots\n"},
      {{"-j", "--crawl=0", "--max-pages=1", "--no-robots"}, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    SiteServer site([](const SiteServer&) { return SiteServer::Site{{"/", page("x")}}; });
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(site.origin() + "/");
    const ProcessResult result = runVexlor(arguments);
    if (c.error.empty()) {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.standardError, summary(1, 0, 0, 0));
      EXPECT_EQ(linesOf(result.standardOutput).size(), 1u);
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.standardError, c.error);
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(site.connections(), 0);
    }
  }
}

}  // namespace
}  // namespace vexlor::testing
