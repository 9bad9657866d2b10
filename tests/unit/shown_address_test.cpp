// Addresses as they are shown: the password of the user information masked, all else as given.
#include "base/shown_address.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlor {
namespace {

// Runs a table of addresses through withPasswordMasked, as narrow text and again as UTF-16, and
// compares both results with the form written beside the address. In the row with two at signs,
// "a:b@c:d@h", the mask covers "b@c:d": it starts after the first colon and ends at the last "@"
// before the path.
struct MaskCase {
  const char* name;
  std::string address;
  std::string shown;
};

// gtest calls this when it prints a parameter, so a failure shows the row's name instead of the
// raw bytes of the struct.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class PasswordMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(PasswordMask, HidesOnlyThePassword) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(withPasswordMasked(c.address), c.shown);
  // Each char becomes one UTF-16 unit, which is right for ASCII alone, so the rows must stay
  // ASCII.
  const std::u16string wide(c.address.begin(), c.address.end());
  EXPECT_EQ(withPasswordMasked(wide), std::u16string(c.shown.begin(), c.shown.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordMask,
    ::testing::Values(
        MaskCase{"Password", "http://alice:s3cret@h:8080/p?q#f", "http://alice:***@h:8080/p?q#f"},
        MaskCase{"AnyScheme", "ftp://alice:s3cret@h", "ftp://alice:***@h"},
        MaskCase{"Ipv6Host", "http://a:b@[::1]:8/", "http://a:***@[::1]:8/"},
        MaskCase{"LastAtEndsTheUserInformation", "http://a:b@c:d@h/", "http://a:***@h/"},
        MaskCase{"EmptyPasswordStays", "http://alice:@h/", "http://alice:@h/"},
        MaskCase{"UserNameAloneStays", "http://alice@h/", "http://alice@h/"},
        MaskCase{"PasswordWithoutUserName", "http://:s3cret@h/", "http://:***@h/"},
        MaskCase{"AtInThePathIsNoUserInformation", "http://h/a:b@c", "http://h/a:b@c"},
        MaskCase{"AtInTheQuery", "http://h?u=a:b@c", "http://h?u=a:b@c"},
        MaskCase{"AtAfterABackslash", "http://h\\a:b@c", "http://h\\a:b@c"},
        MaskCase{"AtInTheFragment", "http://a:b@h#x:y@z", "http://a:***@h#x:y@z"},
        MaskCase{"NoScheme", "alice:s3cret@h/", "alice:s3cret@h/"}, MaskCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexlor
