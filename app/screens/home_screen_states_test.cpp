// Draws every state of the home screen's views in three themes (the default, a light material
// one and another dark one) into home-views/<theme>/ of the build directory, to be looked at,
// and checks that none lost an image or a glyph.
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/design_images.h"
#include "app/design/font_mapping.h"
#include "app/design/shared_controls.h"
#include "app/screens/diagnostics_sheet.h"
#include "app/screens/home_cards.h"
#include "app/screens/testing/locations.h"
#include "ui/async/testing/virtual_time_test.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/media.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/text_widget.h"

namespace lumitrove::app {
namespace {

using namespace std::chrono_literals;
using ui::WidgetRef;
using ui::testing::ByType;
using ui::testing::WidgetTester;

const Instant kNow = Instant(std::chrono::seconds(1'736'000'000));

VpnConnectionSnapshot Stage(VpnConnectionStage stage, std::string detail) {
  VpnConnectionSnapshot snapshot;
  snapshot.stage = stage;
  snapshot.detail = std::move(detail);
  return snapshot;
}

LocationModel Row(const std::string& id, const std::string& name, PingProbeState state,
                  std::optional<int64_t> ping, std::chrono::microseconds age = 0s,
                  std::optional<int64_t> online = std::nullopt) {
  AwgClientProfile profile = testing::Profile(id);
  profile.name = name;
  LocationModel location = LocationModel::fromProfile(profile, testing::Fingerprint('a'));
  location.probeState = state;
  location.pingMs = ping;
  location.probeNetwork = NetworkTransportKind::wifi;
  if (ping) location.probedAt = kNow - age;
  if (online) {
    ServerOnlineTelemetry telemetry;
    telemetry.onlineUsers = *online;
    telemetry.capacity = 200;
    telemetry.loadPercent = 0;
    telemetry.measuredAt = kNow;
    location.telemetry = telemetry;
  }
  return location;
}

std::vector<LocationModel> Locations() {
  LocationModel best = Row("de", "Germany | Frankfurt", PingProbeState::reachable, 38, 0s, 41);
  best.recommended = true;
  LocationModel no_answer = Row("se", "Sweden | Stockholm", PingProbeState::unknown, std::nullopt);
  no_answer.probeReason = "no_response";
  return {best,
          Row("fi", "Finland | Helsinki", PingProbeState::reachable, 61, 0s, 12),
          Row("nl", "Netherlands | Amsterdam", PingProbeState::reachable, 74, 20min),
          Row("kz", "Kazakhstan | Almaty", PingProbeState::unreachable, std::nullopt),
          no_answer,
          Row("us", "USA | New York", PingProbeState::checking, std::nullopt)};
}

struct HomeState {
  std::string name;
  VpnConnectionSnapshot snapshot;
  bool pinging = false;
  bool refreshing = false;
  bool empty = false;
};

std::vector<HomeState> HomeStates() {
  VpnConnectionSnapshot failed =
      Stage(VpnConnectionStage::error, "Сервер не ответил на рукопожатие. Повторите подключение.");
  failed.diagnostics = ConnectionDiagnostics::fromNative(ui::ValueMap{{"schemaVersion", 1}});
  return {
      {"disconnected", Stage(VpnConnectionStage::disconnected, "Отключено")},
      {"preparing", Stage(VpnConnectionStage::preparing, "Готовим защищенный канал"), false, false},
      {"connected", Stage(VpnConnectionStage::connected, "Подключено")},
      {"ready", Stage(VpnConnectionStage::ready, "Проверяем туннель")},
      {"disconnecting", Stage(VpnConnectionStage::disconnecting, "Отключаем защищенный маршрут")},
      {"error", failed},
      {"pinging", Stage(VpnConnectionStage::disconnected, "Отключено"), true, true},
      {"empty", VpnConnectionSnapshot::failed("Нет активных серверов"), false, false, true},
  };
}

WidgetRef HomePage(const HomeState& state) {
  const std::vector<LocationModel> locations =
      state.empty ? std::vector<LocationModel>{} : Locations();
  const LocationModel shown = state.empty ? LocationModel::placeholder() : locations[1];
  std::vector<WidgetRef> rows = {
      ConnectionHero{
          .location = shown, .snapshot = state.snapshot, .onToggle = [] {}, .canInterrupt = true},
      ui::SizedBox{.height = 18},
      SectionHeader{
          .title = "Локации",
          .trailing =
              ui::Row{.children = {RefreshServersButton{.refreshing = state.refreshing},
                                   ui::SizedBox{.width = 8}, PingButton{.pinging = state.pinging}},
                      .main_axis_size = ui::MainAxisSize::kMin}},
      ui::SizedBox{.height = 10}};
  if (locations.empty()) rows.push_back(EmptyLocationsNotice{});
  for (std::size_t i = 0; i < locations.size(); ++i) {
    rows.push_back(LocationRow{.index = static_cast<int>(i),
                               .location = locations[i],
                               .selected = i == 1,
                               .pinging = state.pinging,
                               .now = kNow});
    rows.push_back(ui::SizedBox{.height = 8});
  }
  return CyberBackground{
      .child = ui::Padding{
          .padding = {23, 8, 23, 0},
          .child = ui::Column{.children = rows,
                              .cross_axis_alignment = ui::CrossAxisAlignment::kStretch}}};
}

struct SheetState {
  std::string name;
  std::optional<ConnectionDiagnostics> diagnostics;
  std::vector<bool> copies;  // answers of the copies made before the picture
};

int UnknownGlyphs(WidgetTester& tester) {
  int unknown = 0;
  for (ui::Element* e : tester.FindAll(ByType<ui::RichText>())) {
    const auto* paragraph = dynamic_cast<const ui::RenderParagraph*>(e->render_object());
    if (paragraph && paragraph->layout()) {
      unknown += pango_layout_get_unknown_glyphs_count(paragraph->layout()->pango_layout());
    }
  }
  return unknown;
}

class HomeViewsRenderTest : public ui::testing::VirtualTimeTest,
                            public ::testing::WithParamInterface<AppAccentTheme> {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  }
  std::string Dir() const {
    const std::string dir =
        std::string(LUMITROVE_HOME_VIEWS_DIR) + "/" + std::string(AccentThemeName(GetParam()));
    std::filesystem::create_directories(dir);
    return dir;
  }
};

TEST_P(HomeViewsRenderTest, EveryHomeStateRenders) {
  ClearMissingDesignImages();
  for (const HomeState& state : HomeStates()) {
    WidgetTester tester({420, 1000});
    tester.PumpWidget(
        ui::MediaQuery{.data = {.size = {420, 1000}},
                       .child = AppThemeScope{.theme = GetParam(), .child = HomePage(state)}});
    tester.Pump(400ms);
    ASSERT_TRUE(tester.WritePng(Dir() + "/home-" + state.name + ".png").ok()) << state.name;
    EXPECT_EQ(UnknownGlyphs(tester), 0) << state.name;
  }
  EXPECT_EQ(MissingDesignImages(), std::vector<std::string>{});
}

TEST_P(HomeViewsRenderTest, EverySheetStateRenders) {
  const auto diagnostics = ConnectionDiagnostics::fromNative(ui::ValueMap{{"schemaVersion", 1}});
  const SheetState states[] = {
      {"sheet-report", diagnostics, {}},
      {"sheet-not-saved", std::nullopt, {}},
      {"sheet-copied", diagnostics, {true}},
      {"sheet-copy-failed", diagnostics, {true, false}},
  };
  for (const SheetState& state : states) {
    std::size_t answered = 0;
    WidgetTester tester({420, 760});
    tester.PumpWidget(ui::MediaQuery{
        .data = {.size = {420, 760}},
        .child = AppThemeScope{
            .theme = GetParam(),
            .child = CyberBackground{.child = ui::Align{.alignment = ui::Alignment::BottomCenter(),
                                                        .child = ConnectionDiagnosticsSheet{
                                                            .diagnostics = state.diagnostics,
                                                            .copyText = [&](std::string) {
                                                              return ui::MakeReadyFuture(
                                                                  bool(state.copies[answered++]));
                                                            }}}}}});
    for (std::size_t i = 0; i < state.copies.size(); ++i) {
      tester.Tap(ui::testing::ByKey(kDiagnosticsCopyKey));
      scheduler_.RunQueued();
      tester.Pump();
    }
    tester.Pump(100ms);
    ASSERT_TRUE(tester.WritePng(Dir() + "/" + state.name + ".png").ok()) << state.name;
    EXPECT_EQ(UnknownGlyphs(tester), 0) << state.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, HomeViewsRenderTest,
                         ::testing::Values(kDefaultAccentTheme, AppAccentTheme::lavenderCloud,
                                           AppAccentTheme::ocean),
                         [](const auto& info) { return std::string(AccentThemeName(info.param)); });

}  // namespace
}  // namespace lumitrove::app
