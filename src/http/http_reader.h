// Reading an HTTP/1.1 response: status line, header lines and body. It works on a byte source,
// not on a socket, so the same code reads a live connection, a test's canned bytes split at
// any points, and a fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pod_vector.h"

namespace vexlor {

// Work on a kept body's bytes as they arrive, while the last read's bytes are still in the
// cache: `took` sees the body each time it has grown, may rewrite in place what it has not
// seen yet and lengthen the body by bytes of its own, and gives how many it added. Those
// count toward no limit: the reader's bounds are on the bytes received.
class BodyFilter {
 public:
  virtual ~BodyFilter() = default;
  virtual size_t took(ByteBuffer& body) = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads what is there, at most `capacity` bytes, waiting up to the read time-out for the
  // first one; gives 0 only when the peer has closed. Raises on a socket failure or when the
  // time-out passes with nothing read.
  virtual size_t read(char* buffer, size_t capacity) = 0;
  // Whether data (or the close) arrives within `milliseconds`.
  virtual bool waitReadable(int milliseconds) = 0;
  // The reader took `count` bytes of body data out of what it read. Chunk framing is never
  // told: a source that holds a body to a pace counts only this as progress.
  virtual void tookBodyData(size_t /*count*/) {}
};

// Longest status or header line, without its line end. A header field folded over several
// lines counts the bytes of all its lines; so does a chunk-size or trailer line.
inline constexpr size_t kMaxLineLength = 16384;
// Largest response head (status line and header lines, every line end and the empty line
// included) and largest trailer section of a chunked body (its lines and the empty line that
// ends it). Well-kept servers send a few KB; the bound keeps what a head costs in memory small.
inline constexpr size_t kMaxHeadSize = 512 * 1024;
inline constexpr size_t kMaxTrailerSize = 512 * 1024;
// Interim (1xx) responses passed over before one request's final response; past them the
// server is only stalling.
inline constexpr int kMaxInterimResponses = 16;
// Most of a body that will not be the page (an error's, a redirect's) read before the
// connection is given up instead: enough for the bodies that servers send with such responses,
// and no server can make the client read on for ever. Counted on the wire: chunk framing
// counts as data does, or a server could send framing without end around a trickle of data.
inline constexpr uint64_t kMaxDiscardedBody = 1024 * 1024;
// Chunk framing (size lines with their extensions, line ends) that a kept chunked body may
// bring: this much, and an eighth of its data besides. Servers send a few bytes of it per
// chunk of kilobytes; a body of framing around little data costs reading and fills no page.
inline constexpr uint64_t kMaxChunkFraming = 1024 * 1024;
inline constexpr uint64_t kChunkFramingPerDataShare = 8;

struct HeaderField {
  std::string name;
  std::string value;
};

// The value of the first field with that name (compared without regard to case).
std::optional<std::string_view> findHeader(const std::vector<HeaderField>& fields,
                                           std::string_view name);
// Whether a field of that name holds `token` in its comma-separated list (no regard to case).
bool headerHasToken(const std::vector<HeaderField>& fields, std::string_view name,
                    std::string_view token);

// Adds one header line: "name: value" with blanks around the value removed. A line without a
// colon is ignored; a line that begins with a blank or TAB continues the previous value.
void addHeaderLine(std::vector<HeaderField>& fields, std::string_view line);

// The number after the first blank of a status line, up to the next blank; -1 when it is not
// a decimal number that fits a 32-bit signed integer.
int32_t statusCodeOf(std::string_view statusLine);

struct BodyFraming {
  enum class Kind { kNone, kChunked, kLength, kUntilClose };
  Kind kind = Kind::kUntilClose;
  uint64_t length = 0;
};

// The framing of a response body by its status and header fields. Raises EIdHTTPFramingError
// for a Content-Length that is not a decimal number, or for two that differ.
BodyFraming framingOf(int32_t code, const std::vector<HeaderField>& fields);

// Decodes the chunked transfer coding byte by byte, so input may be split anywhere.
class ChunkedDecoder {
 public:
  // Consumes bytes up to the end of the chunked body (the empty line after the trailers) and
  // gives back how many it took. Chunk data is appended to `body`; trailer fields are read and
  // dropped, since nothing that follows the body may change how it is read or decoded.
  // Raises EIdHTTPFramingError for a bad size, a missing line end after chunk data or framing
  // past the bound of `limitFraming`, EIdReadLnMaxLineLengthExceeded for a size or trailer
  // line over the limit, and EIdHTTPLimitExceeded for a trailer section over kMaxTrailerSize.
  size_t feed(std::string_view input, ByteBuffer& body);
  bool done() const { return state_ == State::kDone; }
  // Chunk data still due before the next line end (0 when not inside chunk data), so a caller
  // may read that much straight into the body and report it with `tookData`.
  uint64_t dataDue() const { return state_ == State::kData ? dataLeft_ : 0; }
  void tookData(size_t count);
  // Stores no chunk data past `maxBytes` of data (as fed and taken, whatever a filter added to
  // the body): `feed` stops before such data and
  // `pastLimit` says so from then on.
  void limitData(uint64_t maxBytes) { dataLimit_ = maxBytes; }
  bool pastLimit() const { return pastLimit_; }
  // Raises EIdHTTPFramingError once the framing read (every byte before the trailer section
  // that is not chunk data) passes `maxBytes` and an eighth of the data read so far.
  void limitFraming(uint64_t maxBytes) { framingLimit_ = maxBytes; }

