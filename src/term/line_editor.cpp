#include "term/line_editor.h"

#include <errno.h>
#include <histedit.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/text.h"
#include "term/history_file.h"
#include "term/term_failures.h"

namespace vexlor {
namespace {

// What the library hands out, each freed by its own call.
struct StreamClose {
  void operator()(FILE* stream) const noexcept { std::fclose(stream); }
};
struct HistoryEnd {
  void operator()(History* history) const noexcept { ::history_end(history); }
};
struct EditLineEnd {
  void operator()(EditLine* editLine) const noexcept { ::el_end(editLine); }
};
using Stream = std::unique_ptr<FILE, StreamClose>;

Stream openStream(int fd, const char* mode) {
  const int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  Stream stream(::fdopen(copy, mode));
  if (!stream) ::close(copy);
  return stream;
}

class EditLineEditor : public LineEditor {
 public:
  // Takes the three streams. `ready()` tells whether the library could be set up.
  EditLineEditor(Stream input, Stream output, Stream errors, const std::string& historyPath,
                 int errorFd)
      : input_(std::move(input)),
        output_(std::move(output)),
        errors_(std::move(errors)),
        historyFile_(historyPath, errorFd) {
    history_.reset(::history_init());
    if (!history_) return;
    HistEvent event;
    ::history(history_.get(), &event, H_SETSIZE, static_cast<int>(kHistoryLimit));
    ::history(history_.get(), &event, H_SETUNIQUE, 1);
    for (const std::string& line : historyFile_.load()) {
      ::history(history_.get(), &event, H_ENTER, line.c_str());
    }

    editLine_.reset(::el_init("vexlor", input_.get(), output_.get(), errors_.get()));
    if (!editLine_) return;
    EditLine* editLine = editLine_.get();
    ::el_set(editLine, EL_CLIENTDATA, this);
    ::el_set(editLine, EL_EDITOR, "emacs");
    ::el_set(editLine, EL_PROMPT, &promptOf);
    ::el_set(editLine, EL_HIST, ::history, history_.get());
    // The library's own handlers put the terminal back before a signal ends the program, and
    // redraw the line after a suspended run goes on or the window changes size.
    ::el_set(editLine, EL_SIGNAL, 1);
    // While a line is edited the terminal sends no signals for keys: Ctrl-C drops the line, as
    // shells do, and Ctrl-Z suspends the program through the library's handlers, which put the
    // terminal back first. Everywhere else Ctrl-C still ends the program.
    ::el_set(editLine, EL_SETTY, "-d", "-isig", nullptr);
    // Functions are added through the wide interface: the narrow one makes copies of their
    // names that the library never frees.
    ::el_wset(editLine, EL_ADDFN, L"vexlor-drop-line", L"Drop the line and prompt again",
              &dropLine);
    ::el_set(editLine, EL_BIND, "^C", "vexlor-drop-line", nullptr);
    ::el_wset(editLine, EL_ADDFN, L"vexlor-suspend", L"Suspend the program", &suspend);
    ::el_set(editLine, EL_BIND, "^Z", "vexlor-suspend", nullptr);
    ::el_set(editLine, EL_BIND, "^R", "em-inc-search-prev", nullptr);
  }

  EditLineEditor(const EditLineEditor&) = delete;
  EditLineEditor& operator=(const EditLineEditor&) = delete;

  bool ready() const { return editLine_ != nullptr; }

  std::optional<std::string> readLine(std::string_view prompt) override {
    prompt_ = prompt;
    for (;;) {
      dropped_ = false;
      int count = 0;
      const char* line = ::el_gets(editLine_.get(), &count);
      if (dropped_) continue;
      if (line == nullptr || count <= 0) {
        if (count < 0) raiseInOutError(errno);
        // The next output starts on a line of its own, not after the prompt.
        std::fputs("\n", output_.get());
        std::fflush(output_.get());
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
    ::history(history_.get(), &event, H_ENTER, line.c_str());
    historyFile_.add(line);
  }

  // Freed in the reverse order: the editor, then the history it reads, then the streams.
  Stream input_;
  Stream output_;
  Stream errors_;
  HistoryFile historyFile_;
  std::unique_ptr<History, HistoryEnd> history_;
  std::unique_ptr<EditLine, EditLineEnd> editLine_;
  std::string prompt_;
  bool dropped_ = false;
};

}  // namespace

std::unique_ptr<LineEditor> createLineEditorIfTerminal(int inputFd, int outputFd, int errorFd,
                                                       const std::string& historyPath) {
  if (!::isatty(inputFd) || !::isatty(outputFd)) return nullptr;
  Stream input = openStream(inputFd, "r");
  Stream output = openStream(outputFd, "w");
  Stream errors = openStream(errorFd, "w");
  if (!input || !output || !errors) return nullptr;
  auto editor = std::make_unique<EditLineEditor>(std::move(input), std::move(output),
                                                 std::move(errors), historyPath, errorFd);
  // A library that cannot be set up leaves the prompt as it is without a terminal.
  if (!editor->ready()) return nullptr;
  return editor;
}

}  // namespace vexlor
