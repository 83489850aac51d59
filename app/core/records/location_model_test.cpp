/*
 * Checks how a client profile becomes a location row and how rows are put into groups. Profiles
 * come from one helper, FromProfile turns them into locations, and the expectations compare the
 * resulting fields. The grouping test passes such locations to GroupLocationsBySubscription
 * together with the library they were made from, because the groups depend on both. The Russian
 * titles and labels are compared letter for letter, so a change of wording in the model fails here
 * too.
 */
#include "app/core/records/location_model.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

// The defaults describe a manual profile with an endpoint that splits cleanly, so a test names
// only what it is about. The protocol is fixed to "awg2"; a test that needs another one sets it on
// the location afterwards.
AwgClientProfile Profile(std::string id, std::string name,
                         std::optional<std::string> country = std::nullopt,
                         std::string endpoint = "vpn.example.net:51820",
                         AwgProfileSource source = AwgProfileSource::kManual) {
  AwgClientProfile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.protocol = "awg2";
  p.endpoint = std::move(endpoint);
  // Holds quotes, a backslash followed by n (two characters in a raw string) and a non-ASCII
  // letter, so the identity test can show that the first two are escaped again while é stays as it
  // is.
  p.settings_payload = R"({"settings":"endpoint=é\n"})";
  p.country_code = std::move(country);
  p.source = source;
  return p;
}

