/*
 * Feeds scripted HTTP/1.x byte streams to ResponseReader and checks the status lines, fields,
 * bodies and failures that come out. A test wraps a ByteSource in a reader, calls readHead, turns
 * the head's code and fields into a framing with framingOf, and then calls readBody or
 * discardBody; that order matters, because the body's end cannot be known before the head is read.
 * The sources cut the same stream into different reads, so that no result may depend on where a
 * read ends. Bodies that would be too large to hold are generated while they are read, and the
 * tests then compare how many bytes the reader asked for with its limits.
 */
#include "http/http_reader.h"

#include <gtest/gtest.h>

#include "base/failures.h"
#include "base/text.h"
#include "support/canned_source.h"
#include "support/strings.h"

namespace vexlor {
namespace {

using testing::CannedSource;
using testing::fieldLinesOfSize;
using testing::repeated;

// What is set before a failure stays set: a head that breaks off in its fields leaves statusLine
// and code filled but fields empty, and a broken body leaves body empty, as readBody throws before
// the assignment.
struct Outcome {
  std::string statusLine;  // the last one seen
  int32_t code = -1;
  std::string body;
  std::vector<HeaderField> fields;
  std::string failure;  // "kind: message", empty on success
};

Outcome readOneResponse(ByteSource& source) {
  Outcome outcome;
  ResponseReader reader(source);
  try {
    // The callback runs for interim status lines too, so each one overwrites the last and the
    // final response's line remains. It also runs before the fields are read, which is how a case
    // can expect code 200 together with a failure in the header lines.
    ResponseHead head = reader.readHead([&](const std::string& line, int32_t code) {
      outcome.statusLine = line;
      outcome.code = code;
    });
    outcome.fields = head.fields;
    const BodyFraming framing = framingOf(head.code, outcome.fields);
    // The buffer returned by readBody is a temporary that lives only to the end of this statement,
    // so its view is copied into a string here.
    outcome.body = std::string(reader.readBody(framing).view());
  } catch (const Exception& failure) {
    outcome.failure = utf16ToUtf8(failure.kindName()) + ": " + utf16ToUtf8(failure.message());
  }
  return outcome;
}

struct ReaderCase {
  const char* name;
  std::string bytes;
  int32_t code;
  std::string statusLine;
  std::string body;
  std::string failure;
};

// These texts have the "kind: message" form that readOneResponse builds and are compared whole, so
// a changed exception name or message in the reader must be changed here too.
const std::string kClosed = "EIdConnClosedGracefully: Connection Closed Gracefully.";
const std::string kLineTooLong = "EIdReadLnMaxLineLengthExceeded: Max line length exceeded.";
const std::string kBadChunkSize = "EIdHTTPFramingError: Invalid chunk size.";
const std::string kNoChunkEnd = "EIdHTTPFramingError: Missing line end after chunk data.";
const std::string kBadLength = "EIdHTTPFramingError: Invalid Content-Length.";
const std::string kTwoLengths = "EIdHTTPFramingError: Conflicting Content-Length values.";
const std::string kHeadTooLarge = "EIdHTTPLimitExceeded: Response head too large.";
const std::string kTrailersTooLarge = "EIdHTTPLimitExceeded: Trailer section too large.";
const std::string kTooManyInterim = "EIdHTTPLimitExceeded: Too many interim responses.";
// Includes the empty line that ends the head, so a case appends its chunks directly.
// kChunkedFields further down lacks that line.
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kFramingTooLarge = "EIdHTTPFramingError: Chunk framing too large.";

// Chunk sizes are bare hexadecimal, without a 0x prefix: 4096 gives "1000". A 64-bit size needs 16
// digits and the terminator, so the array has room to spare.
std::string toHex(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// A chunked body of exactly `framingBytes` of framing (the last-chunk line counted, the empty
// line that ends the trailer section not): `dataBytes` of data in one chunk, then one-byte
// chunks behind size lines of 10,000 bytes with their line ends, then a last-chunk line that
// takes the rest in an extension. `data` gets the body's data.
std::string chunkedWithFraming(size_t dataBytes, size_t framingBytes, std::string& data) {
  std::string body = toHex(dataBytes) + "\r\n" + std::string(dataBytes, 'd') + "\r\n";
  // All that is not data is framing. For 800,000 data bytes the size is "c3500", so this starts at
  // 5 + 2 + 2 = 9 bytes. framingBytes must exceed this start by at least the 3 bytes of "0" and
  // its line end, or the unsigned subtractions below wrap.
  size_t framing = body.size() - dataBytes;
  data = std::string(dataBytes, 'd');
  // "1;", the line end after the size and the one after the data make 6 bytes, so 9,994 bytes of
  // filler bring the framing to 10,000. The chunk is 10,001 bytes long with its one byte of data.
  const std::string oneByteChunk = "1;" + std::string(10000 - 6, 'e') + "\r\nx\r\n";
  // Stopping with at most 15,003 bytes to go leaves an extension of at most 15,000, which still
  // has to fit in one line. Once the loop has run, more than 5,003 bytes remain, so the last
  // subtraction cannot wrap.
  while (framingBytes - framing > 3 + 15000) {
    body += oneByteChunk;
    framing += 10000;
    data += 'x';
  }
  const size_t rest = framingBytes - framing - 3;  // the last-chunk line's extension
  // The semicolon is part of `rest`, hence rest - 1 filler bytes; a rest of 0 gets no semicolon,
  // since rest - 1 would wrap. The second line end closes the empty trailer section.
  body += "0" + (rest == 0 ? std::string() : ";" + std::string(rest - 1, 'e')) + "\r\n\r\n";
  return body;
}

// A chunked body whose framing is `past` bytes beyond what its data allows: kMaxChunkFraming
// and an eighth of the data, counted at its end.
std::string chunkedPastFramingBound(size_t dataBytes, size_t past, std::string& data) {
  size_t allData = dataBytes;
  // The bound depends on the whole data, but the one-byte chunks that carry the framing add data
  // themselves. So the body is built for an assumed size and rebuilt with the size that came out,
  // until both agree. With 800,000 bytes the first pass allows kMaxChunkFraming + 100,000; if that
  // takes k small chunks, the next pass assumes 800,000 + k. It settles quickly, as a byte of data
  // allows only an eighth of a byte more framing, while another small chunk takes 10,000.
  while (true) {
    const std::string body = chunkedWithFraming(
        dataBytes, kMaxChunkFraming + allData / kChunkFramingPerDataShare + past, data);
    if (data.size() == allData) return body;
    allData = data.size();
  }
}

std::vector<ReaderCase> readerCases() {
  const std::string longLine(kMaxLineLength, 'x');
  // Framing at and one byte past the bound: of data alone and of framing alone (beside the
  // one-byte chunks that carry it).
  std::string data, bareData, unused;
  // `data` and `bareData` become the expected bodies of the cases at the bound. The cases past it
  // expect a failure and an empty body, so their data goes to `unused`.
  const std::string atTheBound = chunkedPastFramingBound(800000, 0, data);
  const std::string pastTheBound = chunkedPastFramingBound(800000, 1, unused);
  const std::string bareAtTheBound = chunkedPastFramingBound(1, 0, bareData);
  const std::string barePastTheBound = chunkedPastFramingBound(1, 1, unused);
  const std::string okStart = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  // The head's own lines and the empty line take this much of the cap.
  const size_t headOverhead = okStart.size() + 2;
  // Exactly as many as are accepted; one more interim head in front of the final response gives
  // kTooManyInterim.
  const std::string continues16 = repeated("HTTP/1.1 100 Continue\r\n\r\n", 16);
  // "X: " and the first part make 8,003 characters, and the tab counts as the one blank that joins
  // the lines, so the second part gets kMaxLineLength - 8004. The joined field is then exactly at
  // the limit, although neither line is long by itself.
  const std::string foldedOfFullLength = "X: " + std::string(8000, 'a') + "\r\n\t" +
                                         std::string(kMaxLineLength - 8003 - 1, 'b') + "\r\n";
  // Length cases replace the first characters of longLine by a prefix: "2;" + longLine.substr(2)
  // is exactly kMaxLineLength, and substr(1) makes it one byte longer. Line ends, CRLF or bare LF,
  // are not counted in a line but are counted in the head and trailer sizes, as is the closing
  // empty line; hence kMaxTrailerSize - 2 for a section of the largest size. A code of -1 stands
  // for a status line without a readable number, which is no failure. The final case cuts the
  // body's closing empty line off and puts trailers in its place.
  return {
      {"interim responses other than 100 are passed over",
       "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 199 Odd\r\n\r\n" +
           okStart + "\r\nok",
       200, "HTTP/1.1 200 OK", "ok", ""},
      {"sixteen interim responses", continues16 + okStart + "\r\nok", 200, "HTTP/1.1 200 OK", "ok",
       ""},
      {"a seventeenth interim response",
       continues16 + "HTTP/1.1 103 Early Hints\r\n\r\n" + okStart + "\r\nok", 103,
       "HTTP/1.1 103 Early Hints", "", kTooManyInterim},
      {"101 is a final response", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nrest", 101,
       "HTTP/1.1 101 Switching Protocols", "", ""},
      {"head of the largest size",
       okStart + fieldLinesOfSize(kMaxHeadSize - headOverhead) + "\r\nok", 200, "HTTP/1.1 200 OK",
       "ok", ""},
      {"head one byte over the largest size",
       okStart + fieldLinesOfSize(kMaxHeadSize - headOverhead + 1) + "\r\nok", 200,
       "HTTP/1.1 200 OK", "", kHeadTooLarge},
      {"interim heads of the largest size each",
       "HTTP/1.1 100 Continue\r\n" + fieldLinesOfSize(kMaxHeadSize - 25) + "\r\n" + okStart +
           fieldLinesOfSize(kMaxHeadSize - headOverhead) + "\r\nok",
       200, "HTTP/1.1 200 OK", "ok", ""},
      {"folded field of the full length", okStart + foldedOfFullLength + "\r\nok", 200,
       "HTTP/1.1 200 OK", "ok", ""},
      {"folded field one byte over the line limit",
       okStart + foldedOfFullLength.substr(0, foldedOfFullLength.size() - 2) + "b\r\n\r\nok", 200,
       "HTTP/1.1 200 OK", "", kLineTooLong},
      {"chunk-size line of the full length",
       kChunkedHead + "2;" + longLine.substr(2) + "\r\nok\r\n0\r\n\r\n", 200, "HTTP/1.1 200 OK",
       "ok", ""},
      {"chunk-size line of the full length, bare LF",
       kChunkedHead + "2;" + longLine.substr(2) + "\nok\r\n0\r\n\r\n", 200, "HTTP/1.1 200 OK", "ok",
       ""},
      {"chunk-size line one byte too long, bare LF",
       kChunkedHead + "2;" + longLine.substr(1) + "\nok\r\n0\r\n\r\n", 200, "HTTP/1.1 200 OK", "",
       kLineTooLong},
      {"last-chunk line of the full length",
       kChunkedHead + "2\r\nok\r\n0;" + longLine.substr(2) + "\r\n\r\n", 200, "HTTP/1.1 200 OK",
       "ok", ""},
      {"trailer line of the full length",
       kChunkedHead + "2\r\nok\r\n0\r\nT:" + longLine.substr(2) + "\r\n\r\n", 200,
       "HTTP/1.1 200 OK", "ok", ""},
      {"trailer line one byte too long",
       kChunkedHead + "2\r\nok\r\n0\r\nT:" + longLine.substr(1) + "\r\n\r\n", 200,
       "HTTP/1.1 200 OK", "", kLineTooLong},
      {"trailer section of the largest size",
       kChunkedHead + "2\r\nok\r\n0\r\n" + fieldLinesOfSize(kMaxTrailerSize - 2) + "\r\n", 200,
       "HTTP/1.1 200 OK", "ok", ""},
      {"trailer section one byte over the largest size",
       kChunkedHead + "2\r\nok\r\n0\r\n" + fieldLinesOfSize(kMaxTrailerSize - 1) + "\r\n", 200,
       "HTTP/1.1 200 OK", "", kTrailersTooLarge},
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "HTTP/1.1 200 OK",
       "hello", ""},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", 200, "HTTP/1.1 200 OK",
       "hi", ""},
      {"bytes after the length stay unread", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhiNEXT",
       200, "HTTP/1.1 200 OK", "hi", ""},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", 200, "HTTP/1.0 200 OK", "all of it", ""},
      {"short length taken as far as it came",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 200, "HTTP/1.1 200 OK", "short", ""},
      {"announced size never allocated",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\n0123456789", 200,
       "HTTP/1.1 200 OK", "0123456789", ""},
      {"repeated equal lengths are one",
       "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabcd", 200,
       "HTTP/1.1 200 OK", "abc", ""},
      {"chunked with extension and trailers",
       kChunkedHead + "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX-Trailer: yes\r\n\r\n", 200,
       "HTTP/1.1 200 OK", "hello world", ""},
      {"chunked sizes with blanks, upper-case hex, bare LF",
       kChunkedHead + "  5 \t\nhello\nA ; x\r\n0123456789\r\n0\n\n", 200, "HTTP/1.1 200 OK",
       "hello0123456789", ""},
      {"chunked with leading zeros", kChunkedHead + "00000000000000000000003\r\nabc\r\n0\r\n\r\n",
       200, "HTTP/1.1 200 OK", "abc", ""},
      {"chunked wins over Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       200, "HTTP/1.1 200 OK", "abc", ""},
      {"another transfer coding runs until close",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\nraw bytes", 200,
       "HTTP/1.1 200 OK", "raw bytes", ""},
      {"100 then 200",
       "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200,
       "HTTP/1.1 200 OK", "ok", ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc", 204,
       "HTTP/1.1 204 No Content", "", ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\nabc", 304, "HTTP/1.1 304 Not Modified",
       "", ""},
      {"blanks around the code", "HTTP/1.1    404   Not Found\r\n\r\n", 404,
       "HTTP/1.1    404   Not Found", "", ""},
      {"no number", "HTTP/1.1 abc OK\r\n\r\n", -1, "HTTP/1.1 abc OK", "", ""},
      {"version only", "HTTP/1.1\r\n\r\n", -1, "HTTP/1.1", "", ""},
      {"code that overflows", "HTTP/1.1 2147483648 Big\r\n\r\n", -1, "HTTP/1.1 2147483648 Big", "",
       ""},
      {"largest code", "HTTP/1.1 2147483647 Big\r\n\r\n", 2147483647, "HTTP/1.1 2147483647 Big", "",
       ""},
      {"signed code is no number", "HTTP/1.1 -200 X\r\n\r\n", -1, "HTTP/1.1 -200 X", "", ""},
      {"status line of the full length", longLine + "\r\n\r\n", -1, longLine, "", ""},
      {"status line of the full length, bare LF", longLine + "\n\n", -1, longLine, "", ""},
      {"header line of the full length",
       "HTTP/1.1 200 OK\r\nX: " + longLine.substr(3) + "\r\nContent-Length: 0\r\n\r\n", 200,
       "HTTP/1.1 200 OK", "", ""},
      // Failures.
      {"close before anything", "", -1, "", "", kClosed},
      {"close inside the status line", "HTTP/1.1 200", -1, "", "", kClosed},
      {"close inside the headers", "HTTP/1.1 200 OK\r\nContent-Le", 200, "HTTP/1.1 200 OK", "",
       kClosed},
      {"status line one byte too long", longLine + "x\r\n\r\n", -1, "", "", kLineTooLong},
      {"status line one byte too long, bare LF", longLine + "x\n\n", -1, "", "", kLineTooLong},
      {"endless status line", longLine + longLine, -1, "", "", kLineTooLong},
      {"header line one byte too long", "HTTP/1.1 200 OK\r\nX: " + longLine.substr(2) + "\r\n\r\n",
       200, "HTTP/1.1 200 OK", "", kLineTooLong},
      {"close inside chunk data", kChunkedHead + "5\r\nhel", 200, "HTTP/1.1 200 OK", "", kClosed},
      {"close inside the chunk-size line", kChunkedHead + "5", 200, "HTTP/1.1 200 OK", "", kClosed},
      {"close inside the trailers", kChunkedHead + "0\r\nX-T: 1\r\n", 200, "HTTP/1.1 200 OK", "",
       kClosed},
      {"close after the last chunk", kChunkedHead + "0\r\n", 200, "HTTP/1.1 200 OK", "", kClosed},
      {"chunk size not hexadecimal", kChunkedHead + "zz\r\n", 200, "HTTP/1.1 200 OK", "",
       kBadChunkSize},
      {"empty chunk-size line", kChunkedHead + "\r\n", 200, "HTTP/1.1 200 OK", "", kBadChunkSize},
      {"chunk size with a sign", kChunkedHead + "-5\r\n", 200, "HTTP/1.1 200 OK", "",
       kBadChunkSize},
      {"blank inside the chunk size", kChunkedHead + "1 2\r\n", 200, "HTTP/1.1 200 OK", "",
       kBadChunkSize},
      {"chunk size above 2^63-1", kChunkedHead + "8000000000000000\r\n", 200, "HTTP/1.1 200 OK", "",
       kBadChunkSize},
      {"chunk size of 2^63-1 is read, then the close", kChunkedHead + "7fffffffffffffff\r\nab", 200,
       "HTTP/1.1 200 OK", "", kClosed},
      {"CR without LF after the size", kChunkedHead + "5\rhello", 200, "HTTP/1.1 200 OK", "",
       kBadChunkSize},
      {"chunk data without line end", kChunkedHead + "5\r\nhelloX\r\n0\r\n\r\n", 200,
       "HTTP/1.1 200 OK", "", kNoChunkEnd},
      {"chunk data with CR and no LF", kChunkedHead + "5\r\nhello\rX", 200, "HTTP/1.1 200 OK", "",
       kNoChunkEnd},
      {"chunk-size line over the limit", kChunkedHead + "5;" + longLine + "\r\n", 200,
       "HTTP/1.1 200 OK", "", kLineTooLong},
      {"Content-Length not a number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", 200,
       "HTTP/1.1 200 OK", "", kBadLength},
      {"Content-Length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", 200,
       "HTTP/1.1 200 OK", "", kBadLength},
      {"empty Content-Length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 200, "HTTP/1.1 200 OK",
       "", kBadLength},
      {"Content-Length above 2^63-1",
       "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", 200, "HTTP/1.1 200 OK", "",
       kBadLength},
      {"Content-Length values that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 200,
       "HTTP/1.1 200 OK", "", kTwoLengths},
      {"Content-Length list that differs", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", 200,
       "HTTP/1.1 200 OK", "", kTwoLengths},
      {"chunk framing at the bound", kChunkedHead + atTheBound, 200, "HTTP/1.1 200 OK", data, ""},
      {"chunk framing one byte past the bound", kChunkedHead + pastTheBound, 200, "HTTP/1.1 200 OK",
       "", kFramingTooLarge},
      {"chunk framing at the bound, little data", kChunkedHead + bareAtTheBound, 200,
       "HTTP/1.1 200 OK", bareData, ""},
      {"chunk framing one byte past the bound, little data", kChunkedHead + barePastTheBound, 200,
       "HTTP/1.1 200 OK", "", kFramingTooLarge},
      {"trailer section does not count as framing",
       kChunkedHead + bareAtTheBound.substr(0, bareAtTheBound.size() - 2) +
           fieldLinesOfSize(kMaxTrailerSize - 2) + "\r\n",
       200, "HTTP/1.1 200 OK", bareData, ""},
  };
}

TEST(HttpReaderTest, ReadsResponsesSplitAnywhere) {
  for (const ReaderCase& c : readerCases()) {
    // Each case is read twelve times with different splits and must give the same outcome, so a
    // line end or a chunk size cut in two by a read makes no difference.
    for (unsigned seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", split seed " + std::to_string(seed));
      CannedSource source(c.bytes, seed);
      const Outcome outcome = readOneResponse(source);
      EXPECT_EQ(outcome.failure, c.failure);
      EXPECT_EQ(outcome.code, c.code);
      // A failing case with an empty statusLine leaves the line unchecked. A case that should
      // succeed is compared in full.
      if (c.failure.empty() || !c.statusLine.empty()) {
        EXPECT_EQ(outcome.statusLine, c.statusLine);
      }
      EXPECT_EQ(outcome.body, c.body);
    }
  }
}

TEST(HttpReaderTest, ReadsHeaderFields) {
  CannedSource source(
      "HTTP/1.1 200 OK\r\n"
      "Content-Type:text/html; charset=utf-8  \r\n"
      "no colon here\r\n"
      "X-Folded: first\r\n"
      " second\r\n"
      "\tthird \r\n"
      "Connection: keep-alive, Close\r\n"
      "Content-Length: 0\r\n\r\n",
      0);
  const Outcome outcome = readOneResponse(source);
  ASSERT_EQ(outcome.failure, "");
  // Content-Type, X-Folded, Connection and Content-Length: the line without a colon is passed over
  // and does not fail the head, and the two continuation lines belong to X-Folded.
  ASSERT_EQ(outcome.fields.size(), 4u);
  EXPECT_EQ(outcome.fields[0].name, "Content-Type");
  EXPECT_EQ(outcome.fields[0].value, "text/html; charset=utf-8");
  // Names keep the spelling they came with, but lookups ignore case. The folded value is joined
  // with single blanks, and the blank at the end of "third " is gone.
  EXPECT_EQ(findHeader(outcome.fields, "x-folded"), "first second third");
  EXPECT_TRUE(headerHasToken(outcome.fields, "connection", "close"));
  EXPECT_FALSE(headerHasToken(outcome.fields, "connection", "upgrade"));
  EXPECT_EQ(findHeader(outcome.fields, "Location"), std::nullopt);
}

TEST(HttpReaderTest, DropsTrailerFields) {
  CannedSource source(kChunkedHead +
                          "1\r\na\r\n0\r\nX-Trailer: one\r\n folded\r\n"
                          "Content-Type: text/html; charset=utf-16le\r\n\r\n",
                      1);
  const Outcome outcome = readOneResponse(source);
  ASSERT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.body, "a");
  // Only the head's own field is left. A trailer mixed into the fields would give the response a
  // Content-Type, and with it a charset, that its head never stated.
  ASSERT_EQ(outcome.fields.size(), 1u);
  EXPECT_EQ(outcome.fields[0].name, "Transfer-Encoding");
}

