/*
 * Checks the written and read forms of instants against fixed examples, then checks that writing
 * and reading undo each other, both at the limits of the accepted range and for random times.
 */
#include "app/core/parsing/iso_time.h"

#include <random>

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

TEST(IsoTime, FormatsUtcWithMillisecondsAndMicrosecondsWhenThereAreAny) {
  EXPECT_EQ(FormatIsoUtc(Instant{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatIsoUtc(Instant(std::chrono::microseconds(1'714'557'600'000'250))),
            "2024-05-01T10:00:00.000250Z");
  // An instant before the epoch must borrow from the previous day instead of showing negative
  // parts.
  EXPECT_EQ(FormatIsoUtc(Instant(std::chrono::microseconds(-1))), "1969-12-31T23:59:59.999999Z");
}

TEST(IsoTime, ParsesTheUsualFormsAndRefusesOthers) {
  const Instant ten = Instant(std::chrono::microseconds(1'714'557'600'000'000));
  EXPECT_EQ(ParseIsoDateTime("2024-05-01T10:00:00Z"), ten);
  EXPECT_EQ(ParseIsoDateTime("2024-05-01 10:00:00Z"), ten);
  EXPECT_EQ(ParseIsoDateTime("2024-05-01T12:00:00+02:00"), ten);
  // Digits past the microsecond are cut off; rounding would give 123457.
  EXPECT_EQ(ParseIsoDateTime("2024-05-01T10:00:00.123456789Z"),
            ten + std::chrono::microseconds(123456));
  for (const char* text : {"", "soon", "2024-05-01T10:00:00Zjunk", "2024-13-01T10:00:00Z"}) {
    EXPECT_EQ(ParseIsoDateTime(text), std::nullopt) << text;
  }
}

TEST(IsoTime, OnlyTimesThatReadBackAfterTheyAreWritten) {
  // The offset decides: 23:59:59+05:00 is 18:59:59 UTC, still in 9999, and 05:00:00+05:00 is
  // midnight UTC on the first day of year 1, the earliest instant accepted.
  for (const char* text : {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999Z",
                           "9999-12-31T23:59:59+05:00", "0001-01-01T05:00:00+05:00"}) {
    const std::optional<Instant> t = ParseIsoDateTime(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(ParseIsoDateTime(FormatIsoUtc(*t)), t) << text;
  }
  // In UTC these lie in the years 10000 and 0, which no reader of the written text accepts.
  for (const char* text : {"9999-12-31T23:59:59-05:00", "0001-01-01T00:00:00+05:00"}) {
    EXPECT_EQ(ParseIsoDateTime(text), std::nullopt) << text;
  }
}

TEST(IsoTime, WrittenTimesReadBackToTheMicrosecond) {
  // The fixed seed repeats the same sequence in each run. The range spans roughly the years 1906
  // to 2096, so times on both sides of the epoch are covered.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int64_t> micros(-2'000'000'000'000'000, 4'000'000'000'000'000);
  for (int i = 0; i < 2000; ++i) {
    const Instant t{std::chrono::microseconds(micros(random))};
    ASSERT_EQ(ParseIsoDateTime(FormatIsoUtc(t)), t) << FormatIsoUtc(t);
  }
}

}  // namespace
}  // namespace lumitrove::app
