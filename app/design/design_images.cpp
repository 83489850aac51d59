#include "app/design/design_images.h"

#include <algorithm>

namespace lumitrove::app {
namespace {

std::vector<std::string>& Missing() {
  static std::vector<std::string> missing;
  return missing;
}

}  // namespace

ui::ImageRef LoadDesignImage(const std::string& asset, double scale) {
  auto image = ui::LoadAssetImage(asset, scale);
  if (image.ok()) return *image;
  std::vector<std::string>& missing = Missing();
  if (std::find(missing.begin(), missing.end(), asset) == missing.end()) missing.push_back(asset);
  return nullptr;
}

ui::ImageSpec DesignImage(std::string asset, ui::BoxFit fit, ui::FilterQuality quality) {
  LoadDesignImage(asset);
  ui::ImageSpec params;
  params.asset = std::move(asset);
  params.fit = fit;
  params.filter_quality = quality;
  return params;
}

std::vector<std::string> MissingDesignImages() { return Missing(); }
void ClearMissingDesignImages() { Missing().clear(); }

}  // namespace lumitrove::app
