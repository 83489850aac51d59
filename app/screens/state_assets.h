#pragma once

// The screen states the rendering tool and the view tests draw share one set-up.

#include "app/design/accent_theme.h"
#include "ui/toolkit/framework.h"
#include "ui/toolkit/geometry.h"

namespace lumitrove::app {

// The window a whole page is drawn in.
inline constexpr ui::Size kPageWindow{460, 900};

// Loads the design system's images and fonts once, before the first state is built.
void UseDesignAssets();

// A page as the application shows it in the theme: inside the theme's scope and an app.
ui::WidgetRef ThemedPage(AppAccentTheme theme, ui::WidgetRef page);

}  // namespace lumitrove::app
