/*
 * Splits one HTML page, held as bytes by the tree, into tags, text, comments and doctypes, and
 * hands each to the sink as it completes. run() is a state machine: state_ says how to read the
 * character at pos_, and a state that cannot use that character changes state_ and leaves pos_
 * alone, so the next state reads it again. Plain text is gathered as a range of page offsets and
 * sent on before another token, which keeps the sink's calls in page order. fastTag() reads common
 * tags in one pass, and scriptDataState() handles script content.
 */
#include "html/tokenizer.h"

#include <bit>

#include "html/named_references.h"
#include "html/scan.h"

namespace vexlor::html {
namespace {

// These helpers take an int because -1 stands for the end of the input; it matches none of them,
// so callers can test a character without checking for the end first. A carriage return is not
// whitespace here.
bool isWhitespace(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHexDigit(int c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlnum(int c) { return isAlpha(c) || isDigit(c); }
// Changes ASCII capitals only: 'A' (0x41) plus 0x20 is 'a' (0x61). Bytes of multi-byte UTF-8
// characters pass through as they are.
char lower(int c) { return static_cast<char>(isUpper(c) ? c + 0x20 : c); }

// Numeric references to the C1 controls mean what windows-1252 puts there.
char32_t c1Replacement(char32_t c) {
  static constexpr char16_t kTable[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // A reference such as "&#128;" has the value 0x80 and takes entry 0, U+20AC. Entries equal to
  // their own index plus 0x80, such as 0x81, leave the control as it is.
  return c >= 0x80 && c <= 0x9F ? kTable[c - 0x80] : c;
}

// The UTF-8 form of `c` into `out` (room for 4 bytes); gives the number of bytes.
size_t toUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

// in_ and chars_ point at the same page bytes, unsigned for comparing and plain for making views,
// so the page must stay in place while the tokenizer runs. Members are initialised in the order
// the class declares them, so chars_ has to be declared before the collectors that are built from
// it.
Tokenizer::Tokenizer(Tree& tree, TokenSink& sink)
    : tree_(tree),
      sink_(sink),
      in_(reinterpret_cast<const unsigned char*>(tree.page().data())),
      chars_(tree.page().data()),
      size_(tree.page().size()),
      name_(chars_),
      value_(chars_),
      data_(chars_),
      publicId_(chars_),
      systemId_(chars_) {
  // U+FFFD is stored once here, so a page full of NULs or bad references does not store a new copy
  // for each.
  replacement_ = tree_.store("\uFFFD");
}

// Text that follows directly on the pending run only lengthens it. For "a < b" the calls are
// (0,2), (2,1) and (3,2), and the sink gets one run of five characters. A gap in the offsets sends
// the old run first. A textLength_ of 0 means no run is pending, so the first test must check it
// before trusting textStart_.
void Tokenizer::emitPage(size_t pos, size_t count) {
  if (textLength_ != 0 && textStart_ + textLength_ == pos) {
    textLength_ += count;
    return;
  }
  flushText();
  textStart_ = pos;
  textLength_ = count;
}

void Tokenizer::emitChars(std::string_view chars) {
  // Characters the page does not spell as they are (references, U+FFFD) are a token of their
  // own in the tree's buffer; the tree links them to the text around them without copying it.
  flushText();
  // The caller's bytes sit in a local buffer, so the sink must get a stored copy and not a view of
  // them.
  sink_.characters(chars == "\uFFFD" ? replacement_ : tree_.store(chars));
}

// Has to run before any other token goes to the sink, or the text would arrive after markup that
// follows it in the page. With nothing pending it does nothing, so callers need not check.
void Tokenizer::flushText() {
  if (textLength_ == 0) return;
  // Offsets and lengths are narrowed to 32 bits, so the page's size has to fit in them.
  const Str run{static_cast<uint32_t>(textStart_), static_cast<uint32_t>(textLength_)};
  textLength_ = 0;
  sink_.characters(run);
}

// Ends the token stream; each way out of run() goes through here. An unfinished tag is not
// emitted, so "x<div cla" gives the text "x" and then the end of the file, whereas the comment and
// doctype states emit what they have before they call this.
void Tokenizer::endOfInput() {
  flushText();
  sink_.endOfFile();
}

// lowerText must already be lower case, because only the page's side is folded. A page that ends
// before the whole text fits is simply no match.
bool Tokenizer::startsWithIgnoringCase(size_t pos, std::string_view lowerText) const {
  if (pos + lowerText.size() > size_) return false;
  for (size_t i = 0; i < lowerText.size(); ++i) {
    if (lower(in_[pos + i]) != lowerText[i]) return false;
  }
  return true;
}

// Clears what the previous tag left behind. fastTag() may have filled part of this before giving
// up, so the slower states call it again and start from an empty tag.
void Tokenizer::beginTag(bool end) {
  tagIsEnd_ = end;
  tag_.tag = Tag::kNone;
  tag_.attrs.clear();
  tag_.selfClosing = false;
  name_.clear();
  // An empty set is left alone, as most tags never reach the number of attributes that fills it.
  if (attributeNames_.size() != 0) attributeNames_.clear();
}

void Tokenizer::emitTag() {
  flushText();
  // A tag without attributes still has its name in name_. If there were attributes, or
  // takeAppropriateEndTag() set the id, the tag is already known and name_ may hold something
  // else.
  if (tag_.tag == Tag::kNone) tag_.tag = tree_.tags().intern(name_.view());
  if (tagIsEnd_) {
    sink_.endTag(tag_);
  } else {
    // Only start tags are remembered: this is the name an end tag must carry to close raw text or
    // a script. It is set before the sink is called, so it is already right during that call.
    lastStartTag_ = tag_.tag;
    sink_.startTag(tag_);
  }
}

// name_ serves for the tag name and then for each attribute name, so the tag must be interned
// before the first attribute clears it. For later attributes the id is already set and only the
// buffers are reset.
void Tokenizer::beginAttribute() {
  if (tag_.tag == Tag::kNone) tag_.tag = tree_.tags().intern(name_.view());
  name_.clear();
  value_.clear();
  attributeDropped_ = false;
}

// With fewer than eight attributes the names are compared one by one. The check for the ninth name
// finds eight attributes, puts them all in the hash set and uses the set from then on. A non-empty
// set therefore holds each name in tag_.attrs, which finishAttributeName() keeps true by adding
// every name it accepts.
bool Tokenizer::isDuplicateAttribute(std::string_view name) {
  constexpr size_t kLinearLimit = 8;
  const size_t count = tag_.attrs.size();
  if (count < kLinearLimit) {
    for (const Attribute& a : tag_.attrs) {
      if (tree_.text(a.name) == name) return true;
    }
    return false;
  }
  // Many attributes: a hash set of the names keeps the check constant time, so an element
  // with 100,000 attributes costs no more than 100,000 elements.
  if (attributeNames_.size() == 0) {
    for (const Attribute& a : tag_.attrs) {
      attributeNames_.add(a.name, AttrNamespace::kNone, attributeNames_.hash(tree_.text(a.name)));
    }
  }
  // Kept in a member so finishAttributeName() can add the same name without hashing it again. No
  // other lookup may come between the two.
  lookedUpHash_ = attributeNames_.hash(name);
  return attributeNames_.contains(tree_, name, AttrNamespace::kNone, lookedUpHash_);
}

// The first attribute of a name wins. A later one is not added, and attributeDropped_ makes
// finishAttributeValue() discard its value too; otherwise that value would land on the last
// attribute kept. In <a id=1 id=2>, id stays 1.
void Tokenizer::finishAttributeName() {
  const std::string_view name = name_.view();
  if (isDuplicateAttribute(name)) {
    attributeDropped_ = true;
    return;
  }
  Attribute a;
  a.name = name_.finish(tree_);
  tag_.attrs.push_back(a);
  // The lookup just now computed the name's hash.
  if (attributeNames_.size() != 0) {
    attributeNames_.add(a.name, AttrNamespace::kNone, lookedUpHash_);
  }
}

void Tokenizer::finishAttributeValue() {
  if (attributeDropped_) return;
  // The value belongs to the last entry, so finishAttributeName() must have run for the same
  // attribute with no other pushed since.
  tag_.attrs.back().value = value_.finish(tree_);
}

void Tokenizer::emitComment() {
  flushText();
  sink_.comment(data_.finish(tree_));
}

void Tokenizer::emitDoctype() {
  flushText();
  // The ids are copied out only if their flag is set. The flags are set at the opening quote, so a
  // doctype with an empty id stays distinct from one with no id at all.
  if (doctype_.hasName) doctype_.fields.name = name_.finish(tree_);
  if (doctype_.fields.hasPublic) doctype_.fields.publicId = publicId_.finish(tree_);
  if (doctype_.fields.hasSystem) doctype_.fields.systemId = systemId_.finish(tree_);
  sink_.doctype(doctype_);
}

// Decides whether "</" really ends the current raw text or script: the name must equal the last
// start tag's, whatever its case, and be followed by whitespace, "/" or ">". Inside <title>,
// "</TITLE >" closes the element but "</titles>" and a "</title" cut off by the end of the page
// remain text. On false, pos_, state_ and tag_ are unchanged, so the caller can treat "<" as text.
bool Tokenizer::takeAppropriateEndTag() {
  // pos_ is at "<", pos_ + 1 at "/".
  const std::string_view want = tree_.tags().name(lastStartTag_);
  if (lastStartTag_ == Tag::kNone || !startsWithIgnoringCase(pos_ + 2, want)) return false;
  const size_t after = pos_ + 2 + want.size();
  const int next = after < size_ ? in_[after] : -1;
  if (!isWhitespace(next) && next != '/' && next != '>') return false;
  beginTag(true);
  // Setting the id directly keeps beginAttribute() and emitTag() from interning name_, which
  // beginTag() has just emptied.
  tag_.tag = lastStartTag_;
  pos_ = after + 1;
  if (isWhitespace(next)) {
    state_ = State::kBeforeAttributeName;
  } else if (next == '/') {
    state_ = State::kSelfClosingStartTag;
  } else {
    // The state is set before emitTag() here and elsewhere, so that if handling the tag leads to a
    // new state, such as one for raw text, it is not overwritten afterwards.
    state_ = State::kData;
    emitTag();
  }
  return true;
}

// Decodes the reference after "&" into UTF-8 bytes. pos_ moves only on success; on false it is
// still just past "&", and the caller emits that "&" as ordinary text and reads on from there.
bool Tokenizer::consumeCharacterReference(bool inAttribute, char out[2], size_t& count) {
  // pos_ is just past "&".
  const int c = peek();
  if (isAlnum(c)) {
    const NamedReferenceMatch m =
        matchNamedReference(std::string_view(chars_ + pos_, size_ - pos_));
    if (m.length == 0) return false;
    const bool endsWithSemicolon = in_[pos_ + m.length - 1] == ';';
    // In attributes, a name without its semicolon stays literal if "=" or an alphanumeric follows,
    // so that query strings survive. In href="?a=1&copy=2" the match "copy" is followed by "=",
    // and the value keeps "&copy=2".
    if (inAttribute && !endsWithSemicolon) {
      const int next = pos_ + m.length < size_ ? in_[pos_ + m.length] : -1;
      if (next == '=' || isAlnum(next)) return false;
    }
    pos_ += m.length;
    count = toUtf8(m.first, out);
    // Some names stand for two code points; second is 0 when there is just one.
    if (m.second != 0) count += toUtf8(m.second, out + count);
    return true;
  }
  if (c != '#') return false;
  size_t p = pos_ + 1;
  const bool hex = p < size_ && (in_[p] == 'x' || in_[p] == 'X');
  if (hex) ++p;
  const size_t digitsStart = p;
  char32_t value = 0;
  while (p < size_ && (hex ? isHexDigit(in_[p]) : isDigit(in_[p]))) {
    const int d = in_[p];
    const int digit = isDigit(d) ? d - '0' : lower(d) - 'a' + 10;
    // Once past the limit, value is put back to 0x110000 on each digit. The largest next step is
    // 0x110000 * 16 + 15, which fits in 32 bits, so any number of digits is consumed and still
    // counts as out of range.
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) value = 0x110000;  // stays out of range without overflowing
    ++p;
  }
  // "&#" or "&#x" without digits is no reference, and pos_ has not moved, so all of it stays text.
  if (p == digitsStart) return false;
  // The semicolon is optional, in attributes too: "&#65x" gives "A" and leaves "x" to be read
  // next.
  if (p < size_ && in_[p] == ';') ++p;
  pos_ = p;
  // Zero, surrogates and values beyond Unicode become U+FFFD, which means toUtf8() below receives
  // only code points it can encode.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
  value = c1Replacement(value);
  count = toUtf8(value, out);
  return true;
}

namespace {

// ASCII characters that end a run of plain name characters: whitespace, "/", ">", "=", NUL and
// the upper-case letters (which the caller handles one at a time).
struct NameStops {
  bool stop[128] = {};
  constexpr NameStops() {
    // Looping over a string literal visits its terminator as well, which is how NUL becomes a stop
    // without being listed.
    for (char c : "\t\n\f /=>")
      stop[static_cast<unsigned char>(c)] = true;  // the terminating NUL included
    for (int c = 'A'; c <= 'Z'; ++c) stop[c] = true;
  }
};
constexpr NameStops kNameStops;

}  // namespace

// Takes the character at from without testing it, so the caller must already know it belongs to
// the name. This also guarantees a length of at least 1, and so progress: in the tag name "a=b"
// the first run is "a" and the next, starting at "=", is "=b".
size_t Tokenizer::plainNameRun(size_t from) const {
  size_t end = from + 1;
  while (end < size_) {
    const unsigned char c = in_[end];
    if (c < 128 && kNameStops.stop[c]) break;
    ++end;
  }
  return end - from;
}

// Works on a local position p and moves pos_ only on success, so returning false leaves the "first
// letter" position for the slower states. The caller must already have seen a letter at pos_.
bool Tokenizer::fastTag(bool end) {
  // pos_ is at the first letter of the name. Takes the usual shape of a tag at once: lower-case
  // names, values in quotes without references or NUL, and whitespace between attributes.
  // Anything else hands the whole tag to the states, which start over: nothing has been
  // emitted or stored by then.
  auto at = [this](size_t p) { return p < size_ ? static_cast<int>(in_[p]) : -1; };
  size_t p = pos_;
  if (isUpper(in_[p])) return false;
  beginTag(end);
  size_t run = plainNameRun(p);
  name_.page(p, run);
  p += run;
  int c = at(p);
  // A capital or NUL has to be replaced in the name, and an unfinished tag must be dropped; the
  // states do both.
  if (c < 0 || isUpper(c) || c == 0) return false;
  // Has to come before the attributes, as they reuse name_.
  tag_.tag = tree_.tags().intern(name_.view());
  for (;;) {
    if (c == '>') break;
    if (c == '/') {
      // A "/" counts here only directly before ">"; any other slash goes to the slower states.
      if (at(p + 1) != '>') return false;
      tag_.selfClosing = true;
      ++p;
      break;
    }
    if (!isWhitespace(c)) return false;
    do c = at(++p); while (isWhitespace(c));
    if (c == '>') break;
    // Goes back to the top of the loop, where the "/" is checked for a following ">".
    if (c == '/') continue;
    if (c < 0 || c == '=' || isUpper(c) || c == 0) return false;
    name_.clear();
    value_.clear();
    attributeDropped_ = false;
    run = plainNameRun(p);
    name_.page(p, run);
    p += run;
    c = at(p);
    if (c < 0 || isUpper(c) || c == 0) return false;
    finishAttributeName();
    // The attribute has no value. plainNameRun() stopped at one of these characters, and the top
    // of the loop handles each of them.
    if (c != '=') continue;  // whitespace, "/" or ">"
    c = at(++p);
    if (c != '"' && c != '\'') return false;
    const size_t start = p + 1;
    // Searches for the closing quote, "&" and NUL together. Stopping at anything but the quote
    // means the value needs decoding or never ends, so the tag is left to the states.
    const unsigned char* stop =
        findAnyOf3(in_ + start, in_ + size_, static_cast<unsigned char>(c), '&', 0);
    if (stop == in_ + size_ || *stop != c) return false;
    p = static_cast<size_t>(stop - in_);
    // For id="" nothing is added, and finishing the empty collector gives the value.
    if (p > start) value_.page(start, p - start);
    finishAttributeValue();
    c = at(++p);
    if (c != '>' && c != '/' && !isWhitespace(c)) return false;
  }
  // Position and state are both brought up to date before the tag is emitted, so the sink's call
  // sees a tokenizer that is already past the tag.
  pos_ = p + 1;
  state_ = State::kData;
  emitTag();
  return true;
}

void Tokenizer::dataState() {
  // The hot loop of most pages: hand on whole runs up to the next character that matters.
  const unsigned char* p = in_ + pos_;
  const unsigned char* end = in_ + size_;
  p = findAnyOf3(p, end, '<', '&', 0);
  const size_t stop = static_cast<size_t>(p - in_);
  // Nothing is emitted if the character at pos_ is itself "&" or NUL.
  if (stop > pos_) emitPage(pos_, stop - pos_);
  pos_ = stop;
}

// Runs until a state calls endOfInput(). Breaking out of a case goes round the loop with the new
// state_. The states that start raw text or script content are not chosen here from the tag's
// name; they have to be set from outside this function.
void Tokenizer::run() {
  for (;;) {
    switch (state_) {
      case State::kData: {
        // Tags that follow each other leave no text between them to search.
        if (pos_ < size_ && in_[pos_] != '<') dataState();
        // After dataState() this can only be "<", "&", NUL or the end of the input.
        const int c = peek();
        if (c < 0) {
          return endOfInput();
        }
        if (c == '<') {
          ++pos_;
          state_ = State::kTagOpen;
        } else if (c == '&') {
          ++pos_;
          // Room for two code points of up to four bytes each, the most a reference yields.
          char out[8];
          size_t count = 0;
          if (consumeCharacterReference(false, out, count)) {
            emitChars(std::string_view(out, count));
          } else {
            // The reference did not match, so the "&" is text; being next to the run before it, it
            // joins that run.
            emitPage(pos_ - 1, 1);
          }
        } else {  // U+0000 goes on as itself, alone; the tree builder decides.
          flushText();
          sink_.characters(Str{static_cast<uint32_t>(pos_), 1});
          ++pos_;
        }
        break;
      }
      case State::kRcdata:
      case State::kRawtext:
      case State::kPlaintext: {
        const bool rcdata = state_ == State::kRcdata;
        const bool plaintext = state_ == State::kPlaintext;
        while (pos_ < size_) {
          const unsigned char c = in_[pos_];
          if (c == 0) {
            // NUL becomes U+FFFD in these states, unlike in kData, where it is passed on for the
            // sink to judge.
            emitChars("\uFFFD");
            ++pos_;
          } else if (c == '&' && rcdata) {
            ++pos_;
            char out[8];
            size_t count = 0;
            if (consumeCharacterReference(false, out, count)) {
              emitChars(std::string_view(out, count));
            } else {
              emitPage(pos_ - 1, 1);
            }
          } else if (c == '<' && !plaintext && peek(1) == '/' && takeAppropriateEndTag()) {
            break;
          } else {
            // The run up to the next character that matters goes on at once.
            const unsigned char* end = in_ + size_;
            // The search starts one past pos_, because the current character is known to be text,
            // perhaps a "<" that closed nothing; starting at pos_ would find it again and never
            // advance. A character that does not matter in this state is passed as 0, which is
            // searched for anyway.
            const unsigned char* stop =
                findAnyOf3(in_ + pos_ + 1, end, 0, plaintext ? 0 : '<', rcdata ? '&' : 0);
            const size_t count = static_cast<size_t>(stop - (in_ + pos_));
            emitPage(pos_, count);
            pos_ += count;
          }
        }
        // The state is unchanged if the loop ran out of input, and different if an end tag was
        // taken.
        if (state_ == State::kRcdata || state_ == State::kRawtext || state_ == State::kPlaintext) {
          return endOfInput();
        }
        break;
      }
      case State::kScriptData:
      case State::kScriptDataEscapeStart:
      case State::kScriptDataEscapeStartDash:
      case State::kScriptDataEscaped:
      case State::kScriptDataEscapedDash:
      case State::kScriptDataEscapedDashDash:
      case State::kScriptDataEscapedLessThan:
      case State::kScriptDataDoubleEscapeStart:
      case State::kScriptDataDoubleEscaped:
      case State::kScriptDataDoubleEscapedDash:
      case State::kScriptDataDoubleEscapedDashDash:
      case State::kScriptDataDoubleEscapedLessThan:
      case State::kScriptDataDoubleEscapeEnd:
        scriptDataState();
        // The three states excluded here are those takeAppropriateEndTag() leaves behind. They
        // deal with the end of the input themselves, and an end tag that still awaits its ">"
        // belongs to them.
        if (pos_ >= size_ && state_ != State::kData && state_ != State::kBeforeAttributeName &&
            state_ != State::kSelfClosingStartTag) {
          return endOfInput();
        }
        break;
      case State::kTagOpen: {
        const int c = peek();
        if (c == '!') {
          ++pos_;
          state_ = State::kMarkupDeclarationOpen;
        } else if (c == '/') {
          ++pos_;
          state_ = State::kEndTagOpen;
        } else if (isAlpha(c)) {
          if (fastTag(false)) break;
          beginTag(false);
          state_ = State::kTagName;
        } else if (c == '?') {
          // The "?" is not consumed, so it becomes part of the comment: "<?xml?>" gives the
          // comment "?xml?".
          data_.clear();
          state_ = State::kBogusComment;
        } else {
          // A "<" before anything else is text, as in "1 < 2", and so is one at the end of the
          // input. The next character is left for the data state.
          emitPage(pos_ - 1, 1);
          state_ = State::kData;
        }
        break;
      }
      case State::kEndTagOpen: {
        const int c = peek();
        if (isAlpha(c)) {
          if (fastTag(true)) break;
          beginTag(true);
          state_ = State::kTagName;
        } else if (c == '>') {
          // "</>" vanishes without a token.
          ++pos_;
          state_ = State::kData;
        } else if (c < 0) {
          emitPage(pos_ - 2, 2);
          state_ = State::kData;
        } else {
          data_.clear();
          state_ = State::kBogusComment;
        }
        break;
      }
      case State::kTagName: {
        for (;;) {
          const int c = peek();
          if (c < 0) {
            return endOfInput();
          }
          ++pos_;
          if (isWhitespace(c)) {
            state_ = State::kBeforeAttributeName;
            break;
          }
          if (c == '/') {
            state_ = State::kSelfClosingStartTag;
            break;
          }
          if (c == '>') {
            state_ = State::kData;
            emitTag();
            break;
          }
          if (isUpper(c)) {
            name_.other(lower(c));
          } else if (c == 0) {
            name_.other("\uFFFD");
          } else {
            const size_t run = plainNameRun(pos_ - 1);
            name_.page(pos_ - 1, run);
            pos_ = pos_ - 1 + run;
          }
        }
        break;
      }
      case State::kBeforeAttributeName: {
        int c = peek();
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c == '/' || c == '>' || c < 0) {
          state_ = State::kAfterAttributeName;
        } else {
          beginAttribute();
          if (c == '=') {
            // A "=" in this place starts a name: in <a =b> the attribute is called "=b". Left to
            // kAttributeName, it would end an empty name instead.
            name_.page(pos_);
            ++pos_;
          }
          state_ = State::kAttributeName;
        }
        break;
      }
      case State::kAttributeName: {
        for (;;) {
          const int c = peek();
          // These characters are not consumed, because kAfterAttributeName decides what each of
          // them means for the tag.
          if (isWhitespace(c) || c == '/' || c == '>' || c < 0) {
            finishAttributeName();
            state_ = State::kAfterAttributeName;
            break;
          }
          ++pos_;
          if (c == '=') {
            finishAttributeName();
            state_ = State::kBeforeAttributeValue;
            break;
          }
          if (isUpper(c)) {
            name_.other(lower(c));
          } else if (c == 0) {
            name_.other("\uFFFD");
          } else {
            const size_t run = plainNameRun(pos_ - 1);
            name_.page(pos_ - 1, run);
            pos_ = pos_ - 1 + run;
          }
        }
        break;
      }
      case State::kAfterAttributeName: {
        int c = peek();
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c < 0) {
          return endOfInput();
        }
        if (c == '/') {
          ++pos_;
          state_ = State::kSelfClosingStartTag;
        } else if (c == '=') {
          // Whitespace may stand before the "=", so in "a = b" the value still goes to the
          // attribute that was just finished.
          ++pos_;
          state_ = State::kBeforeAttributeValue;
        } else if (c == '>') {
          ++pos_;
          state_ = State::kData;
          emitTag();
        } else {
          beginAttribute();
          state_ = State::kAttributeName;
        }
        break;
      }
      case State::kBeforeAttributeValue: {
        int c = peek();
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c == '"') {
          ++pos_;
          state_ = State::kAttributeValueDoubleQuoted;
        } else if (c == '\'') {
          ++pos_;
          state_ = State::kAttributeValueSingleQuoted;
        } else if (c == '>') {
          ++pos_;
          finishAttributeValue();
          state_ = State::kData;
          emitTag();
        } else {
          // Covers the end of the input too, which the unquoted state then handles.
          state_ = State::kAttributeValueUnquoted;
        }
        break;
      }
      case State::kAttributeValueDoubleQuoted:
      case State::kAttributeValueSingleQuoted:
      case State::kAttributeValueUnquoted: {
        const bool unquoted = state_ == State::kAttributeValueUnquoted;
        const char quote = state_ == State::kAttributeValueDoubleQuoted ? '"' : '\'';
        for (;;) {
          const int c = peek();
          if (c < 0) {
            return endOfInput();
          }
          // A "/" does not end an unquoted value: <a href=x/> has the value "x/" and is not
          // self-closing.
          if (unquoted ? (isWhitespace(c) || c == '>') : c == quote) {
            ++pos_;
            finishAttributeValue();
            if (!unquoted) {
              state_ = State::kAfterAttributeValueQuoted;
            } else if (c == '>') {
              state_ = State::kData;
              emitTag();
            } else {
              state_ = State::kBeforeAttributeName;
            }
            break;
          }
          ++pos_;
          if (c == '&') {
            char out[8];
            size_t count = 0;
            if (consumeCharacterReference(true, out, count)) {
              for (size_t i = 0; i < count; ++i) value_.other(out[i]);
            } else {
              value_.page(pos_ - 1);
            }
          } else if (c == 0) {
            value_.other("\uFFFD");
          } else {
            // Take the run of plain characters at once.
            const size_t start = pos_ - 1;
            if (!unquoted) {
              pos_ = static_cast<size_t>(findAnyOf3(in_ + pos_, in_ + size_, quote, '&', 0) - in_);
            } else {
              while (pos_ < size_) {
                const unsigned char d = in_[pos_];
                if (d == '&' || d == 0 || isWhitespace(d) || d == '>') break;
                ++pos_;
              }
            }
            value_.page(start, pos_ - start);
          }
        }
        break;
      }
      case State::kAfterAttributeValueQuoted: {
        const int c = peek();
        if (c < 0) {
          return endOfInput();
        }
        if (isWhitespace(c)) {
          ++pos_;
          state_ = State::kBeforeAttributeName;
        } else if (c == '/') {
          ++pos_;
          state_ = State::kSelfClosingStartTag;
        } else if (c == '>') {
          ++pos_;
          state_ = State::kData;
          emitTag();
        } else {
          // A missing space between attributes is tolerated. The character is not consumed, so in
          // a="1"b="2" the "b" starts a second attribute.
          state_ = State::kBeforeAttributeName;
        }
        break;
      }
      case State::kSelfClosingStartTag: {
        const int c = peek();
        if (c < 0) {
          return endOfInput();
        }
        if (c == '>') {
          ++pos_;
          tag_.selfClosing = true;
          state_ = State::kData;
          emitTag();
        } else {
          // A slash not followed by ">" is ignored, and reading goes on as if it were whitespace
          // between attributes.
          state_ = State::kBeforeAttributeName;
        }
        break;
      }
      case State::kBogusComment: {
        for (;;) {
          const int c = peek();
          if (c < 0) {
            emitComment();
            return endOfInput();
          }
          ++pos_;
          if (c == '>') {
            state_ = State::kData;
            emitComment();
            break;
          }
          if (c == 0) {
            data_.other("\uFFFD");
          } else {
            data_.page(pos_ - 1);
          }
        }
        break;
      }
      case State::kMarkupDeclarationOpen: {
        if (peek() == '-' && peek(1) == '-') {
          pos_ += 2;
          data_.clear();
          state_ = State::kCommentStart;
        } else if (startsWithIgnoringCase(pos_, "doctype")) {
          pos_ += 7;
          // Any mix of case is accepted for "doctype", while "[CDATA[" must match exactly and also
          // needs the sink's consent. Without that consent it becomes a comment beginning with
          // "[CDATA[", as pos_ has not moved past it.
          state_ = State::kDoctype;
        } else if (pos_ + 7 <= size_ && std::string_view(chars_ + pos_, 7) == "[CDATA[" &&
                   sink_.cdataAllowed()) {
          pos_ += 7;
          state_ = State::kCdataSection;
        } else {
          data_.clear();
          state_ = State::kBogusComment;
        }
        break;
      }
      case State::kCommentStart: {
        const int c = peek();
        if (c == '-') {
          ++pos_;
          state_ = State::kCommentStartDash;
        } else if (c == '>') {
          // "<!-->" is a complete, empty comment, and so is "<!--->" one state further on.
          ++pos_;
          state_ = State::kData;
          emitComment();
        } else {
          state_ = State::kComment;
        }
        break;
      }
      case State::kCommentStartDash: {
        const int c = peek();
        if (c == '-') {
          ++pos_;
          state_ = State::kCommentEnd;
        } else if (c == '>') {
          ++pos_;
          state_ = State::kData;
          emitComment();
        } else if (c < 0) {
          emitComment();
          return endOfInput();
        } else {
          // A dash is held back until it is clear that it does not belong to the closing "-->".
          // Here the held dash is at pos_ - 1 and turns out to be data; the current character is
          // left for kComment.
          data_.page(pos_ - 1);
          state_ = State::kComment;
        }
        break;
      }
      case State::kComment: {
        for (;;) {
          const int c = peek();
          if (c < 0) {
            emitComment();
            return endOfInput();
          }
          ++pos_;
          if (c == '<') {
            data_.page(pos_ - 1);
            state_ = State::kCommentLessThan;
            break;
          }
          if (c == '-') {
            // The dash is not added to the data yet. From here on, the states stand for the number
            // of held characters: one in kCommentEndDash, two in kCommentEnd and three in
            // kCommentEndBang.
            state_ = State::kCommentEndDash;
            break;
          }
          if (c == 0) {
            data_.other("\uFFFD");
          } else {
            data_.page(pos_ - 1);
          }
        }
        break;
      }
      // These less-than states follow "<!--" inside a comment. "<" and "!" are added to the data
      // at once and the dashes are held, so the ending rules still apply: "<!--a<!-->" is a
      // comment with the data "a<!".
      case State::kCommentLessThan: {
        const int c = peek();
        if (c == '!') {
          ++pos_;
          data_.page(pos_ - 1);
          state_ = State::kCommentLessThanBang;
        } else if (c == '<') {
          ++pos_;
          data_.page(pos_ - 1);
        } else {
          state_ = State::kComment;
        }
        break;
      }
      case State::kCommentLessThanBang:
        if (peek() == '-') {
          ++pos_;
          state_ = State::kCommentLessThanBangDash;
        } else {
          state_ = State::kComment;
        }
        break;
      case State::kCommentLessThanBangDash:
        if (peek() == '-') {
          ++pos_;
          state_ = State::kCommentLessThanBangDashDash;
        } else {
          state_ = State::kCommentEndDash;
        }
        break;
      case State::kCommentLessThanBangDashDash:
        state_ = State::kCommentEnd;
        break;
      case State::kCommentEndDash: {
        const int c = peek();
        if (c == '-') {
          ++pos_;
          state_ = State::kCommentEnd;
        } else if (c < 0) {
          emitComment();
          return endOfInput();
        } else {
          data_.page(pos_ - 1);
          state_ = State::kComment;
        }
        break;
      }
      case State::kCommentEnd: {
        const int c = peek();
        if (c == '>') {
          ++pos_;
          state_ = State::kData;
          emitComment();
        } else if (c == '!') {
          ++pos_;
          state_ = State::kCommentEndBang;
        } else if (c == '-') {
          ++pos_;
          // With a third dash in a row, the oldest is data and the newest two stay held. For
          // "<!--a--->" the data is "a-".
          data_.page(pos_ - 3);
        } else if (c < 0) {
          emitComment();
          return endOfInput();
        } else {
          // The held "--" did not end the comment, so both dashes go into the data before the
          // current character is read again.
          data_.page(pos_ - 2, 2);
          state_ = State::kComment;
        }
        break;
      }
      case State::kCommentEndBang: {
        const int c = peek();
        if (c == '-') {
          ++pos_;
          // After the increment, the held "--!" is at pos_ - 4 to pos_ - 2, and the new dash at
          // pos_ - 1 becomes the one held for kCommentEndDash.
          data_.page(pos_ - 4, 3);
          state_ = State::kCommentEndDash;
        } else if (c == '>') {
          ++pos_;
          state_ = State::kData;
          // "--!>" closes a comment like "-->" does, and the held characters are dropped:
          // "<!--a--!>" has the data "a".
          emitComment();
        } else if (c < 0) {
          emitComment();
          return endOfInput();
        } else {
          data_.page(pos_ - 3, 3);
          state_ = State::kComment;
        }
        break;
      }
      case State::kDoctype: {
        // Everything emitDoctype() reads is reset here. name_ is shared with tags and may still
        // hold the last tag's or attribute's name.
        doctype_ = DoctypeToken{};
        name_.clear();
        publicId_.clear();
        systemId_.clear();
        const int c = peek();
        // The space is optional, so "<!doctypehtml>" has the name "html".
        if (isWhitespace(c)) ++pos_;
        if (c < 0) {
          // Input that ends before the doctype closes still yields a token, with quirks forced,
          // unlike an unfinished tag, which is dropped.
          doctype_.forceQuirks = true;
          emitDoctype();
          return endOfInput();
        }
        state_ = State::kBeforeDoctypeName;
        break;
      }
      case State::kBeforeDoctypeName: {
        int c = peek();
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c < 0) {
          doctype_.forceQuirks = true;
          emitDoctype();
          return endOfInput();
        }
        ++pos_;
        if (c == '>') {
          doctype_.forceQuirks = true;
          state_ = State::kData;
          emitDoctype();
          break;
        }
        doctype_.hasName = true;
        if (isUpper(c)) {
          name_.other(lower(c));
        } else if (c == 0) {
          name_.other("\uFFFD");
        } else {
          name_.page(pos_ - 1);
        }
        state_ = State::kDoctypeName;
        break;
      }
      case State::kDoctypeName: {
        for (;;) {
          const int c = peek();
          if (c < 0) {
            doctype_.forceQuirks = true;
            emitDoctype();
            return endOfInput();
          }
          ++pos_;
          if (isWhitespace(c)) {
            state_ = State::kAfterDoctypeName;
            break;
          }
          if (c == '>') {
            state_ = State::kData;
            emitDoctype();
            break;
          }
          if (isUpper(c)) {
            name_.other(lower(c));
          } else if (c == 0) {
            name_.other("\uFFFD");
          } else {
            name_.page(pos_ - 1);
          }
        }
        break;
      }
      case State::kAfterDoctypeName: {
        int c = peek();
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c < 0) {
          doctype_.forceQuirks = true;
          emitDoctype();
          return endOfInput();
        }
        if (c == '>') {
          ++pos_;
          state_ = State::kData;
          // "<!doctype html>" ends here, with no ids and without forcing quirks.
          emitDoctype();
        } else if (startsWithIgnoringCase(pos_, "public")) {
          pos_ += 6;
          state_ = State::kAfterDoctypePublicKeyword;
        } else if (startsWithIgnoringCase(pos_, "system")) {
          pos_ += 6;
          state_ = State::kAfterDoctypeSystemKeyword;
        } else {
          doctype_.forceQuirks = true;
          state_ = State::kBogusDoctype;
        }
        break;
      }
      case State::kAfterDoctypePublicKeyword:
      case State::kAfterDoctypeSystemKeyword:
      case State::kBeforeDoctypePublicId:
      case State::kBeforeDoctypeSystemId: {
        // One block serves four states. The two after-keyword states differ only in consuming one
        // whitespace character and moving to their "before" state; a quote straight after the
        // keyword is accepted as well.
        const bool isPublic =
            state_ == State::kAfterDoctypePublicKeyword || state_ == State::kBeforeDoctypePublicId;
        const bool afterKeyword = state_ == State::kAfterDoctypePublicKeyword ||
                                  state_ == State::kAfterDoctypeSystemKeyword;
        int c = peek();
        if (afterKeyword && isWhitespace(c)) {
          ++pos_;
          state_ = isPublic ? State::kBeforeDoctypePublicId : State::kBeforeDoctypeSystemId;
          break;
        }
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c < 0) {
          doctype_.forceQuirks = true;
          emitDoctype();
          return endOfInput();
        }
        if (c == '"' || c == '\'') {
          ++pos_;
          if (isPublic) {
            // Set at the opening quote, so that an empty id counts as present.
            doctype_.fields.hasPublic = true;
            state_ = c == '"' ? State::kDoctypePublicIdDoubleQuoted
                              : State::kDoctypePublicIdSingleQuoted;
          } else {
            doctype_.fields.hasSystem = true;
            state_ = c == '"' ? State::kDoctypeSystemIdDoubleQuoted
                              : State::kDoctypeSystemIdSingleQuoted;
          }
        } else if (c == '>') {
          ++pos_;
          doctype_.forceQuirks = true;
          state_ = State::kData;
          emitDoctype();
        } else {
          doctype_.forceQuirks = true;
          state_ = State::kBogusDoctype;
        }
        break;
      }
      case State::kDoctypePublicIdDoubleQuoted:
      case State::kDoctypePublicIdSingleQuoted:
      case State::kDoctypeSystemIdDoubleQuoted:
      case State::kDoctypeSystemIdSingleQuoted: {
        const bool isPublic = state_ == State::kDoctypePublicIdDoubleQuoted ||
                              state_ == State::kDoctypePublicIdSingleQuoted;
        const char quote = state_ == State::kDoctypePublicIdDoubleQuoted ||
                                   state_ == State::kDoctypeSystemIdDoubleQuoted
                               ? '"'
                               : '\'';
        Collector& id = isPublic ? publicId_ : systemId_;
        for (;;) {
          const int c = peek();
          if (c < 0) {
            doctype_.forceQuirks = true;
            emitDoctype();
            return endOfInput();
          }
          ++pos_;
          if (c == quote) {
            state_ = isPublic ? State::kAfterDoctypePublicId : State::kAfterDoctypeSystemId;
            break;
          }
          // A ">" ends the doctype even inside the quotes, so a forgotten quote cannot swallow the
          // rest of the page. The part of the id read so far is kept.
          if (c == '>') {
            doctype_.forceQuirks = true;
            state_ = State::kData;
            emitDoctype();
            break;
          }
          if (c == 0) {
            id.other("\uFFFD");
          } else {
            id.page(pos_ - 1);
          }
        }
        break;
      }
      case State::kAfterDoctypePublicId:
      case State::kBetweenDoctypePublicAndSystemIds: {
        int c = peek();
        if (state_ == State::kAfterDoctypePublicId && isWhitespace(c)) {
          ++pos_;
          state_ = State::kBetweenDoctypePublicAndSystemIds;
          break;
        }
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c < 0) {
          doctype_.forceQuirks = true;
          emitDoctype();
          return endOfInput();
        }
        if (c == '>') {
          ++pos_;
          state_ = State::kData;
          // A public id without a system id is complete as it stands and does not force quirks at
          // this point.
          emitDoctype();
        } else if (c == '"' || c == '\'') {
          ++pos_;
          doctype_.fields.hasSystem = true;
          state_ =
              c == '"' ? State::kDoctypeSystemIdDoubleQuoted : State::kDoctypeSystemIdSingleQuoted;
        } else {
          doctype_.forceQuirks = true;
          state_ = State::kBogusDoctype;
        }
        break;
      }
      case State::kAfterDoctypeSystemId: {
        int c = peek();
        while (isWhitespace(c)) ++pos_, c = peek();
        if (c < 0) {
          doctype_.forceQuirks = true;
          emitDoctype();
          return endOfInput();
        }
        if (c == '>') {
          ++pos_;
          state_ = State::kData;
          emitDoctype();
        } else {
          state_ = State::kBogusDoctype;  // not quirks: only an error
        }
        break;
      }
      // Skips to the next ">" and emits the name and ids gathered so far. forceQuirks is left as
      // the earlier state set it.
      case State::kBogusDoctype: {
        for (;;) {
          const int c = peek();
          if (c < 0) {
            emitDoctype();
            return endOfInput();
          }
          ++pos_;
          if (c == '>') {
            state_ = State::kData;
            emitDoctype();
            break;
          }
        }
        break;
      }
      case State::kCdataSection: {
        const std::string_view rest(chars_ + pos_, size_ - pos_);
        const size_t end = rest.find("]]>");
        const size_t stop = end == std::string_view::npos ? size_ : pos_ + end;
        // Offsets next to each other merge in emitPage(), so the section becomes one run between
        // NULs, and each NUL goes to the sink alone, as in kData. References are not decoded here.
        for (size_t i = pos_; i < stop; ++i) {
          if (in_[i] == 0) {
            flushText();
            sink_.characters(Str{static_cast<uint32_t>(i), 1});
          } else {
            emitPage(i, 1);
          }
        }
        // A section that never closes takes the rest of the page as text.
        if (end == std::string_view::npos) {
          pos_ = size_;
          return endOfInput();
        }
        pos_ = stop + 3;
        state_ = State::kData;
        break;
      }
    }
  }
}

