// The growth fuzzer: builds units of markup at random, repeats each to a small and a large
// page and flags a unit whose parse work grows more than three times as fast as the page. Work
// is counted, not timed (see work_counter.h), so one run on a busy machine is a verdict.
//   vexlor_growthcheck [UNITS [SEED]]     random units (default 1000, seed from the clock)
//   vexlor_growthcheck --unit MARKUP      one unit; prints "figures SMALL_STEPS LARGE_STEPS
//                                         SMALL_BYTES LARGE_BYTES FACTOR"
//   vexlor_growthcheck --crafted-names     a start tag of 512 and one of 4,096 attribute names
//                                         picked so that their hashes under one key share the
//                                         bits that choose a slot, parsed under another key (as
//                                         a page made against one run meets the next); prints
//                                         figures as --unit does
// In a unit, "{n}" stands for the number of the repetition, so names and values can differ
// from one repetition to the next. Options: --small CHARS, --large CHARS (65536, 524288).
// Parses run under a fixed hash key, so the counts are the same on every run.
// Exit code 1 when a unit was flagged.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"
#include "base/utf8_validation.h"
#include "html/attribute_names.h"
#include "html/parser.h"
#include "tools/work_counter.h"

namespace {

using vexlor::tools::WorkCount;
using namespace std::literals;

// Every kind of token the tree builder treats in a way of its own.
const std::string_view kVocabulary[] = {
    // Formatting elements, with and without attributes that differ per repetition.
    "<a>",
    "<a href={n}>",
    "</a>",
    "<b>",
    "<b x{n}>",
    "</b>",
    "<i>",
    "<i y={n}>",
    "</i>",
    "<font>",
    "<font size={n}>",
    "</font>",
    "<nobr>",
    "</nobr>",
    "<s>",
    "<u>",
    "<em>",
    "<strong>",
    "<code>",
    "<small>",
    "<big>",
    "<tt>",
    "<strike>",
    "</strong>",
    // Special elements and their end tags.
    "<p>",
    "</p>",
    "<div>",
    "</div>",
    "<li>",
    "</li>",
    "<dd>",
    "<dt>",
    "</dd>",
    "<ul>",
    "</ul>",
    "<ol>",
    "<dl>",
    "<h1>",
    "</h1>",
    "<h2>",
    "</h3>",
    "<button>",
    "</button>",
    "<form>",
    "</form>",
    "<address>",
    "<pre>",
    "<listing>",
    "<applet>",
    "</applet>",
    "<object>",
    "</object>",
    "<marquee>",
    "</marquee>",
    "<hr>",
    "<br>",
    "</br>",
    "<img>",
    "<image>",
    "<input>",
    "<input type=hidden>",
    "<keygen>",
    "<embed>",
    "<area>",
    "<wbr>",
    "<blockquote>",
    "<center>",
    "<section>",
    "<main>",
    "<nav>",
    "<details>",
    "<summary>",
    "<dialog>",
    "<search>",
    "<fieldset>",
    "<ruby>",
    "<rb>",
    "<rt>",
    "<rp>",
    "<rtc>",
    "<span>",
    "</span>",
    "<x-y>",
    "</x-y>",
    "<param>",
    "<source>",
    "<track>",
    "<menu>",
    "<dir>",
    "<figure>",
    // Table parts.
    "<table>",
    "</table>",
    "<tr>",
    "</tr>",
    "<td>",
    "</td>",
    "<th>",
    "</th>",
    "<tbody>",
    "</tbody>",
    "<thead>",
    "<tfoot>",
    "<caption>",
    "</caption>",
    "<colgroup>",
    "</colgroup>",
    "<col>",
    // Select, options and selectedcontent.
    "<select>",
    "</select>",
    "<option>",
    "<option selected>",
    "</option>",
    "<optgroup>",
    "</optgroup>",
    "<selectedcontent>",
    "</selectedcontent>",
    "<button><selectedcontent>",
    "<datalist>",
    // Templates.
    "<template>",
    "</template>",
    // Foreign content and its integration points.
    "<svg>",
    "</svg>",
    "<math>",
    "</math>",
    "<foreignObject>",
    "</foreignObject>",
    "<desc>",
    "<title>",
    "<mi>",
    "<mo>",
    "<mtext>",
    "</mtext>",
    "<annotation-xml>",
    "<annotation-xml encoding=text/html>",
    "</annotation-xml>",
    "<mglyph>",
    "<malignmark>",
    "<path/>",
    "<g>",
    "<circle>",
    "<svg viewbox=0>",
    "<math definitionurl=x>",
    "<svg xlink:href=x>",
    // html, body, head and frameset again.
    "<html>",
    "<html a{n}=x>",
    "</html>",
    "<body>",
    "<body b{n}=y>",
    "</body>",
    "<head>",
    "</head>",
    "<frameset>",
    "</frameset>",
    "<frame>",
    "<noframes>",
    "</noframes>",
    "<meta>",
    "<link>",
    "<base>",
    "<noscript>",
    "</noscript>",
    // Raw text and RCDATA elements.
    "<script>x</script>",
    "<script><!--<script>",
    "</script>",
    "<style>x</style>",
    "<title>t</title>",
    "<textarea>t</textarea>",
    "<textarea>",
    "<xmp>x</xmp>",
    "<iframe>x</iframe>",
    "<noembed>x</noembed>",
    "<plaintext>",
    // Attributes that differ per repetition.
    "<span c{n}=v{n}>",
    "<div a{n}>",
    "<p id={n} class=c{n}>",
    "<b x{n}><p>",
    "<i y={n}><p>",
    // Text, references, comments, NULs and stray markup.
    "x",
    " ",
    "\n",
    "text",
    "&amp;",
    "&notin;",
    "&noti",
    "&#x41;",
    "&#0;",
    "&#xD800;",
    "&",
    "<!--c-->",
    "<!-->",
    "<!DOCTYPE html>",
    "<![CDATA[x]]>",
    "<?pi>",
    "\0"sv,
    "<",
    "</",
    "</ >",
    "<>",
    "< p>",
    "</p x>",
    // Characters of two to four bytes, and every kind of invalid UTF-8 the client replaces:
    // truncated sequences, overlongs, surrogates, code points above U+10FFFF, stray
    // continuation bytes and bytes that never start a sequence.
    "\u00E9",
    "\u20AC",
    "\U0001F600",
    "\xC3",
    "\xE2\x82",
    "\xF0\x9F\x98",
    "\xC0\xAF",
    "\xE0\x80\xAF",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\x80",
    "\xBF\xBF",
    "\xC1",
    "\xF5",
    "\xFF",
    "<p\xC3 a\xE2=\xFF>",
};

std::string unitAt(const std::string& unit, size_t n) {
  std::string out;
  const std::string number = std::to_string(n);
  for (size_t i = 0; i < unit.size(); ++i) {
    if (unit.compare(i, 3, "{n}") == 0) {
      out += number;
      i += 2;
    } else {
      out += unit[i];
    }
  }
  return out;
}

// The unit repeated to `chars` bytes, its invalid sequences replaced as the client does.
std::string pageOf(const std::string& unit, size_t chars) {
  std::string page;
  page.reserve(chars + 256);
  for (size_t n = 0; page.size() < chars; ++n) page += unitAt(unit, n);
  vexlor::makeValidUtf8(page);
  return page;
}

WorkCount measure(const std::string& text, uint64_t step_limit, uint64_t byte_limit) {
  // The parser takes the page over, as the document hands it; the copy is not counted.
  vexlor::ByteBuffer page = vexlor::bytesOf(text);
  vexlor::tools::startCounting(step_limit, byte_limit);
  { const vexlor::html::Tree tree = vexlor::html::parseDocument(std::move(page)); }
  return vexlor::tools::stopCounting();
}

struct Verdict {
  WorkCount small, large;
  bool over_limit = false;  // the large page passed the limit (or the small one a sane bound)
  bool crashed = false;
};

// Growth allowed from the small page to the large: three times the size factor.
constexpr uint64_t kGrowth = 3;
// Work a small page may take at most, per character (linear parses take a few hundred steps
// and a few dozen bytes per character): past it the unit is flagged without a large page.
constexpr uint64_t kSmallStepsPerChar = 4000, kSmallBytesPerChar = 1000;

// Measures in a child process: past its limit the child ends at once, and a crash is reported.
Verdict check(const std::string& small_page, const std::string& large_page) {
  const size_t small = small_page.size(), large = large_page.size();
  Verdict v;
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(fds[0]);
    WorkCount counts[2];
    counts[0] = measure(small_page, kSmallStepsPerChar * small, kSmallBytesPerChar * small);
    if (write(fds[1], &counts[0], sizeof counts[0]) != sizeof counts[0]) _exit(2);
    const uint64_t factor = kGrowth * ((large + small - 1) / small);
    counts[1] = measure(large_page, factor * counts[0].steps + (1u << 20),
                        factor * counts[0].bytes + (8u << 20));
    if (write(fds[1], &counts[1], sizeof counts[1]) != sizeof counts[1]) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  WorkCount counts[2];
  size_t got = 0;
  while (got < sizeof counts) {
    const ssize_t r = read(fds[0], reinterpret_cast<char*>(counts) + got, sizeof counts - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got >= sizeof counts[0]) v.small = counts[0];
  if (got == sizeof counts) v.large = counts[1];
  if (WIFEXITED(status) && WEXITSTATUS(status) == vexlor::tools::kOverLimit) {
    v.over_limit = true;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof counts) {
    v.crashed = true;
  }
  return v;
}

double ratio(uint64_t large, uint64_t small) {
  return small == 0 ? 0 : static_cast<double>(large) / static_cast<double>(small);
}

std::string printable(const std::string& unit) {
  std::string out;
  for (char c : unit) {
    if (c == '\0')
      out += "\\0";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string randomUnit(std::mt19937_64& rng) {
  constexpr size_t kWords = sizeof kVocabulary / sizeof kVocabulary[0];
  std::string unit;
  const size_t length = 1 + rng() % 8;
  for (size_t i = 0; i < length; ++i) {
    unit += kVocabulary[rng() % kWords];
  }
  return unit;
}

// The two pages of --crafted-names: attribute names whose hashes under `key` have their low 13
// bits clear, so that every table of the names' set, up to the one that holds all 4,096, would
// put them in one slot and probe past all the others for each. The small page holds the first
// 512 of them.
std::pair<std::string, std::string> craftedNamePages(const vexlor::HashKey& key) {
  constexpr size_t kSmall = 512, kLarge = 4096;
  constexpr uint32_t kSlotBits = (1u << 13) - 1;
  vexlor::setProcessHashKey(key);
  const vexlor::html::AttributeNameSet set;  // hashes as the parser's set does, under `key`
  std::string small = "<p", large = "<p";
  size_t found = 0;
  for (uint64_t k = 0; found < kLarge; ++k) {
    std::string name = "n";
    for (uint64_t v = k; v != 0; v /= 26) name += static_cast<char>('a' + v % 26);
    if ((set.hash(name) & kSlotBits) != 0) continue;
    (found < kSmall ? small : large) += ' ' + name;
    ++found;
  }
  large.insert(2, small.substr(2));
  return {small + ">", large + ">"};
}

}  // namespace

int main(int argc, char** argv) {
  // One key for every parse here, so that a unit's counts do not change from run to run.
  constexpr vexlor::HashKey kKey{0x243f6a8885a308d3ull, 0x13198a2e03707344ull};
  vexlor::setProcessHashKey(kKey);
  size_t small = 65536, large = 524288;
  std::string one_unit;
  bool have_unit = false, crafted_names = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--small" && i + 1 < argc)
      small = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--large" && i + 1 < argc)
      large = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--unit" && i + 1 < argc) {
      one_unit = argv[++i];
      have_unit = true;
    } else if (arg == "--crafted-names") {
      crafted_names = true;
    } else
      positional.push_back(arg);
  }
  if (small == 0 || large <= small) {
    std::fprintf(stderr, "vexlor_growthcheck: --large must exceed --small\n");
    return 2;
  }
  const double size_factor = static_cast<double>(large) / static_cast<double>(small);
  const double allowed = kGrowth * size_factor;
  auto flagged = [&](const Verdict& v) {
    return v.over_limit || v.crashed || ratio(v.large.steps, v.small.steps) > allowed ||
           ratio(v.large.bytes, v.small.bytes) > allowed;
  };

  if (have_unit || crafted_names) {
    std::pair<std::string, std::string> pages;
    double factor = size_factor;
    if (crafted_names) {
      pages = craftedNamePages(vexlor::HashKey{0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull});
      vexlor::setProcessHashKey(kKey);
      factor = static_cast<double>(pages.second.size()) / static_cast<double>(pages.first.size());
    } else {
      pages = {pageOf(one_unit, small), pageOf(one_unit, large)};
    }
    const Verdict v = check(pages.first, pages.second);
    std::printf("figures %llu %llu %llu %llu %.3f\n",
                static_cast<unsigned long long>(v.small.steps),
                static_cast<unsigned long long>(v.large.steps),
                static_cast<unsigned long long>(v.small.bytes),
                static_cast<unsigned long long>(v.large.bytes), factor);
    if (v.over_limit) std::printf("over the limit of %.0fx the small page's work\n", allowed);
    if (v.crashed) std::printf("the parse failed\n");
    const double limit = kGrowth * factor;
    const bool over = v.over_limit || v.crashed || ratio(v.large.steps, v.small.steps) > limit ||
                      ratio(v.large.bytes, v.small.bytes) > limit;
    return over ? 1 : 0;
  }

  const size_t units =
      positional.size() > 0 ? std::strtoull(positional[0].c_str(), nullptr, 10) : 1000;
  const uint64_t seed =
      positional.size() > 1
          ? std::strtoull(positional[1].c_str(), nullptr, 10)
          : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
                1000000007;
  std::printf(
      "growth check: %zu units, seed %llu, pages of %zu and %zu characters, flagged "
      "past %.0fx the work of the small page\n",
      units, static_cast<unsigned long long>(seed), small, large, allowed);
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  size_t findings = 0;
  double worst_steps = 0, worst_bytes = 0;
  std::string worst_steps_unit, worst_bytes_unit;
  for (size_t u = 0; u < units; ++u) {
    if (u > 0 && u % 500 == 0) {
      std::printf("... %zu units, %zu flagged\n", u, findings);
      std::fflush(stdout);
    }
    const std::string unit = randomUnit(rng);
    const Verdict v = check(pageOf(unit, small), pageOf(unit, large));
    const double rs = ratio(v.large.steps, v.small.steps);
    const double rb = ratio(v.large.bytes, v.small.bytes);
    if (!v.over_limit && !v.crashed) {
      if (rs > worst_steps) worst_steps = rs, worst_steps_unit = unit;
      if (rb > worst_bytes) worst_bytes = rb, worst_bytes_unit = unit;
    }
    if (flagged(v)) {
      ++findings;
      std::printf("FLAGGED unit %zu: %s (steps x%.1f, bytes x%.1f)%s%s\n", u,
                  printable(unit).c_str(), rs, rb, v.over_limit ? ", over the limit" : "",
                  v.crashed ? ", the parse failed" : "");
      std::fflush(stdout);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%zu units in %.0f s, %zu flagged; largest growth of steps x%.2f (%s), of bytes "
      "x%.2f (%s); linear is x%.0f\n",
      units, seconds, findings, worst_steps, printable(worst_steps_unit).c_str(), worst_bytes,
      printable(worst_bytes_unit).c_str(), size_factor);
  return findings == 0 ? 0 : 1;
}
