// Runs a program on a pseudo-terminal of its own, as a person at a terminal would: the test
// types bytes (keys, Ctrl-C, ...) and waits for what appears on the screen. Standard output or
// standard error may go to a file instead, to see what reaches them apart from the terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlor::testing {

struct TerminalOptions {
  std::vector<std::string> arguments;              // without the program's name
  std::map<std::string, std::string> environment;  // added to (or replacing) the current one
  std::optional<std::string> standardInputPath;    // a file instead of the terminal
  std::optional<std::string> standardOutputPath;   // a file instead of the terminal
  std::optional<std::string> standardErrorPath;    // a file instead of the terminal
};

class TerminalSession {
 public:
  // Starts `program` on a new 80-column terminal (TERM=xterm unless the environment says).
  TerminalSession(const std::string& program, const TerminalOptions& options);
  ~TerminalSession();  // kills the program if it still runs
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Sends bytes as typed keys.
  void type(std::string_view keys);
  // Waits until `text` appears on the terminal after the previous text waited for (at most
  // `limit`, a generous bound, not a timing); true when it did. The next wait looks after it.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits for `prompt` as `waitFor` does, then until the line editor has taken the terminal
  // (no longer line by line), so that keys typed next reach the editor and not the terminal's
  // own line handling, which the editor takes over only after drawing its prompt.
  bool waitForEditor(std::string_view prompt);
  // Waits for the program to end (killing it after `limit`); its exit code, or -1 when a signal
  // ended it (then `signalNumber` tells which).
  int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  int signalNumber() const { return signal_; }
  // Sends a signal to the program.
  void terminate(int signalNumber);
  // The terminal's modes as they are now (after the program's end: as it left them).
  termios modes() const;
  // All that appeared on the terminal so far.
  const std::string& screen() const { return screen_; }

 private:
  // Reads what the program wrote within `milliseconds`; false once the terminal is closed.
  bool readSome(int milliseconds);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
  size_t searchFrom_ = 0;
  bool exited_ = false;
  int exitCode_ = -1;
  int signal_ = 0;
};

}  // namespace vexlor::testing
