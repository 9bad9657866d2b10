/*
 * Both overloads pass their view to one template, which narrows the address to its authority and
 * then to its user information, and returns an unchanged copy as soon as a part it needs is
 * absent.
 */
#include "base/shown_address.h"

namespace vexlor {
namespace {

template <typename Char>
std::basic_string<Char> masked(std::basic_string_view<Char> address) {
  using View = std::basic_string_view<Char>;
  std::basic_string<Char> out(address);
  static constexpr Char kSchemeEnd[] = {':', '/', '/', 0};
  static constexpr Char kAuthorityEnd[] = {'/', '\\', '?', '#', 0};
  const size_t separator = address.find(kSchemeEnd);
  if (separator == View::npos) return out;
  const size_t start = separator + 3;
  // Without a delimiter the count is npos - start, which substr cuts to the end of the address.
  const View authority = address.substr(start, address.find_first_of(kAuthorityEnd, start) - start);
  const size_t at = authority.rfind(Char('@'));
  if (at == View::npos) return out;
  const size_t colon = authority.substr(0, at).find(Char(':'));
  if (colon == View::npos || colon + 1 == at) return out;
  out.replace(start + colon + 1, at - colon - 1,
              std::basic_string<Char>(kPasswordMask.begin(), kPasswordMask.end()));
  return out;
}

}  // namespace

std::string withPasswordMasked(std::string_view address) { return masked(address); }

std::u16string withPasswordMasked(std::u16string_view address) { return masked(address); }

}  // namespace vexlor
