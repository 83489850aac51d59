/*
 * Tests how the gateway turns the library's profiles into locations while it asks a scripted
 * native side for each configuration's fingerprint. The fixture puts profiles into the registry it
 * shares with the gateway; a test then scripts the answer, resolves a fetch and counts the calls
 * on the VPN channel. The cases cover the limit on requests in flight, what is remembered between
 * fetches, and an answer that does not come. Remembered fingerprints can outlast a test, so the
 * fixture clears them at its end.
 */
#include "app/core/local_vpn_servers_gateway.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/client_runtime_registry.h"
#include "app/core/native_vpn_controller.h"
#include "app/core/testing/scripted_native_side.h"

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
  p.settingsPayload = std::move(payload);
  return p;
}

class LocalVpnServersGatewayTest : public testing::ScriptedNativeSideTest {
 protected:
  void TearDown() override {
    // An empty library also empties the memo for the next test.
    SetProfiles({});
    Native(kVpnChannel).Reply("configFingerprint", Value());
    Resolve(gateway_.fetchLocations());
    // Comes last, because the fetch above still needs the scripted native side.
    ScriptedNativeSideTest::TearDown();
  }

  void SetProfiles(std::vector<AwgClientProfile> profiles) {
    ClientLibrary library;
    library.profiles = std::move(profiles);
    registry_->SetLibrary(library);
  }
  // The count runs over the whole test, so a step from 2 to 3 means one new request.
  std::size_t Asked() { return CallsOn(kVpnChannel).size(); }

  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  LocalVpnServersGateway gateway_{messenger(), registry_};
};

TEST_F(LocalVpnServersGatewayTest, AsksAtMostEightFingerprintsAtOnceAndKeepsLibraryOrder) {
  std::vector<AwgClientProfile> profiles;
  for (int i = 1; i <= 20; ++i) profiles.push_back(Profile(i));
  SetProfiles(profiles);
  HeldCalls held;
  Native(kVpnChannel).On("configFingerprint", held.script());
  auto fetch = gateway_.fetchLocations();
  Settle();
  std::size_t answered = 0;
  // The held calls grow while the loop runs: with 11 held and 3 answered, 8 are in flight. It ends
  // when every held call is answered and no further one has come.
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
    EXPECT_EQ(locations[i].profileId, profiles[i].id);
    // The replies were in upper case, so this also checks that fingerprints come out in lower
    // case.
    EXPECT_EQ(locations[i].configFingerprint, std::string(64, 'a'));
    EXPECT_EQ(locations[i].countryCode, "DE");
  }
  // Each request carried its own profile's configuration identity.
  EXPECT_EQ(held.arguments(19), Value(ConfigurationIdentity(profiles[19])));
}

TEST_F(LocalVpnServersGatewayTest, RemembersFingerprintsUntilTheConfigurationChanges) {
  SetProfiles({Profile(1), Profile(2)});
  Native(kVpnChannel).Reply("configFingerprint", std::string(64, 'b'));
  std::vector<LocationModel> locations = Resolve(gateway_.fetchLocations());
  EXPECT_EQ(Asked(), 2u);
  EXPECT_EQ(locations[1].configFingerprint, std::string(64, 'b'));

  // An unchanged library costs nothing.
  locations = Resolve(gateway_.fetchLocations());
  EXPECT_EQ(Asked(), 2u);
  EXPECT_EQ(locations[0].configFingerprint, std::string(64, 'b'));

  // A changed configuration is asked again; a failed request is remembered as absent.
  Native(kVpnChannel).Fail("configFingerprint", "config_invalid", "x");
  SetProfiles({Profile(1, R"({"changed":1})"), Profile(2)});
  locations = Resolve(gateway_.fetchLocations());
  // Only the first profile's payload changed, so one request joins the earlier two.
  EXPECT_EQ(Asked(), 3u);
  EXPECT_EQ(locations[0].configFingerprint, std::nullopt);
  EXPECT_EQ(locations[1].configFingerprint, std::string(64, 'b'));
  Native(kVpnChannel).Reply("configFingerprint", std::string(64, 'c'));
  locations = Resolve(gateway_.fetchLocations());
  // The native side would now succeed, yet nothing is asked: the remembered failure stands while
  // the configuration is the same.
  EXPECT_EQ(Asked(), 3u);
  EXPECT_EQ(locations[0].configFingerprint, std::nullopt);

  // A profile that left the library is forgotten.
  SetProfiles({Profile(2)});
  Resolve(gateway_.fetchLocations());
  SetProfiles({Profile(1, R"({"changed":1})"), Profile(2)});
  locations = Resolve(gateway_.fetchLocations());
  // The fetch without profile 1 needed no request, since profile 2 was still remembered; the
  // fourth is for profile 1, whose earlier failure is gone.
  EXPECT_EQ(Asked(), 4u);
  EXPECT_EQ(locations[0].configFingerprint, std::string(64, 'c'));
}

TEST_F(LocalVpnServersGatewayTest, SlowFingerprintIsAbsentAfterTwoSecondsAndNeverHoldsTheList) {
  SetProfiles({Profile(1)});
  HeldCalls held;
  Native(kVpnChannel).On("configFingerprint", held.script());
  auto fetch = gateway_.fetchLocations();
  // The held call is never answered, so the fetch can finish only by giving up on it.
  Advance(2s);
  const std::vector<LocationModel> locations = Resolve(fetch);
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0].configFingerprint, std::nullopt);
  // Host and port come from the profile itself, so they are there without a fingerprint.
  EXPECT_EQ(locations[0].host, "10.0.0.1");
  EXPECT_EQ(locations[0].port, 51820);
}

}  // namespace
}  // namespace lumitrove::app
