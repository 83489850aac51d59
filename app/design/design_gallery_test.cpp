// Renders every shared control and card in every theme to PNGs (under the build directory's
// design-gallery/, one folder per theme) so they can be looked at, and checks that each
// rendered without a missing image or a glyph its font lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/design/app_notifications.h"
#include "app/design/app_theme_scope.h"
#include "app/design/design_images.h"
#include "app/design/font_mapping.h"
#include "app/design/material_surfaces.h"
#include "app/design/navigation_controls.h"
#include "app/design/power_ring_painter.h"
#include "app/design/shared_controls.h"
#include "app/design/subscription_cards.h"
#include "app/design/testing/glyph_count.h"
#include "ui/toolkit/painting/icons.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {
namespace {

using testing::UnknownGlyphs;
using ui::WidgetRef;
using ui::testing::ByKey;
using ui::testing::WidgetTester;

// Controls and ControlKeys both name widgets by plain strings, and the test turns the latter into
// keys here, so the spelling must agree in both places.
ui::Key K(const std::string& name) { return ui::Key(name); }

// Builds the samples in the order they appear on the sheet, top to bottom. The last one depends on
// the theme: material surfaces where the theme has a material, the power ring otherwise.
std::vector<WidgetRef> Controls(AppAccentTheme theme) {
  // The time is read once and used both for the expiry and as the moment it is judged from, so the
  // session has exactly 53 hours left, or 2 days and 5 hours. The result must hold a presentation,
  // because the expiry card below dereferences it.
  const TimePoint now = std::chrono::system_clock::now();
  const auto expiry = SubscriptionExpiryPresentation::ForSession(
      SubscriptionSessionView{"active", now + std::chrono::hours(53)}, now);
  const AppAccentSpec& params = AccentSpecOf(theme);
  // A sample needs a key to get a picture of its own. The preparation notice is given none here,
  // yet ControlKeys looks up subscription-preparation-status, so that lookup relies on the widget
  // bringing its own key.
  std::vector<WidgetRef> controls = {
      LumitroveHeader{.title = "Профиль",
                      .settings_button = SettingsIconButton{},
                      .key = K("lumitrove-header")},
      SectionHeader{.title = "Локации подписки", .key = K("section-header")},
      SectionHeader{.title = "Серверы",
                    .trailing = ui::Row{.children = {RecommendedBadge{}, ui::SizedBox{.width = 6},
                                                     ThemeSwatch{.theme = theme}},
                                        .main_axis_size = ui::MainAxisSize::kMin},
                    .key = K("section-header-trailing")},
      GlassSurface{.child = ui::Text{.text = "Стеклянная панель: ёжик, щука, эхо"},
                   .key = K("glass-surface")},
      GlassCard{.child = ui::Text{.text = std::string(params.label)},
                .height = 64,
                .padding = ui::EdgeInsets::All(14),
                .key = K("glass-card")},
      ui::Row{.children = {ui::Expanded{.child = InfoTile{.label = "Подписка", .value = "Активна"}},
                           ui::SizedBox{.width = 10},
                           ui::Expanded{.child = InfoTile{.label = "Трафик", .value = "0 Б"}}},
              .key = K("info-tiles")},
      ui::Row{
          .children = {SoftIcon{.icon = ui::icons::kPalette}, ui::SizedBox{.width = 8},
                       RecommendedBadge{}, ui::SizedBox{.width = 8}, UserAvatar{.initials = "ЛП"},
                       ui::SizedBox{.width = 8}, ThemeSwatch{.theme = theme},
                       ui::SizedBox{.width = 8}, CountryFlagBadge{.country_code = "RU", .size = 26},
                       ui::SizedBox{.width = 6}, CountryFlagBadge{.country_code = "KZ", .size = 36},
                       ui::SizedBox{.width = 6},
                       CountryFlagBadge{.country_code = "GB", .size = 24}},
          .key = K("badges")},
      SubscriptionExpiryCard{.presentation = *expiry, .key = K("subscription-expiry-card")},
      SettingsHeader{.key = K("settings-header")},
      ui::Column{
          .children =
              {SubscriptionRenewalNotice{
                   .presentation = {SubscriptionNoticeKind::kExpired, "Срок подписки истёк", {}}},
               ui::SizedBox{.height = 8},
               SubscriptionRenewalNotice{.presentation = {SubscriptionNoticeKind::kExpiringSoon,
                                                          "Подписка заканчивается",
                                                          "Действует до 18.12.2026 в 10:33"}}},
          .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
          .main_axis_size = ui::MainAxisSize::kMin,
          .key = K("renewal-notices")},
      SubscriptionPreparationNotice{.message = "Готовим серверы подписки…"},
      ui::SizedBox{.height = 120, .child = StartupScreen{}, .key = K("startup-screen")},
      ui::Column{.children = {AppNotificationSnackBar("Профиль сохранён", false).content,
                              ui::SizedBox{.height = 8},
                              AppNotificationSnackBar("Не удалось подключиться", true).content},
                 .main_axis_size = ui::MainAxisSize::kMin,
                 .key = K("notification-contents")},
      BottomNav{{.current_index = 1, .key = K("bottom-nav")}},
      AccentThemePanel{.theme = theme, .key = K("accent-theme-panel")},
  };
  // ControlKeys makes the same choice from the same field. If the two conditions drifted apart,
  // the test would look for a widget that was not built.
  if (params.material) {
    // The material's surfaces by role, as rows, tiles, pills and the navigation bar use them.
    const TactileTheme tactile(*params.material);
    using R = CrystalSurfaceRole;
    // The arguments are role, selected, variant, width, height and corner radius. Full rows are
    // 472 wide, which is the 520 of the sheet less 24 of padding on each side, and two tiles of
    // 230 with a gap of 12 fill the same width. The lambda captures tactile by reference, so it
    // must not outlive this block.
    auto box = [&](R role, bool selected, int variant, double w, double h, double r) -> WidgetRef {
      return ui::Container{
          .width = w, .height = h, .decoration = Surface(tactile, r, role, selected, variant)};
    };
    // Children are aligned to the start so that each keeps the width given to it. The pill row
    // takes 100 + 10 + 100 + 10 + 240 = 460 and so fits within 472.
    controls.push_back(ui::Column{
        .children =
            {ui::Row{.children = {box(R::kTile, false, 0, 230, 110, 18), ui::SizedBox{.width = 12},
                                  box(R::kMintTile, false, 0, 230, 110, 18)}},
             ui::SizedBox{.height = 10}, box(R::kRow, true, 0, 472, 62, 18),
             ui::SizedBox{.height = 4}, box(R::kRow, false, 1, 472, 62, 18),
             ui::SizedBox{.height = 4}, box(R::kRow, false, 2, 472, 62, 18),
             ui::SizedBox{.height = 10},
             ui::Row{.children = {box(R::kPill, false, 0, 100, 44, 22), ui::SizedBox{.width = 10},
                                  box(R::kBluePill, false, 0, 100, 44, 22),
                                  ui::SizedBox{.width = 10},
                                  ui::Container{.width = 240,
                                                .height = 110,
                                                .decoration = SubscriptionSurface(tactile)}}},
             ui::SizedBox{.height = 10}, box(R::kNavigation, false, 0, 472, 80, 24)},
        .cross_axis_alignment = ui::CrossAxisAlignment::kStart,
        .main_axis_size = ui::MainAxisSize::kMin,
        .key = K("material-surfaces")});
  } else {
    // The second argument is fixed to true, where the test body passes AccentThemeIsDark(theme),
    // so the ring's palette does not follow the theme's own brightness.
    const AppPalette p = AppPalette::Derive(theme, true);
    auto ring = LumitrovePowerRingPainter::InColoursOf(p);
    // No animation drives the painter here, so its state is set by hand to show the active ring at
    // one fixed point of its pulse. This is done before the painter is handed to the widget.
    ring->active = true;
    ring->pulse = 0.35;
    controls.push_back(ui::SizedBox{.width = 190,
                                    .height = 190,
                                    .child = ui::CustomPaint{.painter = ui::PainterRef(ring)},
                                    .key = K("power-ring")});
  }
  return controls;
}

// Each name serves as a widget key and as a file name. A control missing from this list still
// shows on the full sheet but gets no picture of its own, while a name without a widget makes the
// test fail.
std::vector<std::string> ControlKeys(AppAccentTheme theme) {
  std::vector<std::string> keys = {"lumitrove-header",
                                   "section-header",
                                   "section-header-trailing",
                                   "glass-surface",
                                   "glass-card",
                                   "info-tiles",
                                   "badges",
                                   "subscription-expiry-card",
                                   "settings-header",
                                   "renewal-notices",
                                   "subscription-preparation-status",
                                   "startup-screen",
                                   "notification-contents",
                                   "bottom-nav",
                                   "accent-theme-panel"};
  keys.push_back(AccentSpecOf(theme).material ? "material-surfaces" : "power-ring");
  return keys;
}

// The parameter is the theme, so the test body runs once for each theme and a failure in one does
// not stop the others.
class DesignGalleryTest : public ::testing::TestWithParam<AppAccentTheme> {
 protected:
  // Runs once before the first theme, since the asset directory and the font mapping serve them
  // all. Without the mapping the glyph checks further down would say little about the fonts in
  // use.
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
  }
};

