/*
 * Runs the gateway against a scripted native side and checks how it fills in configuration
 * fingerprints. Each test puts profiles into the registry it shares with the gateway, fetches the
 * locations and compares them with the calls recorded on the VPN channel. Scripts answer at once
 * or hold the call, which lets a test watch how many requests are open together or let simulated
 * time run out.
 */
#include "app/core/gateways/local_vpn_servers_gateway.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/gateways/native_vpn_controller.h"
#include "app/core/testing/scripted_native_side.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using testing::HeldCalls;
using ui::Value;

AwgClientProfile Profile(int n, std::string payload = "{}") {
  AwgClientProfile p;
  p.id = "p" + std::to_string(n);
  p.name = "Germany | Frankfurt " + std::to_string(n);
  p.protocol = "awg";
  p.endpoint = "10.0.0." + std::to_string(n) + ":51820";
  p.settings_payload = std::move(payload);
  return p;
}

class LocalVpnServersGatewayTest : public testing::ScriptedNativeSideTest {
 protected:
  void TearDown() override {
    // An empty library also empties the memo for the next test.
    SetProfiles({});
    // Takes the place of a script that may still belong to the test's own HeldCalls.
    Native(rpc::kVpnChannel).Reply("configFingerprint", Value());
    Resolve(gateway_.FetchLocations());
    ScriptedNativeSideTest::TearDown();
  }

  void SetProfiles(std::vector<AwgClientProfile> profiles) {
    ClientLibrary library;
    library.profiles = std::move(profiles);
    registry_->SetLibrary(library);
  }
  std::size_t Asked() { return CallsOn(rpc::kVpnChannel).size(); }

  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  LocalVpnServersGateway gateway_{messenger(), registry_};
};

TEST_F(LocalVpnServersGatewayTest, AsksAtMostEightFingerprintsAtOnceAndKeepsLibraryOrder) {
  std::vector<AwgClientProfile> profiles;
  for (int i = 1; i <= 20; ++i) profiles.push_back(Profile(i));
  SetProfiles(profiles);
  HeldCalls held;
  Native(rpc::kVpnChannel).On("configFingerprint", held.script());
  auto fetch = gateway_.FetchLocations();
  Settle();
  std::size_t answered = 0;
  // The held list grows while it is being answered, so the loop ends once no answer has brought
  // out a further request. A gateway that stalled after its first eight would leave here with 8
  // and fail the count of 20 below.
  while (answered < held.size()) {
    EXPECT_LE(held.size() - answered, 8u);
    // Answering one lets exactly one more go out.
    held.Succeed(answered, std::string(64, 'A'));
    ++answered;
    Settle();
  }
  EXPECT_EQ(held.size(), 20u);
  const std::vector<LocationModel> locations = Resolve(fetch);
  ASSERT_EQ(locations.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(locations[i].profile_id, profiles[i].id);
    EXPECT_EQ(locations[i].config_fingerprint, std::string(64, 'a'));
    EXPECT_EQ(locations[i].country_code, "DE");
  }
  // Each request carried its own profile's configuration identity.
  EXPECT_EQ(held.arguments(19), Value(ConfigurationIdentity(profiles[19])));
}

TEST_F(LocalVpnServersGatewayTest, RemembersFingerprintsUntilTheConfigurationChanges) {
  SetProfiles({Profile(1), Profile(2)});
  Native(rpc::kVpnChannel).Reply("configFingerprint", std::string(64, 'b'));
  std::vector<LocationModel> locations = Resolve(gateway_.FetchLocations());
  EXPECT_EQ(Asked(), 2u);
  EXPECT_EQ(locations[1].config_fingerprint, std::string(64, 'b'));

  // An unchanged library costs nothing.
  locations = Resolve(gateway_.FetchLocations());
  EXPECT_EQ(Asked(), 2u);
  EXPECT_EQ(locations[0].config_fingerprint, std::string(64, 'b'));

  // A changed configuration is asked again; a failed request is remembered as absent.
  Native(rpc::kVpnChannel).Fail("configFingerprint", "config_invalid", "x");
  // Only p1 has a new payload. p2 keeps its 'b' although the script would now fail any request,
  // which shows that it was not asked again.
  SetProfiles({Profile(1, R"({"changed":1})"), Profile(2)});
  locations = Resolve(gateway_.FetchLocations());
  EXPECT_EQ(Asked(), 3u);
  EXPECT_EQ(locations[0].config_fingerprint, std::nullopt);
  EXPECT_EQ(locations[1].config_fingerprint, std::string(64, 'b'));
  Native(rpc::kVpnChannel).Reply("configFingerprint", std::string(64, 'c'));
  locations = Resolve(gateway_.FetchLocations());
  EXPECT_EQ(Asked(), 3u);
  EXPECT_EQ(locations[0].config_fingerprint, std::nullopt);

  // A profile that left the library is forgotten.
  SetProfiles({Profile(2)});
  Resolve(gateway_.FetchLocations());
  SetProfiles({Profile(1, R"({"changed":1})"), Profile(2)});
  locations = Resolve(gateway_.FetchLocations());
  // The fetch with p2 alone asked nothing, so the fourth call is for p1. Its payload is the one
  // remembered as absent before, so getting 'c' now proves that the old entry was dropped.
  EXPECT_EQ(Asked(), 4u);
  EXPECT_EQ(locations[0].config_fingerprint, std::string(64, 'c'));
}

TEST_F(LocalVpnServersGatewayTest, SlowFingerprintIsAbsentAfterTwoSecondsAndNeverHoldsTheList) {
  SetProfiles({Profile(1)});
  HeldCalls held;
  Native(rpc::kVpnChannel).On("configFingerprint", held.script());
  auto fetch = gateway_.FetchLocations();
  Advance(2s);
  const std::vector<LocationModel> locations = Resolve(fetch);
  ASSERT_EQ(locations.size(), 1u);
  // The held call is still unanswered here; the location arrives with its other fields filled in.
  EXPECT_EQ(locations[0].config_fingerprint, std::nullopt);
  EXPECT_EQ(locations[0].host, "10.0.0.1");
  EXPECT_EQ(locations[0].port, 51820);
}

}  // namespace
}  // namespace lumitrove::app
