// The HTML tree construction stage with scripting disabled, for whole documents. Every check
// against the stack of open elements is answered from bookkeeping kept as elements are pushed
// and popped (per tag and per element category, the positions of the open elements), so no
// token scans the stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "base/pod_vector.h"
#include "html/attribute_names.h"
#include "html/tokenizer.h"
#include "html/tree.h"
#include "html/tree_order.h"

namespace vexlor::html {

class TreeBuilder : public TokenSink {
 public:
  explicit TreeBuilder(Tree& tree);
  void setTokenizer(Tokenizer* tokenizer) { tokenizer_ = tokenizer; }

  void doctype(const DoctypeToken& token) override;
  void startTag(TagToken& token) override;
  void endTag(TagToken& token) override;
  void comment(Str data) override;
  void characters(Str text) override;
  void endOfFile() override;
  bool cdataAllowed() override;

  enum class Mode : uint8_t {
    Initial,
    BeforeHtml,
    BeforeHead,
    InHead,
    InHeadNoscript,
    AfterHead,
    InBody,
    Text,
    InTable,
    InTableText,
    InCaption,
    InColumnGroup,
    InTableBody,
    InRow,
    InCell,
    InTemplate,
    AfterBody,
    InFrameset,
    AfterFrameset,
    AfterAfterBody,
    AfterAfterFrameset,
  };

  // Element categories whose topmost open element the builder answers for in constant time:
  // the scopes' boundaries, the special elements (all, and those that stop the walk for li,
  // dd and dt), the elements that reset the insertion mode, HTML elements and headings.
  enum Category : uint8_t {
    kScopeDefault,
    kScopeListItem,
    kScopeButton,
    kScopeTable,
    kSpecial,
    kSpecialBreaksList,
    kResetsMode,
    kHtmlElement,
    kHeading,
    kCategoryCount
  };

 private:
  struct Token {
    enum Kind : uint8_t { Doctype, StartTag, EndTag, Comment, Characters, EndOfFile };
    explicit Token(Kind k) : kind(k) {}
    Kind kind;
    TagToken* tag = nullptr;
    Str text;
    const DoctypeToken* doctype = nullptr;
  };

  // Per node, kept small since every node of the page has one: where it is on the stack and
  // which entry of the list of active formatting elements it holds.
  struct NodeInfo {
    int32_t stack_index = -1;
    uint32_t entry : 31 = 0;  // 1 + index into entries_ while in the list, else 0
    uint32_t html_integration_point : 1 = 0;
  };

  // An entry of the list of active formatting elements: an element, or a marker (node
  // kNoNode). The entries are linked in list order, and so are the elements of each tag.
  struct ListEntry {
    double label = 0;      // its order in the list: labels grow along the list
    uint64_t ark_key = 0;  // hash of tag, attributes and depth, for Noah's Ark
    uint32_t node = kNoNode;
    uint32_t depth = 0;  // markers before it in the list
    uint32_t prev = kNoNode, next = kNoNode;
    uint32_t tag_prev = kNoNode, tag_next = kNoNode;
    uint32_t ark_prev = kNoNode, ark_next = kNoNode;  // entries with the same ark key
  };

  // Noah's Ark key to the first entry of its chain: open addressing, linear probing.
  class ArkIndex {
   public:
    uint32_t find(uint64_t key) const;
    void set(uint64_t key, uint32_t entry);  // adds or overwrites
    void erase(uint64_t key);

