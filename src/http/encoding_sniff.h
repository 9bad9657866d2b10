// The encoding of a page as a browser determines it: the encodings and labels of the WHATWG
// Encoding standard, its byte order mark sniffing, and the HTML parser's choice among the
// mark, the Content-Type charset and the prescan of the first bytes for a <meta> element.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vexlor {

// One encoding of the WHATWG Encoding standard and the way it is decoded here.
struct WebEncoding {
  enum class Decoder {
    kUtf8,
    kSingleByte,  // a table of the bytes 0x80 to 0xFF, made from iconv's `iconvName`
    kMultiByte,   // iconv's `iconvName`
    kUtf16Le,
    kUtf16Be,
    kReplacement,  // a body that is not empty is one U+FFFD
    kUserDefined,  // 0x80 to 0xFF are U+F780 to U+F7FF
  };
  std::string_view name;  // the standard's name: "UTF-8", "windows-1252", "Shift_JIS"
  Decoder decoder;
  const char* iconvName;  // the glibc converter of the table or the decoder; else nullptr
  size_t index;           // the encoding's place in `webEncodings()`
};

// Every encoding of the standard, each once.
std::span<const WebEncoding> webEncodings();

const WebEncoding& utf8Encoding();
const WebEncoding& windows1252Encoding();

// The encoding a label names ("get an encoding"): ASCII whitespace around it and ASCII case do
// not count; none for a label that the standard does not list.
const WebEncoding* encodingForLabel(std::string_view label);

// The encoding a byte order mark at the start of `body` names (UTF-8, UTF-16BE, UTF-16LE) and
// the mark's length; none and 0 without one.
struct ByteOrderMark {
  const WebEncoding* encoding = nullptr;
  size_t length = 0;
};
ByteOrderMark sniffByteOrderMark(std::string_view body);

// What the HTML standard's prescan of `bytes` finds: a <meta charset> or <meta http-equiv
// content> before the bytes run out (outside comments and other tags' attribute values), a
// UTF-16 "<?xml" without a mark, or failing those the encoding an XML declaration at the
// start names. A <meta> that names UTF-16 gives UTF-8, x-user-defined windows-1252. None when
// nothing is found or the label found is unknown.
const WebEncoding* prescanForEncoding(std::string_view bytes);

// How many bytes of a page the prescan reads.
inline constexpr size_t kPrescanBytes = 1024;

// The encoding a browser decodes `body` by: its byte order mark, else the charset of
// `contentType` when the standard knows the label, else the prescan of the first
// kPrescanBytes bytes, else windows-1252. `bomLength` is the mark's length (the decoder skips
// it), else 0.
struct SniffedEncoding {
  const WebEncoding* encoding = nullptr;
  size_t bomLength = 0;
};
SniffedEncoding sniffPageEncoding(std::optional<std::string_view> contentTypeCharset,
                                  std::string_view body);

}  // namespace vexlor
