// Names with several addresses, or with IPv6 addresses alone, through the built program. The
// program runs in a private mount namespace whose /etc/hosts maps names under ".test" and whose
// /etc/nsswitch.conf reads that file alone, so that no query leaves the machine. Making the
// namespace needs root (as CI runs); where it is not allowed, the tests are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_socket.h"
#include "support/process_runner.h"
#include "support/report_text.h"
#include "support/scripted_server.h"

namespace vexlor {
namespace {

using namespace vexlor::testing;

// A folder that holds the namespace's hosts and nsswitch.conf files.
class HostsFiles {
 public:
  explicit HostsFiles(const std::string& hostsText) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlor-hosts-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::ofstream(hosts()) << hostsText;
    std::ofstream(nsswitch()) << "hosts: files\n";
  }
  ~HostsFiles() { std::filesystem::remove_all(folder_); }
  HostsFiles(const HostsFiles&) = delete;
  HostsFiles& operator=(const HostsFiles&) = delete;

  std::string hosts() const { return (folder_ / "hosts").string(); }
  std::string nsswitch() const { return (folder_ / "nsswitch.conf").string(); }

 private:
  std::filesystem::path folder_;
};

// Runs `program` with `arguments` in a private mount namespace with `files` in place of
// /etc/hosts and /etc/nsswitch.conf. The shell stops before the program when a mount fails.
ProcessResult runWithHosts(const HostsFiles& files, const std::string& program,
                           const std::vector<std::string>& arguments) {
  ProcessOptions options;
  options.arguments = {"--mount",
                       "--propagation",
                       "private",
                       "/bin/sh",
                       "-c",
                       "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/nsswitch.conf "
                       "&& shift 2 && exec \"$@\"",
                       "sh",
                       files.hosts(),
                       files.nsswitch(),
                       program};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.standardInput = "exit\n";
  options.environment = {{"LC_ALL", "C.UTF-8"}};
  options.timeout = std::chrono::milliseconds(20000);
  return runProcess("/usr/bin/unshare", options);
}

struct NameCase {
  std::string name;
  std::string hostsText;        // the namespace's /etc/hosts
  std::string host;             // the name fetched
  std::string serverAddress;    // where the page is served
  std::string refusingAddress;  // an address of the name that refuses (empty: none)
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class NameAddressesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameAddressesTest, FetchesThePageFromTheAddressThatAnswers) {
  const NameCase& c = GetParam();
  const HostsFiles files(c.hostsText);
  // The namespace, and that the name means what the hosts file says in it.
  const ProcessResult probe = runWithHosts(files, "/usr/bin/getent", {"ahosts", c.host});
  if (probe.exitCode != 0 || probe.standardOutput.find(c.serverAddress) == std::string::npos) {
    std::string why = probe.standardError;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    GTEST_SKIP() << "a private mount namespace with its own /etc/hosts is not allowed here (" << why
                 << ")";
  }

  const std::string body = "<title>Over the address that answers</title>";
  // The refusing address holds the server's port without listening on it. The port, free on
  // the server's address, may be in use on the other (by any program on the machine): then the
  // server starts again on another.
  std::optional<ScriptedServer> server;
  int refusing = -1;
  for (int attempt = 0; attempt < 20; ++attempt) {
    server.emplace(answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body),
                   c.serverAddress);
    if (c.refusingAddress.empty()) break;
    refusing = bindLoopbackSocket(c.refusingAddress, server->port());
    if (refusing >= 0) break;
  }
  if (!c.refusingAddress.empty()) {
    ASSERT_GE(refusing, 0) << "the port is taken on " << c.refusingAddress << " 20 times";
  }
  const std::string target = "http://" + c.host + ":" + std::to_string(server->port()) + "/";
  const ProcessResult result = runWithHosts(files, vexlorShortTimeoutBinary(), {target});
  server->stop();
  if (refusing >= 0) close(refusing);

  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, " .Get: " + target + "\r\n\r\n" +
                                       summary("200", "HTTP/1.1 200 OK", body.size()) +
                                       report("Over the address that answers") + "URL> ");
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_NE(server->requests()[0].find("\r\nHost: " + c.host + ":" +
                                       std::to_string(server->port()) + "\r\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameAddressesTest,
    ::testing::Values(
        NameCase{"NameWithAnIPv6AddressAlone", "::1 v6only.test\n", "v6only.test", "::1", ""},
        // The resolver puts ::1 before 127.0.0.1 (RFC 6724 gives it the higher precedence); it
        // refuses, and the next address answers.
        NameCase{"NameWhoseFirstAddressRefuses", "127.0.0.1 both.test\n::1 both.test\n",
                 "both.test", "127.0.0.1", "::1"},
        NameCase{"NameOfBothFamiliesServedOverIPv6Alone", "127.0.0.1 both.test\n::1 both.test\n",
                 "both.test", "::1", "127.0.0.1"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vexlor
