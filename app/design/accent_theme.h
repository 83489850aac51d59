#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ui/toolkit/painting/color.h"

namespace lumitrove::app {

// The eighteen accent themes in the order of the picker. The value names are also the stored
// form of a theme (the profile library's `accentTheme`), so they must never be renamed.
enum class AppAccentTheme {
  kLumitrove,
  kOcean,
  kEmerald,
  kGraphite,
  kSunset,
  kSteampunk,
  kWhiteLaser,
  kHacker,
  kAurora,
  kSakura,
  kAmethyst,
  kAmber,
  kLavenderCloud,
  kRoseSatin,
  kCrystalCloud,
  kNatureGlass,
  kPaperSketch,
  kSaddleLeather,
};

inline constexpr int kAccentThemeCount = 18;
inline constexpr AppAccentTheme kDefaultAccentTheme = AppAccentTheme::kLumitrove;

// Every theme in picker order.
std::span<const AppAccentTheme> AllAccentThemes();

// The stored name of a theme, exactly as the enumeration spells it.
std::string_view AccentThemeName(AppAccentTheme theme);

// The theme whose stored name equals `name` byte for byte; anything else (a missing name, a
// different letter case, an unknown word) selects the default theme.
AppAccentTheme AccentThemeFromName(std::optional<std::string_view> name);

// The image-based materials of the six light themes.
enum class TactileMaterial { kPlush, kSatin, kCrystal, kNature, kPaper, kLeather };

inline constexpr std::array<TactileMaterial, 6> kAllTactileMaterials = {
    TactileMaterial::kPlush,  TactileMaterial::kSatin, TactileMaterial::kCrystal,
    TactileMaterial::kNature, TactileMaterial::kPaper, TactileMaterial::kLeather};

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
  std::span<const ui::Color> light_background;
  std::span<const ui::Color> dark_background;
  std::span<const ui::Color> hero_gradient;
  std::optional<std::span<const ui::Color>> button_gradient_override;
  bool atmospheric = false;

  // The override when present, else [primary, secondary, tertiary].
  std::vector<ui::Color> ButtonGradient() const;
  // [primary, secondary]: the swatch of the theme picker.
  std::array<ui::Color, 2> MarkGradient() const { return {primary, secondary}; }
};

const AppAccentSpec& AccentSpecOf(AppAccentTheme theme);

// Themes with a material run with light brightness, all others with dark.
inline bool AccentThemeIsDark(AppAccentTheme theme) {
  return !AccentSpecOf(theme).material.has_value();
}

}  // namespace lumitrove::app
