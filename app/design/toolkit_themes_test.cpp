#include "app/design/toolkit_themes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/design/app_theme_scope.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

const ui::ThemeData& Shown(const AppToolkitThemes& themes) {
  return themes.mode == ui::ThemeMode::kDark ? themes.dark : themes.light;
}

// The material the screens find under the theme alone, with no accent scope above to fall back
// on: what the window's theme registers is what they read.
TEST(ToolkitThemesTest, TheScreensFindTheMaterialTheThemeRegisters) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    SCOPED_TRACE(AccentThemeName(theme));
    std::optional<TactileTheme> found;
    ui::testing::WidgetTester tester({100, 100});
    tester.PumpWidget(ui::Theme{.data = Shown(ToolkitThemesFor(theme)),
                                .child = ui::Builder{[&found](ui::BuildContext& context) {
                                  found = TactileThemeOf(context);
                                  return ui::WidgetRef(ui::SizedBox{});
                                }}});
    const std::optional<TactileMaterial> material = AccentSpecOf(theme).material;
    EXPECT_EQ(found, material ? std::optional(TactileTheme(*material)) : std::nullopt);
  }
}

// The keyboard focus ring (the theme's text colour with a line of its surface colour inside)
// stands out as a control's edge must, 3:1, on the cards and on the page in every theme.
TEST(ToolkitThemesTest, TheFocusRingStandsOutInEveryTheme) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    SCOPED_TRACE(AccentThemeName(theme));
    const ui::ThemeData& data = Shown(ToolkitThemesFor(theme));
    const ui::ColorScheme& scheme = data.color_scheme;
    EXPECT_GE(ui::ContrastRatio(scheme.on_surface, scheme.surface), 3);
    EXPECT_GE(std::max(ui::ContrastRatio(scheme.on_surface, data.scaffold_background),
                       ui::ContrastRatio(scheme.surface, data.scaffold_background)),
              3);
  }
}

// An input field's label, hint, helper and typed text read on the field's own fill in the
// brightness each theme runs with.
TEST(ToolkitThemesTest, AFieldsTextReadsOnItsFillInEveryTheme) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    SCOPED_TRACE(AccentThemeName(theme));
    const ui::ThemeData& data = Shown(ToolkitThemesFor(theme));
    ASSERT_TRUE(data.input.fill && data.input.muted);
    EXPECT_GE(ui::ContrastRatio(*data.input.muted, *data.input.fill), 4.5);
    EXPECT_GE(ui::ContrastRatio(data.color_scheme.on_surface, *data.input.fill), 4.5);
  }
}

// Error texts sit on the page and on cards: the error colour reads on both in the brightness
// each theme runs with, also on a dark material under a light scheme.
TEST(ToolkitThemesTest, TheErrorColourReadsOnThePageAndCardsInEveryTheme) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    SCOPED_TRACE(AccentThemeName(theme));
    const ui::ThemeData& data = Shown(ToolkitThemesFor(theme));
    EXPECT_GE(ui::ContrastRatio(data.color_scheme.error, data.scaffold_background), 4.5);
    EXPECT_GE(ui::ContrastRatio(data.color_scheme.error, data.color_scheme.surface), 4.5);
    EXPECT_GE(ui::ContrastRatio(data.color_scheme.on_error, data.color_scheme.error), 4.5);
  }
}

}  // namespace
}  // namespace lumitrove::app