struct IdentityCase {
  const char* name;
  std::string profile_name;
  std::optional<std::string> stored_code;
  std::string code;
  std::string title;
  std::string subtitle;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of IdentityCase. Failure output then shows the case name.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class LocationIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(LocationIdentity, ComesFromTheStoredCodeOrTheName) {
  const IdentityCase& c = GetParam();
  const LocationModel l =
      LocationModel::FromProfile(Profile("p", c.profile_name, c.stored_code, "10.1.2.3:443"), {});
  EXPECT_EQ(l.country_code, c.code);
  EXPECT_EQ(l.title, c.title);
  EXPECT_EQ(l.subtitle, c.subtitle);
  EXPECT_EQ(l.profile_name, c.profile_name);
}

// A valid stored code wins over the name; otherwise the name is searched. "Causal-X" contains
// "usa" when case is ignored, giving US, and the text after the hyphen becomes the subtitle.
// "Sweden-" has a separator with nothing behind it, so the host is shown. "XX" is kept as a code
// but has no country title, so the profile name serves as title, or "VPN-сервер" when that is
// blank. The case names become test names, so they must be unique and contain no spaces or
// hyphens.
INSTANTIATE_TEST_SUITE_P(
    Names, LocationIdentity,
    ::testing::Values(
        IdentityCase{"StoredCodeAndCity", "Helsinki — 2", "fi", "FI", "Финляндия", "2"},
        IdentityCase{"NameWithBar", "Germany | Frankfurt", {}, "DE", "Германия", "Frankfurt"},
        IdentityCase{"ExactlyDe", " de ", {}, "DE", "Германия", "сервер"},
        IdentityCase{"UnknownName", "Deutschland", {}, "UN", "Deutschland", "сервер"},
        IdentityCase{"CyrillicWithHyphen", "Россия-Москва", {}, "RU", "Россия", "Москва"},
        IdentityCase{"TrailingHyphenGivesHost", "Sweden-", {}, "SE", "Швеция", "10.1.2.3"},
        IdentityCase{"MiddleDot", "Нидерланды · Амстердам", {}, "NL", "Нидерланды", "Амстердам"},
        IdentityCase{"CodeOutsideTable", "Somewhere", "XX", "XX", "Somewhere", "сервер"},
        IdentityCase{"CodeOutsideTableEmptyName", "  ", "XX", "XX", "VPN-сервер", "сервер"},
        IdentityCase{"StoredCodeBeatsTheName", "Germany", "US", "US", "США", "сервер"},
        IdentityCase{"InvalidStoredCodeFallsToName", "Finland-Espoo", "F1", "FI", "Финляндия",
                     "Espoo"},
        IdentityCase{"RussiaBeforeOtherRules", "Russia via Germany", {}, "RU", "Россия", "сервер"},
        IdentityCase{"CzechShort", "che", {}, "CZ", "Чехия", "сервер"},
        IdentityCase{"UsaInsideWord", "Causal-X", {}, "US", "США", "X"},
        IdentityCase{"EmptyName", "", {}, "UN", "VPN-сервер", "сервер"}),
    [](const auto& info) { return info.param.name; });

TEST(LocationModel, EndpointSplitsIntoHostAndPort) {
  struct Case {
    const char* endpoint;
    const char* host;
    int64_t port;
  };
  // Brackets are removed from an IPv6 host and outer spaces are dropped. A port that is not a
  // number becomes 0 but the host is still cut off, while ":51820", with no host before the colon,
  // is kept whole as the host.
  for (const Case& c :
       {Case{"[2001:db8::1]:51820", "2001:db8::1", 51820}, Case{" 10.0.0.1:443 ", "10.0.0.1", 443},
        Case{"10.0.0.1:abc", "10.0.0.1", 0}, Case{":51820", ":51820", 0},
        Case{"vpn.example.net", "vpn.example.net", 0}, Case{"", "", 0}}) {
    const LocationModel l = LocationModel::FromProfile(Profile("p", "x", {}, c.endpoint), {});
    EXPECT_EQ(l.host, c.host) << c.endpoint;
    EXPECT_EQ(l.port, c.port) << c.endpoint;
  }
}

TEST(LocationModel, IdentitiesAndTransport) {
  const AwgClientProfile p = Profile("p", "x", {}, "h:1");
  // The payload goes in as a JSON string, not as a nested object, so its own quotes and backslash
  // appear escaped.
  EXPECT_EQ(ConfigurationIdentity(p), R"(["awg2","h:1","{\"settings\":\"endpoint=é\\n\"}"])");
  LocationModel l = LocationModel::FromProfile(p, "ab");
  EXPECT_EQ(l.configuration_identity, ConfigurationIdentity(p));
  EXPECT_EQ(l.ProbeConfigurationIdentity(), ConfigurationIdentity(p));
  EXPECT_EQ(l.config_fingerprint, "ab");
  EXPECT_TRUE(l.UsesAwgTransport());

  // With no stored identity the key is built from protocol, host, port and fingerprint instead.
  // The port is a JSON number here, and a missing fingerprint is written as null, which keeps the
  // array at four elements.
  l.configuration_identity = "";
  EXPECT_EQ(l.ProbeConfigurationIdentity(), R"(["awg2","h",1,"ab"])");
  l.config_fingerprint.reset();
  EXPECT_EQ(l.ProbeConfigurationIdentity(), R"(["awg2","h",1,null])");

  // Case and hyphens do not matter, and "awg" may stand inside a longer name, as in "x_awg2"; "wg"
  // alone is not enough.
  for (const auto& [protocol, awg] : std::vector<std::pair<std::string, bool>>{
           {"awg", true}, {"A-W-G", true}, {"wg", false}, {"x_awg2", true}, {"demo", false}}) {
    l.protocol = protocol;
    EXPECT_EQ(l.UsesAwgTransport(), awg) << protocol;
  }
}

TEST(LocationModel, CopyWithAndPlaceholder) {
  const LocationModel base = LocationModel::FromProfile(Profile("p", "x"), {});
  const Instant at{std::chrono::microseconds(5)};
  LocationModel l = base.CopyWith({.ping_ms = 42,
                                   .recommended = true,
                                   .probe_state = PingProbeState::kReachable,
                                   .probe_reason = "no_response",
                                   .probe_network = NetworkTransportKind::kWifi,
                                   .probed_at = at,
                                   .is_probe_context_current = false});
  EXPECT_EQ(l.ping_ms, 42);
  EXPECT_TRUE(l.recommended);
  EXPECT_EQ(l.probe_state, PingProbeState::kReachable);
  EXPECT_EQ(l.probe_network, NetworkTransportKind::kWifi);
  EXPECT_EQ(l.probed_at, at);
  EXPECT_FALSE(l.is_probe_context_current);
  // Empty changes must keep every field; the defaulted comparison covers them all.
  EXPECT_EQ(l.CopyWith({}), l);
  // The clear flag beats a value given in the same call: ping_ms ends up absent, not 7. Fields
  // that are not named, such as probe_reason, survive.
  const LocationModel cleared =
      l.CopyWith({.ping_ms = 7, .clear_ping_ms = true, .clear_probed_at = true});
  EXPECT_FALSE(cleared.ping_ms || cleared.probed_at);
  EXPECT_EQ(cleared.probe_reason, "no_response");

  const LocationModel placeholder = LocationModel::Placeholder();
  EXPECT_EQ(placeholder.profile_id, "no-active-server");
  EXPECT_EQ(placeholder.title, "Нет серверов");
  EXPECT_EQ(placeholder.subtitle, "обновите список");
  EXPECT_EQ(placeholder.protocol, "demo");
  EXPECT_FALSE(placeholder.is_available);
  EXPECT_EQ(placeholder.configuration_identity, "");
  EXPECT_EQ(placeholder.OnlineLabel(), "Нет данных об онлайне");
}

// Reduces groups to their ids, so one matcher checks both their number and their order.
std::vector<std::string> GroupIds(const std::vector<LocationSubscriptionGroup>& groups) {
  std::vector<std::string> ids;
  for (const auto& g : groups) ids.push_back(g.id);
  return ids;
}

TEST(GroupLocationsBySubscription, SubscriptionThenManualThenOrphans) {
  ClientLibrary library;
  library.profiles = {
      Profile("m1", "Дом"), Profile("awg2-a", "A", {}, "a:1", AwgProfileSource::kSubscription),
      Profile("m2", "Офис"), Profile("awg2-b", "B", {}, "b:1", AwgProfileSource::kSubscription)};
  std::vector<LocationModel> locations;
  for (const auto& p : library.profiles) locations.push_back(LocationModel::FromProfile(p, {}));
  // Reversing makes the two orders differ. Groups must follow the library (m1 before m2), while
  // the rows inside a group must follow this list (awg2-b before awg2-a).
  std::reverse(locations.begin(), locations.end());
  // Its id matches no profile in the library, so it must land in the last group, "locations".
  locations.push_back(LocationModel::Placeholder());

  auto groups = GroupLocationsBySubscription(library, locations);
  // The library has subscription profiles but no session, so there is no subscription id to use
  // and the group gets the id "awg2:orphan".
  EXPECT_THAT(GroupIds(groups),
              ::testing::ElementsAre("awg2:orphan", "manual:m1", "manual:m2", "locations"));
  // Stops the test before the indexing below if the group has another size.
  ASSERT_EQ(groups[0].locations.size(), 2u);
  EXPECT_EQ(groups[0].locations[0].profile_id, "awg2-b");  // the order of the input list
  EXPECT_EQ(groups[0].title, "Lumitrove");
  EXPECT_TRUE(groups[0].is_subscription && groups[0].removable);
  EXPECT_EQ(groups[1].title, "Дом");
  EXPECT_TRUE(groups[1].removable && !groups[1].is_subscription && !groups[1].session);
  EXPECT_EQ(groups[3].title, "Локации");
  EXPECT_FALSE(groups[3].removable);
  ASSERT_EQ(groups[3].locations.size(), 1u);
  EXPECT_EQ(groups[3].locations[0].profile_id, "no-active-server");

  // Only manual profiles and no session: no subscription group.
  ClientLibrary manual;
  manual.profiles = {Profile("m1", "Дом")};
  // The list of locations is empty, yet the profile still gets its group.
  EXPECT_THAT(GroupIds(GroupLocationsBySubscription(manual, {})),
              ::testing::ElementsAre("manual:m1"));

  // A session without subscription profiles: an empty subscription group first.
  Awg2DeviceSession session;
  session.subscription_id = "sub-7";
  manual.awg2_session = session;
  groups = GroupLocationsBySubscription(manual, {});
  EXPECT_THAT(GroupIds(groups), ::testing::ElementsAre("awg2:sub-7", "manual:m1"));
  EXPECT_TRUE(groups[0].locations.empty());
  EXPECT_EQ(groups[0].session, session);
}

}  // namespace
}  // namespace lumitrove::app
