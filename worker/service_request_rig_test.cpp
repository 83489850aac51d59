/*
 * Runs the worker's service proxy and its update-manifest fetch against a fake HTTPS service
 * reached over the rig's uplink. The fixture starts the rig and service and builds a client
 * factory that counts its calls and keeps the last time-out. Tests script replies per route, send
 * JSON arguments through RequestControl or DispatchPhysical, then compare the answer with the
 * service's own request log. Replies listed for one route are used up in order, so the order of
 * requests in a test matters. Each request runs while the guard from the rig client's Enter() is
 * held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/service_settings.h"
#include "net/testing/physical_rig.h"
#include "tests/fakeservice/service_rig.h"
#include "worker/physical_worker.h"
#include "worker/service_request.h"

namespace lumitrove::worker {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kBase = "https://" + std::string(broker::kServiceHost);
// The 43 characters after the prefix include both '_' and '-', so the accepted requests also prove
// that these two are allowed in a token.
const std::string kToken =
    std::string(broker::kDeviceTokenPrefix) + "Abcdefghij_klmnopqrst-uvwxyz0123456789ABCDE";

// Builds an acceptable manifest request, then lets extra overwrite or add members: {"url", ""}
// replaces the address, while {"body", ""} adds a member that was not there. A member cannot be
// removed this way.
json Manifest(json extra = json::object()) {
  json args = {{"method", "GET"},
               {"url", kBase + "/api/awg2/manifest"},
               {"bearer", kToken},
               {"readTimeoutMs", 5000}};
  args.update(extra);
  return args;
}

json Post(const std::string& path, json extra = json::object()) {
  json args = {{"method", "POST"},
               {"url", kBase + path},
               {"body", R"({"code":"x"})"},
               {"readTimeoutMs", 5000}};
  // Presence needs the token, whereas activate is refused with one, so the bearer is added for
  // that path alone. It is set before the update so that extra can still replace it.
  if (path == "/api/awg2/presence") args["bearer"] = kToken;
  args.update(extra);
  return args;
}

// The fake service on port 443 with its name in a DNS server, both behind the client's
// physical uplink; the client's preferred default route leads into a TUN link nobody reads.
class ServiceRequestRigTest : public ::testing::Test {
 protected:
  // The factory reads rig_ and service_ when it is called, so both have to be filled before the
  // first request. It gives the client the fake service's CA file, without which the TLS handshake
  // with that service would not verify.
  void SetUp() override {
    LUMITROVE_REQUIRE_RIG();
    fakeservice::ServiceRig started = fakeservice::StartServiceBehindUplink(broker::kServiceHost);
    rig_ = std::move(started.rig);
    service_ = std::move(started.service);
    factory_ = [this](std::chrono::milliseconds timeout) {
      // Counted before the client is built, so a count of zero proves that the worker never asked
      // for one.
      ++clients_;
      last_timeout_ = timeout;
      net::HttpClientOptions options =
          net::PhysicalHttpOptions(rig_->Record({"10.88.0.1"}), timeout);
      options.ca_file = service_->ca_path();
      return net::NewHttpClient(std::move(options));
    };
  }

  // The guard lives until the function returns, so the whole exchange runs inside the rig's
  // client. Success comes back as parsed JSON, which lets tests compare whole objects without
  // depending on member order.
  base::Result<json> Request(const json& args) {
    auto inside = rig_->client().Enter();
    auto result = RequestControl({}, args.dump(), factory_);
    if (!result) return std::move(result).error();
    return json::parse(*result);
  }

  void ExpectError(const json& args, const std::string& code, const std::string& message) {
    auto result = Request(args);
    // A failed ASSERT leaves just this helper, so a caller looping over many cases still goes on
    // to the next. The arguments are printed to show which case it was.
    ASSERT_FALSE(result.ok()) << args.dump() << " -> " << result->dump();
    EXPECT_EQ(result.error().code(), code) << args.dump();
    EXPECT_EQ(result.error().user_message(), message) << args.dump();
  }

  std::unique_ptr<net::testing::PhysicalRig> rig_;
  std::unique_ptr<fakeservice::FakeService> service_;
  net::HttpClientFactory factory_;
  std::atomic<int> clients_{0};
  std::chrono::milliseconds last_timeout_{0};
};

TEST_F(ServiceRequestRigTest, AllowListRefusalsNeverReachTheService) {
  const std::string host(broker::kServiceHost);
  json raw_body_number = Post("/api/awg2/activate");
  raw_body_number["body"] = 5;
  // Erased afterwards because Manifest can override a member but not drop it.
  json missing_timeout = Manifest();
  missing_timeout.erase("readTimeoutMs");
  // Each entry changes a single argument of a builder's request, so a refusal points at one rule.
  // Several sit one step past a limit: 999 and 90001 ms fall just outside the manifest's accepted
  // 1000 and 90000, and a body of 16385 bytes is one over. The time limit depends on the endpoint:
  // activate refuses the 90000 ms that the manifest request may use.
  json refused[] = {
      Manifest({{"body", ""}}),
      Manifest({{"body", nullptr}}),
      Manifest({{"bearer", ""}}),
      Manifest({{"bearer", kToken + "A"}}),
      Manifest({{"bearer", kToken.substr(0, kToken.size() - 1)}}),
      Manifest({{"bearer", "Bearer " + kToken}}),
      Manifest({{"bearer", "xxxxxx" + kToken.substr(6)}}),
      Manifest({{"bearer", kToken.substr(0, 48) + "="}}),
      Manifest({{"method", "get"}}),
      Manifest({{"method", "PUT"}}),
      Manifest({{"readTimeoutMs", 999}}),
      Manifest({{"readTimeoutMs", 90001}}),
      Manifest({{"readTimeoutMs", 1500.5}}),
      Manifest({{"readTimeoutMs", "2000"}}),
      missing_timeout,
      Manifest({{"url", ""}}),
      Manifest({{"url", kBase + "/api/awg2/manifest" + std::string(512, 'x')}}),
      Manifest({{"url", kBase + "/api/awg2/manifest?x=1"}}),
      Manifest({{"url", kBase + "/api/awg2/manifest#top"}}),
      Manifest({{"url", kBase + ":443/api/awg2/manifest"}}),
      Manifest({{"url", "https://user@" + host + "/api/awg2/manifest"}}),
      Manifest({{"url", "http://" + host + "/api/awg2/manifest"}}),
      Manifest({{"url", "https://other.lumitrove.test/api/awg2/manifest"}}),
      Manifest({{"url", kBase + "/api/awg2/%6Danifest"}}),
      Manifest({{"url", kBase + "/api/awg2/x/../manifest"}}),
      Manifest({{"url", kBase + "/api/awg2/manifest/"}}),
      Manifest({{"url", kBase + "/api/awg2/update"}}),
      Manifest({{"url", "/api/awg2/manifest"}}),
      Post("/api/awg2/activate", {{"bearer", kToken}}),
      Post("/api/awg2/activate", {{"body", std::string(16385, 'a')}}),
      Post("/api/awg2/activate", {{"body", " \t\r\n "}}),
      Post("/api/awg2/activate", {{"readTimeoutMs", 90000}}),
      raw_body_number,
      Post("/api/awg2/presence", {{"bearer", ""}}),
      Post("/api/awg2/presence", {{"bearer", "short"}}),
      Post("/api/awg2/presence", {{"body", ""}}),
  };
  for (const json& args : refused) {
    ExpectError(args, "invalid_request", "Недопустимый запрос подписки");
  }
  // The request log alone could not show this, since a client might be made and then never
  // connect.
  EXPECT_EQ(clients_, 0) << "a refused request makes no client";
  EXPECT_TRUE(service_->Requests().empty());
}

TEST_F(ServiceRequestRigTest, AllowedRequestsCarryExactlyTheirHeaders) {
  // Presence has no scripted route here; the fake service answers it with status 200 by itself.
  service_->SetRoutes({{"GET /api/awg2/manifest", {{{"status", 200}, {"body", "manifest"}}}},
                       {"POST /api/awg2/activate", {{{"status", 409}, {"body", "taken"}}}}});
  auto manifest = Request(Manifest({{"readTimeoutMs", 90000}}));
  ASSERT_TRUE(manifest.ok()) << manifest.error().text();
  EXPECT_EQ(*manifest, (json{{"statusCode", 200}, {"body", "manifest"}}));
  // The client's time-out covers the whole exchange and exceeds the read time: 90000 ms asked for
  // becomes 90 s + 15 s = 105 s.
  EXPECT_EQ(last_timeout_, 105s);

  // Statuses are answers, not errors; a body of 16,384 bytes is the largest one sent.
  const std::string body = std::string(16384 - 2, ' ') + "{}";
  // For activate an empty bearer counts as none, though the manifest request is refused with one;
  // log[1] below therefore has no Authorization header. The 16382 leading spaces plus the two
  // braces make 16384 bytes, and they must arrive untrimmed.
  auto activate = Request(Post("/api/awg2/activate", {{"body", body}, {"bearer", ""}}));
  ASSERT_TRUE(activate.ok()) << activate.error().text();
  EXPECT_EQ(*activate, (json{{"statusCode", 409}, {"body", "taken"}}));

  auto presence = Request(Post("/api/awg2/presence", {{"body", R"({"sequence":3})"}}));
  ASSERT_TRUE(presence.ok()) << presence.error().text();
  EXPECT_EQ((*presence)["statusCode"], 200);

  auto log = service_->Requests();
  ASSERT_EQ(log.size(), 3u);
  // Takes the entry by value, so dropping Host leaves the log intact for the separate check at the
  // end. Comparing the remaining headers as one object also fails on an unexpected extra header,
  // not just on a missing one.
  auto headers = [](json entry) {
    json h = entry["headers"];
    h.erase("Host");
    return h;
  };
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/awg2/manifest");
  EXPECT_EQ(headers(log[0]), (json{{"Accept", "application/json"},
                                   {"User-Agent", "LumitroveLinux/1.1.54"},
                                   {"Authorization", "Bearer " + kToken}}));
  EXPECT_EQ(log[1]["body"], body);
  EXPECT_EQ(headers(log[1]), (json{{"Accept", "application/json"},
                                   {"User-Agent", "LumitroveLinux/1.1.54"},
                                   {"Content-Type", "application/json; charset=utf-8"},
                                   {"Content-Length", "16384"}}));
  // The body {"sequence":3} is 14 bytes long, hence the Content-Length.
  EXPECT_EQ(headers(log[2]), (json{{"Accept", "application/json"},
                                   {"User-Agent", "LumitroveLinux/1.1.54"},
                                   {"Authorization", "Bearer " + kToken},
                                   {"Content-Type", "application/json; charset=utf-8"},
                                   {"Content-Length", "14"}}));
  EXPECT_EQ(log[0]["headers"]["Host"], std::string(broker::kServiceHost));
}

TEST_F(ServiceRequestRigTest, RepliesUpToTwoMebibytesPassRedirectsAreAnswers) {
  // The first manifest request gets 2 * 1024 * 1024 = 2097152 bytes, exactly kMaxServiceReply, and
  // the second gets one byte more.
  service_->SetRoutes(
      {{"GET /api/awg2/manifest",
        {{{"status", 200}, {"fill", 2097152}}, {{"status", 200}, {"fill", 2097153}}}},
       {"POST /api/awg2/activate",
        {{{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}, {"body", "moved"}}}}});
  auto largest = Request(Manifest());
  ASSERT_TRUE(largest.ok()) << largest.error().text();
  EXPECT_EQ((*largest)["body"].get<std::string>().size(), 2097152u);
  ExpectError(Manifest(), "response_too_large", "Ответ сервера слишком большой");

  auto redirect = Request(Post("/api/awg2/activate"));
  ASSERT_TRUE(redirect.ok()) << redirect.error().text();
  EXPECT_EQ(*redirect, (json{{"statusCode", 302}, {"body", "moved"}}));
  EXPECT_EQ(service_->Requests().size(), 3u) << "the redirect is not followed";
}

TEST_F(ServiceRequestRigTest, ManifestFetchPassesTheFeedOnAndRefusesAFailedOne) {
  const std::string feed = R"({"versionCode":63})";
  service_->SetRoutes(
      {{"GET /update/linux.json",
        {{{"status", 200}, {"body", feed}}, {{"status", 503}, {"body", "later"}}}}});
  PhysicalWorkerSteps steps;
  steps.new_update_http_client = factory_;
  PhysicalBroker broker;
  const rpc::Request request{
      .id = 1, .channel = "lumitrove/linux-update", .method = "fetchManifest", .args = {}};
  // DispatchPhysical is called directly rather than through Request, so the test must hold the
  // guard itself across both fetches.
  auto inside = rig_->client().Enter();

  auto fetched = DispatchPhysical(broker, request, steps);
  ASSERT_TRUE(fetched.ok()) << fetched.error().text();
  EXPECT_EQ(json::parse(*fetched), (json{{"statusCode", 200}, {"body", feed}}));

  // Takes the scripted 503. Unlike the service proxy, which passes any status on as an answer, the
  // manifest fetch turns this one into an error.
  auto unavailable = DispatchPhysical(broker, request, steps);
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error().code(), "update_manifest_invalid");
  EXPECT_EQ(unavailable.error().user_message(), "Неверный ответ сервера обновлений");

  auto log = service_->Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/update/linux.json");
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "LumitroveLinux/1.1.54");
}

TEST_F(ServiceRequestRigTest, ManifestFetchRefusesAnOverlongOrBrokenBodyWithoutReadingItAll) {
  constexpr int64_t kHuge = 64 << 20;
  constexpr int64_t kLimit = 65536;
  struct Case {
    const char* label;
    json response;
    // For the two 64 MiB cases the bound is a quarter of the body, leaving room for bytes already
    // written into socket buffers when the worker hangs up. For the two small cases it equals the
    // whole body, so there the refusal itself is what counts.
    int64_t most_sent;  // bytes of the body the server may have handed over at most
  } cases[] = {
      // Refused from its declared length, and mid-way through a body that declares none.
      {"64 MiB declared", {{"status", 200}, {"fill", kHuge}}, 16 << 20},
      {"64 MiB in chunks", {{"status", 200}, {"fill", kHuge}, {"chunked", true}}, 16 << 20},
      {"one byte over in chunks",
       {{"status", 200}, {"fill", kLimit + 1}, {"chunked", true}},
       kLimit + 1},
      {"7 of 1000 declared bytes",
       {{"status", 200}, {"body", "{\"versi"}, {"declared_length", 1000}},
       7},
  };
  PhysicalWorkerSteps steps;
  steps.new_update_http_client = factory_;
  PhysicalBroker broker;
  const rpc::Request request{
      .id = 1, .channel = "lumitrove/linux-update", .method = "fetchManifest", .args = {}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Routes are replaced for each case, while the service's record of sent bodies keeps growing:
    // case i waits for i + 1 entries and reads the one at index i.
    service_->SetRoutes({{"GET /update/linux.json", {c.response}}});
    {
      auto inside = rig_->client().Enter();
      auto fetched = DispatchPhysical(broker, request, steps);
      ASSERT_FALSE(fetched.ok()) << c.label;
      EXPECT_EQ(fetched.error().code(), "update_manifest_invalid") << c.label;
      EXPECT_EQ(fetched.error().user_message(), "Неверный ответ сервера обновлений") << c.label;
    }
    auto sent = service_->BodiesSent(i + 1);
    ASSERT_EQ(sent.size(), i + 1);
    const int64_t taken = sent[i]["sent"].get<int64_t>();
    EXPECT_LE(taken, c.most_sent) << c.label;
    std::cout << "[ figures ] " << c.label << ": the server handed over " << taken
              << " body bytes before the worker hung up\n";
  }

  // The largest document still passes whole, in chunks as well.
  std::string largest(kLimit, ' ');
  // The JSON is 18 characters long and replaces 18 spaces, so the document stays at exactly 65536
  // bytes, padded with trailing spaces.
  largest.replace(0, 18, R"({"versionCode":63})");
  service_->SetRoutes(
      {{"GET /update/linux.json", {{{"status", 200}, {"body", largest}, {"chunked", true}}}}});
  auto inside = rig_->client().Enter();
  auto fetched = DispatchPhysical(broker, request, steps);
  ASSERT_TRUE(fetched.ok()) << fetched.error().text();
  EXPECT_EQ(json::parse(*fetched)["body"], largest);
}

TEST_F(ServiceRequestRigTest, SlowServiceTimesOutWithinTheRequestsOwnTime) {
  service_->SetRoutes({{"GET /api/awg2/manifest",
                        {{{"status", 200}, {"delay_headers_ms", 2500}, {"body", "late"}},
                         {{"status", 200}, {"fill", 1000}, {"delay_body_ms", 2500}}}}});
  // The first reply holds back its headers for 2.5 s, the second sends headers at once and holds
  // back the body. Both must fail on the 1000 ms read time; an overall limit with the 15 s margin
  // seen above would let a 2.5 s delay pass.
  ExpectError(Manifest({{"readTimeoutMs", 1000}}), "network_timeout", "Сервер не ответил вовремя");
  ExpectError(Manifest({{"readTimeoutMs", 1000}}), "network_timeout", "Сервер не ответил вовремя");
}

TEST_F(ServiceRequestRigTest, UnreachableServiceAndMissingNetwork) {
  // The name resolves nowhere the uplink leads: the resolver's own failure.
  factory_ = [this](std::chrono::milliseconds timeout) {
    net::HttpClientOptions options = net::PhysicalHttpOptions(rig_->Record({"10.88.0.1"}), timeout);
    // The resolver's own text, "lookup failed", must not reach the user; the general connection
    // message is expected instead.
    options.resolve = [](const base::Context&, std::string_view) {
      return base::Result<std::vector<ip::IpAddress>>(base::Error("lookup failed"));
    };
    return net::NewHttpClient(std::move(options));
  };
  ExpectError(Manifest(), "network_unavailable", "Нет соединения с сервером");

  // Here the factory itself fails, so no client exists. The error code is the same as for the
  // failed lookup, and the user message tells the two apart.
  factory_ = [](std::chrono::milliseconds) {
    return base::Result<std::unique_ptr<net::HttpClient>>(base::Error("no physical network"));
  };
  ExpectError(Manifest(), "network_unavailable", "Нет физической сети");
  EXPECT_TRUE(service_->Requests().empty());
}

}  // namespace
}  // namespace lumitrove::worker
