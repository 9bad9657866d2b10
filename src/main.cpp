// Program entry: runs the target loop inside the one catch-all handler, prints the error line
// of a failure that ends the run, and sets the exit code.
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/locale_text.h"
#include "base/page_limit.h"
#include "base/text.h"
#include "http/host_pool.h"
#include "http/http_client.h"
#include "http/transfer_observer.h"
#include "term/console.h"
#include "term/history_file.h"
#include "term/line_editor.h"
#include "term/progress.h"
#include "term/term_failures.h"
#include "u_main.h"
#include "url/robots.h"

#ifndef VEXLOR_READ_TIMEOUT_MS
#define VEXLOR_READ_TIMEOUT_MS 30000
#endif
#ifndef VEXLOR_MAX_PAGE_LENGTH
#define VEXLOR_MAX_PAGE_LENGTH vexlor::kMaxPageLength
#endif

namespace {

// Last resort when even the error line cannot be written: a short report on standard error.
void reportOnStandardError(const std::string& what) {
  std::fprintf(stderr, "vexlor: %s\n", what.c_str());
  std::fflush(stderr);
}

// An argument as a notice on standard error shows it: as given, its control bytes as "?", so
// that an argument cannot drive the terminal.
std::string shownArgument(const char* argument) {
  std::string shown(argument);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

std::string describe(const vexlor::Exception& failure) {
  return vexlor::utf16ToUtf8(std::u16string(failure.kindName()) + u": " + failure.message());
}

#ifdef VEXLOR_NO_PAUSES
// The test build's console: the real one without its pauses (the closing pause and the
// listing's), so that the end-to-end tests do not wait on them. What it reads and writes is the
// same, byte for byte.
class UnpausedConsole : public vexlor::Console {
 public:
  explicit UnpausedConsole(std::unique_ptr<vexlor::Console> console)
      : console_(std::move(console)) {}
  void write(std::u16string_view text) override { console_->write(text); }
  std::u16string readLine() override { return console_->readLine(); }
  std::u16string readLineAfterPrompt(std::u16string_view prompt) override {
    return console_->readLineAfterPrompt(prompt);
  }
  bool inputEnded() const override { return console_->inputEnded(); }
  void sleepMilliseconds(int) override {}

 private:
  std::unique_ptr<vexlor::Console> console_;
};
#endif

// The status line hears of a fetch's bytes as the HTTP client's transfer observer.
class ProgressOfTransfer : public vexlor::TransferObserver {
 public:
  explicit ProgressOfTransfer(vexlor::Progress& progress) : progress_(progress) {}
  void transferred(uint64_t received, uint64_t expected) override {
    progress_.transferred(received, expected);
  }

 private:
  vexlor::Progress& progress_;
};

}  // namespace

int main(int argc, char** argv) {
  // The program's signals are decided here. A closed pipe or socket must be a failed write (an
  // error line, exit code 1), not a silent death. SIGINT keeps its default, which ends the
  // program: the status line, while it lives, erases itself first and then restores the
  // handler it found, and the line editor's library handles it only while a line is typed.
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_ALL, "");
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(vexlor::localeBytesToText(argv[i]));
  vexlor::initModule(std::move(arguments), nullptr);
  // A switch's value that cannot be read ends the run before anything is written or fetched.
  if (const std::optional<vexlor::UsageError> usage = vexlor::commandLineUsageError()) {
    std::fprintf(stderr, "vexlor: %s: %s\n", shownArgument(argv[usage->argument + 1]).c_str(),
                 usage->rule.c_str());
    vexlor::finishModule();
    return 1;
  }
  // With the JSON report standard output carries its lines alone; the prompt, the help screen
  // and line editing move to standard error.
  const bool json = vexlor::commandLineHoldsSwitch(u'j');
  const int textFd = json ? 2 : 1;
  // Line editing and the status line are for a person at a terminal; with input or output
  // redirected, reading and writing stay byte for byte as they are without them.
  std::unique_ptr<vexlor::Console> console = vexlor::createTerminalConsole(
      0, textFd, vexlor::createLineEditorIfTerminal(0, textFd, 2, vexlor::historyFilePath()));
#ifdef VEXLOR_NO_PAUSES
  console = std::make_unique<UnpausedConsole>(std::move(console));
#endif
  const std::unique_ptr<vexlor::Progress> progress = vexlor::createStatusLineIfTerminal(2);
  vexlor::platform.console = console.get();
  vexlor::platform.inputIsTerminal = isatty(0) != 0;
  std::optional<termios> terminalMode;
  if (vexlor::platform.inputIsTerminal && json) {
    termios mode{};
    if (tcgetattr(0, &mode) == 0) terminalMode = mode;
  }
  vexlor::platform.outputIsTerminal = isatty(1) != 0;
  for (const size_t index : vexlor::ignoredArguments()) {
    std::fprintf(stderr, "vexlor: ignored argument: %s\n", shownArgument(argv[index + 1]).c_str());
  }
  std::fflush(stderr);
  vexlor::platform.progress = progress.get();
  std::optional<ProgressOfTransfer> transfer;
  if (progress) transfer.emplace(*progress);
  vexlor::platform.createHttpClient = [observer = transfer ? &*transfer : nullptr,
                                       timeLimit = vexlor::fetchTimeLimit(),
                                       userAgent = vexlor::userAgent()] {
    return vexlor::createIdHttp(VEXLOR_READ_TIMEOUT_MS, VEXLOR_MAX_PAGE_LENGTH, observer,
                                vexlor::kRedirectBodyWaitMilliseconds, timeLimit, userAgent);
  };
  // The JSON report's run shares one pool of connections among its clients: kept alive for
  // the next page of the same origin, at most --per-host of them to one host at a time, the
  // starts of requests to a host --delay apart. It outlives every client of the run.
  std::shared_ptr<vexlor::HostPool> pool;
  if (json) {
    const vexlor::JsonRunSettings run = vexlor::jsonRunSettings();
    vexlor::HostPoolSettings hosts;
    hosts.perHost = run.hosts.perHost;
    hosts.delay = run.hosts.delay;
    pool = vexlor::createHostPool(hosts);
    // The clients are made on the run's worker threads: the status line hears of the bytes
    // only while one target is fetched at a time.
    vexlor::platform.createJsonClient =
        [observer = transfer && run.parallel == 1 ? &*transfer : nullptr,
         timeLimit = vexlor::fetchTimeLimit(), userAgent = vexlor::userAgent(),
         pool = pool.get()](const vexlor::PerHostSettings&) {
          return vexlor::createIdHttp(VEXLOR_READ_TIMEOUT_MS, VEXLOR_MAX_PAGE_LENGTH, observer,
                                      vexlor::kRedirectBodyWaitMilliseconds, timeLimit, userAgent,
                                      pool);
        };
    // A robots.txt is read as far as its bound: a longer one is no page of the run.
    vexlor::platform.createRobotsClient = [timeLimit = vexlor::fetchTimeLimit(),
                                           userAgent = vexlor::userAgent(), pool = pool.get()] {
      // The rules are read from the first kRobotsMaxBytes of a longer file too; a file past
      // kRobotsMaxFetched is not read at all.
      return vexlor::createIdHttp(VEXLOR_READ_TIMEOUT_MS, vexlor::kRobotsMaxFetched, nullptr,
                                  vexlor::kRedirectBodyWaitMilliseconds, timeLimit, userAgent,
                                  pool);
    };
  }
  // A long line of the JSON report goes to standard output in pieces as it is made.
  vexlor::platform.writeReportPiece = [](std::string_view bytes) {
    vexlor::writeAllBytes(1, bytes);
  };
  // A crawl's summary goes to standard error whatever it is.
  vexlor::platform.writeRunSummary = [](std::string_view line) {
    std::fprintf(stderr, "vexlor: %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
  if (isatty(2)) {
    vexlor::platform.terminalHint = [](std::string_view line) {
      std::fprintf(stderr, "vexlor: %.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stderr);
    };
  }

  // 0 after a normal end; 1 when a failure ended the run, so that scripts can tell; with the
  // JSON report, 2 when the run ended normally but a fetch of it failed.
  int exitCode = 0;
  try {
    vexlor::runTargetLoop();
    if (json && vexlor::fetchFailedInRun()) exitCode = 2;
  } catch (const vexlor::Exception& failure) {
    exitCode = 1;
    // A reader of the output that has gone (`vexlor host | head -3`) wants no message.
    if (!vexlor::isClosedPipe(failure)) {
      try {
        vexlor::writeErrorLine(failure);
      } catch (const vexlor::Exception& second) {
        reportOnStandardError("the error line could not be written (" + describe(second) +
                              "); the run ended with " + describe(failure));
      }
    }
  } catch (const std::exception& failure) {
    exitCode = 1;
    reportOnStandardError(std::string("internal failure: ") + failure.what());
  }
  // Workers still in the middle of a fetch when a failure stopped the run are not waited for:
  // the process ends with them, before anything of the program is torn down under them.
  if (vexlor::jsonRunLeftWorkersRunning()) {
    // The prompt's line editor may be among them, the terminal in its mode: it gets back the
    // mode it had at the start.
    if (terminalMode) tcsetattr(0, TCSANOW, &*terminalMode);
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  vexlor::finishModule();
  return exitCode;
}
