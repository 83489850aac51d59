/*
 * Derives the application's theme and snack bar colours from an accent theme and a brightness. The
 * accent's spec supplies the tints. When it also has a material, a tactile theme built from that
 * sets the card and page backgrounds in both brightnesses; otherwise the fixed dark or light
 * surface is used.
 */
#include "app/root/root_theme.h"

#include <optional>

#include "app/design/tactile_theme.h"

namespace lumitrove::app {
namespace {

constexpr ui::Color kDarkSurface(0xFF090D12);
constexpr ui::Color kLightSurface(0xFFF4F1E8);
constexpr ui::Color kDarkField(0xFF151A22);
constexpr ui::Color kLightField(0xFFFFFDF8);

bool IsDark(ui::Brightness brightness) { return brightness == ui::Brightness::kDark; }

// An empty result means the accent has no material, which leaves BuildRootTheme with the plain
// surfaces.
std::optional<TactileTheme> TactileOf(AppAccentTheme theme) {
  const AppAccentSpec& params = AccentSpecOf(theme);
  if (!params.material) return std::nullopt;
  return TactileTheme(*params.material);
}

}  // namespace

ui::Color SnackBarBackground(AppAccentTheme theme, ui::Brightness brightness) {
  // The tint is blended into the field colour, 14% of primary in the dark and 50% of soft in the
  // light.
  const AppAccentSpec& params = AccentSpecOf(theme);
  return IsDark(brightness) ? params.primary.WithOpacity(0.14).Over(kDarkField)
                            : params.soft.WithOpacity(0.5).Over(kLightField);
}

ui::Color SnackBarText(ui::Brightness brightness) {
  return IsDark(brightness) ? ui::Color(0xFFF2F5F1) : ui::Color(0xFF121417);
}

ui::ThemeData BuildRootTheme(AppAccentTheme theme, ui::Brightness brightness) {
  const AppAccentSpec& params = AccentSpecOf(theme);
  const std::optional<TactileTheme> tactile = TactileOf(theme);
  const bool dark = IsDark(brightness);

  ui::ThemeData data;
  data.brightness = brightness;
  data.color_scheme = ui::ColorScheme::FromSeed(params.primary, brightness);
  // The overrides follow FromSeed because it assigns the whole scheme and would wipe them.
  data.color_scheme.surface = tactile ? tactile->card() : dark ? kDarkSurface : kLightSurface;
  // Other materials keep the seeded primary and text colour, though they still take the card and
  // paper.
  if (tactile && (tactile->material() == TactileMaterial::nature ||
                  tactile->material() == TactileMaterial::paper ||
                  tactile->material() == TactileMaterial::leather)) {
    data.color_scheme.primary = tactile->primary();
    data.color_scheme.on_surface = tactile->ink();
  }
  data.scaffold_background = tactile ? tactile->paper() : dark ? kDarkSurface : kLightSurface;
  data.font_family = "Roboto";
  if (tactile) data.SetExtension(*tactile);

  // Taken from the accent itself, so it can differ from the scheme's primary where a material
  // replaced that.
  data.selection.cursor = params.primary;
  data.selection.selection = params.soft;

  data.input.fill = dark ? kDarkField : kLightField;
  data.input.content_padding = {16, 15, 16, 15};
  data.input.radius = 18;
  data.input.border = dark ? ui::Color(0x33FFFFFF) : ui::Color(0x1C121417);
  data.input.focused_border = params.primary;
  data.input.focused_border_width = 1.3;
  return data;
}

}  // namespace lumitrove::app
