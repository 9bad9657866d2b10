#include "http/http_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "base/text.h"
#include "http/http_failures.h"

namespace vexlor {
namespace {

constexpr size_t kReadBlock = 256 * 1024;
// A discarded chunked body is decoded this much at a time, so its scratch space stays this small.
constexpr size_t kDiscardSlice = 16 * 1024;
constexpr uint64_t kMaxBodySize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

template <typename Visit>
void forEachListItem(std::string_view list, Visit visit) {
  while (true) {
    const size_t comma = list.find(',');
    visit(trimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

[[noreturn]] void lineTooLong() { raise(HttpFailure::kMaxLineLength); }

[[noreturn]] void closedGracefully() { raise(HttpFailure::kConnectionClosed); }

[[noreturn]] void invalidChunkSize() { raise(HttpFailure::kInvalidChunkSize); }

[[noreturn]] void headTooLarge() { raise(HttpFailure::kHeadTooLarge); }

}  // namespace

std::optional<std::string_view> findHeader(const std::vector<HeaderField>& fields,
                                           std::string_view name) {
  for (const HeaderField& field : fields) {
    if (equalsIgnoringAsciiCase(field.name, name)) return std::string_view(field.value);
  }
  return std::nullopt;
}

bool headerHasToken(const std::vector<HeaderField>& fields, std::string_view name,
                    std::string_view token) {
  bool found = false;
  for (const HeaderField& field : fields) {
    if (!equalsIgnoringAsciiCase(field.name, name)) continue;
    forEachListItem(field.value, [&](std::string_view item) {
      if (equalsIgnoringAsciiCase(item, token)) found = true;
    });
  }
  return found;
}

void addHeaderLine(std::vector<HeaderField>& fields, std::string_view line) {
  if (!line.empty() && isBlank(line.front())) {
    // Obsolete line folding: the line continues the previous field's value.
    if (!fields.empty()) {
      const std::string_view more = trimBlanks(line);
      if (!more.empty()) {
        if (!fields.back().value.empty()) fields.back().value += ' ';
        fields.back().value += more;
      }
    }
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;  // not a field; nothing can be made of it
  fields.push_back({std::string(trimBlanks(line.substr(0, colon))),
                    std::string(trimBlanks(line.substr(colon + 1)))});
}

int32_t statusCodeOf(std::string_view statusLine) {
  const size_t blank = statusLine.find(' ');
  if (blank == std::string_view::npos) return -1;
  std::string_view rest = statusLine.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find(' '));
  if (rest.empty()) return -1;
  int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return -1;
  }
  return static_cast<int32_t>(value);
}

BodyFraming framingOf(int32_t code, const std::vector<HeaderField>& fields) {
  BodyFraming framing;
  if ((code >= 100 && code < 200) || code == 204 || code == 304) {
    framing.kind = BodyFraming::Kind::kNone;
    return framing;
  }
  // Chunked framing wins over Content-Length; another final coding leaves only the close to
  // mark the end.
  bool hasTransferEncoding = false;
  std::string_view lastCoding;
  for (const HeaderField& field : fields) {
    if (!equalsIgnoringAsciiCase(field.name, "Transfer-Encoding")) continue;
    hasTransferEncoding = true;
    forEachListItem(field.value, [&](std::string_view item) {
      if (!item.empty()) lastCoding = item;
    });
  }
  if (hasTransferEncoding) {
    framing.kind = equalsIgnoringAsciiCase(lastCoding, "chunked") ? BodyFraming::Kind::kChunked
                                                                  : BodyFraming::Kind::kUntilClose;
    return framing;
  }
  std::optional<uint64_t> length;
  for (const HeaderField& field : fields) {
    if (!equalsIgnoringAsciiCase(field.name, "Content-Length")) continue;
    forEachListItem(field.value, [&](std::string_view item) {
      // Leading zeros carry no value (1*DIGIT), as in a chunk size; only the digits after them
      // count toward the 19 that can hold a length.
      while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
      if (item.empty() || item.size() > 19) raise(HttpFailure::kInvalidContentLength);
      uint64_t value = 0;
      for (char c : item) {
        if (c < '0' || c > '9') raise(HttpFailure::kInvalidContentLength);
        value = value * 10 + static_cast<uint64_t>(c - '0');
      }
      if (value > kMaxBodySize) raise(HttpFailure::kInvalidContentLength);
      if (length && *length != value) {
        raise(HttpFailure::kConflictingContentLength);
      }
      length = value;
    });
  }
  if (length) {
    framing.kind = BodyFraming::Kind::kLength;
    framing.length = *length;
  }
  return framing;
}

void ChunkedDecoder::tookData(size_t count) {
  dataLeft_ -= count;
  dataBytes_ += count;
  if (dataLeft_ == 0) state_ = State::kDataEnd;
}

size_t ChunkedDecoder::feed(std::string_view input, ByteBuffer& body) {
  size_t i = 0;
  const size_t n = input.size();
  while (i < n && state_ != State::kDone) {
    if (state_ == State::kData) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(dataLeft_, n - i));
      if (take > dataLimit_ - dataBytes_) {
        take = static_cast<size_t>(dataLimit_ - dataBytes_);
        pastLimit_ = true;
      }
      if (take != 0) {
        // The input may be the body's own tail, read there to be decoded in place: the data
        // then moves down over the framing before it, or stays where it is.
        char* const to = body.reserveTail(take, dataLimit_);
        if (to != input.data() + i) std::memmove(to, input.data() + i, take);
      }
      body.commit(take);
      i += take;
      tookData(take);
      if (pastLimit_) break;
      continue;
    }
    const char c = input[i++];
    size_t lineContent = 0;  // at an LF: the length of the line it ends, without the line end
    if (inSizeLine() || state_ == State::kTrailerLine) {
      // Counted as a header line is: the line end (LF, or CR LF) is not part of the length.
      if (c != '\n') {
        // One byte more than the limit may still be the CR of a line of full length.
        if (++lineLength_ > kMaxLineLength + 1) lineTooLong();
      } else {
        lineContent = lineLength_ - (lineLength_ > 0 && previous_ == '\r' ? 1 : 0);
        if (lineContent > kMaxLineLength) lineTooLong();
      }
      previous_ = c;
    }
    if (state_ != State::kTrailerLine && ++framingBytes_ > framingLimit_ &&
        framingBytes_ - framingLimit_ > dataBytes_ / kChunkFramingPerDataShare) {
      raise(HttpFailure::kChunkFramingTooLarge);
    }
    switch (state_) {
      case State::kSizeLeadingBlanks:
        if (isBlank(c)) break;
        if (hexDigitValue(c) < 0) invalidChunkSize();
        state_ = State::kSizeDigits;
        [[fallthrough]];
      case State::kSizeDigits: {
        const int digit = hexDigitValue(c);
        if (digit >= 0) {
          // The cap on the digits: a size above 2^63-1 cannot be a body's size.
          if (size_ > (kMaxBodySize >> 4)) invalidChunkSize();
          size_ = (size_ << 4) | static_cast<uint64_t>(digit);
          break;
        }
        state_ = State::kSizeTrailingBlanks;
        [[fallthrough]];
      }
      case State::kSizeTrailingBlanks:
        if (isBlank(c)) break;
        if (c == ';') {
          state_ = State::kExtension;
        } else if (c == '\r') {
          state_ = State::kSizeLineFeed;
        } else if (c == '\n') {
          goto sizeLineDone;
        } else {
          invalidChunkSize();
        }
        break;
      case State::kSizeLineFeed:
        if (c != '\n') invalidChunkSize();
        goto sizeLineDone;
      case State::kExtension:
        // Extensions are allowed and ignored up to the line end.
        if (c == '\n') goto sizeLineDone;
        break;
      case State::kDataEnd:
        if (c == '\r') {
          state_ = State::kDataLineFeed;
        } else if (c == '\n') {
          state_ = State::kSizeLeadingBlanks;
        } else {
          raise(HttpFailure::kMissingChunkLineEnd);
        }
        break;
      case State::kDataLineFeed:
        if (c != '\n') raise(HttpFailure::kMissingChunkLineEnd);
        state_ = State::kSizeLeadingBlanks;
        break;
      case State::kTrailerLine:
        if (++trailerBytes_ > kMaxTrailerSize) {
          raise(HttpFailure::kTrailerTooLarge);
        }
        if (c == '\n') {
          if (lineContent == 0) state_ = State::kDone;  // the empty line ends the section
          lineLength_ = 0;
        }
        break;
      case State::kData:
      case State::kDone:
        break;
    }
    continue;
  sizeLineDone:
    lineLength_ = 0;
    if (size_ == 0) {
      state_ = State::kTrailerLine;
    } else {
      dataLeft_ = size_;
      size_ = 0;
      state_ = State::kData;
    }
  }
  return i;
}

bool ResponseReader::fill() {
  if (closed_) return false;
  compact();
  // Read straight into the buffer's tail: the bytes are copied no further until a body or a
  // line takes them.
  const size_t got = source_.read(buffer_.reserveTail(kReadBlock), kReadBlock);
  if (got == 0) {
    closed_ = true;
    return false;
  }
  buffer_.commit(got);
  return true;
}

void ResponseReader::compact() {
  // Dropping the consumed front only once it is at least half of the buffer keeps the cost of
  // moving bytes linear in what arrives.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    buffer_.eraseFront(start_);
    start_ = 0;
  }
}

