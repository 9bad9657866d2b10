// Prints the time one SRC value takes to resolve against a page's base, as the JSON report
// resolves them: 100,000 values of each common form, then a mix of all of them. Figures only;
// nothing is asserted.
//   vexlor_url_bench [VALUES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "report/json_report.h"

namespace {

struct Form {
  const char* name;
  // "{n}" stands for the number of the value, so that no two values are the same.
  const char* pattern;
};

constexpr Form kForms[] = {
    {"img/a.png", "img/a{n}.png"},
    {"/a.png", "/a{n}.png"},
    {"../a.png", "../a{n}.png"},
    {"//cdn/x", "//cdn{n}.example/x.png"},
    {"https://x/y", "https://x.example/y{n}.png"},
};

std::string numbered(const char* pattern, size_t n) {
  std::string out = pattern;
  const size_t at = out.find("{n}");
  out.replace(at, 3, std::to_string(n));
  return out;
}

// Nanoseconds per value over all `values`; the sum of the lengths keeps the work from being
// optimised away.
double nanosecondsPerValue(const vexlor::SourceResolver& resolver,
                           const std::vector<std::string>& values, size_t& sink) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& value : values) {
    if (std::optional<std::string> href = resolver.resolve(value)) sink += href->size();
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const vexlor::SourceResolver resolver(u"https://www.example.com/news/2026/12/article.html?id=7",
                                        std::nullopt);
  size_t sink = 0;
  std::vector<std::vector<std::string>> all;
  std::printf("%-14s %10s\n", "form", "ns/value");
  for (const Form& form : kForms) {
    std::vector<std::string> values;
    for (size_t n = 0; n < count; ++n) values.push_back(numbered(form.pattern, n));
    nanosecondsPerValue(resolver, values, sink);  // warm up
    double best = nanosecondsPerValue(resolver, values, sink);
    for (int run = 0; run < 4; ++run)
      best = std::min(best, nanosecondsPerValue(resolver, values, sink));
    std::printf("%-14s %10.1f\n", form.name, best);
    all.push_back(std::move(values));
  }
  // One value of each form in turn, as a page mixes them.
  std::vector<std::string> mix;
  for (size_t n = 0; mix.size() < count; ++n) mix.push_back(all[n % all.size()][n / all.size()]);
  double best = nanosecondsPerValue(resolver, mix, sink);
  for (int run = 0; run < 4; ++run) best = std::min(best, nanosecondsPerValue(resolver, mix, sink));
  std::printf("%-14s %10.1f\n", "mix", best);
  std::fprintf(stderr, "(%zu bytes resolved)\n", sink);
  return 0;
}
