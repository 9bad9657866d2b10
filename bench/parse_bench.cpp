// Prints how long the parser takes on hostile page shapes at 1, 2 and 4 MB (with the growth of
// the time per doubling of the size) and its throughput on a text-heavy and a markup-dense
// generated page. Figures only; nothing is asserted.
//   vexlor_parse_bench [MEGABYTES_FOR_THROUGHPUT [SHAPE_NAME_PART]]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "html/parser.h"

namespace {

using vexlor::html::parseDocument;
using vexlor::html::Tree;

std::string repeatTo(size_t bytes, const std::function<std::string(size_t)>& piece,
                     const std::string& head = "", const std::string& tail = "") {
  std::string page(head.begin(), head.end());
  for (size_t i = 0; page.size() < bytes; ++i) {
    const std::string p = piece(i);
    page.append(p.begin(), p.end());
  }
  page.append(tail.begin(), tail.end());
  return page;
}

// A unit of markup in which "{n}" stands for the number of the repetition, as the growth check
// (tools/growthcheck.cpp) writes the shapes it found.
std::string numbered(const std::string& unit, size_t i) {
  std::string out;
  for (size_t at = 0; at < unit.size(); ++at) {
    if (unit.compare(at, 3, "{n}") == 0) {
      out += std::to_string(i);
      at += 2;
    } else {
      out += unit[at];
    }
  }
  return out;
}

struct Shape {
  const char* name;
  std::function<std::string(size_t bytes)> make;
};

// CPU seconds of this process: other work on a shared machine does not count against us.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Parsing includes freeing the tree, as a document that is cleared does.
double secondsToParse(const std::string& page, size_t* nodes) {
  // The parser takes the page over, as the document hands it; the copy is not timed.
  vexlor::ByteBuffer owned = vexlor::bytesOf(page);
  const double start = cpuSeconds();
  {
    Tree tree = parseDocument(std::move(owned));
    *nodes = tree.nodeCount();
  }
  return cpuSeconds() - start;
}

std::string textHeavyPiece(size_t i) {
  static const char* words[] = {"lorem",      "ipsum", "dolor", "sit", "amet",    "consectetur",
                                "adipiscing", "elit",  "sed",   "do",  "eiusmod", "tempor"};
  std::string p = "<p>";
  for (int w = 0; w < 120; ++w) {
    p += words[(i * 7 + w * 3) % 12];
    p += (w % 17 == 16) ? ".\n" : " ";
  }
  if (i % 5 == 0) p += "<a href=\"/page/" + std::to_string(i) + "\">more</a> &amp; so on";
  p += "</p>\n";
  return p;
}

std::string markupDensePiece(size_t i) {
  const std::string n = std::to_string(i);
  return "<table class=\"grid\" id=\"t" + n + "\"><tr><td class=\"c\"><a href=\"/item/" + n +
         "\" title=\"Item " + n + "\"><img src=\"/img/" + n +
         ".png\" alt=\"\" width=\"16\" height=\"16\"></a></td>"
         "<td><ul><li><a href=\"#a\">one</a><li><a href=\"#b\">two</a></ul></td>"
         "<td data-x=\"1\" data-y=\"2\" style=\"color:red\"><span>" +
         n + "</span></td></tr></table>\n";
}

}  // namespace

