#include "platform/html_document.h"

namespace vexlor {
namespace {

// Placeholder until the real document lands: an empty document with no title or elements.
class EmptyCollection : public IHTMLElementCollection, public IHTMLStyleSheetsCollection {
 public:
  int32_t get_length() override { return 0; }
  std::shared_ptr<IDispatch> item(int32_t) override { return nullptr; }
};

class EmptyDocument : public IHTMLDocument2 {
 public:
  void write(const std::vector<OleVariant>&) override {}
  void close() override {}
  std::u16string get_title() override { return {}; }
  std::shared_ptr<IHTMLElementCollection> get_images() override { return none(); }
  std::shared_ptr<IHTMLElementCollection> get_scripts() override { return none(); }
  std::shared_ptr<IHTMLElementCollection> get_embeds() override { return none(); }
  std::shared_ptr<IHTMLElementCollection> get_applets() override { return none(); }
  std::shared_ptr<IHTMLElementCollection> get_plugins() override { return none(); }
  std::shared_ptr<IHTMLElementCollection> get_links() override { return none(); }
  std::shared_ptr<IHTMLElementCollection> get_forms() override { return none(); }
  std::shared_ptr<IHTMLStyleSheetsCollection> get_styleSheets() override {
    return std::make_shared<EmptyCollection>();
  }
  void clear() override {}

 private:
  static std::shared_ptr<IHTMLElementCollection> none() { return std::make_shared<EmptyCollection>(); }
};

}  // namespace

std::shared_ptr<IHTMLDocument2> createHtmlDocument() { return std::make_shared<EmptyDocument>(); }

}  // namespace vexlor
