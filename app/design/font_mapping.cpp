/*
 * Joins directory and relative path, then reduces the toolkit's load status to a bool.
 */
#include "app/design/font_mapping.h"

#include "ui/toolkit/text/text.h"

namespace lumitrove::app {

bool LoadFontMapping(const std::string& asset_dir) {
  return ui::LoadApplicationFontConfig(asset_dir + "/" + kFontMappingAsset).ok();
}

}  // namespace lumitrove::app