// Renders one sheet with all controls, a separate backdrop and two snack bars, then checks the
// images last. Writing a picture uses ASSERT, which ends the test at once, while glyph counts use
// EXPECT so that the remaining pictures are still made.
TEST_P(DesignGalleryTest, EveryControlRendersWithItsImagesAndGlyphs) {
  const AppAccentTheme theme = GetParam();
  const AppAccentSpec& params = AccentSpecOf(theme);
  // The theme's name is part of the path, so themes do not overwrite each other's pictures.
  const std::string dir =
      std::string(LUMITROVE_DESIGN_GALLERY_DIR) + "/" + std::string(AccentThemeName(theme));
  // Creates missing parent folders too and accepts a folder that already exists, so the test can
  // be run again.
  std::filesystem::create_directories(dir);
  // The list of missing images outlives a single test, so it is emptied before anything is drawn.
  // Otherwise a gap found under one theme would be reported under the next as well.
  ClearMissingDesignImages();

  // A spacer of 14 follows each control, so neighbours do not touch on the sheet.
  std::vector<WidgetRef> rows;
  for (const WidgetRef& control : Controls(theme)) {
    rows.push_back(control);
    rows.push_back(ui::SizedBox{.height = 14});
  }
  // The screens set their texts' colours; the gallery's stand-in texts take the palette's ink.
  const ui::TextStyle ink{.color = AppPalette::Derive(theme, AccentThemeIsDark(theme)).ink};
  // The whole list is laid out in one tall picture. Its width ties in with the 472 used for the
  // material surfaces, so change both together.
  WidgetTester tester({520, 2600});
  // The theme scope is outermost so that everything below it can read the theme, and the text
  // style sits above the background so that the sample texts inherit its ink. Stretching gives the
  // controls the full width of the column.
  tester.PumpWidget(AppThemeScope{
      .theme = theme,
      .child = ui::DefaultTextStyle{
          .style = ink,
          .child = CyberBackground{
              .child = ui::Padding{.padding = ui::EdgeInsets::All(24),
                                   .child = ui::Column{.children = rows,
                                                       .cross_axis_alignment =
                                                           ui::CrossAxisAlignment::kStretch}}}}});
  ASSERT_TRUE(tester.WritePng(dir + "/all.png").ok());
  // The single pictures are taken from the tree already pumped for the sheet, so each control
  // appears with the same size and background as there. The key is added to the message to show
  // which one failed.
  for (const std::string& key : ControlKeys(theme)) {
    ASSERT_TRUE(tester.WriteWidgetPng(ByKey(K(key)), dir + "/" + key + ".png").ok()) << key;
  }
  // Counts over everything on the sheet, so a single character that its font lacks fails the
  // theme.
  EXPECT_EQ(UnknownGlyphs(tester), 0);

  // The backdrop fills a surface of its own, so it gets a second tester instead of a row on the
  // sheet. Padding of 22 on each side leaves 376 of the 420 for the glass panel.
  WidgetTester import({420, 560});
  import.PumpWidget(AppThemeScope{.theme = theme, .child = ui::DefaultTextStyle {
                                    .style = ink,
                                    .child =
                                        AppBackdrop {
                                          .child =
                                              ui::Padding {
                                                .padding = ui::EdgeInsets::All(22),
                                                .child =
                                                    GlassSurface {
                                                      .child =
                                                          ui::Text {
                                                            .text = "Ссылка подписки"
                                                          }
                                                    }
                                              }
                                        }
                                  }});
  ASSERT_TRUE(import.WritePng(dir + "/app-backdrop.png").ok());
  EXPECT_EQ(UnknownGlyphs(import), 0);

  // The notification snack bars in the look the root gives them.
  const bool dark = AccentThemeIsDark(theme);
  // The accent is made translucent and laid over an opaque base, which gives a solid tinted
  // background. In a dark theme an accent channel of 255 over the base's red of 0x15 (21) gives
  // 0.14 * 255 + 0.86 * 21, about 54. The last colour is light for dark themes and dark for light
  // ones, to stand out from that background.
  ui::ThemeData data;
  data.brightness = dark ? ui::Brightness::kDark : ui::Brightness::kLight;
  data.color_scheme.primary = params.primary;
  data.snack_bar =
      AppNotificationTheme(params.primary,
                           dark ? params.primary.WithOpacity(0.14).Over(ui::Color(0xFF151A22))
                                : params.soft.WithOpacity(0.5).Over(ui::Color(0xFFFFFDF8)),
                           dark ? ui::Color(0xFFF2F5F1) : ui::Color(0xFF121417));
  // Each message gets a new tester, so the error bar does not have to wait for the success bar to
  // leave.
  for (const bool error : {false, true}) {
    WidgetTester bars({420, 180});
    bars.PumpWidget(AppThemeScope{
        .theme = theme,
        .child = ui::Theme{.data = data,
                           .child = ui::Messenger{.child = CyberBackground{.child = ui::SizedBox{}},
                                                  .key = K("messenger")}}});
    // The messenger's state exists only once the tree has been pumped, so the bar is shown after
    // PumpWidget and not as part of the tree.
    bars.StateOf<ui::MessengerState>(ByKey(K("messenger")))
        .ShowSnackBar(AppNotificationSnackBar(
            error ? "Не удалось подключиться: проверьте сеть" : "Профиль сохранён", error));
    // The tester's clock is moved by hand: three frames of 300 ms give the bar 900 ms to come in
    // before the picture is taken.
    for (int frame = 0; frame < 3; ++frame) bars.Pump(std::chrono::milliseconds(300));
    // Confirms that the bar is really there, since a picture without it would also have no unknown
    // glyphs.
    EXPECT_TRUE(bars.Exists(ByKey(K("app-notification-content"))));
    ASSERT_TRUE(
        bars.WritePng(dir + (error ? "/snack-bar-error.png" : "/snack-bar-success.png")).ok());
    EXPECT_EQ(UnknownGlyphs(bars), 0);
  }
  // Has to stay last, as it covers everything drawn since the list was cleared. Comparing with an
  // empty vector, rather than testing for emptiness, makes a failure print the names.
  EXPECT_EQ(MissingDesignImages(), std::vector<std::string>{});
}

// The theme's name becomes the test's suffix, so names must be unique and made of characters
// GoogleTest accepts. A theme added to AllAccentThemes is picked up without a change here. The
// range comes from two separate calls, which must refer to the same sequence.
INSTANTIATE_TEST_SUITE_P(Themes, DesignGalleryTest,
                         ::testing::ValuesIn(AllAccentThemes().begin(), AllAccentThemes().end()),
                         [](const auto& info) { return std::string(AccentThemeName(info.param)); });

}  // namespace
}  // namespace lumitrove::app
