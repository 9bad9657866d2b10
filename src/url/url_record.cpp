#include "url/url_record.h"

namespace vexlor {

bool isSpecialScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<int> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool UrlRecord::isSpecial() const { return isSpecialScheme(scheme); }

std::string UrlRecord::serialize() const {
  // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about a literal added to
  // a temporary string.
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  if (hasOpaquePath) {
    out += opaquePath;
  } else {
    // Without a host, a path whose first segment is empty would read back as "//host": the
    // "/." keeps it a path.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const std::string& segment : path) {
      out += '/';
      out += segment;
    }
  }
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

}  // namespace vexlor
