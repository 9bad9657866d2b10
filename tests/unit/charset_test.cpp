#include "http/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>

#include "base/text.h"
#include "base/utf8_validation.h"
#include "support/slow_test.h"

namespace vexlor {
namespace {

// The decoded text in UTF-16, after checking that it is valid UTF-8 and that its UTF-16
// length is counted right.
std::u16string decodeBody16(std::string_view body, std::string_view charset) {
  const PageText page = decodeBody(body, charset);
  EXPECT_TRUE(checkUtf8(page.text.view()).valid);
  std::u16string text = utf8ToUtf16(page.text.view());
  EXPECT_EQ(page.utf16Length, text.size());
  return text;
}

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
    EXPECT_EQ(decodeBody16(c.body, c.charset), c.expected);
  }
  EXPECT_EQ(decodeBody16("\xC3\xA9", std::string(5000, 'a')), u"\u00C3\u00A9");
  EXPECT_EQ(decodeBody16("\xC3\xA9", std::string("utf-8\0x", 7)), u"\u00C3\u00A9");
}

TEST(CharsetTest, DecodesALargeOneByteCharsetBody) {
  const std::string body(3 * 1024 * 1024, '\xE4');
  const std::u16string text = decodeBody16(body, "ISO-8859-15");
  ASSERT_EQ(text.size(), body.size());
  EXPECT_EQ(text.front(), u'\u00E4');
  EXPECT_EQ(text.back(), u'\u00E4');
}

// iconv's own conversion of a whole body: the reference for the table that one-byte charsets
// use for large bodies. An invalid unit is passed over whole: two bytes in UTF-16.
std::u16string iconvReference(const std::string& body, const char* charset) {
  const size_t unitWidth = std::string_view(charset).starts_with("UTF-16") ? 2 : 1;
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
    const int error = errno;
    produced += (before - outLeft) / 2;
    if (rc != static_cast<size_t>(-1)) break;
    out[produced++] = u'\uFFFD';
    if (error == EILSEQ) {
      in += unitWidth;
      inLeft -= unitWidth;
    } else {
      inLeft = 0;
    }
  }
  char* outPointer = reinterpret_cast<char*>(out.data() + produced);
  size_t outLeft = (out.size() - produced) * 2;
  const size_t before = outLeft;
  iconv(converter, nullptr, nullptr, &outPointer, &outLeft);
  produced += (before - outLeft) / 2;
  iconv_close(converter);
  out.resize(produced);
  return out;
}

VEXLOR_SLOW_TEST(CharsetTest, LargeBodiesDecodeAsIconvDoes) {
  // One-byte charsets, and charsets where a byte shifts a state or combines with the next.
  const char* charsets[] = {"windows-1252", "KOI8-R", "IBM037",      "windows-1255", "windows-1258",
                            "TCVN5712-1",   "IBM930", "ISO-2022-KR", "Shift_JIS",    "UTF-16LE"};
  std::mt19937 random(7);
  std::string body(1536 * 1024, '\0');
  for (char& c : body) {
    const unsigned r = random() % 8;
    c = static_cast<char>(r < 5 ? 'a' + random() % 26 : 0x80 + random() % 128);
  }
  for (const char* charset : charsets) {
    SCOPED_TRACE(charset);
    EXPECT_TRUE(decodeBody16(body, charset) == iconvReference(body, charset));
  }
}

// Code units written out in a charset's byte order, for bodies in UTF-16 and UTF-32.
std::string units(std::initializer_list<uint32_t> codes, size_t width, bool bigEndian) {
  std::string bytes;
  for (uint32_t code : codes) {
    for (size_t i = 0; i < width; ++i) {
      const size_t shift = 8 * (bigEndian ? width - 1 - i : i);
      bytes += static_cast<char>((code >> shift) & 0xFF);
    }
  }
  return bytes;
}
std::string le16(std::initializer_list<uint32_t> codes) { return units(codes, 2, false); }
std::string be16(std::initializer_list<uint32_t> codes) { return units(codes, 2, true); }
std::string le32(std::initializer_list<uint32_t> codes) { return units(codes, 4, false); }
std::string be32(std::initializer_list<uint32_t> codes) { return units(codes, 4, true); }

