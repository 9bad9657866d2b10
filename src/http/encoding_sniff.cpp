/*
 * Works out which of the web's encodings a page is written in, from its first bytes and the
 * charset its Content-Type gave. A constant list of names, decoders, converters and labels is
 * turned once into a table of WebEncoding objects, and the lookups here return pointers or
 * references into that table. sniffPageEncoding tries the byte order mark, then the given charset,
 * then a scan for a <meta> or XML declaration, and ends at windows-1252. Whatever label these
 * sources yield goes through encodingForLabel, so a label means the same encoding wherever it
 * stood. A null pointer from a helper means "nothing usable here" and sends the caller on to its
 * next source.
 */
#include "http/encoding_sniff.h"

#include <array>
#include <string>
#include <vector>

#include "base/text.h"

namespace vexlor {
namespace {

using Decoder = WebEncoding::Decoder;

// The encodings in the order of the standard's table, each with its labels (separated by
// blanks). The converters are glibc's: KOI8-RU is the table the standard calls KOI8-U, CP932
// and CP949 are the extended sets that Shift_JIS and EUC-KR name, gb18030's decoder reads GBK
// too, and BIG5-HKSCS holds the extensions of the standard's Big5.
struct EncodingEntry {
  std::string_view name;
  Decoder decoder;
  // Set for the single-byte and multi-byte decoders, null for the others. Two entries may share a
  // converter, as GBK and gb18030 do, so the name and not this field tells encodings apart.
  const char* iconvName;
  // Exactly one blank must stand between labels, also where a list runs over two string literals:
  // the first literal has to end in a blank, or the two labels at the seam merge into one. A label
  // of more than 24 characters would never be found, as encodingForLabel turns such input away
  // first.
  std::string_view labels;
};

// UTF-8 has to stay the first entry, because named() falls back to index 0. Labels follow the
// web's meaning and not the charset's own: "iso-8859-1" and "us-ascii" stand under windows-1252,
// and "iso-8859-9" under windows-1254.
constexpr EncodingEntry kEntries[] = {
    {"UTF-8", Decoder::kUtf8, nullptr,
     "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", Decoder::kSingleByte, "IBM866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", Decoder::kSingleByte, "ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", Decoder::kSingleByte, "ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", Decoder::kSingleByte, "ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", Decoder::kSingleByte, "ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"ISO-8859-6", Decoder::kSingleByte, "ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", Decoder::kSingleByte, "ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8", Decoder::kSingleByte, "ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", Decoder::kSingleByte, "ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", Decoder::kSingleByte, "ISO-8859-10",
     "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", Decoder::kSingleByte, "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", Decoder::kSingleByte, "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", Decoder::kSingleByte, "ISO-8859-15",
     "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"ISO-8859-16", Decoder::kSingleByte, "ISO-8859-16", "iso-8859-16"},
    {"KOI8-R", Decoder::kSingleByte, "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", Decoder::kSingleByte, "KOI8-RU", "koi8-ru koi8-u"},
    {"macintosh", Decoder::kSingleByte, "MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", Decoder::kSingleByte, "CP874",
     "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", Decoder::kSingleByte, "CP1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", Decoder::kSingleByte, "CP1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", Decoder::kSingleByte, "CP1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", Decoder::kSingleByte, "CP1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", Decoder::kSingleByte, "CP1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", Decoder::kSingleByte, "CP1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", Decoder::kSingleByte, "CP1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", Decoder::kSingleByte, "CP1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", Decoder::kSingleByte, "CP1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", Decoder::kSingleByte, "MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    {"GBK", Decoder::kMultiByte, "GB18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", Decoder::kMultiByte, "GB18030", "gb18030"},
    {"Big5", Decoder::kMultiByte, "BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", Decoder::kMultiByte, "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", Decoder::kMultiByte, "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", Decoder::kMultiByte, "CP932",
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR", Decoder::kMultiByte, "CP949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {"replacement", Decoder::kReplacement, nullptr,
     "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", Decoder::kUtf16Be, nullptr, "unicodefffe utf-16be"},
    {"UTF-16LE", Decoder::kUtf16Le, nullptr,
     "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", Decoder::kUserDefined, nullptr, "x-user-defined"},
};

constexpr size_t kEncodingCount = std::size(kEntries);

// Built on the first call, which C++ makes safe between threads, and never changed or moved
// afterwards. Pointers to its elements therefore stay valid and can be handed out freely.
const std::array<WebEncoding, kEncodingCount>& encodingTable() {
  static const std::array<WebEncoding, kEncodingCount> table = [] {
    std::array<WebEncoding, kEncodingCount> made{};
    for (size_t i = 0; i < kEncodingCount; ++i) {
      // The last member is the entry's own position. encodingForLabel relies on the same order
      // when it finds a label in kEntries[i] and returns element i of this table.
      made[i] = {kEntries[i].name, kEntries[i].decoder, kEntries[i].iconvName, i};
    }
    return made;
  }();
  return table;
}

// An exact, case-sensitive search by the standard's name, not by label. A name that is not in the
// table gives UTF-8 rather than an error, so a misspelt one goes unnoticed.
const WebEncoding& named(std::string_view name) {
  for (const WebEncoding& encoding : encodingTable()) {
    if (encoding.name == name) return encoding;
  }
  return encodingTable()[0];
}

// The ASCII whitespace of the standards: TAB, LF, FF, CR and space.
bool isAsciiWhitespace(char c) {
  // Vertical tab is not among them, unlike in isspace, and the locale plays no part.
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A <meta> that names UTF-16 is read in an ASCII-compatible encoding, so it cannot be right.
const WebEncoding* asDeclared(const WebEncoding* encoding) {
  // Null passes through, so the result of a label lookup can be handed in unchecked.
  if (!encoding) return nullptr;
  if (encoding->decoder == Decoder::kUtf16Le || encoding->decoder == Decoder::kUtf16Be) {
    return &utf8Encoding();
  }
  return encoding;
}

// The encoding that a meta element's content value names ("charset=..." anywhere in it, the
// HTML standard's "extracting a character encoding from a meta element").
const WebEncoding* encodingFromMetaContent(std::string_view content) {
  size_t from = 0;
  while (true) {
    size_t at = std::string_view::npos;
    // Written as i + 7 <= size because size - 7 would wrap round for a content shorter than the
    // word.
    for (size_t i = from; i + 7 <= content.size(); ++i) {
      if (equalsIgnoringAsciiCase(content.substr(i, 7), "charset")) {
        at = i;
        break;
      }
    }
    if (at == std::string_view::npos) return nullptr;
    size_t p = at + 7;
    while (p < content.size() && isAsciiWhitespace(content[p])) ++p;
    if (p >= content.size() || content[p] != '=') {
      // A "charset" without "=" is no declaration, so the search goes on behind it. In "charset
      // charset=utf-8" the first match is at 0 and p stops at 8, on the second word; the search
      // from 8 finds that word, "=" is at 15 and the label starts at 16. As p is at least 7 past
      // the match, each round advances.
      from = p;
      continue;
    }
    ++p;
    while (p < content.size() && isAsciiWhitespace(content[p])) ++p;
    if (p >= content.size()) return nullptr;
    const char first = content[p];
    if (first == '"' || first == '\'') {
      const size_t close = content.find(first, p + 1);
      // A quote that is never closed ends the search without a result; later text is not tried.
      if (close == std::string_view::npos) return nullptr;
      return encodingForLabel(content.substr(p + 1, close - p - 1));
    }
    size_t end = p;
    while (end < content.size() && !isAsciiWhitespace(content[end]) && content[end] != ';') ++end;
    // An unquoted label ends at a blank, at ";" or with the content. It may be empty, as in
    // "charset=;", which encodingForLabel answers with null.
    return encodingForLabel(content.substr(p, end - p));
  }
}

// The HTML standard's prescan over the bytes it is given; it reads each byte at most a few
// times. Names and values of attributes are folded to lower case as they are read.
class Prescan {
 public:
  explicit Prescan(std::string_view bytes) : bytes_(bytes) {}

  // The encoding of the first <meta> that names one; none when the bytes run out first.
  const WebEncoding* metaEncoding() {
    while (pos_ < bytes_.size()) {
      const std::string_view rest = bytes_.substr(pos_);
      if (rest.starts_with("<!--")) {
        // To the ">" of the first "-->", whose dashes may be those of "<!--".
        const size_t end = bytes_.find("-->", pos_ + 2);
        // An unclosed comment swallows the rest, so a <meta> inside it does not count.
        if (end == std::string_view::npos) return nullptr;
        // Left on the ">" because the ++pos_ at the end of the loop steps over it. For "<!-->" at
        // 0 the search from 2 finds "-->" at 2, pos_ becomes 4 and the scan resumes at 5.
        pos_ = end + 2;
      } else if (rest.size() > 5 && equalsIgnoringAsciiCase(rest.substr(0, 5), "<meta") &&
                 (isAsciiWhitespace(rest[5]) || rest[5] == '/')) {
        // Stops on the blank or slash after the name, which attribute() skips. The test on that
        // byte keeps a tag such as "<metadata" out of this branch.
        pos_ += 5;
        const std::optional<const WebEncoding*> declared = metaAttributes();
        if (!declared) return nullptr;  // out of bytes
        // A null inside the optional means this <meta> was read to its ">" but settles nothing, so
        // the scan goes on to the next tag.
        if (*declared) return *declared;
      } else if (rest.size() > 1 && rest[0] == '<' &&
                 (isAsciiLetter(rest[1]) ||
                  (rest[1] == '/' && rest.size() > 2 && isAsciiLetter(rest[2])))) {
        // Another tag: its attributes are passed over, so that a value holding "<meta" is not
        // taken for one.
        while (pos_ < bytes_.size() && !isAsciiWhitespace(bytes_[pos_]) && bytes_[pos_] != '>') {
          ++pos_;
        }
        Result result;
        while ((result = attribute()) == Result::kAttribute) {
        }
        if (result == Result::kOutOfBytes) return nullptr;
      } else if (rest.size() > 1 && rest[0] == '<' &&
                 (rest[1] == '!' || rest[1] == '/' || rest[1] == '?')) {
        // Doctypes, processing instructions and end tags without a letter run to the next ">",
        // even one within quotes, since no attributes are read here.
        const size_t end = bytes_.find('>', pos_ + 1);
        if (end == std::string_view::npos) return nullptr;
        pos_ = end;
      }
      ++pos_;
    }
    return nullptr;
  }

 private:
  // kAttribute means name_ and value_ are filled; kNone means pos_ rests on the tag's ">", which
  // is not consumed; kOutOfBytes ends the whole prescan, as a tag that is cut off proves nothing.
  enum class Result { kAttribute, kNone, kOutOfBytes };

  bool atEnd() const { return pos_ >= bytes_.size(); }
  // Needs a current byte: callers check atEnd() first.
  char lowered() const { return lowerAscii(bytes_[pos_]); }

  void skipWhitespace() {
    while (!atEnd() && isAsciiWhitespace(bytes_[pos_])) ++pos_;
  }

  // The standard's "get an attribute": name_ and value_, or none at the tag's ">".
  Result attribute() {
    name_.clear();
    // Cleared up front so that an attribute without a value reports an empty one and not that of
    // the attribute before it.
    value_.clear();
    while (!atEnd() && (isAsciiWhitespace(bytes_[pos_]) || bytes_[pos_] == '/')) ++pos_;
    if (atEnd()) return Result::kOutOfBytes;
    if (bytes_[pos_] == '>') return Result::kNone;
    bool hasValue = false;
    while (true) {
      if (atEnd()) return Result::kOutOfBytes;
      const char c = bytes_[pos_];
      // A "=" in first place belongs to the name, so "=a" is an attribute named "=a". Taking it
      // into the name also makes sure that each attribute uses up at least one byte, which ends
      // the callers' loops.
      if (c == '=' && !name_.empty()) {
        ++pos_;
        hasValue = true;
        break;
      }
      if (isAsciiWhitespace(c)) break;
      // The byte is left in place: the next call skips a "/" or reports kNone for a ">".
      if (c == '/' || c == '>') return Result::kAttribute;
      name_ += lowered();
      ++pos_;
    }
    if (!hasValue) {
      skipWhitespace();
      if (atEnd()) return Result::kOutOfBytes;
      // Blanks after the name were not followed by "=", so this byte already starts the next
      // attribute. In "async charset=x" the first call returns "async" with pos_ on the "c".
      if (bytes_[pos_] != '=') return Result::kAttribute;
      ++pos_;
    }
    skipWhitespace();
    if (atEnd()) return Result::kOutOfBytes;
    const char first = bytes_[pos_];
    if (first == '"' || first == '\'') {
      while (true) {
        // Advancing first steps over the opening quote, and then over each byte already added. A
        // ">" inside the quotes is part of the value.
        ++pos_;
        if (atEnd()) return Result::kOutOfBytes;
        if (bytes_[pos_] == first) {
          ++pos_;
          return Result::kAttribute;
        }
        value_ += lowered();
      }
    }
    if (first == '>') return Result::kAttribute;
    while (true) {
      value_ += lowered();
      ++pos_;
      // A value that reaches the end of the bytes may be cut short and is not used: "iso-8859-15"
      // losing its last character would otherwise pass for "iso-8859-1", a different encoding.
      if (atEnd()) return Result::kOutOfBytes;
      // A slash does not end an unquoted value: "charset=utf-8/>" gives "utf-8/", which is no
      // known label.
      if (isAsciiWhitespace(bytes_[pos_]) || bytes_[pos_] == '>') return Result::kAttribute;
    }
  }

  // The attributes of a <meta>, from just after its name to its ">": the encoding it declares,
  // nullptr when it declares none that counts, none when the bytes run out.
  std::optional<const WebEncoding*> metaAttributes() {
    std::vector<std::string> seen;
    bool gotPragma = false;
    // Unset until a declaration is seen; true when it came from a content attribute, which counts
    // only along with http-equiv="content-type"; false for a charset attribute, which stands
    // alone.
    std::optional<bool> needPragma;
    // Unset: no declaration yet; nullptr: a charset attribute with an unknown label.
    std::optional<const WebEncoding*> charset;
    while (true) {
      const Result result = attribute();
      if (result == Result::kOutOfBytes) return std::nullopt;
      if (result == Result::kNone) break;
      bool repeated = false;
      for (const std::string& name : seen) repeated = repeated || name == name_;
      if (repeated) continue;
      // Noted before the value is looked at, so the first attribute of a name wins even when its
      // value is useless.
      seen.push_back(name_);
      if (name_ == "http-equiv") {
        if (value_ == "content-type") gotPragma = true;
      } else if (name_ == "content") {
        const WebEncoding* fromContent = encodingFromMetaContent(value_);
        // Content never replaces what a charset attribute gave, not even the nullptr of an unknown
        // label, because the optional is then already set.
        if (fromContent && !charset) {
          charset = fromContent;
          needPragma = true;
        }
      } else if (name_ == "charset") {
        // Overrides an encoding taken from content, so the order of the two attributes in the tag
        // does not matter.
        charset = encodingForLabel(value_);
        needPragma = false;
      }
    }
    // Judged only once the tag is complete, since http-equiv may follow content. With
    // content="text/html; charset=sjis" and http-equiv="Content-Type" in either order the result
    // is Shift_JIS; without the http-equiv it is null.
    if (!needPragma || (*needPragma && !gotPragma) || !charset || !*charset) return nullptr;
    const WebEncoding* declared = asDeclared(*charset);
    if (declared->decoder == Decoder::kUserDefined) return &windows1252Encoding();
    return declared;
  }

  // A view, not a copy: the bytes must outlive the object.
  std::string_view bytes_;
  // Only moves forward. Between rounds of metaEncoding it is at the next byte to examine; while a
  // tag is read, attribute() moves it.
  size_t pos_ = 0;
  std::string name_, value_;
};

// The encoding that an XML declaration at the start of `bytes` names (the HTML standard's "get
// an XML encoding"); UTF-16 gives UTF-8, as for a <meta>.
const WebEncoding* xmlDeclaredEncoding(std::string_view bytes) {
  // Must match at the very first byte and in lower case; a blank before it rules the declaration
  // out.
  if (!bytes.starts_with("<?xml")) return nullptr;
  const size_t end = bytes.find('>');
  if (end == std::string_view::npos) return nullptr;
  // Cut at the first ">" so that an "encoding" further down the page cannot be taken for the
  // declaration's.
  const std::string_view declaration = bytes.substr(0, end);
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return nullptr;
  // 8 is the length of "encoding".
  size_t p = key + 8;
  const auto skipControlsAndSpace = [&] {
    while (p < declaration.size() && static_cast<unsigned char>(declaration[p]) <= 0x20) ++p;
  };
  skipControlsAndSpace();
  if (p >= declaration.size() || declaration[p] != '=') return nullptr;
  ++p;
  skipControlsAndSpace();
  if (p >= declaration.size()) return nullptr;
  const char quote = declaration[p];
  if (quote != '"' && quote != '\'') return nullptr;
  ++p;
  const size_t close = declaration.find(quote, p);
  if (close == std::string_view::npos) return nullptr;
  const std::string_view label = declaration.substr(p, close - p);
  for (const char c : label) {
    // Refused here because encodingForLabel would strip blanks at the ends and accept " utf-8 ".
    // The cast matters where char is signed: bytes above 0x7F would be negative and count as
    // controls.
    if (static_cast<unsigned char>(c) <= 0x20) return nullptr;
  }
  return asDeclared(encodingForLabel(label));
}

}  // namespace

std::span<const WebEncoding> webEncodings() { return encodingTable(); }

const WebEncoding& utf8Encoding() {
  static const WebEncoding& encoding = named("UTF-8");
  return encoding;
}

const WebEncoding& windows1252Encoding() {
  static const WebEncoding& encoding = named("windows-1252");
  return encoding;
}

// Trims blanks, then compares without regard to case against each entry's labels in table order.
// The result points into the static table, or is null for an empty or unknown label.
const WebEncoding* encodingForLabel(std::string_view label) {
  while (!label.empty() && isAsciiWhitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && isAsciiWhitespace(label.back())) label.remove_suffix(1);
  // The longest label has 19 characters; nothing longer or empty is looked for.
  if (label.empty() || label.size() > 24) return nullptr;
  for (size_t i = 0; i < kEncodingCount; ++i) {
    std::string_view labels = kEntries[i].labels;
    while (!labels.empty()) {
      const size_t blank = labels.find(' ');
      // For the last label blank is npos, and substr then takes all that is left.
      const std::string_view one = labels.substr(0, blank);
      if (equalsIgnoringAsciiCase(one, label)) return &encodingTable()[i];
      if (blank == std::string_view::npos) break;
      labels.remove_prefix(blank + 1);
    }
  }
  return nullptr;
}

// The length returned is the number of bytes that belong to the mark and not to the text. Without
// a mark the result is empty, which sniffPageEncoding tells by its encoding member.
ByteOrderMark sniffByteOrderMark(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return {&utf8Encoding(), 3};
  if (body.starts_with("\xFE\xFF")) return {&named("UTF-16BE"), 2};
  if (body.starts_with("\xFF\xFE")) return {&named("UTF-16LE"), 2};
  return {};
}

const WebEncoding* prescanForEncoding(std::string_view bytes) {
  // A UTF-16 "<?xml" without a mark.
  if (bytes.starts_with(std::string_view("<\0?\0x\0", 6))) return &named("UTF-16LE");
  if (bytes.starts_with(std::string_view("\0<\0?\0x", 6))) return &named("UTF-16BE");
  if (const WebEncoding* declared = Prescan(bytes).metaEncoding()) return declared;
  return xmlDeclaredEncoding(bytes);
}

SniffedEncoding sniffPageEncoding(std::optional<std::string_view> contentTypeCharset,
                                  std::string_view body) {
  // The mark comes first and overrides even the charset of the Content-Type. Its length travels
  // with the result so that the decoder can leave those bytes out; the other sources give 0.
  if (const ByteOrderMark mark = sniffByteOrderMark(body); mark.encoding) {
    return {mark.encoding, mark.length};
  }
  if (contentTypeCharset) {
    // A charset that is not a known label is treated as if absent, and the body is searched
    // instead.
    if (const WebEncoding* given = encodingForLabel(*contentTypeCharset)) return {given, 0};
  }
  // Limits the search to the start of the page; substr copes with a shorter body. A declaration
  // that runs past the limit is not seen.
  if (const WebEncoding* found = prescanForEncoding(body.substr(0, kPrescanBytes))) {
    return {found, 0};
  }
  return {&windows1252Encoding(), 0};
}

}  // namespace vexlor
