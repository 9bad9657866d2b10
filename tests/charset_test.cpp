/*
 * Checks the two steps that turn a response body into text: choosing a charset name from the
 * Content-Type value and the body, and decoding the bytes to UTF-16 under a name. Tables of
 * literal cases fix the results for short inputs. Bodies of more than a megabyte are checked by
 * size and end characters, or against a conversion loop here that calls iconv directly and writes
 * U+FFFD wherever iconv stops.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>

namespace vexlor {
namespace {

struct CharsetChoice {
  const char* contentType;  // nullptr: no Content-Type header
  std::string body;
  // Compared byte for byte, so the spelling of the source is kept: "Charset=UTF-8" gives "UTF-8"
  // and "charset=utf-8" gives "utf-8". Empty means that no charset was chosen.
  const char* expected;
};

TEST(CharsetTest, ChoosesTheCharset) {
  // Bodies with NUL bytes are built with an explicit length, since a plain literal would end at
  // its first NUL. FF FE 00 00 must give UTF-32LE although its first two bytes alone are the
  // UTF-16LE mark, so the longer mark has to win.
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
    // A string_view made from a null pointer is undefined behaviour, so a missing header has to
    // become nullopt before the call.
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
  // In the row FF C3 28, FF starts no sequence and C3 lacks its second byte, so each gives one
  // U+FFFD and the "(" survives. In UTF-16LE, 3D D8 00 DE are the units D83D DE00, the surrogate
  // pair of U+1F600.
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
  // Read as a C string this name would be "utf-8" and give one character. Two are expected, so the
  // NUL inside the name has to count.
  EXPECT_EQ(decodeBody("\xC3\xA9", std::string("utf-8\0x", 7)), u"\u00C3\u00A9");
}

TEST(CharsetTest, DecodesALargeOneByteCharsetBody) {
  const std::string body(3 * 1024 * 1024, '\xE4');
  const std::u16string text = decodeBody(body, "ISO-8859-15");
  // Fatal on a mismatch, because front() and back() below are undefined on an empty string.
  ASSERT_EQ(text.size(), body.size());
  EXPECT_EQ(text.front(), u'\u00E4');
  EXPECT_EQ(text.back(), u'\u00E4');
}

// iconv's own conversion of a whole body: the reference for the table that one-byte charsets
// use for large bodies.
std::u16string iconvReference(const std::string& body, const char* charset) {
  // The target comes first. Naming the byte order keeps iconv from putting a byte order mark
  // before the text.
  iconv_t converter = iconv_open("UTF-16LE", charset);
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << charset;
  std::u16string out(body.size() * 2 + 16, u'\0');
  size_t produced = 0;
  char* in = const_cast<char*>(body.data());
  size_t inLeft = body.size();
  while (inLeft > 0) {
    char* outPointer = reinterpret_cast<char*>(out.data() + produced);
    size_t outLeft = (out.size() - produced) * 2;
    const size_t before = outLeft;
    const size_t rc = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
    // Saved at once, before another library call can change errno.
    const int error = errno;
    produced += (before - outLeft) / 2;
    if (rc != static_cast<size_t>(-1)) break;
    out[produced++] = u'\uFFFD';
    // An invalid byte is skipped and conversion goes on after it. Any other stop, such as a
    // sequence cut short at the end, lets the one U+FFFD stand for all that is left.
    if (error == EILSEQ) {
      ++in;
      --inLeft;
    } else {
      inLeft = 0;
    }
  }
  char* outPointer = reinterpret_cast<char*>(out.data() + produced);
  size_t outLeft = (out.size() - produced) * 2;
  const size_t before = outLeft;
  // A call without input writes out a character the converter still holds back, as windows-1258
  // does with a letter that a following mark may join. Without it the end of the text could be
  // lost.
  iconv(converter, nullptr, nullptr, &outPointer, &outLeft);
  produced += (before - outLeft) / 2;
  iconv_close(converter);
  out.resize(produced);
  return out;
}

TEST(CharsetTest, LargeBodiesDecodeAsIconvDoes) {
  // One-byte charsets, and charsets where a byte shifts a state or combines with the next.
  const char* charsets[] = {"windows-1252", "KOI8-R", "IBM037",      "windows-1255", "windows-1258",
                            "TCVN5712-1",   "IBM930", "ISO-2022-KR", "Shift_JIS",    "UTF-16LE"};
  // The fixed seed gives the same body on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string body(1536 * 1024, '\0');
  for (char& c : body) {
    const unsigned r = random() % 8;
    c = static_cast<char>(r < 5 ? 'a' + random() % 26 : 0x80 + random() % 128);
  }
  for (const char* charset : charsets) {
    SCOPED_TRACE(charset);
    // A plain comparison, so that a mismatch does not print over a million characters.
    EXPECT_TRUE(decodeBody(body, charset) == iconvReference(body, charset));
  }
}

}  // namespace
}  // namespace vexlor
