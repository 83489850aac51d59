/*
 * Checks the controller against a scripted native side: what each operation sends, how it reads
 * the reply and which failures reach the caller. Calls on the VPN channel are recorded in order,
 * so a test can inspect the latest arguments or prove that no call was made. Until a test scripts
 * a method, calling it behaves as if no handler existed. Time-outs run on simulated time and are
 * tried one millisecond before and exactly at their limit in the tests that pin the boundary.
 */
#include "app/core/gateways/native_vpn_controller.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/testing/scripted_native_side.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using testing::ErrorCodeOf;
using testing::HeldCalls;
using ui::Value;
using ui::ValueList;
using ui::ValueMap;

// The lower-case form expected back; the native side is also made to send it in upper case.
const std::string kFingerprint(64, 'a');

class NativeVpnControllerTest : public testing::ScriptedNativeSideTest {
 protected:
  void SetUp() override {
    AwgClientProfile profile;
    profile.id = "p1";
    profile.name = "Хельсинки";
    profile.protocol = "awg2";
    // In this raw string \n is a backslash and a letter, not a line break. The connect test
    // expects the payload to arrive exactly so, without being parsed or unescaped.
    profile.settings_payload = R"({"settings":"x\n"})";
    ClientLibrary library;
    library.profiles = {profile};
    registry_->SetLibrary(library);
  }

  ui::testing::ScriptedChannel& vpn() { return Native(rpc::kVpnChannel); }
  // Only the profile id is set, because Connect takes everything else from the registry.
  LocationModel Location(std::string id) {
    LocationModel location;
    location.profile_id = std::move(id);
    return location;
  }

  // Declared before controller_, whose initializer copies this pointer; members are initialized in
  // order of declaration.
  std::shared_ptr<ClientRuntimeRegistry> registry_ = std::make_shared<ClientRuntimeRegistry>();
  NativeVpnController controller_{messenger(), registry_};
};

TEST_F(NativeVpnControllerTest, StatusReadsTheReplyAndAMissingModuleAsDisconnected) {
  // Nothing is scripted yet, so both calls meet a missing handler, which counts as being
  // disconnected and not as an error.
  EXPECT_EQ(Resolve(controller_.Status()), VpnConnectionSnapshot::Disconnected());
  EXPECT_EQ(Resolve(controller_.Disconnect()), VpnConnectionSnapshot::Disconnected());

  vpn().Reply("status", ValueMap{{"stage", "connected"}, {"detail", "Подключено"}});
  VpnConnectionSnapshot s = Resolve(controller_.Status());
  EXPECT_EQ(s.stage, VpnConnectionStage::kConnected);
  EXPECT_FALSE(s.direct_reply);
  EXPECT_TRUE(CallsOn(rpc::kVpnChannel).back().arguments.is_null());
  vpn().Fail("status", "helper_unavailable", "Служба недоступна");
  // The future is kept and not resolved, because it is expected to end in an error. Settle lets
  // the call finish before the code is read from it.
  auto failed = controller_.Status();
  Settle();
  EXPECT_EQ(ErrorCodeOf(failed), "helper_unavailable");
}

TEST_F(NativeVpnControllerTest, ConnectSendsTheProfileAndReadsTheDirectReply) {
  // The reply leaves out the ids and the probe flag, so their values in the snapshot below must
  // come from the request.
  vpn().Reply("connect", ValueMap{{"stage", "connecting"}, {"detail", "Подключаемся"}});
  VpnConnectionSnapshot s = Resolve(controller_.Connect(Location("p1")));
  ASSERT_EQ(CallsOn(rpc::kVpnChannel).size(), 1u);
  const Value& args = CallsOn(rpc::kVpnChannel)[0].arguments;
  ASSERT_TRUE(args.AsMap());
  std::vector<std::string> keys;
  for (const auto& [k, v] : *args.AsMap()) keys.push_back(*k.AsString());
  // Pins the order of the keys along with their names; a reordered argument map fails here.
  EXPECT_THAT(keys, ::testing::ElementsAre("profileId", "profileName", "protocol",
                                           "runtimeConfigPayload", "isProbe", "requestId"));
  EXPECT_EQ(*args.Find("profileName"), Value("Хельсинки"));
  EXPECT_EQ(*args.Find("runtimeConfigPayload"), Value(R"({"settings":"x\n"})"));
  EXPECT_EQ(*args.Find("isProbe"), Value(false));
  // The id is new for each connect, so the test reads it from the recorded call and expects the
  // same one in the snapshot.
  const std::string request_id = *args.Find("requestId")->AsString();
  EXPECT_EQ(s.stage, VpnConnectionStage::kConnecting);
  EXPECT_EQ(s.profile_id, "p1");
  EXPECT_EQ(s.request_id, request_id);
  EXPECT_EQ(s.is_probe, false);
  EXPECT_TRUE(s.direct_reply);

  // A reply that is not a map carries nothing of the request.
  vpn().Reply("connect", Value());
  EXPECT_EQ(Resolve(controller_.Connect(Location("p1"))), VpnConnectionSnapshot::Disconnected());
}

