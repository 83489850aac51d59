#pragma once

// The toolkit themes the application runs in for an accent theme: what the root gives the
// window, and what the screens' pictures and benchmarks are drawn under.

#include "app/design/accent_theme.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {

struct AppToolkitThemes {
  ui::ThemeData light;
  ui::ThemeData dark;
  // Which of the two the window shows: the brightness the accent theme runs with.
  ui::ThemeMode mode = ui::ThemeMode::kDark;
};

// Both brightnesses of `theme`, each with the application's snack-bar look and, for a material
// theme, the material registered as what TactileThemeOf reads.
const AppToolkitThemes& ToolkitThemesFor(AppAccentTheme theme);

}  // namespace lumitrove::app
