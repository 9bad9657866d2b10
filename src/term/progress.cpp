#include "term/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace vexlor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// What the interrupt handler needs to erase the line: plain values, readable in a handler.
volatile sig_atomic_t shownFd = -1;
volatile sig_atomic_t shownWidth = 0;

void writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n <= 0) return;  // a status line that cannot be written is simply not shown
    bytes += n;
    count -= static_cast<size_t>(n);
  }
}

// What SIGINT did before the status line took it, put back when the status line goes and
// when it has erased itself on an interrupt.
struct sigaction interruptBefore {};

void eraseOnInterrupt(int signalNumber) {
  const int fd = shownFd;
  // The terminal's own echo of Ctrl-C ("^C") stands after the line: it goes as well.
  int width = shownWidth > 0 ? shownWidth + 2 : 0;
  if (fd >= 0 && width > 0) {
    char blanks[64];
    for (char& c : blanks) c = ' ';
    writeAll(fd, "\r", 1);
    while (width > 0) {
      const int n = width < 64 ? width : 64;
      writeAll(fd, blanks, static_cast<size_t>(n));
      width -= n;
    }
    writeAll(fd, "\r", 1);
  }
  // Then the interrupt does what it did without a status line (by default: ends the program).
  sigaction(signalNumber, &interruptBefore, nullptr);
  raise(signalNumber);
}

// 1234567 as "1,234,567".
std::string grouped(uint64_t number) {
  const std::string digits = std::to_string(number);
  // Strings here are built by appending: inserting into one, as a text put before a string
  // does, trips GCC 12's false -Wrestrict at -O3.
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string rateText(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
  } else if (bytesPerSecond >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  }
  return text;
}

class StatusLine : public Progress {
 public:
  StatusLine(int fd, ProgressClock now) : fd_(fd), now_(std::move(now)) {
    shownFd = fd;
    struct sigaction action {};
    action.sa_handler = eraseOnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &interruptBefore);
  }
  ~StatusLine() override {
    end();
    sigaction(SIGINT, &interruptBefore, nullptr);
    shownFd = -1;
  }

  void begin() override {
    end();
    started_ = now_();
    nextDraw_ = started_ + kQuietStart;
    active_ = true;
  }

  void transferred(uint64_t received, uint64_t expected) override {
    if (!active_) return;
    const Clock::time_point now = now_();
    if (now < nextDraw_) return;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    std::string text =
        grouped(received) + " bytes received, " + rateText(static_cast<double>(received) / seconds);
    if (expected > 0) {
      const uint64_t share = received >= expected ? 100 : received * 100 / expected;
      text += ", ";
      text += std::to_string(share);
      text += '%';
    }
    draw(text, now);
  }

  void listed(std::u16string_view collection, int64_t done, int64_t total) override {
    if (!active_) return;
    const Clock::time_point now = now_();
    if (now < nextDraw_) return;
    std::string text;
    for (char16_t c : collection) text += c < 0x80 && c >= 0x20 ? static_cast<char>(c) : '?';
    text += ' ';
    text += grouped(static_cast<uint64_t>(done));
    text += " / ";
    text += grouped(static_cast<uint64_t>(total));
    draw(text, now);
  }

  void counted(int64_t done, int64_t failed, int64_t inFlight) override {
    drawCounts(done, failed, inFlight, nullptr);
  }

  void countedWithChecks(int64_t done, int64_t failed, int64_t inFlight, int64_t checked,
                         int64_t broken) override {
    const CheckCounts checks{checked, broken};
    drawCounts(done, failed, inFlight, &checks);
  }

  void drawCounts(int64_t done, int64_t failed, int64_t inFlight, const CheckCounts* checks) {
    const Clock::time_point now = now_();
    if (!runStarted_) {
      runStarted_ = true;
      runStart_ = now;
      nextRunDraw_ = now + kQuietStart;
    }
    if (now < nextRunDraw_) return;
    nextRunDraw_ = now + kRedrawInterval;
    const double seconds = std::chrono::duration<double>(now - runStart_).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(done) / seconds);
    std::string text = grouped(static_cast<uint64_t>(done));
    text += " pages done (";
    text += grouped(static_cast<uint64_t>(failed));
    text += " failed), ";
    text += grouped(static_cast<uint64_t>(inFlight));
    text += " in flight, ";
    if (checks != nullptr) {
      text += grouped(static_cast<uint64_t>(checks->checked));
      text += " resources checked (";
      text += grouped(static_cast<uint64_t>(checks->broken));
      text += " broken), ";
    }
    text += rate;
    text += " pages/s";
    draw(text, now);
  }

  void end() override {
    active_ = false;
    if (width_ == 0) return;
    std::string erase(width_ + 2, ' ');
    erase.front() = '\r';
    erase.back() = '\r';
    shownWidth = 0;
    width_ = 0;
    writeAll(fd_, erase.data(), erase.size());
  }

 private:
  void draw(std::string text, Clock::time_point now) {
    nextDraw_ = now + kRedrawInterval;
    // A line as wide as the terminal would wrap, and "\r" would then go back only to the start
    // of its last row.
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col) {
      text.resize(size.ws_col - 1u);
    }
    const size_t width = text.size();
    std::string bytes = "\r";
    bytes += text;
    if (width < width_) bytes.append(width_ - width, ' ');
    // The widest text drawn so far is what an erase must cover.
    width_ = std::max(width_, width);
    shownWidth = static_cast<sig_atomic_t>(width_);
    writeAll(fd_, bytes.data(), bytes.size());
  }

  int fd_;
  ProgressClock now_;
  bool active_ = false;
  Clock::time_point started_;
  Clock::time_point nextDraw_;
  size_t width_ = 0;  // columns the line covers on the terminal; 0 when nothing is shown
  bool runStarted_ = false;
  Clock::time_point runStart_;
  Clock::time_point nextRunDraw_;
};

}  // namespace

std::string runSummary(int64_t done, int64_t failed, std::chrono::nanoseconds taken,
                       const CheckCounts* checks) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(taken).count());
  std::string text = grouped(static_cast<uint64_t>(done));
  text += " pages done (";
  text += grouped(static_cast<uint64_t>(failed));
  text += " failed)";
  if (checks != nullptr) {
    text += ", ";
    text += grouped(static_cast<uint64_t>(checks->checked));
    text += " resources checked (";
    text += grouped(static_cast<uint64_t>(checks->broken));
    text += " broken)";
  }
  text += " in ";
  text += seconds;
  text += " s";
  return text;
}

std::unique_ptr<Progress> createStatusLine(int fd, ProgressClock now) {
  if (!now) now = [] { return Clock::now(); };
  return std::make_unique<StatusLine>(fd, std::move(now));
}

std::unique_ptr<Progress> createStatusLineIfTerminal(int fd) {
  if (!isatty(fd)) return nullptr;
  return createStatusLine(fd);
}

}  // namespace vexlor
