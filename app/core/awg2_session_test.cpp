/*
 * Exercises the device session against a fixed instant: the exact stored text and its round trip,
 * the leniency and refusals of reading, the accepted e-mail forms, copies with clear flags, and
 * the preparation state with its messages. The tests share only constants, so they can run in any
 * order.
 */
#include "app/core/awg2_session.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/app_errors.h"
#include "app/core/testing/device_session.h"

namespace lumitrove::app {
namespace {

const std::string kToken = testing::kDeviceToken;
// The dereference relies on the literal being a valid time; expiry is compared with this instant
// instead of the wall clock.
const Instant kNow = *ParseIsoDateTime("2024-05-01T10:00:00Z");

TEST(Awg2DeviceSession, StoredFormRoundTripsAndWritesCountsOnlyWhenPresent) {
  Awg2DeviceSession s = testing::ActiveDeviceSession();
  // Comparing the dumped text also pins the key order and the nulls for the address and the times.
  EXPECT_EQ(s.toJson().dump(),
            R"({"deviceToken":")" + kToken +
                R"(","deviceId":"dev-1","subscriptionId":"sub-1","status":"active",)"
                R"("ownerEmail":null,"expiresAt":null,"lastSyncedAt":null})");
  s.ownerEmail = "owner@example.com";
  s.expiresAt = kNow;
  // Seven microseconds force six fraction digits in the output, where the whole second above gets
  // three.
  s.lastSyncedAt = kNow + std::chrono::microseconds(7);
  // Zero is a present count and must still be written, so the writer has to test the optional and
  // not its value.
  s.readyCount = 0;
  s.catalogCount = 12;
  s.retryAfterSeconds = 5;
  EXPECT_EQ(s.toJson().dump(),
            R"({"deviceToken":")" + kToken +
                R"(","deviceId":"dev-1","subscriptionId":"sub-1","status":"active",)"
                R"("ownerEmail":"owner@example.com","expiresAt":"2024-05-01T10:00:00.000Z",)"
                R"("lastSyncedAt":"2024-05-01T10:00:00.000007Z","readyCount":0,)"
                R"("catalogCount":12,"retryAfterSeconds":5})");
  EXPECT_EQ(Awg2DeviceSession::fromJson(s.toJson()), s);
}

