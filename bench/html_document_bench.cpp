// Times the page summary (parse and walk) on page shapes that are known to be slow for HTML parsers
// (deep nesting, list items and definition terms that search the open elements, many formatting
// elements, many attributes), at a few sizes, and on two plain pages for a baseline. Each case
// runs in its own child process so that its peak memory can be told apart. Prints figures
// only; nothing is asserted.
//
//   html_document_bench [largest size, default 20000] [only the shapes whose name holds this]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "report/page_summary.h"

namespace {

std::u16string repeat(std::u16string_view piece, size_t times, std::u16string_view tail = {}) {
  std::u16string out;
  out.reserve(piece.size() * times + tail.size());
  for (size_t i = 0; i < times; ++i) out += piece;
  out += tail;
  return out;
}

struct Shape {
  const char* name;
  std::function<std::u16string(size_t)> page;
};

const std::vector<Shape> kShapes = {
    {"deep div", [](size_t n) { return repeat(u"<div>", n, u"<img src=x>"); }},
    {"ul li", [](size_t n) { return repeat(u"<ul><li>", n); }},
    {"dl dt", [](size_t n) { return repeat(u"<dl><dt>", n); }},
    {"font", [](size_t n) { return repeat(u"<font>", n, u"<p>x"); }},
    {"i b misnested", [](size_t n) { return repeat(u"<i><b>", n, u"</i>x</b>"); }},
    {"table cells", [](size_t n) { return repeat(u"<table><tr><td>", n); }},
    {"attributes",
     [](size_t n) {
       std::u16string page = u"<img";
       for (size_t i = 0; i < n; ++i) {
         const std::string name = " a" + std::to_string(i) + "=v";
         page.append(name.begin(), name.end());
       }
       return page + u" src=x>";
     }},
    {"flat img", [](size_t n) { return repeat(u"<img src=\"img/picture.png\">", n); }},
    {"text 100 B/elem", [](size_t n) { return repeat(std::u16string(100, u'x') + u"<br>", n); }},
};

struct Figures {
  double parseMs = 0;
  double collectMs = 0;
  double clearMs = 0;
  long images = 0;
};

Figures run(std::u16string page) {
  using Clock = std::chrono::steady_clock;
  Figures figures;
  // The page as the client hands it on: UTF-8, moved in.
  vexlor::ByteBuffer text = vexlor::bytesOf(vexlor::utf16ToUtf8(page));
  page.clear();
  const auto start = Clock::now();
  std::optional<vexlor::PageSummary> summary = vexlor::summarizePage(std::move(text));
  const auto parsed = Clock::now();
  figures.images = static_cast<long>(summary->images.size());
  const auto collected = Clock::now();
  summary.reset();
  const auto cleared = Clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  figures.parseMs = ms(start, parsed);
  figures.collectMs = ms(parsed, collected);
  figures.clearMs = ms(collected, cleared);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::vector<size_t> sizes;
  for (size_t n = 1000; n < largest; n *= 4) sizes.push_back(n);
  sizes.push_back(largest);

  std::printf("%-16s %8s %10s %12s %12s %10s %10s\n", "shape", "n", "page KiB", "summary ms",
              "read ms", "end ms", "peak MiB");
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Shape& shape : kShapes) {
    if (std::string(shape.name).find(only) == std::string::npos) continue;
    for (size_t n : sizes) {
      int pipeFds[2];
      if (pipe(pipeFds) != 0) return 1;
      std::fflush(stdout);
      const pid_t child = fork();
      if (child < 0) return 1;
      if (child == 0) {
        close(pipeFds[0]);
        std::u16string page = shape.page(n);
        const double pageKiB = page.size() / 1024.0;
        Figures figures = run(std::move(page));
        char line[256];
        const int length =
            std::snprintf(line, sizeof line, "%-16s %8zu %10.0f %14.1f %12.1f %10.1f", shape.name,
                          n, pageKiB, figures.parseMs, figures.collectMs, figures.clearMs);
        if (write(pipeFds[1], line, length) != length) _exit(1);
        _exit(0);
      }
      close(pipeFds[1]);
      std::string line;
      char buffer[256];
      ssize_t got;
      while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) line.append(buffer, got);
      close(pipeFds[0]);
      int status = 0;
      rusage usage{};
      wait4(child, &status, 0, &usage);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("%-16s %8zu   ended abnormally (status %d)\n", shape.name, n, status);
        continue;
      }
      std::printf("%s %10.1f\n", line.c_str(), usage.ru_maxrss / 1024.0);
    }
  }
  return 0;
}
