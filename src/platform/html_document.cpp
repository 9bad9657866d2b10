// The real document: the written text is parsed by libgumbo as an HTML5 browser with scripting
// disabled would parse it, and one walk over the tree collects the title and every collection.
//
// libgumbo needs three guards against hostile pages. Its default error recording grows with
// the square of the nesting depth, so errors are not recorded (`max_errors` 0). Its own tree
// destruction recurses once per nesting level and overflows the stack on deep pages, so the
// tree is allocated from an arena handed in through the allocator hooks and freed as a whole,
// never through `gumbo_destroy_output`. And every walk here is iterative.
#include "platform/html_document.h"

#include <gumbo.h>

#include <csetjmp>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/failures.h"
#include "platform/text.h"

namespace vexlor {
namespace {

// The system text of E_OUTOFMEMORY, less its full stop, as the failure of a call shows it.
constexpr char16_t kOutOfMemory[] =
    u"Not enough memory resources are available to complete this operation";

// Memory for one parse. Small blocks come from large chunks and go back to per-size free lists
// when libgumbo frees them (its buffers grow by allocate-copy-free, so without reuse the arena
// would grow with everything ever allocated rather than with what is alive); large blocks are
// separate system allocations on a list. The destructor frees everything at once.
class TreeArena {
 public:
  TreeArena() = default;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;

  ~TreeArena() {
    for (Chunk* chunk = chunks_; chunk != nullptr;) {
      Chunk* next = chunk->next;
      std::free(chunk);
      chunk = next;
    }
    for (LargeBlock* block = large_; block != nullptr;) {
      LargeBlock* next = block->next;
      std::free(block);
      block = next;
    }
  }

  // Where an allocation that the system refuses jumps to: libgumbo cannot handle a null
  // block, and a C++ exception cannot cross its C frames.
  std::jmp_buf outOfMemory;

  void* allocate(size_t size) {
    if (size > kLargestSmallBlock) return allocateLarge(size);
    unsigned sizeClass = 0;
    while ((kSmallestBlock << sizeClass) < size) ++sizeClass;
    Header* header = free_[sizeClass];
    if (header != nullptr) {
      free_[sizeClass] = header->nextFree;
    } else {
      header = static_cast<Header*>(carve(sizeof(Header) + (kSmallestBlock << sizeClass)));
    }
    header->sizeClass = sizeClass;
    return header + 1;
  }

  void release(void* block) {
    if (block == nullptr) return;
    Header* header = static_cast<Header*>(block) - 1;
    if (header->sizeClass == kLargeClass) {
      LargeBlock* large = reinterpret_cast<LargeBlock*>(header) - 1;
      *(large->prev != nullptr ? &large->prev->next : &large_) = large->next;
      if (large->next != nullptr) large->next->prev = large->prev;
      std::free(large);
      return;
    }
    const unsigned sizeClass = header->sizeClass;  // the link below overwrites it
    header->nextFree = free_[sizeClass];
    free_[sizeClass] = header;
  }

 private:
  static constexpr size_t kSmallestBlock = 16;
  static constexpr unsigned kSmallClasses = 13;  // 16 bytes to 64 KiB
  static constexpr size_t kLargestSmallBlock = kSmallestBlock << (kSmallClasses - 1);
  static constexpr unsigned kLargeClass = kSmallClasses;
  static constexpr size_t kChunkSize = size_t{1} << 20;

  // Sixteen bytes before every block keep the blocks aligned like malloc's.
  struct alignas(16) Header {
    union {
      unsigned sizeClass;
      Header* nextFree;
    };
  };
  struct alignas(16) LargeBlock {
    LargeBlock* prev;
    LargeBlock* next;
  };
  struct alignas(16) Chunk {
    Chunk* next;
  };

  void* system(size_t size) {
    void* memory = std::malloc(size);
    if (memory == nullptr) std::longjmp(outOfMemory, 1);
    return memory;
  }

  void* carve(size_t size) {
    if (size > chunkLeft_) {
      Chunk* chunk = static_cast<Chunk*>(system(sizeof(Chunk) + kChunkSize));
      chunk->next = chunks_;
      chunks_ = chunk;
      chunkNext_ = reinterpret_cast<char*>(chunk + 1);
      chunkLeft_ = kChunkSize;
    }
    void* block = chunkNext_;
    chunkNext_ += size;
    chunkLeft_ -= size;
    return block;
  }