std::optional<std::string> ResponseReader::readLine() {
  size_t scanned = 0;  // bytes after start_ already known to hold no LF
  while (true) {
    const std::string_view buffered = buffer_.view();
    const size_t lineFeed = buffered.find('\n', start_ + scanned);
    if (lineFeed != std::string_view::npos) {
      size_t end = lineFeed;
      if (end > start_ && buffered[end - 1] == '\r') --end;
      if (end - start_ > kMaxLineLength) lineTooLong();
      const size_t taken = lineFeed + 1 - start_;
      if (taken > headLeft_) headTooLarge();
      headLeft_ -= taken;
      std::string line(buffered.substr(start_, end - start_));
      start_ = lineFeed + 1;
      return line;
    }
    scanned = buffered.size() - start_;
    // One byte more than the limit may still be the CR of a line of full length.
    if (scanned > kMaxLineLength + 1) lineTooLong();
    if (!fill()) return std::nullopt;
  }
}

namespace {
// The buffer of the last reader that ended on this thread, empty, to be taken by the next one.
thread_local ByteBuffer spareBuffer;
}  // namespace

ResponseReader::ResponseReader(ByteSource& source)
    : source_(source), buffer_(std::move(spareBuffer)) {}

ResponseReader::~ResponseReader() {
  // A buffer that a long head made larger than a read block and a half is let go.
  if (buffer_.size() + buffer_.tailRoom() > kReadBlock + kReadBlock / 2) return;
  buffer_.clear();
  spareBuffer = std::move(buffer_);
}

