// Hostile servers and pages through the built program (with its 1-second read time-out): one
// table of scripted loopback exchanges, each with the exact console output it must give. Every
// case ends in a defined outcome: a report, or an error line and the report of the empty page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/address_space.h"
#include "support/full_accept_queue.h"
#include "support/process_runner.h"
#include "support/report_schema.h"
#include "support/repeating_pages.h"
#include "support/report_text.h"
#include "support/scripted_server.h"
#include "support/strings.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;
using namespace std::string_literals;

// The head constants stop after the line end of the status line, so a case adds its own field
// lines and the empty line that closes the head.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kFound = "HTTP/1.1 302 Found\r\n";
// Ends with the empty line, so it closes the head: it has to come last, and whatever is appended
// after it is already the first chunk-size line.
const std::string kChunked = "Transfer-Encoding: chunked\r\n\r\n";

// A fetch that failed with `errorLine` after the status line `status` (empty: none arrived).
std::string failed(const std::string& errorLine, const std::string& status) {
  // The report shows the code -1 when no status line arrived, for example when the connection is
  // reset at once.
  std::string code = "-1";
  // "HTTP/1.1 " takes nine characters, so the code runs from index 9 to the next blank: for
  // "HTTP/1.1 302 Found" that blank is at 12, which gives "302".
  if (!status.empty()) code = status.substr(9, status.find(' ', 9) - 9);
  // A failed fetch is reported with size 0 and the empty page's report, even if part of the body
  // had arrived.
  return errorLine + "\r\n" + summary(code, status, 0) + kEmptyReport;
}

// The size is the length of the decoded text, not the count of bytes sent: a UTF-8 page of 20
// bytes with one two-byte letter is given as 19. The code is taken as exactly three digits, so a
// status line with a longer or missing code needs its summary written out by hand.
std::string fetched(size_t size, const std::string& status = "HTTP/1.1 200 OK",
                    const std::string& reportText = kEmptyReport) {
  return summary(status.substr(9, 3), status, size) + reportText;
}

// Framing faults are found after the status line was read, so the summary still carries 200
// although the page is dropped.
std::string framingError(const std::string& message) {
  return failed("EIdHTTPFramingError: " + message, "HTTP/1.1 200 OK");
}

// The error texts are the console's own, exception name first, and are compared byte for byte.
// Those for socket errors span two lines, with a CR LF inside the constant.
const std::string kClosed = "EIdConnClosedGracefully: Connection Closed Gracefully.";
const std::string kTimedOut = "EIdReadTimeout: Read timed out.";
const std::string kTooLong = "EIdReadLnMaxLineLengthExceeded: Max line length exceeded.";
const std::string kReset = "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.";
const std::string kConnectTimedOut =
    "EIdSocketError: Socket Error # 10060\r\nConnection timed out.";
const std::string kHeadTooLarge = "EIdHTTPLimitExceeded: Response head too large.";
const std::string kTrailersTooLarge = "EIdHTTPLimitExceeded: Trailer section too large.";
const std::string kTooManyInterim = "EIdHTTPLimitExceeded: Too many interim responses.";
const std::string kFramingTooLarge = "EIdHTTPFramingError: Chunk framing too large.";

// The table fills this aggregate by position, so the order of the members is part of every entry.
// A new member belongs at the end with a default value, or existing entries would put their values
// into the wrong member.
struct HostileCase {
  std::string name;
  // One inner script per connection, in the order in which connections are served. An empty list
  // suits targets that must fail before any connection to this server is made.
  std::vector<ConnectionScript> scripts;  // served on 127.0.0.1
  // The output after the request line, up to the prompt; "{url}" is the server's address.
  std::string expected;
  // Passed to the program as a single argument, with " -r" inside it, and not split into two.
  std::string argument = "{url}/";  // " -r" follows redirects
  // What each request of the fetch asked for: target, and " Cookie: ..." when one was sent.
  std::vector<std::string> requests = {};
  // When this is empty no second server is started. Its port is known to the first server's
  // scripts as "{port2}".
  std::vector<ConnectionScript> secondHostScripts = {};  // served on 127.0.0.2, as "{url2}"
  std::vector<std::string> secondHostRequests = {};
  // The target as the request line shows it; empty: the argument without " -r".
  std::string shownTarget = {};
  // The run ends within this many milliseconds (0: no bound is checked): a fetch bounded by a
  // deadline, not only by each wait.
  int withinMs = 0;
  // A cap on the program's address space (0: none), for bodies that must not be kept.
  size_t addressSpaceLimit = 0;
  // Arguments put before the target ("--max-time=1.5").
  std::vector<std::string> switches = {};
};

// Names the case instead of dumping its bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// The text in `more` goes straight in front of the Content-Length field, so it must be whole field
// lines, each with its own CR LF. The length of 0 ends the redirect without a close, which lets
// the next request use the same connection.
std::string redirectTo(const std::string& location, const std::string& more = "") {
  return kFound + "Location: " + location + "\r\n" + more + "Content-Length: 0\r\n\r\n";
}

// A redirect with `location`, then (on the same connection) a 200 with an empty body.
std::vector<ConnectionScript> redirectThenPage(const std::string& location,
                                               const std::string& more = "") {
  // Both requests are read inside one script, so the case also relies on the client keeping its
  // connection across the redirect. The outer braces are the list of connections, the inner ones
  // the steps of the single connection.
  return {{readRequest(), send(redirectTo(location, more)), readRequest(),
           send(kOk + "Content-Length: 0\r\n\r\n"), closeConnection()}};
}

// The status line shown stays that of the redirect, also when the failure happens later, while
// connecting to the new address: no newer head has replaced it.
std::string redirectFailed(const std::string& errorLine) {
  return failed(errorLine, "HTTP/1.1 302 Found");
}

