// The HTML tree construction stage with scripting disabled, for whole documents. Every check
// against the stack of open elements is answered by OpenElements without a scan of the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/pod_vector.h"
#include "html/attribute_names.h"
#include "html/formatting_list.h"
#include "html/open_elements.h"
#include "html/select_tracking.h"
#include "html/tokenizer.h"
#include "html/tree.h"

namespace vexlor::html {

class TreeBuilder : public TokenSink {
 public:
  // `openArrayFrom`: see OpenElements::kArrayFrom.
  explicit TreeBuilder(Tree& tree, size_t openArrayFrom = OpenElements::kArrayFrom);
  void setTokenizer(Tokenizer* tokenizer) { tokenizer_ = tokenizer; }

  void doctype(const DoctypeToken& token) override;
  void startTag(TagToken& token) override;
  void endTag(TagToken& token) override;
  void comment(Str data) override;
  void characters(Str text) override;
  void endOfFile() override;
  bool cdataAllowed() override;

  enum class Mode : uint8_t {
    kInitial,
    kBeforeHtml,
    kBeforeHead,
    kInHead,
    kInHeadNoscript,
    kAfterHead,
    kInBody,
    kText,
    kInTable,
    kInTableText,
    kInCaption,
    kInColumnGroup,
    kInTableBody,
    kInRow,
    kInCell,
    kInTemplate,
    kAfterBody,
    kInFrameset,
    kAfterFrameset,
    kAfterAfterBody,
    kAfterAfterFrameset,
  };

 private:
  struct Token {
    enum Kind : uint8_t { kDoctype, kStartTag, kEndTag, kComment, kCharacters, kEndOfFile };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    TagToken* tag = nullptr;
    Str text;
    const DoctypeToken* doctype = nullptr;
  };

  void dispatch(Token& t);
  void process(Mode mode, Token& t);
  void processForeign(Token& t);
  void initial(Token& t);
  void beforeHtml(Token& t);
  void beforeHead(Token& t);
  void inHead(Token& t);
  void inHeadNoscript(Token& t);
  void afterHead(Token& t);
  void inBody(Token& t);
  void inBodyStartTag(Token& t);
  void inBodyEndTag(Token& t);
  void text(Token& t);
  void inTable(Token& t);
  void inTableText(Token& t);
  void inCaption(Token& t);
  void inColumnGroup(Token& t);
  void inTableBody(Token& t);
  void inRow(Token& t);
  void inCell(Token& t);
  void inTemplate(Token& t);
  void afterBody(Token& t);
  void inFrameset(Token& t);
  void afterFrameset(Token& t);
  void afterAfterBody(Token& t);
  void afterAfterFrameset(Token& t);

  // Nodes and the stack of open elements.
  bool isHtml(uint32_t node, uint32_t tag) const;
  // The HTML integration points among foreign elements (annotation-xml with an HTML encoding,
  // SVG foreignObject, desc and title), marked as they are made.
  bool isIntegrationPoint(uint32_t node) const {
    return node < integrationPoints_.size() && integrationPoints_[node] != 0;
  }
  void markIntegrationPoint(uint32_t node);
  // Pops until the current node is an HTML element or an integration point: where a start tag
  // that breaks out of foreign content, or a br or p end tag in it, goes on by the HTML rules.
  void popToHtmlOrIntegrationPoint();
  void pop();  // pops the current node (an option may update its select)
  // Copies a closing option's content into its select's selectedcontent element when it is
  // the select's selected option and copies may still make that much (see copyBudget_).
  void copySelectedOption(uint32_t option);
  // Every change to the tree goes through these three, which keep the select tracking in step.
  void insertNode(uint32_t parent, uint32_t node, uint32_t before);
  void detachNode(uint32_t node);
  void moveChildrenNode(uint32_t from, uint32_t to);
  void popUntilTag(uint32_t tag);     // pops through the topmost HTML element `tag`
  void popUntilIndex(int32_t index);  // pops the element at `index` and all above it
  bool templateOnStack() const { return open_.top(Tag::kTemplate) >= 0; }
  void generateImpliedEndTags(uint32_t except = Tag::kNone);
  void generateAllImpliedEndTagsThoroughly();
  void closePElement();
  void closePIfInButtonScope();
  void resetInsertionMode();
  void clearStackBackTo(std::initializer_list<uint32_t> tags);

