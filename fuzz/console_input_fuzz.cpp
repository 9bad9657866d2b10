// The console's input decoding: arbitrary bytes on standard input, read line by line until the
// input ends, in the UTF-8 locale and in the C locale.
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/failures.h"
#include "term/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the locale, the rest is the input.
  std::setlocale(LC_ALL, (data[0] & 1) ? "C.UTF-8" : "C");
  const int input = memfd_create("console-input", 0);
  if (input < 0) std::abort();
  size_t written = 0;
  while (written < size - 1) {
    const ssize_t n = write(input, data + 1 + written, size - 1 - written);
    if (n <= 0) std::abort();
    written += static_cast<size_t>(n);
  }
  lseek(input, 0, SEEK_SET);
  {
    auto console = vexlor::createTerminalConsole(input, -1);
    size_t lines = 0;
    size_t units = 0;
    while (!console->inputEnded()) {
      const std::u16string line = console->readLine();
      units += line.size();
      for (char16_t c : line) {
        if (c == u'\n' || c == u'\r') std::abort();  // line ends never reach a line
      }
      // Every line read consumes at least its line end, so the count stays within the bytes.
      if (++lines > size + 1) std::abort();
    }
    if (!console->readLine().empty()) std::abort();  // after the end, only empty lines
    (void)units;
  }
  close(input);
  return 0;
}
