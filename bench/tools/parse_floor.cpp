// The floor for the HTML document component: the bare parse of one page file, with no network,
// no report and no pauses. It decodes the bytes as the program does for a page served as text/html
// without a charset (each byte one character), writes the text into a new document, closes it and
// reads the title and the collection lengths, so it measures whatever parser the component uses.
// Prints one line of JSON for the benchmark's cross-check, with "cpu_ms": the CPU time from the
// decoding to the cleared document, without starting the process and reading the file.
//
// Usage: vexlor_parse_floor PAGE_FILE
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bare_parse_io.h"
#include "base/failures.h"
#include "base/text.h"
#include "http/charset.h"
#include "report/page_summary.h"

using bench::cpuMilliseconds;
using bench::jsonString;
using bench::readWholeFile;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE_FILE\n", argv[0]);
    return 2;
  }
  try {
    std::string bytes = readWholeFile(argv[1]);
    const size_t size = bytes.size();
    const double start = cpuMilliseconds();
    vexlor::PageText text = vexlor::decodeBody(bytes, vexlor::chooseCharset("text/html", bytes));
    // The bytes are dropped once decoded, as the program drops the body after decoding it.
    std::string().swap(bytes);
    std::optional<vexlor::PageSummary> summary = vexlor::summarizePage(std::move(text.text));
    const std::string title = summary->title;
    const auto count = [](size_t size) { return static_cast<int32_t>(size); };
    const int32_t lengths[] = {
        count(summary->images.size()),    count(summary->scripts.size()),
        count(summary->embeds.size()),    count(summary->applets.size()),
        count(summary->embeds.size()),    count(summary->styleSheetHrefs.size()),
        count(summary->linkHrefs.size()), count(summary->formActions.size()),
    };
    summary.reset();
    const double cpuMs = cpuMilliseconds() - start;
    std::printf(
        "{\"title\": %s, \"images\": %d, \"scripts\": %d, \"embeds\": %d, \"applets\": %d, "
        "\"plugins\": %d, \"stylesheets\": %d, \"links\": %d, \"forms\": %d, \"bytes\": %zu, "
        "\"cpu_ms\": %.3f}\n",
        jsonString(title).c_str(), lengths[0], lengths[1], lengths[2], lengths[3], lengths[4],
        lengths[5], lengths[6], lengths[7], size, cpuMs);
  } catch (const vexlor::Exception& failure) {
    std::fprintf(stderr, "%s: %s\n", vexlor::utf16ToUtf8(failure.kindName()).c_str(),
                 vexlor::utf16ToUtf8(failure.message()).c_str());
    return 1;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
