// The response reader: arbitrary bytes, split at points the input chooses, read as up to three
// responses on one connection, each to a response or a failure of a named kind. A body of a
// status other than 2xx is dropped, as the client drops it, within a small bound on the wire.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failures.h"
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
  return 0;
}
