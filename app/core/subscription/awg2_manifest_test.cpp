/*
 * Checks how replies of the subscription service turn into manifests and activation results. Each
 * test writes a reply as JSON text, parses it and hands it to one of the two FromJson methods. The
 * first two tests compare the records that come back, including what missing or unusable optional
 * keys leave behind. The third compares refusal texts through a small helper, and the last covers
 * accepted and refused activations.
 */
#include "app/core/subscription/awg2_manifest.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/records/app_errors.h"
#include "app/core/testing/device_session.h"

namespace lumitrove::app {
namespace {

const std::string kToken = testing::kDeviceToken;

// Gives the text of the FormatError, or "(read)" when the manifest was accepted, so one EXPECT_EQ
// can check either result. An exception of another type is not caught here and fails the calling
// test.
std::string Refusal(const std::string& text) {
  try {
    Awg2Manifest::FromJson(Json::parse(text));
  } catch (const FormatError& e) {
    return e.message();
  }
  return "(read)";
}

// Mixes plain and awkward values in one accepted reply. Ids and configs lose their outer spaces, a
// blank name becomes the default one, the number 7 becomes the id "7", and a revision of "4" reads
// as 4 while 1.5 falls back to 0.
TEST(Awg2Manifest, ReadsSubscriptionProfilesAndCounts) {
  const Awg2Manifest m = Awg2Manifest::FromJson(Json::parse(R"({
      "success": true,
      "subscription": {"status": " active ", "expires_at": "2025-01-01T00:00:00Z"},
      "profiles": [
        {"id": " srv1 ", "name": "  ", "config": " [Interface] ", "country_code": " fi ",
         "revision": "4", "telemetry": {"online_users": 3}},
        {"id": 7, "config": "x", "revision": 1.5}
      ],
      "owner_email": "owner@example.com",
      "catalog_count": 12,
      "retry_after_seconds": "5"})"));
  // The status keeps its outer spaces, unlike the ids and configs, although a status of spaces
  // alone is refused in a later test.
  EXPECT_EQ(m.status, " active ");
  EXPECT_EQ(m.expires_at, ParseIsoDateTime("2025-01-01T00:00:00Z"));
  EXPECT_TRUE(m.has_expires_at);
  EXPECT_EQ(m.owner_email, "owner@example.com");
  EXPECT_TRUE(m.has_owner_email);
  EXPECT_EQ(m.catalog_count, 12);
  // The reply has a catalog count but no ready count, so the two profiles are counted instead: 2
  // of 12.
  EXPECT_EQ(m.ready_count, 2);
  EXPECT_EQ(m.retry_after_seconds, 5);
  ASSERT_EQ(m.profiles.size(), 2u);
  EXPECT_EQ(m.profiles[0].id, "srv1");
  EXPECT_EQ(m.profiles[0].name, "VPN-сервер");
  EXPECT_EQ(m.profiles[0].config, "[Interface]");
  EXPECT_EQ(m.profiles[0].country_code, "fi");
  EXPECT_EQ(m.profiles[0].revision, 4);
  ASSERT_TRUE(m.profiles[0].telemetry);
  EXPECT_EQ(m.profiles[0].telemetry->online_users, 3);
  EXPECT_EQ(m.profiles[1].id, "7");
  EXPECT_EQ(m.profiles[1].revision, 0);
  EXPECT_EQ(m.profiles[1].country_code, "");
  EXPECT_FALSE(m.profiles[1].telemetry);
}

// The flags are checked apart from the values because they differ: a null expiry sets
// has_expires_at and leaves expires_at empty, which lets a caller tell an explicit null from an
// absent key.
TEST(Awg2Manifest, OptionalKeys) {
  struct Case {
    const char* name;
    const char* extra;  // keys after the subscription and the empty profile list
    const char* subscription;
    bool has_expires;
    bool has_email;
    std::optional<int64_t> catalog;
    std::optional<int64_t> ready;
  };
  // Unusable values in these rows are dropped, not refused: "nobody" does not even set
  // has_owner_email, and 10001 is one above the limit. The last row shows that 0 is a real count:
  // catalog 0 with an empty profile list gives ready 0, while rows without a usable catalog count
  // give no ready count.
  for (const Case& c : {
           Case{"NothingOptional", "", R"({"status": "active"})", false, false, {}, {}},
           Case{"NullExpiry",
                "",
                R"({"status": "active", "expires_at": null})",
                true,
                false,
                {},
                {}},
           Case{"NullEmail", R"(, "owner_email": null)", R"({"status": "a"})", false, true, {}, {}},
           Case{"InvalidEmail",
                R"(, "owner_email": "nobody")",
                R"({"status": "a"})",
                false,
                false,
                {},
                {}},
           Case{"CatalogCountTooLarge",
                R"(, "catalog_count": 10001)",
                R"({"status": "a"})",
                false,
                false,
                {},
                {}},
           Case{"CatalogCountWithFraction",
                R"(, "catalog_count": "12.5")",
                R"({"status": "a"})",
                false,
                false,
                {},
                {}},
           Case{"CatalogCountZero", R"(, "catalog_count": 0)", R"({"status": "a"})", false, false,
                0, 0},
       }) {
    // The extra text brings its own leading comma, so an empty one still leaves valid JSON.
    const Awg2Manifest m =
        Awg2Manifest::FromJson(Json::parse(std::string(R"({"subscription": )") + c.subscription +
                                           R"(, "profiles": [])" + c.extra + "}"));
    EXPECT_EQ(m.has_expires_at, c.has_expires) << c.name;
    EXPECT_FALSE(m.expires_at) << c.name;
    EXPECT_EQ(m.has_owner_email, c.has_email) << c.name;
    EXPECT_FALSE(m.owner_email) << c.name;
    EXPECT_EQ(m.catalog_count, c.catalog) << c.name;
    EXPECT_EQ(m.ready_count, c.ready) << c.name;
  }
}

TEST(Awg2Manifest, OneBadPartRejectsTheWholeManifest) {
  const std::string good = R"({"id": "a", "config": "x"})";
  // Both arguments are raw JSON, so a case can put a value of the wrong type in either place.
  auto with = [&](const std::string& subscription, const std::string& profiles) {
    return R"({"subscription": )" + subscription + R"(, "profiles": )" + profiles + "}";
  };
  const std::string active = R"({"status": "active"})";
  EXPECT_EQ(Refusal(R"({"profiles": []})"), "Некорректный список серверов");
  EXPECT_EQ(Refusal(with("[]", "[]")), "Некорректный список серверов");
  EXPECT_EQ(Refusal(with(active, "{}")), "Некорректный список серверов");
  EXPECT_EQ(Refusal(with(R"({"status": "  "})", "[]")), "Некорректный статус подписки");
  EXPECT_EQ(Refusal(with(R"({"status": 1})", "[]")), "Некорректный статус подписки");
  // An expiry is stricter than the other optional keys: null is accepted, but unreadable text or a
  // bare number throws.
  EXPECT_EQ(Refusal(with(R"({"status": "a", "expires_at": "soon"})", "[]")),
            "Некорректный срок подписки");
  EXPECT_EQ(Refusal(with(R"({"status": "a", "expires_at": 1714557600})", "[]")),
            "Некорректный срок подписки");
  // The good server comes first, which shows that entries already read do not save the manifest.
  // An element that is not an object has its own message.
  EXPECT_EQ(Refusal(with(active, "[" + good + ", 5]")),
            "Некорректная конфигурация в списке серверов");
  EXPECT_EQ(Refusal(with(active, "[" + good + R"(, {"id": " ", "config": "x"}])")),
            "Некорректная конфигурация сервера");
  EXPECT_EQ(Refusal(with(active, "[" + good + R"(, {"id": "b", "config": "  "}])")),
            "Некорректная конфигурация сервера");
  // Pins the size limit from both sides: 524,289 characters are refused, and substr(1) drops one
  // to reach 524,288, which is read.
  const std::string huge(524'289, 'x');
  EXPECT_EQ(Refusal(with(active, R"([{"id": "b", "config": ")" + huge + R"("}])")),
            "Некорректная конфигурация сервера");
  EXPECT_EQ(Refusal(with(active, R"([{"id": "b", "config": ")" + huge.substr(1) + R"("}])")),
            "(read)");
}

TEST(Awg2ActivationResult, NeedsTheTokenAndBothIds) {
  const Awg2ActivationResult r = Awg2ActivationResult::FromJson(
      Json::parse(R"({"success": true, "device_token": " )" + kToken + R"( ",
          "device": {"id": " dev ", "subscription_id": 9, "expires_at": "2025-01-01T00:00:00Z"},
          "owner_email": "a@b.c"})"));
  EXPECT_EQ(r.session.device_token, kToken);
  EXPECT_EQ(r.session.device_id, "dev");
  EXPECT_EQ(r.session.subscription_id, "9");
  // The reply names no status; an activated session starts as "active".
  EXPECT_EQ(r.session.status, "active");
  EXPECT_EQ(r.session.owner_email, "a@b.c");
  EXPECT_EQ(r.session.expires_at, ParseIsoDateTime("2025-01-01T00:00:00Z"));
  EXPECT_FALSE(r.session.last_synced_at || r.session.catalog_count || r.session.ready_count);

  // One flaw per reply: a token with another prefix, a device that is a string instead of an
  // object, and a missing subscription id.
  for (const std::string& text :
       {std::string(
            R"({"device_token": "ltdev_x", "device": {"id": "d", "subscription_id": "s"}})"),
        R"({"device_token": ")" + kToken + R"(", "device": "d"})",
        R"({"device_token": ")" + kToken + R"(", "device": {"id": "d"}})"}) {
    try {
      Awg2ActivationResult::FromJson(Json::parse(text));
      // Reached only if the reply was accepted; without it a missing exception would go unnoticed.
      ADD_FAILURE() << text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), "Сервер вернул неполные данные активации");
    }
  }
}

}  // namespace
}  // namespace lumitrove::app
