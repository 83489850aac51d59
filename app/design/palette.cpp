/*
 * Turns a theme's accent spec into the full set of colours a screen uses. Derive chooses the
 * builder: a theme with a material goes to PastelPalette, the others to DarkPalette or
 * LightPalette by brightness. The flat builders mostly lay translucent tints over fixed base
 * colours, while the material one takes most colours as they are. The gradient getters and shadow
 * presets read a finished palette.
 */
#include "app/design/palette.h"

namespace lumitrove::app {
namespace {

using ui::Color;
using ui::kBlack;
using ui::kWhite;

// Copies the colours, so the palette owns its gradients and can be compared by value.
std::vector<Color> ListOf(std::span<const Color> colors) { return {colors.begin(), colors.end()}; }

AppPalette DarkPalette(AppAccentTheme theme, const AppAccentSpec& s) {
  const bool a = s.atmospheric;
  AppPalette p;
  p.background = s.dark_background.front();
  // For ocean, 0xFF006DD2 at 0.14 over 0xFF151A22 gives the opaque 0xFF12253A.
  p.surface = s.primary.WithOpacity(a ? 0.07 : 0.14).Over(Color(a ? 0xFF111723 : 0xFF151A22));
  // The base is itself translucent, so the result is too: alpha 0x94 under a 0.06 tint becomes
  // 0x9A, and 0xB3 under 0.045 becomes 0xB6.
  p.surface_raised =
      s.secondary.WithOpacity(a ? 0.045 : 0.06).Over(Color(a ? 0xB30D1522 : 0x94101827));
  p.ink = Color(0xFFF2F5F1);
  p.muted = Color(0xFF9AA4AE);
  p.line = kWhite.WithOpacity(a ? 0.12 : 0.09);
  p.chip = s.secondary.WithOpacity(0.22).Over(Color(0xFF151A22));
  p.chip_selected = s.primary.WithOpacity(a ? 0.13 : 0.32).Over(Color(0xFF151A22));
  // Graphite's primary is too dark to read as an accent on a dark page.
  p.accent = theme == AppAccentTheme::kGraphite ? Color(0xFF8DD8FF) : s.primary;
  p.accent_secondary = s.secondary;
  p.accent_tertiary = s.tertiary;
  // Taken from the spec's primary and not from p.accent, so graphite's replacement accent does not
  // reach the soft tint.
  p.accent_soft = s.primary.WithOpacity(0.2);
  p.shadow = kBlack;
  p.background_gradient = ListOf(s.dark_background);
  p.hero_gradient = ListOf(s.hero_gradient);
  p.button_gradient = s.ButtonGradient();
  p.atmospheric = a;
  return p;
}

AppPalette LightPalette(const AppAccentSpec& s) {
  AppPalette p;
  // Needs a list of at least two colours, as the page takes the second one.
  p.background = s.light_background[1];
  p.surface = s.soft.WithOpacity(0.5).Over(Color(0xFFFFFDF8));
  p.surface_raised = s.soft.WithOpacity(0.38).Over(Color(0xEFFFFFFF));
  p.ink = Color(0xFF121417);
  p.muted = Color(0xFF6C7078);
  p.line = s.primary.WithOpacity(0.18);
  p.chip = s.soft.WithOpacity(0.9).Over(Color(0xFFF4EFE5));
  p.chip_selected = s.soft;
  p.accent = s.primary;
  p.accent_secondary = s.secondary;
  p.accent_tertiary = s.tertiary;
  p.accent_soft = s.soft;
  p.shadow = Color(0xFF121417);
  p.background_gradient = ListOf(s.light_background);
  p.hero_gradient = ListOf(s.hero_gradient);
  p.button_gradient = s.ButtonGradient();
  p.atmospheric = s.atmospheric;
  return p;
}

}  // namespace

AppPalette AppPalette::PastelPalette(const AppAccentSpec& s) {
  // Dereferenced without a check; Derive tests for a material before it calls this.
  const MaterialColors& t = MaterialColorsOf(*s.material);
  AppPalette p;
  p.background = t.paper;
  p.surface = t.card;
  p.surface_raised = t.card;
  p.ink = t.ink;
  p.muted = t.muted;
  p.line = t.primary.WithOpacity(0.22);
  p.chip = t.card;
  p.chip_selected = t.selected;
  p.accent = t.primary;
  p.accent_secondary = s.secondary;
  p.accent_tertiary = s.tertiary;
  p.accent_soft = s.soft;
  p.shadow = t.primary;
  p.background_gradient = ListOf(s.light_background);
  p.hero_gradient = ListOf(s.hero_gradient);
  p.button_gradient = s.ButtonGradient();
  p.atmospheric = false;
  // The flat builders leave `tactile` empty, so its presence tells a material palette from a flat
  // one.
  p.tactile = TactileTheme(*s.material);
  return p;
}

AppPalette AppPalette::Derive(AppAccentTheme theme, bool dark) {
  const AppAccentSpec& params = AccentSpecOf(theme);
  if (params.material) return PastelPalette(params);
  return dark ? DarkPalette(theme, params) : LightPalette(params);
}

std::vector<Color> AppPalette::SurfaceGradient() const {
  // Two coats: the accent goes on the surface first, then a thin white on top to lift the starting
  // colour.
  return {kWhite.WithOpacity(0.035).Over(accent.WithOpacity(0.085).Over(surface)),
          accent_secondary.WithOpacity(0.04).Over(surface), kBlack.WithOpacity(0.18).Over(surface)};
}

std::vector<Color> AppPalette::RowGradient() const {
  return {kWhite.WithOpacity(0.018).Over(surface_raised),
          accent_secondary.WithOpacity(0.025).Over(surface_raised),
          kBlack.WithOpacity(0.09).Over(surface_raised)};
}

std::vector<Color> AppPalette::SelectionGradient() const {
  // Blends over fixed dark colours instead of the palette's surfaces, so brightness changes this
  // gradient only through the accents.
  return {accent.WithOpacity(0.13).Over(Color(0xFF101826)),
          accent_secondary.WithOpacity(0.12).Over(Color(0xFF121A2B)),
          accent_tertiary.WithOpacity(0.065).Over(Color(0xFF0E1624))};
}

std::vector<AppShadow> AppShadows::Soft(const AppPalette& palette) {
  return {AppShadow{palette.shadow.WithOpacity(0.05), {0, 10}, 18, 0}};
}

std::vector<AppShadow> AppShadows::Deep(const AppPalette& palette) {
  return {AppShadow{palette.shadow.WithOpacity(0.24), {0, 26}, 70, 0}};
}

}  // namespace lumitrove::app
