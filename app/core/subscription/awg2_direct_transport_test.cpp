/*
 * Runs the real subscription client over the direct transport against a local HTTPS service, so
 * headers, bodies, limits and certificate checks are exercised together. A test sets the service's
 * routes, starts a call, turns the main loop until the future completes, and then looks at the
 * outcome and at the requests the service recorded. The fixture, and with it the service and its
 * record, is built anew for each test.
 */
#include "app/core/subscription/awg2_direct_transport.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/service_settings.h"
#include "app/core/subscription/awg2_api_client.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "tests/fakeservice/fake_service.h"
#include "ui/async/testing/outcome.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app {
namespace {

// A code and a token in the expected form: the prefix followed by 43 characters.
const std::string kCode =
    std::string(kActivationCodePrefix) + "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ_-01234";
const std::string kToken =
    std::string(kDeviceTokenPrefix) + "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

// The subscription client on the application's own HTTPS client, against the local stand-in of
// the service on the real main loop.
class DirectTransportTest : public ::testing::Test {
 protected:
  Awg2ApiClient Client(bool trust_service = true) {
    HttpsSettings settings = DirectAwg2HttpTransport::DefaultSettings();
    // Maps the real host name on port 443 to the local port, so the client still asks for the
    // service's normal address while the connection stays on this machine.
    settings.connect_to = {std::string(kServiceHost) +
                           ":443:127.0.0.1:" + std::to_string(service_.ports().at(0))};
    if (trust_service) settings.ca_file = service_.ca_path();
    return Awg2ApiClient(std::make_shared<DirectAwg2HttpTransport>(settings), Awg2BaseAddress());
  }

  // Waits for the call and folds its error into "code status", so one comparison checks both.
  // Success gives "(none)"; an exception of another type escapes and fails the test.
  template <typename T>
  std::string ServiceErrorOf(const ui::Future<T>& future) {
    EXPECT_TRUE(ui::testing::RunMainLoopUntil([&] { return future.is_completed(); }));
    try {
      ui::testing::OutcomeOf(future);
    } catch (const Awg2ApiException& e) {
      return e.error() + " " + std::to_string(e.StatusCode());
    }
    return "(none)";
  }

  fakeservice::FakeService service_{nullptr, {.hosts = {std::string(kServiceHost)}}};
};

TEST_F(DirectTransportTest, ActivationAndManifestCarryTheirHeadersAndBodies) {
  service_.SetRoutes({{"POST /api/awg2/activate",
                       {{{"status", 200},
                         {"json",
                          {{"success", true},
                           {"device_token", kToken},
                           {"device", {{"id", "dev"}, {"subscription_id", "sub"}}}}}}}},
                      {"GET /api/awg2/manifest",
                       {{{"status", 200},
                         {"json",
                          {{"success", true},
                           {"subscription", {{"status", "active"}}},
                           {"profiles", nlohmann::json::array()}}}}}}});
  Awg2ApiClient client = Client();
  // Activation happens before a device token exists, so this request must go out without an
  // Authorization header, as checked below.
  auto activation = client.Activate({.app_version = "1.1.54",
                                     .code = kCode,
                                     .device_name = "Linux · host",
                                     .installation_id = "0123456789abcdef"});
  // ASSERT ends the test when the loop gives up, so the outcome is not read from an unfinished
  // future.
  ASSERT_TRUE(ui::testing::RunMainLoopUntil([&] { return activation.is_completed(); }));
  EXPECT_EQ(ui::testing::OutcomeOf(activation).session.device_id, "dev");
  auto manifest = client.Manifest(kToken);
  ASSERT_TRUE(ui::testing::RunMainLoopUntil([&] { return manifest.is_completed(); }));
  EXPECT_EQ(ui::testing::OutcomeOf(manifest).status, "active");

  const auto requests = service_.Requests();
  // ASSERT again, because both entries are indexed below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["User-Agent"], "LumitroveVPN/1.1");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
  // The body is parsed before the comparison, so the check holds however the JSON writer escapes
  // the middle dot.
  EXPECT_EQ(nlohmann::json::parse(requests[0]["body"].get<std::string>())["device_name"],
            "Linux · host");
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["headers"]["Authorization"], "Bearer " + kToken);
  EXPECT_EQ(requests[1]["body"], "");
}

// The routes are replaced between the calls, so one client meets a redirect, a body that is too
// long and one that just fits.
TEST_F(DirectTransportTest, RedirectsAreAnswersAndBodiesStopAtTwoMebibytes) {
  Awg2ApiClient client = Client();
  service_.SetRoutes({{"GET /api/awg2/manifest",
                       {{{"status", 302}, {"headers", {{"Location", "https://elsewhere/"}}}}}}});
  EXPECT_EQ(ServiceErrorOf(client.Manifest(kToken)), "request_failed 302");
  // A single recorded request proves that the Location header was not followed.
  EXPECT_EQ(service_.Requests().size(), 1u);

  // One byte over the limit.
  service_.SetRoutes({{"GET /api/awg2/manifest", {{{"status", 200}, {"fill", 2'097'153}}}}});
  EXPECT_EQ(ServiceErrorOf(client.Manifest(kToken)), "response_too_large 0");
  // Exactly 2 MiB is taken (and then is no JSON).
  service_.SetRoutes({{"GET /api/awg2/manifest", {{{"status", 200}, {"fill", 2'097'152}}}}});
  // The code is the proof that the size was accepted: the failure comes from reading the filler as
  // JSON, not from the limit.
  EXPECT_EQ(ServiceErrorOf(client.Manifest(kToken)), "invalid_server_response 0");
}

TEST_F(DirectTransportTest, UntrustedCertificateIsANetworkFailure) {
  EXPECT_EQ(ServiceErrorOf(Client(/*trust_service=*/false).Manifest(kToken)),
            "network_unavailable 0");
  // The handshake fails before any HTTP is sent, so the token does not leave the client.
  EXPECT_TRUE(service_.Requests().empty());
}

}  // namespace
}  // namespace lumitrove::app
