/*
 * Opens converters between pairs of character sets and checks three things: the unit width read
 * from the source set's name, the replacement of characters the target lacks, and the ownership of
 * the descriptor. The target set is the first constructor argument and the source the second. A
 * failed opening shows only through isOpen(), so the tests assert it before they convert.
 */
#include "base/iconv_converter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <new>
#include <string>

#include "http/charset.h"

namespace vexlor {
namespace {

TEST(IconvConverterTest, MeasuresTheUnitsOfTheSourceSet) {
  // The width is that of a code unit, not of a character: multibyte sets such as Shift_JIS and
  // UTF-8 count as 1.
  const std::pair<const char*, size_t> sets[] = {
      {"UTF-16LE", 2},  {"UTF-16BE", 2},    {"UTF-16", 2},       {"UCS-2", 2},      {"UCS-2BE", 2},
      {"UTF-32LE", 4},  {"UTF-32", 4},      {"UCS-4", 4},        {"ISO-8859-1", 1}, {"UTF-8", 1},
      {"Shift_JIS", 1}, {"ISO-2022-JP", 1}, {"windows-1252", 1},
  };
  for (const auto& [name, width] : sets) {
    SCOPED_TRACE(name);
    IconvConverter converter(nativeUtf16(), name);
    ASSERT_TRUE(converter.isOpen());
    EXPECT_EQ(converter.sourceUnitWidth(), width);
  }
  EXPECT_FALSE(IconvConverter(nativeUtf16(), "no-such-set").isOpen());
}

// The console's direction: a character the target set cannot hold is one replacement, however
// many UTF-8 bytes it takes.
TEST(IconvConverterTest, ReplacesWholeUtf8SequencesTheTargetCannotHold) {
  IconvConverter converter("ANSI_X3.4-1968", "UTF-8");
  ASSERT_TRUE(converter.isOpen());
  std::string out;
  // Replacing characters still counts as success.
  EXPECT_TRUE(
      converter.convert<char>("a\xC3\xA9"
                              "b\xE2\x82\xAC"
                              "c\xF0\x9F\x98\x80"
                              "d",
                              {.utf8 = true}, "?", out));
  EXPECT_EQ(out, "a?b?c?d");
}

TEST(IconvConverterTest, OwnsItsDescriptorAcrossMoves) {
  IconvConverter first(nativeUtf16(), "KOI8-R");
  IconvConverter second(std::move(first));
  // A moved-from converter reads as closed, and the move assignment below opens it again.
  EXPECT_FALSE(first.isOpen());
  ASSERT_TRUE(second.isOpen());
  first = std::move(second);
  EXPECT_TRUE(first.isOpen());
  std::u16string out;
  EXPECT_TRUE(first.convert<char16_t>("\xC1", {}, u"\uFFFD", out));
  EXPECT_EQ(out, u"\u0430");
}

}  // namespace
}  // namespace vexlor
