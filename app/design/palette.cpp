#include "app/design/palette.h"

namespace lumitrove::app {
namespace {

using ui::Color;
using ui::kBlack;
using ui::kWhite;

std::vector<Color> ListOf(std::span<const Color> colors) { return {colors.begin(), colors.end()}; }

AppPalette DarkPalette(AppAccentTheme theme, const AppAccentSpec& s) {
  const bool a = s.atmospheric;
  AppPalette p;
  p.background = s.darkBackground.front();
  p.surface = s.primary.WithOpacity(a ? 0.07 : 0.14).Over(Color(a ? 0xFF111723 : 0xFF151A22));
  p.surfaceRaised =
      s.secondary.WithOpacity(a ? 0.045 : 0.06).Over(Color(a ? 0xB30D1522 : 0x94101827));
  p.ink = Color(0xFFF2F5F1);
  p.muted = Color(0xFF9AA4AE);
  p.line = kWhite.WithOpacity(a ? 0.12 : 0.09);
  p.chip = s.secondary.WithOpacity(0.22).Over(Color(0xFF151A22));
  p.chipSelected = s.primary.WithOpacity(a ? 0.13 : 0.32).Over(Color(0xFF151A22));
  // Graphite's primary is too dark to read as an accent on a dark page.
  p.accent = theme == AppAccentTheme::graphite ? Color(0xFF8DD8FF) : s.primary;
  p.accentSecondary = s.secondary;
  p.accentTertiary = s.tertiary;
  p.accentSoft = s.primary.WithOpacity(0.2);
  p.shadow = kBlack;
  p.backgroundGradient = ListOf(s.darkBackground);
  p.heroGradient = ListOf(s.heroGradient);
  p.buttonGradient = s.buttonGradient();
  p.atmospheric = a;
  return p;
}

AppPalette LightPalette(const AppAccentSpec& s) {
  AppPalette p;
  p.background = s.lightBackground[1];
  p.surface = s.soft.WithOpacity(0.5).Over(Color(0xFFFFFDF8));
  p.surfaceRaised = s.soft.WithOpacity(0.38).Over(Color(0xEFFFFFFF));
  p.ink = Color(0xFF121417);
  p.muted = Color(0xFF6C7078);
  p.line = s.primary.WithOpacity(0.18);
  p.chip = s.soft.WithOpacity(0.9).Over(Color(0xFFF4EFE5));
  p.chipSelected = s.soft;
  p.accent = s.primary;
  p.accentSecondary = s.secondary;
  p.accentTertiary = s.tertiary;
  p.accentSoft = s.soft;
  p.shadow = Color(0xFF121417);
  p.backgroundGradient = ListOf(s.lightBackground);
  p.heroGradient = ListOf(s.heroGradient);
  p.buttonGradient = s.buttonGradient();
  p.atmospheric = s.atmospheric;
  return p;
}

}  // namespace

AppPalette AppPalette::pastelPalette(const AppAccentSpec& s) {
  const MaterialColors& t = MaterialColorsOf(*s.material);
  AppPalette p;
  p.background = t.paper;
  p.surface = t.card;
  p.surfaceRaised = t.card;
  p.ink = t.ink;
  p.muted = t.muted;
  p.line = t.primary.WithOpacity(0.22);
  p.chip = t.card;
  p.chipSelected = t.selected;
  p.accent = t.primary;
  p.accentSecondary = s.secondary;
  p.accentTertiary = s.tertiary;
  p.accentSoft = s.soft;
  p.shadow = t.primary;
  p.backgroundGradient = ListOf(s.lightBackground);
  p.heroGradient = ListOf(s.heroGradient);
  p.buttonGradient = s.buttonGradient();
  p.atmospheric = false;
  p.tactile = TactileTheme(*s.material);
  return p;
}

AppPalette AppPalette::Derive(AppAccentTheme theme, bool dark) {
  const AppAccentSpec& params = AccentSpecOf(theme);
  if (params.material) return pastelPalette(params);
  return dark ? DarkPalette(theme, params) : LightPalette(params);
}

std::vector<Color> AppPalette::surfaceGradient() const {
  return {kWhite.WithOpacity(0.035).Over(accent.WithOpacity(0.085).Over(surface)),
          accentSecondary.WithOpacity(0.04).Over(surface), kBlack.WithOpacity(0.18).Over(surface)};
}

std::vector<Color> AppPalette::rowGradient() const {
  return {kWhite.WithOpacity(0.018).Over(surfaceRaised),
          accentSecondary.WithOpacity(0.025).Over(surfaceRaised),
          kBlack.WithOpacity(0.09).Over(surfaceRaised)};
}

std::vector<Color> AppPalette::selectionGradient() const {
  return {accent.WithOpacity(0.13).Over(Color(0xFF101826)),
          accentSecondary.WithOpacity(0.12).Over(Color(0xFF121A2B)),
          accentTertiary.WithOpacity(0.065).Over(Color(0xFF0E1624))};
}

std::vector<AppShadow> AppShadows::soft(const AppPalette& palette) {
  return {AppShadow{palette.shadow.WithOpacity(0.05), {0, 10}, 18, 0}};
}

std::vector<AppShadow> AppShadows::deep(const AppPalette& palette) {
  return {AppShadow{palette.shadow.WithOpacity(0.24), {0, 26}, 70, 0}};
}

}  // namespace lumitrove::app
