// The shell's buttons through the toolkit's test driver, in every theme.
#include "app/screens/shell_buttons.h"

#include <gtest/gtest.h>

#include <string>

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByKey;
using ui::testing::WidgetTester;

class ShellButtonsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    ASSERT_TRUE(LoadFontMapping(LUMITROVE_TEST_ASSET_DIR));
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

// An inactive button reads as inactive in every theme because all of them look alike: the filled
// one gives up its fill for the faded plain box of the outlined one, where a live filled button
// does stand apart.
TEST_F(ShellButtonsTest, EveryInactiveButtonLooksTheSame) {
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
