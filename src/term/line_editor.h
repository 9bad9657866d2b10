// Line editing at the prompt, for a person at a terminal: cursor keys, the usual Emacs keys,
// the history of typed lines (kept from one run to the next) and its search. The console uses
// it for prompted reads when standard input and standard output are both terminals.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexlor {

class LineEditor {
 public:
  LineEditor() = default;
  LineEditor(const LineEditor&) = delete;  // it owns a terminal's streams
  LineEditor& operator=(const LineEditor&) = delete;
  virtual ~LineEditor() = default;
  // Shows `prompt` (bytes in the locale's character set) and gives back the line as typed, in
  // the same character set and without its line end; nothing once input has ended (Ctrl-D on
  // an empty line). Ctrl-C drops the line being typed and shows the prompt again. A typed line
  // joins the history. Raises EInOutError when reading the terminal fails.
  virtual std::optional<std::string> readLine(std::string_view prompt) = 0;
};

// An editor on the terminals `inputFd` and `outputFd`, with its history in `historyPath`, when
// both are terminals; none otherwise, and then the editing library is not even set up.
// Failures of the history are told on `errorFd`, once.
std::unique_ptr<LineEditor> createLineEditorIfTerminal(int inputFd, int outputFd, int errorFd,
                                                       const std::string& historyPath);

}  // namespace vexlor
