/*
 * Pins how a connection profile is read from JSON, written back and copied. The reading rules run
 * as a table: a row holds a stored JSON text and a check, and one parameterised body parses the
 * text, calls FromJson with a fixed instant and hands the result to the check. The other tests
 * start from one fully populated subscription profile and use it to fix the exact written text,
 * the round trip through that text and the effect of CopyWith. The tests share only a constant, so
 * they can run in any order.
 */
#include "app/core/records/client_profile.h"

#include <functional>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumitrove::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passed as `now`, so that a defaulted created_at can be compared exactly instead of depending on
// the wall clock.
const Instant kReadAt{std::chrono::microseconds(1'700'000'000'000'000)};

// The check receives the whole profile rather than one expected value, so a row asserts just the
// fields its rule touches.
struct ReadCase {
  const char* name;
  const char* stored;
  std::function<void(const AwgClientProfile&)> check;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProfileReading : public ::testing::TestWithParam<ReadCase> {};

// The stored text has to be valid JSON: Json::parse throws on a syntax error, and the case then
// fails before its check runs.
TEST_P(ProfileReading, FollowsTheReadingRules) {
  GetParam().check(AwgClientProfile::FromJson(Json::parse(GetParam().stored), kReadAt));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileReading,
    ::testing::Values(
        ReadCase{"OnlyAnIdTakesEveryDefault", R"({"id": "p1"})",
                 [](const AwgClientProfile& p) {
                   EXPECT_EQ(p.id, "p1");
                   EXPECT_EQ(p.name, "VPN-профиль");
                   EXPECT_EQ(p.protocol, "awg");
                   EXPECT_EQ(p.endpoint, "");
                   EXPECT_THAT(p.addresses, IsEmpty());
                   EXPECT_EQ(p.mtu, 1280);
                   EXPECT_EQ(p.settings_payload, "");
                   EXPECT_EQ(p.created_at, kReadAt);
                   EXPECT_EQ(p.source, AwgProfileSource::kManual);
                   EXPECT_EQ(p.revision, 0);
                   // Covers three optionals at once: the expression turns true as soon as one of
                   // them holds a value.
                   EXPECT_FALSE(p.remote_profile_id || p.country_code || p.telemetry);
                 }},
        ReadCase{"NullsTakeDefaultsOtherKindsTheirText",
                 R"({"id": 12, "name": null, "protocol": true, "endpoint": [1, "a"],
                     "remoteProfileId": 5.5, "settingsPayload": {"k": 1}})",
                 [](const AwgClientProfile& p) {
                   // Only null counts as absent here; a value of another kind is turned into text,
                   // so the number 12 becomes "12".
                   EXPECT_EQ(p.id, "12");
                   EXPECT_EQ(p.name, "VPN-профиль");
                   EXPECT_EQ(p.protocol, "true");
                   // Strings inside a list or an object lose their quotes, so the resulting text
                   // is for display and is not JSON that could be parsed again.
                   EXPECT_EQ(p.endpoint, "[1, a]");
                   EXPECT_EQ(p.remote_profile_id, "5.5");
                   EXPECT_EQ(p.settings_payload, "{k: 1}");
                 }},
        ReadCase{"TextsAreNotTrimmed", R"({"name": " Home "})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.name, " Home "); }},
        ReadCase{"MtuAsText", R"({"mtu": " 1400 "})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.mtu, 1400); }},
        ReadCase{"MtuAsFloat", R"({"mtu": 1400.0})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.mtu, 1280); }},
        ReadCase{"MtuNotANumber", R"({"mtu": "big", "revision": "12.5"})",
                 [](const AwgClientProfile& p) {
                   EXPECT_EQ(p.mtu, 1280);
                   // The text "12.5" is no integer, so the default is taken; it is not cut down to
                   // 12.
                   EXPECT_EQ(p.revision, 0);
                 }},
        ReadCase{"RevisionAsText", R"({"revision": "7"})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.revision, 7); }},
        ReadCase{"CountryCodeTrimmedAndRaised", R"({"countryCode": " fi "})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.country_code, "FI"); }},
        ReadCase{"CountryCodeOfThreeLetters", R"({"countryCode": "FIN"})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.country_code, std::nullopt); }},
        ReadCase{"CountryCodeWithDigit", R"({"countryCode": "F1"})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.country_code, std::nullopt); }},
        ReadCase{"CountryCodeNumber", R"({"countryCode": 12})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.country_code, std::nullopt); }},
        ReadCase{"AddressListTrimmedWithoutEmpties",
                 R"({"addresses": [" 10.0.0.2/32 ", "", 7, null], "dnsServers": "1.1.1.1"})",
                 [](const AwgClientProfile& p) {
                   // The blank entry and the null are dropped, the number survives as text, and
                   // the order is kept.
                   EXPECT_THAT(p.addresses, ElementsAre("10.0.0.2/32", "7"));
                   // A lone string is not promoted to a list of one.
                   EXPECT_THAT(p.dns_servers, IsEmpty());
                 }},
        ReadCase{"OnlyExactSubscriptionIsSubscription", R"({"source": "Subscription"})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.source, AwgProfileSource::kManual); }},
        ReadCase{"UnparsableCreationTime", R"({"createdAt": "yesterday"})",
                 [](const AwgClientProfile& p) { EXPECT_EQ(p.created_at, kReadAt); }},
        ReadCase{"CreationTimeWithOffset", R"({"createdAt": "2024-05-01T13:00:00.5+03:00"})",
                 [](const AwgClientProfile& p) {
                   // 13:00 at an offset of +03:00 is 10:00 in UTC, and the half second is written
                   // with three digits.
                   EXPECT_EQ(FormatIsoUtc(p.created_at), "2024-05-01T10:00:00.500Z");
                 }},
        ReadCase{"TelemetryThatIsNotAnObject", R"({"telemetry": [1]})",
                 [](const AwgClientProfile& p) { EXPECT_FALSE(p.telemetry); }}),
    [](const auto& info) { return info.param.name; });

// Every field differs from its default, so one that gets lost in writing, reading or copying shows
// up as an inequality.
AwgClientProfile Subscription() {
  AwgClientProfile p;
  p.id = "awg2-srv1";
  p.name = "Хельсинки";
  p.protocol = "awg2";
  p.endpoint = "[2001:db8::1]:51820";
  p.addresses = {"10.0.0.2/32", "fd00::2/128"};
  p.dns_servers = {"1.1.1.1"};
  p.mtu = 1420;
  // The payload is JSON text holding a backslash escape, so writing the profile has to escape it a
  // second time.
  p.settings_payload = R"({"settings":"x\n"})";
  // The odd 250 microseconds force six fractional digits in the output, while a whole second is
  // written with three.
  p.created_at = Instant(std::chrono::microseconds(1'714'557'600'000'250));
  p.source = AwgProfileSource::kSubscription;
  p.remote_profile_id = "srv1";
  p.revision = 3;
  p.country_code = "FI";
  p.telemetry = ServerOnlineTelemetry::Parse(Json::parse(
      R"({"online_users": 7, "capacity": 50, "load_percent": 20.5,
          "measured_at": "2024-05-01T10:00:00Z", "stale_after_seconds": 60})"));
  return p;
}

TEST(AwgClientProfile, WritesEveryKeyInOrderAndReadsBackTheSameValues) {
  const AwgClientProfile p = Subscription();
  // The literal comparison makes key order, escaping and number form part of the contract.
  // Telemetry given only online_users is written with server_online_users as well.
  EXPECT_EQ(p.ToJson().dump(),
            R"({"id":"awg2-srv1","name":"Хельсинки","protocol":"awg2",)"
            R"("endpoint":"[2001:db8::1]:51820","addresses":["10.0.0.2/32","fd00::2/128"],)"
            R"("dnsServers":["1.1.1.1"],"mtu":1420,"settingsPayload":"{\"settings\":\"x\\n\"}",)"
            R"("createdAt":"2024-05-01T10:00:00.000250Z","source":"subscription",)"
            R"("remoteProfileId":"srv1","revision":3,"countryCode":"FI",)"
            R"("telemetry":{"online_users":7,"server_online_users":7,"capacity":50,)"
            R"("load_percent":20.5,"measured_at":"2024-05-01T10:00:00.000Z",)"
            R"("stale_after_seconds":60}})");
  // Goes through the dumped text, not the Json object, so that escaping is undone too.
  EXPECT_EQ(AwgClientProfile::FromJson(Json::parse(p.ToJson().dump()), kReadAt), p);

  // An empty optional in the changes means "keep", so the three fields are cleared directly on the
  // copy.
  AwgClientProfile manual = p.CopyWith("profile-1", {.source = AwgProfileSource::kManual});
  manual.remote_profile_id.reset();
  manual.country_code.reset();
  manual.telemetry.reset();
  const Json stored = manual.ToJson();
  // The key must be present with a null value: operator[] on a const Json may not be used with a
  // key that does not exist.
  EXPECT_TRUE(stored["remoteProfileId"].is_null());
  EXPECT_TRUE(stored["countryCode"].is_null());
  EXPECT_TRUE(stored["telemetry"].is_null());
  EXPECT_EQ(AwgClientProfile::FromJson(stored, kReadAt), manual);
}

TEST(AwgClientProfile, CopyWithReplacesOnlyWhatIsGiven) {
  const AwgClientProfile p = Subscription();
  AwgClientProfile copy = p.CopyWith("new-id");
  EXPECT_EQ(copy.id, "new-id");
  // With the id put back, the defaulted equality compares all the remaining fields in one go.
  copy.id = p.id;
  EXPECT_EQ(copy, p);

  copy = p.CopyWith("x", {.remote_profile_id = "srv9", .revision = 8, .country_code = " de "});
  EXPECT_EQ(copy.remote_profile_id, "srv9");
  EXPECT_EQ(copy.revision, 8);
  EXPECT_EQ(copy.country_code, "DE");
  EXPECT_EQ(copy.settings_payload, p.settings_payload);
  // A given code that does not pass leaves none.
  EXPECT_EQ(p.CopyWith("x", {.country_code = "Germany"}).country_code, std::nullopt);
}

}  // namespace
}  // namespace lumitrove::app
