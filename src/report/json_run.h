// The JSON report's run over a list of targets: up to N targets fetched and reported at once,
// each on a worker thread of its own with its own HTTP client, each line written whole as its
// cycle ends. The targets are read only as far as a worker is free to take one, so memory stays
// bounded by the pages in flight however long the list is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_vector.h"
#include "http/http_client.h"
#include "report/json_check.h"
#include "term/progress.h"

namespace vexlor {

// What the switches ask of the connections to each host: at most `perHost` at a time, and
// `delay` between the starts of two requests to one host. The client factory hands these on to
// whatever shares connections between the run's clients.
struct PerHostSettings {
  int perHost = 6;
  std::chrono::nanoseconds delay{0};
};

// What --crawl asks: from each target, the pages its links lead to on its origin.
struct CrawlSettings {
  bool on = false;
  std::optional<uint64_t> maxDepth;  // none: no bound
  uint64_t maxPages = 10'000;        // pages of the run, targets counted, past which none is found
  bool robots = true;                // whether each origin's robots.txt is obeyed
};

struct JsonRunSettings {
  int parallel = 1;  // targets fetched at once
  PerHostSettings hosts;
  CrawlSettings crawl;
  CheckSettings check;
};

// One target as the run hands it to a worker.
struct JsonTarget {
  std::u16string address;  // the address fetched, its scheme given ("http://" put in front)
  bool followRedirects = false;
  bool tls = false;
  uint64_t index = 0;  // its place in the run, from 0
  // In a crawl: the links that lead from a target to the page, and the address requested for
  // the page whose link was followed (none for a target).
  uint64_t depth = 0;
  std::optional<std::u16string> foundOn;
  // In a crawl: the origin the page was found on (scheme, host and port: "http://a.b:8080");
  // empty for a target, whose origin is that of its final address.
  std::string origin;
};

// What a page of a crawl leaves for the next pages: the origin of its final address (empty when
// it is no http or https address), and the addresses its a and area elements link to, resolved
// against its base, serialised without fragment, http and https only, in document order.
struct CrawlLinks {
  std::string finalOrigin;
  std::string finalAddress;  // serialised without fragment; empty when it does not parse
  std::vector<std::string> addresses;
};

struct JsonRunSeams {
  // The next target, or none at the end of the targets. Called on one thread at a time, and only
  // once a worker is free to take it (with one worker: after the line before has been written).
  // May write to the console (a prompt, the help screen).
  std::function<std::optional<JsonTarget>()> nextTarget;
  // A new HTTP client for one target; called on the worker threads.
  std::function<std::unique_ptr<HttpClient>()> createClient;
  // A new HTTP client for a robots.txt, which reads at most kRobotsMaxBytes bytes of a body
  // (none: createClient's).
  std::function<std::unique_ptr<HttpClient>()> createRobotsClient;
  // Writes the summary line of a crawl that ended (none: none is written).
  std::function<void(std::string_view)> crawlSummary;
  // The User-Agent of the run's requests, whose product token picks a robots.txt's rules.
  std::string userAgent;
  // Writes one whole line of the report; called under the run's output lock.
  std::function<void(std::string_view)> writeLine;
  // Writes the next bytes of a line, which writeLine then ends, when a long line goes out in
  // pieces as it is made (one target at a time); called under the run's output lock. None:
  // every line goes to writeLine whole.
  std::function<void(std::string_view)> writeLinePiece;
  // A line for the person at the terminal (none: nothing is shown); called under the output lock.
  std::function<void(std::string_view)> terminalHint;
  // Shown the progress of each fetch and listing when one target is fetched at a time; with
  // more, the counts of the run (see `Progress::counted`), and at its end `terminalHint` gets
  // the run's summary. None: nothing is shown.
  Progress* progress = nullptr;
  // Whether the lines go to the terminal that shows the status line, which is then erased
  // before each line.
  bool linesShareTheTerminal = false;
};

// The line of one target: fetched with `client`, decoded, parsed and made into the report's
// object. A failure the cycle survives (the fetch's, or a page too large for memory) is its
// error field and sets `failed`; any other passes on. With `crawl` the line carries the
// target's depth and found_on, a response that is no HTML page is only counted, and `crawl`
// gets the page's links. With `lineBound`, it gets the most bytes the line may hold. With
// `pieces`, a long line's first bytes may go to it before the line ends, and `line` holds the
// rest (writeJsonLine).
void jsonLineOfTarget(const JsonTarget& target, std::unique_ptr<HttpClient> client,
                      Progress* progress, const std::function<void(std::string_view)>& terminalHint,
                      ByteBuffer& line, bool& failed, CrawlLinks* crawl = nullptr,
                      size_t* lineBound = nullptr,
                      const std::function<void(std::string_view)>* pieces = nullptr);

// The origin of an http or https address ("https://h:8443"; the port only when not the
// scheme's default); empty for any other.
std::string crawlOriginOf(std::string_view address);

// The summary line of a crawl.
std::string crawlSummaryLine(int64_t fetched, int64_t failed, int64_t leftOutByRobots,
                             int64_t leftOutByLimits);
// What a run with --check adds to it ("crawl: ..., 40 resources checked, 2 broken"), and the
// summary line of a run with --check that is no crawl.
std::string checkCountsOfSummary(int64_t checked, int64_t broken);
std::string checkSummaryLine(int64_t fetched, int64_t failed, int64_t checked, int64_t broken);

// Runs every target that `nextTarget` gives, `settings.parallel` at a time. Gives back whether
// any target's line carries an error. A failure that ends the run (a line that cannot be
// written, input that cannot be read) stops every worker from writing more and is raised again
// here once the run has stopped; a closed output pipe ends it at once, without waiting for
// fetches in flight. An interrupt (SIGINT) during the run ends the program as it would without
// the run, within a second, but never in the middle of a line.
bool runJsonTargets(const JsonRunSettings& settings, const JsonRunSeams& seams);

// Whether a run stopped by a failure left workers in the middle of a fetch; the program then
// ends without waiting for them (and without running its static destructors).
bool jsonRunLeftWorkersRunning();

}  // namespace vexlor
