#include "app/design/raster_image.h"

namespace lumitrove::app {

ImageSubscription AssetImageLoader::Load(const std::string& asset, Listener listener) {
  auto it = cache_.find(asset);
  if (it == cache_.end()) {
    cairo_surface_t* surface =
        cairo_image_surface_create_from_png((asset_dir_ + "/" + asset).c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      ++failures_[asset];
      return {};
    }
    it = cache_.emplace(asset, std::make_shared<RasterImage>(surface)).first;
  }
  listener(it->second);
  return {};
}

}  // namespace lumitrove::app