struct UnitCase {
  const char* name;
  const char* charset;
  std::string body;
  std::u16string expected;
};

void PrintTo(const UnitCase& c, std::ostream* out) { *out << c.name; }

class InvalidUnitTest : public ::testing::TestWithParam<UnitCase> {};

// An invalid unit becomes one U+FFFD and decoding goes on at the next unit, so the text after
// it comes out as it was sent.
TEST_P(InvalidUnitTest, KeepsTheTextAfterIt) {
  EXPECT_EQ(decodeBody16(GetParam().body, GetParam().charset), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, InvalidUnitTest,
    ::testing::Values(
        UnitCase{"Utf16leLoneHighSurrogate", "UTF-16LE", le16({'A', 0xD800, 'B', 'C', 'D'}),
                 u"A\uFFFDBCD"},
        UnitCase{"Utf16leLoneLowSurrogate", "utf-16le", le16({'A', 0xDC00, 'B', 'C'}),
                 u"A\uFFFDBC"},
        UnitCase{"Utf16leReversedSurrogates", "UTF-16LE", le16({'A', 0xDE00, 0xD83D, 'B', 'C'}),
                 u"A\uFFFD\uFFFDBC"},
        UnitCase{"Utf16leHighSurrogateBeforeAPair", "UTF-16LE", le16({0xD800, 0xD83D, 0xDE00, 'B'}),
                 u"\uFFFD\U0001F600B"},
        UnitCase{"Utf16leTruncatedLastUnit", "UTF-16LE", le16({'A', 'B'}) + "C", u"AB\uFFFD"},
        UnitCase{"Utf16leHighSurrogateBeforeACutUnit", "UTF-16LE", le16({'A', 0xD83D}) + "B",
                 u"A\uFFFD\uFFFD"},
        UnitCase{"Utf16leHighSurrogateAtTheEnd", "UTF-16LE", le16({'A', 0xD83D}), u"A\uFFFD"},
        UnitCase{"Utf16beLoneHighSurrogate", "UTF-16BE", be16({'A', 0xD800, 'B', 'C', 'D'}),
                 u"A\uFFFDBCD"},
        UnitCase{"Utf16beLoneLowSurrogate", "UTF-16BE", be16({'A', 0xDFFF, 'B', 'C'}),
                 u"A\uFFFDBC"},
        UnitCase{"Utf16beReversedSurrogates", "UTF-16BE", be16({'A', 0xDE00, 0xD83D, 'B', 'C'}),
                 u"A\uFFFD\uFFFDBC"},
        UnitCase{"Utf16beTruncatedLastUnit", "UTF-16BE", be16({'A', 'B'}) + std::string(1, '\0'),
                 u"AB\uFFFD"},
        UnitCase{"Utf16WithLittleEndianMark", "UTF-16", le16({0xFEFF, 'A', 0xD800, 'B', 'C'}),
                 u"A\uFFFDBC"},
        UnitCase{"Utf16WithBigEndianMark", "UTF-16", be16({0xFEFF, 'A', 0xDC00, 0xD800, 'B'}),
                 u"A\uFFFD\uFFFDB"},
        UnitCase{"Utf16WithMarkTruncatedLastUnit", "UTF-16", be16({0xFEFF, 'A', 'B'}) + "C",
                 u"AB\uFFFD"},
        UnitCase{"Utf32leCodePointPastUnicode", "UTF-32LE", le32({'A', 0x110000, 'B', 'C'}),
                 u"A\uFFFDBC"},
        UnitCase{"Utf32leAllBitsSet", "UTF-32LE", le32({'A', 0xFFFFFFFF, 'B'}), u"A\uFFFDB"},
        UnitCase{"Utf32leSurrogate", "UTF-32LE", le32({'A', 0xD800, 'B', 0x1F600, 'C'}),
                 u"A\uFFFDB\U0001F600C"},
        UnitCase{"Utf32leTruncatedLastUnit", "UTF-32LE", le32({'A', 'B'}) + std::string(3, 'C'),
                 u"AB\uFFFD"},
        UnitCase{"Utf32beCodePointPastUnicode", "UTF-32BE", be32({'A', 0x7FFFFFFF, 'B', 'C'}),
                 u"A\uFFFDBC"},
        UnitCase{"Utf32beReversedSurrogates", "UTF-32BE", be32({'A', 0xDC00, 0xD800, 'B'}),
                 u"A\uFFFD\uFFFDB"},
        UnitCase{"Utf32beTruncatedLastUnit", "UTF-32BE", be32({'A'}) + std::string(2, '\0'),
                 u"A\uFFFD"},
        UnitCase{"Ucs2leSurrogate", "UCS-2LE", le16({'A', 0xD800, 'B', 'C'}), u"A\uFFFDBC"},
        UnitCase{"Ucs2beReversedSurrogates", "UCS-2BE", be16({'A', 0xDC00, 0xD800, 'B', 'C'}),
                 u"A\uFFFD\uFFFDBC"},
        UnitCase{"Ucs2beTruncatedLastUnit", "UCS-2BE", be16({'A', 'B'}) + "C", u"AB\uFFFD"},
        // Byte-oriented charsets resume at the next byte, as before.
        UnitCase{"ShiftJisInvalidTrailByte", "Shift_JIS",
                 "A\x82\x20"
                 "B",
                 u"A\uFFFD B"},
        UnitCase{"Windows1253UndefinedByte", "windows-1253",
                 "A\xAA"
                 "B",
                 u"A\uFFFDB"}),
    [](const ::testing::TestParamInfo<UnitCase>& info) { return std::string(info.param.name); });

// The text of a charset that makes several units of one byte stops at the limit instead of
// growing past it.
// UCS-4 carries values past U+10FFFF; each such unit is one U+FFFD, as in UTF-16.
TEST(CharsetTest, UnitsPastTheLastCodePointAreOneReplacementEach) {
  const std::string body(
      "a\0\0\xD8\0\xDC"
      "b\0A\0\0\0",
      12);
  EXPECT_EQ(decodeBody16(body, "UCS-4LE"), u"\uFFFD\uFFFDA");
  EXPECT_FALSE(decodeBodyWithin(body, "UCS-4LE", 6).has_value());
  EXPECT_TRUE(decodeBodyWithin(body, "UCS-4LE", 7).has_value());
}

TEST(CharsetTest, TextPastTheLimitIsNotMade) {
  const std::string body(1000, '\x82');  // one byte, four units in TSCII
  EXPECT_EQ(decodeBody16(body, "TSCII").size(), 4000u);
  const size_t bytes = decodeBody(body, "TSCII").text.size();  // the limit counts UTF-8 bytes
  EXPECT_TRUE(decodeBodyWithin(body, "TSCII", bytes).has_value());
  EXPECT_FALSE(decodeBodyWithin(body, "TSCII", bytes - 1).has_value());
  EXPECT_FALSE(decodeBodyWithin(body, "TSCII", 1000).has_value());
  for (const char* charset : {"", "ISO-8859-1", "us-ascii", "utf-8", "KOI8-R", "UTF-16LE"}) {
    SCOPED_TRACE(charset);
    const std::string twelve = "abcdefghijkl";
    const size_t length = decodeBody(twelve, charset).text.size();
    EXPECT_TRUE(decodeBodyWithin(twelve, charset, length).has_value());
    EXPECT_FALSE(decodeBodyWithin(twelve, charset, length - 1).has_value());
  }
}

// A body the client hands over: a valid UTF-8 one becomes the text where it lies (a page is
// never copied), an ISO-8859-1 one is converted in its own buffer; every one is decoded as a
// viewed body is, and the limit holds the same.
TEST(CharsetTest, AHandedOverBodyBecomesTheText) {
  struct Case {
    const char* charset;
    std::string body;
    std::string text;
    bool inPlace;
  };
  const Case cases[] = {
      {"utf-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {"UTF8", std::string(300000, 'a'), std::string(300000, 'a'), true},
      {"utf-8", "a\xC3(\xED\xA0\x80!", "a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!",
       false},
      {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9", false},
      {"us-ascii", "caf\xE9!\x80", "caf?!?", true},
      {"", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9", false},
      {"KOI8-R", "\xC1", "\xD0\xB0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    ByteBuffer body = bytesOf(c.body);
    const char* const bytes = body.begin();
    std::optional<PageText> page = decodeBodyWithin(std::move(body), c.charset, SIZE_MAX);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->text.view(), c.text);
    EXPECT_EQ(page->utf16Length, utf8ToUtf16(c.text).size());
    if (c.inPlace) {
      EXPECT_EQ(page->text.begin(), bytes);
    }
    EXPECT_FALSE(decodeBodyWithin(bytesOf(c.body), c.charset, c.text.size() - 1).has_value());
  }
  // Converted in place (from the end backwards where the text grows): bytes above 0x7F
  // anywhere, dense or sparse, in bodies around the 16-byte blocks of the scan and large ones.
  std::mt19937 random(7);
  for (const size_t size : {1, 15, 16, 17, 33, 1000, 300000}) {
    for (const unsigned everyNth : {1u, 2u, 13u, 5000u}) {
      std::string body(size, 'a');
      for (char& b : body) {
        b = static_cast<char>(random() % everyNth == 0 ? 0x80 + random() % 128 : random() % 128);
      }
      for (const char* charset : {"ISO-8859-1", "", "x-no-such-set", "US-ASCII"}) {
        SCOPED_TRACE(testing::Message() << charset << " " << size << " " << everyNth);
        const PageText viewed = decodeBody(body, charset);
        const std::optional<PageText> owned = decodeBodyWithin(bytesOf(body), charset, SIZE_MAX);
        ASSERT_TRUE(owned.has_value());
        EXPECT_EQ(owned->text.view(), viewed.text.view());
        EXPECT_EQ(owned->utf16Length, size);
      }
    }
  }
}

}  // namespace
}  // namespace vexlor

namespace vexlor {
namespace {

// The text of `body` as a browser decodes it in the encoding `label` names, after checking
// that it is valid UTF-8 whose UTF-16 length is counted right and that the encoding used is the
// one asked for.
std::u16string browserText16(std::string_view body, std::string_view label, size_t bomLength = 0) {
  const WebEncoding* encoding = encodingForLabel(label);
  EXPECT_NE(encoding, nullptr);
  std::optional<BrowserDecoded> decoded =
      decodeAsBrowserWithin(bytesOf(body), {encoding, bomLength}, SIZE_MAX);
  EXPECT_TRUE(decoded.has_value());
  if (!decoded) return u"(none)";
  EXPECT_EQ(decoded->encoding, encoding);
  EXPECT_TRUE(checkUtf8(decoded->page.text.view()).valid);
  std::u16string text = utf8ToUtf16(decoded->page.text.view());
  EXPECT_EQ(decoded->page.utf16Length, text.size());
  return text;
}

TEST(BrowserDecoding, DecodesAsTheWhatwgDecodersDo) {
  const struct {
    const char* label;
    std::string body;
    std::u16string expected;
  } cases[] = {
      // windows-1252 for every Latin-1 label: 0x80 to 0x9F are its characters, its five
      // unassigned bytes the C1 controls of their value.
      {"windows-1252", "\x80\x81\x8D\x8F\x90\x9D\x9F\xE9\xFF",
       u"\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\u00E9\u00FF"},
      {"iso-8859-1", "caf\xE9 \x93q\x94", u"caf\u00E9 \u201Cq\u201D"},
      {"us-ascii", "\x80", u"\u20AC"},
      {"windows-1250", "\x81\x8A", u"\u0081\u0160"},
      {"windows-874", "\x81\xA1\xDB", u"\u0081\u0E01\uFFFD"},
      // Bytes the encoding does not have are errors; three of glibc's tables are mended.
      {"windows-1253",
       "a\xAA"
       "b",
       u"a\uFFFDb"},
      {"iso-8859-3", "\xA5", u"\uFFFD"},
      {"windows-1255", "\xCA\xE0", u"\u05BA\u05D0"},
      {"macintosh", "\xF0\xDB", u"\uF8FF\u20AC"},
      {"x-mac-cyrillic", "\xFF\xA2", u"\u20AC\u0490"},
      {"koi8-u", "\xAE\xBE\xC1", u"\u045E\u040E\u0430"},
      {"ibm866", "\x80\xF0", u"\u0410\u0401"},
      // Multi-byte encodings; an invalid lead or a cut sequence is one U+FFFD.
      {"shift_jis", "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {"sjis", "a\x81", u"a\uFFFD"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", u"\u65E5\u672C"},
      {"iso-2022-jp", "\x1B$BF|K\\\x1B(Ba", u"\u65E5\u672Ca"},
      {"gb2312", "\xC4\xE3\xBA\xC3", u"\u4F60\u597D"},
      {"gb18030", "\x81\x30\x81\x30", u"\u0080"},
      {"big5", "\xA4\xA4", u"\u4E2D"},
      {"euc-kr", "\xC7\xD1", u"\uD55C"},
      // UTF-8: each maximal invalid subpart is one U+FFFD.
      {"utf-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", u"caf\u00E9 \U0001F600"},
      {"utf-8", "\xFF\xC3\x28\xE2\x82", u"\uFFFD\uFFFD(\uFFFD"},
      // UTF-16: an unpaired surrogate and an odd last byte are one U+FFFD each.
      {"utf-16le", std::string("a\0\x3D\xD8\x00\xDE", 6), u"a\U0001F600"},
      {"utf-16",
       std::string("\x3D\xD8"
                   "b\0\x00\xDE",
                   6),
       u"\uFFFDb\uFFFD"},
      {"utf-16le", std::string("a\0b", 3), u"a\uFFFD"},
      {"utf-16be", std::string("\0a\xD8\x3D", 4), u"a\uFFFD"},
      // What the replacement encoding holds is one error; x-user-defined maps the high half
      // onto U+F780 to U+F7FF.
      {"iso-2022-kr", "anything at all", u"\uFFFD"},
      {"replacement", "", u""},
      {"x-user-defined", "a\x80\xFF", u"a\uF780\uF7FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.body);
    EXPECT_EQ(browserText16(c.body, c.label), c.expected);
  }
}

TEST(BrowserDecoding, LeavesTheByteOrderMarkOut) {
  EXPECT_EQ(browserText16("\xEF\xBB\xBF"
                          "a\xC3\xA9",
                          "utf-8", 3),
            u"a\u00E9");
  EXPECT_EQ(browserText16(std::string("\xFF\xFE"
                                      "a\0",
                                      4),
                          "utf-16le", 2),
            u"a");
  EXPECT_EQ(browserText16(std::string("\xFE\xFF\0a", 4), "utf-16be", 2), u"a");
  // A mark alone leaves an empty page.
  EXPECT_EQ(browserText16("\xEF\xBB\xBF", "utf-8", 3), u"");
}

TEST(BrowserDecoding, AllAsciiBodyBecomesTheTextItselfButNotInIso2022Jp) {
  ByteBuffer body = bytesOf("<title>plain</title>");
  const char* const before = body.begin();
  std::optional<BrowserDecoded> decoded =
      decodeAsBrowserWithin(std::move(body), {&windows1252Encoding(), 0}, SIZE_MAX);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->page.text.begin(), before);
  EXPECT_EQ(decoded->page.utf16Length, 20u);
  // In ISO-2022-JP an escape in ASCII bytes shifts what follows.
  EXPECT_EQ(browserText16("\x1B$BF|\x1B(B", "iso-2022-jp"), u"\u65E5");
}

TEST(BrowserDecoding, TextPastTheLimitIsNotMade) {
  for (const char* label : {"utf-8", "windows-1252", "shift_jis", "utf-16le", "x-user-defined"}) {
    SCOPED_TRACE(label);
    // Ten bytes whose text takes more than ten bytes in UTF-8 in every one of them but UTF-8,
    // where the body itself passes the limit of nine.
    const std::string body = std::string(label) == "utf-8" ? std::string(10, 'a')
                             : std::string(label) == "shift_jis"
                                 ? std::string("\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0")
                                 : std::string(10, '\xE9');
    const size_t limit = std::string(label) == "utf-8" ? 9 : 10;
    EXPECT_FALSE(
        decodeAsBrowserWithin(bytesOf(body), {encodingForLabel(label), 0}, limit).has_value());
  }
}

}  // namespace
}  // namespace vexlor
