#include "term/console.h"

#include <errno.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "base/locale_text.h"
#include "base/text.h"
#include "term/line_editor.h"
#include "term/term_failures.h"

namespace vexlor {
namespace {

// UTF-16 to UTF-8 where an unpaired surrogate, which is no character, is written as "?".
std::string textToUtf8ForOutput(std::u16string_view text) {
  bool hasLoneSurrogate = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      hasLoneSurrogate = true;
      break;
    }
  }
  if (!hasLoneSurrogate) return utf16ToUtf8(text);
  std::u16string copy(text);
  for (size_t i = 0; i < copy.size(); ++i) {
    const char16_t c = copy[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < copy.size() && copy[i + 1] >= 0xDC00 &&
        copy[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      copy[i] = u'?';
    }
  }
  return utf16ToUtf8(copy);
}

// A terminal of an 8-bit character set takes the bytes 0x80 to 0x9F as the C1 controls (0x9B
// starts a control sequence as ESC [ does), whatever character the set gives them: in KOI8-R
// they are box-drawing signs, "°" and "²", in CP1251 letters such as "ќ" and "њ". The text was
// cleared of controls before it was converted, so a character that converts to one such byte
// is written as "?". In a multi-byte set such a byte inside a longer character is left alone:
// there it is no control.
void hideEightBitControls(std::string& bytes) {
  const auto isC1 = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0x9F;
  };
  if (std::none_of(bytes.begin(), bytes.end(), isC1)) return;
  std::mbstate_t state{};
  for (size_t i = 0; i < bytes.size();) {
    size_t length = std::mbrlen(bytes.data() + i, bytes.size() - i, &state);
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
      state = std::mbstate_t{};
      length = 1;
    } else if (length == 0) {
      length = 1;  // the NUL character
    }
    if (length == 1 && isC1(bytes[i])) bytes[i] = '?';
    i += length;
  }
}

std::string textToLocaleBytes(std::u16string_view text) {
  std::string utf8 = textToUtf8ForOutput(text);
  if (localeIsUtf8()) return utf8;
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return utf8;
  std::string bytes = utf8ToLocaleBytes(utf8);
  hideEightBitControls(bytes);
  return bytes;
}

class TerminalConsole : public Console {
 public:
  TerminalConsole(int inputFd, int outputFd, std::unique_ptr<LineEditor> editor)
      : inputFd_(inputFd), outputFd_(outputFd), editor_(std::move(editor)) {}

  void write(std::u16string_view text) override {
    writeAllBytes(outputFd_, textToLocaleBytes(text));
  }

  std::u16string readLine() override {
    if (ended_) return {};
    size_t scanned = start_;
    for (;;) {
      for (size_t i = scanned; i < buffer_.size(); ++i) {
        const char c = buffer_[i];
        if (c == '\n') {
          std::u16string line = decode(std::string_view(buffer_).substr(start_, i - start_));
          start_ = i + 1;
          return line;
        }
        if (c == '\x1a') {
          // The end-of-file character ends input for good; what follows it is never read.
          ended_ = true;
          std::u16string line = decode(std::string_view(buffer_).substr(start_, i - start_));
          buffer_.clear();
          return line;
        }
      }
      // Drop the lines already given back before the buffer grows, so that reading many short
      // lines costs time in proportion to their bytes.
      buffer_.erase(0, start_);
      start_ = 0;
      scanned = buffer_.size();
      char chunk[65536];
      ssize_t n;
      do {
        n = ::read(inputFd_, chunk, sizeof chunk);
      } while (n < 0 && errno == EINTR);
      if (n < 0) raiseInOutError(errno);
      if (n == 0) {
        ended_ = true;
        std::u16string line = decode(buffer_);
        buffer_.clear();
        return line;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::u16string readLineAfterPrompt(std::u16string_view prompt) override {
    if (!editor_) return Console::readLineAfterPrompt(prompt);
    if (ended_) return {};
    std::optional<std::string> line = editor_->readLine(textToLocaleBytes(prompt));
    if (!line) {
      ended_ = true;
      return {};
    }
    return localeBytesToText(*line);
  }

  bool inputEnded() const override { return ended_; }

  void sleepMilliseconds(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  // A line's bytes to text; every CR is dropped (a CR before LF belongs to the line end, and a
  // lone CR is dropped as well).
  static std::u16string decode(std::string_view bytes) {
    std::string withoutCr;
    withoutCr.reserve(bytes.size());
    for (char c : bytes) {
      if (c != '\r') withoutCr.push_back(c);
    }
    return localeBytesToText(withoutCr);
  }

  int inputFd_;
  int outputFd_;
  std::unique_ptr<LineEditor> editor_;
  std::string buffer_;
  size_t start_ = 0;  // where the next line begins in buffer_
  bool ended_ = false;
};

}  // namespace

void writeAllBytes(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      raiseInOutError(errno);
    }
    done += static_cast<size_t>(n);
  }
}

std::unique_ptr<Console> createTerminalConsole(int inputFd, int outputFd,
                                               std::unique_ptr<LineEditor> editor) {
  return std::make_unique<TerminalConsole>(inputFd, outputFd, std::move(editor));
}

}  // namespace vexlor
