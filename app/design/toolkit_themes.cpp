#include "app/design/toolkit_themes.h"

#include <array>
#include <optional>

#include "app/design/app_notifications.h"
#include "app/design/palette.h"
#include "app/design/tactile_theme.h"

namespace lumitrove::app {
namespace {

constexpr ui::Color kDarkSurface(0xFF090D12);
constexpr ui::Color kLightSurface(0xFFF4F1E8);
constexpr ui::Color kDarkField(0xFF151A22);
constexpr ui::Color kLightField(0xFFFFFDF8);

std::optional<TactileTheme> TactileOf(AppAccentTheme theme) {
  const AppAccentSpec& params = AccentSpecOf(theme);
  if (!params.material) return std::nullopt;
  return TactileTheme(*params.material);
}

ui::SnackBarTheme SnackBarThemeOf(const AppAccentSpec& params, bool dark) {
  const ui::Color background = dark ? params.primary.WithOpacity(0.14).Over(kDarkField)
                                    : params.soft.WithOpacity(0.5).Over(kLightField);
  const ui::Color text = dark ? ui::Color(0xFFF2F5F1) : ui::Color(0xFF121417);
  return AppNotificationTheme(params.primary, background, text);
}

ui::ThemeData ThemeOf(AppAccentTheme theme, ui::Brightness brightness) {
  const AppAccentSpec& params = AccentSpecOf(theme);
  const std::optional<TactileTheme> tactile = TactileOf(theme);
  const bool dark = brightness == ui::Brightness::kDark;

  ui::ThemeData data;
  data.brightness = brightness;
  data.color_scheme = ui::ColorScheme::FromSeed(params.primary, brightness);
  data.color_scheme.surface = tactile ? tactile->card() : dark ? kDarkSurface : kLightSurface;
  if (tactile && (tactile->material() == TactileMaterial::kNature ||
                  tactile->material() == TactileMaterial::kPaper ||
                  tactile->material() == TactileMaterial::kLeather)) {
    data.color_scheme.primary = tactile->primary();
    data.color_scheme.on_surface = tactile->ink();
  }
  data.scaffold_background = tactile ? tactile->paper() : dark ? kDarkSurface : kLightSurface;
  // The scheme's error tone is meant for surfaces of its brightness; a material that is dark
  // under a light scheme (leather) takes the tone meant for dark surfaces, which reads on it.
  const bool dark_surfaces = ui::ContrastRatio(data.color_scheme.surface, ui::kWhite) >
                             ui::ContrastRatio(data.color_scheme.surface, ui::kBlack);
  if (dark_surfaces != dark) {
    const ui::ColorScheme other = ui::ColorScheme::FromSeed(
        params.primary, dark_surfaces ? ui::Brightness::kDark : ui::Brightness::kLight);
    data.color_scheme.error = other.error;
    data.color_scheme.on_error = other.on_error;
  }
  data.font_family = "Roboto";
  data.SetExtension(tactile);
  data.snack_bar = SnackBarThemeOf(params, dark);

  data.selection.cursor = params.primary;
  data.selection.selection = params.soft;

  // A material's fields sit on its own card, in its own line and muted ink, so that a dark
  // material (leather) does not get light text on a white box.
  const AppPalette palette = AppPalette::Derive(theme, dark);
  data.input.fill = tactile ? tactile->card() : dark ? kDarkField : kLightField;
  data.input.border = tactile ? palette.line : dark ? ui::Color(0x33FFFFFF) : ui::Color(0x1C121417);
  data.input.focused_border = tactile ? palette.accent : params.primary;
  data.input.muted = palette.muted;
  data.input.content_padding = {16, 15, 16, 15};
  data.input.radius = 18;
  data.input.focused_border_width = 1.3;
  return data;
}

}  // namespace

const AppToolkitThemes& ToolkitThemesFor(AppAccentTheme theme) {
  // Built once, so that a rebuilt root hands down theme data equal to the last (extensions
  // compare by their shared value) and nothing below rebuilds for it.
  static const std::array<AppToolkitThemes, kAccentThemeCount> kAll = [] {
    std::array<AppToolkitThemes, kAccentThemeCount> themes;
    for (AppAccentTheme t : AllAccentThemes()) {
      themes[static_cast<size_t>(t)] = {
          .light = ThemeOf(t, ui::Brightness::kLight),
          .dark = ThemeOf(t, ui::Brightness::kDark),
          .mode = AccentThemeIsDark(t) ? ui::ThemeMode::kDark : ui::ThemeMode::kLight};
    }
    return themes;
  }();
  return kAll[static_cast<size_t>(theme)];
}

}  // namespace lumitrove::app