int main(int argc, char** argv) {
  const size_t throughput_mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const size_t mb = 1 << 20;
  const std::vector<Shape> shapes = {
      {"nested div", [](size_t b) { return repeatTo(b, [](size_t) { return "<div>"; }); }},
      {"nested ul li", [](size_t b) { return repeatTo(b, [](size_t) { return "<ul><li>"; }); }},
      {"nested dl dt", [](size_t b) { return repeatTo(b, [](size_t) { return "<dl><dt>"; }); }},
      {"nested font", [](size_t b) { return repeatTo(b, [](size_t) { return "<font>"; }); }},
      {"nested i b", [](size_t b) { return repeatTo(b, [](size_t) { return "<i><b>"; }); }},
      {"attributes on one element",
       [](size_t b) {
         return repeatTo(
             b, [](size_t i) { return " a" + std::to_string(i) + "=x"; }, "<div", ">");
       }},
      {"distinct fonts",
       [](size_t b) {
         return repeatTo(b, [](size_t i) { return "<font size=" + std::to_string(i) + ">"; });
       }},
      {"misnested b p", [](size_t b) { return repeatTo(b, [](size_t) { return "<b><p>x</b>"; }); }},
      {"end tags under spans",
       [](size_t b) {
         return repeatTo(b / 2, [](size_t) { return "<span>"; }) +
                repeatTo(b / 2, [](size_t) { return "</x><li></li>"; });
       }},
      {"table cells",
       [](size_t b) { return repeatTo(b, [](size_t) { return "<table><tr><td>"; }); }},
      {"stray table text",
       [](size_t b) { return repeatTo(b, [](size_t) { return "<table>x<td>y</td>"; }); }},
      {"equal b far apart",
       [](size_t b) {
         // Three equal b elements per value, then distinct i elements, then a fourth b of each
         // value: each drops the earliest of its value from far back in the formatting list.
         size_t pieces = 0;
         const std::string early = repeatTo(b * 3 / 8, [&pieces](size_t i) {
           ++pieces;
           return "<b x=" + std::to_string(i / 3) + ">";
         });
         const size_t values = (pieces + 2) / 3;
         return early +
                repeatTo(b / 4, [](size_t i) { return "<i y=" + std::to_string(i) + ">"; }) +
                repeatTo(b * 3 / 8,
                         [values](size_t i) { return "<b x=" + std::to_string(i % values) + ">"; });
       }},
      {"options under a selectedcontent",
       [](size_t b) {
         return repeatTo(
             b, [](size_t) { return "<option>x</option>"; },
             "<select><button><selectedcontent></selectedcontent></button>");
       }},
      {"options in a misnested select",
       [](size_t b) {
         // The misnested b moves the div: options then follow an element that moved.
         return repeatTo(
             b, [](size_t) { return "<option>x</option>"; },
             "<select><button><selectedcontent></selectedcontent></button><b><div></b>");
       }},
      {"options before a table",
       [](size_t b) {
         // Each option is foster-parented: it goes in before the table, not at the end.
         return repeatTo(
             b, [](size_t) { return "<option selected>x</option>"; },
             "<select><button><selectedcontent></selectedcontent></button><table>");
       }},
      // Attributes merged into html and body from later start tags, with elements that have
      // attributes of their own in between, and formatting elements whose attributes differ
      // between p elements (each reopens all before it, up to the copy bound).
      {"body attributes, spans",
       [](size_t b) {
         return repeatTo(b, [](size_t i) { return numbered("<body a{n}=x><span c>", i); });
       }},
      {"body attributes",
       [](size_t b) { return repeatTo(b, [](size_t i) { return numbered("<body a{n}=x>", i); }); }},
      {"html attributes, b",
       [](size_t b) {
         return repeatTo(b, [](size_t i) { return numbered("<html a{n}=x><b c>", i); });
       }},
      {"b xN between p",
       [](size_t b) { return repeatTo(b, [](size_t i) { return numbered("<b x{n}><p>", i); }); }},
      {"a href=N between p",
       [](size_t b) {
         return repeatTo(b, [](size_t i) { return numbered("<a href={n}><p>x", i); });
       }},
      // Templates still open at the end of the file, each closed in turn.
      {"templates in table bodies",
       [](size_t b) { return repeatTo(b, [](size_t) { return "<template><tbody>"; }); }},
      {"deep b then end tags",
       [](size_t b) {
         return repeatTo(b / 2, [](size_t) { return "<b><div>"; }) +
                repeatTo(b / 2, [](size_t) { return "</b>"; });
       }},
  };
  std::printf("Hostile shapes: parse CPU time (ms) at 1, 2 and 4 MB, growth per doubling\n");
  std::printf("%-28s %10s %10s %10s %8s %8s\n", "shape", "1 MB", "2 MB", "4 MB", "x 2MB", "x 4MB");
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Shape& s : shapes) {
    if (std::string(s.name).find(only) == std::string::npos) continue;
    double t[3];
    for (int k = 0; k < 3; ++k) {
      const std::string page = s.make(mb << k);
      size_t nodes = 0;
      t[k] = secondsToParse(page, &nodes);
    }
    std::printf("%-28s %10.1f %10.1f %10.1f %8.2f %8.2f\n", s.name, t[0] * 1e3, t[1] * 1e3,
                t[2] * 1e3, t[1] / t[0], t[2] / t[1]);
    std::fflush(stdout);
  }

  std::printf(
      "\nThroughput on generated %zu MB pages (bare parse of UTF-16 text, CPU time, best of 3)\n",
      throughput_mb);
  const std::pair<const char*, std::function<std::string(size_t)>> pages[] = {
      {"text-heavy", textHeavyPiece}, {"markup-dense", markupDensePiece}};
  for (const auto& [name, piece] : pages) {
    const std::string page = repeatTo(throughput_mb * mb, piece, "<!DOCTYPE html><title>t</title>");
    size_t nodes = 0;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) best = std::min(best, secondsToParse(page, &nodes));
    std::printf("%-14s %8.1f ms  %8.1f MB/s  %zu nodes\n", name, best * 1e3,
                static_cast<double>(page.size()) / mb / best, nodes);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\npeak resident memory of this run: %ld MB\n", usage.ru_maxrss / 1024);
  return 0;
}
