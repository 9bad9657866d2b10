// Resolves references against bases for differential checks: each input line holds the
// reference and the base in hex-encoded UTF-8, separated by one space (an empty base: nothing
// after the space). Each output line is the href, or "!" when the reference does not resolve.
// Hex keeps every byte (newlines, NUL, invalid UTF-8) intact through the line-based exchange.
// With --domains, each line is one hex-encoded domain instead, and the output its ASCII form
// (domainToAscii, the IDNA step alone) or "!", so that a check can tell IDNA differences apart.
#include <iostream>
#include <optional>
#include <string>

#include "url/url_host.h"
#include "url/url_resolution.h"

namespace {

std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  bool domains = argc > 1 && std::string_view(argv[1]) == "--domains";
  std::string line;
  while (std::getline(std::cin, line)) {
    if (domains) {
      std::optional<std::string> domain = fromHex(line);
      std::optional<std::string> ascii = domain ? vexlor::domainToAscii(*domain) : std::nullopt;
      std::cout << (ascii ? *ascii : "!") << "\n";
      continue;
    }
    size_t space = line.find(' ');
    std::optional<std::string> input = fromHex(line.substr(0, space));
    std::optional<std::string> base =
        fromHex(space == std::string::npos ? std::string() : line.substr(space + 1));
    if (!input || !base) {
      std::cerr << "url_resolve: not a pair of hex strings: " << line << "\n";
      return 2;
    }
    std::optional<std::string> href = vexlor::resolveUrl(*input, *base);
    std::cout << (href ? *href : "!") << "\n";
  }
  return 0;
}
