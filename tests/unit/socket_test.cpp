#include "net/socket.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/failures.h"

namespace vexlor {
namespace {

TEST(SocketTest, MapsLinuxErrorsOntoWindowsSocketsNumbers) {
  struct Mapping {
    int error;
    int number;
  };
  const Mapping cases[] = {
      {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},  {ECONNRESET, 10054},    {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065}, {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {EACCES, 10013},
      {EINTR, 10004},        {EMFILE, 10024},     {ENOBUFS, 10055},       {ECONNABORTED, 10053},
      {EPIPE, 10053},        {ENOTCONN, 10057},   {EHOSTDOWN, 10064},     {ENETDOWN, 10050},
  };
  for (const Mapping& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(wsaNumberFromErrno(c.error), c.number);
  }
  // An error with no counterpart keeps its own number and has no text.
  EXPECT_EQ(wsaNumberFromErrno(EDOM), EDOM);
  EXPECT_EQ(socketErrorText(EDOM), u"");
}

TEST(SocketTest, WritesTheMessageWithTheTextOfTheNumber) {
  EXPECT_EQ(socketErrorMessage(11001), u"Socket Error # 11001\r\nHost not found.");
  EXPECT_EQ(socketErrorMessage(10066), u"Socket Error # 10066\r\nDirectory not empty");
  EXPECT_EQ(socketErrorMessage(10047),
            u"Socket Error # 10047\r\nAddress family not supported by protocol family.");
  EXPECT_EQ(socketErrorMessage(12345), u"Socket Error # 12345\r\n");
  try {
    raiseSocketError(10061);
    FAIL() << "no failure";
  } catch (const EIdSocketError& failure) {
    EXPECT_EQ(failure.kindName(), u"EIdSocketError");
    EXPECT_EQ(failure.message(), u"Socket Error # 10061\r\nConnection refused.");
  }
}

// Every spelling of a name under ".invalid" is not found. (That no lookup is made for them is
// the connection's promise; a lookup of such a name would fail the same way.)
TEST(SocketTest, AnswersNamesUnderInvalidAsNotFound) {
  for (const char* host : {"x.invalid", "A.B.INVALID", "invalid", "x.invalid."}) {
    SCOPED_TRACE(host);
    try {
      TcpConnection connection(host, false, 80, 1000);
      FAIL() << "connected";
    } catch (const EIdSocketError& failure) {
      EXPECT_EQ(failure.message(), u"Socket Error # 11001\r\nHost not found.");
    }
  }
}

}  // namespace
}  // namespace vexlor
