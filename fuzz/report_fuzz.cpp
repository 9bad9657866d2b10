// The page summary and the reports: arbitrary page text (UTF-8 bytes, or UTF-16 units when the
// first byte is odd) summarized and reported to a console in memory, then made a line of the
// JSON report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8_validation.h"
#include "report/json_report.h"
#include "report/text_report.h"
#include "support/memory_console.h"
#include "u_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The page as the client hands it on: UTF-8 bytes with every invalid sequence replaced,
  // or UTF-16 units (lone surrogates among them) made UTF-8.
  std::string text;
  if (data[0] & 1) {
    std::u16string units;
    for (size_t i = 1; i + 1 < size; i += 2)
      units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    text = vexlor::utf16ToUtf8(units);
  } else {
    text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  vexlor::PageText page;
  page.utf16Length = vexlor::makeValidUtf8(text);
  page.text = vexlor::bytesOf(text);
  vexlor::testing::MemoryConsole console;
  vexlor::initModule({}, &console);
  const vexlor::PageSummary summary = vexlor::loadPage(std::move(page));
  vexlor::writeTextReport(summary, console, nullptr);
  // The report's lines are the only text written, and none of them holds a control character
  // other than TAB, CR and LF.
  for (char16_t c : console.output) {
    if ((c < 32 && c != u'\t' && c != u'\r' && c != u'\n') || (c >= 0x7F && c <= 0x9F))
      std::abort();
  }
  if (console.output.find(u"__ Count of Other Elements _____") == std::u16string::npos)
    std::abort();
  // The same page's JSON line (its SRC values resolved against a base element's href, if any):
  // within its bound, one line, and no control character in it.
  vexlor::JsonPageReport report;
  report.url = report.finalUrl = u"http://127.0.0.1/dir/page";
  report.pageBytes = size - 1;
  vexlor::readPageForJson(summary, report, nullptr);
  const std::string line = vexlor::jsonLine(report);
  if (line.size() > vexlor::reportLineBound(report.pageBytes) || line.back() != '\n') std::abort();
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) < 0x20) std::abort();
  }
  vexlor::finishModule();
  return 0;
}
