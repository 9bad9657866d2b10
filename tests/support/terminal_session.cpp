/*
 * Starts a program on a new pseudo-terminal and collects what it prints there in one growing
 * buffer, `screen_`. The waits are what read the terminal, through `readSome`, so between waits
 * `screen()` does not grow. `waitFor` moves `searchFrom_` past each match, which makes successive
 * waits follow the order of the output. Once `waitForExit` has reaped the program, `exited_` keeps
 * `terminate` and the destructor from signalling a process number that may belong to another
 * process.
 */
#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/process_runner.h"

namespace vexlor::testing {

using Clock = std::chrono::steady_clock;

TerminalSession::TerminalSession(const std::string& program, const TerminalOptions& options) {
  std::map<std::string, std::string> environment = options.environment;
  if (environment.count("TERM") == 0 && getenv("TERM") == nullptr) environment["TERM"] = "xterm";
  ChildCommand command(program, options.arguments, environment);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    if (options.standardInputPath) {
      const int in = open(options.standardInputPath->c_str(), O_RDONLY);
      dup2(in, 0);
    }
    if (options.standardOutputPath) {
      const int out = open(options.standardOutputPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
    }
    if (options.standardErrorPath) {
      const int err = open(options.standardErrorPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
    }
    // Ignored signals stay ignored across exec, so without these resets a parent ignoring SIGINT
    // would pass that on and a typed Ctrl-C could do nothing.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    command.exec();
  }
  // Without this, programs started later would inherit the master, and closing it here would no
  // longer hang up the terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

TerminalSession::~TerminalSession() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void TerminalSession::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

void TerminalSession::terminate(int signalNumber) {
  if (!exited_) kill(pid_, signalNumber);
}

termios TerminalSession::modes() const {
  termios modes{};
  tcgetattr(master_, &modes);
  return modes;
}

// True means only that the terminal is still open: a timeout and an interrupted call return it
// too, with nothing added.
bool TerminalSession::readSome(int milliseconds) {
  pollfd poller{master_, POLLIN, 0};
  const int ready = poll(&poller, 1, milliseconds);
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;  // EIO: every process has closed the terminal
  screen_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TerminalSession::waitFor(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // With "ab> cd> " on the screen, a wait for "> " matches at 2 and sets `searchFrom_` to 4; the
    // next one matches at 6.
    const size_t found = screen_.find(text, searchFrom_);
    if (found != std::string::npos) {
      searchFrom_ = found + text.size();
      return true;
    }
    if (Clock::now() >= deadline) return false;
    if (!readSome(50)) {
      if (screen_.find(text, searchFrom_) == std::string::npos) return false;
    }
  }
}

bool TerminalSession::waitForEditor(std::string_view prompt) {
  if (!waitFor(prompt)) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((modes().c_lflag & ICANON) != 0) {
    if (Clock::now() >= deadline) return false;
    // Paces the loop and keeps the prompt's remaining output flowing meanwhile.
    readSome(5);
  }
  return true;
}

int TerminalSession::waitForExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (!exited_) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      break;
    }
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exited_ = true;
      break;
    }
    // Keep draining the terminal, so that a program writing to it never blocks.
    if (!readSome(20)) usleep(10000);
  }
  // Output written just before the end may still sit in the terminal. The poll ends the loop when
  // nothing is left; the 16 MiB bound ends it if a surviving child keeps writing.
  while (readSome(0) && screen_.size() < (1u << 24)) {
    pollfd poller{master_, POLLIN, 0};
    if (poll(&poller, 1, 0) <= 0) break;
  }
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    signal_ = WTERMSIG(status);
  }
  return exitCode_;
}

}  // namespace vexlor::testing
