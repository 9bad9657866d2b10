// The console: UTF-16 text to and from the terminal, with a status test after every read and
// write, and the thread's sleeps. The routines reach it only through `Console`, so a test or a
// fuzzer can hand them a console that writes to memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "term/line_editor.h"

namespace vexlor {

class Console {
 public:
  virtual ~Console() = default;
  // Writes the text at once (no buffering). Raises EInOutError "I/O error N" on failure.
  virtual void write(std::u16string_view text) = 0;
  // Reads one line, without its line end (LF or CR LF; a lone CR is dropped). Once input has
  // ended (end of file or the byte 26), gives back the rest before the end, then empty lines.
  // Raises EInOutError on a failed read.
  virtual std::u16string readLine() = 0;
  // Writes `prompt` and reads one line, as `write` and `readLine` do. A console for a person at
  // a terminal may let the line be edited instead; the text given back is the line as typed.
  virtual std::u16string readLineAfterPrompt(std::u16string_view prompt) {
    write(prompt);
    return readLine();
  }
  // True once a read has met the end of input; every later read gives an empty line.
  virtual bool inputEnded() const = 0;
  // Pauses the calling thread.
  virtual void sleepMilliseconds(int milliseconds) = 0;
};

// The real console on the process's standard input and output. Text is converted to and
// from the locale's character set (call setlocale first); a character that the set cannot
// hold is written as "?", and so is one that a set other than UTF-8 holds as a byte from 0x80
// to 0x9F, which a terminal takes for a control. With SIGPIPE ignored (the program's entry
// decides its signals), a closed pipe is an EInOutError (I/O error 32). With an `editor`, prompted
// reads go through it; other reads stay as they are.
std::unique_ptr<Console> createTerminalConsole(int inputFd = 0, int outputFd = 1,
                                               std::unique_ptr<LineEditor> editor = nullptr);

}  // namespace vexlor

namespace vexlor {

class Exception;

// Writes all of `bytes` to the file descriptor at once. Raises EInOutError "I/O error N".
void writeAllBytes(int fd, std::string_view bytes);

}  // namespace vexlor