  // Inserting.
  struct Place {
    uint32_t parent;
    uint32_t before;
  };
  Place appropriatePlace(uint32_t overrideTarget = kNoNode);
  // Keeps the select bookkeeping for an element just inserted at `place`.
  void noteInserted(uint32_t element, const Place& place) {
    selects_.noteInserted(element, place.parent, place.before, open_.current());
  }
  uint32_t createElement(const TagToken& t, Namespace ns);
  uint32_t insertHtmlElement(const TagToken& t);
  uint32_t insertHtmlElement(uint32_t tag);
  uint32_t insertForeignElement(const TagToken& t, Namespace ns);
  void insertCharacters(Str s);
  void insertComment(Str data, uint32_t parent = kNoNode);
  void genericText(const TagToken& t, Tokenizer::State state);
  void adjustForeignAttributes(TagToken& t, Namespace ns);

  void reconstructFormatting();
  // The adoption agency algorithm; false when the caller must act as for any other end tag.
  bool adoptionAgency(uint32_t subject);
  void anyOtherEndTag(uint32_t tag);
  uint32_t cloneElement(uint32_t node);
  // An input whose type is hidden: in a table it stays there; in a body it keeps framesetOk_.
  bool isHiddenInput(const TagToken& token) const;
  // Gives the html or body element the token's attributes that it does not have yet.
  void mergeAttributes(uint32_t element, const TagToken& token);

  Tree& tree_;
  Tokenizer* tokenizer_ = nullptr;
  Mode mode_ = Mode::kInitial;
  Mode originalMode_ = Mode::kInitial;
  std::vector<Mode> templateModes_;
  OpenElements open_;
  PodVector<uint8_t> integrationPoints_;  // per node: 1 for an HTML integration point
  FormattingList formatting_;
  uint32_t head_ = kNoNode;
  uint32_t form_ = kNoNode;
  bool framesetOk_ = true;
  bool fosterParenting_ = false;
  bool quirks_ = false;
  bool skipNewline_ = false;
  bool stopped_ = false;
  bool closingTemplates_ = false;  // at the end of the file (see inTemplate)
  bool anotherTemplate_ = false;
  SelectTracking selects_;
  // Copies of elements already in the page: the formatting elements that reconstruction
  // reopens, and the content of selected options that selectedcontent elements get. Both can
  // make a tree far larger than the page: formatting elements whose attributes differ are
  // never dropped from the list, so in `<b x0><p><b x1><p>...` each b reopens every one
  // before it (a quadratic tree), and copies into selectedcontent elements hold copies of
  // earlier ones when selects nest in options, each level doubling the tree (a page of 2 KB
  // asked for a billion nodes). What copies make in all (one per element and per attribute,
  // one per character of text) is bounded by the page's length, at least kMinCopyBudget; a
  // copy past the bound is not made, nor any after it: reconstruction reopens nothing more
  // and selectedcontent elements keep what they held.
  static constexpr size_t kMinCopyBudget = size_t{1} << 16;
  size_t copyBudget_;
  bool copiesStopped_ = false;
  // Takes `cost` from what copies may make if it fits; else no copy is made from then on.
  bool takeCopyBudget(size_t cost);
  std::vector<Str> pendingTableText_;
  bool pendingTableTextHasNonSpace_ = false;
  std::vector<Attribute> scratchAttrs_;
  struct MergedNames {
    uint32_t element = kNoNode;
    AttributeNameSet names;
  };
  MergedNames htmlNames_, bodyNames_;
};

}  // namespace vexlor::html
