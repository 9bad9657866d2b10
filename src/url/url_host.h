// The host of an address: domains (IDNA), IPv4 in all its written forms, IPv6 and the opaque
// hosts of non-special schemes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlor {

// Parses the host text of an address (UTF-8, percent-escapes still in it) and gives its
// serialisation: "[...]" input as a compressed IPv6 address; with `isOpaque` (non-special
// schemes) the text percent-encoded as it stands; else the percent-decoded domain in its ASCII
// (IDNA) form, or "a.b.c.d" when it ends in a number. None when the host is invalid.
std::optional<std::string> parseHost(std::string_view input, bool isOpaque);

// The domain (UTF-8) in its ASCII form: lower-cased when it is ASCII without "xn--" labels,
// else each label through UTS #46 non-transitional processing. None when a label is invalid
// or the result is empty.
std::optional<std::string> domainToAscii(std::string_view domain);

// The address of "[...]" without its brackets, as eight 16-bit pieces serialised with the
// longest run of zero pieces compressed to "::". None when the text is not an IPv6 address.
std::optional<std::string> parseIpv6(std::string_view input);

// True when the last label of `host` (a final empty one aside) is a number: decimal digits, or
// an IPv4 part in hexadecimal or octal form. Such a host is an IPv4 address or no host at all.
bool endsInANumber(std::string_view host);

// The IPv4 address (host byte order) that `host` writes in any of its forms: "127.0.0.1",
// "127.1", "0177.0.0.1", "0x7f.1", "2130706433", with or without a final dot. None for
// anything else, a domain included.
std::optional<uint32_t> ipv4Address(std::string_view host);

// "a.b.c.d".
std::string serializeIpv4(uint32_t address);

// A host that ends in a number ("1.2.3.4", "0x7f.1", "10") read as an IPv4 address and written
// as "a.b.c.d". The outer none means the host does not end in a number (a domain); the inner
// none means it does but is not a valid address.
std::optional<std::optional<std::string>> parseIpv4IfNumeric(std::string_view host);

}  // namespace vexlor
