// Memory running out, each in a forked child whose address space is capped: the failure is
// reported and nothing is kept. A child process puts these beside the end-to-end tests.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "http/charset.h"
#include "report/page_summary.h"
#include "support/address_space.h"
#include "support/slow_test.h"

namespace vexlor {
namespace {

using testing::addressSpaceInUse;
using testing::childExitsWithZero;
using testing::kUnderAddressSanitizer;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A conversion whose text cannot be allocated fails with bad_alloc between opening and closing
// its descriptor; the descriptor must be closed all the same, so that failing again and again
// keeps no memory.
VEXLOR_SLOW_TEST(IconvConverterTest, ClosesItsDescriptorWhenMemoryRunsOut) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "an address space limit breaks the sanitizer";
  EXPECT_TRUE(childExitsWithZero([] {
    // Shift_JIS goes through iconv's loop; its text takes twice the body's bytes.
    const std::string body(32u << 20, 'a');
    if (decodeBody("a", "Shift_JIS").text.view() != "a") return 10;
    const rlimit limit{addressSpaceInUse() + (16u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 11;
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 500; ++i) {
      try {
        decodeBody(body, "Shift_JIS");
        return 12;  // the text should not have fitted
      } catch (const std::bad_alloc&) {
      }
    }
    const auto grown = static_cast<ptrdiff_t>(mallinfo2().uordblks - before);
    return grown < 16 * 1024 ? 0 : 13;
  }));
}

VEXLOR_SLOW_TEST(PageSummaryHostileTest, MemoryRunningOutWhileParsingIsAFailure) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "an address space limit breaks the sanitizer";
  // In a child process whose address space is capped a little above what the page text
  // needs, so that the parser's tree cannot fit: the summary must raise its failure, not
  // crash and not leave the parser half-way.
  EXPECT_TRUE(childExitsWithZero([] {
    // The page in UTF-8, as the client hands it over: the summary takes it without a copy.
    ByteBuffer page = bytesOf(repeat("<div><img src=a>text</div>", 1'500'000));
    const rlimit limit{addressSpaceInUse() + (64u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
    try {
      summarizePage(std::move(page));
      return 12;
    } catch (const EOutOfMemory& failure) {
      const bool expected = failure.message() == u"Out of memory.";
      // Nothing is kept: a page that fits is summarized next.
      return expected && summarizePage(bytesOf("<title>small</title>")).title == "small" ? 0 : 13;
    } catch (...) {
      return 14;
    }
  }));
}

}  // namespace
}  // namespace vexlor
