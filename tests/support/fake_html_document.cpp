/*
 * Answers calls on the document, its collections and its elements in two steps: State::call logs
 * the name and throws if the script picked this call, then the answer comes from the script. The
 * document and the objects it hands out share one State by pointer, so the log keeps the order of
 * calls across them, and a collection or element still works after the document is gone. Those
 * objects also adjust the live count in the shared record as they are made and destroyed.
 */
#include "support/fake_html_document.h"

#include <algorithm>
#include <utility>

#include "base/failures.h"
#include "base/text.h"

namespace vexlor::testing {
namespace {

using State = FakeHtmlDocument::State;

// Counts itself among the live objects for as long as it exists.
class LiveObject {
 public:
  explicit LiveObject(std::shared_ptr<State> state) : state_(std::move(state)) {
    ++state_->record->liveObjects;
  }
  // A copy would lower the count on destruction without having raised it.
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
  // The body runs before state_ is released, so the record can still be reached here.
  ~LiveObject() { --state_->record->liveObjects; }

 protected:
  std::shared_ptr<State> state_;
};

// What `item` gives for the script's `notAnElementAt`.
class NotAnElement : public IDispatch, private LiveObject {
 public:
  using LiveObject::LiveObject;
};

class FakeElement : public IHTMLElement, private LiveObject {
 public:
  FakeElement(std::shared_ptr<State> state, std::string prefix, OleVariant src)
      : LiveObject(std::move(state)), prefix_(std::move(prefix)), src_(std::move(src)) {}

  OleVariant getAttribute(const std::u16string& name, int32_t /*flags*/) override {
    // The name is logged as the caller spelled it: "src" on element 3 gives
    // "images.getAttribute(3,src)", so `failAt` must use the same case.
    state_->call(prefix_ + utf16ToUtf8(name) + ")");
    std::u16string upper;
    // Only ASCII letters are folded, which is enough to match "src" or "Src" with SRC; another
    // name gets a string variant, not a null one.
    for (char16_t c : name) upper += (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    return upper == u"SRC" ? src_ : OleVariant::string({});
  }

 private:
  std::string prefix_;  // "images.getAttribute(3,"
  OleVariant src_;
};

class FakeCollection : public IHTMLElementCollection, private LiveObject {
 public:
  FakeCollection(std::shared_ptr<State> state, std::string name)
      : LiveObject(std::move(state)), name_(std::move(name)) {}

  int32_t get_length() override {
    state_->call(name_ + ".get_length");
    const auto lengths = state_->script.lengths.find(name_);
    if (lengths != state_->script.lengths.end() && !lengths->second.empty()) {
      const std::vector<int32_t>& results = lengths->second;
      // Scripted lengths {3, 5} give 3, 5, 5 and so on. The counter belongs to this collection
      // object, so a collection fetched anew starts again at 3. The emptiness test above keeps
      // size() - 1 from wrapping.
      return results[std::min(lengthCalls_++, results.size() - 1)];
    }
    return static_cast<int32_t>(elements().size());
  }

  std::shared_ptr<IDispatch> item(int32_t index) override {
    const std::string call = name_ + ".item(" + std::to_string(index) + ")";
    state_->call(call);
    // Compared before the range check, so this object can also be handed out for an index past the
    // end.
    if (call == state_->script.notAnElementAt) return std::make_shared<NotAnElement>(state_);
    // The range is that of the real elements, not of the scripted length: with a length of 5 over
    // 3 elements, items 3 and 4 are null.
    if (index < 0 || static_cast<size_t>(index) >= elements().size()) return nullptr;
    return std::make_shared<FakeElement>(
        state_, name_ + ".getAttribute(" + std::to_string(index) + ",", elements()[index]);
  }

 private:
  // Returns a reference, so a name without an entry needs an empty vector that outlives the call.
  const std::vector<OleVariant>& elements() const {
    static const std::vector<OleVariant> none;
    const auto found = state_->script.collections.find(name_);
    return found == state_->script.collections.end() ? none : found->second;
  }

  std::string name_;
  size_t lengthCalls_ = 0;
};

class FakeStyleSheets : public IHTMLStyleSheetsCollection, private LiveObject {
 public:
  using LiveObject::LiveObject;
  int32_t get_length() override {
    state_->call("styleSheets.get_length");
    return state_->script.styleSheets;
  }
};

}  // namespace

std::vector<OleVariant> srcValues(std::initializer_list<const char16_t*> texts) {
  std::vector<OleVariant> values;
  for (const char16_t* text : texts) {
    values.push_back(text == nullptr ? OleVariant::null() : OleVariant::string(text));
  }
  return values;
}

void FakeHtmlDocument::State::call(const std::string& name) {
  record->calls.push_back(name);
  // Only calls that match `failAt` are counted. With failOccurrence 2 the first match returns, the
  // second throws and the third returns again, so the failure happens once. The name is already
  // logged by then, so the failing call is in the record too.
  if (name != script.failAt || ++occurrences[name] != script.failOccurrence) return;
  // If `raise` returns without throwing, the default failure below still ends the call.
  if (script.raise) script.raise();
  throw EOleException(u"Catastrophic failure");
}

FakeHtmlDocument::FakeHtmlDocument(FakeDocumentScript script)
    : state_(std::make_shared<State>()), record_(std::make_shared<FakeDocumentRecord>()) {
  state_->script = std::move(script);
  state_->record = record_;
}

void FakeHtmlDocument::write(std::vector<OleVariant> psarray) {
  // Comes first, so a write that fails adds nothing to the written text.
  state_->call("write");
  for (const OleVariant& value : psarray) {
    record_->written +=
        value.kind == OleVariant::Kind::kUtf8 ? utf8ToUtf16(value.utf8View()) : value.text;
  }
}

void FakeHtmlDocument::close() { state_->call("close"); }

std::u16string FakeHtmlDocument::get_title() {
  state_->call("get_title");
  return state_->script.title;
}

// One name serves both the getter and the later calls: "images" logs "get_images", then
// "images.item(0)". A getter that fails throws before the collection exists, so the live count
// does not change.
std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::collection(const std::string& name) {
  state_->call("get_" + name);
  return std::make_shared<FakeCollection>(state_, name);
}

std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::get_images() {
  return collection("images");
}
std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::get_scripts() {
  return collection("scripts");
}
std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::get_embeds() {
  return collection("embeds");
}
std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::get_applets() {
  return collection("applets");
}
std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::get_plugins() {
  return collection("plugins");
}
std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::get_links() {
  return collection("links");
}
std::shared_ptr<IHTMLElementCollection> FakeHtmlDocument::get_forms() {
  return collection("forms");
}

std::shared_ptr<IHTMLStyleSheetsCollection> FakeHtmlDocument::get_styleSheets() {
  state_->call("get_styleSheets");
  return std::make_shared<FakeStyleSheets>(state_);
}

std::optional<std::u16string> FakeHtmlDocument::get_baseHref() {
  state_->call("get_baseHref");
  return state_->script.baseHref;
}

void FakeHtmlDocument::clear() { state_->call("clear"); }

}  // namespace vexlor::testing
