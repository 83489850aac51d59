#pragma once

#include <optional>
#include <vector>

#include "app/design/accent_theme.h"
#include "app/design/tactile_theme.h"
#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/painting/decoration.h"
#include "ui/toolkit/painting/geometry.h"

namespace lumitrove::app {

// Every colour a screen uses, derived from the current theme and the ambient brightness.
struct AppPalette {
  ui::Color background;
  ui::Color surface;
  ui::Color surface_raised;
  ui::Color ink;
  ui::Color muted;
  ui::Color line;
  ui::Color chip;
  ui::Color chip_selected;
  ui::Color accent;
  ui::Color accent_secondary;
  ui::Color accent_tertiary;
  ui::Color accent_soft;
  ui::Color shadow;
  std::vector<ui::Color> background_gradient;
  std::vector<ui::Color> hero_gradient;
  std::vector<ui::Color> button_gradient;
  bool atmospheric = false;
  std::optional<TactileTheme> tactile;

  // The three-colour linear gradients of cards, rows and selections.
  std::vector<ui::Color> SurfaceGradient() const;
  std::vector<ui::Color> RowGradient() const;
  std::vector<ui::Color> SelectionGradient() const;

  // The palette of `theme` under the given ambient brightness. A material theme ignores the
  // brightness; a flat theme sees light brightness only while the toolkit animates away from a
  // material theme.
  static AppPalette Derive(AppAccentTheme theme, bool dark);
  // The palette of a material theme; `params` must carry a material.
  static AppPalette PastelPalette(const AppAccentSpec& params);

  friend bool operator==(const AppPalette&, const AppPalette&) = default;
};

// One drop shadow in logical pixels.
using AppShadow = ui::BoxShadow;

// The two shadow presets; their colour follows the palette's `shadow`.
struct AppShadows {
  static std::vector<AppShadow> Soft(const AppPalette& palette);
  static std::vector<AppShadow> Deep(const AppPalette& palette);
};

}  // namespace lumitrove::app
