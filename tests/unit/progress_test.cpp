// The status line: what it shows, when it is drawn, and how it is erased, on a clock of the
// test's own (no waiting) and a pipe in place of the terminal.
#include "term/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace vexlor {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What erasing a line of `width` columns writes: a carriage return, blanks over the line, a
// carriage return. (Appended, not added: GCC 12 at -O3 warns falsely of a text put before.)
std::string erasing(size_t width) {
  std::string bytes(1, '\r');
  bytes.append(width, ' ');
  bytes += '\r';
  return bytes;
}

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    line_ = createStatusLine(pipe_[1], [this] { return now_; });
  }
  void TearDown() override {
    line_.reset();
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // What was written since the last call.
  std::string written() {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  void at(int ms) { now_ = start_ + milliseconds(ms); }

  int pipe_[2] = {-1, -1};
  Clock::time_point start_ = Clock::now();
  Clock::time_point now_ = start_;
  std::unique_ptr<Progress> line_;
};

TEST_F(StatusLineTest, FetchShowsAfterASecondAtMostTenTimesASecondAndIsErased) {
  line_->begin();
  at(999);
  line_->transferred(500000, 1000000);
  EXPECT_EQ(written(), "") << "nothing in the first second";
  at(1000);
  line_->transferred(1234567, 2469134);
  EXPECT_EQ(written(), "\r1,234,567 bytes received, 1.2 MB/s, 50%");
  at(1099);
  line_->transferred(1300000, 2469134);
  EXPECT_EQ(written(), "") << "no redraw within a tenth of a second";
  at(1100);
  line_->transferred(1300000, 0);  // the length is no longer known: no share
  // The shorter text is followed by blanks over the rest of the longer one.
  EXPECT_EQ(written(), std::string("\r1,300,000 bytes received, 1.2 MB/s").append(5, ' '));
  line_->end();
  EXPECT_EQ(written(), erasing(39));
  line_->transferred(1400000, 0);
  EXPECT_EQ(written(), "") << "after its end, the work shows nothing";
  line_->end();
  EXPECT_EQ(written(), "") << "nothing to erase";
}

TEST_F(StatusLineTest, RatesAndShares) {
  struct Case {
    uint64_t received;
    uint64_t expected;
    int atMs;
    const char* text;
  };
  const Case cases[] = {
      {500, 0, 2000, "\r500 bytes received, 250 B/s"},
      {3000, 6000, 2000, "\r3,000 bytes received, 1.5 kB/s, 50%"},
      {20000000, 20000000, 4000, "\r20,000,000 bytes received, 5.0 MB/s, 100%"},
      {999, 1000, 1000, "\r999 bytes received, 999 B/s, 99%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    at(0);
    line_->begin();
    at(c.atMs);
    line_->transferred(c.received, c.expected);
    const std::string drawn = written();
    EXPECT_EQ(drawn, c.text);
    line_->end();
    EXPECT_EQ(written(), erasing(drawn.size() - 1));
  }
}

TEST_F(StatusLineTest, ListingShowsTheCollectionAndHowFar) {
  line_->begin();
  at(500);
  line_->listed(u"images", 500, 10000);
  EXPECT_EQ(written(), "");
  at(1001);
  line_->listed(u"images", 2345, 10000);
  EXPECT_EQ(written(), "\rimages 2,345 / 10,000");
  // A new piece of work erases what the last one showed and starts its own quiet second.
  line_->begin();
  EXPECT_EQ(written(), erasing(21));
  at(1500);
  line_->listed(u"scripts", 1, 2);
  EXPECT_EQ(written(), "");
}

// The counts of a run of many targets at once: quiet in the run's first second, then at most
// ten times a second, erased by end and drawn again by the next count.
TEST_F(StatusLineTest, RunCountsShowPagesDoneFailedInFlightAndTheRate) {
  line_->counted(0, 0, 8);
  at(999);
  line_->counted(10, 1, 8);
  EXPECT_EQ(written(), "") << "nothing in the run's first second";
  at(2000);
  line_->counted(1234, 5, 16);
  EXPECT_EQ(written(), "\r1,234 pages done (5 failed), 16 in flight, 617.0 pages/s");
  at(2050);
  line_->counted(1300, 5, 16);
  EXPECT_EQ(written(), "") << "no redraw within a tenth of a second";
  line_->end();
  EXPECT_EQ(written(), erasing(56));
  at(2100);
  line_->counted(1400, 5, 3);
  EXPECT_EQ(written(), "\r1,400 pages done (5 failed), 3 in flight, 666.7 pages/s");
}

// With --check the counts hold the resources checked and the broken ones too.
TEST_F(StatusLineTest, RunCountsWithChecks) {
  line_->countedWithChecks(0, 0, 8, 0, 0);
  at(2000);
  line_->countedWithChecks(1234, 5, 16, 12000, 7);
  EXPECT_EQ(written(),
            "\r1,234 pages done (5 failed), 16 in flight, 12,000 resources checked (7 broken), "
            "617.0 pages/s");
}

TEST(RunSummary, PagesDoneFailedAndTheTimeTaken) {
  EXPECT_EQ(runSummary(12345, 3, std::chrono::milliseconds(61234)),
            "12,345 pages done (3 failed) in 61.2 s");
  EXPECT_EQ(runSummary(0, 0, std::chrono::nanoseconds(0)), "0 pages done (0 failed) in 0.0 s");
  const CheckCounts checks{40000, 12};
  EXPECT_EQ(runSummary(12345, 3, std::chrono::milliseconds(61234), &checks),
            "12,345 pages done (3 failed), 40,000 resources checked (12 broken) in 61.2 s");
}

}  // namespace
}  // namespace vexlor
