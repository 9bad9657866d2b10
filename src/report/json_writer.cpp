#include "report/json_writer.h"

#include "base/utf8_validation.h"

namespace vexlor {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// Characters written as escapes: what JSON requires (quote, backslash, C0) and what could
// drive a terminal or split a line (C1, U+2028, U+2029).
bool needsEscape(char32_t c) {
  return c < 0x20 || c == u'"' || c == u'\\' || (c >= 0x80 && c <= 0x9F) || c == 0x2028 ||
         c == 0x2029;
}

void appendEscape(std::string& out, char32_t c) {
  switch (c) {
    case u'"':
      out += "\\\"";
      return;
    case u'\\':
      out += "\\\\";
      return;
    case u'\b':
      out += "\\b";
      return;
    case u'\t':
      out += "\\t";
      return;
    case u'\n':
      out += "\\n";
      return;
    case u'\f':
      out += "\\f";
      return;
    case u'\r':
      out += "\\r";
      return;
    default:
      appendUnicodeEscape(out, c);
  }
}

}  // namespace

void appendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80 && !needsEscape(c)) {
      out += static_cast<char>(c);
      continue;
    }
    if (needsEscape(c)) {
      appendEscape(out, c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    appendUtf8(out, c);
  }
  out += '"';
}

void appendJsonUtf8String(std::string& out, std::string_view text) {
  out += '"';
  size_t copied = 0;  // text before this is in `out`
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t length = 1;
    if (byte < 0x80) {
      c = byte;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      // U+0080 to U+00BF: the C1 controls among them are escaped.
      c = static_cast<unsigned char>(text[i + 1]);
      length = 2;
    } else if (byte == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80') {
      // U+2000 to U+203F: the line and paragraph separators among them are escaped.
      c = 0x2000 | (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      length = 3;
    } else {
      continue;  // any other byte of a multi-byte character is copied as it is
    }
    if (!needsEscape(c)) continue;
    out.append(text.substr(copied, i - copied));
    appendEscape(out, c);
    i += length - 1;
    copied = i + 1;
  }
  out.append(text.substr(copied));
  out += '"';
}

void JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (containerHasValue_.empty()) return;
  if (containerHasValue_.back()) out_ += ',';
  containerHasValue_.back() = true;
}

void JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  containerHasValue_.push_back(false);
}

void JsonWriter::close(char bracket) {
  out_ += bracket;
  containerHasValue_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  separate();
  out_ += '"';
  out_ += name;
  out_ += "\":";
  afterKey_ = true;
}

void JsonWriter::string(std::u16string_view text) {
  separate();
  appendJsonString(out_, text);
}

void JsonWriter::number(int64_t value) {
  separate();
  out_ += std::to_string(value);
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::optionalString(const std::optional<std::u16string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

}  // namespace vexlor
