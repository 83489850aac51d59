#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace lumitrove::app {

using TimePoint = std::chrono::system_clock::time_point;

// What the presentations read of a device session: its stored status word and its expiry.
struct SubscriptionSessionView {
  std::string status;
  std::optional<TimePoint> expires_at;
};

inline constexpr char kNoExpiryLabel[] = "Срок не указан";

// The expiry moment in local time as "DD.MM.YYYY в HH:MM".
std::string FormatExpiryDate(TimePoint at);

// The time left until an expiry in Russian ("2 дн. 0 ч. 0 мин.", "1 ч. 1 мин.", "5 мин.",
// "меньше минуты"), counted in whole microseconds and truncated.
std::string FormatRemaining(std::chrono::microseconds left);

// The session's status as it is compared: surrounding white space removed, lower case.
std::string NormalizeSubscriptionStatus(const std::string& status);

// The subscription's expiry as the profile tab and the group cards show it.
struct SubscriptionExpiryPresentation {
  std::string badge;
  std::string date_label;
  std::optional<std::string> detail;
  bool expired = false;

  static std::optional<SubscriptionExpiryPresentation> ForSession(
      const std::optional<SubscriptionSessionView>& session, TimePoint now);

  friend bool operator==(const SubscriptionExpiryPresentation&,
                         const SubscriptionExpiryPresentation&) = default;
};

enum class SubscriptionNoticeKind { kExpired, kExpiringSoon };

// The home screen's renewal banner, shown when the subscription has run out or runs out within
// a day.
struct SubscriptionNoticePresentation {
  SubscriptionNoticeKind kind;
  std::string title;
  std::optional<std::string> detail;

  static std::optional<SubscriptionNoticePresentation> ForSession(
      const std::optional<SubscriptionSessionView>& session, TimePoint now);

  friend bool operator==(const SubscriptionNoticePresentation&,
                         const SubscriptionNoticePresentation&) = default;
};

// The status line of a location group's card: "Конфигурация" for an imported configuration,
// else the expiry with "Истекла", "Действует до" or "Срок до" before it.
std::string SubscriptionGroupStatusLine(bool is_subscription_group,
                                        const std::optional<SubscriptionSessionView>& session,
                                        TimePoint now);

}  // namespace lumitrove::app
