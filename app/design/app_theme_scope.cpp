#include "app/design/app_theme_scope.h"

namespace lumitrove::app {

AppAccentTheme AppThemeScope::of(ui::BuildContext& context) {
  const AppThemeScope* scope = context.DependOn<AppThemeScope>();
  return scope ? scope->theme : kDefaultAccentTheme;
}

bool AmbientIsDark(ui::BuildContext& context) {
  return AccentThemeIsDark(AppThemeScope::of(context));
}

AppPalette PaletteOf(ui::BuildContext& context) {
  return AppPalette::Derive(AppThemeScope::of(context), AmbientIsDark(context));
}

std::optional<TactileTheme> TactileThemeOf(ui::BuildContext& context) {
  const std::optional<TactileMaterial> material = AccentSpecOf(AppThemeScope::of(context)).material;
  if (!material) return std::nullopt;
  return TactileTheme(*material);
}

std::vector<AppShadow> SoftShadowsOf(ui::BuildContext& context) {
  return AppShadows::soft(PaletteOf(context));
}

std::vector<AppShadow> DeepShadowsOf(ui::BuildContext& context) {
  return AppShadows::deep(PaletteOf(context));
}

}  // namespace lumitrove::app
