// Conversions between character sets through iconv, for the body decoder and the console: one
// owner of the descriptor and one conversion loop for both.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vexlor {

// How far an input unit reaches, so that a conversion resumes right after a unit it cannot
// take, never inside one.
struct SourceUnits {
  // Bytes of every unit: 2 for UTF-16 and UCS-2, 4 for UTF-32, 1 for byte-oriented sets
  // (whose multi-byte sequences iconv itself resynchronises after one byte).
  size_t width = 1;
  // UTF-8: a unit is a whole sequence, as long as its lead byte says.
  bool utf8 = false;
};

// An iconv descriptor, closed when its owner goes, also when a failure (such as an allocation
// that fails) leaves the code between opening and closing.
class IconvConverter {
 public:
  // Opens the conversion from `from` into `to`; `isOpen()` says whether iconv has it.
  IconvConverter(const char* to, const char* from);
  ~IconvConverter();
  IconvConverter(IconvConverter&& other) noexcept;
  IconvConverter& operator=(IconvConverter&& other) noexcept;
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  bool isOpen() const { return descriptor_ != kClosed; }

  // The width of the source set's units as its converter shows it: the fewest NUL bytes that
  // it takes for one whole character (1, 2 or 4).
  size_t sourceUnitWidth();

  // Converts all of `input` from the initial state and appends it to `out`, in code units of
  // the target set (char for byte sets, char16_t for UTF-16 in the machine's byte order). A
  // unit that the conversion cannot take (not valid in the source set, or without a place in
  // the target set) becomes `replacement`, and the conversion resumes at the next unit; an
  // incomplete unit at the end becomes `replacement` too. Gives back false, and `out` in no
  // state to use, as soon as `out` would pass `maxLength` units; it never grows much further.
  template <typename Unit>
  bool convert(std::string_view input, SourceUnits units, std::basic_string_view<Unit> replacement,
               std::basic_string<Unit>& out, size_t maxLength = SIZE_MAX);

 private:
  static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
  iconv_t descriptor_ = kClosed;
};

extern template bool IconvConverter::convert<char>(std::string_view, SourceUnits, std::string_view,
                                                   std::string&, size_t);
extern template bool IconvConverter::convert<char16_t>(std::string_view, SourceUnits,
                                                       std::u16string_view, std::u16string&,
                                                       size_t);

// The iconv name of UTF-16 in the machine's byte order, the program's text.
const char* nativeUtf16();

}  // namespace vexlor