  void* allocateLarge(size_t size) {
    if (size > SIZE_MAX - sizeof(LargeBlock) - sizeof(Header)) std::longjmp(outOfMemory, 1);
    LargeBlock* block =
        static_cast<LargeBlock*>(system(sizeof(LargeBlock) + sizeof(Header) + size));
    block->prev = nullptr;
    block->next = large_;
    if (large_ != nullptr) large_->prev = block;
    large_ = block;
    Header* header = reinterpret_cast<Header*>(block + 1);
    header->sizeClass = kLargeClass;
    return header + 1;
  }

  Chunk* chunks_ = nullptr;
  char* chunkNext_ = nullptr;
  size_t chunkLeft_ = 0;
  Header* free_[kSmallClasses] = {};
  LargeBlock* large_ = nullptr;
};

void* arenaAllocate(void* arena, size_t size) {
  return static_cast<TreeArena*>(arena)->allocate(size);
}

void arenaRelease(void* arena, void* block) { static_cast<TreeArena*>(arena)->release(block); }

// Kept apart so that nothing with a destructor lives between setjmp and a longjmp out of the
// arena. Gives null when memory ran out; the arena still owns whatever was allocated.
GumboOutput* parseInArena(TreeArena& arena, const std::string& page) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arenaAllocate;
  options.deallocator = arenaRelease;
  options.userdata = &arena;
  options.max_errors = 0;
  if (setjmp(arena.outOfMemory) != 0) return nullptr;
  return gumbo_parse_with_options(&options, page.data(), page.size());
}

// libgumbo turns control characters (other than the blanks and NUL) and noncharacters into
// U+FFFD as it reads, where an HTML5 browser keeps them; a title or SRC value would then lose
// what the page holds. So on the way in each of them is moved to a private-use code point at
// the top of plane 16, which the parser keeps, and on the way out moved back. A page that
// itself holds those few private-use code points gets them back as the characters they
// stand for.
constexpr char32_t kControlShelter = 0x10FF00;       // + the control character (below 0xA0)
constexpr char32_t kNoncharShelter = 0x10FE00;       // + (c - 0xFDD0) for U+FDD0..U+FDEF
constexpr char32_t kPlaneNoncharShelter = 0x10FE40;  // + plane * 2 + (c & 1) for U+xFFFE/xFFFF

bool parserReplaces(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) ||
         (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

char32_t shelter(char32_t c) {
  if (c < 0xA0) return kControlShelter + c;
  if (c <= 0xFDEF) return kNoncharShelter + (c - 0xFDD0);
  return kPlaneNoncharShelter + (c >> 16) * 2 + (c & 1);
}

// The character that a sheltered code point stands for, or 0 when it stands for none.
char32_t unshelter(char32_t c) {
  if (c >= kControlShelter && c < kControlShelter + 0xA0 && parserReplaces(c - kControlShelter)) {
    return c - kControlShelter;
  }
  if (c >= kNoncharShelter && c < kNoncharShelter + 0x20) return 0xFDD0 + (c - kNoncharShelter);
  if (c >= kPlaneNoncharShelter && c < kPlaneNoncharShelter + 34) {
    const char32_t index = c - kPlaneNoncharShelter;
    return ((index / 2) << 16) | 0xFFFE | (index & 1);
  }
  return 0;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Page text to the parser's UTF-8, appended to `out`: an unpaired surrogate becomes U+FFFD,
// and what the parser would replace goes into the shelter.
void appendPageText(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = text[i];
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, parserReplaces(c) ? shelter(c) : c);
  }
}

// Text from the tree (UTF-8) to program text, with sheltered characters moved back.
std::u16string treeText(std::string_view utf8) {
  std::u16string text = utf8ToUtf16(utf8);
  // Every shelter code point lies above U+10FC00, so its high surrogate is 0xDBFF.
  size_t at = text.find(char16_t{0xDBFF});
  if (at == std::u16string::npos) return text;
  size_t kept = at;
  for (size_t i = at; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t c = 0x10FC00 + (text[i + 1] - 0xDC00);
      const char32_t original = unshelter(c);
      if (original != 0) {
        if (original < 0x10000) {
          text[kept++] = static_cast<char16_t>(original);
        } else {
          text[kept++] = static_cast<char16_t>(0xD800 + ((original - 0x10000) >> 10));
          text[kept++] = static_cast<char16_t>(0xDC00 + ((original - 0x10000) & 0x3FF));
        }
        ++i;
        continue;
      }
    }
    text[kept++] = unit;
  }
  text.resize(kept);
  return text;
}

