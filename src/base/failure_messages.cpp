/*
 * Turns failure keys and socket error numbers into message texts, and throws the exceptions that
 * carry them. Two paths run through it: a fixed key indexes a table entry that holds both text and
 * exception kind, while a socket failure starts from a number. An errno passes first through one
 * table to its Windows Sockets number, then through another to its text. The tables are constant,
 * so calls share no changing state.
 */
#include "base/failure_messages.h"

#include <cerrno>

#include "base/text.h"

namespace vexlor {
namespace {

// Base's table, in the order of `FailureText`.
constexpr FixedFailure<FailureText> kFixedFailures[] = {
    {FailureText::kOutOfMemory, raiseAs<EOutOfMemory>, u"Out of memory."},
};
// Lookups use a key's value as the index, without a search: an entry out of place would pair a key
// with another's text and kind, so the build stops instead.
static_assert(listsInOrder(kFixedFailures),
              "kFixedFailures must list every FailureText in its order");

struct NumberText {
  int number;
  std::u16string_view text;
};

// The one table of socket texts.
constexpr NumberText kSocketTexts[] = {
    {10004, u"Interrupted system call."},
    {10009, u"Bad file number."},
    {10013, u"Access denied."},
    {10014, u"Buffer fault."},
    {10022, u"Invalid argument."},
    {10024, u"Too many open files."},
    {10035, u"Operation would block."},
    {10036, u"Operation now in progress."},
    {10037, u"Operation already in progress."},
    {10038, u"Socket operation on non-socket."},
    {10039, u"Destination address required."},
    {10040, u"Message too long."},
    {10041, u"Protocol wrong type for socket."},
    {10042, u"Bad protocol option."},
    {10043, u"Protocol not supported."},
    {10044, u"Socket type not supported."},
    {10045, u"Operation not supported on socket."},
    {10046, u"Protocol family not supported."},
    {10047, u"Address family not supported by protocol family."},
    {10048, u"Address already in use."},
    {10049, u"Cannot assign requested address."},
    {10050, u"Network is down."},
    {10051, u"Network is unreachable."},
    {10052, u"Net dropped connection or reset."},
    {10053, u"Software caused connection abort."},
    {10054, u"Connection reset by peer."},
    {10055, u"No buffer space available."},
    {10056, u"Socket is already connected."},
    {10057, u"Socket is not connected."},
    {10058, u"Cannot send or receive after socket is closed."},
    {10059, u"Too many references, cannot splice."},
    {10060, u"Connection timed out."},
    {10061, u"Connection refused."},
    {10062, u"Too many levels of symbolic links."},
    {10063, u"File name too long."},
    {10064, u"Host is down."},
    {10065, u"No route to host."},
    {10066, u"Directory not empty"},
    {11001, u"Host not found."},
};

// `error` takes its value from the platform's <cerrno>, while `number` is the same everywhere.
struct ErrnoNumber {
  int error;
  int number;
};

// Several errno values may share a number: EACCES and EPERM both give 10013, EMFILE and ENFILE
// both 10024. The mapping therefore cannot be run backwards. Each number here needs an entry in
// kSocketTexts, or its message loses its text.
constexpr ErrnoNumber kErrnoNumbers[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {EPIPE, 10053},        {ECONNRESET, 10054},      {ENOBUFS, 10055},
    {ENOMEM, 10055},       {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
};

}  // namespace

std::u16string_view failureMessage(FailureText text) {
  return kFixedFailures[static_cast<size_t>(text)].message;
}

// The entry's function pointer picks the exception type, so a new kind needs no switch here.
void raise(FailureText text) { raiseFrom(kFixedFailures, text); }

// The view points at a string literal, so it stays valid for the whole run.
std::u16string_view socketErrorText(int number) {
  for (const NumberText& entry : kSocketTexts) {
    if (entry.number == number) return entry.text;
  }
  return {};
}

// An unlisted number still gives a usable message: 5 becomes "Socket Error # 5" and CR LF with
// nothing after it.
std::u16string socketErrorMessage(int number) {
  std::u16string message = asciiText("Socket Error # " + std::to_string(number) + "\r\n");
  message += socketErrorText(number);
  return message;
}

// EPIPE gives 10053, for example. An errno that is not listed comes back unchanged and so has no
// text later.
int wsaNumberFromErrno(int error) {
  for (const ErrnoNumber& entry : kErrnoNumbers) {
    if (entry.error == error) return entry.number;
  }
  return error;
}

// Takes a Windows Sockets number; a raw errno has to go through wsaNumberFromErrno first.
void raiseSocketError(int number) { throw EIdSocketError(socketErrorMessage(number)); }

}  // namespace vexlor
