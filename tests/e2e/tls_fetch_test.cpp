// https fetches through the built program against TLS servers on loopback that use the
// certificates in tests/certificates/, trusted through SSL_CERT_FILE: one table of exchanges,
// each with the exact console output, the requests that reached the server behind the TLS
// front, and the SNI names its handshakes brought.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/tls1.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process_runner.h"
#include "support/report_schema.h"
#include "support/report_text.h"
#include "support/scripted_server.h"
#include "support/strings.h"
#include "support/tls_front.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

// Ends its own line but not the head, so each user adds further header lines and then the blank
// line.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
// Its length, 23 bytes, is what the summaries of fetched pages count. The chunked cases write it
// as the hexadecimal size "17", so a change of this text has to be followed there.
const std::string kPage = "<title>Over TLS</title>";

// The output after the request line of a fetch that gave `kPage` with `status`.
std::string fetchedPage(const std::string& status = "HTTP/1.1 200 OK") {
  // "HTTP/1.1 " takes nine characters, so the three from index 9 are the code: "HTTP/1.1 200 OK"
  // gives "200". A status line of another shape would break the cut.
  return summary(status.substr(9, 3), status, kPage.size()) + report("Over TLS");
}

// A fetch that failed with `errorLine` (after the status line `status`, empty when none came).
std::string failed(const std::string& errorLine, const std::string& status = "") {
  // With no status line the summary shows -1 as its code; "HTTP/1.1 302 Found" gives 302, since a
  // fetch can fail after an answer was read.
  const std::string code = status.empty() ? "-1" : status.substr(9, 3);
  // The size is 0 even when part of a body arrived: the case that sends "abc" of ten announced
  // bytes and then stalls expects 0 here, not 3.
  return errorLine + "\r\n" + summary(code, status, 0) + report("(none)");
}

// No status line is passed, as a refused certificate ends the fetch before any HTTP is exchanged;
// the summary therefore holds -1.
std::string rejected(const std::string& reason) {
  return failed("EIdTLSCertificateRejected: " + reason);
}

// Shared by the stalls during the handshake and those after it, which must end in the same error.
const std::string kTimedOut = "EIdReadTimeout: Read timed out.";
// Expected where a cut leaves the body's end open: a body that runs to the close, or 23 bytes of
// an announced 100. A cut inside a chunk has a different error in the table.
const std::string kTruncated =
    "EIdTLSError: The server ended the connection without TLS close_notify before the end of "
    "the body was known.";

std::string pageResponse() {
  // The length is taken from the page itself, so a client can tell where the body ends without
  // waiting for the connection to close.
  return kOk + "Content-Type: text/html\r\nContent-Length: " + std::to_string(kPage.size()) +
         "\r\n\r\n" + kPage;
}

// `more` goes between two header lines, so it must consist of whole lines, each ended by CRLF. The
// zero length ends the answer at the blank line, which lets the next request follow on the same
// connection.
std::string redirectTo(const std::string& location, const std::string& more = "") {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + more +
         "Content-Length: 0\r\n\r\n";
}

// The cases are written by position, so the order of these fields is part of the table: a field
// put in the middle shifts the values of the cases below. Fields with a default may be left off at
// the end, and an empty list left that way is still checked, as "nothing arrived".
struct TlsCase {
  std::string name;
  // Not used when `plainOnTlsPort` is set, since no front is started then.
  TlsFrontOptions front;
  // Served behind the TLS front; "{https}" and "{http}" stand for the two servers' addresses
  // ("https://localhost:N", "http://127.0.0.1:M"), "{https-ip}" for "https://127.0.0.1:N".
  std::vector<ConnectionScript> tlsScripts;
  // One entry may carry a switch after the target, as in "{https}/a -r"; the test takes that " -r"
  // off again when it works out the echoed address.
  std::vector<std::string> arguments;  // the first that is not a switch is the target
  // Placeholders are filled in here as well, so an expected text may name the servers' addresses.
  std::string expected;                // the output after the request line, up to the prompt
  // Each request behind the front: its target, then " Cookie: ..." when one came.
  std::vector<std::string> tlsRequests = {};
  // A handshake without SNI counts as an empty string, so {""} means one handshake to an address
  // while {} means none is listed. The cases that fail in the handshake expect {}.
  std::vector<std::string> serverNames = {};       // SNI of each handshake
  // The server is started even when this is empty, and the test then checks that no request came
  // to it.
  std::vector<ConnectionScript> httpScripts = {};  // a plain server as "{http}"
  std::vector<std::string> httpRequests = {};
  // A plain server takes the front's place: it speaks whatever its script sends.
  bool plainOnTlsPort = false;
  // Chooses the program built with the short time-out, so that the stalls of 5000 ms outlast its
  // waits.
  bool shortTimeout = false;
  // Counted at the front, so it can't be combined with `plainOnTlsPort`, which leaves the front
  // out.
  bool noTlsConnection = false;  // not even a TCP connection reaches the TLS port
  // The run ends within this many milliseconds (0: no bound is checked): a fetch bounded by a
  // deadline, not only by each wait.
  int withinMs = 0;
};

