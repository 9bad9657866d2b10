// The percent-encode sets of URLs and the two conversions between bytes and "%XX" forms.
#pragma once

#include <string>
#include <string_view>

namespace vexlor {

// Each set names the bytes that are written as "%XX" in one part of an address. Every set
// holds the C0 controls and every byte above 0x7E, so non-ASCII text is always written as the
// "%XX" forms of its UTF-8 bytes.
enum class PercentEncodeSet {
  c0Control,  // opaque paths and hosts
  // c0Control and space: what cannot stand as it is in an HTTP request line (the request
  // target); every other byte, "%" included, goes as written.
  c0ControlOrSpace,
  fragment,      // c0Control, space, '"', '<', '>', '`'
  query,         // c0Control, space, '"', '#', '<', '>'
  specialQuery,  // query and '\'' (the query of http, https, ws, wss, ftp and file)
  // query, '?', '`', '{', '}'. The newest text of the URL standard adds '^'; browsers and
  // node's URL as deployed still leave it, and so do we, so that a SRC resolves to what they
  // request.
  path,
  userinfo,  // path, '/', ':', ';', '=', '@', '[' to '^', '|'
};

bool inPercentEncodeSet(unsigned char byte, PercentEncodeSet set);
// Appends `byte` to `out`, as "%XX" (upper-case hex digits) when the set holds it.
void appendPercentEncoded(std::string& out, unsigned char byte, PercentEncodeSet set);
void appendPercentEncoded(std::string& out, std::string_view bytes, PercentEncodeSet set);

}  // namespace vexlor
