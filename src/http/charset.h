// A response body to the page text: the choice of the charset and the decoding in one pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/page_text.h"
#include "http/encoding_sniff.h"
#include "http/http_reader.h"

namespace vexlor {

// The charset that chooseCharset gives for any body of this Content-Type; none for the XML
// media types, whose body names it.
std::optional<std::string> chooseCharsetByHead(std::optional<std::string_view> contentType);

// The charset of a body by its Content-Type (absent when the response had none):
//  1. XML media types (application/xml, application/xml-external-parsed-entity,
//     application/xml-dtd, and "+xml" subtypes outside "text"): what the body names by its
//     byte order mark or its XML declaration, else none;
//  2. else the "charset" parameter;
//  3. else "us-ascii" for text/xml, text/xml-external-parsed-entity and text/...+xml, and
//     "ISO-8859-1" for every other "text" type;
//  4. else none (empty).
std::string chooseCharset(std::optional<std::string_view> contentType, std::string_view body);

// The "charset" parameter of a Content-Type field value, without its quotes; none when the
// value has none.
std::optional<std::string> contentTypeCharset(std::string_view contentType);

// The encoding that an XML body names at its start (XML 1.0 Appendix F): by its byte order
// mark, else by the encoding declaration; empty when it names none.
std::string sniffXmlEncoding(std::string_view body);

// Decodes the body by `charset` into UTF-8: us-ascii (bytes above 0x7F become "?"),
// ISO-8859-1 and UTF-8 by fast paths, any other charset that iconv knows through iconv, and
// one character per byte for an empty, unknown or unusable name. A UTF-8 body stays as it is
// when valid; else each maximal invalid subpart becomes one U+FFFD, as the WHATWG decoder
// makes it. In iconv's charsets a unit that cannot be converted becomes one U+FFFD and
// decoding resumes at the next unit of the charset's width (2 bytes for UTF-16 and UCS-2, 4
// for UTF-32, iconv's own resynchronisation for byte-oriented sets), so nothing after it
// shifts; an incomplete last unit becomes U+FFFD as well.
PageText decodeBody(std::string_view body, std::string_view charset);

// The name of the charset that `decodeBody` decodes by for `charset`: the name itself, without
// surrounding blanks, when it knows the charset; "ISO-8859-1", which its one-byte fallback
// equals, for an empty, unknown or unusable name. ASCII only.
std::string decodingCharsetName(std::string_view charset);

// The same, or none when the text would have more than `maxLength` bytes in UTF-8 (and so
// possibly more than that many UTF-16 units); the text being made never grows much past that.
std::optional<PageText> decodeBodyWithin(std::string_view body, std::string_view charset,
                                         size_t maxLength);
// The same for a body the caller gives up: a valid UTF-8 body becomes the text without a copy,
// and an ISO-8859-1 one (or one decoded as such for want of a usable name) is converted in its
// own buffer, which grows by the bytes that take two.
std::optional<PageText> decodeBodyWithin(ByteBuffer&& body, std::string_view charset,
                                         size_t maxLength);

// The page text made while the body arrives (a BodyFilter for ResponseReader::readBody), each
// read decoded while it is still in the cache: in ISO-8859-1 (or for want of a usable name,
// as decodeBodyWithin falls back to it) the bytes are converted to UTF-8 in the body's own
// buffer, in UTF-8 they are checked, and either way searched for CR. `finish` gives what
// decodeBodyWithin(body, charset, maxLength) gives for the whole body, with `mayHoldCr` false
// when the text has no CR. Any other charset is decoded whole by `finish`.
class ArrivingText : public BodyFilter {
 public:
  ArrivingText(std::string_view charset, size_t maxLength);
  size_t took(ByteBuffer& body) override;
  std::optional<PageText> finish(ByteBuffer&& body);
  // The bytes `took` added to the body: the body's size less these is the bytes received.
  size_t added() const { return added_; }

 private:
  enum class Mode { kWhole, kLatin1, kUtf8 };
  std::string charset_;
  size_t maxLength_;
  Mode mode_ = Mode::kWhole;
  size_t done_ = 0;        // the body's bytes before this are decoded (or checked)
  size_t received_ = 0;    // ISO-8859-1: the bytes of the body received
  size_t units_ = 0;       // UTF-8: the UTF-16 length of the bytes checked
  bool valid_ = true;      // UTF-8: whether the bytes checked are valid
  bool sawCr_ = false;
  bool tooLong_ = false;   // ISO-8859-1: the text would pass maxLength; conversion stopped
  size_t added_ = 0;
  std::vector<uint32_t> highAt_;  // ISO-8859-1: where the bytes above 0x7F of a read are
};

// The page text of `body` as a browser decodes it, in the encoding `sniffed` names (see
// sniffPageEncoding), its byte order mark left out, by the WHATWG decoders: each byte sequence
// that is invalid or has no character in the encoding becomes one U+FFFD. Single-byte
// encodings decode by tables made from iconv's, mended where the standard's differ; the
// multi-byte ones by iconv. With it the encoding used: the one sniffed, or windows-1252 should
// the system lack its converter. None when the text would have more than `maxLength` bytes in
// UTF-8.
struct BrowserDecoded {
  PageText page;
  const WebEncoding* encoding = nullptr;
};
std::optional<BrowserDecoded> decodeAsBrowserWithin(ByteBuffer&& body, SniffedEncoding sniffed,
                                                    size_t maxLength);

}  // namespace vexlor
