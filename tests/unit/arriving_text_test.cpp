// The page text made as the body arrives (ArrivingText through ResponseReader::readBody) against
// the text of the whole body decoded at once, with the body cut between reads at every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8_validation.h"
#include "html/parser.h"
#include "http/charset.h"
#include "http/http_reader.h"
#include "support/canned_source.h"

namespace vexlor {
namespace {

using namespace std::string_literals;

// Hands out the given pieces, one a read (a piece larger than the room asked for is handed out
// over several reads), then the close; counts the body data the reader says it took.
class PiecesSource : public ByteSource {
 public:
  explicit PiecesSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  size_t read(char* buffer, size_t capacity) override {
    while (next_ < pieces_.size() && at_ == pieces_[next_].size()) {
      ++next_;
      at_ = 0;
    }
    if (next_ == pieces_.size()) return 0;
    const size_t n = std::min(capacity, pieces_[next_].size() - at_);
    std::memcpy(buffer, pieces_[next_].data() + at_, n);
    at_ += n;
    return n;
  }
  bool waitReadable(int) override { return true; }
  void tookBodyData(size_t count) override { bodyData += count; }
  size_t bodyData = 0;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  size_t at_ = 0;
};

struct Arrived {
  std::optional<PageText> text;
  size_t bodyBytes = 0;  // the body's bytes received, as the client counts them
  size_t told = 0;       // the body data the source heard of
};

Arrived readArriving(ByteSource& source, PiecesSource* counted, std::string_view charset,
                     size_t maxLength) {
  ResponseReader reader(source);
  const ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
  ArrivingText arriving(charset, maxLength);
  ByteBuffer body = reader.readBody(framingOf(head.code, head.fields), maxLength, [] {}, &arriving);
  Arrived arrived;
  arrived.bodyBytes = body.size() - arriving.added();
  arrived.text = arriving.finish(std::move(body));
  if (counted != nullptr) arrived.told = counted->bodyData;
  return arrived;
}

std::string chunked(std::string_view body, size_t cut) {
  // Two chunks, the first `cut` bytes long (none when 0), then the last chunk.
  std::string framed;
  const auto chunk = [&](std::string_view data) {
    if (data.empty()) return;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    framed += size;
    framed += data;
    framed += "\r\n";
  };
  chunk(body.substr(0, cut));
  chunk(body.substr(cut));
  return framed + "0\r\n\r\n";
}

// The samples put CR, CR LF, NUL, bytes above 0x7F, valid sequences of every length and
// invalid ones (cut short, overlong, a surrogate, a lone continuation byte, past U+10FFFF) next
// to each other and at the body's ends, so that every split lands between any two of them.
const std::vector<std::string>& samples() {
  static const std::vector<std::string> all = {
      "<title>a\r\nb\rc</title>\r<p>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n\xE9\r",
      "\r\n<p x='\xE2\x82'>\xE2\x82<\xF0\x9F\x98\r\xF0\x9F\x98\x80\r\r\n\n\xC0\xAF\xED\xA0\x80\x80",
      "<pre>\r\n\r\nx\0y\r\0\xFF\xFE\r<textarea>\r\nz\xF4\x90\x80\x80\xF4\x8F\xBF\xBF"s,
      "plain ascii, no CR at all <b>bold</b>",
      "\xE9\xE8\xEA\xEB<p>\xC3\r\xA9\xC3",
      // Runs of every length between bytes above 0x7F, past the width of the blocks.
      "<p>\xE9" + std::string(37, 'a') + "\r\n\xE8" + std::string(17, 'b') + "\xEA" +
          std::string(9, 'c') + "\xEB" + std::string(16, 'd') + "\xC3\xA9" + std::string(33, 'e') +
          "\r\xE2\x82\xAC" + std::string(8, 'f') + "\xF0\x9F\x98\x80" + std::string(15, 'g'),
  };
  return all;
}

TEST(ArrivingTextTest, ABodySplitAtEveryByteGivesTheTextAndTreeOfTheWhole) {
  // ISO-8859-1 and UTF-8 are made as the body arrives, also the fallback for a name that
  // cannot be a charset's; the others are decoded whole at the end.
  const char* const charsets[] = {"ISO-8859-1", "utf-8", "", "latin 1?", "us-ascii", "koi8-r"};
  for (const std::string& sample : samples()) {
    for (const char* charset : charsets) {
      const PageText whole = decodeBody(sample, charset);
      const std::string tree = html::parseDocument(whole.text.view()).dump();
      for (const bool isChunked : {false, true}) {
        for (size_t cut = 0; cut <= sample.size(); ++cut) {
          SCOPED_TRACE(::testing::Message() << "sample " << &sample - &samples()[0] << ", charset '"
                                          << charset << "', chunked " << isChunked << ", cut at "
                                          << cut);
          const std::string head = isChunked
                                       ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                       : "HTTP/1.1 200 OK\r\nContent-Length: " +
                                             std::to_string(sample.size()) + "\r\n\r\n";
          // The body is cut between reads at `cut`; a chunked one at a chunk's end there,
          // and between reads `cut` bytes and one into its framed form.
          std::vector<std::string> pieces;
          if (isChunked) {
            const std::string framed = chunked(sample, cut);
            const size_t at = std::min(framed.size(), cut + 1);
            pieces = {head + framed.substr(0, at), framed.substr(at)};
          } else {
            pieces = {head + sample.substr(0, cut), sample.substr(cut)};
          }
          PiecesSource source(pieces);
          Arrived arrived = readArriving(source, &source, charset, SIZE_MAX);
          ASSERT_TRUE(arrived.text.has_value());
          EXPECT_EQ(arrived.text->text.view(), whole.text.view());
          EXPECT_EQ(arrived.text->utf16Length, whole.utf16Length);
          EXPECT_EQ(arrived.bodyBytes, sample.size());
          EXPECT_EQ(arrived.told, sample.size());
          const bool holdsCr = whole.text.view().find('\r') != std::string_view::npos;
          if (holdsCr) {
            EXPECT_TRUE(arrived.text->mayHoldCr);
          }
          ByteBuffer text = std::move(arrived.text->text);
          EXPECT_EQ(html::parseDocument(std::move(text), arrived.text->mayHoldCr).dump(), tree);
        }
      }
      // One byte a read, and pieces of random sizes.
      for (unsigned seed = 1; seed < 6; ++seed) {
        SCOPED_TRACE(::testing::Message() << "charset '" << charset << "', split seed " << seed);
        testing::CannedSource source("HTTP/1.1 200 OK\r\nContent-Length: " +
                                         std::to_string(sample.size()) + "\r\n\r\n" + sample,
                                     seed);
        const Arrived arrived = readArriving(source, nullptr, charset, SIZE_MAX);
        ASSERT_TRUE(arrived.text.has_value());
        EXPECT_EQ(arrived.text->text.view(), whole.text.view());
        EXPECT_EQ(arrived.text->utf16Length, whole.utf16Length);
      }
    }
  }
}

TEST(ArrivingTextTest, ATextPastTheLimitIsNotMadeWhereverTheBodyIsCut) {
  // Four bytes above 0x7F: their text is twice as long in ISO-8859-1; the UTF-8 body is
  // valid, and one with an invalid byte grows by its repair.
  struct Case {
    const char* charset;
    std::string body;
  };
  const Case cases[] = {
      {"ISO-8859-1", "ab\xE9\xE9\xE9\xE9\r\ncd"},
      {"", "ab\xE9\xE9\xE9\xE9\r\ncd"},
      {"utf-8", "ab\xC3\xA9\xC3\xA9\r\ncd"},
      {"utf-8", "ab\xFF\xC3\xA9\r\ncd"},
  };
  for (const Case& c : cases) {
    const size_t length = decodeBody(c.body, c.charset).text.size();
    for (const size_t limit : {length - 1, length}) {
      if (limit < c.body.size()) continue;  // the body itself past the limit: the reader's part
      for (size_t cut = 0; cut <= c.body.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "charset '" << c.charset << "', limit " << limit
                                        << ", cut at " << cut);
        PiecesSource source({"HTTP/1.1 200 OK\r\nContent-Length: " +
                                 std::to_string(c.body.size()) + "\r\n\r\n" +
                                 c.body.substr(0, cut),
                             c.body.substr(cut)});
        const Arrived arrived = readArriving(source, &source, c.charset, limit);
        EXPECT_EQ(arrived.text.has_value(), limit == length);
        EXPECT_EQ(arrived.bodyBytes, c.body.size());
        EXPECT_EQ(arrived.text.has_value(),
                  decodeBodyWithin(std::string_view(c.body), c.charset, limit).has_value());
      }
    }
  }
}

TEST(ArrivingTextTest, TheHeadFixesTheCharsetExceptForXml) {
  EXPECT_EQ(chooseCharsetByHead(std::nullopt), "");
  EXPECT_EQ(chooseCharsetByHead("text/html"), "ISO-8859-1");
  EXPECT_EQ(chooseCharsetByHead("text/html; charset=UTF-8"), "UTF-8");
  EXPECT_EQ(chooseCharsetByHead("text/xml"), "us-ascii");
  EXPECT_EQ(chooseCharsetByHead("application/xml; charset=utf-8"), std::nullopt);
  EXPECT_EQ(chooseCharsetByHead("image/svg+xml"), std::nullopt);
}

}  // namespace
}  // namespace vexlor