std::string ResponseReader::readStatusLine() {
  headLeft_ = kMaxHeadSize;
  std::optional<std::string> line = readLine();
  if (!line) closedGracefully();
  return std::move(*line);
}

std::vector<HeaderField> ResponseReader::readHeaderFields() {
  std::vector<HeaderField> fields;
  size_t fieldLength = 0;  // the bytes of the last field's lines, so folding cannot pass the limit
  while (true) {
    std::optional<std::string> line = readLine();
    if (!line) closedGracefully();
    if (line->empty()) return fields;
    const size_t fieldsBefore = fields.size();
    addHeaderLine(fields, *line);
    if (fields.size() > fieldsBefore) {
      fieldLength = line->size();
    } else if (isBlank(line->front()) && !fields.empty()) {
      fieldLength += line->size();
      if (fieldLength > kMaxLineLength) lineTooLong();
    }
  }
}

ResponseHead ResponseReader::readHead(
    const std::function<void(const std::string&, int32_t)>& onStatusLine) {
  ResponseHead head;
  int interimResponses = 0;
  while (true) {
    head.statusLine = readStatusLine();
    head.code = statusCodeOf(head.statusLine);
    onStatusLine(head.statusLine, head.code);
    const bool interim = head.code >= 100 && head.code <= 199 && head.code != 101;
    if (interim && ++interimResponses > kMaxInterimResponses) {
      raise(HttpFailure::kTooManyInterimResponses);
    }
    head.fields = readHeaderFields();
    if (!interim) return head;
  }
}

