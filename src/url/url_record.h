// A parsed address, its parts as the URL parser leaves them, and its serialisation.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexlor {

struct UrlRecord {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  // The serialised host: a domain in ASCII, "a.b.c.d", "[v6]" or an opaque host; none for
  // addresses without an authority (mailto:, or a path such as "/x" with a non-special scheme).
  std::optional<std::string> host;
  std::optional<int> port;  // none when absent or the scheme's default
  // An opaque path (javascript:, data:, mailto:) is one string, kept in opaquePath; any other
  // path is a list of segments.
  bool hasOpaquePath = false;
  std::string opaquePath;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // "http", "https", "ws", "wss", "ftp" and "file": the schemes with an authority of their own
  // rules, a path always starting with "/" and backslashes read as slashes.
  bool isSpecial() const;
  // The href.
  std::string serialize() const;
};

bool isSpecialScheme(std::string_view scheme);
// The port a special scheme implies (80 for http), or none (file and non-special schemes).
std::optional<int> defaultPort(std::string_view scheme);

}  // namespace vexlor
