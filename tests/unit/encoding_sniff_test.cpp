// The encoding a browser reads a page in: the WHATWG labels, the byte order mark, the HTML
// prescan of the first bytes for a <meta>, and the order in which they count.
#include "http/encoding_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlor {
namespace {

std::string_view nameOf(const WebEncoding* encoding) {
  return encoding ? encoding->name : std::string_view("(none)");
}

TEST(EncodingLabels, MapAsTheStandardMapsThem) {
  const struct {
    std::string label;
    const char* expected;
  } cases[] = {
      {"utf-8", "UTF-8"},
      {"UTF8", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {" \t\n\f\rUtF-8\r\n ", "UTF-8"},
      // The Latin-1 and ASCII labels all name windows-1252.
      {"iso-8859-1", "windows-1252"},
      {"ISO_8859-1:1987", "windows-1252"},
      {"latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"tis-620", "windows-874"},
      {"koi8-ru", "KOI8-U"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
      {"logical", "ISO-8859-8-I"},
      {"gb2312", "GBK"},
      {"gb18030", "gb18030"},
      {"big5-hkscs", "Big5"},
      {"x-sjis", "Shift_JIS"},
      {"ms932", "Shift_JIS"},
      {"windows-949", "EUC-KR"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"x-user-defined", "x-user-defined"},
      // Not labels: near misses, whitespace the standard does not strip, inner blanks.
      {"", "(none)"},
      {"   ", "(none)"},
      {"latin-1", "(none)"},
      {"utf-8x", "(none)"},
      {"\vutf-8", "(none)"},
      {"utf 8", "(none)"},
      {"iso-8859-11x", "(none)"},
      {"utf-32", "(none)"},
      {std::string("utf-8\0", 6), "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(nameOf(encodingForLabel(c.label)), c.expected);
  }
}

// The standard's own check of its table: each encoding's name, folded to lower case, is one of
// its labels; and each encoding is in the table once, at its index.
TEST(EncodingLabels, EachNameIsALabelOfItsEncoding) {
  const std::span<const WebEncoding> all = webEncodings();
  EXPECT_EQ(all.size(), 40u);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    EXPECT_EQ(all[i].index, i);
    EXPECT_EQ(encodingForLabel(all[i].name), &all[i]);
  }
}

TEST(EncodingPrescan, FindsWhatTheMetaDeclares) {
  const struct {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {R"(<meta charset="utf-8">)", "UTF-8"},
      {"<META CHARSET=Shift_JIS>", "Shift_JIS"},
      {"<meta charset=' koi8-r '>", "KOI8-R"},
      {"<meta/charset=utf-8>", "UTF-8"},
      {"<html><head><meta\ncharset=euc-jp\n/>", "EUC-JP"},
      // The pragma form, in either order, its value in any case.
      {R"(<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">)",
       "windows-1251"},
      {R"(<meta content="text/html; charset=windows-1251" http-equiv=content-type>)",
       "windows-1251"},
      {R"(<meta http-equiv=content-type content="text/html;charset = 'iso-8859-2'">)",
       "ISO-8859-2"},
      {R"(<meta http-equiv=content-type content="text/html; charset=gbk;x=y">)", "GBK"},
      {R"(<meta http-equiv=content-type content="charsetx charset=big5">)", "Big5"},
      // A content without the pragma, or a pragma without a charset, declares nothing.
      {R"(<meta content="text/html; charset=windows-1251">)", "(none)"},
      {R"(<meta http-equiv=content-type content="text/html">)", "(none)"},
      {R"(<meta http-equiv=content-type content="charset='utf-8">)", "(none)"},
      {R"(<meta http-equiv=refresh content="0; charset=utf-8">)", "(none)"},
      // A charset attribute needs no pragma and wins over a content before it; the first of
      // two charset attributes counts.
      {R"(<meta content="charset=koi8-r" charset=iso-8859-5>)", "ISO-8859-5"},
      {"<meta charset=big5 charset=utf-8>", "Big5"},
      // A meta whose label is unknown or empty counts for nothing; the next one may.
      {"<meta charset=bogus><meta charset=iso-8859-7>", "ISO-8859-7"},
      {R"(<meta charset=""><meta charset=windows-1250>)", "windows-1250"},
      // UTF-16 read from ASCII bytes cannot be; x-user-defined is read as windows-1252.
      {"<meta charset=utf-16>", "UTF-8"},
      {"<meta charset=UTF-16BE>", "UTF-8"},
      {"<meta charset=x-user-defined>", "windows-1252"},
      {"<meta charset=iso-2022-kr>", "replacement"},
      // Comments hide a meta; "<!-->" ends one at once; one without an end hides the rest.
      {"<!-- <meta charset=utf-8> --><meta charset=windows-1253>", "windows-1253"},
      {"<!--><meta charset=utf-8>", "UTF-8"},
      {"<!-- <meta charset=utf-8>", "(none)"},
      // Attribute values of other tags and the insides of <!...>, </...> and <?...> are
      // passed over.
      {R"(<div title="<meta charset=utf-8>"><meta charset=euc-kr>)", "EUC-KR"},
      {R"(</p title='<meta charset=utf-8>'><meta charset=gb18030>)", "gb18030"},
      {"<!DOCTYPE html><meta charset=ibm866>", "IBM866"},
      {"<?x <meta charset=utf-8> ?>", "(none)"},
      {"<metal charset=utf-8>", "(none)"},
      {"<metacharset=utf-8>", "(none)"},
      {"<p><meta charset=utf-8>", "UTF-8"},
      // Bytes that run out inside the meta end the scan without it.
      {"<meta charset=utf-8", "(none)"},
      {"<meta charset=\"utf-8\"", "(none)"},
      {"", "(none)"},
      // An XML declaration counts when no meta does; a UTF-16 one without a mark is itself.
      {R"(<?xml version="1.0" encoding="windows-1251"?><html>)", "windows-1251"},
      {R"(<?xml version="1.0" encoding="windows-1251"?><meta charset=koi8-r>)", "KOI8-R"},
      {"<?xml version='1.0' encoding = 'utf-16'?>", "UTF-8"},
      {"<?xml version='1.0'?><p>encoding='koi8-r'>", "(none)"},
      {std::string("<\0?\0x\0m\0l\0", 10), "UTF-16LE"},
      {std::string("\0<\0?\0x\0m\0l", 10), "UTF-16BE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(nameOf(prescanForEncoding(c.bytes)), c.expected);
  }
}

TEST(EncodingSniffing, MarkThenContentTypeThenPrescanThenWindows1252) {
  const std::string meta = "<meta charset=koi8-r>";
  const struct {
    const char* name;
    std::optional<std::string> charset;  // the Content-Type's charset parameter
    std::string body;
    const char* expected;
    size_t bomLength;
  } cases[] = {
      {"a UTF-8 mark over the charset", "windows-1252", "\xEF\xBB\xBF" + meta, "UTF-8", 3},
      {"a UTF-16LE mark", std::nullopt, "\xFF\xFE<\0", "UTF-16LE", 2},
      {"a UTF-16BE mark over a meta", std::nullopt, "\xFE\xFF" + meta, "UTF-16BE", 2},
      {"the charset over a meta", "ISO-8859-1", meta, "windows-1252", 0},
      {"a charset with blanks and case", " Shift_JIS ", meta, "Shift_JIS", 0},
      {"an unknown charset falls through", "no-such-set", meta, "KOI8-R", 0},
      {"an empty charset falls through", "", meta, "KOI8-R", 0},
      {"a utf-16 charset without a mark", "utf-16", "a\0", "UTF-16LE", 0},
      {"no charset, no meta", std::nullopt, "<p>caf\xE9", "windows-1252", 0},
      {"a meta that ends at the 1,024th byte", std::nullopt,
       std::string(kPrescanBytes - meta.size(), ' ') + meta, "KOI8-R", 0},
      {"a meta that ends past it", std::nullopt,
       std::string(kPrescanBytes - meta.size() + 1, ' ') + meta, "windows-1252", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> charset =
        c.charset ? std::optional<std::string_view>(*c.charset) : std::nullopt;
    const SniffedEncoding sniffed = sniffPageEncoding(charset, c.body);
    EXPECT_EQ(nameOf(sniffed.encoding), c.expected);
    EXPECT_EQ(sniffed.bomLength, c.bomLength);
  }
}

}  // namespace
}  // namespace vexlor
