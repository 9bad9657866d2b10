// The form every layer's failure messages take, and base's own: each layer that raises failures
// keeps its fixed messages in one table of its own (an enum and a table of `FixedFailure` in its
// order), beside the few it builds from a value, so that a new message edits only that layer.
// The kinds stay in failures.h; the socket texts stay here, since more than one layer raises
// them. The texts of certificate checks stay beside the TLS code, keyed by the TLS library's own
// reason codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/failures.h"

namespace vexlor {

// One fixed message: its key in the layer's enum `Text`, the raise of its kind, and its text.
template <typename Text>
struct FixedFailure {
  Text text;
  void (*raise)(std::u16string_view);
  std::u16string_view message;
};

template <typename Kind>
[[noreturn]] void raiseAs(std::u16string_view message) {
  throw Kind(std::u16string(message));
}

// Whether `table` lists every key of its enum in the enum's order, so a key indexes its entry.
template <typename Text, size_t N>
constexpr bool listsInOrder(const FixedFailure<Text> (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(table[i].text) != i) return false;
  }
  return true;
}

// Raises the failure of `text`'s entry in `table`.
template <typename Text, size_t N>
[[noreturn]] void raiseFrom(const FixedFailure<Text> (&table)[N], Text text) {
  const FixedFailure<Text>& entry = table[static_cast<size_t>(text)];
  entry.raise(entry.message);
  __builtin_unreachable();
}

// Base's fixed messages: those more than one layer raises.
enum class FailureText : uint8_t {
  kOutOfMemory,  // EOutOfMemory
};

// The message of `text`, as the failure shows it.
std::u16string_view failureMessage(FailureText text);
// Raises the failure of `text`'s kind with its message.
[[noreturn]] void raise(FailureText text);

// Socket failures carry a Windows Sockets number: "Socket Error # N", CR LF, and its text.
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaHostNotFound = 11001;
// The text of a Windows Sockets number; empty for a number the table does not hold.
std::u16string_view socketErrorText(int number);
// "Socket Error # N" CR LF and the text.
std::u16string socketErrorMessage(int number);
// The Windows Sockets number for a Linux errno value; the errno itself when none fits.
int wsaNumberFromErrno(int error);
// Raises EIdSocketError with the message of `number`.
[[noreturn]] void raiseSocketError(int number);

}  // namespace vexlor
