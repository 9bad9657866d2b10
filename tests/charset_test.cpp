#include "platform/charset.h"

#include <gtest/gtest.h>

namespace vexlor {
namespace {

struct CharsetChoice {
  const char* contentType;  // nullptr: no Content-Type header
  std::string body;
  const char* expected;
};

TEST(CharsetTest, ChoosesTheCharset) {
  const CharsetChoice cases[] = {
      {nullptr, "x", ""},
      {"text/html", "<meta charset=utf-8>", "ISO-8859-1"},
      {"TEXT/HTML; Charset=UTF-8", "", "UTF-8"},
      {"text/html; charset=\"windows-1252\"", "", "windows-1252"},
      {"text/html; charset=\"we\\\"ird\"; charset=second", "", "we\"ird"},
      {"text/html; foo=bar; charset=koi8-r ", "", "koi8-r"},
      {"text/plain", "", "ISO-8859-1"},
      {"text/xml", "<?xml version='1.0' encoding='utf-8'?>", "us-ascii"},
      {"text/xml-external-parsed-entity", "", "us-ascii"},
      {"text/svg+xml", "", "us-ascii"},
      {"text/xml; charset=utf-8", "", "utf-8"},
      {"application/octet-stream", "", ""},
      {"application/json; charset=utf-8", "", "utf-8"},
      // XML media types: what the body names, never the parameter.
      {"application/xml; charset=iso-8859-2", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
       "UTF-16"},
      {"application/xml", "<?xml version='1.0' encoding = 'koi8-r' ?><a/>", "koi8-r"},
      {"application/xml", "<?xml version='1.0'?><a/>", ""},
      {"application/xml", "<a/>", ""},
      {"application/xml-dtd", "\xEF\xBB\xBF<!ELEMENT a ANY>", "UTF-8"},
      {"application/xml-external-parsed-entity", std::string("\xFE\xFF\0<", 4), "UTF-16BE"},
      {"image/svg+xml", std::string("\xFF\xFE<\0", 4), "UTF-16LE"},
      {"application/atom+xml", std::string("\0<\0?\0x\0m\0l", 10), "UTF-16BE"},
      {"application/rss+xml", std::string("<\0?\0x\0m\0l\0", 10), "UTF-16LE"},
      {"application/xml", std::string("\xFF\xFE\0\0", 4), "UTF-32LE"},
      {"application/xml", "<?xml version='1.0' encoding='bogus-name'?>", "bogus-name"},
  };
  for (const CharsetChoice& c : cases) {
    SCOPED_TRACE(c.contentType ? c.contentType : "(none)");
    const std::optional<std::string_view> contentType =
        c.contentType ? std::optional<std::string_view>(c.contentType) : std::nullopt;
    EXPECT_EQ(chooseCharset(contentType, c.body), c.expected);
  }
}

struct Decoding {
  const char* charset;
  std::string body;
  std::u16string expected;
};

TEST(CharsetTest, DecodesBodies) {
  const Decoding cases[] = {
      {"", "caf\xC3\xA9", u"caf\u00C3\u00A9"},
      {"ISO-8859-1", "caf\xC3\xA9", u"caf\u00C3\u00A9"},
      {"latin1", "\xFF", u"\u00FF"},
      {"us-ascii", "caf\xC3\xA9.", u"caf??."},
      {"US-ASCII", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"utf-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", u"caf\u00E9 \U0001F600"},
      {"UTF8", "a\xC3", u"a\uFFFD"},
      {"utf-8", "\xFF\xC3\x28", u"\uFFFD\uFFFD("},
      {"windows-1252", "\x80\x93", u"\u20AC\u201C"},
      {"ISO-8859-2", "\xB1", u"\u0105"},
      {"KOI8-R", "\xC1", u"\u0430"},
      {"Shift_JIS", "\x82\xA0", u"\u3042"},
      {"UTF-16LE", std::string("a\0\x3D\xD8\x00\xDE", 6), u"a\U0001F600"},
      {"UTF-16BE", std::string("\0a\0", 3), u"a\uFFFD"},
      {"UTF-16", std::string("\xFE\xFF\0a", 4), u"a"},
      {"windows-1253",
       "a\xAA"
       "b",
       u"a\uFFFDb"},
      // Names iconv does not know, or that must not reach it: one character per byte.
      {"no-such-charset", "\xE9", u"\u00E9"},
      {"UTF-8//TRANSLIT", "\xC3\xA9", u"\u00C3\u00A9"},
      {"utf-16\x01", "ab", u"ab"},
      {"  utf-8  ", "\xC3\xA9", u"\u00E9"},
  };
  for (const Decoding& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(decodeBody(c.body, c.charset), c.expected);
  }
  EXPECT_EQ(decodeBody("\xC3\xA9", std::string(5000, 'a')), u"\u00C3\u00A9");
  EXPECT_EQ(decodeBody("\xC3\xA9", std::string("utf-8\0x", 7)), u"\u00C3\u00A9");
}

TEST(CharsetTest, DecodesALargeBodyByIconvWhole) {
  const std::string body(3 * 1024 * 1024, '\xE4');
  const std::u16string text = decodeBody(body, "ISO-8859-15");
  ASSERT_EQ(text.size(), body.size());
  EXPECT_EQ(text.front(), u'\u00E4');
  EXPECT_EQ(text.back(), u'\u00E4');
}

}  // namespace
}  // namespace vexlor