// Each malformed length must fail with its own message, and each cut, reset or stalled response
// with the error of the connection. The good responses that are followed by stall(5000) prove that
// the client stops at the end given by the framing: if it waited for a close, the 1-second read
// time-out would turn them into failures.
std::vector<HostileCase> framingCases() {
  // The head is complete here, so each case goes on with a chunk-size line. Leading zeros do not
  // count as digits of the size, so 000000000000000000003 is 3, while 8000000000000000 is 2 to the
  // power 63 and one more than a signed 64-bit number holds.
  const std::string chunkedOk = kOk + kChunked;
  // The bound on a line is 16384 bytes: "3;" and 16383 letters make 16385 and fail. In the
  // one-byte body that is cut short, seven bytes of E9 arrive for a length of 12. As UTF-8 they
  // take 14 bytes, so comparing the length with the converted text would wrongly accept the body
  // as whole.
  return {
      {"ChunkSizeNotHexadecimal", answer(chunkedOk + "zz\r\nabc\r\n0\r\n\r\n"),
       framingError("Invalid chunk size.")},
      {"ChunkSizeEmpty", answer(chunkedOk + "\r\nabc\r\n0\r\n\r\n"),
       framingError("Invalid chunk size.")},
      {"ChunkSizeWithSignOrPrefix", answer(chunkedOk + "0x3\r\nabc\r\n0\r\n\r\n"),
       framingError("Invalid chunk size.")},
      {"ChunkSizeAbove63Bits", answer(chunkedOk + "8000000000000000\r\nabc\r\n0\r\n\r\n"),
       framingError("Invalid chunk size.")},
      {"ChunkSizeWithLeadingZerosBeyondSixteenDigits",
       answer(chunkedOk + "000000000000000000003\r\nabc\r\n0\r\n\r\n"), fetched(3)},
      {"ChunkExtensionsAndBlanksAreAccepted",
       answer(chunkedOk + " 3 ;name=\"x;y\"\r\nabc\r\n2\t; e\r\nde\r\n0;last\r\n\r\n"), fetched(5)},
      {"ChunkDataWithoutLineEnd", answer(chunkedOk + "3\r\nabcX\r\n0\r\n\r\n"),
       framingError("Missing line end after chunk data.")},
      {"ContentLengthNotDecimal", answer(kOk + "Content-Length: 12a\r\n\r\nabc"),
       framingError("Invalid Content-Length.")},
      {"ContentLengthNegative", answer(kOk + "Content-Length: -1\r\n\r\nabc"),
       framingError("Invalid Content-Length.")},
      {"ContentLengthSigned", answer(kOk + "Content-Length: +3\r\n\r\nabc"),
       framingError("Invalid Content-Length.")},
      {"ContentLengthEmpty", answer(kOk + "Content-Length:\r\n\r\nabc"),
       framingError("Invalid Content-Length.")},
      {"ContentLengthWithManyLeadingZeros",
       answer(kOk + "Content-Length: 0000000000000000000003\r\n\r\nabc"), fetched(3)},
      {"ContentLengthOfZerosAlone", answer(kOk + "Content-Length: 00000000000000000000\r\n\r\n"),
       fetched(0)},
      {"ContentLengthsThatDiffer",
       answer(kOk + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
       framingError("Conflicting Content-Length values.")},
      {"ContentLengthListThatDiffers", answer(kOk + "Content-Length: 3, 4\r\n\r\nabcd"),
       framingError("Conflicting Content-Length values.")},
      {"IdenticalContentLengthsAreOneValue",
       answerWith(
           {send(kOk + "Content-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc"), stall(5000)}),
       fetched(3)},
      {"ChunkedWinsOverContentLength",
       answerWith({send(kOk + "Content-Length: 100\r\n" + kChunked + "3\r\nabc\r\n0\r\n\r\n"),
                   stall(5000)}),
       fetched(3)},
      {"HugeContentLengthCutShortIsAFailure",
       answer(kOk + "Content-Length: 1000000000000000\r\n\r\n0123456789"),
       failed(kClosed, "HTTP/1.1 200 OK")},
      {"ContentLengthAboveWhatCanBeHeld",
       answer(kOk + "Content-Length: 99999999999999999999\r\n\r\nabc"),
       framingError("Invalid Content-Length.")},
      {"BodyCutShortOfItsContentLength", answer(kOk + "Content-Length: 100\r\n\r\npartial"),
       failed(kClosed, "HTTP/1.1 200 OK")},
      // A one-byte body is converted to UTF-8 as it arrives, longer than it came: the length
      // is held against the bytes received.
      {"OneByteBodyCutShortOfItsContentLength",
       answer(kOk + "Content-Type: text/html\r\nContent-Length: 12\r\n\r\n\xE9\xE9\xE9\xE9\xE9\xE9\xE9"),
       failed(kClosed, "HTTP/1.1 200 OK")},
      {"OneByteBodyOfItsWholeLength",
       answerWith({send(kOk + "Content-Length: 6\r\n\r\n\xE9\r\xE9\r\n\xE9"), stall(5000)}),
       fetched(6)},
      {"CloseInsideChunk", answer(chunkedOk + "5\r\nab"), failed(kClosed, "HTTP/1.1 200 OK")},
      {"CloseInsideChunkSizeLine", answer(chunkedOk + "5\r\nabcde\r\n1"),
       failed(kClosed, "HTTP/1.1 200 OK")},
      {"CloseInsideTrailers", answer(chunkedOk + "0\r\nX-Trailer: 1\r\n"),
       failed(kClosed, "HTTP/1.1 200 OK")},
      {"ResetInsideHeaders",
       answerWith({send(kOk + "Content-Type: text/"), stall(200), resetConnection()}),
       failed(kReset, "HTTP/1.1 200 OK")},
      {"ResetInsideBody",
       answerWith(
           {send(kOk + "Content-Length: 100\r\n\r\npartial"), stall(200), resetConnection()}),
       failed(kReset, "HTTP/1.1 200 OK")},
      {"ResetInsideChunkedBody",
       answerWith({send(chunkedOk + "10\r\npartial"), stall(200), resetConnection()}),
       failed(kReset, "HTTP/1.1 200 OK")},
      {"ResetBeforeStatusLine", answerWith({stall(100), resetConnection()}), failed(kReset, "")},
      {"ChunkedResponseByteByByte",
       answerWith({send(chunkedOk + "3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 1), closeConnection()}),
       fetched(3)},
      {"ChunkExtensionOf16385Bytes",
       answer(chunkedOk + "3;" + std::string(16383, 'e') + "\r\nabc\r\n0\r\n\r\n"),
       failed(kTooLong, "HTTP/1.1 200 OK")},
      {"TrailerLineOf16385Bytes",
       answer(chunkedOk + "0\r\nX-T: " + std::string(16385 - 5, 't') + "\r\n\r\n"),
       failed(kTooLong, "HTTP/1.1 200 OK")},
      {"StallBeforeStatusLine", answerWith({stall(5000)}), failed(kTimedOut, "")},
      {"StallInsideStatusLine", answerWith({send("HTTP/1.1 20"), stall(5000)}),
       failed(kTimedOut, "")},
      {"StallInsideHeaders", answerWith({send(kOk + "Content-Type: te"), stall(5000)}),
       failed(kTimedOut, "HTTP/1.1 200 OK")},
      {"StallInsideBody", answerWith({send(kOk + "Content-Length: 10\r\n\r\nabc"), stall(5000)}),
       failed(kTimedOut, "HTTP/1.1 200 OK")},
      {"StallInsideChunk", answerWith({send(chunkedOk + "a\r\nabc"), stall(5000)}),
       failed(kTimedOut, "HTTP/1.1 200 OK")},
      {"StallInsideChunkSizeLine", answerWith({send(chunkedOk + "3\r\nabc\r\n0"), stall(5000)}),
       failed(kTimedOut, "HTTP/1.1 200 OK")},
      {"StallInsideTrailers", answerWith({send(chunkedOk + "0\r\nX-T: 1\r\n"), stall(5000)}),
       failed(kTimedOut, "HTTP/1.1 200 OK")},
      {"StallBetweenBodyPieces",
       answerWith(
           {send(kOk + "Content-Length: 6\r\n\r\nabc"), stall(400), send("def"), stall(5000)}),
       fetched(6)},
  };
}

// Servers that send, each wait within the read time-out, without end: a response head must be
// whole within the read time-out of the request, a body must bring 1024 bytes in each span of
// it.
std::vector<HostileCase> paceCases() {
  // Both responses are valid and would be whole after 8 pauses of 400 ms, 3.2 seconds in all. No
  // single wait reaches the 1-second time-out, so a client that timed each read alone would accept
  // them.
  std::vector<ServerStep> trickledBody = {send(kOk + "Content-Length: 8\r\n\r\n")};
  std::vector<ServerStep> trickledHead = {send(kOk)};
  for (char c = 'a'; c < 'a' + 8; ++c) {
    trickledBody.push_back(send(std::string(1, c)));
    trickledBody.push_back(stall(400));
    // The letter makes each field name different: X-a, X-b and so on up to X-h.
    trickledHead.push_back(send("X-" + std::string(1, c) + ": 1\r\n"));
    trickledHead.push_back(stall(400));
  }
  // Completes the head, so that a client without a deadline for the head would report a success
  // and the case would fail.
  trickledHead.push_back(send("Content-Length: 0\r\n\r\n"));
  // 1100 bytes are just above the 1024 that each span of the read time-out must bring. Three
  // pieces, each after 700 ms, take 2.1 seconds, longer than the time-out itself, and must still
  // be accepted.
  const std::string piece(1100, 'x');
  HostileCase body{"BodyTricklingBelowTheRate", answerWith(trickledBody),
                   failed(kTimedOut, "HTTP/1.1 200 OK")};
  // Well under the 3.2 seconds of the script, so the time shows that the client gave up early and
  // did not merely fail at the end.
  body.withinMs = 2500;
  HostileCase head{"HeadTricklingPastTheReadTimeOut", answerWith(trickledHead),
                   failed(kTimedOut, "HTTP/1.1 200 OK")};
  head.withinMs = 2500;
  return {body,
          head,
          {"BodyKeepingTheRateOutlastsTheReadTimeOut",
           answerWith({send(kOk + "Content-Length: 3300\r\n\r\n"), stall(700), send(piece),
                       stall(700), send(piece), stall(700), send(piece), stall(5000)}),
           fetched(3300)}};
}

// Bodies that will not be the page, of gigabytes, under an address-space cap far below them:
// each is read only up to a bound and dropped, and the run goes on.
std::vector<HostileCase> discardedBodyCases() {
  // 64 KiB is 65536 bytes, which is 10000 in hexadecimal: the chunked framing below writes that
  // number as its chunk size, so the two must change together.
  const std::string piece(64 * 1024, 'x');
  // The division gives 45776 whole pieces, which is short of 3,000,000,000 bytes. The extra one
  // brings the total to 3,000,041,472, so the body really covers the Content-Length announced for
  // it.
  const uint64_t pieces = 3'000'000'000 / piece.size() + 1;  // 3 GB
  struct Framing {
    std::string name;
    std::string fields;  // the head's last field lines and the empty line
    ServerStep body;
  };
  // The three ways a body can end: by its length, by the close, or by a last chunk. The chunked
  // one sends no last chunk, so a client that tried to read to the end would meet only the close.
  const std::vector<Framing> framings = {
      {"Length", "Content-Length: 3000000000\r\n\r\n", sendRepeated(piece, pieces)},
      {"UntilClose", "Connection: close\r\n\r\n", sendRepeated(piece, pieces)},
      {"Chunked", kChunked, sendRepeated("10000\r\n" + piece + "\r\n", pieces)},
  };
  struct Status {
    std::string name;
    std::string line;
    std::string argument;
  };
  // The two redirects send the same status line and differ in the argument: without -r the 302 is
  // a failure like the 404 and 500, with -r its body is dropped and the next page fetched.
  const std::vector<Status> statuses = {
      {"NotFound", "HTTP/1.1 404 Not Found", "{url}/"},
      {"ServerError", "HTTP/1.1 500 Internal Server Error", "{url}/"},
      {"RedirectNotFollowed", "HTTP/1.1 302 Found", "{url}/"},
      {"RedirectFollowed", "HTTP/1.1 302 Found", "{url}/ -r"},
  };
  std::vector<HostileCase> cases;
  for (const Status& status : statuses) {
    for (const Framing& framing : framings) {
      // Derived from the argument, so that the Location field, the expected report and the second
      // connection below agree with whether the program follows redirects.
      const bool follow = status.argument.ends_with(" -r");
      const std::string head =
          status.line + "\r\n" + (follow ? "Location: /next\r\n" : "") + framing.fields;
      // The four statuses with the three framings give twelve cases, each named from its two
      // parts, such as "NotFoundOf3GigabytesByLength".
      HostileCase c{
          status.name + "Of3GigabytesBy" + framing.name,
          {{readRequest(), send(head), framing.body, closeConnection()}},
          follow ? fetched(5) : failed("EIdHTTPProtocolException: " + status.line, status.line),
          status.argument};
      // The next page is served on a second connection: the first still has gigabytes of the
      // redirect's body on it, so the client has to leave it and connect again. The 5 expected
      // above is the length of "hello".
      if (follow) c.scripts.push_back(replyAndClose(kOk + "Content-Length: 5\r\n\r\nhello"));
      // 512 MiB, less than a fifth of each body, so a client that kept the body in memory would
      // run out of it.
      c.addressSpaceLimit = size_t{512} << 20;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Lines at and just past the longest length, odd bytes in the head, and heads with very many
// lines. The pairs with and without CR show that the line end is not counted: 16384 bytes pass
// with either ending, 16385 fail with either.
std::vector<HostileCase> lineCases() {
  // "HTTP/1.1 200 " is 13 characters, so 16371 letters fill the line to exactly 16384 bytes.
  const std::string statusOf16384 = "HTTP/1.1 200 " + std::string(16384 - 13, 'r');
  const std::string statusOf16385 = statusOf16384 + "r";
  // "X-Long: " is 8 characters, which leaves 16376 letters for a line of 16384 bytes.
  const std::string headerOf16384 = "X-Long: " + std::string(16384 - 8, 'h');
  const std::string headerOf16385 = headerOf16384 + "h";
  const std::string empty = "Content-Length: 0\r\n\r\n";
  // The ten thousand lines come to 378,890 bytes, below the 512 KiB allowed for a head. With many
  // more or longer cookies the response would fail on its head and never reach the cookie limit
  // this case is about.
  std::string distinctCookies;
  for (int i = 0; i < 10000; ++i) {
    distinctCookies += "Set-Cookie: c" + std::to_string(i) + "=0123456789; Path=/\r\n";
  }
  std::string newestFiftyCookies;  // a host keeps its 50 newest cookies
  // The numbers 9950 to 9999 are the last fifty set, and the Cookie header lists them in the order
  // in which they were set.
  for (int i = 9950; i < 10000; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about a literal added
    // to a temporary string here.
    if (!newestFiftyCookies.empty()) newestFiftyCookies += "; ";
    newestFiftyCookies += 'c';
    newestFiftyCookies += std::to_string(i);
    newestFiftyCookies += "=0123456789";
  }
  // The code 4294967496 is 2 to the power 32 plus 200, so a parser that kept only 32 bits would
  // read it as 200. The literals with a NUL carry the s suffix, since otherwise the string would
  // end at the NUL. The length "2\0" "0" is written in two pieces because "\00" would be one
  // escape and lose the digit.
  return {
      {"NulAndHighBytesInStatusLine", answer("HTTP/1.1 200 O\0K\xFF\x80 \x1B[31m\r\n"s + empty),
       fetched(0, "HTTP/1.1 200 O?K?? ?[31m")},
      {"NulAndHighBytesInHeaders",
       answer(kOk + "X-\0Odd: a\0b\xFF\r\n\xFE\xFF: v\r\nContent-Length: 2\r\n\r\nok"s),
       fetched(2)},
      {"NulInsideContentLengthValue",
       answer(kOk + "Content-Length: 2\0"
                    "0\r\n\r\nok"s),
       framingError("Invalid Content-Length.")},
      {"StatusLineOf16384BytesWithCr", answer(statusOf16384 + "\r\n" + empty),
       fetched(0, statusOf16384)},
      {"StatusLineOf16384BytesWithoutCr", answer(statusOf16384 + "\n" + empty),
       fetched(0, statusOf16384)},
      {"StatusLineOf16385BytesWithCr", answer(statusOf16385 + "\r\n" + empty),
       failed(kTooLong, "")},
      {"StatusLineOf16385BytesWithoutCr", answer(statusOf16385 + "\n" + empty),
       failed(kTooLong, "")},
      {"HeaderLineOf16384BytesWithCr", answer(kOk + headerOf16384 + "\r\n" + empty), fetched(0)},
      {"HeaderLineOf16384BytesWithoutCr", answer(kOk + headerOf16384 + "\n" + empty), fetched(0)},
      {"HeaderLineOf16385BytesWithCr", answer(kOk + headerOf16385 + "\r\n" + empty),
       failed(kTooLong, "HTTP/1.1 200 OK")},
      {"HeaderLineOf16385BytesWithoutCr", answer(kOk + headerOf16385 + "\n" + empty),
       failed(kTooLong, "HTTP/1.1 200 OK")},
      {"StatusLineWithoutCode", answer("HTTP/1.1\r\n" + empty),
       "EIdHTTPProtocolException: HTTP/1.1\r\n" + summary("-1", "HTTP/1.1", 0) + kEmptyReport},
      {"StatusCodeBeyond32Bits", answer("HTTP/1.1 4294967496 OK\r\n" + empty),
       "EIdHTTPProtocolException: HTTP/1.1 4294967496 OK\r\n" +
           summary("-1", "HTTP/1.1 4294967496 OK", 0) + kEmptyReport},
      {"StatusCodeJustBeyondInt32", answer("HTTP/1.1 2147483648 OK\r\n" + empty),
       "EIdHTTPProtocolException: HTTP/1.1 2147483648 OK\r\n" +
           summary("-1", "HTTP/1.1 2147483648 OK", 0) + kEmptyReport},
      {"HeaderLineWithoutColonIsIgnored",
       answer(kOk + "no colon here\r\nContent-Length: 2\r\n\r\nok"), fetched(2)},
      {"FoldedHeaderJoinsThePreviousValue",
       answer(kOk + "Content-Type: text/html;\r\n charset=utf-8\r\nContent-Length: 2\r\n\r\n"
                    "\xC3\xA9"),
       fetched(1)},
      {"HundredThousandHeaderLines",
       answer(kOk + repeated("X-Filler: 0123456789\r\n", 100000) + "Content-Length: 2\r\n\r\nok"),
       failed(kHeadTooLarge, "HTTP/1.1 200 OK")},
      {"TenThousandSetCookieHeaders",
       answer(kOk + repeated("Set-Cookie: a=0123456789; Path=/\r\n", 10000) +
              "Content-Length: 2\r\n\r\nok"),
       fetched(2)},
      {"TenThousandDistinctCookiesSentOnByARedirect",
       redirectThenPage("/next", distinctCookies),
       fetched(0),
       "{url}/ -r",
       {"/", "/next Cookie: " + newestFiftyCookies}},
      {"HundredThousandContinueResponses",
       answer(repeated("HTTP/1.1 100 Continue\r\n\r\n", 100000) + kOk +
              "Content-Length: 2\r\n\r\nok"),
       failed(kTooManyInterim, "HTTP/1.1 100 Continue")},
  };
}

// The client's bounds on what one response may make it read: the head, the trailer section,
// a field folded over several lines, the chunk-size line and the interim responses.
std::vector<HostileCase> limitCases() {
  // Repeats the client's own bound, so a change there has to be made here too. The cases send
  // exactly this many bytes and one more.
  constexpr size_t kLargestHead = 512 * 1024;
  constexpr size_t kLargestTrailerSection = 512 * 1024;
  // Leaves the head open after its Content-Length, so that cases can add fields and then the empty
  // line and the body "ok".
  const std::string okStart = kOk + "Content-Length: 2\r\n";
  const size_t headOverhead = okStart.size() + 2;  // with the empty line
  // Unlike its namesakes in the other groups this one already holds the chunk "ok" and the last
  // chunk, so what a case appends is the trailer section. Its closing empty line counts towards
  // the bound, hence the 2 taken off in the largest one.
  const std::string chunkedOk = kOk + kChunked + "2\r\nok\r\n0\r\n";
  // Sixteen interim responses are the most that are passed over. One more fails the fetch, and the
  // report then shows the interim status line.
  const std::string continues16 = repeated("HTTP/1.1 100 Continue\r\n\r\n", 16);
  // The bound on a line holds for the folded field as a whole, without the line breaks.
  // "Set-Cookie: a=" and 8000 letters are 8014 bytes, the blank of the second line is 1 and its
  // letters 8369, together exactly 16384.
  const std::string foldedOfFullLength = "Set-Cookie: a=" + std::string(8000, 'a') + "\r\n " +
                                         std::string(16384 - 8014 - 1, 'b') + "\r\n";
  // 17 bytes, which is the chunk size 11 in hexadecimal used below. The title must still read
  // "ab": a charset named in the trailer would have decoded the page as UTF-16.
  const std::string body = "<title>ab</title>";
  // The million lines ":" and LF hold no names or values, but their 2,000,000 bytes pass the
  // bound: it counts what is read, not what is stored. Of the codes below 200, 101 is the
  // exception that ends the exchange, so the 200 sent after it must not be taken as the answer.
  return {
      {"HeadOfTheLargestSize",
       answer(okStart + fieldLinesOfSize(kLargestHead - headOverhead) + "\r\nok"), fetched(2)},
      {"HeadOneByteOverTheLargestSize",
       answer(okStart + fieldLinesOfSize(kLargestHead - headOverhead + 1) + "\r\nok"),
       failed(kHeadTooLarge, "HTTP/1.1 200 OK")},
      {"MillionEmptyFieldLines", answer(kOk + repeated(":\n", 1000000) + "\r\n"),
       failed(kHeadTooLarge, "HTTP/1.1 200 OK")},
      {"TrailerSectionOfTheLargestSize",
       answer(chunkedOk + fieldLinesOfSize(kLargestTrailerSection - 2) + "\r\n"), fetched(2)},
      {"TrailerSectionOneByteOverTheLargestSize",
       answer(chunkedOk + fieldLinesOfSize(kLargestTrailerSection - 1) + "\r\n"),
       failed(kTrailersTooLarge, "HTTP/1.1 200 OK")},
      {"MillionTrailerLines", answer(chunkedOk + repeated("a:\n", 1000000) + "\r\n"),
       failed(kTrailersTooLarge, "HTTP/1.1 200 OK")},
      {"TrailerFieldsDoNotChangeTheDecoding",
       answer(kOk + kChunked + "11\r\n" + body +
              "\r\n0\r\nContent-Type: text/html; charset=utf-16le\r\n"
              "Content-Length: 1\r\n\r\n"),
       fetched(17, "HTTP/1.1 200 OK", report("ab", kNoSources))},
      {"FoldedFieldOfTheFullLength", answer(okStart + foldedOfFullLength + "\r\nok"), fetched(2)},
      {"FoldedSetCookieOverTheLineLimit",
       answer(okStart + "Set-Cookie: a=" + std::string(16000, 'a') +
              repeated("\r\n " + std::string(16000, 'b'), 3) + "\r\n\r\nok"),
       failed(kTooLong, "HTTP/1.1 200 OK")},
      {"FoldedLocationOverTheLineLimit",
       answer(kFound + "Location: /" + std::string(10000, 'a') + "\r\n\t" +
              std::string(10000, 'b') + "\r\nContent-Length: 0\r\n\r\n"),
       redirectFailed(kTooLong), "{url}/ -r"},
      {"ChunkSizeLineOf16384BytesWithCr",
       answer(kOk + kChunked + "2;" + std::string(16382, 'e') + "\r\nok\r\n0\r\n\r\n"), fetched(2)},
      {"ChunkSizeLineOf16384BytesWithoutCr",
       answer(kOk + kChunked + "2;" + std::string(16382, 'e') + "\nok\r\n0\r\n\r\n"), fetched(2)},
      {"ChunkSizeLineOf16385BytesWithoutCr",
       answer(kOk + kChunked + "2;" + std::string(16383, 'e') + "\nok\r\n0\r\n\r\n"),
       failed(kTooLong, "HTTP/1.1 200 OK")},
      {"SixteenInterimResponses", answer(continues16 + okStart + "\r\nok"), fetched(2)},
      {"SeventeenInterimResponses",
       answer(continues16 + "HTTP/1.1 100 Continue\r\n\r\n" + okStart + "\r\nok"),
       failed(kTooManyInterim, "HTTP/1.1 100 Continue")},
      {"EarlyHintsBeforeTheResponse",
       answer("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + okStart +
              "\r\nok"),
       fetched(2)},
      {"EveryInterimCodeIsPassedOver",
       answer("HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 150 Odd\r\nX: 1\r\n\r\n"
              "HTTP/1.1 199 Last\r\n\r\n" +
              okStart + "\r\nok"),
       fetched(2)},
      {"SwitchingProtocolsIsAFinalResponse",
       answer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + okStart +
              "\r\nok"),
       failed("EIdHTTPProtocolException: HTTP/1.1 101 Switching Protocols",
              "HTTP/1.1 101 Switching Protocols")},
  };
}

// One host however its address is written, paths without dot segments however the Location
// is written, and connections that cannot be made within the time-out.
std::vector<HostileCase> addressCases() {
  // A page without a body, enough for cases that check where the request went and which cookies it
  // carried.
  const std::string ok = kOk + "Content-Length: 0\r\n\r\n";
  return {
      {"OctalHostIsItsDottedAddressToTheCookieJar",
       answer(redirectTo("http://0177.0.0.2:{port2}/account",
                         "Set-Cookie: sid=planted; Domain=0.1\r\n")),
       fetched(0),
       "http://0177.0.0.1:{port}/ -r",
       {"/"},
       {replyAndClose(ok)},
       {"/account"}},
      {"HexHostSharesCookiesAndConnectionWithItsDottedForm",
       redirectThenPage("http://127.0.0.1:{port}/next", "Set-Cookie: s=1\r\n"),
       fetched(0),
       "http://0x7f.1:{port}/ -r",
       {"/", "/next Cookie: s=1"}},
      {"NumericHostThatIsNoAddress",
       {},
       failed("EIdSocketError: Socket Error # 11001\r\nHost not found.", ""),
       "http://127.0.0.256:{port}/"},
      {"AbsoluteLocationLosesItsDotSegments",
       redirectThenPage("http://127.0.0.1:{port}/a/../private", "Set-Cookie: s=1; Path=/a\r\n"),
       fetched(0),
       "{url}/a/x -r",
       {"/a/x", "/private"}},
      {"NetworkPathLocationLosesItsDotSegments",
       redirectThenPage("//127.0.0.1:{port}/a/./b/../c", "Set-Cookie: s=1; Path=/a\r\n"),
       fetched(0),
       "{url}/a/x -r",
       {"/a/x", "/a/c Cookie: s=1"}},
      {"ConnectToAFullAcceptQueue", {}, failed(kConnectTimedOut, ""), "http://127.0.0.1:{full}/"},
      {"RedirectToAFullAcceptQueue",
       answer(redirectTo("http://127.0.0.1:{full}/")),
       redirectFailed(kConnectTimedOut),
       "{url}/ -r",
       {"/"}},
  };
}

std::vector<HostileCase> redirectCases() {
  // Fifteen exchanges on one connection, one for each redirect the client takes. The last 302 is
  // then reported as the result, without an error line.
  ConnectionScript loop;
  std::vector<std::string> loopRequests{"/"};
  for (int i = 0; i < 15; ++i) {
    loop.push_back(readRequest());
    loop.push_back(send(redirectTo("/loop")));
    // The first request asks for "/" and the other fourteen for "/loop", so the list has fifteen
    // entries.
    if (i > 0) loopRequests.push_back("/loop");
  }
  // The slash and 15999 letters are 16000 bytes. With "Location: " in front the line has 16010,
  // still under the 16384 allowed, so the long address must arrive uncut.
  const std::string longPath = "/" + std::string(15999, 'p');
  const std::string ok200 = "HTTP/1.1 200 OK";
  // Backslashes count as slashes up to the query and are left alone inside it, and the fragment is
  // not sent: \a\b?c\d#e\f asks for /a/b?c\d. In the case whose body never begins, the client
  // gives up on that body after 1 second, the server moves on after 1.4, and the second request is
  // answered within its own time-out.
  return {
      {"LoopToItselfStopsAtTheFifteenthRedirect",
       {loop},
       summary("302", "HTTP/1.1 302 Found", 0) + kEmptyReport,
       "{url}/ -r",
       loopRequests},
      {"EmptyLocationIsNoRedirect",
       answer(redirectTo("")),
       redirectFailed("EIdHTTPProtocolException: HTTP/1.1 302 Found"),
       "{url}/ -r",
       {"/"}},
      {"LocationOfTheProtocolAlone",
       answer(redirectTo("http://")),
       redirectFailed("EIdHostRequired: "),
       "{url}/ -r",
       {"/"}},
      {"LocationWithHostAndPortButNoProtocol",
       answer(redirectTo("//127.0.0.2:{port2}/p?q")),
       fetched(0),
       "{url}/ -r",
       {"/"},
       {replyAndClose(kOk + "Content-Length: 0\r\n\r\n")},
       {"/p?q"}},
      {"LocationOfAQueryKeepsThePath",
       redirectThenPage("?b=2"),
       fetched(0),
       "{url}/dir/page?a=1 -r",
       {"/dir/page?a=1", "/dir/page?b=2"}},
      {"LocationWithAnUpperCaseProtocol",
       answer(redirectTo("HTTP://127.0.0.2:{port2}/Up")),
       fetched(0),
       "{url}/ -r",
       {"/"},
       {replyAndClose(kOk + "Content-Length: 0\r\n\r\n")},
       {"/Up"}},
      {"LocationWithBackslashesAndAFragment",
       answer(redirectTo("\\\\127.0.0.2:{port2}\\a\\b?c\\d#e\\f")),
       fetched(0),
       "{url}/ -r",
       {"/"},
       {replyAndClose(kOk + "Content-Length: 0\r\n\r\n")},
       {"/a/b?c\\d"}},
      {"LocationToHttps",
       answer(redirectTo("https://127.0.0.1/")),
       redirectFailed("EIdIOHandlerPropInvalid: IOHandler value is not valid"),
       "{url}/ -r",
       {"/"}},
      {"LocationToAnotherProtocol",
       answer(redirectTo("ftp://x")),
       redirectFailed("EIdUnknownProtocol: Unknown Protocol"),
       "{url}/ -r",
       {"/"}},
      {"LocationClimbsNoHigherThanTheRoot",
       redirectThenPage("../../../../a"),
       fetched(0),
       "{url}/d1/d2/d3/page -r",
       {"/d1/d2/d3/page", "/a"}},
      {"LocationWithBlanksTabAndNonAscii",
       redirectThenPage("/a b\tc\xC3\xA9/\x01"),
       fetched(0),
       "{url}/ -r",
       {"/", "/a%20b%09c%C3%A9/%01"}},
      {"LocationOf16000Bytes",
       redirectThenPage(longPath),
       fetched(0),
       "{url}/ -r",
       {"/", longPath}},
      {"LocationToAClosedPort",
       answer(redirectTo("http://127.0.0.1:{closed}/")),
       redirectFailed("EIdSocketError: Socket Error # 10061\r\nConnection refused."),
       "{url}/ -r",
       {"/"}},
      {"LocationToAHostThatDoesNotResolve",
       answer(redirectTo("http://nowhere.invalid/")),
       redirectFailed("EIdSocketError: Socket Error # 11001\r\nHost not found."),
       "{url}/ -r",
       {"/"}},
      {"FollowedRedirectWhoseBodyNeverBegins",
       {{readRequest(), send(kFound + "Location: /next\r\nContent-Length: 10\r\n\r\n"),
         // This build's read time-out (1 s) bounds the wait for the body; the server serves
         // connections one after another, so the second waits for this stall to end.
         stall(1400)},
        replyAndClose(kOk + "Content-Length: 2\r\n\r\nok")},
       summary("200", ok200, 2) + kEmptyReport,
       "{url}/ -r",
       {"/", "/next"}},
      {"RedirectStatusLineWithoutLocationFails",
       answer(kFound + "Content-Length: 0\r\n\r\n"),
       redirectFailed("EIdHTTPProtocolException: HTTP/1.1 302 Found"),
       "{url}/ -r",
       {"/"}},
  };
}

std::vector<HostileCase> cookieCases() {
  // Twice the 4096 bytes a cookie may have with its name, so it is dropped whole and not
  // shortened: the next request carries no Cookie header.
  const std::string bigValue(8192, 'v');
  // "big" and 4093 letters make 4096 bytes and are kept. The same value under the name "bigger"
  // makes 4099 and is refused.
  const std::string largestValue(4096 - 3, 'v');  // with the name "big", 4096 bytes
  // A refused or expired cookie shows by its absence from the next request. Max-Age=0 and an
  // Expires date in the past delete the stored a and b, and d is never stored because it arrives
  // already expired. A cookie without a Domain, or with the host's own address as its Domain,
  // stays with that address.
  return {
      {"CookieForAnotherDomainIsRefused",
       redirectThenPage("/next",
                        "Set-Cookie: a=1; Domain=example.com\r\n"
                        "Set-Cookie: b=2; Domain=127.0.0.2\r\nSet-Cookie: c=3\r\n"),
       fetched(0),
       "{url}/ -r",
       {"/", "/next Cookie: c=3"}},
      {"MaxAgeZeroAndPastExpiresRemoveCookies",
       {{readRequest(),
         send(redirectTo("/second", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\n")),
         readRequest(),
         send(redirectTo("/third",
                         "Set-Cookie: a=x; Max-Age=0\r\n"
                         "Set-Cookie: b=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
                         "Set-Cookie: d=4; Max-Age=0\r\n")),
         readRequest(), send(kOk + "Content-Length: 0\r\n\r\n"), closeConnection()}},
       fetched(0),
       "{url}/ -r",
       {"/", "/second Cookie: a=1; b=2; c=3", "/third Cookie: c=3"}},
      {"CookieValuesOf8K",
       redirectThenPage("/next", "Set-Cookie: big=" + bigValue + "\r\n"),
       fetched(0),
       "{url}/ -r",
       {"/", "/next"}},
      {"CookieOf4096BytesWithItsName",
       redirectThenPage("/next", "Set-Cookie: big=" + largestValue +
                                     "\r\nSet-Cookie: bigger=" + largestValue + "\r\n"),
       fetched(0),
       "{url}/ -r",
       {"/", "/next Cookie: big=" + largestValue}},
      {"CookieDoesNotFollowToAnotherHost",
       answer(redirectTo("http://127.0.0.2:{port2}/there",
                         "Set-Cookie: s=1\r\n"
                         "Set-Cookie: t=2; Domain=127.0.0.1\r\n")),
       fetched(0),
       "{url}/ -r",
       {"/"},
       {replyAndClose(kOk + "Content-Length: 0\r\n\r\n")},
       {"/there"}},
  };
}

// Pages that name charsets; the console runs in a UTF-8 locale, so the title shows what the
// decoding gave.
std::vector<HostileCase> charsetCases() {
  // The Content-Length counts the bytes of the body as sent, while the sizes expected in the cases
  // count the decoded characters. The two differ as soon as a sequence of several bytes is
  // decoded.
  auto page = [](const std::string& contentType, const std::string& body) {
    return answer(kOk + "Content-Type: " + contentType +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  auto titled = [](size_t size, const std::string& title) {
    return fetched(size, "HTTP/1.1 200 OK", report(title, kNoSources));
  };
  const std::string cafe = "<title>caf\xC3\xA9</title>";  // 20 bytes, 19 characters in UTF-8
  // When the charset is not usable the page is read as one byte per character: C3 and A9 become
  // two letters, each written as two bytes in UTF-8. The size expected is then 20 and not 19,
  // which tells the two decodings apart even without the title.
  const std::string latin1Cafe = "caf\xC3\x83\xC2\xA9";   // its bytes read one by one
  // Each invalid byte, or sequence cut off at its end, gives one replacement character: E2 82
  // before the closing tag counts as one, so 19 bytes give 18. A NUL in a charset name makes the
  // name unknown and does not end it early at "utf-8". The literals are split after hexadecimal
  // escapes because a following b or c would be read as a further digit of the escape.
  return {
      {"InvalidUtf8",
       page("text/html; charset=utf-8",
            "<title>a\xFF"
            "b\xC0\xAF"
            "c</title>"),
       titled(21,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD"
              "c")},
      {"TruncatedUtf8InTitle", page("text/html; charset=utf-8", "<title>ok\xE2\x82</title>"),
       titled(18, "ok\xEF\xBF\xBD")},
      {"TruncatedUtf8AtTheEnd", page("text/html; charset=UTF-8", "ok\xF0\x9F\x98"), fetched(3)},
      {"Utf16WithAnOddByteCount", page("text/html; charset=utf-16le", "a\0b\0c"s), fetched(3)},
      // A lone surrogate is one unit: the page after it stays aligned and whole.
      {"Utf16LoneSurrogateInTitle",
       page("text/html; charset=utf-16le",
            "<\0t\0i\0t\0l\0e\0>\0A\0\0\xD8"
            "B\0C\0D\0<\0/\0t\0i\0t\0l\0e\0>\0<\0i\0m\0g\0"
            " \0s\0r\0c\0=\0x\0>\0"s),
       fetched(31, "HTTP/1.1 200 OK",
               report("A\xEF\xBF\xBD"
                      "BCD",
                      " <image>:\t1\r\n       1  x\r\n" +
                          kNoSources.substr(kNoSources.find(" <script>"))))},
      {"CharsetThatIconvRefuses", page("text/html; charset=x-no-such-set-42", cafe),
       titled(20, latin1Cafe)},
      {"VeryLongCharsetName", page("text/html; charset=" + std::string(5000, 'u'), cafe),
       titled(20, latin1Cafe)},
      {"QuotedCharset", page("text/html; charset=\"utf-8\"", cafe), titled(19, "caf\xC3\xA9")},
      {"CharsetHoldingANul", page("text/html; charset=utf-8\0junk"s, cafe), titled(20, latin1Cafe)},
      {"CharsetNulAtItsEnd", page("text/html; charset=\"utf-8\0\""s, cafe), titled(20, latin1Cafe)},
      {"XmlDeclarationOfABogusEncoding",
       page("application/xml",
            "<?xml version=\"1.0\" encoding=\"bogus-9\"?><title>caf\xC3\xA9</title>"),
       titled(60, latin1Cafe)},
      {"XmlDeclarationOfUtf8",
       page("application/xhtml+xml",
            "<?xml version='1.0' encoding='utf-8'?><title>caf\xC3\xA9</title>"),
       titled(57, "caf\xC3\xA9")},
  };
}

// Control characters, NULs and escape sequences in the title and in SRC values reach the terminal
// only as "?".
std::vector<HostileCase> pageCases() {
  // The charset is stated as UTF-8 so that the two-byte control characters in the bodies are
  // decoded as such and not as two one-byte characters.
  auto page = [](const std::string& body) {
    return answer(kOk + "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // Every control character (C0 but CR, which the parser turns into LF; DEL; C1 in UTF-8).
  std::string controls;
  // Built in step with `controls`, one character shown for each character sent, so a change to one
  // loop body must keep both strings matched.
  std::string shownControls;
  // Starts at 1 because a NUL is not shown as "?": the parser turns it into the replacement
  // character, which the next case checks.
  for (int c = 1; c < 0x20; ++c) {
    if (c == '\r') continue;
    controls += static_cast<char>(c);
    // The tab is the one control character that is passed on as it is.
    shownControls += c == '\t' ? '\t' : '?';
  }
  controls += '\x7F';
  shownControls += '?';
  // Writes the two-byte UTF-8 form by hand: 0x9B gives 0xC0 | 2 = C2 and 0x80 | 0x1B = 9B. The
  // loop covers 32 characters, each shown as a single "?".
  for (int c = 0x80; c < 0xA0; ++c) {
    controls += static_cast<char>(0xC0 | (c >> 6));
    controls += static_cast<char>(0x80 | (c & 0x3F));
    shownControls += '?';
  }
  // The letters at both ends keep the control characters inside the value, so that blanks or line
  // ends among them are not at its edge.
  const std::string everyControl =
      "<title>a" + controls + "z</title><img src=\"a" + controls + "z\">";
  // The 32 characters occur once in the title and once in the SRC value, so the text has 64
  // characters fewer than the body has bytes.
  const size_t everyControlLength = everyControl.size() - 2 * 32;  // C1 takes two bytes each
  // Sends controls raw and as character references, since the references become controls only
  // after parsing and must be caught at output too. The s suffix keeps the raw NUL, and the split
  // after \x9B keeps the 2 from joining the escape.
  const std::string esc =
      "<title>\x1B]0;owned\x07 a\x01\x7F\xC2\x9B"
      "2J&#27;[0m&#x7f;&#0;\0z</title>"s;
  // By the HTML rules the references &#x9b; and &#x85; stand for a printable quotation mark and an
  // ellipsis, so they are shown as such, while the same code points sent raw in UTF-8 become "?".
  // An embed is listed a second time under <plugin>, and its CR LF counts as one line end, hence
  // one "?".
  return {
      {"EveryControlCharacterInTitleAndSrc", page(everyControl),
       fetched(everyControlLength, "HTTP/1.1 200 OK",
               report("a" + shownControls + "z",
                      " <image>:\t1\r\n       1  a" + shownControls + "z\r\n" +
                          kNoSources.substr(kNoSources.find(" <script>"))))},
      {"ControlsInTitle", page(esc),
       fetched(52, "HTTP/1.1 200 OK",
               report("?]0;owned? a???2J?[0m?\xEF\xBF\xBD\xEF\xBF\xBDz", kNoSources))},
      {"ControlsInSourceValues",
       page("<img src='\x1B[2J\x07'><img src=\"a\0b\"><img src='&#27;&#x9b;&#x85;&#1;'>"
            "<script src='\xC2\x85\xC2\x9F\x7F'></script><embed src='x\r\ny'>"s),
       fetched(110, "HTTP/1.1 200 OK",
               report("(none)",
                      " <image>:\t3\r\n       1  ?[2J?\r\n       2  a\xEF\xBF\xBD"
                      "b\r\n"
                      "       3  ?\xE2\x80\xBA\xE2\x80\xA6?\r\n"
                      " <script>:\t1\r\n       1  ???\r\n"
                      " <embed>:\t1\r\n       1  x?y\r\n"
                      " <applet>:\t0\r\n <plugin>:\t1\r\n       1  x?y\r\n"))},
  };
}

// A page of many elements: 40,000 visits, listed whole. (The program's listing pauses a
// millisecond per element visited, at most a second per report; the twin these tests run has no
// pauses, and the bound is checked on the report's own console in unit/text_report_test.cpp.)
std::vector<HostileCase> manyElementCases() {
  // Each embed is listed under <embed> and again under <plugin>, which makes the 40,000 visits.
  constexpr int kEmbeds = 20000;
  const std::string body = repeated("<embed src=e>", kEmbeds);
  // Of a long list the report prints the first four and last four entries with a row of 61 dots
  // between them, under a heading with the full count.
  std::string listing = " <embed>:\t20000\r\n";
  for (int i = 1; i <= 4; ++i) listing += "       " + std::to_string(i) + "  e\r\n";
  listing += "     " + std::string(61, '.') + "\r\n";
  // Entries 19997 to 20000. A number takes at least four columns after four blanks, so these
  // five-digit ones stand after four blanks and the one-digit ones after seven.
  for (int i = kEmbeds - 3; i <= kEmbeds; ++i) listing += "    " + std::to_string(i) + "  e\r\n";
  return {
      {"TwentyThousandEmbeds",
       answer(kOk + "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body),
       fetched(
           body.size(), "HTTP/1.1 200 OK",
           report("(none)", " <image>:\t0\r\n <script>:\t0\r\n" + listing + " <applet>:\t0\r\n" +
                                replaceAll(listing, "<embed>", "<plugin>")))},
  };
}

// A target with control characters: sent percent-encoded, shown by the rule for outside text.
std::vector<HostileCase> targetCases() {
  // In the request each control byte is percent-encoded, so the two bytes C2 9B give %C2%9B, while
  // "]" and ";" go out unchanged.
  HostileCase controls{"ControlCharactersInTheTarget",
                       answer(kOk + "Content-Length: 0\r\n\r\n"),
                       fetched(0),
                       "{url}/\x1B]0;x\x07\x7F\xC2\x9B\tz",
                       {"/%1B]0;x%07%7F%C2%9B%09z"}};
  // Has to be given because the output does not repeat the argument as typed. BEL, DEL and the
  // two-byte character are one "?" each, and the tab stays.
  controls.shownTarget = "{url}/?]0;x???\tz";
  return {controls};
}

// Chunked bodies of framing around little data: the discard bound and the framing bound count
// it, the rate rule does not take it for progress.
std::vector<HostileCase> chunkFramingCases() {
  // The groups below spend nearly all their bytes on chunk extensions, which are framing and never
  // part of the page.
  const std::string chunkedOk = kOk + kChunked;
  // One data byte behind a size line of 16,006 bytes: a body of 16,011 bytes per data byte.
  const std::string heavyChunk = "1;" + std::string(16000, 'e') + "\r\nx\r\n";
  // Without the bound on the wire, the discard would read on through all 64 MB and then time
  // out waiting for more.
  HostileCase discarded{
      "NotFoundOfChunkExtensionsAroundSingleBytes",
      answerWith({send("HTTP/1.1 404 Not Found\r\n" + kChunked), sendRepeated(heavyChunk, 4000),
                  stall(5000)}),
      failed("EIdHTTPProtocolException: HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found")};
  // The 70 chunks bring 70 data bytes in 1,120,490 bytes on the wire. Each size line has 16002
  // bytes and so passes the bound on a single line: only the bound on the framing as a whole can
  // end this body.
  HostileCase kept{"KeptBodyOfChunkExtensionsPastTheFramingBound",
                   answer(chunkedOk + repeated(heavyChunk, 70) + "0\r\n\r\n"),
                   failed(kFramingTooLarge, "HTTP/1.1 200 OK")};
  // 1,100 bytes of an extension every 400 ms: enough bytes for the rate rule, no data.
  std::vector<ServerStep> extensionAlone = {send(chunkedOk + "1;")};
  // An extension of 1,100 bytes and one data byte every 700 ms.
  std::vector<ServerStep> dataByteInExtensions = {send(chunkedOk)};
  // Fourteen pieces of 1100 bytes and the "1;" make a size line of 15402 bytes, below 16384, so
  // the line bound cannot end the case first. The pauses add up to 5.6 seconds.
  for (int i = 0; i < 14; ++i) {
    extensionAlone.push_back(send(std::string(1100, 'e')));
    extensionAlone.push_back(stall(400));
  }
  // Eight pauses of 700 ms, again 5.6 seconds. Each chunk brings over 1100 bytes but a single byte
  // of data, far from the 1024 required.
  for (int i = 0; i < 8; ++i) {
    dataByteInExtensions.push_back(send("1;" + std::string(1100, 'e') + "\r\nx\r\n"));
    dataByteInExtensions.push_back(stall(700));
  }
  // Both bodies end correctly, so a client that took framing for progress would report a fetched
  // page and the case would fail.
  extensionAlone.push_back(send("\r\nx\r\n0\r\n\r\n"));
  dataByteInExtensions.push_back(send("0\r\n\r\n"));
  HostileCase trickledExtension{"ChunkExtensionTrickledWithoutData", answerWith(extensionAlone),
                                failed(kTimedOut, "HTTP/1.1 200 OK")};
  // Less than half of the 5.6 seconds the script takes, so the client must have stopped on the
  // missing data.
  trickledExtension.withinMs = 2500;
  HostileCase trickledData{"OneDataByteInEachLongExtension", answerWith(dataByteInExtensions),
                           failed(kTimedOut, "HTTP/1.1 200 OK")};
  trickledData.withinMs = 2500;
  return {discarded, kept, trickledExtension, trickledData};
}

// --max-time bounds the whole fetch, however well each wait keeps within the read time-out.
std::vector<HostileCase> maxTimeCases() {
  // 1,100 bytes every 700 ms: the rate rule holds, the body takes 7 seconds.
  std::vector<ServerStep> steadyTrickle = {send(kOk + "Content-Length: 11000\r\n\r\n")};
  // The pause comes before each piece, so that even the first bytes of the body are waited for.
  // Ten pieces make up the 11000 bytes announced.
  for (int i = 0; i < 10; ++i) {
    steadyTrickle.push_back(stall(700));
    steadyTrickle.push_back(send(std::string(1100, 'x')));
  }
  HostileCase trickle{
      "MaxTimeEndsABodyThatKeepsTheRate", answerWith(steadyTrickle),
      failed("EIdFetchTimeout: Fetch took longer than 1.5 seconds.", "HTTP/1.1 200 OK")};
  // Ends the fetch after two pieces, at 0.7 and 1.4 seconds, long before the body is whole. The
  // read time-out alone would let it go on.
  trickle.switches = {"--max-time=1.5"};
  trickle.withinMs = 2500;
  // Each wait within the read time-out, the redirect and its page together past the bound.
  HostileCase redirects{
      "MaxTimeSpansRedirects",
      {{readRequest(), stall(600), send(redirectTo("/next")), readRequest(), stall(600),
        send(kOk + "Content-Length: 0\r\n\r\n"), closeConnection()}},
      failed("EIdFetchTimeout: Fetch took longer than 1 second.", "HTTP/1.1 302 Found"),
      "{url}/ -r",
      {"/", "/next"}};
  // The two waits of 600 ms make 1.2 seconds, past the bound of 1 although each is within it, so
  // the clock must not start again at a redirect. The message shows the number without its
  // trailing zeros and says "second" for exactly 1.
  redirects.switches = {"--max-time=1.000"};
  redirects.withinMs = 2500;
  // The connection to a full accept queue would otherwise end with the error "Connection timed
  // out" after 1 second. The shorter bound must win and give its own message, with no status line
  // received.
  HostileCase connect{"MaxTimeEndsAConnectBeforeTheReadTimeOut",
                      {},
                      failed("EIdFetchTimeout: Fetch took longer than 0.25 seconds.", ""),
                      "http://127.0.0.1:{full}/"};
  // Leading and trailing zeros are accepted and left out of the message, which says 0.25.
  connect.switches = {"--max-time=00.250"};
  return {trickle, redirects, connect};
}

// The case names become the names of the tests, so they must be unique across all groups and
// consist of letters and digits.
std::vector<HostileCase> allCases() {
  std::vector<HostileCase> cases;
  for (auto* group : {framingCases, paceCases, chunkFramingCases, maxTimeCases, discardedBodyCases,
                      lineCases, limitCases, redirectCases, addressCases, cookieCases, charsetCases,
                      pageCases, manyElementCases, targetCases}) {
    // The vector returned by the group lives until the loop ends, so its cases can be moved out
    // instead of copied with their large scripts.
    for (HostileCase& c : group()) cases.push_back(std::move(c));
  }
  return cases;
}

// The target and the Cookie header of a recorded request head, as the table writes them.
std::string requestSummary(const std::string& head) {
  // The target starts after "GET ", at index 4, and ends before " HTTP/1.1": "GET /next HTTP/1.1"
  // gives "/next".
  std::string summary = head.substr(4, head.find(" HTTP/1.1\r\n") - 4);
  const size_t cookie = head.find("\r\nCookie: ");
  if (cookie != std::string::npos) {
    // "\r\nCookie: " has ten characters, so the value starts ten past the match and ends at the
    // next line end. The values keep their order, and so the table also fixes the order in which
    // cookies are sent.
    summary += " Cookie: " + head.substr(cookie + 10, head.find("\r\n", cookie + 10) - cookie - 10);
  }
  return summary;
}

// Keeps the order in which the server recorded the requests, which the comparison with the table
// depends on.
std::vector<std::string> requestSummaries(const ScriptedServer& server) {
  std::vector<std::string> out;
  for (const std::string& head : server.requests()) out.push_back(requestSummary(head));
  return out;
}

// Looks at the argument and the first server's scripts. A case that uses the placeholder elsewhere
// must also have it in one of these, or the thing it stands for is not set up.
bool mentions(const HostileCase& c, const std::string& placeholder) {
  if (c.argument.find(placeholder) != std::string::npos) return true;
  for (const ConnectionScript& script : c.scripts) {
    for (const ServerStep& step : script) {
      if (step.bytes.find(placeholder) != std::string::npos) return true;
    }
  }
  return false;
}

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerTest, EndsInTheExpectedOutput) {
  // A copy, because the parameter is constant and the placeholders are filled into its scripts,
  // which are then moved into the servers.
  HostileCase c = GetParam();
  if (c.addressSpaceLimit != 0 && kUnderAddressSanitizer) {
    GTEST_SKIP() << "an address space limit breaks the sanitizer";
  }
  const std::string closed = std::to_string(closedLoopbackPort());
  // Set up just for the cases that name it. It has to outlive the run of the program, since the
  // port must stay full while the program tries to connect.
  std::optional<FullAcceptQueue> fullQueue;
  if (mentions(c, "{full}")) fullQueue.emplace();
  const std::string full = fullQueue ? std::to_string(fullQueue->port()) : "0";
  std::optional<ScriptedServer> second;
  std::string port2 = "0";
  if (!c.secondHostScripts.empty()) {
    // Started before the first server, whose scripts contain this one's port in their Location
    // fields.
    second.emplace(std::move(c.secondHostScripts), "127.0.0.2");
    port2 = std::to_string(second->port());
  }
  for (ConnectionScript& script : c.scripts) {
    for (ServerStep& step : script) {
      // Done before the server takes the scripts over. Its own "{port}" is not filled in here,
      // because that number is known only once the server has been constructed.
      step.bytes = replaceAll(
          replaceAll(replaceAll(step.bytes, "{port2}", port2), "{closed}", closed), "{full}", full);
    }
  }
  ScriptedServer server(std::move(c.scripts));
  const std::string url = server.url("");
  // Serves the argument and the expected output alike, so an address the program prints back
  // matches the one it was given.
  const auto fill = [&](const std::string& text) {
    return replaceAll(
        replaceAll(replaceAll(text, "{url}", url), "{port}", std::to_string(server.port())),
        "{full}", full);
  };

  ProcessOptions options;
  options.arguments = c.switches;
  options.arguments.push_back(fill(c.argument));
  // After the first report the program asks for the next target, and "exit" ends it there. That is
  // why the expected output closes with one "URL> " prompt.
  options.standardInput = "exit\n";
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  // A guard against a hang, far above what a case should take. It is not the bound under test,
  // which is `withinMs`.
  options.timeout = std::chrono::milliseconds(30000);
  options.addressSpaceLimit = c.addressSpaceLimit;
  const ProcessResult result = runProcess(vexlorShortTimeoutBinary(), options);
  // The recorded requests are read further down, after both servers have stopped.
  server.stop();
  if (second) second->stop();

  EXPECT_FALSE(result.timedOut);
  // At the prompt a failed fetch is no failure of the run: the exit code is 0 in these cases,
  // whether or not they expect an error line.
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  const std::string shown =
      c.shownTarget.empty() ? replaceAll(c.argument, " -r", "") : c.shownTarget;
  // The whole output is compared, so anything extra, such as a second error line or part of a
  // dropped body, fails the case.
  EXPECT_EQ(result.standardOutput, fill(" .Get: " + shown + "\r\n\r\n" + c.expected + "URL> "));
  if (c.withinMs != 0) {
    EXPECT_LT(result.elapsed.count(), c.withinMs);
  }
  // An empty list means that the requests are not checked, not that none were made.
  if (!c.requests.empty()) {
    EXPECT_EQ(requestSummaries(server), c.requests);
  }
  if (second) {
    // Checked whenever there is a second server: the summary would show a Cookie header if the
    // first host's cookies had leaked to this one.
    EXPECT_EQ(requestSummaries(*second), c.secondHostRequests);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServerTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return info.param.name;
                         });

// Pages whose JSON report would repeat a long part of the page once per element (each url a
// long base, or a long redirect location, and one byte more): the line stays within its bound,
// 16 MiB for pages of these sizes, which it fills; the urls past it are null, the images say so,
// and the line is valid against the schema. Unbounded, the smaller page's line took 500 MB.
struct HostileReportCase {
  // Becomes the test's name and so must be unique: the page size is part of it.
  std::string name;
  std::vector<ConnectionScript> scripts;
  std::vector<std::string> arguments;  // "{url}" is the server's address
  size_t wireBytes;                    // what the server sends
};

void PrintTo(const HostileReportCase& c, std::ostream* out) { *out << c.name; }

std::vector<HostileReportCase> hostileReportCases() {
  std::vector<HostileReportCase> cases;
  // Twice the page must not give a longer line: both sizes are held to the same 16 MiB.
  for (const size_t bytes : {160000, 320000}) {
    const std::string size = std::to_string(bytes / 1000) + "K";
    const std::string longBase = htmlResponse(longBasePage(bytes));
    // The server sends this one response, so its full size, head included, is the wire_bytes
    // expected in the report.
    cases.push_back(
        {"LongBaseManyImages" + size, answer(longBase), {"-j", "{url}/"}, longBase.size()});
    // Without a base element: the page's address is a followed redirect's long location, near
    // the longest a header line may be.
    const std::string redirect = redirectTo("/" + std::string(16000, 'a') + "/");
    const std::string page = htmlResponse(shortImagesPage(bytes));
    // Here two responses cross the connection, so the expected wire_bytes is the sum of both and
    // would show a redirect left out of the count.
    cases.push_back(
        {"LongRedirectLocationManyImages" + size,
         {{readRequest(), send(redirect), readRequest(), send(page), closeConnection()}},
         {"-r", "-j", "{url}/"},
         redirect.size() + page.size()});
  }
  return cases;
}

class HostileReportLineTest : public ::testing::TestWithParam<HostileReportCase> {};

TEST_P(HostileReportLineTest, StaysWithinItsBoundAndSaysWhereItWasCut) {
  const HostileReportCase& c = GetParam();
  ScriptedServer server(c.scripts);
  ProcessOptions options;
  for (const std::string& argument : c.arguments) {
    options.arguments.push_back(replaceAll(argument, "{url}", server.url("")));
  }
  // The target comes from the arguments, and with no further input the run ends after its one
  // line.
  options.closeStandardInputAtOnce = true;
  options.timeout = std::chrono::milliseconds(60000);
  // The program with its regular time-out, since these cases test the size of the report and not
  // the waiting.
  const ProcessResult result = runProcess(vexlorBinary(), options);
  server.stop();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  const std::string& line = result.standardOutput;
  EXPECT_LE(line.size(), size_t{16} << 20);
  // The lower limit matters as much as the upper one: it shows that the line was filled nearly to
  // its bound and not cut down early.
  EXPECT_GE(line.size(), size_t{15} << 20);
  // The images before the cut still have their resolved addresses.
  EXPECT_NE(line.find(R"({"src":"x","url":"http://127.0.0.1)"), std::string::npos);
  // The last image keeps its src and loses only its url. The mark "truncated" stands on the images
  // alone, and the empty collections after them are complete.
  const std::string end =
      R"({"src":"x","url":null}],"truncated":true},"scripts":{"count":0,"items":[]},)"
      R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
      R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
      R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},"resources":{)";
  EXPECT_NE(line.find(end), std::string::npos);
  // The resources come after the collections in the line, so the bound has cut all of theirs.
  const std::string resourcesEnd =
      R"({"element":"img","attribute":"src","value":"x","url":null}],"truncated":true},)"
      R"("elapsed_ms":{ms},"wire_bytes":)" +
      std::to_string(c.wireBytes) + R"(,"error":null})" + "\n";
  // No resource has a resolved address, which would be the case if the resources had a bound of
  // their own.
  EXPECT_EQ(line.find(R"("attribute":"src","value":"x","url":"http)"), std::string::npos);
  // The elapsed time differs from run to run and is replaced before comparing. On failure only the
  // last 400 bytes are printed, as the line has some 16 million.
  EXPECT_TRUE(elapsedAsPlaceholder(line).ends_with(resourcesEnd))
      << line.substr(line.size() < 400 ? 0 : line.size() - 400);

  EXPECT_EQ(reportSchemaProblems(line), "");
}

INSTANTIATE_TEST_SUITE_P(Table, HostileReportLineTest, ::testing::ValuesIn(hostileReportCases()),
                         [](const ::testing::TestParamInfo<HostileReportCase>& info) {
                           return info.param.name;
                         });

// With the JSON report the deadline's failure is the line's error object, and the run goes on
// to the next target.
TEST(MaxTime, JsonReportCarriesTheDeadlinesFailure) {
  // The same slow body as in the console case: 7 seconds in all, with every wait below the read
  // time-out.
  ConnectionScript steadyTrickle = {readRequest(), send(kOk + "Content-Length: 11000\r\n\r\n")};
  for (int i = 0; i < 10; ++i) {
    steadyTrickle.push_back(stall(700));
    steadyTrickle.push_back(send(std::string(1100, 'x')));
  }
  // A server of its own for the next target: one serves its connections one after another.
  ScriptedServer server({steadyTrickle});
  ScriptedServer next(answer(kOk + "Content-Length: 0\r\n\r\n"));
  ProcessOptions options;
  options.arguments = {"-j", server.url("/slow"), "--max-time=1.5"};
  // The second target comes from standard input, and is read after the one among the arguments has
  // failed.
  options.standardInput = next.url("/next") + "\n";
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  const ProcessResult result = runProcess(vexlorShortTimeoutBinary(), options);
  server.stop();
  next.stop();
  // The page part is the same for both lines: the failed fetch reports an empty page in full and
  // not a shorter object.
  const std::string emptyPage =
      R"("title":null,"images":{"count":0,"items":[]},"scripts":{"count":0,"items":[]},)"
      R"("embeds":{"count":0,"items":[]},"applets":{"count":0,"items":[]},)"
      R"("plugins":{"count":0,"items":[]},"stylesheets":{"count":0,"items":[]},)"
      R"("links":{"count":0,"items":[]},"forms":{"count":0,"items":[]},)"
      R"("resources":{"count":0,"items":[]},)";
  const std::string url = server.url("");
  const std::string nextUrl = next.url("");
  // The slow fetch took its 1.5 s and received its head and what came of the body by then.
  const std::string& lines = result.standardOutput;
  const std::string head = kOk + "Content-Length: 11000\r\n\r\n";
  // Finds the first occurrence, so it reads the slow fetch's line. The 3 skips the two quotes and
  // the colon around the name. A missing member gives -1, which the lower limits below reject.
  const auto numberOf = [&](const std::string& member) {
    const size_t at = lines.find("\"" + member + "\":");
    return at == std::string::npos ? -1 : std::atoll(lines.c_str() + at + member.size() + 3);
  };
  // Not before the bound, and well before the 7 seconds the body would need.
  EXPECT_GE(numberOf("elapsed_ms"), 1500);
  EXPECT_LT(numberOf("elapsed_ms"), 3000);
  EXPECT_GE(numberOf("wire_bytes"), static_cast<long long>(head.size()));
  // Below the head and the full body, so the count stands for what had arrived when the fetch was
  // ended.
  EXPECT_LT(numberOf("wire_bytes"), static_cast<long long>(head.size() + 11000));
  // The placeholders in the comparison hide both byte counts, so the exact one of the second fetch
  // is checked on its own afterwards.
  const std::string nextWire = std::to_string((kOk + "Content-Length: 0\r\n\r\n").size());
  // The slow fetch keeps the status it received, with size 0 and the error object. The second line
  // has index 1 and a null error, which shows that the failure did not carry over.
  EXPECT_EQ(numbersAsPlaceholder(elapsedAsPlaceholder(lines), "wire_bytes", "{bytes}"),
            R"({"index":0,"url":")" + url + R"(/slow","final_url":")" + url +
                R"(/slow","redirects":[],"location":null,"status":200,)"
                R"("status_line":"HTTP/1.1 200 OK",)"
                R"("content_type":null,"charset":null,"size":0,)" +
                emptyPage +
                R"("elapsed_ms":{ms},"wire_bytes":{bytes},)"
                R"("error":{"kind":"EIdFetchTimeout","message":"Fetch took longer than 1.5 )"
                R"(seconds."}})"
                "\n"
                R"({"index":1,"url":")" +
                nextUrl + R"(/next","final_url":")" + nextUrl +
                R"(/next","redirects":[],"location":null,"status":200,)"
                R"("status_line":"HTTP/1.1 200 OK",)"
                R"("content_type":null,"charset":"windows-1252","size":0,)" +
                emptyPage + R"("elapsed_ms":{ms},"wire_bytes":{bytes},"error":null})" + "\n");
  EXPECT_NE(lines.find(R"("wire_bytes":)" + nextWire + R"(,"error":null})"), std::string::npos);
  EXPECT_EQ(result.standardError, "");
  // With the JSON report a failed target shows in the exit code, although the one after it
  // succeeded.
  EXPECT_EQ(result.exitCode, 2);
}

// A bound that is not a number of seconds above 0 ends the run before anything is fetched or
// written on standard output: one line on standard error, exit code 1.
TEST(MaxTime, ValuesThatAreNoBoundAreUsageErrors) {
  // Zero in two spellings, a sign, text, an empty or absent value, a unit, a decimal comma and a
  // lone point. The message repeats the argument as it was given.
  for (const std::string argument :
       {"--max-time=0", "--max-time=-1", "--max-time=abc", "--max-time=", "--max-time",
        "--max-time=0.000", "--max-time=1.5s", "--max-time=1,5", "--max-time=."}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(argument + (json ? " -j" : ""));
      // Would answer if asked: it is there to show that no request comes.
      ScriptedServer server(answer(kOk + "Content-Length: 0\r\n\r\n"));
      ProcessOptions options;
      // The valid target stands before the bad switch, so the arguments must be checked as a whole
      // before the first fetch starts.
      options.arguments = {server.url("/"), argument};
      if (json) options.arguments.push_back("-j");
      // A second valid target waits on standard input, and must not be fetched either.
      options.standardInput = server.url("/again") + "\n";
      const ProcessResult result = runProcess(vexlorShortTimeoutBinary(), options);
      server.stop();
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError,
                "vexlor: " + argument +
                    ": the value must be a number of seconds above 0, such as --max-time=2.5\n");
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

}  // namespace
}  // namespace vexlor
