// The home controller over the application's real gateways, joined to a scripted native side
// through the real messenger, codec and channels: the tunnel's status, the catalogue's
// fingerprints and a ping run each reach the channel they belong on.
#include "app/screens/home/home_gateway_side.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/testing/scripted_native_side.h"
#include "app/screens/home/home_controller.h"
#include "app/screens/testing/locations.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::Value;
using ui::ValueMap;

class GatewayHomeSideTest : public testing::ScriptedNativeSideTest {
 protected:
  void SetUp() override {
    ClientLibrary library;
    library.profiles = {testing::Profile("a"), testing::Profile("b")};
    // Selecting the second profile lets the ShownLocation() check tell the selected profile from
    // merely the first in the list.
    library.selected_profile_id = "b";
    registry_->SetLibrary(library);
  }
  // The controller goes first, while the side and registry it was built over still exist; the base
  // fixture is torn down last, after Settle().
  void TearDown() override {
    home_.reset();
    Settle();
    testing::ScriptedNativeSideTest::TearDown();
  }

  // Declared ahead of catalogue_ and side_ because both take it in their initialisers, and side_
  // in turn takes catalogue_; reordering these fields would pass on objects not yet constructed.
  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  LocalVpnServersGateway catalogue_{messenger(), registry_};
  GatewayHomeSide side_{messenger(), registry_, catalogue_};
  std::unique_ptr<HomeController> home_;
};

TEST_F(GatewayHomeSideTest, TheHomeControllerReachesTheTunnelTheCatalogueAndTheProbe) {
  auto& vpn = Native(rpc::kVpnChannel);
  vpn.Reply("status",
            ValueMap{{"stage", "connected"}, {"detail", "Подключено"}, {"profileId", "b"}});
  vpn.Reply("physicalNetworkContext", ValueMap{{"identity", "net-1"}, {"transport", "wifi"}});
  vpn.Reply("readPingCache", "");
  // One scripted reply serves both profiles, so the fingerprint check below does not depend on
  // which profile comes first.
  vpn.Reply("configFingerprint", std::string(64, 'a'));
  // Holds each probe call unanswered, so the test can inspect its arguments first and choose its
  // outcome later.
  testing::HeldCalls probes;
  Native(rpc::kPingChannel).On("probeLocations", probes.script());

  HomeCallbacks callbacks;
  callbacks.on_before_ping = [] { return ui::MakeReadyFuture(); };
  home_ = std::make_unique<HomeController>(side_, *registry_, callbacks, 1);
  home_->Start();
  Settle();
  EXPECT_EQ(home_->snapshot().stage, VpnConnectionStage::kConnected);
  ASSERT_EQ(home_->locations().size(), 2u);
  EXPECT_EQ(home_->ShownLocation().profile_id, "b");
  EXPECT_EQ(home_->locations()[0].config_fingerprint, std::string(64, 'a'));

  home_->RefreshPing();
  Settle();
  ASSERT_EQ(probes.size(), 1u);
  const Value& batch = probes.arguments(0);
  ASSERT_NE(batch.Find("requestId"), nullptr);
  ASSERT_NE(batch.Find("profiles"), nullptr);
  ASSERT_NE(batch.Find("profiles")->AsList(), nullptr);
  EXPECT_EQ(batch.Find("profiles")->AsList()->size(), 2u);
  // "net-1" was scripted on the tunnel channel and is read here from the ping channel, which shows
  // the controller carrying the identity from one to the other.
  EXPECT_EQ(*batch.Find("networkIdentity"), Value("net-1"));
  // A failed batch must also end the run: after a second of test time pinging() has to be false,
  // just as a finished one would leave it.
  probes.Fail(0, "network_changed", "Сеть изменилась");
  Advance(1s);
  EXPECT_FALSE(home_->pinging());
}

}  // namespace
}  // namespace lumitrove::app
