// The HTML document interfaces that the report reads, shaped like the operations it calls.
// References are shared pointers: a reference is released when its holder goes out of scope,
// also when a failure unwinds it. Every operation raises a failure derived from `Exception`
// (EOleException for a failed call) instead of returning a result code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_limit.h"
#include "base/pod_vector.h"

namespace vexlor {

// The value `getAttribute` gives back: empty, null, text or a number. A page is written as
// text in UTF-8 (kUtf8, in `utf8Bytes`), the form the parser reads, so it is never converted;
// copies of the value share its bytes, and the document takes them over when it holds the only
// reference, so a page is never copied either.
struct OleVariant {
  enum class Kind { kEmpty, kNull, kString, kInteger, kUtf8 };
  Kind kind = Kind::kEmpty;
  std::u16string text;
  int64_t integer = 0;
  std::shared_ptr<ByteBuffer> utf8Bytes;

  static OleVariant empty() { return {}; }
  static OleVariant null() { return {Kind::kNull, {}, 0, {}}; }
  static OleVariant string(std::u16string s) { return {Kind::kString, std::move(s), 0, {}}; }
  static OleVariant number(int64_t n) { return {Kind::kInteger, {}, n, {}}; }
  // `bytes` must be valid UTF-8 (see base/utf8_validation.h).
  static OleVariant utf8(ByteBuffer bytes) {
    return {Kind::kUtf8, {}, 0, std::make_shared<ByteBuffer>(std::move(bytes))};
  }
  static OleVariant utf8(std::string_view bytes) { return utf8(bytesOf(bytes)); }
  std::string_view utf8View() const {
    return utf8Bytes ? utf8Bytes->view() : std::string_view();
  }
};

// Any object the document hands out; the caller asks it for a more specific interface with
// std::dynamic_pointer_cast, and a null result means the interface is not supported.
class IDispatch {
 public:
  virtual ~IDispatch() = default;
};

class IHTMLElement : public virtual IDispatch {
 public:
  // The attribute `name` (matched whatever its case) as written in the page, character
  // references decoded. An element without it gives an empty variant or empty text.
  virtual OleVariant getAttribute(const std::u16string& name, int32_t flags) = 0;
};

class IHTMLElementCollection : public virtual IDispatch {
 public:
  virtual int32_t get_length() = 0;
  // The element at `index`, counted from 0, in tree order.
  virtual std::shared_ptr<IDispatch> item(int32_t index) = 0;
};

class IHTMLStyleSheetsCollection : public virtual IDispatch {
 public:
  virtual int32_t get_length() = 0;
};

class IHTMLDocument2 : public virtual IDispatch {
 public:
  // Parses the text held by the array's one element. The array is taken by value: a caller
  // that moves a UTF-8 text in hands its page over without a copy.
  virtual void write(std::vector<OleVariant> psarray) = 0;
  // On return, title and collections reflect the whole text written. A page whose tree does
  // not fit in memory raises EOutOfMemory and leaves the document empty.
  virtual void close() = 0;
  virtual std::u16string get_title() = 0;
  virtual std::shared_ptr<IHTMLElementCollection> get_images() = 0;
  virtual std::shared_ptr<IHTMLElementCollection> get_scripts() = 0;
  virtual std::shared_ptr<IHTMLElementCollection> get_embeds() = 0;
  virtual std::shared_ptr<IHTMLElementCollection> get_applets() = 0;
  virtual std::shared_ptr<IHTMLElementCollection> get_plugins() = 0;
  virtual std::shared_ptr<IHTMLElementCollection> get_links() = 0;
  virtual std::shared_ptr<IHTMLElementCollection> get_forms() = 0;
  virtual std::shared_ptr<IHTMLStyleSheetsCollection> get_styleSheets() = 0;
  // The href value of the first base element in tree order that has one, as written
  // (character references decoded); none when no base element has an href.
  virtual std::optional<std::u16string> get_baseHref() = 0;
  // Drops what the document holds; nothing reads the document afterwards.
  virtual void clear() = 0;
};

// Creates a new, empty document of the real component. Defined in html_document.cpp.
std::shared_ptr<IHTMLDocument2> createHtmlDocument();

}  // namespace vexlor
