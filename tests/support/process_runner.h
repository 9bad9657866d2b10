// Runs a program as a child process with given arguments, standard input bytes and
// environment, and collects what it wrote and how it ended. Bounded: a child still running at
// the deadline is killed and reported as timed out.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexlor::testing {

struct ProcessOptions {
  std::vector<std::string> arguments;              // without the program's name
  std::string standardInput;                       // written, then the pipe is closed
  bool closeStandardInputAtOnce = false;           // standard input is /dev/null instead
  std::optional<std::string> standardInputPath;    // a file (or folder) opened as standard input
  std::map<std::string, std::string> environment;  // added to (or replacing) the current one
  std::optional<std::string> standardOutputPath;   // e.g. "/dev/full" instead of a pipe
  // Close the reading end of standard output once this many bytes have arrived (0: never).
  size_t closeStandardOutputAfter = 0;
  std::chrono::milliseconds timeout{20000};
  // A cap on the child's address space in bytes (RLIMIT_AS); 0 for none.
  size_t addressSpaceLimit = 0;
};

struct ProcessResult {
  std::string standardOutput;
  std::string standardError;
  int exitCode = -1;     // -1 when it ended by a signal or timed out
  int signalNumber = 0;  // the signal that ended it, if any
  bool timedOut = false;
  std::chrono::milliseconds elapsed{0};
};

ProcessResult runProcess(const std::string& program, const ProcessOptions& options);

// What execve needs to start `program` with `arguments` (without the program's name) and this
// process's environment with `environment` added or replacing. Made before the fork, so that
// the child only uses it.
class ChildCommand {
 public:
  ChildCommand(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment);
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;
  // Never returns; a program that cannot start ends the child with 127.
  [[noreturn]] void exec();

 private:
  std::string program_;
  std::vector<std::string> argStrings_, envStrings_;
  std::vector<char*> argv_, envp_;
};

// The program as the end-to-end tests run it: the shipped program built without its pauses
// (the same bytes out), and its short-read-time-out twin, also without pauses.
std::string vexlorBinary();
std::string vexlorShortTimeoutBinary();
// The shipped program itself, for the tests of its pauses.
std::string vexlorShippedBinary();

}  // namespace vexlor::testing