TEST(HttpReaderTest, LeavesTheNextResponseOnTheConnection) {
  CannedSource source(
      "HTTP/1.1 301 Moved\r\nContent-Length: 3\r\nLocation: /b\r\n\r\nabc"
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"
      "HTTP/1.1 404 Gone\r\nContent-Length: 0\r\n\r\n",
      7);
  // One reader serves all three responses, because bytes of the next response may already be in
  // its buffer when a body ends. A new reader for each would lose them.
  ResponseReader reader(source);
  std::vector<std::string> lines;
  std::vector<std::string> bodies;
  for (int i = 0; i < 3; ++i) {
    ResponseHead head =
        reader.readHead([&](const std::string& line, int32_t) { lines.push_back(line); });
    bodies.push_back(std::string(reader.readBody(framingOf(head.code, head.fields)).view()));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/1.1 301 Moved", "HTTP/1.1 200 OK",
                                             "HTTP/1.1 404 Gone"}));
  EXPECT_EQ(bodies, (std::vector<std::string>{"abc", "ok", ""}));
  // The last body has length 0, so the reader can finish it without a further read and has not yet
  // met the close.
  EXPECT_FALSE(reader.peerClosed());
}

// A reader takes the buffer that the last reader of its thread left, as a worker of a run over
// a list does page after page: bytes the last one left unread (the next response of a connection
// given up) never show in the next one's, whether it has a response, nothing or a short one.
TEST(HttpReaderTest, AReaderStartsEmptyAfterTheLastOneOfItsThread) {
  // After "hi" a complete second response stays in the buffer. If it leaked into the next reader,
  // that reader would report "500 Stale", even where its own source is empty.
  const std::string left = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"
                           "HTTP/1.1 500 Stale\r\nContent-Length: 5\r\n\r\nstale";
  struct Case {
    std::string next;
    std::string statusLine;
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnew", "HTTP/1.1 404 Not Found",
       "new", ""},
      {"", "", "", kClosed},
      {"HTTP/1.1 20", "", "", kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    {
      // The inner block ends this reader before the next one is made, so that its buffer can be
      // handed on.
      CannedSource first(left, 0);
      ResponseReader reader(first);
      const ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
      EXPECT_EQ(std::string(reader.readBody(framingOf(head.code, head.fields)).view()), "hi");
      // Without unread bytes at this point the case would prove nothing, so the test stops here if
      // the source delivered too little in one read.
      ASSERT_GT(reader.bufferedBytes(), 0u);
    }
    CannedSource second(c.next, 0);
    const Outcome outcome = readOneResponse(second);
    EXPECT_EQ(outcome.statusLine, c.statusLine);
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

// Large counts of lines must cost time in proportion to their bytes; a quadratic reader would
// not finish these in any reasonable time. The most lines a head can hold are short ones.
TEST(HttpReaderTest, StaysLinearInManyLines) {
  std::string manyFields = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 100000; ++i) manyFields += "X:v\r\n";
  manyFields += "Content-Length: 2\r\n\r\nok";
  // The head has to stay under its cap, or the test would meet kHeadTooLarge and not measure line
  // handling. The 2 is for the body "ok". The whole stream is 17 + 100,000 * 5 + 23 = 500,040
  // bytes.
  ASSERT_LE(manyFields.size(), kMaxHeadSize + 2);
  CannedSource fieldSource(manyFields, 5);
  Outcome outcome = readOneResponse(fieldSource);
  EXPECT_EQ(outcome.failure, "");
  // The 100,000 X fields, kept as separate fields though they share a name, and Content-Length.
  EXPECT_EQ(outcome.fields.size(), 100001u);
  EXPECT_EQ(outcome.body, "ok");

  // Here every field has a continuation line, so the joining of folded lines has to be linear in
  // the number of fields as well.
  std::string manyFoldedFields = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 50000; ++i) manyFoldedFields += "X:a\r\n b\r\n";
  manyFoldedFields += "Content-Length: 0\r\n\r\n";
  CannedSource foldSource(manyFoldedFields, 0);
  outcome = readOneResponse(foldSource);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(findHeader(outcome.fields, "X"), "a b");
}

