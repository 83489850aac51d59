/*
 * Tests how the HTTP client fails: when a peer stays silent, when the socket hook refuses, when a
 * URL or host cannot be used, and when a required part is missing at construction. SilentServer
 * supplies a loopback port that accepts connections but sends nothing, and Loopback supplies a
 * resolver that knows a single host name, so no real DNS is involved. The tests compare whole
 * error texts, so rewording a message in the client breaks them.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumitrove::net {
namespace {

using namespace std::chrono_literals;

// A TCP listener on loopback that accepts connections and never says a word.
class SilentServer {
 public:
  SilentServer() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays zero, so bind lets the kernel pick a free one and tests do not compete for a
    // fixed number.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // Nothing calls accept; the kernel completes connections into the backlog, so a client
    // connects and then waits.
    listen(fd_.get(), 8);
    socklen_t length = sizeof(addr);
    // Must follow bind: only then does the socket have the port that the kernel chose, which comes
    // back in network byte order.
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

HttpClientOptions Loopback() {
  HttpClientOptions options;
  options.resolve = [](const base::Context&,
                       std::string_view host) -> base::Result<std::vector<ip::IpAddress>> {
    if (host == "svc.test") return std::vector{*ip::IpAddress::Parse("127.0.0.1")};
    return base::Error("lookup " + std::string(host) + ": no such host");
  };
  return options;
}

TEST(HttpClientTest, TlsHandshakeHasItsOwnLimit) {
  SilentServer server;  // the connection is accepted by the kernel; TLS never starts
  HttpClientOptions options = Loopback();
  // Only the handshake limit is changed, so the expected text shows that this limit ended the
  // request.
  options.tls_timeout = 300ms;
  auto client = NewHttpClient(options);
  ASSERT_TRUE(client.ok());
  auto response =
      (*client)->Do({}, {.url = "https://svc.test:" + std::to_string(server.port()) + "/"});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text(), "http request: TLS handshake timed out");
}

TEST(HttpClientTest, OverallLimitWhileAwaitingHeaders) {
  SilentServer server;
  HttpClientOptions options = Loopback();
  options.timeout = 300ms;
  auto client = NewHttpClient(options);
  // Plain http has no handshake, so the wait for the response headers is what uses up the 300 ms.
  auto response =
      (*client)->Do({}, {.url = "http://svc.test:" + std::to_string(server.port()) + "/"});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text(), "http request: timed out awaiting response headers");
}

TEST(HttpClientTest, ControlFailureIsTheRequestsError) {
  SilentServer server;
  HttpClientOptions options = Loopback();
  // The URL below holds an IPv4 literal, so the hook is given "tcp4", and its error must come
  // through without an "http request: " prefix.
  options.control = [](std::string_view network, int) -> base::Status {
    return base::Error("physical IPv4 unavailable for " + std::string(network));
  };
  auto response = (*NewHttpClient(options))
                      ->Do({}, {.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/"});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().text(), "physical IPv4 unavailable for tcp4");
}

TEST(HttpClientTest, RefusesWhatItCannotSend) {
  auto client = *NewHttpClient(Loopback());
  struct Case {
    const char* url;
    const char* error;
  };
  // The first two are refused because of the URL itself; the third is a valid URL whose failure is
  // the resolver's own error, passed on unchanged.
  const Case cases[] = {
      {"ftp://svc.test/file", "unsupported URL scheme"},
      {"not a url", "invalid URL"},
      {"https://other.test/", "lookup other.test: no such host"},
  };
  for (const Case& c : cases) {
    auto response = client->Do({}, {.url = c.url});
    ASSERT_FALSE(response.ok()) << c.url;
    EXPECT_EQ(response.error().text(), c.error) << c.url;
  }
  // A resolver is mandatory: without one, construction fails rather than the first request.
  HttpClientOptions no_resolver;
  EXPECT_FALSE(NewHttpClient(no_resolver).ok());
}

TEST(HttpClientTest, PhysicalClientNeedsDns) {
  Physical physical;
  physical.name = "lo";
  physical.has_v4 = true;
  auto client = physical.NewBoundHttpClient(5s);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().text(), "physical DNS unavailable");

  // An error from the discovery function is handed back as it is, and the function is told which
  // interface to leave out.
  auto discovered =
      NewPhysicalHTTPClient(5s, [](std::string_view excluded) -> base::Result<Physical> {
        EXPECT_EQ(excluded, "lumitrove0");
        return base::Error("no physical network");
      });
  ASSERT_FALSE(discovered.ok());
  EXPECT_EQ(discovered.error().text(), "no physical network");
}

}  // namespace
}  // namespace lumitrove::net