   private:
    struct Slot {
      uint64_t key;
      uint32_t entry;  // kNoNode: empty
    };
    std::vector<Slot> slots_;
    size_t used_ = 0;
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
  NodeInfo& info(uint32_t node) { return node < info_.size() ? info_[node] : growInfo(node); }
  NodeInfo& growInfo(uint32_t node);
  bool inList(uint32_t node) const { return node < info_.size() && info_[node].entry != 0; }
  uint32_t entryOf(uint32_t node) const { return info_[node].entry - 1; }  // while inList
  uint32_t current() const { return stack_.back(); }
  bool isHtml(uint32_t node, uint32_t tag) const;
  uint32_t categoriesOf(uint32_t node) const;
  void push(uint32_t node);
  void pop();       // the parser pops the current node (an option may update its select)
  void popEntry();  // bookkeeping only
  // Copies a selected option's content into its select's selectedcontent element.
  void cloneOptionIntoSelectedContent(uint32_t option);
  // Whether a copy of the option's content still fits in what copies may make, which it then
  // takes from (see copy_budget_); once one does not fit, none is made any more.
  bool copyFits(uint32_t option);
  bool hasSelectedAttribute(uint32_t option) const;
  // Walks of at most kShortWalk nodes: the nearest select above a node (kNoNode: none), and a
  // select's selectedcontent and selected option, found by a walk of its subtree, with whether
  // the selectedcontent and the option contain each other. False: too far, no answer.
  static constexpr int kShortWalk = 128;
  bool shortWalkUp(uint32_t node, uint32_t& select) const;
  bool shortWalkSelect(uint32_t select, uint32_t option, uint32_t& target, uint32_t& selected,
                       bool& nested);
  // Selects and the elements in them: per element its nearest select ancestor (kNoNode:
  // none); per select the first selectedcontent, first option and last option with a
  // `selected` attribute made in it, which are its first and last in tree order while it is
  // regular (every element in it went in at the current node, nothing in it moved and it holds
  // no select). Other selects are answered by the tree order (order_).
  uint32_t selectOf(uint32_t node) const;
  uint32_t containingSelect(uint32_t parent) const;  // parent itself when a select
  void setSelectOf(uint32_t node, uint32_t select);
  void markIrregular(uint32_t select);  // and every select above it
  // Every change to the tree goes through these three, which keep the tree order of the
  // elements in step once it is built. It is built on the first question about a select that
  // its record cannot answer, from the whole tree.
  void insertNode(uint32_t parent, uint32_t node, uint32_t before);
  void detachNode(uint32_t node);
  void moveChildrenNode(uint32_t from, uint32_t to);
  bool inOrder(uint32_t node) const;  // elements, the document and fragments: those with tokens
  uint8_t orderMarks(uint32_t node) const;
  void addToOrder(uint32_t node);
  void buildOrder();
  void popUntilTag(uint32_t tag);     // pops through the topmost HTML element `tag`
  void popUntilIndex(int32_t index);  // pops the element at `index` and all above it
  // Puts `replacement` in the stack from `index` on, keeping the bookkeeping right.
  void rewriteStackFrom(int32_t index, const std::vector<uint32_t>& replacement);
  void removeFromStack(uint32_t node);
  // After an adoption agency step that removed nothing else from the stack: puts
  // `replacement` at [first, first + size), the rest of the stack staying where it is.
  void replaceAdoptedRange(int32_t first, const std::vector<uint32_t>& replacement);
  int32_t top(uint32_t tag) const;         // topmost open HTML element of the tag, or -1
  int32_t topForeign(uint32_t tag) const;  // topmost open SVG or MathML element of the tag
  int32_t topOf(Category c) const;
  bool inScope(uint32_t tag, Category scope) const;
  bool nodeInScope(uint32_t node) const;
  bool onStack(uint32_t node) const { return info_[node].stack_index >= 0; }
  bool templateOnStack() const { return top(Tag::kTemplate) >= 0; }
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
  Place appropriatePlace(uint32_t override_target = kNoNode);
  // Keeps the select bookkeeping for an element just inserted at `place`.
  void noteInserted(uint32_t element, const Place& place);
  uint32_t createElement(const TagToken& t, Namespace ns);
  uint32_t insertHtmlElement(const TagToken& t);
  uint32_t insertHtmlElement(uint32_t tag);
  uint32_t insertForeignElement(const TagToken& t, Namespace ns);
  void insertCharacters(Str s);
  void insertComment(Str data, uint32_t parent = kNoNode);
  void genericText(const TagToken& t, Tokenizer::State state);
  void adjustForeignAttributes(TagToken& t, Namespace ns);

