#include "report/srcset.h"

namespace vexlor {
namespace {

bool isAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One or more ASCII digits.
bool isNonNegativeInteger(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool allZeros(std::string_view digits) {
  for (char c : digits) {
    if (c != '0') return false;
  }
  return true;
}

// The HTML standard's valid floating-point number: an optional "-", digits, a "." with digits
// after it, or both in that order, then an optional exponent ("e" or "E", an optional sign,
// digits). `negative` tells whether the number is below zero (a minus before a mantissa that
// is not all zeros).
bool isValidFloat(std::string_view s, bool& negative) {
  size_t i = 0;
  const bool minus = !s.empty() && s[0] == '-';
  if (minus) ++i;
  bool nonZero = false;
  size_t digits = 0;
  for (; i < s.size() && isDigit(s[i]); ++i, ++digits) nonZero |= s[i] != '0';
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t fraction = 0;
    for (; i < s.size() && isDigit(s[i]); ++i, ++fraction) nonZero |= s[i] != '0';
    if (fraction == 0) return false;
    digits += fraction;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!isNonNegativeInteger(s.substr(i))) return false;
    i = s.size();
  }
  negative = minus && nonZero;
  return i == s.size();
}

// The descriptors of one candidate, checked as they come.
class Descriptors {
 public:
  void add(std::string_view d) {
    const char kind = d.back();
    const std::string_view number = d.substr(0, d.size() - 1);
    bool negative = false;
    if (kind == 'w' && isNonNegativeInteger(number)) {
      if (width_ || density_ || allZeros(number)) error_ = true;
      width_ = true;
    } else if (kind == 'x' && isValidFloat(number, negative)) {
      if (width_ || density_ || height_ || negative) error_ = true;
      density_ = true;
    } else if (kind == 'h' && isNonNegativeInteger(number)) {
      if (height_ || density_ || allZeros(number)) error_ = true;
      height_ = true;
    } else {
      error_ = true;
    }
  }
  bool valid() const { return !error_ && !(height_ && !width_); }

 private:
  bool width_ = false, density_ = false, height_ = false, error_ = false;
};

// Reads the descriptors that follow a URL from `pos` up to and including the comma that ends
// the candidate (or the end of the value), and tells whether they are valid.
bool readDescriptors(std::string_view input, size_t& pos) {
  enum class State { kInDescriptor, kInParens, kAfterDescriptor };
  const size_t n = input.size();
  while (pos < n && isAsciiWhitespace(input[pos])) ++pos;
  Descriptors descriptors;
  size_t begin = pos;  // the descriptor being read is [begin, pos)
  State state = State::kInDescriptor;
  for (;; ++pos) {
    const bool end = pos >= n;
    const char c = end ? '\0' : input[pos];
    switch (state) {
      case State::kInDescriptor:
        if (end || c == ',') {
          if (pos > begin) descriptors.add(input.substr(begin, pos - begin));
          if (!end) ++pos;
          return descriptors.valid();
        }
        if (isAsciiWhitespace(c)) {
          if (pos > begin) descriptors.add(input.substr(begin, pos - begin));
          state = State::kAfterDescriptor;
        } else if (c == '(') {
          state = State::kInParens;
        }
        break;
      case State::kInParens:
        if (end) {
          descriptors.add(input.substr(begin, pos - begin));
          return descriptors.valid();
        }
        if (c == ')') state = State::kInDescriptor;
        break;
      case State::kAfterDescriptor:
        if (end) return descriptors.valid();
        if (!isAsciiWhitespace(c)) {
          state = State::kInDescriptor;
          begin = pos;
          --pos;  // read this character again in the new state
        }
        break;
    }
  }
}

}  // namespace

void appendSrcsetUrls(std::string_view input, std::vector<std::string_view>& urls) {
  const size_t n = input.size();
  size_t pos = 0;
  while (true) {
    while (pos < n && (isAsciiWhitespace(input[pos]) || input[pos] == ',')) ++pos;
    if (pos >= n) return;
    const size_t begin = pos;
    while (pos < n && !isAsciiWhitespace(input[pos])) ++pos;
    std::string_view url = input.substr(begin, pos - begin);
    // The URL begins with a character that is not a comma, so it never becomes empty here.
    bool valid = true;
    if (url.back() == ',') {
      while (url.back() == ',') url.remove_suffix(1);
    } else {
      valid = readDescriptors(input, pos);
    }
    if (valid) urls.push_back(url);
  }
}

}  // namespace vexlor