TEST_F(NativeVpnControllerTest, ConnectAndDisconnectFailuresBecomeErrorSnapshots) {
  // The registry knows only p1. An unknown id ends before the channel is reached, as the empty
  // call list confirms.
  EXPECT_EQ(Resolve(controller_.Connect(Location("gone"))),
            VpnConnectionSnapshot::ProfileMissing());
  EXPECT_TRUE(CallsOn(rpc::kVpnChannel).empty());
  // p1 exists but connect has no script, so this time the call goes out and finds no handler.
  EXPECT_EQ(Resolve(controller_.Connect(Location("p1"))), VpnConnectionSnapshot::NoTunnelModule());

  struct Case {
    const char* message;
    std::string connect_detail;
    std::string disconnect_detail;
  };
  const std::string connect_fallback =
      "Не удалось подключиться. Проверьте интернет и попробуйте еще раз.";
  const std::string disconnect_fallback = "Не удалось отключить защищенный маршрут";
  // The first message is fit to show and only loses its outer spaces. The technical one and the
  // empty one are replaced, each operation using its own fallback sentence.
  for (const Case& c :
       {Case{" Служба подключения занята ", "Служба подключения занята",
             "Служба подключения занята"},
        Case{"dial tcp 10.0.0.1:51820: i/o timeout", connect_fallback, disconnect_fallback},
        Case{"", connect_fallback, disconnect_fallback}}) {
    vpn().Fail("connect", "tunnel_failed", c.message);
    vpn().Fail("disconnect", "tunnel_failed", c.message);
    VpnConnectionSnapshot s = Resolve(controller_.Connect(Location("p1")));
    EXPECT_EQ(s, VpnConnectionSnapshot::Failed(c.connect_detail)) << c.message;
    // A failed connect names neither the profile nor the request, unlike a reply that was read
    // successfully.
    EXPECT_FALSE(s.profile_id || s.request_id || s.direct_reply);
    EXPECT_EQ(Resolve(controller_.Disconnect()),
              VpnConnectionSnapshot::Failed(c.disconnect_detail));
  }
  EXPECT_TRUE(CallsOn(rpc::kVpnChannel).back().arguments.is_null());
}

TEST_F(NativeVpnControllerTest, ProfileListAndPresenceSettingsReachTheNativeSide) {
  // An empty list completes at once; with no script set, a call would have met a missing handler
  // and thrown.
  Resolve(controller_.DisconnectProfiles({}));
  EXPECT_TRUE(CallsOn(rpc::kVpnChannel).empty());

  vpn().Reply("disconnectProfiles", Value());
  Resolve(controller_.DisconnectProfiles({"a", "b"}));
  EXPECT_EQ(CallsOn(rpc::kVpnChannel).back().arguments, Value(ValueList{"a", "b"}));
  vpn().Fail("disconnectProfiles", "helper_unavailable", "x");
  auto failed = controller_.DisconnectProfiles({"a"});
  Settle();
  EXPECT_EQ(ErrorCodeOf(failed), "helper_unavailable");

  ClientLibrary library;
  // One profile for each case: m1 keeps the default source, awg2-s1 is a subscription profile with
  // a remote id, and awg2-orphan is one without.
  library.profiles.resize(3);
  library.profiles[0].id = "m1";
  library.profiles[1].id = "awg2-s1";
  library.profiles[1].source = AwgProfileSource::kSubscription;
  library.profiles[1].remote_profile_id = "s1";
  library.profiles[2].id = "awg2-orphan";
  library.profiles[2].source = AwgProfileSource::kSubscription;
  vpn().Reply("configureAwg2Presence", Value());
  // The library has no session yet, so even awg2-s1 stays out of the map and both device fields
  // are sent as null.
  Resolve(controller_.ConfigureAwg2Presence(library));
  EXPECT_EQ(
      CallsOn(rpc::kVpnChannel).back().arguments,
      Value(ValueMap{{"deviceToken", Value()}, {"deviceId", Value()}, {"profiles", ValueMap{}}}));
  library.awg2_session = Awg2DeviceSession{
      .device_token = "tdtok_t", .device_id = "d1", .subscription_id = "s", .status = "active"};
  // With a session the same three profiles give a single entry, awg2-s1 to s1.
  Resolve(controller_.ConfigureAwg2Presence(library));
  EXPECT_EQ(CallsOn(rpc::kVpnChannel).back().arguments,
            Value(ValueMap{{"deviceToken", "tdtok_t"},
                           {"deviceId", "d1"},
                           {"profiles", ValueMap{{"awg2-s1", "s1"}}}}));
}

