/*
 * Exercises the library record through its public methods: the stored text and its way back,
 * tolerant reading of odd texts, refusal of other formats, removals and partial copies. Most
 * expectations compare whole libraries or id lists, so order counts too. The helpers build
 * profiles and parse texts with fixed times, which keeps the results independent of the clock.
 */
#include "app/core/records/client_library.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/records/app_errors.h"
#include "app/core/testing/device_session.h"

namespace lumitrove::app {
namespace {

// Differs from the creation time in Profile, so a creation time lost on the way through JSON would
// come back as this value and break the equality checks.
const Instant kReadAt{std::chrono::microseconds(1'700'000'000'000'000)};
const std::string kToken = testing::kDeviceToken;

AwgClientProfile Profile(std::string id, AwgProfileSource source = AwgProfileSource::kManual) {
  AwgClientProfile p;
  p.id = std::move(id);
  p.name = "Профиль " + p.id;
  p.protocol = "awg";
  p.endpoint = "h:1";
  // The fraction of 123456 microseconds makes the round trip check that nothing below a
  // millisecond is cut off.
  p.created_at = Instant(std::chrono::microseconds(1'714'557'600'123'456));
  p.source = source;
  if (source == AwgProfileSource::kSubscription) p.remote_profile_id = p.id;
  return p;
}

ClientLibrary Read(const std::string& text) {
  // Json::parse throws on malformed text, so the cases here must be valid JSON even where the
  // library in them is odd.
  return ClientLibrary::FromJson(Json::parse(text), kReadAt);
}

std::vector<std::string> Ids(const ClientLibrary& library) {
  std::vector<std::string> ids;
  for (const auto& p : library.profiles) ids.push_back(p.id);
  return ids;
}

// Covers both ways of storing an absent value: the theme key is left out, while selection and
// session become null.
TEST(ClientLibrary, StoredTextListsItsKeysInOrderAndReadsBackEqual) {
  ClientLibrary library;
  library.profiles = {Profile("a"), Profile("awg2-b", AwgProfileSource::kSubscription)};
  library.selected_profile_id = "awg2-b";
  library.awg2_session = testing::ActiveDeviceSession();
  const std::string text = library.ToJson().dump();
  // Only the start of the text is compared, which is enough to fix the order of the leading keys
  // and that profiles begin with their id.
  EXPECT_TRUE(text.starts_with(
      R"({"format":"lumitrove-client-library","version":2,"selectedProfileId":"awg2-b","profiles":[{"id":"a",)"));
  EXPECT_EQ(text.find("accentTheme"), std::string::npos);
  const ClientLibrary back = Read(text);
  EXPECT_EQ(back, library);
  EXPECT_FALSE(back.accent_theme);

  library.accent_theme = "aurora";
  library.selected_profile_id.reset();
  library.awg2_session.reset();
  // An empty vector counts as a given value and replaces both profiles, unlike a field left out of
  // the changes.
  ClientLibrary bare = library.CopyWith({.profiles = std::vector<AwgClientProfile>{}});
  EXPECT_EQ(bare.ToJson().dump(),
            R"({"format":"lumitrove-client-library","version":2,"selectedProfileId":null,)"
            R"("profiles":[],"awg2Session":null,"accentTheme":"aurora"})");
  // The library itself still has its two profiles, so this reads back a filled list together with
  // a null selection and session.
  EXPECT_EQ(Read(library.ToJson().dump()), library);
  EXPECT_EQ(Read(ClientLibrary::Empty().ToJson().dump()), ClientLibrary::Empty());
}

// One stored text and what should remain of it: the profile ids in order, whether a session
// survived, the selection and the theme.
struct StoredCase {
  const char* name;
  const char* text;
  std::vector<std::string> ids;
  bool session;
  std::optional<std::string> selected;
  std::optional<std::string> theme;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class LibraryReading : public ::testing::TestWithParam<StoredCase> {};

TEST_P(LibraryReading, KeepsWhatIsWellFormedAndLeavesOutTheRest) {
  const ClientLibrary library = Read(GetParam().text);
  EXPECT_EQ(Ids(library), GetParam().ids);
  EXPECT_EQ(library.awg2_session.has_value(), GetParam().session);
  EXPECT_EQ(library.selected_profile_id, GetParam().selected);
  EXPECT_EQ(library.accent_theme, GetParam().theme);
}

// The version is ignored, so 1, 3 and none read alike. A numeric selection 17 becomes the text
// "17", but a numeric theme is dropped. A session is lost when its token lacks the expected prefix
// or its device id is blank, yet spaces around a good token do no harm; in the dropped-token case
// both profiles stay.
INSTANTIATE_TEST_SUITE_P(
    Texts, LibraryReading,
    ::testing::Values(
        StoredCase{"VersionOne",
                   R"({"format": "lumitrove-client-library", "version": 1,
                   "profiles": [{"id": "a"}]})",
                   {"a"},
                   false,
                   std::nullopt,
                   std::nullopt},
        StoredCase{"VersionThreeAndUnknownKeys",
                   R"({"format": "lumitrove-client-library", "version": 3, "extra": {},
                   "profiles": [{"id": "a"}]})",
                   {"a"},
                   false,
                   std::nullopt,
                   std::nullopt},
        StoredCase{
            "ElementsThatAreNotObjectsSkipped",
            R"({"format": "lumitrove-client-library", "profiles": [42, {"id": "x"}, "y", null]})",
            {"x"},
            false,
            std::nullopt,
            std::nullopt},
        StoredCase{"ProfilesThatAreNotAList",
                   R"({"format": "lumitrove-client-library", "profiles": {"id": "x"}})",
                   {},
                   false,
                   std::nullopt,
                   std::nullopt},
        StoredCase{"SelectionTakenAsText",
                   R"({"format": "lumitrove-client-library", "selectedProfileId": 17})",
                   {},
                   false,
                   "17",
                   std::nullopt},
        StoredCase{"ThemeOnlyAsText",
                   R"({"format": "lumitrove-client-library", "accentTheme": 3})",
                   {},
                   false,
                   std::nullopt,
                   std::nullopt},
        StoredCase{"ThemeText",
                   R"({"format": "lumitrove-client-library", "accentTheme": "Aurora"})",
                   {},
                   false,
                   std::nullopt,
                   "Aurora"},
        StoredCase{"SessionWithoutTokenPrefixDropped",
                   R"({"format": "lumitrove-client-library", "profiles": [{"id": "a"}, {"id": "b"}],
                   "awg2Session": {"deviceToken": "other_123", "deviceId": "d", "subscriptionId": "s"}})",
                   {"a", "b"},
                   false,
                   std::nullopt,
                   std::nullopt},
        StoredCase{"SessionWithoutDeviceIdDropped",
                   R"({"format": "lumitrove-client-library", "awg2Session":
                   {"deviceToken": "tdtok_x", "deviceId": " ", "subscriptionId": "s"}})",
                   {},
                   false,
                   std::nullopt,
                   std::nullopt},
        StoredCase{"SessionThatIsNotAnObjectIgnored",
                   R"({"format": "lumitrove-client-library", "awg2Session": "tdtok_x"})",
                   {},
                   false,
                   std::nullopt,
                   std::nullopt},
        StoredCase{"WellFormedSession",
                   R"({"format": "lumitrove-client-library", "awg2Session":
                   {"deviceToken": " tdtok_x ", "deviceId": "d", "subscriptionId": "s"}})",
                   {},
                   true,
                   std::nullopt,
                   std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The tag has to be exactly the expected string: a missing tag, a longer one, one wrapped in an
