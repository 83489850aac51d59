/*
 * Converts between ISO 8601 text and microsecond instants, with GLib doing the reading and
 * std::chrono the writing. Reading limits the result to the range whose written form can be read
 * again. Writing accepts instants beyond that range too, and gives their years a longer signed
 * form.
 */
#include "app/core/parsing/iso_time.h"

#include <glib.h>

#include <cstdio>
#include <memory>

namespace lumitrove::app {
namespace {

struct TimeZoneDeleter {
  void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
};
struct DateTimeDeleter {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};

// The instants whose text FormatIsoUtc writes in a form that ParseIsoDateTime reads back: the
// years 1 to 9999 in UTC. A time with an offset can lie just outside them (9999-12-31T23:00-05:00).
constexpr Instant kEarliest = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);
constexpr Instant kAfterLatest = std::chrono::sys_days(std::chrono::year(10000) / 1 / 1);

}  // namespace

Instant WallNow() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::optional<Instant> ParseIsoDateTime(std::string_view text) {
  // The C string handed to GLib ends at the first NUL, so anything after it would be ignored
  // unnoticed.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string copy(text);
  std::unique_ptr<GTimeZone, TimeZoneDeleter> local(g_time_zone_new_local());
  std::unique_ptr<GDateTime, DateTimeDeleter> parsed(
      g_date_time_new_from_iso8601(copy.c_str(), local.get()));
  if (!parsed) return std::nullopt;
  // The microsecond part counts forward from the whole second, also before 1970: one microsecond
  // before the epoch is -1 * 1'000'000 + 999'999 = -1.
  int64_t micros =
      g_date_time_to_unix(parsed.get()) * 1'000'000 + g_date_time_get_microsecond(parsed.get());
  const Instant instant{std::chrono::microseconds(micros)};
  if (instant < kEarliest || instant >= kAfterLatest) return std::nullopt;
  return instant;
}

std::string FormatIsoUtc(Instant instant) {
  using namespace std::chrono;
  // Rounding down keeps the time of day non-negative. For -1 microsecond the day is 1969-12-31 and
  // the rest 23:59:59.999999.
  const sys_days day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss<microseconds> time(instant - day);
  const int year = static_cast<int>(date.year());
  const auto micros = time.subseconds().count();
  char buf[64];
  // Year 10000 becomes "+010000".
  const char* year_format = (year >= 0 && year <= 9999) ? "%04d" : "%+07d";
  int n = std::snprintf(buf, sizeof buf, year_format, year);
  n += std::snprintf(buf + n, sizeof buf - n, "-%02u-%02uT%02d:%02d:%02d.%03d",
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     static_cast<int>(time.hours().count()),
                     static_cast<int>(time.minutes().count()),
                     static_cast<int>(time.seconds().count()), static_cast<int>(micros / 1000));
  // These three digits extend the milliseconds: 250 microseconds give ".000" and then "250".
  if (micros % 1000 != 0) {
    n += std::snprintf(buf + n, sizeof buf - n, "%03d", static_cast<int>(micros % 1000));
  }
  std::snprintf(buf + n, sizeof buf - n, "Z");
  return buf;
}

int64_t MicrosecondsSinceEpoch(Instant instant) { return instant.time_since_epoch().count(); }

}  // namespace lumitrove::app