// A flood of interim responses ends at the cap, without reading the rest of it.
TEST(HttpReaderTest, StopsAtTheInterimResponseCap) {
  std::string manyContinues;
  for (int i = 0; i < 100000; ++i) manyContinues += "HTTP/1.1 100 Continue\r\n\r\n";
  manyContinues += "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  CannedSource continueSource(manyContinues, 2);
  const Outcome outcome = readOneResponse(continueSource);
  EXPECT_EQ(outcome.failure, kTooManyInterim);
  // The line comes from an interim response: the callback hears of it before the cap ends the
  // reading, and the 200 at the end of the stream is never reached.
  EXPECT_EQ(outcome.statusLine, "HTTP/1.1 100 Continue");
  // Each interim response is 25 bytes, about 2.5 MB in all. Reading may run ahead of parsing by
  // some blocks, so the test asks for less than half and not for an exact count.
  EXPECT_LT(continueSource.consumed(), manyContinues.size() / 2);
}

// One field folded over many lines: its lines join with one blank, and together they are held
// to the line limit, so folding cannot make a longer field than one line can.
TEST(HttpReaderTest, HoldsAFoldedFieldToTheLineLimit) {
  std::string folded = "HTTP/1.1 200 OK\r\nX: a\r\n";
  // "X: a" is 4 characters and each continuation adds a blank and a "b". With a limit of 10 that
  // would be 3 continuations: "X: a b b b" has 10 characters and its value 7, which is 1 + (10 -
  // 4). The size check below needs kMaxLineLength to be even, since the division would drop an odd
  // character.
  for (size_t i = 0; i < (kMaxLineLength - 4) / 2; ++i) folded += " b\r\n";
  CannedSource source(folded + "Content-Length: 0\r\n\r\n", 0);
  Outcome outcome = readOneResponse(source);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(findHeader(outcome.fields, "X")->size(), 1 + (kMaxLineLength - 4));

  // One more continuation makes the joined field two characters too long, although each line on
  // the wire is tiny.
  CannedSource oneMore(folded + " b\r\nContent-Length: 0\r\n\r\n", 0);
  outcome = readOneResponse(oneMore);
  EXPECT_EQ(outcome.failure, kLineTooLong);
}