// The cases in which the TLS port must see no connection at all.
std::vector<TlsCase> unconnected(std::vector<TlsCase> cases) {
  // The loop has to go by reference: it changes the cases of the by-value parameter, which is then
  // returned. A copy in `c` would lose the flag.
  for (TlsCase& c : cases) c.noTlsConnection = true;
  return cases;
}

// GoogleTest finds this through the argument's namespace and prints the name for a failed case,
// where it would otherwise dump the raw bytes of the struct.
void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

// Brings each request head down to what the tables state. "GET /c HTTP/1.1" with a later line
// "Cookie: u=4" becomes "/c Cookie: u=4"; other headers are dropped, so a difference in them
// doesn't show here.
std::vector<std::string> summarized(const std::vector<std::string>& heads) {
  std::vector<std::string> out;
  for (const std::string& head : heads) {
    // Skips the four characters of "GET " and stops at the version, so the heads must be HTTP/1.1
    // GET requests. For "GET /x?q=1 HTTP/1.1" the version is found at 10, and 10 - 4 = 6
    // characters give "/x?q=1".
    std::string line = head.substr(4, head.find(" HTTP/1.1\r\n") - 4);
    // The leading CRLF ties the match to the start of a header line, so the word inside a target
    // or a value isn't taken for the header.
    const size_t cookie = head.find("\r\nCookie: ");
    if (cookie != std::string::npos) {
      // "\r\nCookie: " is ten characters long, so the value starts at cookie + 10. The search for
      // its end starts at cookie + 2, past the CRLF that opens the match; from `cookie` itself it
      // would find that one and give a wrong length.
      line += " Cookie: " + head.substr(cookie + 10, head.find("\r\n", cookie + 2) - cookie - 10);
    }
    out.push_back(line);
  }
  return out;
}

// Fetches that must succeed, differing in how the switch is written and where it stands, in the
// form of the host and in the certificate chain. The fragment "#f" must not reach the server:
// "/x?q=1#f" arrives as "/x?q=1". An address brings an empty server name, and a host typed as
// LocalHost must be sent as localhost.
std::vector<TlsCase> verifiedCases() {
  return {
      {"VerifiedFetchByName",
       {},
       answer(pageResponse()),
       {"{https}/", "-s"},
       fetchedPage(),
       {"/"},
       {"localhost"}},
      {"VerifiedFetchByAddressSendsNoServerName",
       {},
       answer(pageResponse()),
       {"{https-ip}/x?q=1#f", "-s"},
       fetchedPage(),
       {"/x?q=1"},
       {""}},
      {"SwitchWrittenWithSlashAndCapital",
       {},
       answer(pageResponse()),
       {"{https}/", "/S"},
       fetchedPage(),
       {"/"},
       {"localhost"}},
      {"SwitchBeforeTheTarget",
       {},
       answer(pageResponse()),
       {"-s", "{https}/"},
       fetchedPage(),
       {"/"},
       {"localhost"}},
      {"SwitchAnywhereAfterTheTarget",
       {},
       answer(pageResponse()),
       {"{https}/", "-r", "-s"},
       fetchedPage(),
       {"/"},
       {"localhost"}},
      {"ServerNameSentInLowerCase",
       {},
       answer(pageResponse()),
       {"{HTTPS}/", "-s"},
       fetchedPage(),
       {"/"},
       {"localhost"}},
      {"ChainThroughAnIntermediate",
       {.certificate = "chained", .withIntermediate = true},
       answer(pageResponse()),
       {"{https}/", "-s"},
       fetchedPage(),
       {"/"},
       {"localhost"}},
  };
}

// The first case fails before any answer, so its code is -1. The second follows a redirect from
// the plain server, so the 302 line stays in the output although the step to https fails. The page
// scripted in the first case is there to be served if the program did connect, which would then
// show.
std::vector<TlsCase> switchAbsentCases() {
  return unconnected({
      {"WithoutTheSwitchNothingIsConnected",
       {},
       answer(pageResponse()),
       {"{https}/"},
       failed("EIdIOHandlerPropInvalid: IOHandler value is not valid")},
      {"RedirectToHttpsWithoutTheSwitch",
       {},
       {},
       {"{http}/", "-r"},
       failed("EIdIOHandlerPropInvalid: IOHandler value is not valid", "HTTP/1.1 302 Found"),
       {},
       {},
       answer(redirectTo("{https}/there")),
       {"/"}},
  });
}

