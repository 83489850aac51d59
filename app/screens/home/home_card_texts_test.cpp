/*
 * Holds the home cards' texts, colours and sizes to exact expected values, mostly through tables
 * of cases. Time is fixed at kNow and a probed row's age is counted back from it, so the freshness
 * cases do not depend on the clock. Rows that need an unusual field are prepared before their
 * table.
 */
#include "app/screens/home/home_card_texts.h"

#include <gtest/gtest.h>

#include "app/screens/testing/locations.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;

const Instant kNow = Instant(std::chrono::seconds(1'700'000'000));

// The same detail goes into each snapshot, so the table also tells which stages pass it on: the
// disconnected stage has a sentence of its own and the connected one shows none.
TEST(HeroTextsTest, EachStageHasItsWords) {
  using S = VpnConnectionStage;
  struct Case {
    S stage;
    HeroStageTexts expected;
  } cases[] = {
      {S::kDisconnected,
       {"Отключено", "Нажмите кнопку, чтобы включить.", "Отключено", "режим маршрута"}},
      {S::kPreparing, {"Подключение\nк сети", "деталь", "проверка", "готовим маршрут"}},
      {S::kBootstrap, {"Подключение\nк сети", "деталь", "проверка", "готовим маршрут"}},
      {S::kRouting, {"Подключение\nк сети", "деталь", "проверка", "готовим маршрут"}},
      {S::kConnecting, {"Подключение\nк сети", "деталь", "проверка", "готовим маршрут"}},
      {S::kDisconnecting, {"Подключение\nк сети", "деталь", "проверка", "готовим маршрут"}},
      {S::kReady, {"Канал\nготов", "деталь", "готов", "канал подготовлен"}},
      {S::kConnected, {"Соединение\nактивно", std::nullopt, "Подключено", "Тунель подключен"}},
      {S::kError, {"Ошибка\nсоединения", "деталь", "ошибка", "требуется повтор"}},
  };
  for (const Case& c : cases) {
    VpnConnectionSnapshot snapshot;
    snapshot.stage = c.stage;
    snapshot.detail = "деталь";
    EXPECT_EQ(HeroTextsFor(snapshot), c.expected) << VpnConnectionStageName(c.stage);
  }
}

// Overwrites the probe fields of the shared test location. With the defaults the row was measured
// at kNow on Wi-Fi and has no latency.
LocationModel Probed(PingProbeState state, std::optional<int64_t> ping = std::nullopt,
                     std::chrono::microseconds age = 0s,
                     NetworkTransportKind network = NetworkTransportKind::kWifi) {
  LocationModel location = testing::Location("a");
  location.probe_state = state;
  location.ping_ms = ping;
  location.probe_network = network;
  location.probed_at = kNow - age;
  return location;
}

TEST(ProbeTextsTest, RowsTellWhatIsKnown) {
  using P = PingProbeState;
  using T = ProbeTone;
  // Reachable, with a latency and an age of zero, so only the context flag can turn its caption
  // into the one for an old measurement.
  LocationModel unidentified = Probed(P::kReachable, 40);
  unidentified.is_probe_context_current = false;
  // This row and the next share a state and differ in the reason: "no_response" has its own
  // caption, "timeout" falls back to the general one.
  LocationModel no_answer = Probed(P::kUnknown);
  no_answer.probe_reason = "no_response";
  LocationModel timed_out = Probed(P::kUnknown);
  timed_out.probe_reason = "timeout";
  // Not made by Probed, so it has the probe state the shared helper gives; it must read as not
  // probed even while a run is active.
  LocationModel never = testing::Location("w", "wg");
  // The rows of 15 and 16 minutes enclose the freshness limit: the first still names its network,
  // the second does not, and both keep the latency.
  struct Case {
    const char* name;
    LocationModel location;
    bool pinging;
    ProbeCellTexts expected;
  } cases[] = {
      {"being measured", Probed(P::kChecking), true, {"...", "проверка", T::kMuted}},
      {"left checking", Probed(P::kChecking), false, {"—", "не проверен", T::kUnknown}},
      {"on Wi-Fi", Probed(P::kReachable, 40), false, {"40 мс", "Wi-Fi", T::kGood}},
      {"on cable",
       Probed(P::kReachable, 7, 0s, NetworkTransportKind::kEthernet),
       false,
       {"7 мс", "кабель", T::kGood}},
      {"on mobile",
       Probed(P::kUnreachable, std::nullopt, 0s, NetworkTransportKind::kMobile),
       false,
       {"нет", "моб. сеть", T::kBad}},
      {"another kind",
       Probed(P::kReachable, 7, 0s, NetworkTransportKind::kOther),
       false,
       {"7 мс", "эта сеть", T::kGood}},
      {"no latency kept", Probed(P::kReachable), false, {"да", "Wi-Fi", T::kGood}},
      {"fifteen minutes old",
       Probed(P::kReachable, 40, 15min),
       false,
       {"40 мс", "Wi-Fi", T::kGood}},
      {"sixteen minutes old",
       Probed(P::kReachable, 40, 16min),
       false,
       {"40 мс", "прошлый замер", T::kGood}},
      {"network not identified", unidentified, false, {"40 мс", "прошлый замер", T::kGood}},
      {"no answer", no_answer, false, {"—", "нет ответа", T::kUnknown}},
      {"timed out", timed_out, false, {"—", "не проверен", T::kUnknown}},
      {"plain WireGuard", never, true, {"—", "не проверен", T::kUnknown}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbeTextsFor(c.location, c.pinging, kNow), c.expected) << c.name;
  }
}

TEST(ProbeTextsTest, ColoursAndSizes) {
  EXPECT_EQ(ProbeToneColor(ProbeTone::kGood, false, 0), 0xFF20A66Bu);
  EXPECT_EQ(ProbeToneColor(ProbeTone::kGood, true, 0), 0xFF08734Fu);
  EXPECT_EQ(ProbeToneColor(ProbeTone::kBad, false, 0), 0xFFDF5A3Fu);
  EXPECT_EQ(ProbeToneColor(ProbeTone::kBad, true, 0), 0xFFB02C49u);
  EXPECT_EQ(ProbeToneColor(ProbeTone::kUnknown, false, 0), 0xFFF4A51Cu);
  EXPECT_EQ(ProbeToneColor(ProbeTone::kUnknown, true, 0), 0xFF93600Du);
  // The muted tone hands back the passed colour even on a material theme; the zeros above show
  // that the other tones ignore it.
  EXPECT_EQ(ProbeToneColor(ProbeTone::kMuted, true, 0xFF123456), 0xFF123456u);
  // Sizes count characters, not bytes: "1234 мс" is seven.
  EXPECT_EQ(ProbeValueTextSize("1234 мс", false), 14);
  // Eight characters is the shortest length drawn smaller, and the large materials ignore length
  // altogether.
  EXPECT_EQ(ProbeValueTextSize("12345 мс", false), 12);
  EXPECT_EQ(ProbeValueTextSize("12345 мс", true), 17);
}

// The rows cover different limits of the formula. In the last one 0.41 × 200 = 82 is raised to
// 144, less 19 is 125, raised again to 134; the headline's 200 − 134 − 16 = 50 is raised to 124.
TEST(HeroMetricsTest, ThePowerControlAndHeadlineFitTheWidth) {
  struct Case {
    double width, screen;
    bool reference;
    HeroMetrics expected;
  } cases[] = {
      {474, 520, false, {145, 313, 25.5}},  // 0.41 × 520 = 213 → 164 − 19
      {330, 376, false, {135, 179, 22}},    // upper bound 154 below 340
      {354, 300, false, {134, 204, 24}},    // 144 − 19 is raised to 134
      {360, 400, true, {165, 187, 18}},     // 0.53 × 360 → 184 − 19
      {300, 300, true, {140, 152, 16}},     // 0.53 × 300 = 159 − 19
      {200, 200, false, {134, 124, 22}},    // the headline keeps 124
  };
  for (const Case& c : cases) {
    const HeroMetrics m = HeroMetricsFor(c.width, c.screen, c.reference);
    EXPECT_DOUBLE_EQ(m.power_diameter, c.expected.power_diameter) << c.width;
    EXPECT_DOUBLE_EQ(m.headline_width, c.expected.headline_width) << c.width;
    EXPECT_DOUBLE_EQ(m.headline_size, c.expected.headline_size) << c.width;
  }
}

}  // namespace
}  // namespace lumitrove::app
