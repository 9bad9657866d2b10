/*
 * Turns the text of an address, alone or relative to a base record, into a `UrlRecord` with a
 * state machine that reads one byte at a time. `parseUrl` cleans the input, and `Parser::run`
 * feeds every position, then the end, to `step`, which fills `url_` and picks the next state. A
 * state that meets a byte belonging to the next one calls `back()`, so the byte is read twice.
 * `buffer_` collects the part being read and is emptied before the next part, save for a drive
 * letter found where a host could stand. A step that returns false ends the parse without a
 * record.
 */
#include "url/url_parser.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/text.h"
#include "url/percent_encoding.h"
#include "url/url_host.h"

namespace vexlor {

namespace {

// Lies outside the byte values 0 to 255, so a NUL inside the input is not taken for the end.
constexpr int kEnd = -1;

enum class State {
  schemeStart,
  scheme,
  noScheme,
  specialRelativeOrAuthority,
  pathOrAuthority,
  relative,
  relativeSlash,
  specialAuthoritySlashes,
  specialAuthorityIgnoreSlashes,
  authority,
  host,
  port,
  file,
  fileSlash,
  fileHost,
  pathStart,
  path,
  opaquePath,
  query,
  fragment,
};

// Takes an int so that `kEnd` can be passed, which counts as no letter.
bool isAsciiAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }

// "C:" or "C|".
bool isWindowsDriveLetter(std::string_view text) {
  return text.size() == 2 && isAsciiAlpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view text) {
  return text.size() == 2 && isAsciiAlpha(text[0]) && text[1] == ':';
}
// A drive letter followed by the end or by one of "/", "\", "?" and "#".
bool startsWithWindowsDriveLetter(std::string_view text) {
  // "C:" and "C|/x" pass; "C:x" does not, as its third character continues a name.
  if (text.size() < 2 || !isWindowsDriveLetter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  char c = text[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The escaped spellings must be compared too, because the path state leaves "%" as written and
// "%2e" arrives here undecoded.
bool isSingleDotSegment(std::string_view s) {
  return s == "." || equalsIgnoringAsciiCase(s, "%2e");
}
bool isDoubleDotSegment(std::string_view s) {
  return s == ".." || equalsIgnoringAsciiCase(s, ".%2e") || equalsIgnoringAsciiCase(s, "%2e.") ||
         equalsIgnoringAsciiCase(s, "%2e%2e");
}

// Without the cast, bytes above 0x7F would be negative where char is signed, and UTF-8 text would
// be trimmed from the ends.
bool isC0ControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The input as the parser reads it: without leading and trailing C0 controls and spaces,
// and without any tab or newline.
std::string cleanInput(std::string_view input) {
  while (!input.empty() && isC0ControlOrSpace(input.front())) input.remove_prefix(1);
  while (!input.empty() && isC0ControlOrSpace(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Drops the last segment. In a file address a lone drive letter stays: ["C:", "a"] becomes ["C:"],
// which shortens no further. An empty path stays empty, so ".." cannot climb above the root.
void shortenPath(UrlRecord& url) {
  if (url.scheme == "file" && url.path.size() == 1 && isNormalizedWindowsDriveLetter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Serves one parse: `run` moves `url_` out at its end. The base is borrowed, may be null, and must
// outlive the parser.
class Parser {
 public:
  Parser(std::string input, const UrlRecord* base) : input_(std::move(input)), base_(base) {}

  std::optional<UrlRecord> run();

 private:
  // The cast keeps byte 0xFF from turning into -1, which is `kEnd`, where char is signed.
  int at(size_t i) const {
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEnd;
  }
  // What follows the current code point.
  std::string_view remaining() const {
    // The check is needed at the end of the input, where `substr` would throw for a start beyond
    // the size.
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1)
                                        : std::string_view();
  }
  // Depends on the scheme, so a state must set `url_.scheme` before it calls this or `isSlash`.
  bool special() const { return url_.isSpecial(); }
  // "/" always ends a part; "\" does too in special schemes.
  bool isSlash(int c) const { return c == '/' || (c == '\\' && special()); }
  // Cancels the loop's ++, so that the next step sees the same position in the new state. At the
  // end of the input it also keeps the loop from stopping.
  void back() { --pointer_; }
  // At a '?' or '#': begins the empty query or fragment and goes to its state. False for any
  // other code point, which the caller's state then takes.
  bool startQueryOrFragment(int c) {
    if (c == '?') {
      // Set to an empty string rather than left as none, because the query state dereferences it.
      url_.query = "";
      state_ = State::query;
      return true;
    }
    if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
      return true;
    }
    return false;
  }  // wraps to SIZE_MAX at 0, and the loop's ++ brings it back

  void copyAuthority(const UrlRecord& from) {
    url_.username = from.username;
    url_.password = from.password;
    url_.host = from.host;
    url_.port = from.port;
  }

  // Each step returns false when the input is not an address.
  bool step(int c);

  std::string input_;
  const UrlRecord* base_;
  UrlRecord url_;
  State state_ = State::schemeStart;
  size_t pointer_ = 0;
  // Raw bytes of the current part, except in the scheme state, which lower-cases them, and the
  // path state, which percent-encodes them.
  std::string buffer_;
  bool atSignSeen_ = false;
  // Keeps the colons of "[::1]:80" from ending the host before the "]".
  bool insideBrackets_ = false;
  bool passwordTokenSeen_ = false;
};

std::optional<UrlRecord> Parser::run() {
  for (pointer_ = 0;; ++pointer_) {
    if (!step(at(pointer_))) return std::nullopt;
    // The loop reads one position past the end (the end-of-file code point) and stops there,
    // unless the step went back to read something again.
    if (pointer_ == input_.size()) break;
  }
  return std::move(url_);
}

// Handles one byte, or `kEnd`, in the current state. The byte counts as consumed unless the state
// moves `pointer_` back.
bool Parser::step(int c) {
  switch (state_) {
    case State::schemeStart:
      if (isAsciiAlpha(c)) {
        buffer_ += lowerAscii(static_cast<char>(c));
        state_ = State::scheme;
      } else {
        state_ = State::noScheme;
        back();
      }
      return true;

    case State::scheme:
      if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += lowerAscii(static_cast<char>(c));
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::specialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::specialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::pathOrAuthority;
          // Skips the first "/", so the next state judges the byte after it: a second "/" begins
          // an authority, anything else a path.
          ++pointer_;
        } else {
          url_.hasOpaquePath = true;
          state_ = State::opaquePath;
        }
      } else {
        // Not a scheme after all: read the whole input again as a relative reference.
        buffer_.clear();
        state_ = State::noScheme;
        // The loop's ++ wraps this to 0. It also differs from the input's size, so the restart
        // works when the scheme state ran into the end.
        pointer_ = SIZE_MAX;
      }
      return true;

    case State::noScheme:
      // A base with an opaque path has no segments to resolve against, so only a fragment may be
      // added: "#x" against "mailto:a" gives "mailto:a#x".
      if (!base_ || (base_->hasOpaquePath && c != '#')) return false;
      if (base_->hasOpaquePath) {
        url_.scheme = base_->scheme;
        url_.hasOpaquePath = true;
        url_.opaquePath = base_->opaquePath;
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::fragment;
      } else {
        state_ = base_->scheme != "file" ? State::relative : State::file;
        back();
      }
      return true;

    case State::specialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::specialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        back();
      }
      return true;

    case State::pathOrAuthority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        back();
      }
      return true;

    case State::relative:
      url_.scheme = base_->scheme;
      if (isSlash(c)) {
        state_ = State::relativeSlash;
      } else {
        copyAuthority(*base_);
        url_.path = base_->path;
        url_.query = base_->query;
        // An empty reference keeps the base's path and query, "?x" replaces the query, and "#x"
        // keeps both. Anything else replaces the last segment: "c" against "/a/b" gives "/a/c".
        if (!startQueryOrFragment(c) && c != kEnd) {
          url_.query.reset();
          shortenPath(url_);
          state_ = State::path;
          back();
        }
      }
      return true;

    case State::relativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::specialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        // A single slash keeps the base's authority but not its path, so `url_.path` starts out
        // empty.
        copyAuthority(*base_);
        state_ = State::path;
        back();
      }
      return true;

    case State::specialAuthoritySlashes:
      state_ = State::specialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        back();
      }
      return true;

    case State::specialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        back();
      }
      return true;

    case State::authority:
      if (c == '@') {
        // Only the last "@" ends the user information; earlier ones belong to it.
        if (atSignSeen_) {
          (passwordTokenSeen_ ? url_.password : url_.username) += "%40";
        }
        atSignSeen_ = true;
        // The first ":" parts the name from the password; later ones are encoded. "a:b:c@h" gives
        // the name "a" and the password "b%3Ac".
        for (char b : buffer_) {
          if (b == ':' && !passwordTokenSeen_) {
            passwordTokenSeen_ = true;
            continue;
          }
          appendPercentEncoded(passwordTokenSeen_ ? url_.password : url_.username,
                               static_cast<unsigned char>(b), PercentEncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (c == kEnd || isSlash(c) || c == '?' || c == '#') {
        if (atSignSeen_ && buffer_.empty()) return false;
        // The text since the last "@" is the host and port: read it again in the host state.
        pointer_ -= buffer_.size() + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::host:
      if (c == ':' && !insideBrackets_) {
        if (buffer_.empty()) return false;
        url_.host = parseHost(buffer_, !special());
        if (!url_.host) return false;
        buffer_.clear();
        state_ = State::port;
      } else if (c == kEnd || isSlash(c) || c == '?' || c == '#') {
        back();
        if (special() && buffer_.empty()) return false;
        url_.host = parseHost(buffer_, !special());
        if (!url_.host) return false;
        buffer_.clear();
        state_ = State::pathStart;
      } else {
        if (c == '[') insideBrackets_ = true;
        if (c == ']') insideBrackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::port:
      if (isAsciiDigit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEnd || isSlash(c) || c == '?' || c == '#') {
        if (!buffer_.empty()) {
          long port = 0;
          for (char d : buffer_) {
            port = port * 10 + (d - '0');
            // Checked after each digit, so the number cannot overflow however many digits follow.
            if (port > 65535) return false;
          }
          // The scheme's default port is stored as none, so both spellings of an address give the
          // same record.
          if (defaultPort(url_.scheme) == static_cast<int>(port)) {
            url_.port.reset();
          } else {
            url_.port = static_cast<int>(port);
          }
          buffer_.clear();
        }
        state_ = State::pathStart;
        back();
      } else {
        return false;
      }
      return true;

    case State::file:
      url_.scheme = "file";
      url_.host = "";
      if (c == '/' || c == '\\') {
        state_ = State::fileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (!startQueryOrFragment(c) && c != kEnd) {
          url_.query.reset();
          if (!startsWithWindowsDriveLetter(std::string_view(input_).substr(pointer_))) {
            shortenPath(url_);
          } else {
            url_.path.clear();
          }
          state_ = State::path;
          back();
        }
      } else {
        state_ = State::path;
        back();
      }
      return true;

    case State::fileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::fileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          if (!startsWithWindowsDriveLetter(std::string_view(input_).substr(pointer_)) &&
              !base_->path.empty() && isNormalizedWindowsDriveLetter(base_->path[0])) {
            url_.path.push_back(base_->path[0]);
          }
        }
        state_ = State::path;
        back();
      }
      return true;

    case State::fileHost:
      if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
        back();
        if (isWindowsDriveLetter(buffer_)) {
          // "file://C:/x": the drive letter is the path's start, not a host; the buffer is
          // kept for the path state.
          state_ = State::path;
        } else if (buffer_.empty()) {
          url_.host = "";
          state_ = State::pathStart;
        } else {
          url_.host = parseHost(buffer_, !special());
          if (!url_.host) return false;
          if (*url_.host == "localhost") url_.host = "";
          buffer_.clear();
          state_ = State::pathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::pathStart:
      if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') back();
      } else if (!startQueryOrFragment(c) && c != kEnd) {
        state_ = State::path;
        if (c != '/') back();
      }
      return true;

    case State::path:
      if (c == kEnd || isSlash(c) || c == '?' || c == '#') {
        if (isDoubleDotSegment(buffer_)) {
          shortenPath(url_);
          // A final ".." or "." names a directory, and the empty segment keeps its closing slash:
          // "/a/b/.." gives "/a/".
          if (!isSlash(c)) url_.path.emplace_back();
        } else if (isSingleDotSegment(buffer_) && !isSlash(c)) {
          url_.path.emplace_back();
        } else if (!isSingleDotSegment(buffer_)) {
          // Only the first segment can be a drive letter; "C|" is stored as "C:", the form that
          // `shortenPath` recognises.
          if (url_.scheme == "file" && url_.path.empty() && isWindowsDriveLetter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path.push_back(std::move(buffer_));
        }
        buffer_.clear();
        // After a slash this does nothing, and the path state goes on with the next segment.
        startQueryOrFragment(c);
      } else {
        appendPercentEncoded(buffer_, static_cast<unsigned char>(c), PercentEncodeSet::path);
      }
      return true;

    case State::opaquePath:
      if (!startQueryOrFragment(c) && c != kEnd) {
        appendPercentEncoded(url_.opaquePath, static_cast<unsigned char>(c),
                             PercentEncodeSet::c0Control);
      }
      return true;

    case State::query:
      if (c == '#' || c == kEnd) {
        // The query is encoded in one go at its end; a "'" becomes "%27" only in special schemes.
        appendPercentEncoded(*url_.query, buffer_,
                             special() ? PercentEncodeSet::specialQuery : PercentEncodeSet::query);
        buffer_.clear();
        if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::fragment:
      if (c != kEnd) {
        appendPercentEncoded(*url_.fragment, static_cast<unsigned char>(c),
                             PercentEncodeSet::fragment);
      }
      return true;
  }
  return false;
}

}  // namespace

// Without a base, only input with its own scheme can succeed: "/a" gives none. The base's fragment
// is never taken over.
std::optional<UrlRecord> parseUrl(std::string_view input, const UrlRecord* base) {
  return Parser(cleanInput(input), base).run();
}

}  // namespace vexlor
