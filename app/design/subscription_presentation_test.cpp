/*
 * Checks the subscription texts against a fixed now, so that no result depends on when the test
 * runs. The two formatting functions are tested first, then one table drives both the expiry
 * presentation and the notice from the same sessions. The last tests cover the notice's wording
 * and the group card's line, which reads the status both normalised and as stored. Moments are
 * built in the machine's own time zone, the one the formatter prints in.
 */
#include "app/design/subscription_presentation.h"

#include <gtest/gtest.h>

#include <ctime>

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

// A fixed "now": 1 March 2026, 12:00 local time.
TimePoint LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // A negative value lets mktime work out whether daylight saving applies; 0 would claim standard
  // time and could shift summer dates by an hour.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Made from local fields, so the literal dates below hold without the test setting a time zone.
const TimePoint kNow = LocalTime(2026, 3, 1, 12, 0);

SubscriptionSessionView Session(std::string status, std::optional<TimePoint> expires) {
  return {std::move(status), expires};
}

TEST(SubscriptionPresentationTest, DateLabelIsLocalTimeWithTwoDigitFields) {
  EXPECT_EQ(FormatExpiryDate(LocalTime(2026, 3, 5, 7, 4)), "05.03.2026 в 07:04");
  // At 59.999 s past 23:59 the label must keep its minute; rounding up would print the next day
  // and year.
  EXPECT_EQ(FormatExpiryDate(LocalTime(2026, 12, 31, 23, 59) + 59s + 999ms), "31.12.2026 в 23:59");
}

