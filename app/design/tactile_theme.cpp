#include "app/design/tactile_theme.h"

namespace lumitrove::app {

std::string ImageAsset(std::string_view name) {
  std::string path(kImageAssetPrefix);
  path.append(name);
  path.append(".png");
  return path;
}

std::string_view TactileTheme::stem() const {
  switch (material_) {
    case TactileMaterial::plush:
      return "lavender";
    case TactileMaterial::satin:
      return "rose";
    case TactileMaterial::crystal:
      return "crystal";
    case TactileMaterial::nature:
      return "nature";
    case TactileMaterial::paper:
      return "paper";
    case TactileMaterial::leather:
      return "leather";
  }
  return "lavender";
}

std::string TactileTheme::backgroundAsset() const {
  // Crystal sits on the lavender page; it has no background of its own.
  const std::string_view page = material_ == TactileMaterial::crystal ? "lavender" : stem();
  return ImageAsset(std::string(page) + "-background");
}

std::string TactileTheme::powerAsset() const {
  if (material_ == TactileMaterial::plush) return ImageAsset("lavender-fluffy-power");
  return ImageAsset(std::string(stem()) + "-power");
}

}  // namespace lumitrove::app
