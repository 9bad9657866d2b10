// Resolution of a reference against a base address, as a browser resolves a SRC value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url_record.h"

namespace vexlor {
// Parses `input` against `base` as the WHATWG URL standard's basic URL parser does and gives
// the serialisation of the result (the `href`), or nullopt when parsing fails. `input` and `base`
// are UTF-8 (invalid sequences are taken as U+FFFD); an empty `base` means no base. A `base` that
// does not parse itself makes every relative input fail. Leading/trailing C0 controls and spaces
// are stripped and ASCII tab/newline removed from `input`, as the standard says.
std::optional<std::string> resolveUrl(std::string_view input, std::string_view base = {});

// A base parsed once, against which the many references of one page resolve. The common
// relative forms of a page ("img/a.png", "/a.png", "../a.png", with a plain query) are
// resolved straight from the base's serialisation; anything else goes through the parser.
class UrlBase {
 public:
  explicit UrlBase(UrlRecord base);

  const UrlRecord& record() const { return record_; }
  // The href of `input` (valid UTF-8) parsed against the base, none when it does not parse:
  // always what parseUrl(input, &record()) serialises to.
  std::optional<std::string> resolve(std::string_view input) const;
  // The same into `href` (its room kept from one call to the next, so that a page of many
  // references allocates nothing for the common forms); false, and `href` unspecified, when
  // the input does not parse.
  bool resolveInto(std::string_view input, std::string& href) const;
  // How resolveInto read an input, for a caller that knows something of the input's bytes.
  enum class Reading {
    kParser,    // by the parser
    kAddress,   // by the quick reading, an address with a plain host of its own: the href is
                // its scheme, "://", the host lower-cased, then bytes of the input only
    kRelative,  // by the quick reading, a relative reference: every byte of the href is a byte
                // of directory() or of the input, and the authority is the base's
  };
  bool resolveInto(std::string_view input, std::string& href, Reading& reading) const;
  // Whether the href of `input` is the first `directoryBytes` of directory(), "/", then the
  // input from `from` on: the commonest reading, which a caller may write without making the
  // href. False when it is not known to be (resolveInto then tells).
  bool readsAsIs(std::string_view input, size_t& directoryBytes, size_t& from) const;
  // The serialisation of the base up to the path, then its path without the last segment:
  // what the href of a relative reference read by the quick reading is made of, with the
  // reference's own bytes. Empty when the quick reading does not apply to this base.
  const std::string& directory() const { return originAndDirectory_; }
  // The quick reading alone: the href of `input` when it is one of the forms read without the
  // parser, else none (the parser's answer may still be an address, or none).
  std::optional<std::string> resolveCommonForm(std::string_view input) const;

 private:
  // The quick reading into `out`, which it clears first, and which form it read; kParser
  // when the parser must read the input (`out` then unspecified).
  Reading readCommonForm(std::string_view input, std::string& out) const;

  UrlRecord record_;
  // Whether the quick reading applies to this base at all: a special scheme other than file
  // (whose drive letters have rules of their own).
  bool quick_ = false;
  // The serialisation up to the path ("https://u@h:8080", its first originLength_ bytes),
  // then the base's path without its last segment ("/a/b" of "/a/b/c.html").
  std::string originAndDirectory_;
  size_t originLength_ = 0;
};

}  // namespace vexlor