TEST(SubscriptionPresentationTest, RemainingTimeTruncatesToTheLargestUnits) {
  // The values sit on the unit boundaries. 60 min less 1 µs is 3,599,999,999 µs, which gives 0
  // whole hours and 59 minutes, and 60 s is the first length that shows a minute.
  const struct {
    microseconds left;
    const char* text;
  } cases[] = {
      {48h, "2 дн. 0 ч. 0 мин."},
      {48h + 3h + 7min + 59s, "2 дн. 3 ч. 7 мин."},
      {61min, "1 ч. 1 мин."},
      {60min - 1us, "59 мин."},
      {60s, "1 мин."},
      {59s, "меньше минуты"},
      {0us, "меньше минуты"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRemaining(c.left), c.text) << c.left.count();
}

// One session with what both ForSession functions must make of it. An empty expiry or notice means
// that the function returns nothing; for a notice only the kind is compared here.
struct ExpiryCase {
  const char* label;
  std::optional<SubscriptionSessionView> session;
  std::optional<SubscriptionExpiryPresentation> expiry;
  std::optional<SubscriptionNoticeKind> notice;
};

TEST(SubscriptionPresentationTest, BadgeDetailAndNoticeFollowStatusAndExpiry) {
  const TimePoint in48h = kNow + 48h;
  // Expected labels come from the formatter itself, because a clock change between now and the
  // expiry would move the local hour. The format as such is pinned by the date label test.
  const std::string in48h_label = FormatExpiryDate(in48h);
  const std::string now_label = FormatExpiryDate(kNow);
  using P = SubscriptionExpiryPresentation;
  // Neighbouring rows differ in one respect. With 24 h left and with 24 h and 1 µs left the detail
  // is the same truncated text, but only the first gives a notice. An empty status and an unknown
  // word share the inactive badge, and neither they nor a suspended or revoked session gives a
  // notice.
  const ExpiryCase cases[] = {
      {"no session", std::nullopt, std::nullopt, std::nullopt},
      {"active with blanks, two days left", Session(" Active ", in48h),
       P{"Активна", in48h_label, "Осталось: 2 дн. 0 ч. 0 мин.", false}, std::nullopt},
      {"exactly a day left", Session("active", kNow + 24h),
       P{"Активна", FormatExpiryDate(kNow + 24h), "Осталось: 1 дн. 0 ч. 0 мин.", false},
       SubscriptionNoticeKind::kExpiringSoon},
      {"a day and a microsecond left", Session("active", kNow + 24h + 1us),
       P{"Активна", FormatExpiryDate(kNow + 24h + 1us), "Осталось: 1 дн. 0 ч. 0 мин.", false},
       std::nullopt},
      {"expiry equal to now", Session("active", kNow),
       P{"Истекла", now_label, "Срок подписки истёк", true}, SubscriptionNoticeKind::kExpired},
      {"59 seconds left", Session("active", kNow + 59s),
       P{"Активна", FormatExpiryDate(kNow + 59s), "Осталось: меньше минуты", false},
       SubscriptionNoticeKind::kExpiringSoon},
      {"stored as expired, date ahead", Session("expired", in48h),
       P{"Истекла", in48h_label, "Срок подписки истёк", true}, SubscriptionNoticeKind::kExpired},
      {"expired without a date", Session("expired", std::nullopt),
       P{"Истекла", "Срок не указан", "Срок подписки истёк", true},
       SubscriptionNoticeKind::kExpired},
      {"active without a date", Session("active", std::nullopt),
       P{"Активна", "Срок не указан", std::nullopt, false}, std::nullopt},
      {"suspended", Session("suspended", kNow + 1h),
       P{"Приостановлена", FormatExpiryDate(kNow + 1h), std::nullopt, false}, std::nullopt},
      {"revoked and past", Session("Revoked", kNow - 1h),
       P{"Отозвана", FormatExpiryDate(kNow - 1h), std::nullopt, false}, std::nullopt},
      {"empty status", Session("", kNow + 1h),
       P{"Неактивна", FormatExpiryDate(kNow + 1h), std::nullopt, false}, std::nullopt},
      {"unknown word", Session("trial", kNow + 1h),
       P{"Неактивна", FormatExpiryDate(kNow + 1h), std::nullopt, false}, std::nullopt},
  };
  for (const ExpiryCase& c : cases) {
    // Adds the row's label to a failure, which would otherwise not tell which session broke.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SubscriptionExpiryPresentation::ForSession(c.session, kNow), c.expiry);
    const auto notice = SubscriptionNoticePresentation::ForSession(c.session, kNow);
    // ASSERT rather than EXPECT: on a mismatch the test ends here, before an empty c.notice could
    // be dereferenced below.
    ASSERT_EQ(notice.has_value(), c.notice.has_value());
    if (notice) {
      EXPECT_EQ(notice->kind, *c.notice);
    }
  }
}

TEST(SubscriptionPresentationTest, NoticeTextsNameTheDate) {
  // 21 and a half hours after kNow, so inside the one-day limit.
  const TimePoint at = LocalTime(2026, 3, 2, 9, 30);
  EXPECT_EQ(SubscriptionNoticePresentation::ForSession(Session("active", at), kNow),
            (SubscriptionNoticePresentation{SubscriptionNoticeKind::kExpiringSoon,
                                            "Подписка заканчивается",
                                            "Действует до 02.03.2026 в 09:30"}));
  // The stored word is still "active"; the date a minute in the past is what makes the notice an
  // expired one and puts the end date in its detail.
  EXPECT_EQ(
      SubscriptionNoticePresentation::ForSession(Session("active", kNow - 1min), kNow)->detail,
      "Дата окончания: " + FormatExpiryDate(kNow - 1min));
  // With no date to name, the notice consists of its title alone.
  EXPECT_EQ(
      SubscriptionNoticePresentation::ForSession(Session("expired", std::nullopt), kNow)->detail,
      std::nullopt);
}

TEST(SubscriptionPresentationTest, GroupStatusLinePrefixesUseTheStoredStatus) {
  const TimePoint at = kNow + 48h;
  const std::string label = FormatExpiryDate(at);
  // The flag decides before the session is looked at, so even an active subscription does not show
  // here.
  EXPECT_EQ(SubscriptionGroupStatusLine(false, Session("active", at), kNow), "Конфигурация");
  EXPECT_EQ(SubscriptionGroupStatusLine(true, std::nullopt, kNow), "Срок не указан");
  EXPECT_EQ(SubscriptionGroupStatusLine(true, Session("active", std::nullopt), kNow),
            "Срок не указан");
  EXPECT_EQ(SubscriptionGroupStatusLine(true, Session("active", at), kNow),
            "Действует до " + label);
  // Normalised it is active, but the stored word is not exactly "active".
  EXPECT_EQ(SubscriptionGroupStatusLine(true, Session(" Active ", at), kNow), "Срок до " + label);
  EXPECT_EQ(SubscriptionGroupStatusLine(true, Session("suspended", at), kNow), "Срок до " + label);
  // Expiry equal to now counts as passed, and that prefix goes before the one for a stored
  // "active".
  EXPECT_EQ(SubscriptionGroupStatusLine(true, Session("active", kNow), kNow),
            "Истекла " + FormatExpiryDate(kNow));
}

}  // namespace
}  // namespace lumitrove::app
