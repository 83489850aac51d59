/*
 * Turns a session's status word and expiry moment into the Russian texts, badge and notice kind
 * that the screens show. Both ForSession functions normalise the status and compare the expiry
 * with the caller's now, so no clock is read here and equal input gives equal results within one
 * time zone. The group status line is built on top of the expiry presentation rather than deciding
 * expiry again.
 */
#include "app/design/subscription_presentation.h"

#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace lumitrove::app {
namespace {

using std::chrono::microseconds;

constexpr char kExpiredDetail[] = "Срок подписки истёк";
// Lengths in microseconds, the unit that FormatRemaining and the one-day limit of the notice count
// in.
constexpr int64_t kMinute = 60'000'000;
constexpr int64_t kHour = 3'600'000'000;
constexpr int64_t kDay = 86'400'000'000;

// An expiry equal to now already counts as passed; a session without an expiry does not run out by
// time.
bool TimeUp(const SubscriptionSessionView& s, TimePoint now) {
  return s.expires_at && *s.expires_at <= now;
}

}  // namespace

std::string FormatExpiryDate(TimePoint at) {
  // Floor to whole seconds so a moment just before a minute boundary keeps its minute.
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2026 is held as month 2 and year 126 and
  // prints as 05.03.2026.
  std::snprintf(text, sizeof text, "%02d.%02d.%d в %02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return text;
}

std::string FormatRemaining(microseconds left) {
  const int64_t d = left.count();
  // Each unit is a whole quotient less what the larger units cover. For 51 h 7 min 59 s: 2 days,
  // 51 - 48 = 3 hours, 3067 - 3060 = 7 minutes, and the seconds are dropped.
  const int64_t days = d / kDay;
  const int64_t hours = d / kHour - 24 * days;
  const int64_t minutes = d / kMinute - 60 * (d / kHour);
  const auto n = [](int64_t v) { return std::to_string(v); };
  // Once a larger unit is present the smaller ones are printed even at zero. Zero and negative
  // lengths fail all three tests and end in the last text.
  if (days >= 1) return n(days) + " дн. " + n(hours) + " ч. " + n(minutes) + " мин.";
  if (hours >= 1) return n(hours) + " ч. " + n(minutes) + " мин.";
  if (minutes >= 1) return n(minutes) + " мин.";
  return "меньше минуты";
}

std::string NormalizeSubscriptionStatus(const std::string& status) {
  return base::AsciiLower(base::TrimAscii(status));
}

std::optional<SubscriptionExpiryPresentation> SubscriptionExpiryPresentation::ForSession(
    const std::optional<SubscriptionSessionView>& session, TimePoint now) {
  if (!session) return std::nullopt;
  const std::string s = NormalizeSubscriptionStatus(session->status);
  const bool time_up = TimeUp(*session, now);
  SubscriptionExpiryPresentation p;
  // A stored "expired" wins even over a date still ahead, while a passed date expires only an
  // active session. Suspended and revoked sessions keep their own badge and get no detail.
  p.expired = s == "expired" || (s == "active" && time_up);
  if (s == "active") {
    p.badge = time_up ? "Истекла" : "Активна";
  } else if (s == "expired") {
    p.badge = "Истекла";
  } else if (s == "suspended") {
    p.badge = "Приостановлена";
  } else if (s == "revoked") {
    p.badge = "Отозвана";
  } else {
    p.badge = "Неактивна";
  }
  if (!session->expires_at) {
    p.date_label = kNoExpiryLabel;
    if (p.expired) p.detail = kExpiredDetail;
    return p;
  }
  p.date_label = FormatExpiryDate(*session->expires_at);
  if (p.expired) {
    p.detail = kExpiredDetail;
  } else if (s == "active") {
    // Reached only for an active session whose expiry lies after now, so the difference is
    // positive.
    p.detail =
        "Осталось: " +
        FormatRemaining(std::chrono::duration_cast<microseconds>(*session->expires_at - now));
  }
  return p;
}

std::optional<SubscriptionNoticePresentation> SubscriptionNoticePresentation::ForSession(
    const std::optional<SubscriptionSessionView>& session, TimePoint now) {
  if (!session) return std::nullopt;
  const std::string s = NormalizeSubscriptionStatus(session->status);
  // Any other status gives no notice, even when its date has passed.
  if (s != "active" && s != "expired") return std::nullopt;
  if (s == "expired" || TimeUp(*session, now)) {
    SubscriptionNoticePresentation p{SubscriptionNoticeKind::kExpired, kExpiredDetail,
                                     std::nullopt};
    if (session->expires_at) p.detail = "Дата окончания: " + FormatExpiryDate(*session->expires_at);
    return p;
  }
  // The limit is inclusive: exactly 24 h left gives the notice, 24 h and 1 µs does not.
  if (session->expires_at &&
      std::chrono::duration_cast<microseconds>(*session->expires_at - now).count() <= kDay) {
    return SubscriptionNoticePresentation{SubscriptionNoticeKind::kExpiringSoon,
                                          "Подписка заканчивается",
                                          "Действует до " + FormatExpiryDate(*session->expires_at)};
  }
  return std::nullopt;
}

std::string SubscriptionGroupStatusLine(bool is_subscription_group,
                                        const std::optional<SubscriptionSessionView>& session,
                                        TimePoint now) {
  if (!is_subscription_group) return "Конфигурация";
  const auto p = SubscriptionExpiryPresentation::ForSession(session, now);
  // The label serves as the flag for a missing date, so an expired session without one shows just
  // this text, with no prefix. An empty p means an empty session, which is why session can be
  // dereferenced below.
  if (!p || p->date_label == kNoExpiryLabel) return kNoExpiryLabel;
  // The stored status decides "Действует до" only when it is exactly "active".
  const char* prefix = p->expired                    ? "Истекла"
                       : session->status == "active" ? "Действует до"
                                                     : "Срок до";
  return std::string(prefix) + " " + p->date_label;
}

}  // namespace lumitrove::app
