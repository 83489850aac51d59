/*
 * Builds the image paths of a material from a single stem, with ImageAsset adding the directory
 * and the extension. Two names depart from the stem pattern: crystal borrows the lavender
 * background and plush has a power button name of its own.
 */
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
    case TactileMaterial::kPlush:
      return "lavender";
    case TactileMaterial::kSatin:
      return "rose";
    case TactileMaterial::kCrystal:
      return "crystal";
    case TactileMaterial::kNature:
      return "nature";
    case TactileMaterial::kPaper:
      return "paper";
    case TactileMaterial::kLeather:
      return "leather";
  }
  // Reached only by a value outside the cases above, which then gets the plush stem.
  return "lavender";
}

std::string TactileTheme::BackgroundAsset() const {
  // Crystal sits on the lavender page; it has no background of its own.
  const std::string_view page = material_ == TactileMaterial::kCrystal ? "lavender" : stem();
  return ImageAsset(std::string(page) + "-background");
}

std::string TactileTheme::PowerAsset() const {
  // The other materials follow the pattern, for example rose to assets/images/rose-power.png.
  if (material_ == TactileMaterial::kPlush) return ImageAsset("lavender-fluffy-power");
  return ImageAsset(std::string(stem()) + "-power");
}

}  // namespace lumitrove::app
