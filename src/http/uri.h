// Reading a fetch target as an address, the request text that goes on the wire for it, and
// the resolution of a redirect's Location against the address that got it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The hosts of a target are read as a URL's are: ipv4Address() reads every form of an IPv4 host.
#include "url/url_host.h"

namespace vexlor {

// One address, as read from a target. All parts are UTF-8 bytes as the user gave them, except
// `host`, which is the name to resolve: ASCII, IDNA-converted when the given name was not, and
// an IPv4 address in dotted-decimal form however it was written ("0x7f.1" is "127.0.0.1").
struct Uri {
  std::string protocol;  // lower case
  std::string host;      // without the brackets of an IPv6 literal
  bool ipv6Literal = false;
  uint16_t port = 80;  // the target's, else the protocol's default
  std::string path;    // may be empty; backslashes already read as "/"
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  // The request target: path (at least "/") and "?query", with every control byte, blank, DEL
  // and byte above 0x7F percent-encoded; existing "%XX" and all other characters unchanged.
  std::string requestTarget() const;
  // The Host header's value: the host (bracketed for IPv6) and ":port" when the port is not
  // the protocol's default.
  std::string hostHeader() const;
  // 443 for "https", 80 for every other protocol.
  uint16_t defaultPort() const { return protocol == "https" ? 443 : 80; }
};

// Reads a target. Raises, before anything is sent:
//  EIdUnknownProtocol  "Unknown Protocol"  no "://", or a protocol other than http/https and
//                                          no port;
//  EIdIOHandlerPropInvalid                 protocol "https" unless `tls` is true;
//  EIdHostRequired (empty message)         nothing between "://" and the path;
//  EIdSocketError 11001                    a host that no name lookup could find: a blank, a
//                                          control or another character not allowed in a
//                                          host name, an IDNA conversion that fails, a name
//                                          whose last label is a number but that is no IPv4
//                                          address ("1.2.3.256", "a.1"), or a port that is not
//                                          a number from 0 to 65535.
Uri parseUri(std::string_view target, bool tls = false);

// Resolves a Location value against the address of the request that got it, as RFC 3986
// resolves a reference: dot segments are removed from every path, absolute or relative, and
// "../" never climbs above the root. The result is target text for `parseUri`. A backslash
// before the first "?" or "#" is read as "/".
std::string resolveLocation(const Uri& base, std::string_view location);

}  // namespace vexlor
