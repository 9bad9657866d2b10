#include "report/json_writer.h"

namespace vexlor {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

void appendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    switch (c) {
      case u'"':
        out += "\\\"";
        continue;
      case u'\\':
        out += "\\\\";
        continue;
      case u'\b':
        out += "\\b";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\f':
        out += "\\f";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      appendUnicodeEscape(out, c);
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