TEST_F(NativeVpnControllerTest, FingerprintIsCheckedLowerCasedAndLimitedToTwoSeconds) {
  struct Case {
    Value reply;
    std::optional<std::string> fingerprint;
  };
  // In turn: upper case is accepted and lowered, one digit too few is refused, the right length
  // with a letter outside the hexadecimal range is refused, and so is a number in place of text.
  for (const Case& c :
       {Case{std::string(64, 'A'), kFingerprint}, Case{std::string(63, 'a'), std::nullopt},
        Case{std::string(64, 'g'), std::nullopt}, Case{Value(7), std::nullopt}}) {
    vpn().Reply("configFingerprint", c.reply);
    EXPECT_EQ(Resolve(controller_.ConfigFingerprint("[\"awg\"]")), c.fingerprint);
  }
  EXPECT_EQ(CallsOn(rpc::kVpnChannel).back().arguments, Value("[\"awg\"]"));
  vpn().Fail("configFingerprint", "config_invalid", "x");
  EXPECT_EQ(Resolve(controller_.ConfigFingerprint("x")), std::nullopt);

  HeldCalls held;
  vpn().On("configFingerprint", held.script());
  auto late = controller_.ConfigFingerprint("x");
  // One millisecond short of the limit the call must still be open; the next step reaches 2 s and
  // ends it without a value.
  Advance(1999ms);
  EXPECT_FALSE(late.is_completed());
  Advance(1ms);
  EXPECT_EQ(Resolve(late), std::nullopt);
  held.Succeed(0, kFingerprint);  // too late: dropped
  Settle();
}

TEST_F(NativeVpnControllerTest, ProbeCacheCallsNeverFail) {
  vpn().Reply("readPingCache", "{\"version\":4}");
  EXPECT_EQ(Resolve(controller_.ReadPingCache()), "{\"version\":4}");
  // A successful reply that is not text reads like an empty cache.
  vpn().Reply("readPingCache", Value());
  EXPECT_EQ(Resolve(controller_.ReadPingCache()), "");
  vpn().Fail("readPingCache", "storage_failed", "x");
  EXPECT_EQ(Resolve(controller_.ReadPingCache()), "");

  HeldCalls held;
  vpn().On("readPingCache", held.script());
  // Both methods share one HeldCalls, which numbers calls in the order they arrive: the read is 0
  // and the write is 1.
  vpn().On("writePingCache", held.script());
  auto read = controller_.ReadPingCache();
  auto write = controller_.WritePingCache("cache");
  // Both calls started at the same moment, so one step of 3 s runs out both limits.
  Advance(3s);
  EXPECT_EQ(Resolve(read), "");
  EXPECT_NO_THROW(Resolve(write));
  EXPECT_EQ(held.arguments(1), Value("cache"));

  vpn().Fail("writePingCache", "invalid_request", "Слишком большой кэш");
  EXPECT_NO_THROW(Resolve(controller_.WritePingCache("big")));
}

