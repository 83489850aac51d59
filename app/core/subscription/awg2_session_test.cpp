/*
 * Pins down the stored form of a device session, the rules for reading it back, the accepted
 * e-mail addresses, the copying of sessions and the preparation state with its messages. Most
 * tests start from the shared active session, which has an identity and a status but no optional
 * values, and then set the fields they need. A fixed instant takes the place of the wall clock, so
 * the expiry checks do not depend on when they run.
 */
#include "app/core/subscription/awg2_session.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/records/app_errors.h"
#include "app/core/testing/device_session.h"

namespace lumitrove::app {
namespace {

const std::string kToken = testing::kDeviceToken;
// The dereference relies on this literal being a valid date.
const Instant kNow = *ParseIsoDateTime("2024-05-01T10:00:00Z");

// The dumped text is compared as a whole, so key order is part of the check, as is the difference
// between times written as null and counts left out.
TEST(Awg2DeviceSession, StoredFormRoundTripsAndWritesCountsOnlyWhenPresent) {
  Awg2DeviceSession s = testing::ActiveDeviceSession();
  EXPECT_EQ(s.ToJson().dump(),
            R"({"deviceToken":")" + kToken +
                R"(","deviceId":"dev-1","subscriptionId":"sub-1","status":"active",)"
                R"("ownerEmail":null,"expiresAt":null,"lastSyncedAt":null})");
  s.owner_email = "owner@example.com";
  s.expires_at = kNow;
  // Seven microseconds force the longer fraction, .000007Z, where the whole second above is
  // written as .000Z. The round trip would fail if they were lost.
  s.last_synced_at = kNow + std::chrono::microseconds(7);
  // Zero is chosen on purpose: it must be written as a number, not left out like a missing count.
  s.ready_count = 0;
  s.catalog_count = 12;
  s.retry_after_seconds = 5;
  EXPECT_EQ(s.ToJson().dump(),
            R"({"deviceToken":")" + kToken +
                R"(","deviceId":"dev-1","subscriptionId":"sub-1","status":"active",)"
                R"("ownerEmail":"owner@example.com","expiresAt":"2024-05-01T10:00:00.000Z",)"
                R"("lastSyncedAt":"2024-05-01T10:00:00.000007Z","readyCount":0,)"
                R"("catalogCount":12,"retryAfterSeconds":5})");
  EXPECT_EQ(Awg2DeviceSession::FromJson(s.ToJson()), s);
}

// One record holds many oddities and is still read, because its identity is sound once trimmed.
// The number 42 becomes the id "42" and the text "3" the count 3, while the bad address, the bad
// date and the counts 10001 and -1 come back empty. The missing status becomes "active".
TEST(Awg2DeviceSession, ReadingRules) {
  const Awg2DeviceSession s = Awg2DeviceSession::FromJson(Json::parse(
      R"({"deviceToken": "  )" + kToken + R"(  ", "deviceId": 42, "subscriptionId": " s ",
          "ownerEmail": "not an address", "expiresAt": "soon", "readyCount": "3",
          "catalogCount": 10001, "retryAfterSeconds": -1})"));
  EXPECT_EQ(s.device_token, kToken);
  EXPECT_EQ(s.device_id, "42");
  EXPECT_EQ(s.subscription_id, "s");
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.owner_email, std::nullopt);
  EXPECT_EQ(s.expires_at, std::nullopt);
  EXPECT_EQ(s.ready_count, 3);
  EXPECT_EQ(s.catalog_count, std::nullopt);
  EXPECT_EQ(s.retry_after_seconds, std::nullopt);

  // Each record breaks the identity in one way: a wrong prefix, no device id, an empty
  // subscription id, no token.
  for (const char* text : {R"({"deviceToken": "ltdev_x", "deviceId": "d", "subscriptionId": "s"})",
                           R"({"deviceToken": "tdtok_x", "subscriptionId": "s"})",
                           R"({"deviceToken": "tdtok_x", "deviceId": "d", "subscriptionId": ""})",
                           R"({"deviceId": "d", "subscriptionId": "s"})"}) {
    try {
      Awg2DeviceSession::FromJson(Json::parse(text));
      ADD_FAILURE() << text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), "Некорректная сессия AWG2");
    }
  }
}

