// The bare parse of one page file with libgumbo, the benchmark's yardstick for our own parser.
// It does what vexlor_parse_floor does, with libgumbo in place of our document component: it
// decodes the bytes as the program does for a page served as text/html without a charset (each
// byte one character; libgumbo takes UTF-8, so each byte at or above 0x80 becomes two), parses
// them, walks the tree for the title and the counts of the program's report, and frees the tree.
// Prints one line of JSON in the form of the parse5 peer (for each SRC collection [length,
// elements with a non-empty src], then the other counts), with "cpu_ms": the CPU time from the
// decoding to the freed tree, without starting the process and reading the file.
//
// libgumbo runs at its fastest: with error recording off (max_errors 0). With its default options
// it records every parse error, which costs time that grows with the square of the nesting depth.
// Its tree destruction recurses once per nesting level, so the work runs on a thread with a large
// stack: a page of 200,000 nested table cells would overflow the main thread's 8 MB.
//
// Usage: vexlor_gumbo_parse PAGE_FILE
#include <gumbo.h>
#include <pthread.h>
#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bare_parse_io.h"

using bench::cpuMilliseconds;
using bench::jsonString;
using bench::readWholeFile;

namespace {

std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether the rel value holds the token "stylesheet", in any ASCII case.
bool hasStylesheetToken(const char* rel) {
  const char* p = rel;
  while (*p != '\0') {
    while (isAsciiBlank(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !isAsciiBlank(*p)) ++p;
    if (p - start == 10 && strncasecmp(start, "stylesheet", 10) == 0) return true;
  }
  return false;
}

struct Counts {
  bool haveTitle = false;
  std::string title;
  // images, scripts, embeds, applets, plugins: [length, with a non-empty src]
  long src[5][2] = {};
  long stylesheets = 0;
  long links = 0;
  long forms = 0;
};

void bump(Counts& counts, int which, const GumboElement& element) {
  counts.src[which][0] += 1;
  const GumboAttribute* src = gumbo_get_attribute(&element.attributes, "src");
  if (src != nullptr && src->value[0] != '\0') counts.src[which][1] += 1;
}

// Tree order with an explicit stack (pages nest deeper than any call stack); template contents
// are children of a GUMBO_NODE_TEMPLATE node here and are not visited, as they do not count.
Counts analyse(const GumboNode* document) {
  Counts counts;
  std::vector<const GumboNode*> stack{document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEMPLATE) continue;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
      const GumboElement& element = node->v.element;
      switch (element.tag) {
        case GUMBO_TAG_IMG:
          bump(counts, 0, element);
          break;
        case GUMBO_TAG_SCRIPT:
          bump(counts, 1, element);
          break;
        case GUMBO_TAG_EMBED:
          bump(counts, 2, element);
          bump(counts, 4, element);
          break;
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_OBJECT:
          bump(counts, 3, element);
          break;
        case GUMBO_TAG_A:
        case GUMBO_TAG_AREA:
          if (gumbo_get_attribute(&element.attributes, "href") != nullptr) ++counts.links;
          break;
        case GUMBO_TAG_FORM:
          ++counts.forms;
          break;
        case GUMBO_TAG_STYLE:
          ++counts.stylesheets;
          break;
        case GUMBO_TAG_LINK: {
          const GumboAttribute* rel = gumbo_get_attribute(&element.attributes, "rel");
          if (rel != nullptr && hasStylesheetToken(rel->value)) ++counts.stylesheets;
          break;
        }
        case GUMBO_TAG_TITLE:
          if (!counts.haveTitle) {
            counts.haveTitle = true;
            for (unsigned i = 0; i < element.children.length; ++i) {
              const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
              if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
                counts.title += child->v.text.text;
              }
            }
          }
          break;
        default:
          break;
      }
    }
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT) children = &node->v.element.children;
    if (children == nullptr) continue;
    for (unsigned i = children->length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  return counts;
}

struct Job {
  std::string bytes;
  Counts counts;
  double cpuMs = 0;
};

void* parseJob(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  const double start = cpuMilliseconds();
  {
    const std::string text = latin1ToUtf8(job.bytes);
    std::string().swap(job.bytes);  // dropped once decoded, as the program drops the body
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    job.counts = analyse(output->document);
    gumbo_destroy_output(&options, output);
  }
  job.cpuMs = cpuMilliseconds() - start;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE_FILE\n", argv[0]);
    return 2;
  }
  Job job;
  try {
    job.bytes = readWholeFile(argv[1]);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  const size_t bytes = job.bytes.size();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Address space only: the stack's pages are touched (and counted as resident) only as deep
  // as the destruction recurses.
  pthread_attr_setstacksize(&attributes, size_t{4} << 30);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, parseJob, &job) != 0) {
    std::fprintf(stderr, "cannot start the parsing thread\n");
    return 1;
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  const Counts& c = job.counts;
  std::printf(
      "{\"title\": %s, \"images\": [%ld, %ld], \"scripts\": [%ld, %ld], \"embeds\": [%ld, %ld], "
      "\"applets\": [%ld, %ld], \"plugins\": [%ld, %ld], \"stylesheets\": %ld, \"links\": %ld, "
      "\"forms\": %ld, \"bytes\": %zu, \"cpu_ms\": %.3f}\n",
      jsonString(c.title).c_str(), c.src[0][0], c.src[0][1], c.src[1][0], c.src[1][1], c.src[2][0],
      c.src[2][1], c.src[3][0], c.src[3][1], c.src[4][0], c.src[4][1], c.stylesheets, c.links,
      c.forms, bytes, job.cpuMs);
  return 0;
}
