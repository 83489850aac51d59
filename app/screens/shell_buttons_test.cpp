// The shell's buttons in every theme: under the pointer, and inactive.
#include "app/screens/shell_buttons.h"

#include <gtest/gtest.h>

#include <string>

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/design/toolkit_themes.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByType;
using ui::testing::WidgetTester;

class ShellButtonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    LoadFontMapping(LUMITROVE_TEST_ASSET_DIR);
  }

  // The two buttons one above the other, the same size.
  void Show(AppAccentTheme theme, ShellButton first, ShellButton second) {
    first.key = "first";
    second.key = "second";
    tester_.PumpWidget(AppThemeScope{
        .theme = theme,
        .child = ui::Align{
            .alignment = ui::Alignment::TopLeft(),
            .child = ui::SizedBox{
                .width = 300,
                .child = ui::Column{.children = {first, ui::SizedBox{.height = 40}, second}}}}});
    tester_.Pump(std::chrono::milliseconds(300));
  }

  // How many sampled points of the two buttons differ.
  int Differences() const {
    const ui::Rect a = tester_.RectOf(ByKey("first"));
    const ui::Rect b = tester_.RectOf(ByKey("second"));
    int differ = 0;
    for (double y = 2; y < a.height() - 2; y += 3) {
      for (double x = 2; x < a.width() - 2; x += 3) {
        const ui::Color p = tester_.PixelAt({a.left + x, a.top + y});
        const ui::Color q = tester_.PixelAt({b.left + x, b.top + y});
        if (p != q) ++differ;
      }
    }
    return differ;
  }

  WidgetTester tester_{{320, 200}};
};

// A hovered button whose shade went toward its label's own tone would leave the label fainter
// than at rest: light labels (flat themes' outlined buttons), dark ones (materials) and black on
// a gradient each keep at least their contrast under the pointer.
TEST_F(ShellButtonTest, AHoveredLabelStandsOutNoLessThanAtRest) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    for (ShellButtonStyle style : {ShellButtonStyle::kFilled, ShellButtonStyle::kOutlined}) {
      SCOPED_TRACE(std::string(AccentThemeName(theme)) +
                   (style == ShellButtonStyle::kFilled ? " filled" : " outlined"));
      const AppToolkitThemes& themes = ToolkitThemesFor(theme);
      WidgetTester tester({360, 120});
      tester.PumpWidget(AppThemeScope{
          .theme = theme,
          .child = ui::Theme{
              .data = themes.mode == ui::ThemeMode::kDark ? themes.dark : themes.light,
              .child = ui::Center{
                  .child = ui::SizedBox{
                      .width = 320,
                      .child = ShellButton{
                          .label = "Загрузить файл .conf", .onTap = [] {}, .style = style}}}}});
      const ui::Color label =
          *tester.Find(ByText("Загрузить файл .conf")).widget().As<ui::Text>()->style.color;
      const ui::Rect box = tester.RectOf(ByType<ShellButton>());
      // Beside the label, inside the rounded corners.
      const ui::Offset fill{box.left + 10, box.center().dy};
      const ui::Color at_rest = tester.PixelAt(fill);
      tester.Hover(tester.CenterOf(ByType<ShellButton>()));
      tester.Pump();
      const ui::Color hovered = tester.PixelAt(fill);
      EXPECT_NE(hovered, at_rest) << "no shade under the pointer";
      EXPECT_GE(ui::ContrastRatio(label, hovered), ui::ContrastRatio(label, at_rest));
    }
  }
}

// An inactive button reads as inactive in every theme because all of them look alike: the filled
// one gives up its fill for the faded plain box of the outlined one, where a live filled button
// does stand apart.
TEST_F(ShellButtonTest, EveryInactiveButtonLooksTheSame) {
  const auto live = [] {};
  for (AppAccentTheme theme : AllAccentThemes()) {
    const std::string name(AccentThemeName(theme));
    Show(theme, ShellButton{.label = "Сохранить"},
         ShellButton{.label = "Сохранить", .style = ShellButtonStyle::kOutlined});
    EXPECT_EQ(Differences(), 0) << name << ": inactive";
    Show(theme, ShellButton{.label = "Сохранить", .onTap = live},
         ShellButton{.label = "Сохранить", .onTap = live, .style = ShellButtonStyle::kOutlined});
    EXPECT_GT(Differences(), 0) << name << ": live";
  }
}

}  // namespace
}  // namespace lumitrove::app
