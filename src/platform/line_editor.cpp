#include "platform/line_editor.h"

#include <errno.h>
#include <histedit.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/text.h"
#include "platform/failures.h"
#include "platform/history_file.h"

namespace vexlor {
namespace {

FILE* openStream(int fd, const char* mode) {
  const int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  FILE* stream = ::fdopen(copy, mode);
  if (stream == nullptr) ::close(copy);
  return stream;
}

class EditLineEditor : public LineEditor {
 public:
  EditLineEditor(FILE* input, FILE* output, FILE* errors, const std::string& historyPath,
                 int errorFd)
      : input_(input), output_(output), errors_(errors), historyFile_(historyPath, errorFd) {
    HistEvent event;
    history_ = ::history_init();
    ::history(history_, &event, H_SETSIZE, static_cast<int>(kHistoryLimit));
    ::history(history_, &event, H_SETUNIQUE, 1);
    for (const std::string& line : historyFile_.load()) {
      ::history(history_, &event, H_ENTER, line.c_str());
    }

    editLine_ = ::el_init("vexlor", input_, output_, errors_);
    ::el_set(editLine_, EL_CLIENTDATA, this);
    ::el_set(editLine_, EL_EDITOR, "emacs");
    ::el_set(editLine_, EL_PROMPT, &promptOf);
    ::el_set(editLine_, EL_HIST, ::history, history_);
    // The library's own handlers put the terminal back before a signal ends the program, and
    // redraw the line after a suspended run goes on or the window changes size.
    ::el_set(editLine_, EL_SIGNAL, 1);
    // While a line is edited the terminal sends no signals for keys: Ctrl-C drops the line, as
    // shells do, and Ctrl-Z suspends the program through the library's handlers, which put the
    // terminal back first. Everywhere else Ctrl-C still ends the program.
    ::el_set(editLine_, EL_SETTY, "-d", "-isig", nullptr);
    // Functions are added through the wide interface: the narrow one makes copies of their
    // names that the library never frees.
    ::el_wset(editLine_, EL_ADDFN, L"vexlor-drop-line", L"Drop the line and prompt again",
              &dropLine);
    ::el_set(editLine_, EL_BIND, "^C", "vexlor-drop-line", nullptr);
    ::el_wset(editLine_, EL_ADDFN, L"vexlor-suspend", L"Suspend the program", &suspend);
    ::el_set(editLine_, EL_BIND, "^Z", "vexlor-suspend", nullptr);
    ::el_set(editLine_, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  }

  ~EditLineEditor() override {
    ::el_end(editLine_);
    ::history_end(history_);
    std::fclose(input_);
    std::fclose(output_);
    std::fclose(errors_);
  }

  std::optional<std::string> readLine(std::string_view prompt) override {
    prompt_ = prompt;
    for (;;) {
      dropped_ = false;
      int count = 0;
      const char* line = ::el_gets(editLine_, &count);
      if (dropped_) continue;
      if (line == nullptr || count <= 0) {
        if (count < 0) throw EInOutError(asciiText("I/O error " + std::to_string(errno)));
        // The next output starts on a line of its own, not after the prompt.
        std::fputs("\n", output_);
        std::fflush(output_);
        return std::nullopt;
      }
      std::string text(line, static_cast<size_t>(count));
      if (!text.empty() && text.back() == '\n') text.pop_back();
      remember(text);
      return text;
    }
  }

 private:
  static char* promptOf(EditLine* editLine) {
    return const_cast<char*>(self(editLine).prompt_.c_str());
  }

  static EditLineEditor& self(EditLine* editLine) {
    void* data = nullptr;
    ::el_get(editLine, EL_CLIENTDATA, &data);
    return *static_cast<EditLineEditor*>(data);
  }

  // Ctrl-C: the line, marked as dropped, ends as if Enter was pressed at its end, so that it
  // stays on the screen and the prompt comes again below it.
  static unsigned char dropLine(EditLine* editLine, int) {
    self(editLine).dropped_ = true;
    const LineInfo* line = ::el_line(editLine);
    ::el_cursor(editLine, static_cast<int>(line->lastchar - line->cursor));
    ::el_insertstr(editLine, "^C");
    ::el_push(editLine, "\n");
    return CC_REFRESH;
  }

  static unsigned char suspend(EditLine*, int) {
    ::raise(SIGTSTP);
    return CC_REDISPLAY;
  }

  void remember(const std::string& line) {
    bool blank = true;
    for (char c : line) blank = blank && static_cast<unsigned char>(c) <= 32;
    if (blank) return;
    HistEvent event;
    ::history(history_, &event, H_ENTER, line.c_str());
    historyFile_.add(line);
  }

  FILE* input_;
  FILE* output_;
  FILE* errors_;
  HistoryFile historyFile_;
  History* history_ = nullptr;
  EditLine* editLine_ = nullptr;
  std::string prompt_;
  bool dropped_ = false;
};

}  // namespace

std::unique_ptr<LineEditor> createLineEditorIfTerminal(int inputFd, int outputFd, int errorFd,
                                                       const std::string& historyPath) {
  if (!::isatty(inputFd) || !::isatty(outputFd)) return nullptr;
  FILE* input = openStream(inputFd, "r");
  FILE* output = openStream(outputFd, "w");
  FILE* errors = openStream(errorFd, "w");
  if (input == nullptr || output == nullptr || errors == nullptr) {
    for (FILE* stream : {input, output, errors}) {
      if (stream != nullptr) std::fclose(stream);
    }
    return nullptr;
  }
  return std::make_unique<EditLineEditor>(input, output, errors, historyPath, errorFd);
}

}  // namespace vexlor