// Most cases script a good page behind the front and leave the expected requests empty, so a
// program that went on after a bad handshake would be caught by its request. The last two send raw
// bytes in place of TLS; the stall after them keeps the connection open, so the error has to come
// from the bytes and not from a close. The byte string needs its explicit length of 21, as its
// first zero byte would end it after three.
std::vector<TlsCase> rejectionCases() {
  return {
      {"ExpiredCertificate",
       {.certificate = "expired"},
       answer(pageResponse()),
       {"{https}/", "-s"},
       rejected("The certificate has expired. Subject: CN=localhost")},
      {"CertificateForAnotherName",
       {.certificate = "other-name"},
       answer(pageResponse()),
       {"{https}/", "-s"},
       rejected("The certificate is not valid for the host name localhost. Subject: "
                "CN=other.test")},
      {"CertificateWithoutTheAddress",
       {.certificate = "other-name"},
       answer(pageResponse()),
       {"{https-ip}/", "-s"},
       rejected("The certificate is not valid for the address 127.0.0.1. Subject: "
                "CN=other.test")},
      {"SelfSignedCertificate",
       {.certificate = "self-signed"},
       answer(pageResponse()),
       {"{https}/", "-s"},
       rejected("The certificate is self-signed and not trusted. Subject: CN=localhost")},
      {"CertificateWithOnlyACommonName",
       {.certificate = "common-name-only"},
       answer(pageResponse()),
       {"{https}/", "-s"},
       rejected("The certificate is not valid for the host name localhost. Subject: CN=localhost")},
      {"IntermediateNotSent",
       {.certificate = "chained"},
       answer(pageResponse()),
       {"{https}/", "-s"},
       rejected("The certificate's issuer (CN=vexlor test intermediate CA) is not trusted; the "
                "server may not be sending its intermediate certificates. Subject: CN=localhost")},
      {"ClientCertificateRequiredOverTls12",
       {.maxVersion = TLS1_2_VERSION, .requireClientCertificate = true},
       answer(pageResponse()),
       {"{https}/", "-s"},
       failed("EIdTLSHandshakeFailed: The server asks for a client certificate, which vexlor does "
              "not send (sslv3 alert handshake failure).")},
      {"ClientCertificateRequiredOverTls13",
       {.requireClientCertificate = true},
       answer(pageResponse()),
       {"{https}/", "-s"},
       failed("EIdTLSHandshakeFailed: The server asks for a client certificate, which vexlor does "
              "not send (tlsv13 alert certificate required).")},
      {"SubjectWithControlsAndNonAscii",
       {.certificate = "hostile-name"},
       answer(pageResponse()),
       {"{https}/", "-s"},
       rejected("The certificate is not valid for the host name localhost. Subject: "
                "CN=other?[2J.caf??.test")},
      {"ServerOfTls10Only",
       {.maxVersion = TLS1_VERSION},
       answer(pageResponse()),
       {"{https}/", "-s"},
       failed("EIdTLSHandshakeFailed: The server offers no TLS version from 1.2 on (tlsv1 alert "
              "protocol version).")},
      {"PlainHttpOnTheTlsPort",
       {},
       {{send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"), stall(5000)}},
       {"{https}/", "-s"},
       failed("EIdTLSHandshakeFailed: The server did not answer in TLS (wrong version number)."),
       {},
       {},
       {},
       {},
       true},
      {"RandomBytesOnTheTlsPort",
       {},
       {{send(std::string("\x16\x03\x03\x00\x05\x9c\x01\xfe\x7a\x33\x15\xee\x02\x00\x00\x4a"
                          "\x03\x03\xd1\x11\x8e",
                          21)),
         stall(5000)}},
       {"{https}/", "-s"},
       failed("EIdTLSHandshakeFailed: The server did not answer in TLS (unexpected message)."),
       {},
       {},
       {},
       {},
       true},
  };
}

std::vector<TlsCase> stallCases() {
  // The common part of the cases: unless a case changes it, the time-out comes before any status
  // line, request or server name. Each case starts from a fresh copy, so the front's settings of
  // one don't leak into the next.
  TlsCase base;
  base.arguments = {"{https}/", "-s"};
  base.expected = failed(kTimedOut);
  base.shortTimeout = true;
  std::vector<TlsCase> cases;
  TlsCase c = base;
  c.name = "StallBeforeReadingTheClientHello";
  c.plainOnTlsPort = true;
  // There is no step that reads first, so the connection is accepted and the client's opening
  // message gets no answer.
  c.tlsScripts = {{stall(5000)}};
  cases.push_back(c);
  c = base;
  c.name = "StallBeforeTheServerHello";
  c.front.stallAfterFlights = 0;
  cases.push_back(c);
  c = base;
  c.name = "StallInsideTheServerHello";
  c.front.stallAfterFlights = 0;
  // Part of the flight gets out before the stall, so the client waits in the middle of a message
  // and not for its first byte.
  c.front.stallBytes = 60;
  cases.push_back(c);
  c = base;
  c.name = "StallBeforeTheServerFinishedOfTls12";
  // In a full TLS 1.2 handshake the server sends two flights, the second with its Finished
  // message; stalling after one holds back just that. TLS 1.3 has no such second flight, hence the
  // limit on the version.
  c.front.maxVersion = TLS1_2_VERSION;
  c.front.stallAfterFlights = 1;
  cases.push_back(c);
  // Each byte within the read time-out, the handshake as a whole far past it.
  c = base;
  c.name = "HandshakeTricklingByteByByte";
  c.plainOnTlsPort = true;
  // The explicit length keeps the zero byte inside the string; without it the text would end after
  // three bytes.
  c.tlsScripts = {{send(std::string("\x16\x03\x03\x00\x40", 5))}};
  // Ten waits of 400 ms make 4000 ms of steady arrivals. A limit that started anew with each byte
  // would still be running at 2500 ms, the bound set below; only a deadline for the whole
  // handshake ends the fetch in time.
  for (int i = 0; i < 10; ++i) {
    c.tlsScripts[0].push_back(stall(400));
    c.tlsScripts[0].push_back(send(std::string(1, '\x02')));
  }
  c.tlsScripts[0].push_back(stall(5000));
  c.withinMs = 2500;
  cases.push_back(c);
  c = base;
  c.name = "StallAfterTheHandshakeBeforeTheStatusLine";
  // The handshake completes here, so unlike the cases above this one expects a request and a
  // server name.
  c.tlsScripts = answerWith({stall(5000)});
  c.tlsRequests = {"/"};
  c.serverNames = {"localhost"};
  cases.push_back(c);
  c = base;
  c.name = "StallInsideTheBody";
  c.tlsScripts = answerWith({send(kOk + "Content-Length: 10\r\n\r\nabc"), stall(5000)});
  // The status line had been read before the stall, so it is reported with the error, while the
  // three bytes of the body are not counted.
  c.expected = failed(kTimedOut, "HTTP/1.1 200 OK");
  c.tlsRequests = {"/"};
  c.serverNames = {"localhost"};
  cases.push_back(c);
  return cases;
}

std::vector<TlsCase> closeCases() {
  // The front ends the connection without the TLS closing alert, so the client can't tell an
  // intended end from a cut by the close alone.
  const TlsFrontOptions cut{.closeNotify = false};
  const std::string length = kOk + "Content-Length: " + std::to_string(kPage.size()) + "\r\n\r\n";
  // The sizes of the chunks are hexadecimal: "17" is 23, the whole page, while "40" announces 64
  // bytes of which only 23 are sent.
  const std::string chunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::string> args = {"{https}/", "-s"};
  // The size is that of the decoded body: the chunked page counts 23, without its size lines.
  const auto fetched = [](size_t size) {
    return summary("200", "HTTP/1.1 200 OK", size) + report("Over TLS");
  };
  // What decides is whether HTTP itself marks the end of the body. With a full length or the last
  // chunk, a missing close_notify does no harm. A body that runs to the close needs the alert:
  // with it the page is fetched, without it the fetch fails. The alert doesn't excuse a short body
  // either: 23 bytes of an announced 100 fail in both forms, with different errors.
  return {
      {"CutAfterTheWholeLength",
       cut,
       answer(length + kPage),
       args,
       fetched(kPage.size()),
       {"/"},
       {"localhost"}},
      {"CutAfterTheLastChunk",
       cut,
       answer(chunked + "17\r\n" + kPage + "\r\n0\r\n\r\n"),
       args,
       fetched(kPage.size()),
       {"/"},
       {"localhost"}},
      {"CutBodyThatRunsToTheClose",
       cut,
       answer(kOk + "\r\n" + kPage),
       args,
       failed(kTruncated, "HTTP/1.1 200 OK"),
       {"/"},
       {"localhost"}},
      {"CutBeforeTheWholeLength",
       cut,
       answer(kOk + "Content-Length: 100\r\n\r\n" + kPage),
       args,
       failed(kTruncated, "HTTP/1.1 200 OK"),
       {"/"},
       {"localhost"}},
      {"CutInsideAChunk",
       cut,
       answer(chunked + "40\r\n" + kPage),
       args,
       failed("EIdConnClosedGracefully: Connection Closed Gracefully.", "HTTP/1.1 200 OK"),
       {"/"},
       {"localhost"}},
      {"NotifiedCloseEndsABodyThatRunsToTheClose",
       {},
       answer(kOk + "\r\n" + kPage),
       args,
       fetched(kPage.size()),
       {"/"},
       {"localhost"}},
      {"NotifiedCloseBeforeTheWholeLengthIsAFailure",
       {},
       answer(kOk + "Content-Length: 100\r\n\r\n" + kPage),
       args,
       failed("EIdConnClosedGracefully: Connection Closed Gracefully.", "HTTP/1.1 200 OK"),
       {"/"},
       {"localhost"}},
  };
}

std::vector<TlsCase> redirectAndCookieCases() {
  // Fifty cookies from a plain hop, enough to fill the host's place in the jar.
  std::string flood;
  // Starts each entry with "; " so that it can be put straight after "sid=good" in the expected
  // Cookie header.
  std::string floodKept;  // the newest 49 of them
  for (int i = 0; i < 50; ++i) {
    flood += "Set-Cookie: c" + std::to_string(i) + "=v\r\n";
    // c0 is sent but not expected back: the secure sid and c1 to c49 make up 50 cookies, so the
    // oldest of the plain ones has to give way and not sid.
    if (i == 0) continue;
    floodKept += "; c";
    floodKept += std::to_string(i);
    floodKept += "=v";
  }
  return {
      {"HttpToHttpsToHttp",
       {},
       answer(redirectTo("{http}/back")),
       {"{http}/", "-r", "-s"},
       fetchedPage(),
       {"/there"},
       {"localhost"},
       {answer(redirectTo("{https}/there"))[0], answer(pageResponse())[0]},
       {"/", "/back"}},
      {"RedirectsWithinHttpsReuseTheConnection",
       {},
       answerWith({send(redirectTo("/b")), readRequest(), send(pageResponse()), closeConnection()}),
       {"{https}/a -r", "-s"},
       fetchedPage(),
       {"/a", "/b"},
       {"localhost"}},
      {"SecureCookiesStayOnTls",
       {},
       {{readRequest(), send(redirectTo("/c", "Set-Cookie: s=1; Secure\r\n")), readRequest(),
         send(redirectTo("{http}/d")), closeConnection()}},
       {"{http}/", "-r", "-s"},
       fetchedPage(),
       {"/b Cookie: u=4", "/c Cookie: u=4; s=1"},
       {""},
       {answer(redirectTo("{https-ip}/b", "Set-Cookie: t=3; Secure\r\nSet-Cookie: u=4\r\n"))[0],
        answer(pageResponse())[0]},
       {"/", "/d Cookie: u=4"}},
      {"PlainHopCanNeitherPushOutNorReplaceASecureCookie",
       {},
       {replyAndClose(redirectTo("{http}/flood", "Set-Cookie: sid=good; Secure\r\n")),
        replyAndClose(pageResponse())},
       {"{https-ip}/", "-r", "-s"},
       fetchedPage(),
       {"/", "/back Cookie: sid=good" + floodKept},
       {"", ""},
       {replyAndClose(redirectTo("{https-ip}/back", flood + "Set-Cookie: sid=evil\r\n"))},
       {"/flood"}},
  };
}

std::vector<TlsCase> allCases() {
  std::vector<TlsCase> cases;
  // The groups form one suite, so the name of a case must be unique across them all and not only
  // within its own group.
  for (auto group : {verifiedCases(), switchAbsentCases(), rejectionCases(), stallCases(),
                     closeCases(), redirectAndCookieCases()}) {
    cases.insert(cases.end(), group.begin(), group.end());
  }
  return cases;
}

class TlsFetchTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsFetchTest, EndsInTheExpectedOutput) {
  // A copy, because the parameter is const and shared, while the scripts below are filled in and
  // moved away.
  TlsCase c = GetParam();
  std::optional<TlsFront> front;
  std::optional<ScriptedServer> plainOnTlsPort;
  uint16_t tlsPort = 0;
  if (c.plainOnTlsPort) {
    // These scripts are moved in as they stand, before the placeholders are handled, so they can't
    // name an address.
    plainOnTlsPort.emplace(std::move(c.tlsScripts));
    tlsPort = plainOnTlsPort->port();
  } else {
    front.emplace(c.front);
    tlsPort = front->port();
  }
  // The plain server's port is needed in the scripts behind the front and the other way round:
  // the plain server listens first, with its own address written in later.
  std::optional<ScriptedServer> http;
  // Reads `tlsPort` by reference, so it may only be called once that is set. The plain address is
  // a parameter because it is first given with "{port}" left open and later with the real port.
  const auto fill = [&](std::string text, const std::string& httpAddress) {
    // The closing brace is part of the pattern, so "{https}" doesn't match within "{https-ip}" and
    // the order of these replacements doesn't matter.
    text = replaceAll(text, "{https}", "https://localhost:" + std::to_string(tlsPort));
    // Differs from "{https}" in the case of the host, not of the scheme.
    text = replaceAll(text, "{HTTPS}", "https://LocalHost:" + std::to_string(tlsPort));
    text = replaceAll(text, "{https-ip}", "https://127.0.0.1:" + std::to_string(tlsPort));
    return replaceAll(text, "{http}", httpAddress);
  };
  for (ConnectionScript& script : c.httpScripts) {
    for (ServerStep& step : script) step.bytes = fill(step.bytes, "http://127.0.0.1:{port}");
  }
  http.emplace(std::move(c.httpScripts));
  const std::string httpAddress = "http://127.0.0.1:" + std::to_string(http->port());
  std::optional<ScriptedServer> backend;
  // The backend comes last because its scripts may name both other ports. The front already has
  // its port by then and only needs to learn the backend's before the program runs.
  if (front) {
    for (ConnectionScript& script : c.tlsScripts) {
      for (ServerStep& step : script) step.bytes = fill(step.bytes, httpAddress);
    }
    backend.emplace(std::move(c.tlsScripts));
    front->setBackend(backend->port());
  }

  ProcessOptions options;
  for (const std::string& argument : c.arguments) {
    options.arguments.push_back(fill(argument, httpAddress));
  }
  // After the fetch from the arguments the program prompts for another URL; this line ends it,
  // which is why the output closes with a single "URL> ".
  options.standardInput = "exit\n";
  // Both variables are set so that OpenSSL's default file and default folder are replaced and the
  // CAs of the machine don't influence the result.
  options.environment = {{"SSL_CERT_FILE", testCertificate("root-ca.pem")},
                         {"SSL_CERT_DIR", testCertificate("")}};
  const ProcessResult result =
      runProcess(c.shortTimeout ? vexlorShortTimeoutBinary() : vexlorBinary(), options);
  // The servers are stopped before their records are compared further down.
  if (front) front->stop();
  if (backend) backend->stop();
  http->stop();

  // Takes "-s" and "/S" alike; anything longer than two characters counts as a target.
  const auto isSwitch = [](const std::string& a) {
    return a.size() == 2 && (a[0] == '-' || a[0] == '/');
  };
  // Each case must have a target among its arguments, as the result of the search is dereferenced
  // without a check. For "-s", "{https}/" it is the second.
  std::string target =
      fill(*std::find_if_not(c.arguments.begin(), c.arguments.end(), isSwitch), httpAddress);
  if (target.ends_with(" -r")) target.resize(target.size() - 3);
  if (!target.starts_with("http")) target = "http://" + target;
  // The address is echoed as typed, so LocalHost keeps its capitals and "#f" its place here,
  // although neither reaches the server in that form.
  EXPECT_EQ(result.standardOutput,
            " .Get: " + target + "\r\n\r\n" + fill(c.expected, httpAddress) + "URL> ");
  EXPECT_EQ(result.exitCode, 0);
  // Standard error is not a terminal here: no hint reaches it.
  EXPECT_EQ(result.standardError, "");
  if (c.withinMs != 0) {
    EXPECT_LT(result.elapsed.count(), c.withinMs);
  }
  // A backend exists only together with the front. With a plain server on the TLS port the console
  // output, and the time where bounded, are the checks.
  if (backend) {
    EXPECT_EQ(summarized(backend->requests()), c.tlsRequests);
    EXPECT_EQ(front->serverNames(), c.serverNames);
  }
  EXPECT_EQ(summarized(http->requests()), c.httpRequests);
  if (c.noTlsConnection) {
    // Counts connections and not requests, since one that was opened and dropped before a
    // handshake would leave no request behind.
    EXPECT_EQ(front->connections(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TlsFetchTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<TlsCase>& info) {
                           // GoogleTest makes this the end of the test's name, so the names in the
                           // table may hold only letters, digits and underscores.
                           return info.param.name;
                         });

// With the JSON report https needs no switch: targets and redirects to https are fetched over
// TLS, verified exactly as with -s, and a scheme in any case is that scheme. Each line holds
// the fields given and is valid against the schema.
struct JsonTlsCase {
  // Written by position like the cases above. `exitCode` has no default, so each case has to state
  // it.
  std::string name;
  TlsFrontOptions front;
  std::vector<ConnectionScript> tlsScripts;
  // "{https}", "{https-ip}" and "{http}" as in the table above, "{HTTPS-SCHEME}" for
  // "HTTPS://localhost:N" and "{Https-ip}" for "Https://127.0.0.1:N".
  std::vector<std::string> arguments;
  // Each is looked for on its own anywhere in the line, so their order is not checked, and fields
  // left out of the list are covered by the schema alone.
  std::vector<std::string> fields;  // each as it stands in the line, likewise
  int exitCode;
  std::vector<std::string> tlsRequests = {};
  std::vector<ConnectionScript> httpScripts = {};
  std::vector<std::string> httpRequests = {};
};

void PrintTo(const JsonTlsCase& c, std::ostream* out) { *out << c.name; }

// The comma at the end belongs to the match: another field must follow directly after the status
// line.
const std::string kJsonPage = R"("status":200,"status_line":"HTTP/1.1 200 OK",)";
const std::string kJsonFine = R"("title":"Over TLS",)";
const std::string kJsonNoError = R"("error":null)";

std::string jsonRejected(const std::string& reason) {
  // The first raw string ends with the quote that opens the message, and the last one closes the
  // message and the error object. The reason is inserted without escaping, so it must hold no
  // quote or backslash.
  return R"("error":{"kind":"EIdTLSCertificateRejected","message":")" + reason + R"("})";
}

// A scheme typed as "HTTPS" or "Https" is expected in lower case in the reported url. Rejected
// certificates give exit code 2, and where a redirect led to one, the hop is still listed next to
// the error. No request is expected behind the front in those cases.
std::vector<JsonTlsCase> jsonTlsCases() {
  const std::string expired = jsonRejected("The certificate has expired. Subject: CN=localhost");
  return {
      {"HttpsTargetWithoutTheSwitch",
       {},
       answer(pageResponse()),
       {"-j", "{https}/p"},
       {R"({"index":0,"url":"{https}/p","final_url":"{https}/p","redirects":[],)", kJsonPage,
        kJsonFine, kJsonNoError},
       0,
       {"/p"}},
      {"UpperCaseSchemeIsHttps",
       {},
       answer(pageResponse()),
       {"{HTTPS-SCHEME}/p", "/J"},
       {R"({"index":0,"url":"{https}/p","final_url":"{https}/p",)", kJsonPage, kJsonNoError},
       0,
       {"/p"}},
      {"MixedCaseSchemeOfAnAddress",
       {},
       answer(pageResponse()),
       {"-j", "{Https-ip}/"},
       {R"({"index":0,"url":"{https-ip}/",)", kJsonPage, kJsonNoError},
       0,
       {"/"}},
      {"RedirectToHttpsWithoutTheSwitch",
       {},
       answer(pageResponse()),
       {"-j", "-r", "{http}/"},
       {R"("final_url":"{https}/there","redirects":[{"status":302,"location":"{https}/there"}],)",
        kJsonPage, kJsonFine, kJsonNoError},
       0,
       {"/there"},
       answer(redirectTo("{https}/there")),
       {"/"}},
      {"WithTheSwitchAsWell",
       {},
       answer(pageResponse()),
       {"-s", "-j", "{https}/"},
       {kJsonPage, kJsonNoError},
       0,
       {"/"}},
      {"ExpiredCertificateIsRejected",
       {.certificate = "expired"},
       answer(pageResponse()),
       {"-j", "{https}/"},
       {R"("status":-1,"status_line":"",)", expired},
       2},
      {"SelfSignedCertificateIsRejected",
       {.certificate = "self-signed"},
       answer(pageResponse()),
       {"-j", "{HTTPS-SCHEME}/"},
       {jsonRejected("The certificate is self-signed and not trusted. Subject: CN=localhost")},
       2},
      {"CertificateForAnotherNameIsRejected",
       {.certificate = "other-name"},
       answer(pageResponse()),
       {"-j", "{https}/"},
       {jsonRejected("The certificate is not valid for the host name localhost. Subject: "
                     "CN=other.test")},
       2},
      {"RedirectToABadCertificateIsRejected",
       {.certificate = "expired"},
       answer(pageResponse()),
       {"-j", "-r", "{http}/"},
       {R"("redirects":[{"status":302,"location":"{https}/there"}],)", expired},
       2,
       {},
       answer(redirectTo("{https}/there")),
       {"/"}},
  };
}

class JsonTlsFetchTest : public ::testing::TestWithParam<JsonTlsCase> {};

TEST_P(JsonTlsFetchTest, FetchesHttpsWithoutTheSwitch) {
  JsonTlsCase c = GetParam();
  TlsFront front(c.front);
  const std::string port = std::to_string(front.port());
  // Leaves "{http}" alone, as the plain server has no address yet when its own scripts are filled
  // in. Those scripts can therefore name only the TLS addresses.
  const auto fillTls = [&](std::string text) {
    text = replaceAll(text, "{https}", "https://localhost:" + port);
    text = replaceAll(text, "{HTTPS-SCHEME}", "HTTPS://localhost:" + port);
    text = replaceAll(text, "{https-ip}", "https://127.0.0.1:" + port);
    return replaceAll(text, "{Https-ip}", "Https://127.0.0.1:" + port);
  };
  for (ConnectionScript& script : c.httpScripts) {
    for (ServerStep& step : script) step.bytes = fillTls(step.bytes);
  }
  ScriptedServer http(std::move(c.httpScripts));
  // Usable from here on, now that the plain server listens; the TLS scripts, the arguments and the
  // expected fields go through it.
  const auto fill = [&](const std::string& text) {
    return replaceAll(fillTls(text), "{http}", http.url(""));
  };
  for (ConnectionScript& script : c.tlsScripts) {
    for (ServerStep& step : script) step.bytes = fill(step.bytes);
  }
  ScriptedServer backend(std::move(c.tlsScripts));
  front.setBackend(backend.port());
  ProcessOptions options;
  // No "exit" is supplied as input, unlike in the console runs: the report's output is a single
  // line without a prompt.
  for (const std::string& argument : c.arguments) options.arguments.push_back(fill(argument));
  options.environment = {{"SSL_CERT_FILE", testCertificate("root-ca.pem")},
                         {"SSL_CERT_DIR", testCertificate("")}};
  const ProcessResult result = runProcess(vexlorBinary(), options);
  front.stop();
  backend.stop();
  http.stop();

  const std::string& line = result.standardOutput;
  // Exactly one line feed means exactly one report, also when a redirect was followed.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  for (const std::string& field : c.fields) {
    EXPECT_NE(line.find(fill(field)), std::string::npos) << fill(field) << "\nin " << line;
  }
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(summarized(backend.requests()), c.tlsRequests);
  EXPECT_EQ(summarized(http.requests()), c.httpRequests);
  // An empty text means that no problem was found; otherwise the failure shows the problems
  // themselves.
  EXPECT_EQ(reportSchemaProblems(line), "");
}

INSTANTIATE_TEST_SUITE_P(Table, JsonTlsFetchTest, ::testing::ValuesIn(jsonTlsCases()),
                         [](const ::testing::TestParamInfo<JsonTlsCase>& info) {
                           return info.param.name;
                         });

// The exact bytes of a request over TLS: those of plain http, with the port in the Host header.
TEST(TlsRequestTest, SendsTheSameHeadAsOverPlainHttp) {
  ScriptedServer backend({replyAndClose(pageResponse())});
  TlsFront front;
  front.setBackend(backend.port());
  ProcessOptions options;
  options.arguments = {"https://localhost:" + std::to_string(front.port()) + "/p?a=1", "-s"};
  options.standardInput = "exit\n";
  options.environment = {{"SSL_CERT_FILE", testCertificate("root-ca.pem")}};
  runProcess(vexlorBinary(), options);
  front.stop();
  backend.stop();
  // Compares the whole head and the number of requests, where the tables see only target and
  // cookies, so a header added, dropped or moved in the program shows up here.
  EXPECT_EQ(backend.requests(),
            std::vector<std::string>{
                "GET /p?a=1 HTTP/1.1\r\nHost: localhost:" + std::to_string(front.port()) +
                "\r\nAccept: text/html, */*\r\n"
                "Accept-Encoding: identity\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"});
}

// A connection that the server left open is ended with close_notify when the cycle ends.
TEST(TlsRequestTest, EndsAnOpenSessionWithCloseNotify) {
  // The script has no closing step, so the connection stays open after the answer. The page's
  // Content-Length lets the client finish anyway, and ending the session is left to it.
  ScriptedServer backend({{readRequest(), send(pageResponse())}});
  TlsFront front;
  front.setBackend(backend.port());
  ProcessOptions options;
  options.arguments = {"https://localhost:" + std::to_string(front.port()) + "/", "-s"};
  options.standardInput = "exit\n";
  options.environment = {{"SSL_CERT_FILE", testCertificate("root-ca.pem")}};
  const ProcessResult result = runProcess(vexlorBinary(), options);
  // The front reads the client's last records on its own thread; wait for them, boundedly.
  for (int i = 0; i < 500 && front.closeNotifies() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  front.stop();
  backend.stop();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(front.closeNotifies(), 1);
}

// A folder of CAs under their subject hashes, as SSL_CERT_DIR names it, is trusted too.
TEST(TlsRequestTest, TrustsAFolderNamedBySslCertDir) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::string folder = ::testing::TempDir() + "vexlor-cert-dir-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  FILE* file = fopen(testCertificate("root-ca.pem").c_str(), "r");
  ASSERT_NE(file, nullptr);
  X509* root = PEM_read_X509(file, nullptr, nullptr, nullptr);
  fclose(file);
  ASSERT_NE(root, nullptr);
  char hashName[32];
  // OpenSSL looks for a CA in a folder by the hash of its subject, as eight hexadecimal digits and
  // a number: a hash of 0x1a2b3c gives "/001a2b3c.0". Without the padding zeros the file would not
  // be found. The slash joins the name to the folder.
  std::snprintf(hashName, sizeof hashName, "/%08lx.0", X509_subject_name_hash(root));
  X509_free(root);
  const std::string link = folder + hashName;
  // A relative link is resolved from the folder that holds it, so the path of the certificate has
  // to be absolute for the link to work.
  ASSERT_EQ(symlink(testCertificate("root-ca.pem").c_str(), link.c_str()), 0);

  ScriptedServer backend({replyAndClose(pageResponse())});
  TlsFront front;
  front.setBackend(backend.port());
  ProcessOptions options;
  options.arguments = {"https://localhost:" + std::to_string(front.port()) + "/", "-s"};
  options.standardInput = "exit\n";
  // The file named here is not created, so the root can only be found through the folder.
  options.environment = {{"SSL_CERT_FILE", folder + "/none.pem"}, {"SSL_CERT_DIR", folder}};
  const ProcessResult result = runProcess(vexlorBinary(), options);
  front.stop();
  backend.stop();
  // The link goes first, as rmdir removes only an empty folder; unlink takes away the link and
  // leaves the certificate it points to.
  unlink(link.c_str());
  rmdir(folder.c_str());
  EXPECT_EQ(result.standardOutput, " .Get: https://localhost:" + std::to_string(front.port()) +
                                       "/\r\n\r\n" + fetchedPage() + "URL> ");
}

// Without SSL_CERT_FILE the test CA is not trusted: the system's store decides.
TEST(TlsRequestTest, TrustsOnlyWhatTheStoreHolds) {
  ScriptedServer backend({replyAndClose(pageResponse())});
  TlsFront front;
  front.setBackend(backend.port());
  ProcessOptions options;
  options.arguments = {"https://localhost:" + std::to_string(front.port()) + "/", "-s"};
  options.standardInput = "exit\n";
  const ProcessResult result = runProcess(vexlorBinary(), options);
  front.stop();
  backend.stop();
  // Looks for the part up to the semicolon only, which names the root as the issuer that is not
  // trusted; the advice after it is not compared.
  EXPECT_NE(
      result.standardOutput.find("EIdTLSCertificateRejected: The certificate's issuer (CN=vexlor "
                                 "test root CA) is not trusted;"),
      std::string::npos)
      << result.standardOutput;
  // The front has a page ready behind it, but the refused handshake must keep any connection from
  // being passed on.
  EXPECT_EQ(backend.connections(), 0);
}

}  // namespace
}  // namespace vexlor
