// The HTML tokenizer: every state of the standard's tokenizer, run over the whole preprocessed
// page text at once. Texts it hands out are views into the page where the page spells them
// exactly, else copies in the tree's buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/attribute_names.h"
#include "html/tree.h"

namespace vexlor::html {

struct TagToken {
  uint32_t tag = Tag::kNone;
  std::vector<Attribute> attrs;  // duplicates already dropped, in page order
  bool selfClosing = false;
};

struct DoctypeToken {
  Doctype fields;
  bool hasName = false;
  bool forceQuirks = false;
};

class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void doctype(const DoctypeToken& token) = 0;
  virtual void startTag(TagToken& token) = 0;
  virtual void endTag(TagToken& token) = 0;
  virtual void comment(Str data) = 0;
  // A run of characters; a run holding U+0000 holds nothing else.
  virtual void characters(Str text) = 0;
  virtual void endOfFile() = 0;
  // Whether "<![CDATA[" opens a CDATA section: the adjusted current node is not HTML.
  virtual bool cdataAllowed() { return false; }
};

class Tokenizer {
 public:
  enum class State : uint8_t {
    kData,
    kRcdata,
    kRawtext,
    kScriptData,
    kPlaintext,
    kTagOpen,
    kEndTagOpen,
    kTagName,
    kScriptDataEscapeStart,
    kScriptDataEscapeStartDash,
    kScriptDataEscaped,
    kScriptDataEscapedDash,
    kScriptDataEscapedDashDash,
    kScriptDataEscapedLessThan,
    kScriptDataDoubleEscapeStart,
    kScriptDataDoubleEscaped,
    kScriptDataDoubleEscapedDash,
    kScriptDataDoubleEscapedDashDash,
    kScriptDataDoubleEscapedLessThan,
    kScriptDataDoubleEscapeEnd,
    kBeforeAttributeName,
    kAttributeName,
    kAfterAttributeName,
    kBeforeAttributeValue,
    kAttributeValueDoubleQuoted,
    kAttributeValueSingleQuoted,
    kAttributeValueUnquoted,
    kAfterAttributeValueQuoted,
    kSelfClosingStartTag,
    kBogusComment,
    kMarkupDeclarationOpen,
    kCommentStart,
    kCommentStartDash,
    kComment,
    kCommentLessThan,
    kCommentLessThanBang,
    kCommentLessThanBangDash,
    kCommentLessThanBangDashDash,
    kCommentEndDash,
    kCommentEnd,
    kCommentEndBang,
    kDoctype,
    kBeforeDoctypeName,
    kDoctypeName,
    kAfterDoctypeName,
    kAfterDoctypePublicKeyword,
    kBeforeDoctypePublicId,
    kDoctypePublicIdDoubleQuoted,
    kDoctypePublicIdSingleQuoted,
    kAfterDoctypePublicId,
    kBetweenDoctypePublicAndSystemIds,
    kAfterDoctypeSystemKeyword,
    kBeforeDoctypeSystemId,
    kDoctypeSystemIdDoubleQuoted,
    kDoctypeSystemIdSingleQuoted,
    kAfterDoctypeSystemId,
    kBogusDoctype,
    kCdataSection,
  };

  // `tree` supplies the page text (tree.page()), the buffer for changed texts and the tag
  // table; the sink receives the tokens.
  Tokenizer(Tree& tree, TokenSink& sink);

  // Switches state; the tree builder calls it from inside startTag for RCDATA and the like.
  void setState(State state) { state_ = state; }
  // The start tag an end tag must match in RCDATA, RAWTEXT and script data.
  void setLastStartTag(uint32_t tag) { lastStartTag_ = tag; }

  // Tokenizes the whole text, through the end-of-file token.
  void run();

 private:
  // Collects one name or value: a view into the page while the characters come from the page
  // in order, a copy once any character does not.
  class Collector {
   public:
    explicit Collector(const char* page) : page_(page) {}
    void clear() {
      start_ = 0;
      length_ = 0;
      copied_ = false;
      copy_.clear();
    }
    [[gnu::always_inline]] void page(size_t pos, size_t count = 1) {
      if (!copied_) {
        if (length_ == 0) start_ = pos;
        if (start_ + length_ == pos) {
          length_ += count;
          return;
        }
        divert();
      }
      copy_.append(page_ + pos, count);
    }
    void other(char c) {
      if (!copied_) divert();
      copy_.push_back(c);
    }
    void other(std::string_view s) {
      if (!copied_) divert();
      copy_.append(s);
    }
    std::string_view view() const {
      return copied_ ? std::string_view(copy_) : std::string_view(page_ + start_, length_);
    }
    Str finish(Tree& tree) const {
      if (copied_) return tree.store(copy_);
      return {static_cast<uint32_t>(start_), static_cast<uint32_t>(length_)};
    }

   private:
    void divert() {
      copy_.assign(page_ + start_, length_);
      copied_ = true;
    }
    const char* page_;
    size_t start_ = 0, length_ = 0;
    bool copied_ = false;
    std::string copy_;
  };

  int peek(size_t offset = 0) const { return pos_ + offset < size_ ? in_[pos_ + offset] : -1; }
  void emitPage(size_t pos, size_t count);
  // Adds characters that are not a view of the page to the pending text run.
  void emitChars(std::string_view chars);
  void flushText();
  // The input ended: the pending text goes out, then the end of the file.
  void endOfInput();
  void beginTag(bool end);
  void emitTag();
  void beginAttribute();
  void finishAttributeName();
  void finishAttributeValue();
  void emitComment();
  void emitDoctype();
  bool startsWithIgnoringCase(size_t pos, std::string_view lower) const;
  // At "</" in RCDATA, RAWTEXT or script data: whether an appropriate end tag follows; if so,
  // consumes its name and moves to the state its next character leads to.
  bool takeAppropriateEndTag();
  // At "&": consumes a character reference if one follows and hands back its text; nothing
  // (and nothing consumed but the "&") when the "&" stands for itself.
  bool consumeCharacterReference(bool inAttribute, char out[8], size_t& count);
  void dataState();
  // At the first letter of a tag's name: tokenizes the tag and emits it when it has the usual
  // simple shape; false (with nothing consumed or emitted) when the states must take it.
  bool fastTag(bool end);
  // The length of the run from `from` (a plain character itself) of characters a name takes
  // unchanged.
  size_t plainNameRun(size_t from) const;
  void scriptDataState();
  bool isDuplicateAttribute(std::string_view name);

  Tree& tree_;
  TokenSink& sink_;
  const unsigned char* in_;  // the page's bytes, for decisions on their values
  const char* chars_;        // the same bytes, for views
  size_t size_;
  size_t pos_ = 0;
  State state_ = State::kData;
  uint32_t lastStartTag_ = Tag::kNone;

  // The pending run of text: page characters [textStart_, +textLength_).
  size_t textStart_ = 0, textLength_ = 0;
  Str replacement_;  // U+FFFD in the tree's buffer

  bool tagIsEnd_ = false;
  TagToken tag_;
  Collector name_, value_, data_;
  bool attributeDropped_ = false;
  // Once a tag has many attributes: the names of tag_.attrs.
  AttributeNameSet attributeNames_;
  uint32_t lookedUpHash_ = 0;  // the hash of the name isDuplicateAttribute last looked up
  DoctypeToken doctype_;
  Collector publicId_, systemId_;
  std::string temp_;  // the temporary buffer of the double-escape states
};

}  // namespace vexlor::html
