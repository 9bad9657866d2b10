// Reading a fetch target as an address, the request text that goes on the wire for it, and
// the resolution of a redirect's Location against the address that got it. Both are read by
// the URL parser of src/url; this file decides only what the fetch refuses and how the parsed
// address is written into the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The hosts of a target are read as a URL's are: ipv4Address() reads every form of an IPv4 host.
#include "url/url_host.h"
#include "url/url_record.h"

namespace vexlor {

// One address, as read from a target.
struct Uri {
  std::string protocol;  // lower case, as the target names it
  // The name to resolve, as the URL parser writes it: lower-case ASCII, IDNA-converted when the
  // given name was not ASCII, percent-escapes decoded, and an IPv4 address in dotted-decimal
  // form however it was written ("0x7f.1" is "127.0.0.1"); an IPv6 address compressed
  // ("0:0::1" is "::1") and without its brackets.
  std::string host;
  bool ipv6Literal = false;
  uint16_t port = 80;  // the target's, else the protocol's default
  // The address as the URL parser read it, every protocol but https as "http" (the fetch speaks
  // HTTP to all of them), without user name and password, which the fetch never sends.
  UrlRecord address;

  // The path as the parser writes it: at least "/", dot segments gone, backslashes read as "/",
  // the bytes that a path cannot hold as they are percent-encoded.
  std::string path() const;
  // The request target: the path and "?query", never the fragment. No control byte, blank,
  // DEL or byte above 0x7F is in it: each goes out as "%XX".
  std::string requestTarget() const;
  // The Host header's value: the host (bracketed for IPv6) and ":port" when the port is not
  // the protocol's default.
  std::string hostHeader() const;
  // 443 for "https", 80 for every other protocol.
  uint16_t defaultPort() const { return protocol == "https" ? 443 : 80; }
};

// Reads a target. Control bytes, blanks, DEL and bytes above 0x7F anywhere in it are first
// written as "%XX" (so they are neither dropped nor sent as they are); the URL parser then
// reads it. Raises, before anything is sent:
//  EIdUnknownProtocol  "Unknown Protocol"  no "://", or a protocol other than http/https and
//                                          no port;
//  EIdIOHandlerPropInvalid                 protocol "https" unless `tls` is true;
//  EIdHostRequired (empty message)         nothing between "://" (or the user name's "@")
//                                          and the port or the path;
//  EIdSocketError 11001                    an address the URL parser refuses, which no lookup
//                                          could find: a host with a blank, a control or
//                                          another character a host cannot hold, an IDNA
//                                          conversion that fails, a name whose last label is a
//                                          number but that is no IPv4 address ("1.2.3.256",
//                                          "a.1"), a bad IPv6 address or port; also a name
//                                          longer than DNS carries, or with a character the
//                                          Host field cannot carry ('"', '`', '{', '}').
Uri parseUri(std::string_view target, bool tls = false);

// Resolves a Location value against the address of the request that got it, as the URL parser
// resolves a reference (dot segments go from every path, "../" never climbs above the root,
// backslashes are slashes), and gives the address to fetch next (the parser's serialisation).
// Control bytes, blanks, DEL and bytes above 0x7F are written as "%XX" first, as in a target.
// A relative reference does not take the user name and password of `base`. A value with a
// protocol but no "//" ("http:/x", "mailto:a") and one with a protocol other than http and
// https are given back as they are, and fail or are read as a target of that form would be.
std::string resolveLocation(const Uri& base, std::string_view location);

}  // namespace vexlor