// array and a record that is not an object are all refused.
TEST(ClientLibrary, AnotherFormatTagFailsTheRead) {
  for (const char* text : {R"({"version": 2})", R"({"format": "lumitrove-client-library-v2"})",
                           R"({"format": ["lumitrove-client-library"]})", "[]"}) {
    try {
      Read(text);
      // Reached only when the read did not throw. Catching by hand lets the message be checked as
      // well as the type.
      ADD_FAILURE() << text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), "Старый формат хранилища");
    }
  }
}

// Follows the selection through removals: it stays while its profile remains, otherwise moves to
// the first profile left, and is empty when none is left.
TEST(ClientLibrary, RemovalsKeepOrMoveTheSelection) {
  ClientLibrary library;
  library.profiles = {Profile("A"), Profile("B"), Profile("C"),
                      Profile("awg2-S", AwgProfileSource::kSubscription)};
  library.selected_profile_id = "B";
  library.awg2_session = testing::ActiveDeviceSession();
  library.accent_theme = "forest";

  // B is selected and removed, so the selection goes to A, the first of A, C and awg2-S. Session
  // and theme must come through untouched.
  ClientLibrary removed = library.WithoutManualProfile("B");
  EXPECT_EQ(Ids(removed), (std::vector<std::string>{"A", "C", "awg2-S"}));
  EXPECT_EQ(removed.selected_profile_id, "A");
  EXPECT_EQ(removed.awg2_session, library.awg2_session);
  EXPECT_EQ(removed.accent_theme, "forest");

  // Starts again from the full library, since the earlier removal returned a new record; B is
  // still there and stays selected.
  removed = library.WithoutManualProfile("C");
  EXPECT_EQ(removed.selected_profile_id, "B");
  // A subscription profile is never removed this way, and an unknown id changes nothing.
  EXPECT_EQ(library.WithoutManualProfile("awg2-S"), library);
  EXPECT_EQ(library.WithoutManualProfile("Z"), library);

  ClientLibrary only;
  only.profiles = {Profile("A")};
  only.selected_profile_id = "A";
  // With the only profile gone there is nothing to move to, so the old id must not linger.
  EXPECT_EQ(only.WithoutManualProfile("A").selected_profile_id, std::nullopt);
  EXPECT_TRUE(only.WithoutManualProfile("A").profiles.empty());

  // Selecting the subscription profile first forces the move to A once it is removed.
  library.selected_profile_id = "awg2-S";
  removed = library.WithoutSubscription();
  EXPECT_EQ(Ids(removed), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(removed.selected_profile_id, "A");
  EXPECT_FALSE(removed.awg2_session);
  EXPECT_EQ(removed.accent_theme, "forest");
}

TEST(ClientLibrary, CopyWithReplacesGivenFieldsAndCannotClear) {
  ClientLibrary library;
  library.profiles = {Profile("A")};
  library.selected_profile_id = "A";
  library.awg2_session = testing::ActiveDeviceSession();
  // Only the theme is given; the three checks after it show that the omitted fields are carried
  // over.
  const ClientLibrary copy = library.CopyWith({.accent_theme = "sunset"});
  EXPECT_EQ(copy.accent_theme, "sunset");
  EXPECT_EQ(copy.selected_profile_id, "A");
  EXPECT_EQ(copy.awg2_session, library.awg2_session);
  EXPECT_EQ(copy.profiles, library.profiles);
  const ClientLibrary swapped =
      library.CopyWith({.profiles = std::vector<AwgClientProfile>{}, .selected_profile_id = "B"});
  EXPECT_TRUE(swapped.profiles.empty());
  EXPECT_EQ(swapped.selected_profile_id, "B");
  EXPECT_EQ(swapped.awg2_session, library.awg2_session);
}

}  // namespace
}  // namespace lumitrove::app
