/*
 * Checks the initials and the JSON text of a session. The initials cases run through one table,
 * with the display name in every failure message.
 */
#include "app/core/records/app_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumitrove::app {
namespace {

TEST(AppSession, InitialsAreUserPerceivedCharacters) {
  struct Case {
    std::string display_name;
    std::string email;
    std::string initials;
  };
  for (const Case& c : {
           Case{"Локальный профиль", "", "ЛП"},
           Case{"Подписка Lumitrove", "", "ПL"},
           Case{"owner@example.com", "owner@example.com", "OW"},
           Case{"  анна   мария  петрова ", "", "АП"},
           Case{"", "zoe@example.com", "ZO"},
           Case{" \t ", "", ""},
           // A flag and a letter with a combining accent are one character each.
           Case{"🇷🇺 e\u0301cole", "", "🇷🇺E\u0301"},
           Case{"e\u0301\u0301x", "", "E\u0301\u0301X"},
       }) {
    const AppSession session{.email = c.email, .display_name = c.display_name};
    EXPECT_EQ(session.initials(), c.initials) << c.display_name;
  }
}

TEST(AppSession, JsonKeepsItsKeyOrder) {
  const AppSession session{.email = "a@b.cd",
                           .display_name = "a@b.cd",
                           .device_id = "local-device",
                           .device_label = "Linux",
                           .api_token = "",
                           .subscription_expires_at = *ParseIsoDateTime("2025-03-01T12:00:00Z"),
                           .active_device_count = 1,
                           .traffic_label = "0 Б"};
  // Comparing the dumped text rather than parsed values makes the key order count, as well as the
  // ".000" added to a time given without a fraction.
  EXPECT_EQ(session.ToJson().dump(),
            R"({"email":"a@b.cd","displayName":"a@b.cd","deviceId":"local-device",)"
            R"("deviceLabel":"Linux","apiToken":"","subscriptionExpiresAt":)"
            R"("2025-03-01T12:00:00.000Z","activeDeviceCount":1,"trafficLabel":"0 Б"})");
}

}  // namespace
}  // namespace lumitrove::app
