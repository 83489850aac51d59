// The home screen's views through the toolkit's test driver: find by key or text, tap, and
// check the texts and what the taps reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/screens/home/diagnostics_sheet.h"
#include "app/screens/home/home_cards.h"
#include "app/screens/home/power_control.h"
#include "app/screens/testing/locations.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/tree/media.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByTextContaining;
using ui::testing::WidgetTester;

// Ages in these tests are counted back from this fixed instant: Measured subtracts from it and the
// rows get it as their present, so freshness does not hang on the machine's clock.
const Instant kNow = Instant(std::chrono::seconds(1'736'000'000));

// The default detail is a marker: finding it on screen shows that the view took its text from the
// snapshot, and its absence that the view used wording of its own or none. The other fields keep
// their defaults.
VpnConnectionSnapshot Stage(VpnConnectionStage stage, std::string detail = "Деталь снимка") {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

class HomeViewsTest : public ui::testing::VirtualTimeTest {
 protected:
  // Runs once, before the suite's first test. The font mapping is asserted here so that a failed
  // load is reported as such, not as odd results from the views.
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  }
  // Lays the view out in the same 420 by 760 space as tester_. The padding of 23 on both sides
  // leaves 420 - 46 = 374, and the stretch makes the view take that whole width.
  void Show(ui::WidgetRef view, AppAccentTheme theme = kDefaultAccentTheme) {
    tester_.PumpWidget(ui::MediaQuery{
        .data = {.size = {420, 760}},
        .child = AppThemeScope{
            .theme = theme,
            .child = ui::Padding{
                .padding = ui::EdgeInsets::All(23),
                .child = ui::Column{.children = {view},
                                    .cross_axis_alignment = ui::CrossAxisAlignment::kStretch}}}});
    // Several tests call this in a loop, so the 200 ms let the power control's 115 and 135 ms
    // transitions from the previous case run out before anything is checked.
    tester_.Pump(200ms);
  }
  // As the application shows its screens: with a navigator for the sheets above them.
  void ShowInApp(ui::WidgetRef view) {
    // The builder captures the view by value, since the app keeps it after this call has returned.
    tester_.PumpWidget(ui::App{.home = [view](ui::BuildContext&) -> ui::WidgetRef {
      return AppThemeScope{.child = ui::Padding{.padding = ui::EdgeInsets::All(23),
                                                .child = ui::Column{.children = {view}}}};
    }});
    tester_.Pump(200ms);
  }
  // Taps that get through the control end up in toggles_, which is how the tests tell an accepted
  // tap from a refused one.
  ui::WidgetRef Hero(VpnConnectionSnapshot snapshot, bool can_interrupt = false) {
    return ConnectionHero{.location = testing::Location("de"),
                          .snapshot = std::move(snapshot),
                          .on_toggle = [this] { ++toggles_; },
                          .can_interrupt = can_interrupt};
  }
  // Looked up afresh at each call, so that no test holds a state reference across a Show, which
  // may replace the tree.
  PowerRingState& Power() { return tester_.StateOf<PowerRingState>(ByKey(kPowerControlKey)); }

  WidgetTester tester_{{420, 760}};
  // GoogleTest builds a new fixture for each test, so this starts at 0 there, but a loop inside
  // one test has to reset it itself.
  int toggles_ = 0;
};

TEST_F(HomeViewsTest, TheHeroSaysWhereTheTunnelIs) {
  using S = VpnConnectionStage;
  struct Case {
    S stage;
    const char* headline;
    const char* detail;  // nullptr: no detail line
    const char* route_status;
  } cases[] = {
      {S::kDisconnected, "Отключено", "Нажмите кнопку, чтобы включить.", "Отключено"},
      {S::kPreparing, "Подключение\nк сети", "Деталь снимка", "проверка"},
      {S::kReady, "Канал\nготов", "Деталь снимка", "готов"},
      {S::kConnected, "Соединение\nактивно", nullptr, "Подключено"},
      {S::kError, "Ошибка\nсоединения", "Деталь снимка", "ошибка"},
  };
  for (const Case& c : cases) {
    Show(Hero(Stage(c.stage)));
    const std::string name(VpnConnectionStageName(c.stage));
    EXPECT_TRUE(tester_.Exists(ByText(c.headline))) << name;
    // Checks both ways: the disconnected hero must show its own hint and not the snapshot's
    // detail, and the connected one neither. The null test comes first because a std::string must
    // not be built from a null pointer.
    EXPECT_EQ(tester_.Exists(ByText("Деталь снимка")),
              c.detail && std::string(c.detail) == "Деталь снимка")
        << name;
    if (c.detail) {
      EXPECT_TRUE(tester_.Exists(ByText(c.detail))) << name;
    }
    EXPECT_TRUE(tester_.Exists(ByText("Выбранная локация"))) << name;
    EXPECT_TRUE(tester_.Exists(ByText("Германия"))) << name;
    EXPECT_TRUE(tester_.Exists(ByText(c.route_status))) << name;
    // The button that opens the details belongs to the error stage alone; in the other four stages
    // of the table it must be absent.
    EXPECT_EQ(tester_.Exists(ByKey(kConnectionErrorDetailsKey)), c.stage == S::kError) << name;
  }
}

// A clipboard that takes nothing.
class RefusingClipboard final : public ui::PlatformServices {
 public:
  // Nothing is returned, so the caller cannot learn from this call that the text was dropped; only
  // reading it back shows that.
  void SetClipboardText(const std::string&) override {}
  // Answers before returning, with no text, as an empty clipboard would.
  void GetClipboardText(std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void SetTextInputActive(bool) override {}
  void SetTextInputCaret(const ui::Rect&) override {}
};

TEST_F(HomeViewsTest, TheErrorButtonOpensTheDetailsSheet) {
  VpnConnectionSnapshot failed = Stage(VpnConnectionStage::kError);
  failed.diagnostics = ConnectionDiagnostics::FromNative(ui::ValueMap{{"schemaVersion", 1}});
  // The table below dereferences the diagnostics to format the report, so a refused map has to
  // stop the test here.
  ASSERT_TRUE(failed.diagnostics);
  struct Case {
    const char* name;
    VpnConnectionSnapshot snapshot;
    std::string report;
  } cases[] = {
      {"with diagnostics", failed, failed.diagnostics->FormatReport()},
      {"without", Stage(VpnConnectionStage::kError), DiagnosticsReportText(std::nullopt)},
  };
  for (const Case& c : cases) {
    ShowInApp(Hero(c.snapshot));
    // On the second pass this also confirms that the sheet of the first case is really gone.
    EXPECT_FALSE(tester_.Exists(ByKey(kDiagnosticsSheetKey))) << c.name;
    tester_.Tap(ByKey(kConnectionErrorDetailsKey));
    // Work left queued by the tap runs before the frame is pumped, so that the frame shows its
    // outcome.
    scheduler_.RunQueued();
    tester_.Pump(400ms);
    ASSERT_TRUE(tester_.Exists(ByKey(kDiagnosticsSheetKey))) << c.name;
    EXPECT_TRUE(tester_.Exists(ByText(c.report))) << c.name;

    // The window's clipboard gets exactly the text shown.
    tester_.Tap(ByKey(kDiagnosticsCopyKey));
    scheduler_.RunQueued();
    tester_.Pump();
    EXPECT_TRUE(tester_.Exists(ByText("Скопировано"))) << c.name;
    std::optional<std::string> held;
    tester_.host().platform().GetClipboardText([&held](std::optional<std::string> t) { held = t; });
    // An empty optional never equals a string, so this also fails if the callback has not
    // delivered the text by now.
    EXPECT_EQ(held, c.report) << c.name;

    // A clipboard that keeps nothing is reported, and the button keeps its word.
    RefusingClipboard refusing;
    tester_.host().set_platform(&refusing);
    tester_.Tap(ByKey(kDiagnosticsCopyKey));
    scheduler_.RunQueued();
    tester_.Pump();
    EXPECT_TRUE(tester_.Exists(ByText("Не удалось скопировать сведения. Попробуйте ещё раз.")))
        << c.name;
    EXPECT_TRUE(tester_.Exists(ByText("Скопировано"))) << c.name;
    // The refusing clipboard lives only until the end of this pass, so the host must let go of it
    // first. The next case also needs a clipboard that keeps its text.
    tester_.host().set_platform(nullptr);

    tester_.Tap(ByKey(kDiagnosticsCloseKey));
    tester_.PumpAndSettle();
    EXPECT_FALSE(tester_.Exists(ByKey(kDiagnosticsSheetKey))) << c.name;
  }
}

TEST_F(HomeViewsTest, ThePowerControlTakesTapsOnlyWhereTheStageAllows) {
  using S = VpnConnectionStage;
  // Preparing appears twice with only can_interrupt changed, which shows that this flag, and not
  // the stage alone, decides whether a tap counts there.
  struct Case {
    S stage;
    bool can_interrupt;
    bool accepted;
  } cases[] = {
      {S::kDisconnected, false, true}, {S::kError, false, true},
      {S::kConnected, false, true},    {S::kPreparing, true, true},
      {S::kPreparing, false, false},   {S::kDisconnecting, false, false},
  };
  for (const Case& c : cases) {
    for (AppAccentTheme theme : {AppAccentTheme::kLumitrove, AppAccentTheme::kRoseSatin}) {
      // Six cases under two themes make twelve passes over one counter, so each starts from zero.
      toggles_ = 0;
      Show(Hero(Stage(c.stage), c.can_interrupt), theme);
      const std::string name =
          std::string(VpnConnectionStageName(c.stage)) + " " + std::string(AccentThemeName(theme));
      // Press and Release are used apart, instead of Tap, because the pressed look can only be
      // read while the pointer is down.
      tester_.Press(tester_.CenterOf(ByKey(kPowerControlKey)));
      tester_.Pump(50ms);
      EXPECT_EQ(Power().pressed(), c.accepted) << name << ": pressed look";
      tester_.Release();
      tester_.Pump(200ms);
      // Holds for refused presses too: no look may stay behind once the pointer is up.
      EXPECT_FALSE(Power().pressed()) << name;
      EXPECT_EQ(toggles_, c.accepted ? 1 : 0) << name;
    }
  }
}

// The material look draws its stage in pictures only, so a screen reader needs the words.
TEST_F(HomeViewsTest, TheMaterialPowerControlNamesWhatATapDoes) {
  using S = VpnConnectionStage;
  // Ready already offers to switch off, like connected, while routing and disconnecting read as
  // connecting but are disabled. Preparing shares that label and stays enabled here because it may
  // be interrupted.
  struct Case {
    S stage;
    bool can_interrupt;
    const char* label;
    bool enabled;
  } cases[] = {
      {S::kDisconnected, false, "Подключить VPN", true}, {S::kError, false, "Подключить VPN", true},
      {S::kPreparing, true, "Подключение", true},        {S::kRouting, false, "Подключение", false},
      {S::kDisconnecting, false, "Подключение", false},  {S::kReady, false, "Отключить VPN", true},
      {S::kConnected, false, "Отключить VPN", true},
  };
  for (AppAccentTheme theme : {AppAccentTheme::kRoseSatin, AppAccentTheme::kNatureGlass}) {
    for (const Case& c : cases) {
      Show(Hero(Stage(c.stage), c.can_interrupt), theme);
      const std::string name =
          std::string(VpnConnectionStageName(c.stage)) + " " + std::string(AccentThemeName(theme));
      const auto labelled = ui::testing::ByLabel(c.label);
      // Exactly one match is required: a second node with the same label would be read out twice,
      // and with none the next line would have nothing to find.
      ASSERT_EQ(tester_.FindAll(labelled).size(), 1u) << name;
      const auto* semantics = tester_.Find(labelled).widget().As<ui::Semantics>();
      ASSERT_NE(semantics, nullptr) << name;
      EXPECT_TRUE(semantics->button) << name;
      EXPECT_EQ(semantics->enabled, c.enabled) << name;
    }
  }
}

TEST_F(HomeViewsTest, ThePressedLookEndsWithThePress) {
  // Preparing with can_interrupt set accepts taps, and dropping the flag later refuses them
  // without changing the stage.
  Show(Hero(Stage(VpnConnectionStage::kPreparing), /*can_interrupt=*/true));
  const ui::Offset center = tester_.CenterOf(ByKey(kPowerControlKey));

  tester_.Press(center);
  tester_.Pump(50ms);
  ASSERT_TRUE(Power().pressed());
  tester_.CancelPointer();
  tester_.Pump(50ms);
  EXPECT_FALSE(Power().pressed()) << "cancelled";

  tester_.Press(center);
  tester_.MoveTo(center + ui::Offset{0, 400});  // dragged off the control
  tester_.Pump(50ms);
  EXPECT_FALSE(Power().pressed()) << "ended outside";
  tester_.Release();
  // Covers both presses above: neither the cancelled one nor the one released outside may count as
  // a tap.
  EXPECT_EQ(toggles_, 0);

  // The screen's own action starts during the press: the control stops taking taps, and the
  // look goes with it.
  tester_.Press(center);
  tester_.Pump(50ms);
  ASSERT_TRUE(Power().pressed());
  // The pointer is still down here. The rebuild itself has to drop the pressed look, since no
  // release has arrived yet.
  Show(Hero(Stage(VpnConnectionStage::kPreparing), /*can_interrupt=*/false));
  EXPECT_FALSE(Power().pressed());
  tester_.Release();
  tester_.Pump(50ms);
  EXPECT_EQ(toggles_, 0);
}

// The material knob's spinning ring has to show on the knob image it rides on: its colour stands
// out from what lies under half its circle as much as an icon must.
TEST_F(HomeViewsTest, TheMaterialKnobShowsItsBusyRing) {
  constexpr double kPi = 3.14159265358979323846;
  for (AppAccentTheme theme : AllAccentThemes()) {
    if (!AccentSpecOf(theme).material) continue;
    // The pixels are sampled in a stage other than the two spinning ones below, or the ring would
    // be measured against itself.
    Show(Hero(Stage(VpnConnectionStage::kDisconnected)), theme);
    const ui::Rect box = tester_.RectOf(ByKey(kPowerControlKey));
    // The factor 0.93 matches the side PastelPowerControl gives its spinner, so the two must
    // change together. For a box 200 wide the radius is 93 - 0.6 = 92.4, just inside the ring's
    // outer edge.
    const double radius = 0.93 * box.width() / 2 - 0.6;
    // The knob's soft edge over the page, which this test does not draw.
    const ui::Color page = AppPalette::Derive(theme, false).background;
    std::vector<ui::Color> under;
    // Steps of 3 degrees give 120 samples around the circle.
    for (int degree = 0; degree < 360; degree += 3) {
      const double a = degree * kPi / 180;
      const ui::Offset at = box.center() + ui::Offset{radius * std::cos(a), radius * std::sin(a)};
      // Translucent pixels are laid over the page colour first, because a contrast ratio needs the
      // colour that is finally seen.
      under.push_back(tester_.PixelAt(at).Over(page));
    }
    for (VpnConnectionStage stage :
         {VpnConnectionStage::kPreparing, VpnConnectionStage::kDisconnecting}) {
      Show(Hero(Stage(stage)), theme);
      const std::string name =
          std::string(AccentThemeName(theme)) + " " + std::string(VpnConnectionStageName(stage));
      const auto ring = ui::testing::Descendant(
          ByKey(kPowerControlKey), ui::testing::ByType<ui::CircularProgressIndicator>());
      ASSERT_EQ(tester_.FindAll(ring).size(), 1u) << name;
      // Taken from the widget and not from the drawn pixels, so neither the turning of the ring
      // nor its smoothed edges affect the result.
      const ui::Color ink = tester_.Find(ring).widget().As<ui::CircularProgressIndicator>()->color;
      std::vector<double> contrast;
      for (ui::Color pixel : under) contrast.push_back(ui::ContrastRatio(ink, pixel));
      std::sort(contrast.begin(), contrast.end());
      // With 120 sorted ratios this reads index 60, so at least the 60 samples from there up must
      // reach 3. That is the half circle asked for; dark or light spots in the knob image may fall
      // short.
      EXPECT_GE(contrast[contrast.size() / 2], 3) << name << ": the median";
    }
  }
}

// Builds a location with a finished or running probe; a running one passes no ping. The network is
// fixed to Ethernet, which the fresh row below names in its caption.
LocationModel Measured(PingProbeState state, std::optional<int64_t> ping,
                       std::chrono::microseconds age = 0s) {
  LocationModel location = testing::Location("de");
  location.probe_state = state;
  location.ping_ms = ping;
  location.probe_network = NetworkTransportKind::kEthernet;
  location.probed_at = kNow - age;
  return location;
}

TEST_F(HomeViewsTest, ARowShowsItsMeasurementAndTakesTaps) {
  int taps = 0;
  LocationModel best = Measured(PingProbeState::kReachable, 42);
  best.recommended = true;
  // The fresh and the old row differ in age and recommendation: at 16 minutes the value stays, but
  // the caption calls it a past measurement instead of naming the network. The last location skips
  // Measured and so has no reading to show.
  struct Case {
    const char* name;
    LocationModel location;
    bool pinging;
    const char* value;
    const char* caption;
  } cases[] = {
      {"fresh", best, false, "42 мс", "кабель"},
      {"old", Measured(PingProbeState::kReachable, 42, 16min), false, "42 мс", "прошлый замер"},
      {"measuring", Measured(PingProbeState::kChecking, std::nullopt), true, "...", "проверка"},
      {"plain WireGuard", testing::Location("wg", "wg"), false, "—", "не проверен"},
  };
  for (const Case& c : cases) {
    Show(LocationRow{{.location = c.location,
                      .selected = true,
                      .pinging = c.pinging,
                      .on_tap = [&taps] { ++taps; },
                      .now = kNow}});
    EXPECT_TRUE(tester_.Exists(ByText(c.value))) << c.name;
    EXPECT_TRUE(tester_.Exists(ByText(c.caption))) << c.name;
    EXPECT_EQ(tester_.Exists(ByText("лучше")), c.location.recommended) << c.name;
  }
  // Only the row of the last case is still on screen, hence the "wg" key. No earlier row was
  // tapped, so the count must be exactly one.
  tester_.Tap(ByKey(std::string(kLocationRowKeyPrefix) + "wg"));
  EXPECT_EQ(taps, 1);
}

TEST_F(HomeViewsTest, TheButtonsIgnoreTapsWhileBusy) {
  int pings = 0;
  int refreshes = 0;
  // The third case separates the two buttons: a disabled ping button ignores its tap while the
  // refresh button beside it still works.
  struct Case {
    bool pinging, enabled, refreshing;
    int pings, refreshes;
    const char* refresh_label;
  } cases[] = {
      {false, true, false, 1, 1, "Обновить"},
      {true, true, true, 0, 0, "Обновляем"},
      {false, false, false, 0, 1, "Обновить"},
  };
  for (const Case& c : cases) {
    // The callbacks count by reference into these variables, so they are cleared before each case.
    pings = refreshes = 0;
    Show(ui::Row{.children = {RefreshServersButton{.refreshing = c.refreshing,
                                                   .on_tap = [&refreshes] { ++refreshes; }},
                              PingButton{.pinging = c.pinging,
                                         .enabled = c.enabled,
                                         .on_tap = [&pings] { ++pings; }}}});
    EXPECT_TRUE(tester_.Exists(ByText("Пинг")));
    EXPECT_TRUE(tester_.Exists(ByText(c.refresh_label)));
    tester_.Tap(ByKey(kPingButtonKey));
    tester_.Tap(ByKey(kRefreshServersButtonKey));
    EXPECT_EQ(pings, c.pings);
    EXPECT_EQ(refreshes, c.refreshes);
  }
}

TEST_F(HomeViewsTest, WithoutLocationsTheNoticeSaysWhatToDo) {
  Show(EmptyLocationsNotice{});
  EXPECT_TRUE(tester_.Exists(ByText("Нет активных серверов")));
  EXPECT_TRUE(tester_.Exists(ByText("Обновите список немного позже")));
}

TEST_F(HomeViewsTest, TheDetailsSheetCopiesWhatItShows) {
  std::vector<std::string> copied;
  // One answer per copy, in order: the second copy is the one that fails. The list must be at
  // least as long as the number of copy taps.
  std::vector<bool> answers = {true, false, true};
  int closed = 0;
  Show(ConnectionDiagnosticsSheet{.diagnostics = std::nullopt,
                                  .copy_text =
                                      [&](std::string text) {
                                        copied.push_back(std::move(text));
                                        // The text is stored first, so the size less one is this
                                        // call's index: the first copy reads answers[0].
                                        const bool ok = answers[copied.size() - 1];
                                        return ui::MakeReadyFuture(ok);
                                      },
                                  .on_close = [&closed] { ++closed; }});
  EXPECT_TRUE(tester_.Exists(ByText("Сведения о подключении")));
  EXPECT_TRUE(tester_.Exists(ByTextContaining("Сведения об этой попытке не сохранены.")));
  EXPECT_TRUE(tester_.Exists(ByText("Копировать")));

  // The label stays at copied through the failed second step, and only the failure line comes and
  // goes: shown after the second copy, gone again after the third succeeds.
  struct Step {
    const char* label;
    bool failure_line;
  } steps[] = {{"Скопировано", false}, {"Скопировано", true}, {"Скопировано", false}};
  for (const Step& s : steps) {
    tester_.Tap(ByKey(kDiagnosticsCopyKey));
    scheduler_.RunQueued();
    tester_.Pump();
    EXPECT_TRUE(tester_.Exists(ByText(s.label)));
    EXPECT_EQ(tester_.Exists(ByText("Не удалось скопировать сведения. Попробуйте ещё раз.")),
              s.failure_line);
  }
  // Asserted before indexing, and it shows that the failed attempt handed over its text as well.
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0], DiagnosticsReportText(std::nullopt));
  tester_.Tap(ByKey(kDiagnosticsCloseKey));
  // The sheet is shown here without a navigator, so closing is checked by the callback and not by
  // the sheet disappearing.
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace lumitrove::app