TEST(Awg2DeviceSession, OwnerEmailForm) {
  struct Case {
    Json value;
    std::optional<std::string> email;
  };
  // Dropping one letter gives 242 + 12 = 254 characters, the longest address accepted.
  const std::string long_local(243, 'a');  // 243 + "@example.com" = 255 characters
  // The accepted rows come first: trimming, the shortest domain, non-Latin letters and the longest
  // length. Each later row breaks one rule, and the last two are not strings at all.
  for (const Case& c : {
           Case{" user@mail.example.org ", "user@mail.example.org"},
           Case{"a@b.c", "a@b.c"},
           Case{"пользователь@почта.рф", "пользователь@почта.рф"},
           Case{long_local.substr(1) + "@example.com", long_local.substr(1) + "@example.com"},
           Case{long_local + "@example.com", std::nullopt},
           Case{"@example.com", std::nullopt},
           Case{"user@", std::nullopt},
           Case{"user@example", std::nullopt},
           Case{"user@.com", std::nullopt},
           Case{"user@com.", std::nullopt},
           Case{"us er@example.com", std::nullopt},
           Case{"a@b@example.com", std::nullopt},
           Case{7, std::nullopt},
           Case{Json(), std::nullopt},
       }) {
    EXPECT_EQ(ReadOwnerEmail(c.value), c.email) << c.value.dump();
  }
}

TEST(Awg2DeviceSession, CopyWithClearsBeforeItReplaces) {
  Awg2DeviceSession s = testing::ActiveDeviceSession();
  s.owner_email = "a@b.c";
  s.expires_at = kNow;
  s.ready_count = 1;
  s.catalog_count = 2;
  s.retry_after_seconds = 3;

  Awg2DeviceSession copy = s.CopyWith("unauthorized");
  EXPECT_EQ(copy.status, "unauthorized");
  // With the status set back, the defaulted == shows that no other field was touched.
  copy.status = "active";
  EXPECT_EQ(copy, s);

  // Values and clear flags are given together, so the empty results prove that the flags win. The
  // catalog count and retry delay had old values and no new ones, and one flag clears them as
  // well.
  copy = s.CopyWith("active", {.expires_at = kNow,
                               .clear_expires_at = true,
                               .ready_count = 9,
                               .clear_preparation_metadata = true,
                               .owner_email = "x@y.z",
                               .clear_owner_email = true});
  EXPECT_FALSE(copy.expires_at || copy.ready_count || copy.catalog_count ||
               copy.retry_after_seconds || copy.owner_email);
  EXPECT_EQ(copy.device_token, s.device_token);

  copy = s.CopyWith("active", {.last_synced_at = kNow, .catalog_count = 5, .owner_email = "x@y.z"});
  EXPECT_EQ(copy.last_synced_at, kNow);
  EXPECT_EQ(copy.catalog_count, 5);
  // The ready count was not among the changes, so the 1 from the original stays.
  EXPECT_EQ(copy.ready_count, 1);
  EXPECT_EQ(copy.owner_email, "x@y.z");
}

// The steps build on one another: counts set earlier stay in place until the session is made anew
// near the end.
TEST(Awg2DeviceSession, PreparationStateAndMessage) {
  Awg2DeviceSession s = testing::ActiveDeviceSession();
  // Without a catalog count the profiles flag alone decides.
  EXPECT_TRUE(s.IsPreparing(false, kNow));
  EXPECT_FALSE(s.IsPreparing(true, kNow));
  EXPECT_EQ(s.PreparationMessage(),
            "Подписка активна. Готовим серверы. Список появится автоматически — добавлять "
            "подписку заново не нужно.");

  // Now the counts decide, and the profiles flag no longer matters. The ready count is still
  // missing and shows as 0.
  s.catalog_count = 12;
  EXPECT_TRUE(s.IsPreparing(true, kNow));
  EXPECT_EQ(s.PreparationMessage(),
            "Подписка активна. Готовим серверы: 0 из 12. Список обновится автоматически.");
  s.ready_count = 12;
  EXPECT_FALSE(s.IsPreparing(true, kNow));
  s.ready_count = 5;
  EXPECT_EQ(s.PreparationMessage(),
            "Подписка активна. Готовим серверы: 5 из 12. Список обновится автоматически.");

  // The ready count is still 5 here, and 5 < 0 is false, so an empty catalog is not reported as
  // preparing.
  s.catalog_count = 0;
  EXPECT_FALSE(s.IsPreparing(false, kNow));
  EXPECT_EQ(s.PreparationMessage(),
            "Подписка активна. Пока нет доступных серверов. Проверим список автоматически.");

  // A fresh session drops the counts; with the catalog still at 0 the one-second case below could
  // not return true.
  s = testing::ActiveDeviceSession();
  // The boundary itself counts as expired; one second later does not.
  s.expires_at = kNow;
  EXPECT_FALSE(s.IsPreparing(false, kNow));
  s.expires_at = kNow + std::chrono::seconds(1);
  EXPECT_TRUE(s.IsPreparing(false, kNow));
  // The status is compared letter for letter, so a capital A is another status.
  s.status = "Active";
  EXPECT_FALSE(s.IsPreparing(false, kNow));
}

}  // namespace
}  // namespace lumitrove::app
