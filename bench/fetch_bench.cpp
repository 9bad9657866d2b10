// Prints how long a large body takes over loopback: the raw transfer alone, then whole fetches
// through the client (read, framing, decoding) with several charsets and framings, and the
// decoding alone. Figures only; nothing is asserted.
//
// `vexlor_fetch_bench --get URL` instead makes one fetch of URL through the client, https over
// TLS, and prints the length of the page text: the fetch alone, for scripts/bench to measure
// beside curl. `--transfer URL` makes the same request over the client's connection and
// response reader and prints the length of the body: the fetch without the decoding into page
// text, which is what curl does when it writes the body to /dev/null.
//
// `vexlor_fetch_bench --tls-repeat N` makes N https fetches of a small page in a row, each with
// a client of its own as every cycle has, against a TLS server on loopback, and prints the CPU
// time of one fetch: what setting up TLS costs a fetch.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/failures.h"
#include "base/text.h"
#include "http/charset.h"
#include "http/http_client.h"
#include "http/http_reader.h"
#include "http/uri.h"
#include "net/socket.h"
#include "net/tls.h"
#include "support/scripted_server.h"
#include "support/tls_front.h"
#include "term/progress.h"

using namespace vexlor;
using namespace vexlor::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;

// The best of a few rounds: the machine is shared, and the best round is the least disturbed.
double millisecondsOf(const std::function<void()>& work) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    work();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (round == 0 || ms < best) best = ms;
  }
  return best;
}

// Reads the whole response with plain recv calls and no HTTP processing: the transfer alone.
size_t rawTransfer(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) std::abort();
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  if (::send(fd, request.data(), request.size(), 0) < 0) std::abort();
  std::string buffer(1 << 20, '\0');
  size_t total = 0;
  while (true) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  ::close(fd);
  return total;
}

