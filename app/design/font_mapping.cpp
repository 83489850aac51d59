#include "app/design/font_mapping.h"

#include <fontconfig/fontconfig.h>

namespace lumitrove::app {

bool LoadFontMapping(const std::string& asset_dir) {
  const std::string path = asset_dir + "/" + kFontMappingAsset;
  FcConfig* config = FcConfigGetCurrent();
  if (config == nullptr) return false;
  return FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue) ==
         FcTrue;
}

}  // namespace lumitrove::app
