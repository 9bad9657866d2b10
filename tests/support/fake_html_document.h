// A scripted HTML document for tests of the routines that read one: it hands out the title,
// collections and SRC values it is given, records every call made on it and on what it hands
// out, counts the objects still alive (to show that every reference is released, also on a
// failure), and fails at a chosen call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/html_document.h"

namespace vexlor::testing {

// Call names, as recorded and as `failAt` names them:
//   "write", "close", "get_title", "get_images", "get_scripts", "get_embeds", "get_applets",
//   "get_plugins", "get_links", "get_forms", "get_styleSheets", "get_baseHref", "clear";
//   "<collection>.get_length", "<collection>.item(<index>)",
//   "<collection>.getAttribute(<index>,<name>)" for the collections "images", "scripts",
//   "embeds", "applets", "plugins", "links", "forms"; and "styleSheets.get_length".
struct FakeDocumentScript {
  std::u16string title;
  // Per collection name, the SRC value of each element (its length is the collection's).
  std::map<std::string, std::vector<OleVariant>> collections;
  int32_t styleSheets = 0;
  std::optional<std::u16string> baseHref;
  // Per collection name, the results of successive get_length calls; the last one repeats.
  // Without an entry, get_length gives the number of elements.
  std::map<std::string, std::vector<int32_t>> lengths;
  // The call that fails, and at which of its occurrences (counted from 1).
  std::string failAt;
  int failOccurrence = 1;
  // Raises the failure; by default EOleException "Catastrophic failure".
  std::function<void()> raise;
  // An `item` call whose result is an object that is not an element.
  std::string notAnElementAt;
};

// What a test reads after the run; shared by the document and everything it hands out.
struct FakeDocumentRecord {
  std::vector<std::string> calls;
  std::u16string written;  // the text of every string written, joined
  int liveObjects = 0;     // collections and elements not yet released
};

// SRC values from texts; nullptr stands for a null value.
std::vector<OleVariant> srcValues(std::initializer_list<const char16_t*> texts);

class FakeHtmlDocument : public IHTMLDocument2 {
 public:
  explicit FakeHtmlDocument(FakeDocumentScript script);

  const FakeDocumentRecord& record() const { return *record_; }
  // The record outlives the document, for checks after the routines released it.
  std::shared_ptr<const FakeDocumentRecord> sharedRecord() const { return record_; }

  void write(std::vector<OleVariant> psarray) override;
  void close() override;
  std::u16string get_title() override;
  std::shared_ptr<IHTMLElementCollection> get_images() override;
  std::shared_ptr<IHTMLElementCollection> get_scripts() override;
  std::shared_ptr<IHTMLElementCollection> get_embeds() override;
  std::shared_ptr<IHTMLElementCollection> get_applets() override;
  std::shared_ptr<IHTMLElementCollection> get_plugins() override;
  std::shared_ptr<IHTMLElementCollection> get_links() override;
  std::shared_ptr<IHTMLElementCollection> get_forms() override;
  std::shared_ptr<IHTMLStyleSheetsCollection> get_styleSheets() override;
  std::optional<std::u16string> get_baseHref() override;
  void clear() override;

  // Shared state of the document and its objects; public for them, not for tests.
  struct State {
    FakeDocumentScript script;
    std::shared_ptr<FakeDocumentRecord> record;
    std::map<std::string, int> occurrences;
    // Records the call and fails when the script says so.
    void call(const std::string& name);
  };

 private:
  std::shared_ptr<IHTMLElementCollection> collection(const std::string& name);

  std::shared_ptr<State> state_;
  std::shared_ptr<FakeDocumentRecord> record_;
};

}  // namespace vexlor::testing
