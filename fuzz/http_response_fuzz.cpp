// The response reader: arbitrary bytes, split at points the input chooses, read as up to three
// responses on one connection, each to a response or a failure of a named kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failures.h"
#include "http/http_reader.h"
#include "support/canned_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest is split into reads.
  const unsigned seed = data[0];
  vexlor::testing::CannedSource source(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1), seed);
  vexlor::ResponseReader reader(source);
  size_t bodyBytes = 0;
  try {
    for (int i = 0; i < 3; ++i) {
      vexlor::ResponseHead head = reader.readHead([&](const std::string& line, int32_t code) {
        if (line.size() > vexlor::kMaxLineLength) std::abort();
        if (code < -1) std::abort();
      });
      const vexlor::BodyFraming framing = vexlor::framingOf(head.code, head.fields);
      bodyBytes += reader.readBody(framing).size();
      if (reader.peerClosed()) break;
    }
  } catch (const vexlor::Exception&) {
    // Every outcome other than a response is a failure of a named kind.
  }
  // A body is never larger than what arrived.
  if (bodyBytes > size) std::abort();
  return 0;
}
