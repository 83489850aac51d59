/*
 * Checks the ink functions against the app's real themes and a few fixed colours. Flat themes are
 * tested with the dark palette and scheme, material ones with the light. Most tests loop over
 * themes and use a scoped trace, so that a failure names its theme.
 */
#include "app/design/legible_ink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/design/toolkit_themes.h"

namespace lumitrove::app {
namespace {

using ui::Color;

// The reference points into what ToolkitThemesFor returns, so that has to outlive this call.
const ui::ColorScheme& SchemeOf(AppAccentTheme theme, bool dark) {
  const AppToolkitThemes& themes = ToolkitThemesFor(theme);
  return (dark ? themes.dark : themes.light).color_scheme;
}

TEST(LegibleInkTest, AccentInkReadsOnEveryFlatSurface) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    if (AccentSpecOf(theme).material) continue;
    SCOPED_TRACE(AccentThemeName(theme));
    const AppPalette p = AppPalette::Derive(theme, true);
    const ui::ColorScheme& scheme = SchemeOf(theme, true);
    EXPECT_GE(ui::ContrastRatio(AccentInk(p, scheme), p.surface), 4.5);
  }
}

TEST(LegibleInkTest, AnAccentThatReadsIsKeptAndOneThatDoesNotTakesTheSchemeTone) {
  const AppPalette graphite = AppPalette::Derive(AppAccentTheme::kGraphite, true);
  EXPECT_EQ(AccentInk(graphite, SchemeOf(AppAccentTheme::kGraphite, true)), Color(0xFF8DD8FF));

  const AppPalette lumitrove = AppPalette::Derive(AppAccentTheme::kLumitrove, true);
  const ui::ColorScheme& scheme = SchemeOf(AppAccentTheme::kLumitrove, true);
  EXPECT_EQ(AccentInk(lumitrove, scheme), scheme.primary);
  // Without this the check above would also pass if the accent and the scheme's primary were the
  // same colour.
  EXPECT_NE(scheme.primary, lumitrove.accent);
}

TEST(LegibleInkTest, DangerInkReadsOnEveryThemesOpaqueSurfaceAndKeepsTheRedWhereItReads) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    SCOPED_TRACE(AccentThemeName(theme));
    const AppPalette p = AppPalette::Derive(theme, !AccentSpecOf(theme).material);
    // Palette colours may be translucent, so they are laid over each other from back to front,
    // starting at black, to get the opaque ground that DangerInkOn needs.
    const Color ground = p.surface_raised.Over(p.surface.Over(p.background.Over(ui::kBlack)));
    EXPECT_GE(ui::ContrastRatio(DangerInkOn(ground), ground), 4.5);
  }
  // The red has a contrast of about 5.7:1 on black, so the first step returns it untouched; on
  // white it has about 3.7:1 and must be darkened.
  EXPECT_EQ(DangerInkOn(ui::kBlack), Color(0xFFDF5A3F));
  EXPECT_NE(DangerInkOn(ui::kWhite), Color(0xFFDF5A3F));
}

TEST(LegibleInkTest, MaterialThemesKeepTheirAccent) {
  for (AppAccentTheme theme : AllAccentThemes()) {
    if (!AccentSpecOf(theme).material) continue;
    SCOPED_TRACE(AccentThemeName(theme));
    const AppPalette p = AppPalette::Derive(theme, false);
    const ui::ColorScheme& scheme = SchemeOf(theme, false);
    EXPECT_EQ(AccentInk(p, scheme), p.accent);
  }
}

struct LabelCase {
  const char* name;
  std::vector<Color> fills;
  Color ink;
};

TEST(LegibleInkTest, LabelInkFollowsTheMiddleOfTheFill) {
  const LabelCase cases[] = {
      // Dark ends, light blue middle: black, though white wins at both ends.
      {"lumitrove", AccentSpecOf(AppAccentTheme::kLumitrove).ButtonGradient(), ui::kBlack},
      // A dark first stop: the label sits on the light sky blue and slate after it.
      {"graphite", AccentSpecOf(AppAccentTheme::kGraphite).ButtonGradient(), ui::kBlack},
      {"light fill", {Color(0xFFF6D7A3)}, ui::kBlack},
      {"dark fill", {Color(0xFF63418C)}, ui::kWhite},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LabelInkOn(c.fills), c.ink);
  }
}

TEST(LegibleInkTest, LabelReadsWhereTheFillAllowsOneInk) {
  // The themes are listed by name because the 4.5 bound is asserted just for fills where a single
  // ink can reach it across the middle.
  for (AppAccentTheme theme :
       {AppAccentTheme::kLumitrove, AppAccentTheme::kOcean, AppAccentTheme::kEmerald,
        AppAccentTheme::kSteampunk, AppAccentTheme::kHacker, AppAccentTheme::kAurora,
        AppAccentTheme::kSakura, AppAccentTheme::kAmethyst, AppAccentTheme::kAmber}) {
    SCOPED_TRACE(AccentThemeName(theme));
    const std::vector<Color> fills = AccentSpecOf(theme).ButtonGradient();
    const Color ink = LabelInkOn(fills);
    // The stop in the middle and the points halfway to the stops beside it.
    for (const Color fill :
         {Color::Lerp(fills[0], fills[1], 0.5), fills[1], Color::Lerp(fills[1], fills[2], 0.5)}) {
      EXPECT_GE(ui::ContrastRatio(ink, fill), 4.5);
    }
  }
}

}  // namespace
}  // namespace lumitrove::app
