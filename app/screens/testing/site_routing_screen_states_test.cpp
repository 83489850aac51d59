// Each drawn state of the site-exceptions screen is the one it is named for: its taps, typing and
// the broker's answers lead there, in the default theme.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/design/accent_theme.h"
#include "app/screens/site_routing/site_routing_screen.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/progress.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByTextContaining;
using ui::testing::ByType;
using ui::testing::Descendant;
using ui::testing::ScreenRegistry;
using ui::testing::ScreenState;
using ui::testing::WidgetTester;

const ScreenState* SiteState(const std::string& name, AppAccentTheme theme = kDefaultAccentTheme) {
  const std::string full = "other/" + std::string(AccentThemeName(theme)) + "/site-routing-" + name;
  for (const ScreenState& state : ScreenRegistry::Instance().states()) {
    if (state.name == full) return &state;
  }
  return nullptr;
}

const SiteRoutingController& Controller(const WidgetTester& tester) {
  return tester.StateOf<SiteRoutingScreenState>(ByType<SiteRoutingScreen>()).controller();
}

bool Spinning(const WidgetTester& tester, const char* key) {
  return tester.Exists(Descendant(ByKey(key), ByType<ui::CircularProgressIndicator>()));
}

// The Cyrillic domain's row: its display form as the title, its ASCII form on the subtitle.
bool ShowsBothForms(const WidgetTester& tester) {
  return tester.Exists(ByText("пример.рф")) &&
         tester.Exists(ByText("xn--e1afmkfd.xn--p1ai\nДомен и его поддомены"));
}

TEST(SiteRoutingScreenStatesTest, EachStateShowsWhatItIsNamedFor) {
  struct Case {
    const char* name;
    std::function<bool(const WidgetTester&)> shows;
  };
  const std::vector<Case> cases = {
      // The stored list has ASCII forms only; a domain shows its display form all the same.
      {"listed", [](auto& t) { return ShowsBothForms(t); }},
      {"loading", [](auto& t) { return t.Exists(ByText("Загружаем настройки сайтов…")); }},
      {"failed", [](auto& t) { return t.Exists(ByKey(kSiteRoutingRetryKey)); }},
      {"unsupported",
       [](auto& t) { return t.Exists(ByTextContaining("Эта сборка не умеет применять")); }},
      {"empty", [](auto& t) { return t.Exists(ByTextContaining("Ваш список пуст")); }},
      {"off", [](auto& t) { return !Controller(t).enabled() && ShowsBothForms(t); }},
      {"lockdown",
       [](auto& t) { return t.Exists(ByTextContaining("Блокировка прямого подключения")); }},
      {"input-error",
       [](auto& t) { return t.Exists(ByTextContaining("IP-адреса и маски не поддерживаются")); }},
      {"adding", [](auto& t) { return Spinning(t, kSiteRoutingAddKey); }},
      {"added-idn", [](auto& t) { return ShowsBothForms(t); }},
      {"saving", [](auto& t) { return Spinning(t, kSiteRoutingSaveKey); }},
      {"save-failed",
       [](auto& t) { return t.Exists(ByTextContaining("Не удалось подтвердить сохранение")); }},
      {"saved", [](auto& t) { return t.Exists(ByText("Настройки сайтов сохранены.")); }},
      {"saved-reconnecting",
       [](auto& t) { return t.Exists(ByText("Настройки сайтов сохранены. Переподключаем VPN.")); }},
  };
  for (const Case& c : cases) {
    const ScreenState* state = SiteState(c.name);
    ASSERT_NE(state, nullptr) << c.name;
    WidgetTester tester(state->size, state->device_scale);
    tester.PumpWidget(state->build());
    if (state->drive) state->drive(tester);
    tester.Pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(c.shows(tester)) << c.name;
  }
}

// A switch that is on shows its knob on a track in the accent: in every theme, however light or
// dark the accent, the knob stands out from the track as much as an icon must.
TEST(SiteRoutingScreenStatesTest, AnOnSwitchShowsItsKnobOnTheTrack) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    const std::string name(AccentThemeName(theme));
    const ScreenState* state = SiteState("listed", theme);
    ASSERT_NE(state, nullptr) << name;
    WidgetTester tester(state->size, state->device_scale);
    tester.PumpWidget(state->build());
    if (state->drive) state->drive(tester);
    tester.Pump(std::chrono::milliseconds(300));
    ASSERT_TRUE(Controller(tester).enabled()) << name;
    const ui::Rect knob = tester.RectOf(Descendant(ByKey(kSiteRoutingEnabledKey), ByKey("knob")));
    const ui::Color on_knob = tester.PixelAt(knob.center());
    const ui::Color on_track = tester.PixelAt({knob.left - 10, knob.center().dy});
    EXPECT_GE(ui::ContrastRatio(on_knob, on_track), 3) << name;
  }
}

}  // namespace
}  // namespace lumitrove::app
