#include "report/json_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "base/shown_address.h"
#include "http/http_failures.h"
#include "report/json_report.h"
#include "report/page_summary.h"
#include "report/progress_shown.h"

namespace vexlor {

void jsonLineOfTarget(const JsonTarget& target, std::unique_ptr<HttpClient> client,
                      Progress* progress, const std::function<void(std::string_view)>& terminalHint,
                      ByteBuffer& line, bool& failed) {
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
  client->Disconnect();
  client.reset();
  {
    // The page's tree is let go before the line is made: the line keeps only the values.
    PageSummary page;
    try {
      page = summarizePage(std::move(pageText.text));
    } catch (const EOutOfMemory& caught) {
      // A page too large for memory ends only its own cycle, which reports the empty page.
      note(caught);
    }
    readPageForJson(page, report, progress);
  }
  report.error = failure;
  writeJsonLine(report, line);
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

void readTargets(const std::shared_ptr<RunState>& state) {
  try {
    for (;;) {
      {
        std::unique_lock lock(state->mutex);
        state->room.wait(
            lock, [&] { return state->stopped || state->taken < state->settings.parallel; });
        if (state->stopped) break;
      }
      std::optional<JsonTarget> target = state->seams.nextTarget();
      if (!target) break;
      {
        const std::lock_guard lock(state->mutex);
        target->index = state->nextIndex++;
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
  for (;;) {
    JsonTarget target;
    {
      std::unique_lock lock(state->mutex);
      state->work.wait(
          lock, [&] { return state->stopped || !state->waiting.empty() || state->readerDone; });
      if (state->stopped || state->waiting.empty()) break;
      target = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    try {
      bool failed = false;
      jsonLineOfTarget(target, state->seams.createClient(), progress, hint, line, failed);
      const std::lock_guard lock(state->output);
      if (!state->stopped) {
        if (state->showsCounts && state->seams.linesShareTheTerminal) {
          state->seams.progress->end();
        }
        state->seams.writeLine(line.view());
        ++state->done;
        if (failed) {
          state->anyFailed = true;
          ++state->failed;
        }
      }
    } catch (...) {
      state->stopWith(std::current_exception());
    }
    {
      const std::lock_guard lock(state->mutex);
      --state->taken;
    }
    state->room.notify_one();
  }
  state->threadEnded();
}

// Draws the run's counts on the status line about ten times a second until the run ends.
void showCounts(const std::shared_ptr<RunState>& state) {
  for (;;) {
    int64_t inFlight = 0;
    {
      std::unique_lock lock(state->mutex);
      if (state->changed.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return state->stopped || state->threadsRunning == 0; })) {
        return;
      }
      inFlight = state->taken - static_cast<int64_t>(state->waiting.size());
    }
    if (lockWithin(state->output, std::chrono::milliseconds(100))) {
      const std::lock_guard output(state->output, std::adopt_lock);
      if (!state->stopped) state->seams.progress->counted(state->done, state->failed, inFlight);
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
        state->seams.terminalHint(
            runSummary(state->done, state->failed, std::chrono::steady_clock::now() - started));
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  return state->anyFailed;
}

bool jsonRunLeftWorkersRunning() { return workersLeftRunning; }

}  // namespace vexlor
