#include "report/json_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "base/shown_address.h"
#include "base/text.h"
#include "http/http_failures.h"
#include "report/json_report.h"
#include "report/page_summary.h"
#include "report/progress_shown.h"
#include "url/robots.h"
#include "url/url_parser.h"

namespace vexlor {
namespace {

// The bytes of a field value kept one byte a character.
std::string latin1Bytes(std::u16string_view text) {
  std::string bytes(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<char>(text[i] & 0xFF);
  return bytes;
}

// The addresses the page's a and area elements link to, as a crawl follows them: resolved
// against the page's base (its first base href, itself against the page's address), the
// fragment dropped, http and https only, each once, in document order.
void linksOfPage(const PageSummary& page, const std::string& pageUrl,
                 std::vector<std::string>& addresses) {
  std::optional<UrlRecord> base = parseUrl(pageUrl, nullptr);
  if (!base) return;
  if (page.baseHref) {
    if (std::optional<UrlRecord> href = parseUrl(*page.baseHref, &*base)) base = std::move(href);
  }
  std::unordered_set<std::string> listed;
  for (const std::string_view href : page.linkHrefs) {
    std::optional<UrlRecord> url = parseUrl(href, &*base);
    if (!url || (url->scheme != "http" && url->scheme != "https")) continue;
    url->fragment.reset();
    std::string address = url->serialize();
    if (listed.insert(address).second) addresses.push_back(std::move(address));
  }
}

}  // namespace

void jsonLineOfTarget(const JsonTarget& target, std::unique_ptr<HttpClient> client,
                      Progress* progress, const std::function<void(std::string_view)>& terminalHint,
                      ByteBuffer& line, bool& failed, CrawlLinks* crawl, size_t* lineBound,
                      const std::function<void(std::string_view)>* pieces) {
  // The first failure of the cycle is its error field, should the parse fail after the fetch.
  std::optional<JsonPageReport::Failure> failure;
  const auto note = [&](const Exception& caught) {
    failed = true;
    if (!failure) {
      failure = JsonPageReport::Failure{std::u16string(caught.kindName()), caught.message()};
    }
  };
  const std::u16string& url = target.address;
  client->HandleRedirects(target.followRedirects);
  client->UseTls(target.tls);
  // The page is read as a browser reads it: byte order mark, charset, <meta>, windows-1252.
  client->DecodeAsBrowser(true);
  // A crawl meets files that are no pages: their bodies are counted, not read.
  if (crawl) client->KeepHtmlBodiesOnly(true);
  PageText pageText;
  const auto started = std::chrono::steady_clock::now();
  try {
    const ProgressShown shown(progress);
    pageText = client->Get(url);
    // The report does not hide a chain cut at the most redirects followed (the text report
    // shows the last redirect's empty page without a word, as it always has).
    if (client->Details().redirectLimitReached) raise(HttpFailure::kTooManyRedirects);
  } catch (const Exception& caught) {
    note(caught);
    if (terminalHint && dynamic_cast<const EIdIOHandlerPropInvalid*>(&caught)) {
      terminalHint("https:// addresses need the switch -s");
    }
  }
  JsonPageReport report;
  const FetchDetails& details = client->Details();
  report.index = target.index;
  // The user's password is sent nowhere and shown nowhere, nor is one that a redirect gives.
  report.url = withPasswordMasked(url);
  report.finalUrl = withPasswordMasked(details.finalUrl);
  report.redirects = details.redirects;
  for (FollowedRedirect& redirect : report.redirects) {
    redirect.location = withPasswordMasked(redirect.location);
  }
  if (details.location) report.location = withPasswordMasked(*details.location);
  report.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  report.wireBytes = static_cast<int64_t>(details.receivedBytes);
  report.status = client->ResponseCode();
  report.statusLine = client->ResponseText();
  report.contentType = details.contentType;
  report.charset = details.charset;
  report.size = static_cast<int64_t>(pageText.utf16Length);
  report.pageBytes = details.bodyBytes;
  const bool page =
      !crawl ||
      isHtmlContentType(details.contentType
                            ? std::optional<std::string_view>(latin1Bytes(*details.contentType))
                            : std::nullopt);
  std::string finalUrl;
  if (crawl) {
    report.crawl = JsonPageReport::CrawlPlace{target.depth, target.foundOn};
    finalUrl = utf16ToUtf8(details.finalUrl);
    crawl->finalOrigin = crawlOriginOf(finalUrl);
    if (std::optional<UrlRecord> address = parseUrl(finalUrl, nullptr)) {
      address->fragment.reset();
      crawl->finalAddress = address->serialize();
    }
    // A file that is no page has its body's bytes as its size, and nothing else of it.
    if (!page) report.size = static_cast<int64_t>(details.bodyBytes);
  }
  client->Disconnect();
  client.reset();
  if (page) {
    // The page's tree is let go before the line is made: the line keeps only the values.
    PageSummary summary;
    try {
      summary = summarizePage(std::move(pageText.text), true, pageText.mayHoldCr);
    } catch (const EOutOfMemory& caught) {
      // A page too large for memory ends only its own cycle, which reports the empty page.
      note(caught);
    }
    readPageForJson(summary, report, progress);
    if (crawl && !failure) linksOfPage(summary, finalUrl, crawl->addresses);
  }
  report.error = failure;
  writeJsonLine(report, line, pieces);
  if (lineBound) *lineBound = reportLineBound(report.pageBytes);
}

std::string crawlOriginOf(std::string_view address) {
  const std::optional<UrlRecord> url = parseUrl(address, nullptr);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) return {};
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

std::string crawlSummaryLine(int64_t fetched, int64_t failed, int64_t leftOutByRobots,
                             int64_t leftOutByLimits) {
  return "crawl: " + std::to_string(fetched) + " pages fetched, " + std::to_string(failed) +
         " failed, " + std::to_string(leftOutByRobots) + " left out by robots.txt, " +
         std::to_string(leftOutByLimits) + " left out by --max-pages or --crawl=DEPTH";
}

std::string checkCountsOfSummary(int64_t checked, int64_t broken) {
  return ", " + std::to_string(checked) + " resources checked, " + std::to_string(broken) +
         " broken";
}

std::string checkSummaryLine(int64_t fetched, int64_t failed, int64_t checked, int64_t broken) {
  return "check: " + std::to_string(fetched) + " pages fetched, " + std::to_string(failed) +
         " failed" + checkCountsOfSummary(checked, broken);
}

namespace {

std::atomic<bool> workersLeftRunning{false};

// Takes `mutex` if it comes free within `wait`. (Tried again and again: the wait of a timed
// mutex is one that the thread sanitizer does not see, which would hide the races it finds.)
bool lockWithin(std::mutex& mutex, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!mutex.try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the run's threads share. Held by each of them, so that a worker left in the middle of a
// fetch when the run stops touches nothing that has gone.
struct RunState {
  RunState(const JsonRunSettings& s, const JsonRunSeams& m) : settings(s), seams(m) {}
  const JsonRunSettings settings;
  const JsonRunSeams seams;

  std::mutex mutex;  // guards what follows, up to `output`
  // Each waiter waits on its own condition, so that a page done wakes only the thread that
  // can go on: `room` the reader (a worker came free), `work` a worker (a target was read, or
  // the reader ended), `changed` the run's own thread and the status line (threads ended).
  std::condition_variable room;
  std::condition_variable work;
  std::condition_variable changed;
  std::deque<JsonTarget> waiting;  // read, not yet taken by a worker
  int taken = 0;                   // read and not yet done (waiting or in a worker)
  int threadsRunning = 0;
  uint64_t nextIndex = 0;
  bool readerDone = false;     // nothing more comes
  std::exception_ptr failure;  // the first failure that ended the run

  // A crawl. Its pages are found in the order of the pages that link them: what a page leaves
  // waits in `ended` until every page before it has left its own, so that the pages, their
  // indexes, depths and found_on are those of one page fetched after another, however many
  // are fetched at once.
  struct Ended {
    JsonTarget target;
    CrawlLinks links;
  };
  std::map<uint64_t, Ended> ended;
  uint64_t nextToFollow = 0;
  std::unordered_set<std::string> seen;  // addresses fetched or left out, serialised
  // Each origin's robots.txt policy; none while its robots.txt is being fetched.
  std::map<std::string, std::shared_ptr<const RobotsPolicy>> robots;
  int64_t leftOutByRobots = 0;
  int64_t leftOutByLimits = 0;

  // --check: every address checked in the run, by its url as the lines write it, each
  // requested once; the checks not yet taken by a worker, in the order asked; the counts.
  struct Check {
    std::string url;
    bool tls = false;
    bool done = false;
    CheckOutcome outcome;
  };
  std::unordered_map<std::string, std::shared_ptr<Check>> checks;
  std::deque<std::shared_ptr<Check>> checkJobs;
  // A worker waiting for its page's checks waits on its own condition: a check ended, or one
  // came to take.
  std::condition_variable checkChanged;
  int64_t checked = 0;
  int64_t broken = 0;

  std::atomic<bool> stopped{false};
  std::atomic<bool> anyFailed{false};
  // The run's counts, shown on the status line while more than one target is fetched at once.
  const bool showsCounts = settings.parallel > 1 && seams.progress != nullptr;
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> failed{0};
  // Held while a line is written, so that lines never interleave and an interrupt never cuts one.
  std::mutex output;

  void stopWith(std::exception_ptr caught) {
    {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::move(caught);
      stopped = true;
    }
    wakeAll();
  }

  void wakeAll() {
    checkChanged.notify_all();
    room.notify_all();
    work.notify_all();
    changed.notify_all();
  }

  void threadEnded() {
    {
      const std::lock_guard lock(mutex);
      --threadsRunning;
    }
    changed.notify_all();
  }
};

// The serialisation of an address without its fragment, as the crawl compares addresses; the
// address itself when it does not parse.
std::string serialised(const std::u16string& address) {
  std::string text = utf16ToUtf8(address);
  std::optional<UrlRecord> url = parseUrl(text, nullptr);
  if (!url) return text;
  url->fragment.reset();
  return url->serialize();
}

// The path and query of an address on `origin`, as robots.txt rules match them: from the
// address without its user information.
std::string robotsPathOf(const std::string& address, const std::string& origin) {
  std::optional<UrlRecord> url = parseUrl(address, nullptr);
  if (!url) return "/";
  url->username.clear();
  url->password.clear();
  return url->serialize().substr(origin.size());
}

// Follows the links of every page that has ended, in index order, as far as none before is
// still in flight: each address not seen yet becomes a page to fetch, or is left out. Called
// with the state's mutex held.
void followEndedPages(RunState& state) {
  const CrawlSettings& crawl = state.settings.crawl;
  for (auto next = state.ended.find(state.nextToFollow); next != state.ended.end();
       next = state.ended.find(state.nextToFollow)) {
    RunState::Ended page = std::move(next->second);
    state.ended.erase(next);
    ++state.nextToFollow;
    // The address a followed redirect ended at is not fetched again.
    if (!page.links.finalAddress.empty()) state.seen.insert(page.links.finalAddress);
    const std::string& origin =
        page.target.origin.empty() ? page.links.finalOrigin : page.target.origin;
    // Links are taken from a page whose final address is on the origin.
    if (origin.empty() || page.links.finalOrigin != origin) continue;
    // Looked up, never added: an entry stands for a robots.txt being fetched, which only
    // fetchRobotsOnce adds (a page that leads nowhere fetched none).
    std::shared_ptr<const RobotsPolicy> policy;
    if (crawl.robots) {
      const auto known = state.robots.find(origin);
      if (known != state.robots.end()) policy = known->second;
    }
    const std::u16string foundOn = withPasswordMasked(page.target.address);
    for (std::string& address : page.links.addresses) {
      if (crawlOriginOf(address) != origin || !state.seen.insert(address).second) continue;
      const uint64_t depth = page.target.depth + 1;
      if ((crawl.maxDepth && depth > *crawl.maxDepth) || state.nextIndex >= crawl.maxPages) {
        ++state.leftOutByLimits;
        continue;
      }
      if (policy) {
        if (!policy->allowed(robotsPathOf(address, origin))) {
          ++state.leftOutByRobots;
          continue;
        }
      }
      JsonTarget found;
      found.address = utf8ToUtf16(address);
      found.followRedirects = page.target.followRedirects;
      found.tls = page.target.tls;
      found.index = state.nextIndex++;
      found.depth = depth;
      found.foundOn = foundOn;
      found.origin = origin;
      state.waiting.push_back(std::move(found));
      ++state.taken;
    }
  }
}

// The policy of `origin`'s robots.txt, fetched by the first page that needs it and waited for
// by the others; none when the run stopped first.
void fetchRobotsOnce(RunState& state, const std::string& origin, const JsonTarget& page) {
  {
    std::unique_lock lock(state.mutex);
    const auto [known, first] = state.robots.try_emplace(origin);
    if (!first) {
      state.changed.wait(lock, [&] { return state.stopped || state.robots[origin] != nullptr; });
      return;
    }
  }
  std::unique_ptr<HttpClient> client = state.seams.createRobotsClient
                                           ? state.seams.createRobotsClient()
                                           : state.seams.createClient();
  client->HandleRedirects(true);
  client->UseTls(page.tls);
  client->DecodeAsBrowser(true);
  std::optional<int> status;
  std::string body;
  try {
    PageText text = client->Get(utf8ToUtf16(origin + "/robots.txt"));
    status = client->ResponseCode();
    body.assign(text.text.view().substr(0, std::min(text.text.size(), kRobotsMaxBytes)));
  } catch (const Exception& caught) {
    // A status received is the answer; a server that gave none was unreachable, and so is one
    // whose file is too long to read: no page is allowed on a guess.
    if (client->ResponseCode() > 0 && !dynamic_cast<const EIdPageTooLarge*>(&caught)) {
      status = client->ResponseCode();
    }
  }
  client->Disconnect();
  client.reset();
  // A response's status decides, and a 2xx body's rules for the run's product token; no
  // response at all is an unreachable server.
  const std::string_view token = robotsProductToken(state.seams.userAgent);
  auto policy = std::make_shared<const RobotsPolicy>(
      status ? RobotsPolicy::forResponse(*status, body, token) : RobotsPolicy::unreachable());
  {
    const std::lock_guard lock(state.mutex);
    state.robots[origin] = std::move(policy);
  }
  state.changed.notify_all();
}

// What a worker does for a page of a crawl once its line is written: fetches its origin's
// robots.txt when the page's links may lead to pages not fetched yet, then leaves its links
// and follows every ended page it can.
void pageOfCrawlEnded(RunState& state, JsonTarget target, CrawlLinks links) {
  const std::string origin = target.origin.empty() ? links.finalOrigin : target.origin;
  const CrawlSettings& crawl = state.settings.crawl;
  const bool leadsOn = !origin.empty() && links.finalOrigin == origin && !links.addresses.empty() &&
                       !(crawl.maxDepth && target.depth >= *crawl.maxDepth);
  if (leadsOn && crawl.robots) {
    bool known = false;
    bool full = false;
    {
      const std::lock_guard lock(state.mutex);
      const auto policy = state.robots.find(origin);
      known = policy != state.robots.end() && policy->second != nullptr;
      full = state.nextIndex >= crawl.maxPages;
    }
    if (!known && !full) fetchRobotsOnce(state, origin, target);
  }
  const std::lock_guard lock(state.mutex);
  // The final address of a followed redirect is fetched too.
  const uint64_t index = target.index;
  state.ended.emplace(index, RunState::Ended{std::move(target), std::move(links)});
  followEndedPages(state);
}

// Requests one address a page asked to check, on the calling worker, and lets the pages that
// wait for it know.
void runCheck(RunState& state, const std::shared_ptr<RunState::Check>& check) {
  CheckOutcome outcome;
  try {
    outcome = checkAddress(*state.seams.createClient(), check->url, check->tls);
  } catch (...) {
    state.stopWith(std::current_exception());
    return;
  }
  {
    const std::lock_guard lock(state.mutex);
    check->outcome = std::move(outcome);
    check->done = true;
    ++state.checked;
    if (check->outcome.broken) {
      ++state.broken;
      state.anyFailed = true;
    }
  }
  state.checkChanged.notify_all();
}

// The checks of a page's line: each distinct http or https address of its resources (and
// links) is asked of the run's checks, which request each once; the page's worker runs checks
// (its own and other pages') until its own have ended. Then the line is written again into
// `checkedLine`, each item with its check. In a crawl, an address on the crawled origin that
// its robots.txt forbids is not checked; no other origin's robots.txt is fetched.
void checkLine(RunState& state, const JsonTarget& target, const std::string& crawlOrigin,
               std::string_view line, size_t bound, ByteBuffer& checkedLine) {
  const CheckedItems items = checkedItemsOfLine(line, state.settings.check.links);
  // The check of each distinct url text of the line; none for one not checked.
  std::unordered_map<std::string_view, std::shared_ptr<RunState::Check>> ofUrl;
  struct Address {
    std::string_view urlJson;
    std::string url;
    bool onOrigin;
  };
  std::vector<Address> addresses;
  bool onOrigin = false;
  for (const CheckedItem& item : items.items) {
    if (!ofUrl.try_emplace(item.urlJson).second) continue;
    std::optional<std::string> url = urlOfJson(item.urlJson);
    if (!url || !isCheckedAddress(*url)) continue;
    const bool here = !crawlOrigin.empty() && crawlOriginOf(*url) == crawlOrigin;
    onOrigin = onOrigin || here;
    addresses.push_back({item.urlJson, std::move(*url), here});
  }
  std::shared_ptr<const RobotsPolicy> policy;
  if (onOrigin && state.settings.crawl.on && state.settings.crawl.robots) {
    bool known = false;
    {
      const std::lock_guard lock(state.mutex);
      const auto found = state.robots.find(crawlOrigin);
      known = found != state.robots.end() && found->second != nullptr;
    }
    if (!known) fetchRobotsOnce(state, crawlOrigin, target);
    const std::lock_guard lock(state.mutex);
    policy = state.robots[crawlOrigin];
  }
  std::vector<std::shared_ptr<RunState::Check>> mine;
  {
    const std::lock_guard lock(state.mutex);
    for (const Address& address : addresses) {
      if (policy && address.onOrigin && !policy->allowed(robotsPathOf(address.url, crawlOrigin))) {
        continue;
      }
      auto [known, fresh] = state.checks.try_emplace(address.url);
      if (fresh) {
        known->second = std::make_shared<RunState::Check>();
        known->second->url = address.url;
        known->second->tls = target.tls;
        state.checkJobs.push_back(known->second);
      }
      ofUrl[address.urlJson] = known->second;
      mine.push_back(known->second);
    }
  }
  state.work.notify_all();
  state.checkChanged.notify_all();
  {
    std::unique_lock lock(state.mutex);
    for (;;) {
      if (state.stopped) return;
      if (std::ranges::all_of(mine, [](const auto& check) { return check->done; })) break;
      if (!state.checkJobs.empty()) {
        const std::shared_ptr<RunState::Check> job = std::move(state.checkJobs.front());
        state.checkJobs.pop_front();
        lock.unlock();
        runCheck(state, job);
        lock.lock();
        continue;
      }
      state.checkChanged.wait(lock);
    }
  }
  // Each check's outcome stays as it is once done; it is read without the lock.
  writeLineWithChecks(
      line, items,
      [&ofUrl](std::string_view urlJson) -> const std::string* {
        const auto found = ofUrl.find(urlJson);
        if (found == ofUrl.end() || !found->second) return nullptr;
        return &found->second->outcome.json;
      },
      bound, checkedLine);
}

void readTargets(const std::shared_ptr<RunState>& state) {
  try {
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        state->room.wait(lock,
                         [&] { return state->stopped || state->taken < state->settings.parallel; });
        if (state->stopped) break;
      }
      std::optional<JsonTarget> target = state->seams.nextTarget();
      if (!target) break;
      {
        const std::lock_guard lock(state->mutex);
        target->index = state->nextIndex++;
        // A target is fetched however often it is given; a link to it is not.
        if (state->settings.crawl.on) state->seen.insert(serialised(target->address));
        state->waiting.push_back(std::move(*target));
        ++state->taken;
      }
      state->work.notify_one();
    }
  } catch (...) {
    state->stopWith(std::current_exception());
  }
  {
    const std::lock_guard lock(state->mutex);
    state->readerDone = true;
  }
  state->work.notify_all();
  state->threadEnded();
}

void runWorker(const std::shared_ptr<RunState>& state) {
  Progress* progress = state->settings.parallel == 1 ? state->seams.progress : nullptr;
  std::function<void(std::string_view)> hint;
  if (state->seams.terminalHint) {
    hint = [&state](std::string_view line) {
      const std::lock_guard lock(state->output);
      if (state->stopped) return;
      if (state->showsCounts) state->seams.progress->end();
      state->seams.terminalHint(line);
    };
  }
  // The worker's line, whose room each of its cycles reuses: a run of many pages touches fresh
  // memory only for the longest of its lines.
  ByteBuffer line;
  ByteBuffer checkedLine;  // with --check, the line with its checks
  const bool checks = state->settings.check.on;
  for (;;) {
    JsonTarget target;
    {
      std::unique_lock lock(state->mutex);
      // In a crawl the pages in flight may find more, and with --check they ask for checks
      // that any worker may run: a worker then ends once none is left.
      const bool more = state->settings.crawl.on || checks;
      state->work.wait(lock, [&] {
        return state->stopped || !state->waiting.empty() || !state->checkJobs.empty() ||
               (state->readerDone && (!more || state->taken == 0));
      });
      if (state->stopped) break;
      // The checks that pages in flight wait for go before a new page.
      if (!state->checkJobs.empty()) {
        const std::shared_ptr<RunState::Check> job = std::move(state->checkJobs.front());
        state->checkJobs.pop_front();
        lock.unlock();
        runCheck(*state, job);
        continue;
      }
      if (state->waiting.empty()) break;
      target = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    try {
      bool failed = false;
      CrawlLinks links;
      size_t bound = 0;
      // With one page in flight and no checks, a long line goes out in pieces as it is made,
      // under the output lock from its first piece to its end (the line is never cut); with
      // more pages in flight, or with the checks that are written into it, whole.
      std::unique_lock lock(state->output, std::defer_lock);
      bool begun = false;
      const std::function<void(std::string_view)> piece = [&](std::string_view bytes) {
        if (!lock.owns_lock()) {
          lock.lock();
          begun = !state->stopped;
          if (begun && state->showsCounts && state->seams.linesShareTheTerminal) {
            state->seams.progress->end();
          }
        }
        if (begun) state->seams.writeLinePiece(bytes);
      };
      const bool inPieces =
          state->settings.parallel == 1 && !checks && state->seams.writeLinePiece;
      jsonLineOfTarget(target, state->seams.createClient(), progress, hint, line, failed,
                       state->settings.crawl.on ? &links : nullptr, &bound,
                       inPieces ? &piece : nullptr);
      std::string_view written = line.view();
      bool followed = false;
      if (checks) {
        const std::string crawlOrigin = !state->settings.crawl.on ? std::string()
                                        : target.origin.empty()   ? links.finalOrigin
                                                                  : target.origin;
        const JsonTarget checkedTarget = target;
        // The pages the line links to are found while its checks go on.
        if (state->settings.crawl.on && !state->stopped) {
          pageOfCrawlEnded(*state, std::move(target), std::move(links));
          followed = true;
        }
        checkLine(*state, checkedTarget, crawlOrigin, line.view(), bound, checkedLine);
        written = checkedLine.view();
      }
      if (!lock.owns_lock()) lock.lock();
      if (begun || !state->stopped) {
        if (!begun && state->showsCounts && state->seams.linesShareTheTerminal) {
          state->seams.progress->end();
        }
        state->seams.writeLine(written);
        ++state->done;
        if (failed) {
          state->anyFailed = true;
          ++state->failed;
        }
      }
      if (state->settings.crawl.on && !state->stopped && !followed) {
        pageOfCrawlEnded(*state, std::move(target), std::move(links));
      }
    } catch (...) {
      state->stopWith(std::current_exception());
    }
    {
      const std::lock_guard lock(state->mutex);
      --state->taken;
    }
    // A page of a crawl may have left pages to fetch, or been the last one in flight: every
    // worker looks again.
    if (state->settings.crawl.on || checks) state->work.notify_all();
    state->room.notify_one();
  }
  state->threadEnded();
}

// Draws the run's counts on the status line about ten times a second until the run ends.
void showCounts(const std::shared_ptr<RunState>& state) {
  for (;;) {
    int64_t inFlight = 0;
    CheckCounts checks;
    {
      std::unique_lock lock(state->mutex);
      if (state->changed.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return state->stopped || state->threadsRunning == 0; })) {
        return;
      }
      inFlight = state->taken - static_cast<int64_t>(state->waiting.size());
      checks = CheckCounts{state->checked, state->broken};
    }
    if (lockWithin(state->output, std::chrono::milliseconds(100))) {
      const std::lock_guard output(state->output, std::adopt_lock);
      if (state->stopped) continue;
      if (state->settings.check.on) {
        state->seams.progress->countedWithChecks(state->done, state->failed, inFlight,
                                                 checks.checked, checks.broken);
      } else {
        state->seams.progress->counted(state->done, state->failed, inFlight);
      }
    }
  }
}

// The interrupt during a run: the handler only wakes a thread, which waits for the line being
// written (a second at most), then ends the program with the handling SIGINT had before.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  const char byte = 'i';
  [[maybe_unused]] const ssize_t written = write(interruptPipe[1], &byte, 1);
}