  // The list of active formatting elements. Every change goes through these four, which keep
  // the order labels, the per-tag lists and Noah's Ark groups in step with the list; each
  // takes constant time (but for a rare relabelling).
  // Appends `node` (kNoNode: a marker) with its arkKey at the current depth and the first
  // entry of that key's chain (kNoNode: none).
  void listAppend(uint32_t node, uint64_t ark_key, uint32_t ark_head);
  void listErase(uint32_t entry);
  void listReplace(uint32_t entry, uint32_t node);  // a clone takes the place of its original
  // Moves the entry to just after `after`, for `node`, a clone of its element.
  void listMove(uint32_t entry, uint32_t after, uint32_t node);
  uint32_t newEntry();
  void placeEntry(uint32_t entry, uint32_t after);  // links it in just after `after`
  void unlinkEntry(uint32_t entry);
  void linkTag(uint32_t entry);
  void unlinkTag(uint32_t entry);
  void relabelList();
  uint64_t arkKey(uint32_t node, uint32_t depth) const;
  // The last element with the tag after the last marker, or kNoNode.
  uint32_t lastFormattingWithTag(uint32_t tag) const;
  void pushFormatting(uint32_t node);
  void insertMarker();
  void clearFormattingToMarker();
  void removeFormatting(uint32_t node);
  void reconstructFormatting();
  // The adoption agency algorithm; false when the caller must act as for any other end tag.
  bool adoptionAgency(uint32_t subject);
  void anyOtherEndTag(uint32_t tag);
  uint32_t cloneElement(uint32_t node);
  // Gives the html or body element the token's attributes that it does not have yet.
  void mergeAttributes(uint32_t element, const TagToken& token);
  bool sameAttributes(uint32_t a, uint32_t b) const;

  Tree& tree_;
  Tokenizer* tokenizer_ = nullptr;
  Mode mode_ = Mode::Initial;
  Mode original_mode_ = Mode::Initial;
  std::vector<Mode> template_modes_;
  PodVector<uint32_t> stack_;
  PodVector<uint16_t> stack_categories_;  // categoriesOf each stack entry
  PodVector<NodeInfo> info_;
  std::vector<PodVector<int32_t>> html_tag_positions_;
  std::vector<PodVector<int32_t>> foreign_tag_positions_;
  PodVector<int32_t> category_positions_[kCategoryCount];
  uint32_t list_first_ = kNoNode, list_last_ = kNoNode;  // entries
  uint32_t markers_ = 0;
  std::vector<ListEntry> entries_;
  std::vector<uint32_t> free_entries_;
  std::vector<uint32_t> last_of_tag_;  // per formatting tag: its last entry in the list
  ArkIndex ark_;
  uint32_t head_ = kNoNode;
  uint32_t form_ = kNoNode;
  bool frameset_ok_ = true;
  bool foster_parenting_ = false;
  bool quirks_ = false;
  bool skip_newline_ = false;
  bool stopped_ = false;
  bool closing_templates_ = false;  // at the end of the file (see inTemplate)
  bool another_template_ = false;
  bool saw_selectedcontent_ = false;
  struct SelectRecord {
    uint32_t target = kNoNode, first_option = kNoNode, last_selected = kNoNode;
    bool regular = true;
    bool big = false;  // too big for a short walk once: asked of the tree order from then on
  };
  std::unordered_map<uint32_t, SelectRecord> selects_;
  PodVector<uint32_t> select_of_;
  bool selects_known_ = true;  // select_of_ is right for every element
  TreeOrder order_;
  std::vector<uint32_t> walk_;  // pending nodes of shortWalkSelect and copyFits
  bool order_built_ = false;
  bool deep_options_ = false;  // an option's select was once too far up for a short walk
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
  size_t copy_budget_;
  bool copies_stopped_ = false;
  // Takes `cost` from what copies may make if it fits; else no copy is made from then on.
  bool takeCopyBudget(size_t cost);
  std::vector<Str> pending_table_text_;
  bool pending_table_text_has_non_space_ = false;
  std::vector<Attribute> scratch_attrs_;
  struct MergedNames {
    uint32_t element = kNoNode;
    AttributeNameSet names;
  };
  MergedNames html_names_, body_names_;
};

}  // namespace vexlor::html