std::string chunked(const std::string& body, size_t chunkSize) {
  std::string out;
  out.reserve(body.size() + body.size() / chunkSize * 12 + 16);
  char size[32];
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    const size_t n = std::min(chunkSize, body.size() - at);
    std::snprintf(size, sizeof(size), "%zx\r\n", n);
    out += size;
    out.append(body, at, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The connection as the reader's byte source, as the client reads it without a progress line.
class StreamSource : public ByteSource {
 public:
  explicit StreamSource(ByteStream& stream) : stream_(stream) {}
  size_t read(char* buffer, size_t capacity) override { return stream_.receive(buffer, capacity); }
  bool waitReadable(int milliseconds) override { return stream_.waitReadable(milliseconds); }

 private:
  ByteStream& stream_;
};

// One GET of `target` through the client's connection and response reader, the body read as
// the client reads a page's and not decoded. Prints the status code and the body's length.
void transfer(const std::string& target) {
  constexpr int kTimeoutMs = 30000;
  const Uri uri = parseUri(target, true);
  std::unique_ptr<ByteStream> connection;
  if (uri.protocol == "https") {
    connection = std::make_unique<TlsConnection>(uri.host, uri.ipv6Literal, uri.port, kTimeoutMs);
  } else {
    connection = std::make_unique<TcpConnection>(uri.host, uri.ipv6Literal, uri.port, kTimeoutMs);
  }
  connection->sendAll("GET " + uri.requestTarget() + " HTTP/1.1\r\nHost: " + uri.hostHeader() +
                      "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n\r\n");
  StreamSource source(*connection);
  ResponseReader reader(source);
  const ResponseHead head = reader.readHead([](const std::string&, int32_t) {});
  const ByteBuffer body = reader.readBody(framingOf(head.code, head.fields));
  std::printf("%d %zu\n", head.code, body.size());
}

double threadCpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// N https fetches of a small page in a row; the CPU time is this thread's, the client's alone
// (the server runs on threads of its own).
int repeatTls(int count) {
  // The trust store a real run loads: the system's bundle, with the tests' root added so that
  // the loopback server verifies.
  std::string bundle;
  const std::string sources[] = {
      "/etc/ssl/certs/ca-certificates.crt",
      std::string(VEXLOR_SOURCE_DIR) + "/tests/certificates/root-ca.pem"};
  for (const std::string& path : sources) {
    std::ifstream file(path);
    bundle.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  char bundlePath[] = "/tmp/vexlor-bench-trust-XXXXXX";
  const int bundleFd = mkstemp(bundlePath);
  if (bundleFd < 0 ||
      ::write(bundleFd, bundle.data(), bundle.size()) != static_cast<ssize_t>(bundle.size())) {
    std::abort();
  }
  ::close(bundleFd);
  setenv("SSL_CERT_FILE", bundlePath, 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  const std::string page = "<title>small</title>" + std::string(2000, 'x');
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
  ScriptedServer backend(std::vector<ConnectionScript>(count, replyAndClose(response)), "127.0.0.1",
                         600000);
  TlsFront front({}, 600000);
  front.setBackend(backend.port());
  const std::u16string url = utf8ToUtf16("https://localhost:" + std::to_string(front.port()) + "/");
  const double cpuStart = threadCpuMilliseconds();
  const auto wallStart = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<HttpClient> client = createIdHttp();
    client->UseTls(true);
    try {
      if (client->Get(url).utf16Length != page.size()) std::abort();
    } catch (const Exception& failure) {
      std::fprintf(stderr, "%s\n", utf16ToUtf8(failure.message()).c_str());
      return 1;
    }
  }
  const double cpu = threadCpuMilliseconds() - cpuStart;
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wallStart).count();
  std::printf("https fetch of a small page, %d in a row: %.2f ms CPU per fetch (%.2f ms wall)\n",
              count, cpu / count, wall / count);
  ::unlink(bundlePath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--tls-repeat") return repeatTls(std::atoi(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "--transfer") {
    try {
      transfer(argv[2]);
    } catch (const Exception& failure) {
      std::fprintf(stderr, "%s\n", utf16ToUtf8(failure.message()).c_str());
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--get") {
    const std::unique_ptr<HttpClient> client = createIdHttp();
    client->UseTls(true);
    try {
      const PageText text = client->Get(utf8ToUtf16(argv[2]));
      std::printf("%d %zu\n", client->ResponseCode(), text.utf16Length);
    } catch (const Exception& failure) {
      std::fprintf(stderr, "%s\n", utf16ToUtf8(failure.message()).c_str());
      return 1;
    }
    return 0;
  }
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const size_t size = megabytes * 1024 * 1024;
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  std::printf("body: %zu MB, best of %d rounds each\n", megabytes, kRounds);

  {
    // The floor for any fetch: the page text is a byte per ASCII character of new memory.
    size_t units = 0;
    const double ms = millisecondsOf([&] {
      std::string text(size, 'x');
      units = text.size();
    });
    std::printf("%-44s %9.1f ms (%zu characters)\n", "fill a new page text, no decoding", ms,
                units);
  }

  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n";
  {
    const std::string response = head + "\r\n" + body;
    ScriptedServer server(std::vector<ConnectionScript>(kRounds, replyAndClose(response)));
    size_t got = 0;
    const double ms = millisecondsOf([&] { got = rawTransfer(server.port()); });
    std::printf("%-44s %9.1f ms (%zu bytes)\n", "raw transfer, recv only", ms, got);
  }

  struct Variant {
    const char* name;
    std::string headers;
    bool chunkedBody;
  };
  const Variant variants[] = {
      {"fetch, no charset (byte per character)", "Content-Type: application/octet-stream\r\n",
       false},
      {"fetch, text/html (ISO-8859-1)", "Content-Type: text/html\r\n", false},
      {"fetch, UTF-8", "Content-Type: text/html; charset=utf-8\r\n", false},
      {"fetch, windows-1252 through iconv", "Content-Type: text/html; charset=windows-1252\r\n",
       false},
      {"fetch, chunked 16 KB chunks, UTF-8", "Content-Type: text/html; charset=utf-8\r\n", true},
  };
  for (const Variant& v : variants) {
    std::string response;
    if (v.chunkedBody) {
      response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + v.headers + "\r\n" +
                 chunked(body, 16 * 1024);
    } else {
      response = head + v.headers + "\r\n" + body;
    }
    ScriptedServer server(std::vector<ConnectionScript>(kRounds, replyAndClose(response)));
    size_t characters = 0;
    const double ms = millisecondsOf([&] {
      std::unique_ptr<HttpClient> client = createIdHttp();
      characters = client->Get(utf8ToUtf16(server.url("/"))).utf16Length;
    });
    std::printf("%-44s %9.1f ms (%zu characters)\n", v.name, ms, characters);
  }

  {
    // The status line's hook: the same fetch without an observer and with the real status line
    // (drawing on /dev/null), in alternate rounds so that both meet the same load.
    const std::string response = head + "Content-Type: application/octet-stream\r\n\r\n" + body;
    constexpr int kPairs = 5;
    // Ten large fetches on a loaded machine may outlast the server's usual lifetime.
    ScriptedServer server(std::vector<ConnectionScript>(2 * kPairs, replyAndClose(response)),
                          "127.0.0.1", 600000);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::unique_ptr<Progress> statusLine = createStatusLine(devNull);
    struct Counting : TransferObserver {
      void transferred(uint64_t received, uint64_t expected) override {
        ++calls;
        next->transferred(received, expected);
      }
      Progress* next = nullptr;
      long calls = 0;
    } counting;
    counting.next = statusLine.get();
    double best[2] = {0, 0};
    for (int round = 0; round < 2 * kPairs; ++round) {
      const bool observed = round % 2 == 1;
      statusLine->begin();
      const auto start = Clock::now();
      std::unique_ptr<HttpClient> client =
          createIdHttp(30000, kMaxPageLength, observed ? &counting : nullptr);
      if (client->Get(utf8ToUtf16(server.url("/"))).utf16Length != size) std::abort();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      statusLine->end();
      if (round < 2 || ms < best[observed]) best[observed] = ms;
    }
    std::printf("%-44s %9.1f ms\n", "fetch, no charset, no progress observer", best[0]);
    std::printf("%-44s %9.1f ms (%ld reports in %d fetches)\n",
                "fetch, no charset, status line observing", best[1], counting.calls, kPairs);
    ::close(devNull);
  }

  const char* charsets[] = {"", "ISO-8859-1", "utf-8", "us-ascii", "windows-1252"};
  for (const char* charset : charsets) {
    size_t characters = 0;
    const double ms = millisecondsOf([&] { characters = decodeBody(body, charset).utf16Length; });
    std::printf("decode only, %-31s %9.1f ms (%zu characters)\n", *charset ? charset : "(none)", ms,
                characters);
  }
  return 0;
}