TEST_F(NativeVpnControllerTest, NetworkContextFallsBackToTheSingleCallsOnlyWhenItMay) {
  // The map is used even with a bad member: the number 5 gives an empty identity, while "WiFi " is
  // still recognized despite its capitals and trailing space.
  vpn().Reply("physicalNetworkContext", ValueMap{{"identity", 5}, {"transport", "WiFi "}});
  EXPECT_EQ(Resolve(controller_.ReadPhysicalNetworkContext()),
            (PhysicalNetworkContext{"", NetworkTransportKind::kWifi}));
  vpn().Reply("physicalNetworkContext",
              ValueMap{{"identity", "linux-0123"}, {"transport", "ethernet"}});
  PhysicalNetworkContext context = Resolve(controller_.ReadPhysicalNetworkContext());
  EXPECT_EQ(context, (PhysicalNetworkContext{"linux-0123", NetworkTransportKind::kEthernet}));
  EXPECT_TRUE(context.IsKnown());

  // A reply that is not a map, or no handler at all: the two single calls.
  vpn().Reply("networkIdentity", "linux-abcd");
  vpn().Reply("networkTransport", "mobile");
  vpn().Reply("physicalNetworkContext", Value());
  EXPECT_EQ(Resolve(controller_.ReadPhysicalNetworkContext()),
            (PhysicalNetworkContext{"linux-abcd", NetworkTransportKind::kMobile}));
  // Replaces the null reply with an explicit "not implemented", which the controller must treat as
  // a missing handler.
  vpn().On("physicalNetworkContext",
           [](const Value&, ui::MethodResponder r) { r.NotImplemented(); });
  EXPECT_EQ(Resolve(controller_.ReadPhysicalNetworkContext()),
            (PhysicalNetworkContext{"linux-abcd", NetworkTransportKind::kMobile}));
  // A baseline for the checks below. Had the single calls been tried as well, the count would rise
  // by more than one for each reading.
  const std::size_t calls = CallsOn(rpc::kVpnChannel).size();

  // A channel error or the time-out gives the neutral context at once.
  vpn().Fail("physicalNetworkContext", "x", "y");
  EXPECT_EQ(Resolve(controller_.ReadPhysicalNetworkContext()), PhysicalNetworkContext{});
  EXPECT_EQ(CallsOn(rpc::kVpnChannel).size(), calls + 1);
  HeldCalls held;
  vpn().On("physicalNetworkContext", held.script());
  auto slow = controller_.ReadPhysicalNetworkContext();
  Advance(3s);
  EXPECT_EQ(Resolve(slow), PhysicalNetworkContext{});
  EXPECT_EQ(CallsOn(rpc::kVpnChannel).size(), calls + 2);

  // A single call that takes more than 2 s fails the fallback.
  vpn().Reply("physicalNetworkContext", Value());
  // The identity is still answered at once, so the 2 s that run out are those of the transport
  // call, which starts after it.
  vpn().On("networkTransport", held.script());
  auto fallback = controller_.ReadPhysicalNetworkContext();
  Advance(1999ms);
  EXPECT_FALSE(fallback.is_completed());
  Advance(1ms);
  // The identity "linux-abcd" had already been read, yet it is dropped and the whole context is
  // neutral.
  EXPECT_EQ(Resolve(fallback), PhysicalNetworkContext{});
}

TEST_F(NativeVpnControllerTest, IdentityAndTransportReadings) {
  // The word "unknown", a null reply and a channel error all end as the same empty identity.
  vpn().Reply("networkIdentity", "unknown");
  EXPECT_EQ(Resolve(controller_.NetworkIdentity()), "");
  vpn().Reply("networkIdentity", Value());
  EXPECT_EQ(Resolve(controller_.NetworkIdentity()), "");
  vpn().Fail("networkIdentity", "x", "y");
  EXPECT_EQ(Resolve(controller_.NetworkIdentity()), "");

  // Not scripted yet, so a missing handler gives the unknown kind.
  EXPECT_EQ(Resolve(controller_.NetworkTransport()), NetworkTransportKind::kUnknown);
  vpn().Reply("networkTransport", " Ethernet ");
  EXPECT_EQ(Resolve(controller_.NetworkTransport()), NetworkTransportKind::kEthernet);
  // Unlike the identity, a transport that fails with a channel error passes the error on to the
  // caller.
  vpn().Fail("networkTransport", "helper_unavailable", "y");
  auto failed = controller_.NetworkTransport();
  Settle();
  EXPECT_EQ(ErrorCodeOf(failed), "helper_unavailable");
}

}  // namespace
}  // namespace lumitrove::app
