// The response reader: arbitrary bytes, split at points the input chooses, read as up to three
// responses on one connection, each to a response or a failure of a named kind. A body of a
// status other than 2xx is dropped, as the client drops it, within a small bound on the wire.
// The same input is read a second time with the page text made as each body arrives, which
// must give the texts that decoding each whole body gives, and the same outcomes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failures.h"
#include "http/charset.h"
#include "http/http_reader.h"
#include "support/canned_source.h"

namespace {

// Adds up the body data that the reader says it took.
class TellingSource : public vexlor::testing::CannedSource {
 public:
  using CannedSource::CannedSource;
  void tookBodyData(size_t count) override { told += count; }
  size_t told = 0;
};

// Small enough for inputs of a few KB to pass it.
constexpr uint64_t kDiscardBound = 4096;

// The texts of the 2xx bodies, decoded whole (`arriving` false) or as they arrive, and the
// failure that ended the reading, if any.
struct Texts {
  std::vector<std::optional<std::string>> texts;  // none: past the length
  std::vector<size_t> utf16Lengths;
  bool failed = false;
};

Texts readTexts(std::string_view input, unsigned seed, std::string_view charset, size_t limit,
                bool arriving) {
  Texts out;
  TellingSource source(std::string(input), seed);
  vexlor::ResponseReader reader(source);
  try {
    for (int i = 0; i < 3; ++i) {
      vexlor::ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
      const vexlor::BodyFraming framing = vexlor::framingOf(head.code, head.fields);
      if (head.code < 200 || head.code > 299) {
        if (!reader.discardBody(framing, kDiscardBound)) break;
      } else {
        std::optional<vexlor::PageText> text;
        if (arriving) {
          vexlor::ArrivingText filter(charset, limit);
          const size_t toldBefore = source.told;
          vexlor::ByteBuffer body = reader.readBody(framing, limit, [] {}, &filter);
          if (source.told - toldBefore != body.size() - filter.added()) std::abort();
          text = filter.finish(std::move(body));
          if (text && !text->mayHoldCr && text->text.view().find('\r') != std::string::npos) {
            std::abort();
          }
        } else {
          text = vexlor::decodeBodyWithin(reader.readBody(framing, limit), charset, limit);
        }
        out.texts.push_back(text ? std::optional<std::string>(text->text.view()) : std::nullopt);
        out.utf16Lengths.push_back(text ? text->utf16Length : 0);
      }
      if (reader.peerClosed()) break;
    }
  } catch (const vexlor::Exception&) {
    out.failed = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest is split into reads.
  const unsigned seed = data[0];
  TellingSource source(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), seed);
  vexlor::ResponseReader reader(source);
  size_t bodyBytes = 0;
  try {
    for (int i = 0; i < 3; ++i) {
      vexlor::ResponseHead head = reader.readHead([&](const std::string& line, int32_t code) {
        if (line.size() > vexlor::kMaxLineLength) std::abort();
        if (code < -1) std::abort();
      });
      const vexlor::BodyFraming framing = vexlor::framingOf(head.code, head.fields);
      const size_t toldBefore = source.told;
      if (head.code < 200 || head.code > 299) {
        const size_t consumedBefore = source.consumed() - reader.bufferedBytes();
        const bool whole = reader.discardBody(framing, kDiscardBound);
        // The bound counts the body on the wire; the data told is part of it.
        const size_t wire = source.consumed() - reader.bufferedBytes() - consumedBefore;
        if (wire > kDiscardBound || source.told - toldBefore > wire) std::abort();
        if (!whole) break;
      } else {
        const size_t body = reader.readBody(framing).size();
        // The source hears of the body's data, all of it and nothing else.
        if (source.told - toldBefore != body) std::abort();
        bodyBytes += body;
      }
      if (reader.peerClosed()) break;
    }
  } catch (const vexlor::Exception&) {
    // Every outcome other than a response is a failure of a named kind.
  }
  // A body is never larger than what arrived.
  if (bodyBytes > size) std::abort();

  // Bits of the first byte pick the charset and whether the text has a small limit.
  constexpr std::string_view kCharsets[] = {"utf-8", "ISO-8859-1", "", "koi8-r"};
  const std::string_view charset = kCharsets[(seed >> 2) & 3];
  const size_t limit = (seed & 16) != 0 ? 64 : SIZE_MAX;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Texts whole = readTexts(input, seed, charset, limit, false);
  const Texts arrived = readTexts(input, seed, charset, limit, true);
  if (whole.texts != arrived.texts || whole.utf16Lengths != arrived.utf16Lengths ||
      whole.failed != arrived.failed) {
    std::abort();
  }
  return 0;
}