enum Collection { kImages, kScripts, kEmbeds, kApplets, kLinks, kForms, kCollectionCount };

// What one parse leaves behind: the tree (in its arena) and the walk's findings, which point
// into the tree. Collections and elements handed out share it, so it lives as long as any of
// them, even after the document has let go of it.
struct ParsedPage {
  TreeArena arena;
  std::u16string title;
  std::vector<const GumboElement*> collections[kCollectionCount];
  size_t styleSheets = 0;
};

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

const GumboAttribute* findAttribute(const GumboElement& element, std::string_view name) {
  const GumboVector& attributes = element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (equalsIgnoringAsciiCase(attribute->name, name)) return attribute;
  }
  return nullptr;
}

// Whether the rel value holds the token "stylesheet" (tokens split at ASCII blanks).
bool relNamesStyleSheet(std::string_view rel) {
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && isAsciiBlank(rel[i])) ++i;
    size_t end = i;
    while (end < rel.size() && !isAsciiBlank(rel[end])) ++end;
    if (equalsIgnoringAsciiCase(rel.substr(i, end - i), "stylesheet")) return true;
    i = end;
  }
  return false;
}

// The text of the title element: its text children, joined as written.
std::u16string titleText(const GumboElement& title) {
  std::string text;
  for (unsigned i = 0; i < title.children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(title.children.data[i]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
        child->type == GUMBO_NODE_CDATA) {
      text += child->v.text.text;
    }
  }
  return treeText(text);
}

void noteElement(ParsedPage& page, const GumboElement& element, bool& titleFound) {
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    // An SVG style element gives the document a style sheet as an HTML one does.
    if (element.tag == GUMBO_TAG_STYLE) ++page.styleSheets;
    return;
  }
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;
  switch (element.tag) {
    case GUMBO_TAG_TITLE:
      if (!titleFound) {
        page.title = titleText(element);
        titleFound = true;
      }
      break;
    // The parser turns an <image> start tag into img; take either name so that a parser
    // which kept the written name still counts it.
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IMAGE:
      page.collections[kImages].push_back(&element);
      break;
    case GUMBO_TAG_SCRIPT:
      page.collections[kScripts].push_back(&element);
      break;
    case GUMBO_TAG_EMBED:
      page.collections[kEmbeds].push_back(&element);
      break;
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_OBJECT:
      page.collections[kApplets].push_back(&element);
      break;
    case GUMBO_TAG_A:
    case GUMBO_TAG_AREA:
      if (findAttribute(element, "href") != nullptr) page.collections[kLinks].push_back(&element);
      break;
    case GUMBO_TAG_FORM:
      page.collections[kForms].push_back(&element);
      break;
    case GUMBO_TAG_STYLE:
      ++page.styleSheets;
      break;
    case GUMBO_TAG_LINK: {
      const GumboAttribute* rel = findAttribute(element, "rel");
      if (rel != nullptr && relNamesStyleSheet(rel->value)) ++page.styleSheets;
      break;
    }
    default:
      break;
  }
}

