// Reading a fetch target as an address, the request text that goes on the wire for it, and
// the resolution of a redirect's Location against the address that got it. Both are read by
// the URL parser of src/url; this file decides what the fetch refuses, and writes the request
// target and the Host field from the target as it is written, where the parser reads the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The hosts of a target are read as a URL's are: ipv4Address() reads every form of an IPv4 host.
#include "url/url_host.h"
#include "url/url_record.h"

namespace vexlor {

// One address, as read from a target. The URL parser's reading decides where the fetch
// connects and what the cookies, the proxy settings and the reuse of a connection go by; the
// request line and the Host field send the target as it is written.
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
  // The host of the Host field: as written ("Example.COM", "[0:0::1]") where the parser reads
  // the same name from it, else as the parser writes it ("0x7f.1" is "127.0.0.1", "b%C3%BCcher"
  // is "xn--bcher-kva").
  std::string hostField;
  // The request target: the path as written (at least "/", backslashes read as "/", "." and
  // ".." segments kept) and "?query", never the fragment. No control byte, blank, DEL or byte
  // above 0x7F is in it, nor '"', '<', '>', '`', '{', '}' in the path or '"', '<', '>', '\''
  // in the query: each goes out as "%XX".
  std::string target;

  // The request target's path, as the cookies match it.
  std::string path() const;
  std::string requestTarget() const { return target; }
  // The Host header's value: the host field and ":port" when the port is not the protocol's
  // default.
  std::string hostHeader() const;
  // 443 for "https", 80 for every other protocol.
  uint16_t defaultPort() const { return protocol == "https" ? 443 : 80; }
};

// Reads a target. Control bytes, blanks, DEL and bytes above 0x7F anywhere in it are first
// written as "%XX" (so they are neither dropped nor sent as they are); the URL parser then
// reads it, and another protocol than http and https keeps the port it writes, even 80. Raises,
// before anything is sent:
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
// protocol but no "//" ("http:/x", "mailto:a"), and one with a protocol other than http and
// https and no port, are given back as they are to fail as targets; another protocol with a
// port is read as http and keeps its name and port ("ftp://x:80/a/../b" is "ftp://x:80/b").
std::string resolveLocation(const Uri& base, std::string_view location);

}  // namespace vexlor
