#include "app/screens/state_assets.h"

#include "app/design/font_mapping.h"
#include "ui/toolkit/image.h"

namespace lumitrove::app {

void UseDesignAssets() {
  static const bool loaded = [] {
    ui::SetAssetDirectory(LUMITROVE_SCREENS_ASSET_DIR);
    return LoadFontMapping(LUMITROVE_SCREENS_ASSET_DIR);
  }();
  (void)loaded;
}

}  // namespace lumitrove::app
