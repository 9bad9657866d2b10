#include "report/text_report.h"

#include <cstdio>
#include <optional>
#include <string>

#include "base/text.h"
#include "report/progress_shown.h"

namespace vexlor {
namespace {

constexpr std::u16string_view lineEnd = u"\r\n";

std::u16string decimal(size_t number) { return asciiText(std::to_string(number)); }

void writeLine(Console& console, std::u16string line) {
  line += lineEnd;
  console.write(line);
}

// The count of non-empty SRC values, then a listing of the first and last four elements and a
// dot for each of up to 61 between them.
void writeCollection(const SrcCollectionName& collection, const std::vector<AttributeValue>& srcs,
                     Console& console, Progress* progress, int& pauseLeft) {
  const size_t length = srcs.size();
  size_t count = 0;
  std::u16string listing;
  std::optional<ProgressShown> shown;
  if (length > 0) shown.emplace(progress);
  for (size_t index = 0; index < length; ++index) {
    // An empty value is no SRC value, as a missing one.
    const std::string_view src = srcs[index].value_or(std::string_view());
    if (!src.empty()) ++count;
    if (index < 4 || index + 4 >= length) {
      if (index > 0) listing += lineEnd;
      char number[32];
      std::snprintf(number, sizeof number, "    %4zu ", index + 1);
      listing += asciiText(number);
      if (src.empty()) {
        listing += u" no SRC= for this element";
      } else {
        std::string_view value = src;
        if (value.starts_with("http://")) value.remove_prefix(7);
        listing += u' ';
        listing += terminalSafe(utf8ToUtf16(value));
      }
    } else {
      if (index == 4) {
        listing += lineEnd;
        listing += u"     ";
      }
      if (index <= 64) listing += u'.';
    }
    if (pauseLeft > 0) {
      --pauseLeft;
      console.sleepMilliseconds(1);
    }
    if (progress != nullptr) {
      progress->listed(collection.name16, static_cast<int64_t>(index + 1),
                       static_cast<int64_t>(length));
    }
  }
  shown.reset();
  std::u16string countLine = u" ";
  countLine += collection.label;
  countLine += u":\t";
  countLine += decimal(count);
  writeLine(console, std::move(countLine));
  if (!listing.empty()) writeLine(console, std::move(listing));
}

}  // namespace

void writeTextReport(const PageSummary& page, Console& console, Progress* progress) {
  int pauseLeft = kReportPauseMilliseconds;
  // The title may be as long as the page: it is made safe and framed in place, then written.
  std::u16string line = page.title.empty() ? u"(none)" : utf8ToUtf16(page.title);
  makeTerminalSafe(line);
  line.insert(line.begin(), u' ');
  line += lineEnd;
  console.write(u"\r\n__ Doc <title> _____\r\n");
  console.write(line);
  console.write(u"\r\n__ Count of \"SRC=\" Attribs per Element Type _____\r\n");
  for (const SrcCollectionName& collection : kSrcCollections) {
    writeCollection(collection, page.sources(collection.collection), console, progress, pauseLeft);
  }
  console.write(u"\r\n__ Count of Other Elements _____\r\n");
  writeLine(console, u" Stylesheets: \t" + decimal(page.styleSheetHrefs.size()));
  writeLine(console, u" Links (href):\t" + decimal(page.linkHrefs.size()));
  writeLine(console, u" Forms:       \t" + decimal(page.formActions.size()));
}

}  // namespace vexlor
