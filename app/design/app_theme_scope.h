#pragma once

#include "app/design/accent_theme.h"
#include "app/design/palette.h"
#include "app/design/tactile_theme.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {

// Carries the current accent theme down the view tree; dependants rebuild when a new scope
// carries a different theme.
struct AppThemeScope {
  AppAccentTheme theme = kDefaultAccentTheme;
  ui::WidgetRef child{};
  ui::Key key{};

  bool UpdateShouldNotify(const AppThemeScope& old) const { return old.theme != theme; }
  // The theme of the nearest scope above `context`, registering a dependency; the default
  // theme when there is none.
  static AppAccentTheme Of(ui::BuildContext& context);
};

// Whether the screens run dark at `context`: the brightness of the toolkit theme above, or
// without one the brightness the current theme runs with (dark without a material).
bool AmbientIsDark(ui::BuildContext& context);

// The palette and tactile theme at `context`.
AppPalette PaletteOf(ui::BuildContext& context);
std::optional<TactileTheme> TactileThemeOf(ui::BuildContext& context);

}  // namespace lumitrove::app
