#include "base/iconv_converter.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vexlor {
namespace {

// Bytes of the UTF-8 sequence that begins `rest`, as its lead byte announces it; 1 for a byte
// that leads none.
size_t utf8UnitLength(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest.front());
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, rest.size());
}

}  // namespace

IconvConverter::IconvConverter(const char* to, const char* from)
    : descriptor_(iconv_open(to, from)) {}

IconvConverter::~IconvConverter() {
  if (isOpen()) iconv_close(descriptor_);
}

IconvConverter::IconvConverter(IconvConverter&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, kClosed)) {}

IconvConverter& IconvConverter::operator=(IconvConverter&& other) noexcept {
  if (this != &other) {
    if (isOpen()) iconv_close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, kClosed);
  }
  return *this;
}

size_t IconvConverter::sourceUnitWidth() {
  for (size_t width : {1, 2, 4}) {
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    char zeros[4] = {};
    char* in = zeros;
    size_t inLeft = width;
    char converted[64];
    char* outPointer = converted;
    size_t outLeft = sizeof converted;
    if (iconv(descriptor_, &in, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1) &&
        inLeft == 0 && outPointer != converted) {
      return width;
    }
  }
  return 1;
}

template <typename Unit>
bool IconvConverter::convert(std::string_view input, SourceUnits units,
                             std::basic_string_view<Unit> replacement, std::basic_string<Unit>& out,
                             size_t maxLength) {
  iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
  size_t produced = out.size();  // in units of the target
  if (produced > maxLength) return false;
  // Room beyond the limit for the longest character any set makes of one unit: when even that
  // is too little, the text passes the limit, and nothing larger is ever allocated.
  const size_t cap = maxLength > SIZE_MAX - 16 ? SIZE_MAX : maxLength + 16;
  out.resize(std::min(cap, produced + input.size() + 16));
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  bool flushing = false;
  while (true) {
    char* outPointer = reinterpret_cast<char*>(out.data() + produced);
    size_t outLeft = (out.size() - produced) * sizeof(Unit);
    const size_t before = outLeft;
    const size_t rc = flushing ? iconv(descriptor_, nullptr, nullptr, &outPointer, &outLeft)
                               : iconv(descriptor_, &in, &inLeft, &outPointer, &outLeft);
    const int error = errno;
    produced += (before - outLeft) / sizeof(Unit);
    if (produced > maxLength) return false;
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (error == E2BIG) {
      if (out.size() == cap) return false;
      out.resize(std::min(cap, std::max(out.size() * 2, produced + 16)));
      continue;
    }
    // What iconv cannot say more of ends the conversion with the text so far.
    if (flushing || (error != EILSEQ && error != EINVAL)) break;
    if (produced + replacement.size() > maxLength) return false;
    if (out.size() - produced < replacement.size()) {
      out.resize(std::min(cap, std::max(out.size() * 2, produced + replacement.size())));
    }
    std::copy(replacement.begin(), replacement.end(), out.begin() + produced);
    produced += replacement.size();
    // An invalid unit is passed over whole, so that what follows stays aligned on its units.
    // An incomplete sequence can only be at the end; when it holds whole units (a surrogate
    // before a cut unit), each of them is a unit of its own, as the cut one is.
    size_t skip = std::min(units.width, inLeft);
    if (units.utf8) {
      skip = utf8UnitLength(std::string_view(in, inLeft));
    } else if (error == EINVAL && units.width == 1) {
      skip = inLeft;
    }
    in += skip;
    inLeft -= skip;
  }
  out.resize(produced);
  return true;
}

template bool IconvConverter::convert<char>(std::string_view, SourceUnits, std::string_view,
                                            std::string&, size_t);
template bool IconvConverter::convert<char16_t>(std::string_view, SourceUnits, std::u16string_view,
                                                std::u16string&, size_t);

const char* nativeUtf16() {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

}  // namespace vexlor
