#include "app/design/design_images.h"

#include <algorithm>
#include <map>
#include <memory>

namespace lumitrove::app {
namespace {

std::vector<std::string>& Missing() {
  static std::vector<std::string> missing;
  return missing;
}

void NoteMissing(const std::string& asset) {
  std::vector<std::string>& missing = Missing();
  if (std::find(missing.begin(), missing.end(), asset) == missing.end()) missing.push_back(asset);
}

// One requester per checked asset, for as long as the process runs: when the image was still
// being decoded, its end tells whether it loaded.
ui::ImageRequester& CheckerFor(const std::string& asset) {
  static auto* checkers = new std::map<std::string, std::unique_ptr<ui::ImageRequester>>;
  std::unique_ptr<ui::ImageRequester>& checker = (*checkers)[asset];
  if (!checker) {
    checker = std::make_unique<ui::ImageRequester>([asset] {
      if (!CheckerFor(asset).Get(asset)) NoteMissing(asset);
    });
  }
  return *checker;
}

}  // namespace

void CheckDesignImage(const std::string& asset, double scale) {
  if (!ui::BackgroundImageDecoding()) {
    if (!ui::LoadAssetImage(asset, scale).ok()) NoteMissing(asset);
    return;
  }
  // Null here means only that it is not decoded yet; the requester hears how it ended.
  (void)CheckerFor(asset).Get(asset, scale);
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