ByteBuffer ResponseReader::readBody(const BodyFraming& framing, uint64_t maxBytes,
                                    const std::function<void()>& pastLimit, BodyFilter* filter) {
  using Kind = BodyFraming::Kind;
  ByteBuffer body;
  if (framing.kind == Kind::kNone) return body;
  const size_t capacityLimit = static_cast<size_t>(std::min<uint64_t>(maxBytes, SIZE_MAX));
  // The bytes the filter added: the limits and the source's count are of the bytes received.
  size_t added = 0;
  const auto received = [&] { return body.size() - added; };
  // The source hears of the data as the body grows; framing is not progress.
  size_t told = 0;
  const auto tellData = [&] {
    source_.tookBodyData(received() - told);
    told = received();
    if (filter != nullptr) added += filter->took(body);
  };
  if (framing.kind == Kind::kChunked) {
    ChunkedDecoder decoder;
    decoder.limitData(maxBytes);
    decoder.limitFraming(kMaxChunkFraming);
    while (true) {
      start_ += decoder.feed(buffer_.view().substr(start_), body);
      tellData();
      if (decoder.pastLimit()) {
        pastLimit();
        return body;
      }
      if (decoder.done()) break;
      const uint64_t room = maxBytes - received();
      if (start_ != buffer_.size() || room == 0) {
        if (!fill()) closedGracefully();
        continue;
      }
      if (decoder.dataDue() >= kReadBlock) {
        // Inside a large chunk, read its data straight into the body, as far as the limit.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(
            {decoder.dataDue(), std::max<size_t>(body.size(), kReadBlock), room}));
        const size_t got = source_.read(body.reserveTail(want, capacityLimit), want);
        if (got == 0) {
          closed_ = true;
          closedGracefully();
        }
        body.commit(got);
        decoder.tookData(got);
        tellData();
        continue;
      }
      // Else read a block into the body's tail and decode it there: the chunks' data moves
      // down over their framing, so it is not copied from the connection's buffer. What
      // follows the body's end goes back to that buffer. The block is no larger than the
      // room left, so the body's memory stays within the limit.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock, room));
      char* const block = body.reserveTail(want, capacityLimit);
      const size_t got = source_.read(block, want);
      if (got == 0) {
        closed_ = true;
        closedGracefully();
      }
      const size_t used = decoder.feed(std::string_view(block, got), body);
      tellData();
      if (used != got) {
        start_ = 0;
        buffer_.clear();
        buffer_.append(block + used, got - used);
      }
      if (decoder.pastLimit()) {
        pastLimit();
        return body;
      }
      if (decoder.done()) break;
    }
    return body;
  }

  const uint64_t framed = framing.kind == Kind::kLength ? framing.length : kMaxBodySize;
  const uint64_t limit = std::min(framed, maxBytes);
  const size_t buffered = buffer_.size() - start_;
  const size_t taken = static_cast<size_t>(std::min<uint64_t>(buffered, limit));
  if (taken != 0)
    std::memcpy(body.reserveTail(taken, capacityLimit), buffer_.begin() + start_, taken);
  body.commit(taken);
  start_ += taken;
  tellData();
  // Read the rest straight into the body. It grows by doubling, so neither an announced size
  // nor the number of reads decides how much is allocated.
  while (received() < limit && !closed_) {
    if (body.tailRoom() == 0) {
      body.reserveTail(static_cast<size_t>(std::min<uint64_t>(std::max(body.size(), kReadBlock),
                                                              limit - received())),
                       capacityLimit);
    }
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(body.tailRoom(), limit - received()));
    const size_t got = source_.read(body.reserveTail(room), room);
    if (got == 0) {
      closed_ = true;
      break;
    }
    body.commit(got);
    tellData();
  }
  // The body is past the limit only once a byte beyond it arrives: a server may still close
  // early or have sent exactly that much.
  if (received() == maxBytes && framed > maxBytes && (start_ < buffer_.size() || fill())) {
    pastLimit();
  }
  return body;
}

bool ResponseReader::discardBody(const BodyFraming& framing, uint64_t maxBytes,
                                 uint64_t* bodyBytes) {
  using Kind = BodyFraming::Kind;
  uint64_t counted = 0;
  if (bodyBytes == nullptr) bodyBytes = &counted;
  *bodyBytes = 0;
  if (framing.kind == Kind::kNone) return true;
  uint64_t dropped = 0;  // bytes of the body on the wire, framing included
  if (framing.kind == Kind::kChunked) {
    ChunkedDecoder decoder;
    ByteBuffer scratch;
    while (true) {
      while (start_ < buffer_.size()) {
        if (dropped >= maxBytes) return false;
        const size_t slice = static_cast<size_t>(
            std::min<uint64_t>({buffer_.size() - start_, kDiscardSlice, maxBytes - dropped}));
        const size_t used = decoder.feed(buffer_.view().substr(start_, slice), scratch);
        start_ += used;
        dropped += used;
        source_.tookBodyData(scratch.size());
        *bodyBytes += scratch.size();
        scratch.clear();
        if (decoder.done()) return true;
      }
      if (dropped >= maxBytes) return false;
      if (!fill()) closedGracefully();
    }
  }
  uint64_t left = framing.kind == Kind::kLength ? framing.length : UINT64_MAX;
  const size_t buffered =
      static_cast<size_t>(std::min<uint64_t>({buffer_.size() - start_, left, maxBytes}));
  start_ += buffered;
  left -= buffered;
  dropped += buffered;
  *bodyBytes += buffered;
  source_.tookBodyData(buffered);
  // The rest is read into the buffer's free tail and never committed: none of it is kept.
  if (start_ == buffer_.size()) {
    start_ = 0;
    buffer_.clear();
  }
  while (left > 0 && !closed_) {
    if (dropped >= maxBytes) return false;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>({left, kReadBlock, maxBytes - dropped}));
    const size_t got = source_.read(buffer_.reserveTail(want), want);
    if (got == 0) {
      closed_ = true;
      break;
    }
    left -= got;
    dropped += got;
    *bodyBytes += got;
    source_.tookBodyData(got);
  }
  return true;
}

bool ResponseReader::dataBegins(int milliseconds) {
  if (start_ < buffer_.size() || closed_) return true;
  return source_.waitReadable(milliseconds);
}

}  // namespace vexlor
