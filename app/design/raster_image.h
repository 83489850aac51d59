#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ui/toolkit/geometry.h"

namespace lumitrove::app {

// A decoded image: a cairo image surface in image pixels.
class RasterImage {
 public:
  // Takes the surface's reference.
  explicit RasterImage(cairo_surface_t* surface) : surface_(surface) {}
  ~RasterImage() { cairo_surface_destroy(surface_); }
  RasterImage(const RasterImage&) = delete;
  RasterImage& operator=(const RasterImage&) = delete;

  cairo_surface_t* surface() const { return surface_; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  ui::Rect bounds() const {
    return {0, 0, static_cast<double>(width()), static_cast<double>(height())};
  }

 private:
  cairo_surface_t* surface_;
};

using ImageRef = std::shared_ptr<const RasterImage>;

// A registration for one image; destroying it removes the listener.
class ImageSubscription {
 public:
  ImageSubscription() = default;
  explicit ImageSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~ImageSubscription() { Cancel(); }
  ImageSubscription(ImageSubscription&& other) noexcept : cancel_(std::move(other.cancel_)) {
    other.cancel_ = nullptr;
  }
  ImageSubscription& operator=(ImageSubscription&& other) noexcept {
    if (this != &other) {
      Cancel();
      cancel_ = std::move(other.cancel_);
      other.cancel_ = nullptr;
    }
    return *this;
  }
  void Cancel() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

// Where the material painters get their images, addressed by asset path ("assets/images/...").
// The listener is called with each image that arrives for the path, possibly at once, inside
// Load, when the image is already decoded.
class ImageLoader {
 public:
  using Listener = std::function<void(ImageRef)>;
  virtual ~ImageLoader() = default;
  virtual ImageSubscription Load(const std::string& asset, Listener listener) = 0;
};

// Decodes PNG files under an asset directory once each and hands them out synchronously. A
// file that cannot be decoded delivers nothing, so the painters keep skipping that image.
class AssetImageLoader : public ImageLoader {
 public:
  explicit AssetImageLoader(std::string asset_dir) : asset_dir_(std::move(asset_dir)) {}
  ImageSubscription Load(const std::string& asset, Listener listener) override;
  // The paths asked for that did not decode, for reports of missing assets.
  const std::map<std::string, int>& failures() const { return failures_; }

 private:
  std::string asset_dir_;
  std::map<std::string, ImageRef> cache_;
  std::map<std::string, int> failures_;
};

}  // namespace lumitrove::app
