// Fetches through a proxy, with the built program: a real proxy (tinyproxy, started by the test
// on loopback) for http targets, https targets through CONNECT and a proxy that asks for
// credentials; a scripted proxy where the exact bytes sent to the proxy matter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process_runner.h"
#include "support/report_text.h"
#include "support/scripted_server.h"
#include "support/tls_front.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

const std::string kPage = "<title>Through</title>";
const std::string kPageResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  std::to_string(kPage.size()) + "\r\nConnection: close\r\n\r\n" +
                                  kPage;
const std::string kFetched = summary("200", "HTTP/1.1 200 OK", kPage.size()) + report("Through");

// tinyproxy on a free loopback port, in the foreground, with a configuration of the test's own;
// stopped at destruction.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::string& basicAuth = "") {
    char folder[] = "/tmp/vexlor-tinyproxy-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    port_ = closedLoopbackPort();
    const std::string config = folder_ + "/tinyproxy.conf";
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "Allow 127.0.0.1\nMaxClients 20\nLogLevel Critical\n"
                          << "DisableViaHeader Yes\n"
                          << (basicAuth.empty() ? "" : "BasicAuth " + basicAuth + "\n");
    pid_ = fork();
    if (pid_ == 0) {
      execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once it accepts a connection.
    for (int i = 0; i < 200 && !accepts(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Tinyproxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  uint16_t port() const { return port_; }
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

 private:
  std::string folder_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

bool tinyproxyInstalled() { return std::system("command -v tinyproxy >/dev/null 2>&1") == 0; }

// Runs the program on `target` with the proxy variables `environment` (others cleared) and
// standard input "exit".
ProcessResult runThroughProxy(const std::vector<std::string>& arguments,
                              std::map<std::string, std::string> environment) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    environment.emplace(name, "");
  }
  environment["SSL_CERT_FILE"] = testCertificate("root-ca.pem");
  environment["SSL_CERT_DIR"] = testCertificate("");
  ProcessOptions options;
  options.arguments = arguments;
  options.standardInput = "exit\n";
  options.environment = environment;
  options.timeout = std::chrono::milliseconds(30000);
  return runProcess(vexlorShortTimeoutBinary(), options);
}

std::string output(const std::string& target, const std::string& afterRequestLine) {
  return " .Get: " + target + "\r\n\r\n" + afterRequestLine + "URL> ";
}

std::string failed(const std::string& errorLine, const std::string& code = "-1",
                   const std::string& status = "") {
  return errorLine + "\r\n" + summary(code, status, 0) + kEmptyReport;
}

class RealProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tinyproxyInstalled()) << "tinyproxy is missing: scripts/setup installs it";
  }
};

