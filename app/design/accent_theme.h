#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ui/toolkit/color.h"

namespace lumitrove::app {

// The eighteen accent themes in the order of the picker. The value names are also the stored
// form of a theme (the profile library's `accentTheme`), so they must never be renamed.
enum class AppAccentTheme {
  lumitrove,
  ocean,
  emerald,
  graphite,
  sunset,
  steampunk,
  whiteLaser,
  hacker,
  aurora,
  sakura,
  amethyst,
  amber,
  lavenderCloud,
  roseSatin,
  crystalCloud,
  natureGlass,
  paperSketch,
  saddleLeather,
};

inline constexpr int kAccentThemeCount = 18;
inline constexpr AppAccentTheme kDefaultAccentTheme = AppAccentTheme::lumitrove;

// Every theme in picker order.
std::span<const AppAccentTheme> AllAccentThemes();

// The stored name of a theme, exactly as the enumeration spells it.
std::string_view AccentThemeName(AppAccentTheme theme);

// The theme whose stored name equals `name` byte for byte; anything else (a missing name, a
// different letter case, an unknown word) selects the default theme.
AppAccentTheme AccentThemeFromName(std::optional<std::string_view> name);

// The image-based materials of the six light themes.
enum class TactileMaterial { plush, satin, crystal, nature, paper, leather };

inline constexpr std::array<TactileMaterial, 6> kAllTactileMaterials = {
    TactileMaterial::plush,  TactileMaterial::satin, TactileMaterial::crystal,
    TactileMaterial::nature, TactileMaterial::paper, TactileMaterial::leather};

std::string_view TactileMaterialName(TactileMaterial material);

// The six fixed colours of a material.
struct MaterialColors {
  ui::Color primary;
  ui::Color selected;
  ui::Color paper;
  ui::Color card;
  ui::Color ink;
  ui::Color muted;
};

const MaterialColors& MaterialColorsOf(TactileMaterial material);

// The constant description of one theme. Field names follow the stored design vocabulary that
// the screens use.
struct AppAccentSpec {
  std::optional<TactileMaterial> material;
  std::string_view label;  // Russian display name, UTF-8
  ui::Color primary;
  ui::Color secondary;
  ui::Color tertiary;
  ui::Color soft;
  std::span<const ui::Color> lightBackground;
  std::span<const ui::Color> darkBackground;
  std::span<const ui::Color> heroGradient;
  std::optional<std::span<const ui::Color>> buttonGradientOverride;
  bool atmospheric = false;

  // The override when present, else [primary, secondary, tertiary].
  std::vector<ui::Color> buttonGradient() const;
  // [primary, secondary]: the swatch of the theme picker.
  std::array<ui::Color, 2> markGradient() const { return {primary, secondary}; }
};

const AppAccentSpec& AccentSpecOf(AppAccentTheme theme);

// Themes with a material run with light brightness, all others with dark.
inline bool AccentThemeIsDark(AppAccentTheme theme) {
  return !AccentSpecOf(theme).material.has_value();
}

}  // namespace lumitrove::app
