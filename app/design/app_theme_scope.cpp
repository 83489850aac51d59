/*
 * Answers theme questions for a view from what lies above it in the tree. Brightness and tactile
 * theme come from the toolkit theme first and fall back to the accent theme.
 */
#include "app/design/app_theme_scope.h"

namespace lumitrove::app {

AppAccentTheme AppThemeScope::Of(ui::BuildContext& context) {
  const AppThemeScope* scope = context.DependOn<AppThemeScope>();
  return scope ? scope->theme : kDefaultAccentTheme;
}

bool AmbientIsDark(ui::BuildContext& context) {
  if (const ui::Theme* theme = context.DependOn<ui::Theme>()) {
    return theme->data.brightness == ui::Brightness::kDark;
  }
  return AccentThemeIsDark(AppThemeScope::Of(context));
}

AppPalette PaletteOf(ui::BuildContext& context) {
  return AppPalette::Derive(AppThemeScope::Of(context), AmbientIsDark(context));
}

std::optional<TactileTheme> TactileThemeOf(ui::BuildContext& context) {
  if (const ui::Theme* theme = context.DependOn<ui::Theme>()) {
    // The registered value is itself optional: an extension holding nullopt is returned as it is,
    // without trying the accent's material.
    if (const auto* registered = theme->data.Extension<std::optional<TactileTheme>>()) {
      return *registered;
    }
  }
  const std::optional<TactileMaterial> material = AccentSpecOf(AppThemeScope::Of(context)).material;
  if (!material) return std::nullopt;
  return TactileTheme(*material);
}

}  // namespace lumitrove::app