TEST(HttpReaderTest, ReadsALargeBodyInLargeBlocks) {
  // Every byte tells its position, so a block moved to the wrong place as the buffer grows
  // from heap memory into a mapping of its own shows.
  std::string body(8 * 1024 * 1024 + 12345, '\0');
  // i * 7 alone repeats every 26 bytes, so a block shifted by a multiple of 26 would go unnoticed;
  // i / 4099 changes the phase every 4,099 bytes, a step that does not line up with pages of
  // 4,096.
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  CannedSource source(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0);
  const Outcome outcome = readOneResponse(source);
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 8 MiB.
  EXPECT_TRUE(outcome.body == body);
  // More than 8 MiB in at most 19 reads means over 400 KiB a read on average, so the reader has to
  // offer large buffers and not a small fixed block.
  EXPECT_LT(source.reads(), 20u);

  // The same body as two chunks: 4,096 bytes, written as hexadecimal 1000, and all the rest in
  // one. The second chunk has to grow the buffer after data is already in place.
  CannedSource chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" +
                           body.substr(0, 4096) + "\r\n" + toHex(body.size() - 4096) + "\r\n" +
                           body.substr(4096) + "\r\n0\r\n\r\n",
                       0);
  EXPECT_TRUE(readOneResponse(chunked).body == body);
}

