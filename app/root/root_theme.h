#pragma once

// The theme data every screen runs in, derived from the accent theme for one brightness.

#include "app/design/accent_theme.h"
#include "ui/toolkit/theme.h"

namespace lumitrove::app {

ui::ThemeData BuildRootTheme(AppAccentTheme theme, ui::Brightness brightness);

// The snack bars' background and text colour for the accent theme at that brightness.
ui::Color SnackBarBackground(AppAccentTheme theme, ui::Brightness brightness);
ui::Color SnackBarText(ui::Brightness brightness);

}  // namespace lumitrove::app
