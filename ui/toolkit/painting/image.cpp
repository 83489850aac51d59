/*
 * Builds decoded images with their ids, resolves asset paths and gives access to the one image
 * cache of the process. The asset directory, the id counter and the cache's contents live in
 * function-local statics, made on first use and shared by all callers.
 */
#include "ui/toolkit/painting/image.h"

#include <cairo.h>

#include <algorithm>
#include <string>

#include "ui/toolkit/painting/image_cache.h"

namespace lumitrove::ui {

namespace {

// Ids start at 1. The counter has no lock, so images must be constructed by one thread at a time.
uint64_t NextImageId() {
  static uint64_t next_id = 0;
  return ++next_id;
}

}  // namespace

// The size is read from surface_, not from the parameter, which has been moved from by then; this
// relies on surface_ being declared first. A scale of zero or less becomes 1, since logical_size
// divides by it.
RasterImage::RasterImage(SharedSurface surface, double scale)
    : surface_(std::move(surface)),
      width_(cairo_image_surface_get_width(surface_.get())),
      height_(cairo_image_surface_get_height(surface_.get())),
      scale_(scale > 0 ? scale : 1),
      id_(NextImageId()) {}

RasterImage::RasterImage(SharedSurface surface, double scale, int reduction, Size full_size)
    : surface_(std::move(surface)),
      width_(static_cast<int>(full_size.width)),
      height_(static_cast<int>(full_size.height)),
      scale_(scale > 0 ? scale : 1),
      reduction_(std::max(1, reduction)),
      id_(NextImageId()) {}

// Copying skips the constructors that draw a new id, so the view keeps this one.
std::shared_ptr<const RasterImage> RasterImage::WithScale(double scale) const {
  auto view = std::make_shared<RasterImage>(*this);
  view->scale_ = scale > 0 ? scale : 1;
  return view;
}

namespace {

std::string& AssetDirectorySlot() {
  static std::string dir = ".";
  return dir;
}

}  // namespace

// Compares whole segments between slashes: "a/../b" is refused, "a..b/c" passes.
bool IsSafeAssetPath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

void SetAssetDirectory(std::string directory) { AssetDirectorySlot() = std::move(directory); }
const std::string& AssetDirectory() { return AssetDirectorySlot(); }

// "assets/images/x.png" at 2 gives "assets/images/reduced/x-1of2.png"; a name without ".png" keeps
// its full ending before the suffix.
std::string ReducedAssetPath(const std::string& asset_path, int reduction) {
  const size_t slash = asset_path.rfind('/');
  const size_t stem_at = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = asset_path.substr(stem_at);
  if (stem.ends_with(".png")) stem.resize(stem.size() - 4);
  return asset_path.substr(0, stem_at) + "reduced/" + stem + "-1of" + std::to_string(reduction) +
         ".png";
}

ImageCache& ImageCache::Instance() {
  static ImageCache cache;
  return cache;
}

ImageCache::Impl& ImageCache::impl() const {
  static Impl impl;
  return impl;
}

// Entries, order and bytes must be reset together, as entries hold iterators into order and bytes
// is their sum. Waiters in `decoding` stay registered.
void ImageCache::Clear() {
  impl().entries.clear();
  impl().order.clear();
  impl().bytes = 0;
  impl().unreadable.clear();
  impl().levels.clear();
  impl().decoded_files.clear();
}
size_t ImageCache::size_bytes() const { return impl().bytes; }
size_t ImageCache::entry_count() const { return impl().entries.size(); }
const std::vector<std::string>& ImageCache::decoded_files() const { return impl().decoded_files; }

}  // namespace lumitrove::ui