TEST_F(RealProxyTest, HttpTargetThroughTheProxy) {
  Tinyproxy proxy;
  ScriptedServer origin(answer(kPageResponse));
  const std::string target = origin.url("/page");
  const ProcessResult result = runThroughProxy(
      {target}, {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
  origin.stop();
  EXPECT_EQ(result.standardOutput, output(target, kFetched));
  ASSERT_EQ(origin.requests().size(), 1u);
  // The proxy made the request to the origin, in origin form.
  EXPECT_TRUE(origin.requests()[0].starts_with("GET /page HTTP/1.1\r\n")) << origin.requests()[0];
}

TEST_F(RealProxyTest, HttpsTargetThroughAConnectTunnel) {
  Tinyproxy proxy;
  ScriptedServer backend(answer(kPageResponse));
  TlsFront front;
  front.setBackend(backend.port());
  const std::string target = "https://localhost:" + std::to_string(front.port()) + "/secure";
  const ProcessResult result = runThroughProxy(
      {target, "-s"}, {{"HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}});
  front.stop();
  backend.stop();
  EXPECT_EQ(result.standardOutput, output(target, kFetched));
  // TLS ran end to end with the origin, verified and with its name.
  EXPECT_EQ(front.serverNames(), std::vector<std::string>{"localhost"});
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_TRUE(backend.requests()[0].starts_with("GET /secure HTTP/1.1\r\nHost: localhost:"));
}

TEST_F(RealProxyTest, NoProxyGoesDirect) {
  ScriptedServer origin(answer(kPageResponse));
  const std::string target = origin.url("/");
  // The proxy variable names a port where nothing listens: only a direct fetch succeeds.
  const ProcessResult result = runThroughProxy(
      {target}, {{"http_proxy", "http://127.0.0.1:" + std::to_string(closedLoopbackPort())},
                 {"no_proxy", "example.test, 127.0.0.1"}});
  origin.stop();
  EXPECT_EQ(result.standardOutput, output(target, kFetched));
}

TEST_F(RealProxyTest, CredentialsAreSentAndShownNowhere) {
  Tinyproxy proxy("alice s3cret");
  ScriptedServer origin(answer(kPageResponse));
  ScriptedServer backend(answer(kPageResponse));
  TlsFront front;
  front.setBackend(backend.port());
  const std::string address = "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.port());
  const std::string httpTarget = origin.url("/");
  const std::string httpsTarget = "https://localhost:" + std::to_string(front.port()) + "/";
  const ProcessResult http = runThroughProxy({httpTarget}, {{"http_proxy", address}});
  const ProcessResult https = runThroughProxy({httpsTarget, "-s"}, {{"https_proxy", address}});
  front.stop();
  backend.stop();
  origin.stop();
  EXPECT_EQ(http.standardOutput, output(httpTarget, kFetched));
  EXPECT_EQ(https.standardOutput, output(httpsTarget, kFetched));
  for (const ProcessResult* result : {&http, &https}) {
    EXPECT_EQ(result->standardOutput.find("s3cret"), std::string::npos);
    EXPECT_EQ(result->standardError, "");
  }
}

// A proxy that asks for credentials: without them it refuses with 407, a request and a tunnel
// alike; with wrong ones tinyproxy refuses the tunnel with 401. Each error line names the proxy
// by host and port alone.
TEST_F(RealProxyTest, ProxyThatRefusesIsNamed) {
  Tinyproxy proxy("alice s3cret");
  ScriptedServer origin(answer(kPageResponse));
  const std::string shown = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string httpTarget = origin.url("/");
  const std::string httpsTarget = "https://localhost:1/";
  const ProcessResult http = runThroughProxy({httpTarget}, {{"http_proxy", shown}});
  const ProcessResult https = runThroughProxy({httpsTarget, "-s"}, {{"https_proxy", shown}});
  const ProcessResult wrong =
      runThroughProxy({httpsTarget, "-s"}, {{"https_proxy", "http://alice:wrong@" + shown}});
  origin.stop();
  EXPECT_EQ(origin.connections(), 0);
  const std::string status = "HTTP/1.0 407 Proxy Authentication Required";
  EXPECT_EQ(http.standardOutput, output(httpTarget, failed("EIdProxyError: Proxy " + shown +
                                                               " refused the request: " + status,
                                                           "407", status)));
  EXPECT_EQ(https.standardOutput, output(httpsTarget, failed("EIdProxyError: Proxy " + shown +
                                                             " refused the tunnel: " + status)));
  EXPECT_EQ(wrong.standardOutput,
            output(httpsTarget, failed("EIdProxyError: Proxy " + shown +
                                       " refused the tunnel: HTTP/1.0 401 Unauthorized")));
  EXPECT_EQ(wrong.standardOutput.find("wrong"), std::string::npos);
}

TEST(ProxyTest, UnreachableProxyIsNamedWithItsSocketError) {
  const std::string shown = "127.0.0.1:" + std::to_string(closedLoopbackPort());
  const std::string httpTarget = "http://127.0.0.1:1/";
  const std::string httpsTarget = "https://localhost:1/";
  const std::string refused =
      "EIdProxyError: Proxy " + shown + ": Socket Error # 10061\r\nConnection refused.";
  EXPECT_EQ(runThroughProxy({httpTarget}, {{"http_proxy", "http://u:p@" + shown}}).standardOutput,
            output(httpTarget, failed(refused)));
  EXPECT_EQ(
      runThroughProxy({httpsTarget, "-s"}, {{"https_proxy", "http://u:p@" + shown}}).standardOutput,
      output(httpsTarget, failed(refused)));
}

// The exact bytes that reach a proxy: an absolute-form request with the credentials for an
// http target, a CONNECT with them for an https one; the target's own request is as without a
// proxy.
TEST(ProxyTest, RequestsToTheProxyCarryTheAbsoluteAddressAndTheCredentials) {
  ScriptedServer proxy({replyAndClose(kPageResponse),
                        replyAndClose("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")});
  const std::string address = "http://al%69ce:s3cret@127.0.0.1:" + std::to_string(proxy.port());
  const std::string httpTarget = "http://origin.invalid:8080/a b?q";
  const std::string httpsTarget = "https://Origin.invalid/x";
  const ProcessResult http = runThroughProxy({httpTarget}, {{"http_proxy", address}});
  const ProcessResult https = runThroughProxy({httpsTarget, "-s"}, {{"https_proxy", address}});
  proxy.stop();
  EXPECT_EQ(http.standardOutput, output(httpTarget, kFetched));
  EXPECT_EQ(
      https.standardOutput,
      output(httpsTarget, failed("EIdProxyError: Proxy 127.0.0.1:" + std::to_string(proxy.port()) +
                                 " refused the tunnel: HTTP/1.1 403 Forbidden")));
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(
      requests[0],
      "GET http://origin.invalid:8080/a%20b?q HTTP/1.1\r\nHost: origin.invalid:8080\r\n"
      "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\nAccept: text/html, */*\r\n"
      "Accept-Encoding: identity\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
  EXPECT_EQ(requests[1],
            "CONNECT origin.invalid:443 HTTP/1.1\r\nHost: origin.invalid:443\r\n"
            "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
}

// --user-agent reaches a proxy too: in the absolute-form request of an http target, and in the
// CONNECT of an https one (which carries no User-Agent without the switch).
TEST(ProxyTest, UserAgentGoesToTheProxyToo) {
  ScriptedServer proxy({replyAndClose(kPageResponse),
                        replyAndClose("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")});
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string agent = "--user-agent=Audit/2 (proxy check)";
  runThroughProxy({"http://origin.invalid/a", agent}, {{"http_proxy", address}});
  runThroughProxy({"https://origin.invalid/x", agent, "-s"}, {{"https_proxy", address}});
  proxy.stop();
  EXPECT_EQ(proxy.requests(),
            (std::vector<std::string>{
                "GET http://origin.invalid/a HTTP/1.1\r\nHost: origin.invalid\r\n"
                "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                "User-Agent: Audit/2 (proxy check)\r\n\r\n",
                "CONNECT origin.invalid:443 HTTP/1.1\r\nHost: origin.invalid:443\r\n"
                "User-Agent: Audit/2 (proxy check)\r\n\r\n"}));
}

// A password with an unencoded "/", "?" or "#" is refused before anything is looked up or
// connected: read as a URL reads it, the user name would be the host and the password's start
// the port, both looked up and shown in the error line.
TEST(ProxyTest, MistypedCredentialsAreRefusedBeforeAnyConnection) {
  ScriptedServer proxy(answer(kPageResponse));
  const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
  const std::string refused =
      "EIdProxyError: The proxy address in {variable} has an @ after a /, ? or #: percent-encode "
      "the user name and password (/ as %2F, ? as %3F, # as %23, @ as %40).";
  struct Case {
    std::string variable;
    std::string address;
  };
  for (const Case& c : {Case{"http_proxy", "http://alice.invalid:4711/s3cret" + at},
                        Case{"http_proxy", "http://alice.invalid:4711?s3cret" + at},
                        Case{"http_proxy", "http://alice.invalid:4711#s3cret" + at},
                        Case{"https_proxy", "http://alice.invalid:4711/s3cret" + at}}) {
    SCOPED_TRACE(c.variable + " " + c.address);
    const bool https = c.variable == "https_proxy";
    const std::string target = https ? "https://localhost:1/" : "http://127.0.0.1:1/";
    const ProcessResult result =
        runThroughProxy(https ? std::vector<std::string>{target, "-s"} : std::vector{target},
                        {{c.variable, c.address}});
    std::string line = refused;
    line.replace(line.find("{variable}"), 10, c.variable);
    EXPECT_EQ(result.standardOutput, output(target, failed(line)));
    for (const char* secret : {"alice", "s3cret", "4711"}) {
      EXPECT_EQ(result.standardOutput.find(secret), std::string::npos) << secret;
      EXPECT_EQ(result.standardError.find(secret), std::string::npos) << secret;
    }
  }
  proxy.stop();
  EXPECT_EQ(proxy.connections(), 0);
}

// "http://@host" and "http://:@host" name no one: no empty Proxy-Authorization goes along.
TEST(ProxyTest, EmptyCredentialsSendNoProxyAuthorization) {
  for (const std::string userInfo : {"@", ":@"}) {
    SCOPED_TRACE(userInfo);
    ScriptedServer proxy(answer(kPageResponse));
    const std::string target = "http://origin.invalid/";
    const ProcessResult result = runThroughProxy(
        {target},
        {{"http_proxy", "http://" + userInfo + "127.0.0.1:" + std::to_string(proxy.port())}});
    proxy.stop();
    EXPECT_EQ(result.standardOutput, output(target, kFetched));
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0],
              "GET http://origin.invalid/ HTTP/1.1\r\nHost: origin.invalid\r\n"
              "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
  }
}

// Which way a fetch goes under a no_proxy list: addresses compare as addresses however either
// is written, ranges cover their addresses, and an entry with a port covers that port only.
// "{port}" in an entry stands for the origin's port.
TEST(ProxyTest, NoProxyEntriesCoverAddressesRangesAndPorts) {
  struct Case {
    std::string entry;
    std::string origin;      // the address the origin listens on
    std::string targetHost;  // as the target writes it
    bool direct;
  };
  const Case cases[] = {
      {"::1", "::1", "[0:0:0:0:0:0:0:1]", true},
      {"::1", "::1", "[::0:1]", true},
      {"[::1]", "::1", "[::1]", true},
      {"[::1]:{port}", "::1", "[::1]", true},
      {"::1/128", "::1", "[::1]", true},
      {"127.0.0.0/8", "127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1:{port}", "127.0.0.1", "127.0.0.1", true},
      {"0x7f.1", "127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1:1", "127.0.0.1", "127.0.0.1", false},
      {"127.0.0.2/32", "127.0.0.1", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + " " + c.targetHost);
    ScriptedServer origin(answer(kPageResponse), c.origin);
    ScriptedServer proxy(answer(kPageResponse));
    const std::string port = std::to_string(origin.port());
    std::string entry = c.entry;
    if (const size_t at = entry.find("{port}"); at != std::string::npos) {
      entry.replace(at, 6, port);
    }
    const std::string target = "http://" + c.targetHost + ":" + port + "/";
    const ProcessResult result = runThroughProxy(
        {target},
        {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}, {"no_proxy", entry}});
    origin.stop();
    proxy.stop();
    EXPECT_EQ(result.standardOutput, output(target, kFetched));
    EXPECT_EQ(origin.requests().size(), c.direct ? 1u : 0u);
    EXPECT_EQ(proxy.requests().size(), c.direct ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vexlor
