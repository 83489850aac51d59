/*
 * Loads the design assets through a static that is initialised once, on the first themed page or
 * direct call, and wraps a page in its theme scope and an app.
 */
#include "app/screens/state_assets.h"

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "ui/toolkit/app.h"
#include "ui/toolkit/image.h"

namespace lumitrove::app {

void UseDesignAssets() {
  static const bool kLoaded = [] {
    ui::SetAssetDirectory(LUMITROVE_SCREENS_ASSET_DIR);
    return LoadFontMapping(LUMITROVE_SCREENS_ASSET_DIR);
  }();
  (void)kLoaded;
}

ui::WidgetRef ThemedPage(AppAccentTheme theme, ui::WidgetRef page) {
  // Comes before the page is wrapped, so fonts and images are in place when it is built.
  UseDesignAssets();
  return AppThemeScope{.theme = theme,
                       .child = ui::App{.home = [page](ui::BuildContext&) { return page; }}};
}

}  // namespace lumitrove::app