// Returns once an end tag has been taken or the input is used up; run() tells the two apart by
// state_. "<!--" leads into the escaped states, where the matching end tag still closes the
// script. A "<script" inside them leads to the double-escaped states, where it does not, until
// "</script" or "-->" has been read.
void Tokenizer::scriptDataState() {
  // Every character of script data goes on as itself (U+0000 as U+FFFD); the states only
  // decide where an end tag may close the script.
  auto emit = [this](size_t at) {
    if (in_[at] == 0) {
      emitChars("\uFFFD");
    } else {
      emitPage(at, 1);
    }
  };
  while (pos_ < size_) {
    const unsigned char c = in_[pos_];
    switch (state_) {
      case State::kScriptData:
        if (c == '<') {
          if (peek(1) == '/') {
            if (takeAppropriateEndTag()) return;
            // Only the "<" is emitted; the "/" is read again as ordinary script text.
            emit(pos_++);
          } else if (peek(1) == '!') {
            emit(pos_++);
            // The "!" is known to be there from peek(1), so both characters can be taken without
            // another check for the end.
            emit(pos_++);
            state_ = State::kScriptDataEscapeStart;
          } else {
            emit(pos_++);
          }
        } else {
          emit(pos_++);
        }
        break;
      case State::kScriptDataEscapeStart:
        if (c == '-') {
          emit(pos_++);
          state_ = State::kScriptDataEscapeStartDash;
        } else {
          state_ = State::kScriptData;
        }
        break;
      case State::kScriptDataEscapeStartDash:
        if (c == '-') {
          emit(pos_++);
          // Counts as having just seen "--", so that "<!-->" goes straight back to plain script
          // data.
          state_ = State::kScriptDataEscapedDashDash;
        } else {
          state_ = State::kScriptData;
        }
        break;
      case State::kScriptDataEscaped:
      case State::kScriptDataEscapedDash:
      case State::kScriptDataEscapedDashDash:
        if (c == '-') {
          emit(pos_++);
          // Any further dash stays in the dash-dash state, so "--->" ends the escaped part as
          // well.
          state_ = state_ == State::kScriptDataEscaped ? State::kScriptDataEscapedDash
                                                       : State::kScriptDataEscapedDashDash;
        } else if (c == '<') {
          // The "<" is not emitted yet, because it may begin the end tag. The next state either
          // emits it or steps back over it.
          state_ = State::kScriptDataEscapedLessThan;
          ++pos_;
        } else if (c == '>' && state_ == State::kScriptDataEscapedDashDash) {
          emit(pos_++);
          state_ = State::kScriptData;
        } else {
          emit(pos_++);
          state_ = State::kScriptDataEscaped;
        }
        break;
      case State::kScriptDataEscapedLessThan:
        // pos_ is past "<".
        if (c == '/') {
          // takeAppropriateEndTag() expects pos_ at the "<", so the position goes back by one. If
          // there is no match, the "<" is emitted from there.
          --pos_;
          if (takeAppropriateEndTag()) return;
          emit(pos_++);
          state_ = State::kScriptDataEscaped;
        } else if (isAlpha(c)) {
          // Emits the held "<" but not the letter, which the next state reads as the first one of
          // the name in temp_.
          emit(pos_ - 1);
          temp_.clear();
          state_ = State::kScriptDataDoubleEscapeStart;
        } else {
          emit(pos_ - 1);
          state_ = State::kScriptDataEscaped;
        }
        break;
      case State::kScriptDataDoubleEscapeStart:
      case State::kScriptDataDoubleEscapeEnd: {
        const bool start = state_ == State::kScriptDataDoubleEscapeStart;
        if (isWhitespace(c) || c == '/' || c == '>') {
          // The whole name has to match: "<scripts>" leaves "scripts" in temp_ and changes
          // nothing. In "<!--<script></script>--></script>" the first end tag only leads back to
          // the escaped state, "-->" leads back to plain script data, and the last end tag closes
          // the script.
          const bool script = temp_ == "script";
          if (start) {
            state_ = script ? State::kScriptDataDoubleEscaped : State::kScriptDataEscaped;
          } else {
            state_ = script ? State::kScriptDataEscaped : State::kScriptDataDoubleEscaped;
          }
          emit(pos_++);
        } else if (isAlpha(c)) {
          temp_.push_back(lower(c));
          emit(pos_++);
        } else {
          // A character that is neither a letter nor a terminator, such as the "-" in "<script-x",
          // means this is not the name; it is read again in the state returned to.
          state_ = start ? State::kScriptDataEscaped : State::kScriptDataDoubleEscaped;
        }
        break;
      }
      case State::kScriptDataDoubleEscaped:
      case State::kScriptDataDoubleEscapedDash:
      case State::kScriptDataDoubleEscapedDashDash:
        if (c == '-') {
          emit(pos_++);
          state_ = state_ == State::kScriptDataDoubleEscaped
                       ? State::kScriptDataDoubleEscapedDash
                       : State::kScriptDataDoubleEscapedDashDash;
        } else if (c == '<') {
          // Unlike in the escaped states, the "<" is emitted at once, since no end tag can close
          // the script from here.
          emit(pos_++);
          state_ = State::kScriptDataDoubleEscapedLessThan;
        } else if (c == '>' && state_ == State::kScriptDataDoubleEscapedDashDash) {
          emit(pos_++);
          state_ = State::kScriptData;
        } else {
          emit(pos_++);
          state_ = State::kScriptDataDoubleEscaped;
        }
        break;
      case State::kScriptDataDoubleEscapedLessThan:
        if (c == '/') {
          emit(pos_++);
          temp_.clear();
          state_ = State::kScriptDataDoubleEscapeEnd;
        } else {
          state_ = State::kScriptDataDoubleEscaped;
        }
        break;
      default:
        return;
    }
  }
  // At the end of the input a pending "<" of the escaped less-than state is text.
  if (state_ == State::kScriptDataEscapedLessThan) {
    emit(pos_ - 1);
    // Leaves a state that does not hold a character back, so the "<" is emitted just once before
    // run() ends the input.
    state_ = State::kScriptDataEscaped;
  }
}

}  // namespace vexlor::html
