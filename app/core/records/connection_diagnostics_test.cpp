/*
 * Fixes the exact wording of the report and what becomes of a field whose check fails. Most tests
 * start from the map that Full builds and let With swap a single value, so a changed line can be
 * traced to one field. A table drives the single-field cases, naming the key, the new value and
 * the line to compare. Separate tests cover the schema version, the milestone list and the
 * endpoint parser, which is called directly.
 */
#include "app/core/records/connection_diagnostics.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

using ui::Value;
using ui::ValueList;
using ui::ValueMap;

Value Milestone(const char* stage, Value elapsed) {
  return ValueMap{{"stage", stage}, {"elapsedMs", std::move(elapsed)}};
}

// Two fields are not plain good values: the endpoint list has a duplicate and one entry more than
// is looked at, and ipv6 is a text where a map is expected.
ValueMap Full() {
  return {
      {"schemaVersion", 1},
      {"id", "0123456789ab"},
      {"profileHash", "ba9876543210"},
      {"versionName", "1.2.3-beta"},
      {"versionCode", 154},
      {"startedAtUtc", "2024-05-01T10:00:00Z"},
      {"generation", int64_t{9'007'199'254'740'991}},
      {"endpointCount", 4},
      {"elapsedMs", 15000},
      {"endpoints", ValueList{"10.0.0.1:51820", "10.0.0.1:51820", "[::1]:443", "1.2.3.4:5"}},
      {"networkKind", "cellular"},
      {"networkValidated", true},
      {"ipv4", ValueMap{{"available", true}, {"protected", false}, {"bound", true}}},
      {"ipv6", "none"},
      {"stage", "handshake"},
      {"reasonCode", "handshake_timeout"},
      {"handshakeObserved", false},
      {"milestones", ValueList{Milestone("prepare", 3), Milestone("handshake", 15000)}},
  };
}

// Replaces only a key that Full already has. A misspelt key changes nothing and raises no error,
// and the case would then examine the unmodified report.
Value With(const char* key, Value value) {
  ValueMap map = Full();
  for (auto& [k, v] : map) {
    // The key is dereferenced unchecked, which holds because Full uses text keys only. The value
    // is moved out on a match, so a key may occur just once.
    if (*k.AsString() == key) v = std::move(value);
  }
  return map;
}

// value() throws when the map is refused, so a test cannot go on with an empty list by mistake.
// Returning by value copies the lines before the temporary report is gone.
std::vector<std::string> Lines(const Value& value) {
  return ConnectionDiagnostics::FromNative(value).value().lines();
}

TEST(ConnectionDiagnostics, RendersEveryCheckedFieldIntoItsLine) {
  const auto report = ConnectionDiagnostics::FromNative(Full());
  ASSERT_TRUE(report);
  // Three of the four endpoints are looked at and the second repeats the first, which leaves two
  // in the line.
  EXPECT_EQ(report->FormatReport(),
            "Номер попытки: 0123456789ab\n"
            "Версия: 1.2.3-beta (154)\n"
            "Начало (UTC): 2024-05-01T10:00:00.000Z\n"
            "Профиль: ba9876543210\n"
            "Поколение: 9007199254740991\n"
            "Адресов: 4\n"
            "Адреса: 10.0.0.1:51820, [::1]:443\n"
            "Сеть: мобильная сеть\n"
            "Сеть подтверждена: да\n"
            "IPv4 — доступен: да; защищён: нет; привязан: да\n"
            "IPv6 — доступен: нет данных; защищён: нет данных; привязан: нет данных\n"
            "Этап: ожидание ответа сервера\n"
            "Причина: ответ сервера не получен вовремя\n"
            "Длительность: 15000 мс\n"
            "Ответ сервера замечен: нет\n"
            "Ход попытки:\n"
            "• подготовка: 3 мс\n"
            "• ожидание ответа сервера: 15000 мс");
}

TEST(ConnectionDiagnostics, OnlySchemaVersionOneGivesAReport) {
  // The first two look like one but are a floating-point number and a text; the last holds no
  // integer at all.
  for (const Value& schema : {Value(1.0), Value("1"), Value(2), Value()}) {
    EXPECT_FALSE(ConnectionDiagnostics::FromNative(With("schemaVersion", schema)));
  }
  // A list is refused even though its single element would be accepted.
  EXPECT_FALSE(ConnectionDiagnostics::FromNative(ValueList{Full()}));
  // Nothing else is needed.
  const auto bare = ConnectionDiagnostics::FromNative(ValueMap{{"schemaVersion", 1}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->lines().size(), 15u);
  // This line and the two below have a fallback wording of their own instead of the usual "нет
  // данных".
  EXPECT_EQ(bare->lines()[7], "Сеть: не определена");
  EXPECT_EQ(bare->lines()[11], "Этап: не определён");
  EXPECT_EQ(bare->lines()[12], "Причина: причина пока не определена");
}

struct FieldCase {
  const char* name;
  const char* key;
  Value value;
  // Zero-based index into lines(): 0 is the attempt number and 14 the last of the fixed lines.
  std::size_t line;
  std::string text;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class DiagnosticsField : public ::testing::TestWithParam<FieldCase> {};

// Not every row expects a missing value: the start with microseconds and the elapsed time of
// exactly one day pass, and show what is still accepted.
TEST_P(DiagnosticsField, FailingCheckReadsAsMissing) {
  EXPECT_EQ(Lines(With(GetParam().key, GetParam().value))[GetParam().line], GetParam().text);
}

// The three endpoints in NoValidEndpoint fail for different reasons: IPv4 inside brackets, port
// zero and a host name. The elapsed rows sit on both sides of the limit, one millisecond apart.
INSTANTIATE_TEST_SUITE_P(
    Checks, DiagnosticsField,
    ::testing::Values(
        FieldCase{"IdInCapitals", "id", "0123456789AB", 0, "Номер попытки: нет данных"},
        FieldCase{"IdTooLong", "id", "0123456789abc", 0, "Номер попытки: нет данных"},
        FieldCase{"VersionOnePart", "versionName", "1", 1, "Версия: нет данных (154)"},
        FieldCase{"VersionFiveParts", "versionName", "1.2.3.4.5", 1, "Версия: нет данных (154)"},
        FieldCase{"VersionCodeNegative", "versionCode", -1, 1, "Версия: 1.2.3-beta"},
        FieldCase{"VersionCodeAsFloat", "versionCode", 154.0, 1, "Версия: 1.2.3-beta"},
        FieldCase{"StartWithSpace", "startedAtUtc", "2024-05-01 10:00:00Z", 2,
                  "Начало (UTC): нет данных"},
        FieldCase{"StartWithMicroseconds", "startedAtUtc", "2024-05-01T10:00:00.0000015Z", 2,
                  "Начало (UTC): 2024-05-01T10:00:00.000001Z"},
        FieldCase{"StartImpossibleDate", "startedAtUtc", "2024-13-40T10:00:00Z", 2,
                  "Начало (UTC): нет данных"},
        FieldCase{"GenerationBeyond53Bits", "generation", int64_t{9'007'199'254'740'992}, 4,
                  "Поколение: нет данных"},
        FieldCase{"EndpointCountTooLarge", "endpointCount", 10001, 5, "Адресов: нет данных"},
        FieldCase{"NoValidEndpoint", "endpoints",
                  ValueList{"[10.0.0.1]:80", "10.0.0.1:0", "vpn.example.net:443"}, 6,
                  "Адреса: нет данных"},
        FieldCase{"EndpointsNotAList", "endpoints", "10.0.0.1:80", 6, "Адреса: нет данных"},
        FieldCase{"NetworkKindUnknownWord", "networkKind", "satellite", 7, "Сеть: не определена"},
        FieldCase{"ValidatedAsText", "networkValidated", "true", 8,
                  "Сеть подтверждена: нет данных"},
        FieldCase{"FamilyFlagsOfWrongKind", "ipv4", ValueMap{{"available", 1}, {"bound", false}}, 9,
                  "IPv4 — доступен: нет данных; защищён: нет данных; привязан: нет"},
        FieldCase{"StageOutsideTable", "stage", "connecting", 11, "Этап: не определён"},
        FieldCase{"ReasonOutsideTable", "reasonCode", "cosmic_rays", 12,
                  "Причина: причина пока не определена"},
        FieldCase{"ElapsedOverADay", "elapsedMs", 86'400'001, 13, "Длительность: нет данных"},
        FieldCase{"ElapsedADay", "elapsedMs", 86'400'000, 13, "Длительность: 86400000 мс"}),
    [](const auto& info) { return info.param.name; });

TEST(ConnectionDiagnostics, MilestonesAreCheckedOneByOneAndCutToEight) {
  ValueList nine;
  // Elapsed times run from 0 to 8, so the cut after eight entries must leave 7 in the last line.
  for (int i = 0; i < 9; ++i) nine.push_back(Milestone("prepare", i));
  std::vector<std::string> lines = Lines(With("milestones", nine));
  // Fifteen fixed lines, the heading and eight milestones make 24.
  ASSERT_EQ(lines.size(), 15u + 1u + 8u);
  EXPECT_EQ(lines.back(), "• подготовка: 7 мс");

  // In turn: a stage outside the table, a time one millisecond over a day, a valid entry, and a
  // text instead of a map. Only the third survives.
  lines = Lines(With("milestones", ValueList{Milestone("warp", 1), Milestone("prepare", 86'400'001),
                                             Milestone("complete", 2), "prepare"}));
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 15, lines.end()),
              ::testing::ElementsAre("Ход попытки:", "• завершение проверки: 2 мс"));
  // With no survivor the heading goes too, leaving the fixed lines alone.
  EXPECT_EQ(Lines(With("milestones", ValueList{Milestone("warp", 1)})).size(), 15u);
}

TEST(NumericEndpoint, CanonicalFormsOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> endpoint;
  };
  // The ports 65535 and 65536 straddle the upper limit. The IPv4-mapped address keeps its dotted
  // tail when printed, and ::1:80 is refused because nothing separates the port from the address.
  for (const Case& c :
       {Case{"10.0.0.1:51820", "10.0.0.1:51820"},
        Case{"[2001:DB8:0:0::1]:443", "[2001:db8::1]:443"},
        Case{"[::ffff:10.0.0.1]:80", "[::ffff:10.0.0.1]:80"},
        Case{"10.0.0.1:65535", "10.0.0.1:65535"}, Case{"10.0.0.1:65536", {}},
        Case{"10.0.0.1:0", {}}, Case{"[10.0.0.1]:80", {}}, Case{"::1:80", {}},
        Case{"10.0.0.256:80", {}}, Case{"host.example:80", {}}, Case{"10.0.0.1", {}}}) {
    EXPECT_EQ(NumericEndpoint(Value(c.text)), c.endpoint) << c.text;
  }
  EXPECT_EQ(NumericEndpoint(Value(80)), std::nullopt);
  // 1 + 70 + 3 makes 74 characters, over the limit of 70, so it is refused before any pattern is
  // tried.
  EXPECT_EQ(NumericEndpoint(Value("[" + std::string(70, ':') + "]:1")), std::nullopt);
}

}  // namespace
}  // namespace lumitrove::app
