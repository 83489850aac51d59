// The shell's buttons in every theme: under the pointer, and inactive.
#include "app/screens/shell/shell_buttons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/design/toolkit_themes.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByKey;
using ui::testing::ByText;
using ui::testing::ByType;
using ui::testing::WidgetTester;

// `button` alone in the middle of the tester, under the theme and the toolkit theme the root
// gives it.
void ShowInTheme(WidgetTester& tester, AppAccentTheme theme, ShellButton button) {
  const AppToolkitThemes& themes = ToolkitThemesFor(theme);
  tester.PumpWidget(AppThemeScope{
      .theme = theme,
      .child = ui::Theme{
          .data = themes.mode == ui::ThemeMode::kDark ? themes.dark : themes.light,
          .child = ui::Center{.child = ui::SizedBox{.width = 320, .child = std::move(button)}}}});
}

class ShellButtonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::SetAssetDirectory(LUMITROVE_TEST_ASSET_DIR);
    LoadFontMapping(LUMITROVE_TEST_ASSET_DIR);
  }

  // The sampled pixels of `button` drawn alone in the theme, always in the same place, so that
  // a texture laid by position draws the same under two buttons.
  std::vector<ui::Color> Sample(AppAccentTheme theme, ShellButton button) {
    button.key = "button";
    tester_.PumpWidget(
        AppThemeScope{.theme = theme,
                      .child = ui::Align{.alignment = ui::Alignment::TopLeft(),
                                         .child = ui::SizedBox{.width = 300, .child = button}}});
    tester_.Pump(std::chrono::milliseconds(300));
    const ui::Rect box = tester_.RectOf(ByKey("button"));
    std::vector<ui::Color> pixels;
    for (double y = 2; y < box.height() - 2; y += 3) {
      for (double x = 2; x < box.width() - 2; x += 3) {
        pixels.push_back(tester_.PixelAt({box.left + x, box.top + y}));
      }
    }
    return pixels;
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
      WidgetTester tester({360, 120});
      ShowInTheme(tester, theme,
                  ShellButton{.label = "Загрузить файл .conf", .on_tap = [] {}, .style = style});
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
    EXPECT_EQ(
        Sample(theme, ShellButton{.label = "Сохранить"}),
        Sample(theme, ShellButton{.label = "Сохранить", .style = ShellButtonStyle::kOutlined}))
        << name << ": inactive";
    EXPECT_NE(Sample(theme, ShellButton{.label = "Сохранить", .on_tap = live}),
              Sample(theme, ShellButton{.label = "Сохранить",
                                        .on_tap = live,
                                        .style = ShellButtonStyle::kOutlined}))
        << name << ": live";
  }
}

// «Очистить список» beside «Добавить»: a destructive button is told from the outlined one by
// its red label, which still reads on the button's fill in every theme.
TEST_F(ShellButtonTest, ADestructiveButtonsLabelIsARedThatReads) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    SCOPED_TRACE(AccentThemeName(theme));
    WidgetTester tester({360, 120});
    ShowInTheme(
        tester, theme,
        ShellButton{
            .label = "Очистить список", .on_tap = [] {}, .style = ShellButtonStyle::kDestructive});
    const ui::Color label =
        *tester.Find(ByText("Очистить список")).widget().As<ui::Text>()->style.color;
    EXPECT_GT(label.red(), label.green());
    EXPECT_GT(label.red(), label.blue());
    const ui::Rect box = tester.RectOf(ByType<ShellButton>());
    const ui::Color fill = tester.PixelAt({box.left + 10, box.center().dy});
    EXPECT_GE(ui::ContrastRatio(label, fill), 4.5);
  }
}

// Where a text's glyphs stand out most from the fill above them at rest, a pixel of its full
// ink, and that fill: the fill in the same column, as a gradient across the button varies.
struct InkAndFill {
  ui::Offset ink;
  ui::Offset fill;
};

InkAndFill InkiestPoint(const WidgetTester& tester, const ui::Rect& text, double fill_y) {
  InkAndFill inkiest{text.center(), {text.center().dx, fill_y}};
  double best = 0;
  for (double y = std::floor(text.top); y < text.bottom; ++y) {
    for (double x = std::floor(text.left); x < text.right; ++x) {
      const ui::Offset at{x + 0.5, y + 0.5}, fill{x + 0.5, fill_y};
      if (const double ratio = ui::ContrastRatio(tester.PixelAt(at), tester.PixelAt(fill));
          ratio > best) {
        best = ratio;
        inkiest = {at, fill};
      }
    }
  }
  return inkiest;
}

double Contrast(const WidgetTester& tester, const InkAndFill& at) {
  return ui::ContrastRatio(tester.PixelAt(at.ink), tester.PixelAt(at.fill));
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
      WidgetTester tester({360, 120});
      ShowInTheme(
          tester, theme,
          ShellButton{
              .label = label, .caption = caption, .on_tap = [] {}, .style = style, .height = 60});
      const ui::Rect box = tester.RectOf(ByType<ShellButton>());
      const ui::Offset fill{box.left + 10, box.center().dy};
      const ui::Color fill_at_rest = tester.PixelAt(fill);
      // Above the label, inside the rounded corners and the outline.
      const double fill_y = box.top + 4.5;
      const InkAndFill label_ink = InkiestPoint(tester, tester.RectOf(ByText(label)), fill_y);
      const InkAndFill caption_ink = InkiestPoint(tester, tester.RectOf(ByText(caption)), fill_y);
      const double label_at_rest = Contrast(tester, label_ink);
      const double caption_at_rest = Contrast(tester, caption_ink);
      tester.Hover(tester.CenterOf(ByType<ShellButton>()));
      tester.Pump();
      EXPECT_NE(tester.PixelAt(fill), fill_at_rest) << "no shade under the pointer";
      EXPECT_GE(Contrast(tester, label_ink), label_at_rest);
      // A filled button's caption lets a fifth of the fill through, so the shade tints it too;
      // the outlined button's caption is in the muted ink itself.
      if (style == ShellButtonStyle::kOutlined) {
        EXPECT_GE(Contrast(tester, caption_ink), caption_at_rest);
      }
    }
  }
}

}  // namespace
}  // namespace lumitrove::app
