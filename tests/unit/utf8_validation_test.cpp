/*
 * Runs checkUtf8, repairUtf8 and makeValidUtf8 over one table of valid and broken byte strings, so
 * that the three must agree on validity, repaired bytes and UTF-16 length. A separate case checks
 * the encoder appendUtf8 on its own. The last test compares the overload of checkUtf8 that also
 * reports a CR with the plain one, over prefixes of two filler texts.
 */
#include "base/utf8_validation.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlor {
namespace {

// Each maximal invalid subpart becomes one U+FFFD, as the WHATWG decoder replaces it, and the
// UTF-16 length counts what the text holds once repaired.
TEST(Utf8Validation, RepairsEachMaximalInvalidSubpartAndCountsUtf16Units) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string repaired;  // empty: valid as it is
    size_t units;
  };
  // U+FFFD takes three bytes in UTF-8 but one UTF-16 unit, so "a" + r is four bytes long and
  // counts as 2.
  const std::string r = "\xEF\xBF\xBD";
  // A code point above U+FFFF counts two units: the second row is 1 + 1 + 2 = 4. Where the second
  // byte cannot follow the first, as in E0 80 AF, no two bytes belong together and each gets its
  // own replacement. F0 9F could still begin a sequence, so those two bytes share one.
  const Case cases[] = {
      {"ascii", "plain <p>", "", 9},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "", 4},
      {"limits", "\xC2\x80\xDF\xBF\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "", 6},
      {"truncated two", "a\xC3", "a" + r, 2},
      {"truncated three", "\xE2\x82x", r + "x", 2},
      {"truncated four", "\xF0\x9F\x98", r, 1},
      {"truncated four, then a start", "\xF0\x9F\xC3\xA9", r + "\xC3\xA9", 2},
      {"overlong two", "\xC0\xAF", r + r, 2},
      {"overlong C1", "\xC1\xBF", r + r, 2},
      {"overlong three", "\xE0\x80\xAF", r + r + r, 3},
      {"overlong four", "\xF0\x8F\xBF\xBF", r + r + r + r, 4},
      {"surrogate", "\xED\xA0\x80", r + r + r, 3},
      {"surrogate pair", "\xED\xA0\x80\xED\xB0\x80", r + r + r + r + r + r, 6},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, 4},
      {"stray continuations", "\x80\xBF", r + r, 2},
      {"never a start", "\xF5\xF8\xFE\xFF", r + r + r + r, 4},
      {"five-byte form", "\xF8\x88\x80\x80\x80", r + r + r + r + r, 5},
      {"start then ascii", "\xC2 x", r + " x", 3},
      {"invalid inside a block of eight", "abcdefg\xFFhijklmno", "abcdefg" + r + "hijklmno", 16},
  };
  for (const Case& c : cases) {
    const Utf8Check check = checkUtf8(c.bytes);
    EXPECT_EQ(check.valid, c.repaired.empty()) << c.name;
    EXPECT_EQ(check.utf16Length, c.units) << c.name;
    const std::optional<std::string> repaired = repairUtf8(c.bytes);
    // A valid text yields no repaired copy, which value_or turns into the empty string that marks
    // such a row.
    EXPECT_EQ(repaired.value_or(""), c.repaired) << c.name;
    // makeValidUtf8 rewrites its argument, so it works on a copy and c.bytes stays intact for the
    // comparison below.
    std::string inPlace = c.bytes;
    EXPECT_EQ(makeValidUtf8(inPlace), c.units) << c.name;
    EXPECT_EQ(inPlace, c.repaired.empty() ? c.bytes : c.repaired) << c.name;
    if (repaired) {
      EXPECT_TRUE(checkUtf8(*repaired).valid) << c.name;
    }
  }
}

TEST(Utf8Validation, EncodesCodePoints) {
  std::string out;
  // appendUtf8 adds to the end of out, so the code points, one to four bytes long, build up a
  // single string.
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) appendUtf8(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8Validation, FindsACrWhereverItIsInTheSamePass) {
  // A CR at every position of texts that cross the 16- and 32-byte blocks, among ASCII,
  // sequences of every length and invalid bytes; the check itself is the plain one's.
  const std::string fillers[] = {
      std::string(70, 'a'),
      "ab\xC3\xA9" "cd\xE2\x82\xAC" + std::string(20, 'e') + "\xF0\x9F\x98\x80" +
          std::string(33, 'f') + "\xFF\xE2\x82g\xED\xA0\x80" + std::string(9, 'h'),
  };
  for (const std::string& filler : fillers) {
    // Taking every prefix also cuts the multi-byte sequences short, so truncated endings are
    // checked at many lengths.
    for (size_t length = 0; length <= filler.size(); ++length) {
      const std::string text = filler.substr(0, length);
      bool none = false;
      const Utf8Check plain = checkUtf8(text);
      const Utf8Check withCr = checkUtf8(text, none);
      EXPECT_FALSE(none) << length;
      EXPECT_EQ(withCr.valid, plain.valid);
      EXPECT_EQ(withCr.utf16Length, plain.utf16Length);
      for (size_t at = 0; at <= length; ++at) {
        SCOPED_TRACE(::testing::Message() << "length " << length << ", CR at " << at);
        const std::string withOne = text.substr(0, at) + "\r" + text.substr(at);
        bool sawCr = false;
        const Utf8Check check = checkUtf8(withOne, sawCr);
        EXPECT_TRUE(sawCr);
        // Compared with the plain check of the same text, not with the result for the text before
        // insertion: a CR between C3 and A9 splits a valid sequence and changes both validity and
        // length.
        EXPECT_EQ(check.valid, checkUtf8(withOne).valid);
        EXPECT_EQ(check.utf16Length, checkUtf8(withOne).utf16Length);
      }
    }
  }
}

}  // namespace
}  // namespace vexlor
