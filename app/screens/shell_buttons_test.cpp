// The shell's buttons under the pointer.
#include "app/screens/shell_buttons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/design/toolkit_themes.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/layout.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByText;
using ui::testing::ByType;
using ui::testing::WidgetTester;

class ShellButtonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    LoadFontMapping(LUMITROVE_TEST_ASSET_DIR);
  }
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

// Where a text's glyphs stand out most from the fill at rest: a pixel of its full ink.
ui::Offset InkiestPoint(const WidgetTester& tester, const ui::Rect& text, ui::Color fill) {
  ui::Offset inkiest = text.center();
  double best = 0;
  for (double y = std::floor(text.top); y < text.bottom; ++y) {
    for (double x = std::floor(text.left); x < text.right; ++x) {
      const ui::Offset at{x + 0.5, y + 0.5};
      if (const double ratio = ui::ContrastRatio(tester.PixelAt(at), fill); ratio > best) {
        best = ratio;
        inkiest = at;
      }
    }
  }
  return inkiest;
}

// The shade lies under the texts, not over them: over them it would tint the glyphs toward the
// fill as well and leave even a caption in the muted ink fainter under the pointer than at rest,
// however far the fill moved away from the label.
TEST_F(ShellButtonTest, AHoveredButtonsGlyphsStandOutNoLessThanAtRest) {
  const std::string label = "Загрузить файл .conf";
  const std::string caption = "Готовая конфигурация подключения";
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
              .child = ui::Center{.child = ui::SizedBox{.width = 320,
                                                        .child = ShellButton{.label = label,
                                                                             .caption = caption,
                                                                             .onTap = [] {},
                                                                             .style = style,
                                                                             .height = 60}}}}});
      const ui::Rect box = tester.RectOf(ByType<ShellButton>());
      const ui::Offset fill{box.left + 10, box.center().dy};
      const ui::Color fill_at_rest = tester.PixelAt(fill);
      const ui::Offset label_ink = InkiestPoint(tester, tester.RectOf(ByText(label)), fill_at_rest);
      const ui::Offset caption_ink =
          InkiestPoint(tester, tester.RectOf(ByText(caption)), fill_at_rest);
      const double label_at_rest = ui::ContrastRatio(tester.PixelAt(label_ink), fill_at_rest);
      const double caption_at_rest = ui::ContrastRatio(tester.PixelAt(caption_ink), fill_at_rest);
      tester.Hover(tester.CenterOf(ByType<ShellButton>()));
      tester.Pump();
      const ui::Color fill_hovered = tester.PixelAt(fill);
      EXPECT_NE(fill_hovered, fill_at_rest) << "no shade under the pointer";
      EXPECT_GE(ui::ContrastRatio(tester.PixelAt(label_ink), fill_hovered), label_at_rest);
      EXPECT_GE(ui::ContrastRatio(tester.PixelAt(caption_ink), fill_hovered), caption_at_rest);
    }
  }
}

}  // namespace
}  // namespace lumitrove::app