// Hands out its bytes in reads of one fixed size.
class FixedReadsSource : public ByteSource {
 public:
  FixedReadsSource(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  size_t read(char* buffer, size_t capacity) override {
    // position_ never passes the end, so the subtraction cannot wrap. At the end n is 0, and a
    // read of 0 bytes is how a source tells the reader of the close.
    const size_t n = std::min({piece_, capacity, bytes_.size() - position_});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  // A read never has to wait here: there are bytes to give or the close to report.
  bool waitReadable(int) override { return true; }

 private:
  std::string bytes_;
  size_t piece_;
  size_t position_ = 0;
};

// A chunked body read in blocks straight into the body and decoded there, its data moved down
// over the framing: the body comes out whole, and the responses after it, which arrive in the
// same read as its end, stay for the next reads.
TEST(HttpReaderTest, ChunkedBodiesDecodedInPlaceLeaveTheNextResponses) {
  std::string body(700000, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  std::string stream = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // One round of these sizes is 374,207 bytes, so the body takes two rounds, the last chunk being
  // cut to the 251,586 bytes that remain. Every third chunk has an extension; as 3 does not divide
  // 7, a size that had one in the first round lacks it in the second or the other way round, or
  // has none in both.
  const size_t sizes[] = {1, 7, 100, 4096, 70000, 3, 300000};
  for (size_t at = 0, k = 0; at < body.size(); ++k) {
    // The loop runs only while data is left, so n is at least 1; a chunk of size 0 would end the
    // body early.
    const size_t n = std::min(sizes[k % std::size(sizes)], body.size() - at);
    stream += toHex(n) + (k % 3 == 0 ? ";ext=1\r\n" : "\r\n") + body.substr(at, n) + "\r\n";
    at += n;
  }
  stream += "0\r\nTrailer: x\r\n\r\n";
  stream += "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // From one byte a read, where each size line arrives in pieces, up to the whole stream, where
  // the end of the body and both later responses can come together.
  for (const size_t piece : {size_t{1}, size_t{13}, size_t{4096}, size_t{100000}, stream.size()}) {
    SCOPED_TRACE(piece);
    FixedReadsSource source(stream, piece);
    ResponseReader reader(source);
    std::vector<std::string> bodies;
    std::vector<int32_t> codes;
    for (int i = 0; i < 3; ++i) {
      const ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
      codes.push_back(head.code);
      bodies.push_back(std::string(reader.readBody(framingOf(head.code, head.fields)).view()));
    }
    // The 204 has neither a length nor chunks. It is the code that tells framingOf there is no
    // body; reading until the close would swallow the third response.
    EXPECT_EQ(codes, (std::vector<int32_t>{200, 204, 200}));
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_TRUE(bodies[0] == body);
    EXPECT_EQ(bodies[1], "");
    EXPECT_EQ(bodies[2], "ok");
  }
}

TEST(HttpReaderTest, ChunkedDecoderTakesOnlyItsOwnBytes) {
  ChunkedDecoder decoder;
  ByteBuffer body;
  const std::string input = "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK";
  // feed returns how many bytes it used, here 13: the chunk of "abc", the last-chunk line and the
  // empty line. The caller keeps whatever follows for the next response.
  EXPECT_EQ(decoder.feed(input, body), input.find("HTTP"));
  EXPECT_TRUE(decoder.done());
  EXPECT_EQ(body.view(), "abc");
}

// Tells how much body data the reader said it took.
class TellingSource : public testing::CannedSource {
 public:
  using CannedSource::CannedSource;
  // Adds up the reports, since a body may be told in several parts, depending on how the reads
  // split it.
  void tookBodyData(size_t count) override { told += count; }
  size_t told = 0;
};

// The source hears of every byte of body data, kept or dropped, and of nothing else: chunk
// framing and trailers are no progress. A discard counts the same bytes.
TEST(HttpReaderTest, TellsTheSourceOfBodyDataAlone) {
  // In the chunked case `data` is 6, for "hello" and "!". The extension of 3,000 bytes is there so
  // that framing counted by mistake would show clearly.
  const struct {
    const char* name;
    std::string response;
    size_t data;
  } cases[] = {
      {"chunked",
       kChunkedHead + "5;" + std::string(3000, 'e') + "\r\nhello\r\n1\r\n!\r\n0\r\nT: 1\r\n\r\n",
       6},
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 5},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n" + std::string(3000, 'u'), 3000},
  };
  for (const auto& c : cases) {
    for (const bool discard : {false, true}) {
      for (unsigned seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(std::string(c.name) + (discard ? ", dropped" : ", kept") + ", split seed " +
                     std::to_string(seed));
        TellingSource source(c.response, seed);
        ResponseReader reader(source);
        const ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
        const BodyFraming framing = framingOf(head.code, head.fields);
        if (discard) {
          // What it counts as dropped is the body's data too, as a crawl reports it.
          uint64_t dropped = 0;
          // Returns true because the whole body fits within kMaxDiscardedBody.
          EXPECT_TRUE(reader.discardBody(framing, kMaxDiscardedBody, &dropped));
          EXPECT_EQ(dropped, c.data);
        } else {
          EXPECT_EQ(reader.readBody(framing).size(), c.data);
        }
        // The total must be the same for both ways of reading and for each split, whether the data
        // came along with the head or in later reads.
        EXPECT_EQ(source.told, c.data);
      }
    }
  }
}

// The discard bound counts every byte of the body on the wire, however it arrives: a body of
// exactly that many is dropped whole, and the next response stays readable; one byte more is
// too much. A chunked body's framing counts as its data does.
TEST(HttpReaderTest, DiscardBoundCountsEveryByteOnTheWire) {
  // Each of the three chunks takes 16,007 bytes on the wire for one byte of data, and the ending
  // takes 11, so the body is 48,032 bytes with 3 of data. A bound of 48,032 lets it pass and
  // 48,031 does not; a count of the data alone would accept both.
  const std::string chunked =
      repeated("1;" + std::string(16000, 'e') + "\r\nx\r\n", 3) + "0\r\nT: 1\r\n\r\n";
  const std::string lengthHead = "HTTP/1.1 404 Not Found\r\nContent-Length: 40000\r\n\r\n";
  const struct {
    std::string head;
    std::string body;
  } bodies[] = {{kChunkedHead, chunked}, {lengthHead, std::string(40000, 'b')}};
  for (const auto& b : bodies) {
    for (unsigned seed = 0; seed < 12; ++seed) {
      for (const size_t bound : {b.body.size(), b.body.size() - 1}) {
        SCOPED_TRACE(b.head.substr(0, 12) + ", bound " + std::to_string(bound) + ", split seed " +
                     std::to_string(seed));
        testing::CannedSource source(b.head + b.body + "HTTP/1.1 204 No Content\r\n\r\n", seed);
        ResponseReader reader(source);
        const ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
        const bool whole = reader.discardBody(framingOf(head.code, head.fields), bound);
        EXPECT_EQ(whole, bound == b.body.size());
        // Only a body dropped to its end leaves the reader at the start of the next response.
        // After a false result the position lies somewhere inside the body, so nothing more is
        // read.
        if (whole) {
          EXPECT_EQ(reader.readStatusLine(), "HTTP/1.1 204 No Content");
        }
      }
    }
  }
}

// A response whose body is made as it is read: `pattern` over and over up to `bodyBytes`
// (without end when that is SIZE_MAX), then the close; no test holds the whole body.
class GeneratedSource : public ByteSource {
 public:
  // `tail` is sent after the body bytes and before the close. pieceSize caps a read; a value above
  // the reader's own buffer size leaves the block size to the reader.
  GeneratedSource(std::string head, std::string pattern, size_t bodyBytes, std::string tail,
                  size_t pieceSize)
      : head_(std::move(head)),
        pattern_(std::move(pattern)),
        bodyBytes_(bodyBytes),
        tail_(std::move(tail)),
        pieceSize_(pieceSize) {}

  size_t read(char* buffer, size_t capacity) override {
    capacity = std::min(capacity, pieceSize_);
    size_t given = 0;
    // position_ runs over head, body and tail as one stream. The order of the branches keeps the
    // unsigned subtractions valid: the head's size is taken off only once the head is behind, and
    // bodyBytes_ only once the body is. With SIZE_MAX body bytes the second branch goes on for as
    // long as anyone reads. Past the tail the loop stops, and a read that gives 0 bytes is the
    // close.
    while (given < capacity) {
      if (position_ < head_.size()) {
        buffer[given++] = head_[position_++];
      } else if (position_ - head_.size() < bodyBytes_) {
        buffer[given++] = pattern_[(position_++ - head_.size()) % pattern_.size()];
      } else if (position_ - head_.size() - bodyBytes_ < tail_.size()) {
        buffer[given++] = tail_[position_++ - head_.size() - bodyBytes_];
      } else {
        break;
      }
    }
    return given;
  }
  bool waitReadable(int) override { return true; }
  // Counts what was handed out, including bytes that the reader has buffered but not used, so it
  // shows how far the reader read ahead.
  size_t consumed() const { return position_; }

 private:
  std::string head_, pattern_;
  size_t bodyBytes_;
  std::string tail_;
  size_t pieceSize_;
  size_t position_ = 0;
};

// A body that will not be the page, of one data byte behind each size line of 16,006 bytes:
// dropped only as far as kMaxDiscardedBody of the wire, not as far as that much data.
TEST(HttpReaderTest, DiscardOfChunkFramingStopsAtTheBoundOnTheWire) {
  const std::string head = "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const size_t pieceSize : {size_t{64}, size_t{1} << 30}) {
    // 64 MiB of this pattern hold just 4,192 bytes of data, so the discard can stop early only if
    // it counts the framing as well.
    GeneratedSource source(head, "1;" + std::string(16000, 'e') + "\r\nx\r\n", size_t{64} << 20, "",
                           pieceSize);
    ResponseReader reader(source);
    const ResponseHead read = reader.readHead([](const std::string&, int32_t) {});
    EXPECT_FALSE(reader.discardBody(framingOf(read.code, read.fields), kMaxDiscardedBody));
    // The bound may be overrun by what one read brings in, for which 256 KiB are allowed.
    EXPECT_LE(source.consumed(), head.size() + kMaxDiscardedBody + 256 * 1024);
  }
}

// 1,048,583 bytes, 7 more than a multiple of 4,096, so the limit falls inside a chunk and inside a
// page. The Content-Length values 1048583 and 1048584 and the 7-byte chunk in kLastChunks are
// written out below and must change together with this number.
constexpr size_t kLimit = 1024 * 1024 + 7;
constexpr size_t kEndless = SIZE_MAX;
// Chunks of 4 KiB: the chunked stream is made of this pattern.
const std::string kChunk = "1000\r\n" + std::string(4096, 'c') + "\r\n";

struct LimitCase {
  const char* name;
  std::string head;     // status line and header fields, up to the empty line
  std::string pattern;  // the body repeats it
  size_t bodyBytes;     // how much of the pattern is sent
  std::string tail;     // what follows the body before the close
  size_t expectedBody;  // the body's length when the limit is not passed
  // When set, expectedBody is not looked at, since the body is then cut to exactly kLimit; those
  // cases give it as 0.
  bool passesLimit;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of LimitCase. A
// failure then shows the case's name.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class BodyLimitTest : public ::testing::TestWithParam<std::tuple<LimitCase, size_t>> {};

// Nothing past the limit is stored or asked for: the body's buffer never grows past it, and at
// most one read block past it is read.
TEST_P(BodyLimitTest, StopsAtTheLimit) {
  const auto& [c, pieceSize] = GetParam();
  // The line end added here is normally the empty line after the fields. In ChunkedInOneHugeChunk
  // the head already holds that line and the digits 40000000, so it ends the size line of a chunk
  // of 1 GiB.
  GeneratedSource source(c.head + "\r\n", c.pattern, c.bodyBytes, c.tail, pieceSize);
  ResponseReader reader(source);
  ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
  bool passed = false;
  const ByteBuffer body =
      reader.readBody(framingOf(head.code, head.fields), kLimit, [&] { passed = true; });
  EXPECT_EQ(passed, c.passesLimit);
  EXPECT_EQ(body.size(), c.passesLimit ? kLimit : c.expectedBody);
  // Size and tail room together are the buffer's capacity, which may reach the limit rounded up to
  // whole pages of 4,096 bytes: 257 pages, or 1,052,672 bytes.
  EXPECT_LE(body.size() + body.tailRoom(), (kLimit + 4095) / 4096 * 4096);
  // The 2 is the line end added to the head. kChunk.size(), 4,104, leaves room for chunk framing,
  // which at 8 bytes for each of 256 full chunks is 2,048. The 256 KiB are the one read that may
  // go past the limit.
  EXPECT_LE(source.consumed(), c.head.size() + 2 + kLimit + kChunk.size() + 256 * 1024);
  // With this pattern any other byte in the body would come from the head or from buffer space
  // that was never filled.
  if (c.pattern == "x") {
    EXPECT_EQ(body.view().find_first_not_of('x'), std::string_view::npos);
  }
}

const std::string kOkHead = "HTTP/1.1 200 OK\r\n";
const std::string kChunkedFields = kOkHead + "Transfer-Encoding: chunked\r\n";
// The division drops the 7 odd bytes: 256 whole chunks of 4,104 bytes on the wire, carrying
// 1,048,576 bytes of data. The tail then brings the data to kLimit with 7 bytes more, or one past
// it with 8.
const size_t kChunksAtLimit = kLimit / 4096 * kChunk.size();
const std::string kLastChunks = "7\r\nccccccc\r\n0\r\n\r\n";

// Every case runs with reads of 64 bytes and with reads as large as the reader asks for. The limit
// is judged by the bytes that arrive and not by the announced length: a Content-Length of
// 9999999999 whose data stops at kLimit does not pass it. The endless cases finish only because
// the reader stops by itself.
INSTANTIATE_TEST_SUITE_P(
    Framings, BodyLimitTest,
    ::testing::Combine(
        ::testing::Values(
            LimitCase{"LengthAtTheLimit", kOkHead + "Content-Length: 1048583\r\n", "x", kLimit, "",
                      kLimit, false},
            LimitCase{"LengthOnePast", kOkHead + "Content-Length: 1048584\r\n", "x", kLimit + 1, "",
                      0, true},
            LimitCase{"LengthPastButCutShortAtTheLimit", kOkHead + "Content-Length: 9999999999\r\n",
                      "x", kLimit, "", kLimit, false},
            LimitCase{"LengthHugeAndEndless", kOkHead + "Content-Length: 9999999999\r\n", "x",
                      kEndless, "", 0, true},
            LimitCase{"UntilCloseAtTheLimit", kOkHead, "x", kLimit, "", kLimit, false},
            LimitCase{"UntilCloseOnePast", kOkHead, "x", kLimit + 1, "", 0, true},
            LimitCase{"UntilCloseEndless", kOkHead, "x", kEndless, "", 0, true},
            LimitCase{"ChunkedAtTheLimit", kChunkedFields, kChunk, kChunksAtLimit, kLastChunks,
                      kLimit, false},
            LimitCase{"ChunkedOnePast", kChunkedFields, kChunk, kChunksAtLimit,
                      "8\r\ncccccccc\r\n0\r\n\r\n", 0, true},
            LimitCase{"ChunkedEndless", kChunkedFields, kChunk, kEndless, "", 0, true},
            LimitCase{"ChunkedInOneHugeChunk", kChunkedFields + "\r\n40000000", "c", kEndless, "",
                      0, true}),
        ::testing::Values(size_t{64}, size_t{1} << 30)),
    [](const ::testing::TestParamInfo<std::tuple<LimitCase, size_t>>& info) {
      // Test names must be unique within the suite, so the read size goes into the name. Any size
      // other than 64 is called InLargeReads, so a third size would need a name of its own.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == 64 ? "InSmallPieces" : "InLargeReads");
    });

}  // namespace
}  // namespace vexlor
