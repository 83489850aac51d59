#pragma once

// Images from the application's asset directory: decoding, the cache, and drawing with fits,
// source rectangles, nine-slice centre slices, tints and tiling.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "ui/toolkit/cairo_util.h"
#include "ui/toolkit/painting.h"

namespace lumitrove::ui {

class Canvas;

// A decoded image: premultiplied ARGB pixels and the scale its logical size is measured at
// (an image "loaded at scale 10" is a tenth of its pixel size in logical pixels).
class RasterImage {
 public:
  RasterImage(SharedSurface surface, double scale = 1);
  int width() const { return width_; }
  int height() const { return height_; }
  double scale() const { return scale_; }
  Size logical_size() const { return {width_ / scale_, height_ / scale_}; }
  cairo_surface_t* surface() const { return surface_.get(); }
  const SharedSurface& shared_surface() const { return surface_; }
  // Unique for the life of the process; derived images are cached under it.
  uint64_t id() const { return id_; }

 private:
  SharedSurface surface_{};
  int width_{};
  int height_{};
  double scale_{};
  uint64_t id_{};
};
using ImageRef = std::shared_ptr<const RasterImage>;

// The directory that asset paths such as "assets/images/x.png" are read from.
void SetAssetDirectory(std::string directory);
const std::string& AssetDirectory();

// The decoded asset, from the cache when it was loaded before. Paths are relative to the asset
// directory and may not leave it.
base::Result<ImageRef> LoadAssetImage(const std::string& asset_path, double scale = 1);

// Decoded assets by path and scale, and derived images (tinted, pre-scaled for a size) by what
// they were derived from; bounded by bytes, least recently used first out.
class ImageCache {
 public:
  static ImageCache& Instance();
  void Clear();
  size_t size_bytes() const;
  size_t entry_count() const;
  void set_max_bytes(size_t bytes);

 private:
  friend base::Result<ImageRef> LoadAssetImage(const std::string&, double);
  friend class ImagePainter;
  ImageCache() = default;
  struct Impl;
  Impl& impl() const;
};

// How an image fills a box: the description shared by the Image widget and box decorations.
struct ImageSpec {
  std::string asset{};
  double scale = 1;
  std::optional<BoxFit> fit{};
  Alignment alignment = Alignment::Center();
  // The part of the image to draw, in image pixels.
  std::optional<Rect> source_rect{};
  // Nine-slice: the stretched centre, in logical image pixels (pixels / scale). The four
  // corners outside it keep their size; the edges stretch along one axis.
  std::optional<Rect> center_slice{};
  // A colour blended onto the image: kModulate multiplies, kSrcIn replaces the colour and keeps
  // the image's alpha.
  std::optional<Color> color{};
  BlendMode color_blend = BlendMode::kSrcIn;
  ImageRepeat repeat = ImageRepeat::kNoRepeat;
  double opacity = 1;
  FilterQuality filter_quality = FilterQuality::kMedium;
  friend bool operator==(const ImageSpec&, const ImageSpec&) = default;
};

// The source and destination rectangles of a fit: `input` (source size) into `output`.
struct FittedSizes {
  Size source{};
  Size destination{};
};
FittedSizes ApplyBoxFit(BoxFit fit, Size input, Size output);

// Draws `image` into `dest` as `params` says.
void PaintImage(Canvas& canvas, const Rect& dest, const RasterImage& image,
                const ImageSpec& params);

}  // namespace lumitrove::ui