// One walk in tree order, with an explicit stack so that the depth of the page does not reach
// the call stack. A template's contents are not part of the document and are not entered.
void collect(ParsedPage& page, const GumboNode* document) {
  bool titleFound = false;
  std::vector<std::pair<const GumboVector*, unsigned>> stack;
  stack.emplace_back(&document->v.document.children, 0);
  while (!stack.empty()) {
    auto& [children, next] = stack.back();
    if (next == children->length) {
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(children->data[next++]);
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    // libgumbo still expands <isindex> into a form with a rule, a label and an input, as HTML
    // once did; a browser now keeps it as an unknown element, so the form made by the
    // expansion counts nowhere.
    if ((node->parse_flags & GUMBO_INSERTION_FROM_ISINDEX) == 0) {
      noteElement(page, node->v.element, titleFound);
    }
    if (node->v.element.children.length > 0) stack.emplace_back(&node->v.element.children, 0);
  }
}

int32_t countOf(size_t size) {
  // A page cannot hold more elements than bytes, and pages stay far below 2^31 bytes; the
  // clamp only keeps the conversion defined.
  return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

class Element : public IHTMLElement {
 public:
  Element(std::shared_ptr<const ParsedPage> page, const GumboElement* element)
      : page_(std::move(page)), element_(element) {}

  OleVariant getAttribute(const std::u16string& name, int32_t /*flags*/) override {
    const GumboAttribute* attribute = findAttribute(*element_, utf16ToUtf8(name));
    if (attribute == nullptr) return OleVariant::string({});
    return OleVariant::string(treeText(attribute->value));
  }

 private:
  std::shared_ptr<const ParsedPage> page_;
  const GumboElement* element_;
};

class ElementCollection : public IHTMLElementCollection {
 public:
  ElementCollection(std::shared_ptr<const ParsedPage> page,
                    const std::vector<const GumboElement*>* elements)
      : page_(std::move(page)), elements_(elements) {}

  int32_t get_length() override { return elements_ == nullptr ? 0 : countOf(elements_->size()); }

  // Like the platform's collection, an index outside the collection gives no element rather
  // than a failure.
  std::shared_ptr<IDispatch> item(int32_t index) override {
    if (index < 0 || index >= get_length()) return nullptr;
    return std::make_shared<Element>(page_, (*elements_)[static_cast<size_t>(index)]);
  }

 private:
  std::shared_ptr<const ParsedPage> page_;
  const std::vector<const GumboElement*>* elements_;
};

class StyleSheetsCollection : public IHTMLStyleSheetsCollection {
 public:
  explicit StyleSheetsCollection(size_t count) : count_(countOf(count)) {}
  int32_t get_length() override { return count_; }

 private:
  int32_t count_;
};

class HtmlDocument : public IHTMLDocument2 {
 public:
  // Each element of the array is written in turn: a text as it is, a number as its decimal
  // text; an empty or null one writes nothing. Text written after `close` starts a new page, as
  // a document that is written again does.
  void write(const std::vector<OleVariant>& psarray) override {
    try {
      if (closed_) {
        page_.reset();
        closed_ = false;
      }
      for (const OleVariant& value : psarray) {
        if (value.kind == OleVariant::Kind::String) {
          appendPageText(pending_, value.text);
        } else if (value.kind == OleVariant::Kind::Integer) {
          pending_ += std::to_string(value.integer);
        }
      }
    } catch (const std::bad_alloc&) {
      throw EOleException(kOutOfMemory);
    }
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    std::string text = std::move(pending_);
    pending_ = std::string();
    try {
      auto page = std::make_shared<ParsedPage>();
      GumboOutput* output = parseInArena(page->arena, text);
      if (output == nullptr) throw EOleException(kOutOfMemory);
      // The tree keeps its own copies of every text it holds, so the page text can go now.
      text = std::string();
      collect(*page, output->document);
      page_ = std::move(page);
    } catch (const std::bad_alloc&) {
      throw EOleException(kOutOfMemory);
    }
  }

  std::u16string get_title() override { return page_ ? page_->title : std::u16string(); }
  std::shared_ptr<IHTMLElementCollection> get_images() override { return collection(kImages); }
  std::shared_ptr<IHTMLElementCollection> get_scripts() override { return collection(kScripts); }
  std::shared_ptr<IHTMLElementCollection> get_embeds() override { return collection(kEmbeds); }
  std::shared_ptr<IHTMLElementCollection> get_applets() override { return collection(kApplets); }
  // The plugins collection of a document is its embed elements.
  std::shared_ptr<IHTMLElementCollection> get_plugins() override { return collection(kEmbeds); }
  std::shared_ptr<IHTMLElementCollection> get_links() override { return collection(kLinks); }
  std::shared_ptr<IHTMLElementCollection> get_forms() override { return collection(kForms); }
  std::shared_ptr<IHTMLStyleSheetsCollection> get_styleSheets() override {
    return std::make_shared<StyleSheetsCollection>(page_ ? page_->styleSheets : 0);
  }

  // Lets go of the parsed tree; collections handed out before keep it until they are released.
  void clear() override {
    page_.reset();
    pending_ = std::string();
  }

 private:
  std::shared_ptr<IHTMLElementCollection> collection(Collection which) {
    if (!page_) return std::make_shared<ElementCollection>(nullptr, nullptr);
    return std::make_shared<ElementCollection>(page_, &page_->collections[which]);
  }

  std::string pending_;  // the text written since the last close, in UTF-8
  bool closed_ = false;
  std::shared_ptr<const ParsedPage> page_;  // the last closed page; empty before and after
};

}  // namespace

std::shared_ptr<IHTMLDocument2> createHtmlDocument() { return std::make_shared<HtmlDocument>(); }

}  // namespace vexlor
