/*
 * Starts a child with its standard streams on pipes, files or /dev/null, and drives it from a
 * single poll loop that feeds input and gathers both outputs together. Once both outputs are
 * closed, it waits for the child to exit, under the same deadline. ChildCommand prepares the
 * argument and environment arrays before the fork, leaving the child to redirect its streams and
 * exec.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vexlor::testing {

std::string vexlorBinary() { return VEXLOR_BINARY; }
std::string vexlorShortTimeoutBinary() { return VEXLOR_SHORT_TIMEOUT_BINARY; }
std::string vexlorShippedBinary() { return VEXLOR_SHIPPED_BINARY; }

ChildCommand::ChildCommand(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
    : program_(program) {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Inherited entries that the caller overrides are left out, so no name appears twice:
    // "PATH=/bin" is looked up as "PATH".
    if (environment.count(entry.substr(0, entry.find('='))) == 0)
      envStrings_.push_back(std::move(entry));
  }
  for (const auto& [name, value] : environment) envStrings_.push_back(name + "=" + value);
  argStrings_.push_back(program);
  argStrings_.insert(argStrings_.end(), arguments.begin(), arguments.end());
  // Pointers are taken only after both string vectors are complete; a later push_back could move
  // the strings and leave the pointers dangling.
  for (std::string& s : envStrings_) envp_.push_back(s.data());
  envp_.push_back(nullptr);
  for (std::string& s : argStrings_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
}

void ChildCommand::exec() {
  // execve does not search PATH, so the program must be given as a path.
  execve(program_.c_str(), argv_.data(), envp_.data());
  // _exit skips exit handlers and stdio flushing, which would otherwise repeat the parent's
  // buffered output.
  _exit(127);
}

ProcessResult runProcess(const std::string& program, const ProcessOptions& options) {
  // Writing to a child that has closed its input then fails with EPIPE instead of ending the test
  // process. The setting stays in force after the call.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec removes the child's spare pipe ends at execve, while the copies made by dup2
  // stay open. Without it the child would hold the writing end of its own input and not see its
  // end.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  ChildCommand command(program, options.arguments, options.environment);

  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A path takes precedence over closeStandardInputAtOnce when both are set.
    if (options.standardInputPath) {
      const int in = open(options.standardInputPath->c_str(), O_RDONLY);
      dup2(in, 0);
    } else if (options.closeStandardInputAtOnce) {
      const int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
    } else {
      dup2(inPipe[0], 0);
    }
    if (options.standardOutputPath) {
      const int out = open(options.standardOutputPath->c_str(), O_WRONLY);
      dup2(out, 1);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    // An ignored signal stays ignored across execve, so the default is restored for the program
    // under test.
    signal(SIGPIPE, SIG_DFL);
    if (options.addressSpaceLimit != 0) {
      // Set in the child, so the parent keeps its own limit; execve carries it over to the
      // program.
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    command.exec();
  }
  // The parent must drop the child's ends: while it held a writing end, reads from that pipe would
  // not reach end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  ProcessResult result;
  int inFd = inPipe[1];
  int outFd = outPipe[0];
  int errFd = errPipe[0];
  size_t inWritten = 0;
  if (options.closeStandardInputAtOnce || options.standardInputPath ||
      options.standardInput.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a large input could deadlock, with the child stuck on a full output pipe
    // that nobody is reading.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = started + options.timeout;
  while (outFd >= 0 || errFd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int count = 0;
    // Closed descriptors take no slot, so positions shift: with input closed, output is at index
    // 0. An index of -1 means not polled.
    int inIndex = -1, outIndex = -1, errIndex = -1;
    if (inFd >= 0) {
      fds[count] = {inFd, POLLOUT, 0};
      inIndex = count++;
    }
    if (outFd >= 0) {
      fds[count] = {outFd, POLLIN, 0};
      outIndex = count++;
    }
    if (errFd >= 0) {
      fds[count] = {errFd, POLLIN, 0};
      errIndex = count++;
    }
    const int waitMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    // An interrupted poll leaves the revents at their initial 0, so the branches below are skipped
    // and the loop tries again.
    if (poll(fds, count, waitMs > 100 ? 100 : waitMs) < 0 && errno != EINTR) break;
    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      const ssize_t n = write(inFd, options.standardInput.data() + inWritten,
                              options.standardInput.size() - inWritten);
      if (n > 0) inWritten += static_cast<size_t>(n);
      // An error other than a full pipe, such as EPIPE, counts the input as fully written, which
      // makes the next test close it.
      if (n < 0 && errno != EAGAIN) inWritten = options.standardInput.size();
      if (inWritten == options.standardInput.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    char buffer[65536];
    if (outIndex >= 0 && fds[outIndex].revents != 0) {
      const ssize_t n = read(outFd, buffer, sizeof buffer);
      if (n > 0) result.standardOutput.append(buffer, static_cast<size_t>(n));
      // The limit is checked after a whole read, so more can be kept than asked: a limit of 1 may
      // still collect up to 65536 bytes.
      if (n <= 0 || (options.closeStandardOutputAfter > 0 &&
                     result.standardOutput.size() >= options.closeStandardOutputAfter)) {
        close(outFd);
        outFd = -1;
      }
    }
    if (errIndex >= 0 && fds[errIndex].revents != 0) {
      const ssize_t n = read(errFd, buffer, sizeof buffer);
      if (n > 0) result.standardError.append(buffer, static_cast<size_t>(n));
      if (n <= 0) {
        close(errFd);
        errFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int status = 0;
  if (!result.timedOut) {
    // Output is closed; the child may still be busy (a pause, or output closed early).
    while (true) {
      // Polled without blocking, so that a child which closed its outputs but runs on is still
      // held to the deadline.
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      usleep(2000);
    }
  }
  // SIGKILL cannot be caught, so a blocking wait is enough to reap the child and leave no zombie.
  if (result.timedOut) waitpid(pid, &status, 0);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // After a time-out the status shows only our own kill, so exitCode stays -1 and signalNumber 0.
  if (!result.timedOut) {
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signalNumber = WTERMSIG(status);
  }
  return result;
}

}  // namespace vexlor::testing