 private:
  // The states of the chunk-size line come first, up to kExtension: the line-length count
  // tells them by that order (inSizeLine).
  enum class State {
    kSizeLeadingBlanks,
    kSizeDigits,
    kSizeTrailingBlanks,
    kSizeLineFeed,  // a CR ended the size; LF must follow
    kExtension,
    kData,
    kDataEnd,
    kDataLineFeed,
    kTrailerLine,
    kDone,
  };
  State state_ = State::kSizeLeadingBlanks;
  bool inSizeLine() const { return state_ <= State::kExtension; }
  uint64_t size_ = 0;
  uint64_t dataLeft_ = 0;
  uint64_t dataLimit_ = UINT64_MAX;
  bool pastLimit_ = false;
  uint64_t dataBytes_ = 0;
  uint64_t framingBytes_ = 0;
  uint64_t framingLimit_ = UINT64_MAX;
  size_t lineLength_ = 0;  // bytes of the current size or trailer line before its LF
  char previous_ = 0;      // the byte before, to leave a CR before the LF out of the count
  size_t trailerBytes_ = 0;
};

struct ResponseHead {
  std::string statusLine;
  int32_t code = -1;
  std::vector<HeaderField> fields;
};

// Reads responses from one source; the bytes of one response that follow its end stay for the
// next one.
class ResponseReader {
 public:
  // The buffer is the one the last reader on this thread left, if any: a thread that reads one
  // response after another (each worker of a run over a list) reads into the same pages again,
  // rather than mapping and touching a fresh block for each.
  explicit ResponseReader(ByteSource& source);
  ~ResponseReader();
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;

  // Reads the status line, the first line of a head. Raises EIdConnClosedGracefully when the
  // peer closes first and EIdReadLnMaxLineLengthExceeded for a line over the limit.
  std::string readStatusLine();
  // Reads header lines up to the empty line. Raises EIdConnClosedGracefully when the peer
  // closes first, EIdReadLnMaxLineLengthExceeded for a field (with its folded lines) over the
  // line limit and EIdHTTPLimitExceeded for a head over kMaxHeadSize.
  std::vector<HeaderField> readHeaderFields();
  // Reads status line and header fields, passing over interim responses (every 1xx but 101,
  // which would switch protocols and so ends the exchange), at most kMaxInterimResponses of
  // them; one more raises EIdHTTPLimitExceeded. `onStatusLine` sees each status line as soon
  // as it is read, so the caller knows the last one also when a later read fails.
  ResponseHead readHead(const std::function<void(const std::string&, int32_t)>& onStatusLine);
  // Reads a body by its framing. A body with a length that the peer cuts short is taken as far
  // as it came; a close inside a chunked body raises EIdConnClosedGracefully. Trailer fields
  // are dropped. Memory grows with what arrives, never with an announced size. A chunked
  // body's framing is bounded by kMaxChunkFraming and kChunkFramingPerDataShare.
  // A body that goes on past `maxBytes` calls `pastLimit` (meant to raise) as soon as its
  // next byte arrives, before that byte is stored; the body is then cut at the limit.
  // A `filter` sees each read's bytes as they land (see BodyFilter).
  ByteBuffer readBody(
      const BodyFraming& framing, uint64_t maxBytes = UINT64_MAX,
      const std::function<void()>& pastLimit = [] {}, BodyFilter* filter = nullptr);
  // Reads a body that will not be the page and drops it, holding no more than a small block of
  // it at a time whatever its size. Gives true when the body ended within `maxBytes` of the
  // wire, its chunk framing counted (or the peer closed inside a body with a length); false
  // when more was still to come, which leaves the connection unfit for another response. A close
  // inside a chunked body raises EIdConnClosedGracefully, as in `readBody`. `bodyBytes`, when
  // given, is set to the bytes of the body dropped (its chunks decoded).
  bool discardBody(const BodyFraming& framing, uint64_t maxBytes, uint64_t* bodyBytes = nullptr);
  // Whether some of the next bytes are here or arrive within `milliseconds`.
  bool dataBegins(int milliseconds);
  // Whether the peer has closed the connection.
  bool peerClosed() const { return closed_; }
  // Bytes received and not yet consumed (after a head: the start of its body, or more).
  size_t bufferedBytes() const { return buffer_.size() - start_; }

 private:
  bool fill();
  std::optional<std::string> readLine();
  void compact();

  ByteSource& source_;
  ByteBuffer buffer_;  // bytes received; those before start_ are consumed
  size_t start_ = 0;
  bool closed_ = false;
  size_t headLeft_ = kMaxHeadSize;  // what the current head may still take
};

}  // namespace vexlor