TEST(Awg2DeviceSession, ReadingRules) {
  // Token and ids are trimmed, the number 42 becomes text and the text 3 becomes a count. A
  // missing status reads as active, while 10001 and -1 lie just outside the range 0 to 10,000 and
  // are dropped.
  const Awg2DeviceSession s = Awg2DeviceSession::fromJson(Json::parse(
      R"({"deviceToken": "  )" + kToken + R"(  ", "deviceId": 42, "subscriptionId": " s ",
          "ownerEmail": "not an address", "expiresAt": "soon", "readyCount": "3",
          "catalogCount": 10001, "retryAfterSeconds": -1})"));
  EXPECT_EQ(s.deviceToken, kToken);
  EXPECT_EQ(s.deviceId, "42");
  EXPECT_EQ(s.subscriptionId, "s");
  EXPECT_EQ(s.status, "active");
  EXPECT_EQ(s.ownerEmail, std::nullopt);
  EXPECT_EQ(s.expiresAt, std::nullopt);
  EXPECT_EQ(s.readyCount, 3);
  EXPECT_EQ(s.catalogCount, std::nullopt);
  EXPECT_EQ(s.retryAfterSeconds, std::nullopt);

  // The first record has both ids, so its token must be the cause; the others lack the device id,
  // have an empty subscription id and lack the token.
  for (const char* text : {R"({"deviceToken": "ltdev_x", "deviceId": "d", "subscriptionId": "s"})",
                           R"({"deviceToken": "tdtok_x", "subscriptionId": "s"})",
                           R"({"deviceToken": "tdtok_x", "deviceId": "d", "subscriptionId": ""})",
                           R"({"deviceId": "d", "subscriptionId": "s"})"}) {
    try {
      Awg2DeviceSession::fromJson(Json::parse(text));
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
  const std::string long_local(243, 'a');  // 243 + "@example.com" = 255 characters
  // Dropping one letter from the long local part leaves 242 + 12 = 254 characters, the longest
  // accepted address. The domains .com and com. fail because a dot needs a character on both
  // sides.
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
    EXPECT_EQ(readOwnerEmail(c.value), c.email) << c.value.dump();
  }
}

TEST(Awg2DeviceSession, CopyWithClearsBeforeItReplaces) {
  Awg2DeviceSession s = testing::ActiveDeviceSession();
  s.ownerEmail = "a@b.c";
  s.expiresAt = kNow;
  s.readyCount = 1;
  s.catalogCount = 2;
  s.retryAfterSeconds = 3;

  Awg2DeviceSession copy = s.copyWith("unauthorized");
  EXPECT_EQ(copy.status, "unauthorized");
  // Putting the status back shows that the copy changed nothing else.
  copy.status = "active";
  EXPECT_EQ(copy, s);

  // Each value stands beside the flag that clears it, so the result shows which of the two wins.
  copy = s.copyWith("active", {.expiresAt = kNow,
                               .clearExpiresAt = true,
                               .readyCount = 9,
                               .clearPreparationMetadata = true,
                               .ownerEmail = "x@y.z",
                               .clearOwnerEmail = true});
  EXPECT_FALSE(copy.expiresAt || copy.readyCount || copy.catalogCount || copy.retryAfterSeconds ||
               copy.ownerEmail);
  EXPECT_EQ(copy.deviceToken, s.deviceToken);

  copy = s.copyWith("active", {.lastSyncedAt = kNow, .catalogCount = 5, .ownerEmail = "x@y.z"});
  EXPECT_EQ(copy.lastSyncedAt, kNow);
  EXPECT_EQ(copy.catalogCount, 5);
  EXPECT_EQ(copy.readyCount, 1);
  EXPECT_EQ(copy.ownerEmail, "x@y.z");
}

TEST(Awg2DeviceSession, PreparationStateAndMessage) {
  Awg2DeviceSession s = testing::ActiveDeviceSession();
  EXPECT_TRUE(s.isPreparing(false, kNow));
  EXPECT_FALSE(s.isPreparing(true, kNow));
  EXPECT_EQ(s.preparationMessage(),
            "Подписка активна. Готовим серверы. Список появится автоматически — добавлять "
            "подписку заново не нужно.");

  s.catalogCount = 12;
  // An unset ready count is taken as 0, and 0 of 12 is still preparing even with profiles present.
  EXPECT_TRUE(s.isPreparing(true, kNow));
  EXPECT_EQ(s.preparationMessage(),
            "Подписка активна. Готовим серверы: 0 из 12. Список обновится автоматически.");
  s.readyCount = 12;
  EXPECT_FALSE(s.isPreparing(true, kNow));
  s.readyCount = 5;
  EXPECT_EQ(s.preparationMessage(),
            "Подписка активна. Готовим серверы: 5 из 12. Список обновится автоматически.");

  s.catalogCount = 0;
  EXPECT_FALSE(s.isPreparing(false, kNow));
  EXPECT_EQ(s.preparationMessage(),
            "Подписка активна. Пока нет доступных серверов. Проверим список автоматически.");

  s = testing::ActiveDeviceSession();
  // Expiry equal to now already counts as over; one second later does not.
  s.expiresAt = kNow;
  EXPECT_FALSE(s.isPreparing(false, kNow));
  s.expiresAt = kNow + std::chrono::seconds(1);
  EXPECT_TRUE(s.isPreparing(false, kNow));
  // The status comparison is case-sensitive.
  s.status = "Active";
  EXPECT_FALSE(s.isPreparing(false, kNow));
}

}  // namespace
}  // namespace lumitrove::app