class InterruptWatch {
 public:
  explicit InterruptWatch(std::shared_ptr<RunState> state) : state_(std::move(state)) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    // An interrupt that the program's starter ignores stays ignored.
    if (current.sa_handler == SIG_IGN || pipe2(interruptPipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &before_);
    watching_ = true;
    thread_ = std::thread([this] { watch(); });
  }
  ~InterruptWatch() {
    if (!watching_) return;
    const char byte = 'e';
    [[maybe_unused]] const ssize_t written = write(interruptPipe[1], &byte, 1);
    thread_.join();
    sigaction(SIGINT, &before_, nullptr);
    close(interruptPipe[0]);
    close(interruptPipe[1]);
    interruptPipe[0] = interruptPipe[1] = -1;
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void watch() {
    for (;;) {
      char byte = 0;
      const ssize_t got = read(interruptPipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || byte == 'e') return;
      // Taken and kept: no line begins after this one, and none is cut.
      const bool locked = lockWithin(state_->output, std::chrono::milliseconds(800));
      sigaction(SIGINT, &before_, nullptr);
      ::raise(SIGINT);
      // A handler before the run's that returns lets the run end as a stopped one.
      {
        const std::lock_guard lock(state_->mutex);
        state_->stopped = true;
      }
      state_->wakeAll();
      if (locked) state_->output.unlock();
    }
  }

  std::shared_ptr<RunState> state_;
  struct sigaction before_ {};
  bool watching_ = false;
  std::thread thread_;
};

}  // namespace

