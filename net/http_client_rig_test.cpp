/*
 * Runs the real HTTP client over sockets, TLS and DNS between the two sides of a network rig. A
 * typical test gives the service its canned routes, builds a client that trusts the service's
 * certificate, sends from the client's side and compares the response or the exact error text.
 * Where the response alone proves too little, the service's request log or a server's access log
 * shows what arrived. The fixture holds the rig and the service for one test, so routes and logs
 * start anew each time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "net/http_client.h"
#include "net/testing/physical_rig.h"
#include "tests/fakeservice/fake_service.h"

namespace lumitrove::net {
namespace {

using namespace std::chrono_literals;

constexpr char kBase[] = "https://service.lumitrove.test:8443";

// The service and its DNS sit behind the client's physical uplink; the client's preferred
// default route leads into a TUN link that nobody reads.
class HttpClientRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    rig_ = std::make_unique<testing::PhysicalRig>();
    // With --local, names under test are answered from this server's own records and not
    // forwarded, so a name without a host record fails inside the rig.
    rig_->StartDns("10.88.0.1",
                   {"--local=/test/", "--host-record=service.lumitrove.test,10.88.0.1"});
    service_ = std::make_unique<fakeservice::FakeService>(
        &rig_->server(), fakeservice::FakeService::Options{.listen = {"10.88.0.1:8443"}});
  }

  // The CA file has to be set before the options are moved into the client. No socket is opened
  // here, so this may run outside the client's side of the rig.
  std::unique_ptr<HttpClient> Client(std::chrono::milliseconds timeout) {
    HttpClientOptions options = PhysicalHttpOptions(rig_->Record({"10.88.0.1"}), timeout);
    options.ca_file = service_->ca_path();
    return std::move(NewHttpClient(std::move(options))).value();
  }

  // The guard from Enter stays alive until Do returns, because the client opens its sockets during
  // the call.
  base::Result<HttpResponse> Get(HttpClient& client, const std::string& path,
                                 const base::Context& ctx = base::Context()) {
    auto inside = rig_->client().Enter();
    return client.Do(ctx, {.url = kBase + path});
  }

  // Declared before service_, which holds a pointer to this rig's server side: members are
  // destroyed in reverse order, so the service goes first.
  std::unique_ptr<testing::PhysicalRig> rig_;
  std::unique_ptr<fakeservice::FakeService> service_;
};

TEST_F(HttpClientRigTest, ReachesTheServiceOnlyThroughTheBoundUplink) {
  service_->SetRoutes({{"GET /hello", {{{"status", 200}, {"body", "hi"}}}},
                       {"POST /echo", {{{"status", 201}, {"body", "made"}}}}});
  auto client = Client(10s);
  auto response = Get(*client, "/hello");
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hi");

  {
    auto inside = rig_->client().Enter();
    auto posted = client->Do({}, {.method = "POST",
                                  .url = std::string(kBase) + "/echo",
                                  .headers = {{"Content-Type", "application/json"}},
                                  .body = R"({"a":1})"});
    ASSERT_TRUE(posted.ok()) << posted.error().text();
    EXPECT_EQ(posted->status, 201);
  }
  // The log is copied before the unbound attempt below; index 0 is the GET and index 1 the POST.
  auto requests = service_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["body"], R"({"a":1})");
  EXPECT_EQ(requests[1]["headers"]["Content-Type"], "application/json");

  // The same request without the binding follows the preferred route and never connects.
  HttpClientOptions unbound = PhysicalHttpOptions(rig_->Record({"10.88.0.1"}), 5s);
  // Far below the 5 s for the whole request, so the connect limit is the one that ends it and
  // decides the error text.
  unbound.connect_timeout = 500ms;
  unbound.ca_file = service_->ca_path();
  // An empty control makes the client's socket callback return early, leaving the route to the
  // kernel.
  unbound.control = nullptr;
  // A fixed address takes DNS out of the attempt, so the failure can only come from connecting.
  unbound.resolve = [](const base::Context&, std::string_view) {
    return base::Result<std::vector<ip::IpAddress>>(
        std::vector{*ip::IpAddress::Parse("10.88.0.1")});
  };
  auto lost = Get(*NewHttpClient(std::move(unbound)).value(), "/hello");
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().text(), "http request: connect timed out");
}

TEST_F(HttpClientRigTest, RedirectIsReturnedNotFollowed) {
  service_->SetRoutes(
      {{"GET /old", {{{"status", 302}, {"headers", {{"Location", "/new"}}}, {"body", "moved"}}}},
       {"GET /new", {{{"status", 200}, {"body", "followed"}}}}});
  auto client = Client(10s);
  auto response = Get(*client, "/old");
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->body, "moved");
  bool has_location = false;
  for (const auto& [name, value] : response->headers)
    has_location |= name == "Location" && value == "/new";
  EXPECT_TRUE(has_location);
  // A single logged request shows that the Location was not fetched behind the caller's back.
  EXPECT_EQ(service_->Requests().size(), 1u);
}

TEST_F(HttpClientRigTest, LateHeadersFailTheRequestAndContextsInterrupt) {
  service_->SetRoutes(
      {{"GET /slow", {{{"status", 200}, {"delay_headers_ms", 3000}, {"body", "late"}}}}});
  // The connection is up well within 1500 ms, but the headers take 3000 ms. The overall limit
  // therefore expires with no final headers seen, which selects the "awaiting response headers"
  // error and not the one for a broken body.
  auto client = Client(1500ms);
  auto late = Get(*client, "/slow");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "http request: timed out awaiting response headers");

  // With 30 s allowed, only the cancellation at 300 ms can end this request before the headers
  // come. Do then sees that the caller's own context is done and returns that context's error in
  // place of a timeout text.
  auto patient = Client(30s);
  base::Context ctx = base::Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    ctx.Cancel();
  });
  auto canceled = Get(*patient, "/slow", ctx);
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a joinable
  // thread would end the process.
  canceller.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(canceled.error().Is(base::Error::Kind::kCanceled)) << canceled.error().text();
}

TEST_F(HttpClientRigTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  service_->SetRoutes({{"GET /hello", {{{"status", 200}, {"body", "direct"}}}}});
  // A proxy that does not exist: using it would fail the request.
  setenv("https_proxy", "http://10.99.0.1:3128", 1);
  setenv("HTTPS_PROXY", "http://10.99.0.1:3128", 1);
  setenv("ALL_PROXY", "http://10.99.0.1:3128", 1);
  auto client = Client(5s);
  auto response = Get(*client, "/hello");
  // Cleared before the ASSERT, whose early return would otherwise leave the proxy settings to
  // later tests in this process.
  unsetenv("https_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->body, "direct");
}

TEST_F(HttpClientRigTest, OffersHttp2) {
  // nginx speaks HTTP/2 when the client offers it during the TLS handshake; the fake service
  // above speaks only HTTP/1.1, which every other test falls back to.
  rigs::TempDir dir;
  // The temporary stream closes at the end of this statement, so the configuration is fully
  // written before nginx starts. The server reuses the service's certificate, which the client
  // already trusts.
  std::ofstream(dir.File("nginx.conf"))
      << "daemon off; pid " << dir.File("nginx.pid") << "; error_log " << dir.File("error.log")
      << "; events {} http { log_format proto '$server_protocol'; access_log "
      << dir.File("access.log") << " proto; client_body_temp_path " << dir.path()
      << "; server { listen 10.88.0.1:9443 ssl http2; ssl_certificate " << service_->dir()
      << "/server.pem; ssl_certificate_key " << service_->dir()
      << "/server.key; location / { return 200 'two'; } } }\n";
  rigs::Process nginx =
      rig_->server().Spawn({"nginx", "-e", dir.File("error.log"), "-c", dir.File("nginx.conf")});
  // Waits up to 5 s (50 tries, 100 ms apart) for the port to listen. Running out is not checked
  // here; the request below then fails and prints nginx's output.
  for (int i = 0; i < 50 && !rig_->server().RunShell("ss -lnt | grep -qF 10.88.0.1:9443").ok();
       ++i) {
    std::this_thread::sleep_for(100ms);
  }
  auto client = Client(10s);
  auto inside = rig_->client().Enter();
  auto response = client->Do({}, {.url = "https://service.lumitrove.test:9443/"});
  ASSERT_TRUE(response.ok()) << response.error().text() << nginx.Output();
  EXPECT_EQ(response->body, "two");
  // nginx logs the request after answering it.
  std::string protocol;
  // The log is reopened on each try, since it may still be missing or empty; a failed read leaves
  // protocol empty and the loop goes on, for about 2.5 s at most.
  for (int i = 0; i < 50 && protocol.empty(); ++i) {
    std::ifstream log(dir.File("access.log"));
    std::getline(log, protocol);
    if (protocol.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(protocol, "HTTP/2.0");
}

TEST_F(HttpClientRigTest, ResolutionFailureStopsTheRequest) {
  auto client = Client(5s);
  auto inside = rig_->client().Enter();
  auto response = client->Do({}, {.url = "https://missing.lumitrove.test:8443/"});
  ASSERT_FALSE(response.ok());
  // The resolver's error comes back unchanged, before any connection is tried; only its beginning
  // is compared, as the rest gives the cause.
  EXPECT_TRUE(response.error().text().starts_with("lookup missing.lumitrove.test"))
      << response.error().text();
}

}  // namespace
}  // namespace lumitrove::net
