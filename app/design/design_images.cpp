#include "app/design/design_images.h"

#include <algorithm>

namespace lumitrove::app {
namespace {

std::vector<std::string>& Missing() {
  static std::vector<std::string> missing;
  return missing;
}

}  // namespace

void CheckDesignImage(const std::string& asset) {
  // The header is enough to know the file is there; the painters decode the level they draw.
  if (!ui::CachedAssetPixelSize(asset).IsEmpty()) return;
  std::vector<std::string>& missing = Missing();
  if (std::find(missing.begin(), missing.end(), asset) == missing.end()) missing.push_back(asset);
}

ui::ImageSpec DesignImage(std::string asset, ui::BoxFit fit, ui::FilterQuality quality) {
  CheckDesignImage(asset);
  ui::ImageSpec params;
  params.asset = std::move(asset);
  params.fit = fit;
  params.filter_quality = quality;
  return params;
}

std::vector<std::string> MissingDesignImages() { return Missing(); }
void ClearMissingDesignImages() { Missing().clear(); }

}  // namespace lumitrove::app
