// What the bare-parse programs share: reading the page file, their own CPU time and the JSON
// text of the title they print.
#pragma once

#include <time.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

// Failures to open or read a page file surface as exceptions, CPU time is a clock reading to
// subtract from another, and title bytes become a quoted JSON string.
inline std::string readWholeFile(const char* path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) throw std::runtime_error(std::string("cannot open ") + path);
  std::string bytes;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
  // fread returns 0 at the end and on an error alike; without this check a partly read file would
  // pass as whole.
  if (std::ferror(file.get())) throw std::runtime_error(std::string("cannot read ") + path);
  return bytes;
}

inline double cpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

inline std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up don't compare below 0x20 and get escaped.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace bench