bool runJsonTargets(const JsonRunSettings& settings, const JsonRunSeams& seams) {
  const auto state = std::make_shared<RunState>(settings, seams);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::thread counts;
  {
    const InterruptWatch watch(state);
    state->threadsRunning = settings.parallel + 1;
    threads.emplace_back([state] { readTargets(state); });
    for (int i = 0; i < settings.parallel; ++i) {
      threads.emplace_back([state] { runWorker(state); });
    }
    if (state->showsCounts) counts = std::thread([state] { showCounts(state); });
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->threadsRunning == 0 || state->stopped; });
    // A stopped run waits a moment for workers that are not in the middle of a fetch, and for
    // none that is: a closed output pipe ends the run at once.
    state->changed.wait_for(lock, std::chrono::milliseconds(50),
                            [&] { return state->threadsRunning == 0; });
    if (state->threadsRunning == 0) {
      lock.unlock();
      for (std::thread& thread : threads) thread.join();
    } else {
      lock.unlock();
      for (std::thread& thread : threads) thread.detach();
      workersLeftRunning = true;
    }
    if (counts.joinable()) counts.join();
  }
  std::exception_ptr failure;
  {
    const std::lock_guard lock(state->mutex);
    failure = state->failure;
  }
  if (state->showsCounts) {
    // A worker left in a fetch writes nothing after this.
    const bool locked = lockWithin(state->output, std::chrono::milliseconds(1000));
    state->stopped = true;
    if (locked) {
      const std::lock_guard output(state->output, std::adopt_lock);
      state->seams.progress->end();
      // A run that a closed output pipe or another failure ended says nothing more.
      if (!failure && state->seams.terminalHint) {
        CheckCounts checks;
        {
          const std::lock_guard lock(state->mutex);
          checks = CheckCounts{state->checked, state->broken};
        }
        state->seams.terminalHint(runSummary(state->done, state->failed,
                                             std::chrono::steady_clock::now() - started,
                                             settings.check.on ? &checks : nullptr));
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (settings.crawl.on && seams.crawlSummary) {
    const std::lock_guard lock(state->mutex);
    std::string summary = crawlSummaryLine(state->done, state->failed, state->leftOutByRobots,
                                           state->leftOutByLimits);
    if (settings.check.on) summary += checkCountsOfSummary(state->checked, state->broken);
    seams.crawlSummary(summary);
  } else if (settings.check.on && seams.crawlSummary) {
    const std::lock_guard lock(state->mutex);
    seams.crawlSummary(checkSummaryLine(state->done, state->failed, state->checked, state->broken));
  }
  return state->anyFailed;
}

bool jsonRunLeftWorkersRunning() { return workersLeftRunning; }

}  // namespace vexlor
