#pragma once

// Images from the application's asset directory: decoding, the cache, and drawing with fits,
// source rectangles, nine-slice centre slices, tints and tiling.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ui/toolkit/painting/cairo_util.h"
#include "ui/toolkit/painting/painting.h"

namespace lumitrove::ui {

class Canvas;

// A decoded image: premultiplied ARGB pixels and the scale its logical size is measured at
// (an image "loaded at scale 10" is a tenth of its pixel size in logical pixels).
//
// The pixels may be a reduced level of the asset: the full image reduced `reduction` times in
// each direction. Its size, and every rectangle measured in it (source rectangles, nine-slice
// centres), stay the full image's; drawing maps them onto the pixels held.
class RasterImage {
 public:
  RasterImage(SharedSurface surface, double scale = 1);
  // A reduced level of an image of `full_size` pixels.
  RasterImage(SharedSurface surface, double scale, int reduction, Size full_size);
  // The full image's size in pixels.
  int width() const { return width_; }
  int height() const { return height_; }
  double scale() const { return scale_; }
  int reduction() const { return reduction_; }
  Size logical_size() const { return {width_ / scale_, height_ / scale_}; }
  cairo_surface_t* surface() const { return surface_.get(); }
  // The same pixels measured at another scale; it keeps the id.
  std::shared_ptr<const RasterImage> WithScale(double scale) const;
  // Names the pixels: unique for the life of the process, shared by the scales of one decode;
  // derived images are cached under it.
  uint64_t id() const { return id_; }

 private:
  SharedSurface surface_{};
  int width_{};
  int height_{};
  double scale_{};
  int reduction_ = 1;
  uint64_t id_{};
};
using ImageRef = std::shared_ptr<const RasterImage>;

// The directory that asset paths such as "assets/images/x.png" are read from.
void SetAssetDirectory(std::string directory);
const std::string& AssetDirectory();

// An asset may ship reduced levels beside it, "reduced/<stem>-1of<k>.png" in its directory for
// k = 2, 4, 8: the full image reduced k times. This is the path of level k.
std::string ReducedAssetPath(const std::string& asset_path, int reduction);

// The decoded asset, from the cache when it was loaded before, else decoded on the calling
// thread. Paths are relative to the asset directory and may not leave it. `max_reduction` is
// how many times fewer pixels than the full image the drawing needs (see ImageReduction): the
// smallest level that has enough, or lacks a fifth at most, is decoded, or one already decoded
// with more.
base::Result<ImageRef> LoadAssetImage(const std::string& asset_path, double scale = 1,
                                      double max_reduction = 1);

// Where the images that render objects and painters ask for through an ImageRequester are
// decoded. By default on the thread that draws, so that a frame shows every image it asks for:
// what the test driver and the screen renderer rely on. A window on the GLib main loop turns
// background decoding on: assets are decoded on threads of the toolkit's, so no frame waits for
// one; a frame that asks for an image not decoded yet draws without it, and the requester hears
// on the main loop when it is there.
void SetBackgroundImageDecoding(bool enabled);
bool BackgroundImageDecoding();

// An asset's size in pixels as its PNG header gives it, read without decoding the image; none
// when the file cannot be read as one.
std::optional<Size> AssetPixelSize(const std::string& asset_path);
// The same, read once and then remembered with the cache (until it is cleared); empty when the
// file cannot be read as a PNG.
Size CachedAssetPixelSize(const std::string& asset_path);

// The assets one render object or painter draws. `on_ready` runs on the main loop, once, for
// every asset that Get found still being decoded, when that decode has ended (Get then gives the
// image, or null for good when it could not be read). It is never run inside Get, nor after the
// requester has gone.
class ImageRequester {
 public:
  explicit ImageRequester(std::function<void()> on_ready = {});
  ImageRequester(const ImageRequester&) = delete;
  ImageRequester& operator=(const ImageRequester&) = delete;

  // The decoded asset (the level `max_reduction` allows, as LoadAssetImage chooses it); null
  // while it is being decoded in the background, or when it cannot be read.
  ImageRef Get(const std::string& asset_path, double scale = 1, double max_reduction = 1);

 private:
  std::function<void()> on_ready_;
  // Expires with the requester; a decode that ends later finds nobody to tell.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Decoded assets by path and level, and derived images (tinted, pre-scaled for a size) by what
// they were derived from; bounded by bytes, least recently used first out.
class ImageCache {
 public:
  static ImageCache& Instance();
  void Clear();
  size_t size_bytes() const;
  size_t entry_count() const;
  // The files decoded since the start or the last clear, in order, as asset paths (the latest
  // 256).
  const std::vector<std::string>& decoded_files() const;

 private:
  friend base::Result<ImageRef> LoadAssetImage(const std::string&, double, double);
  friend class ImageRequester;
  friend struct AssetDecodes;
  friend class ImagePainter;
  friend Size CachedAssetPixelSize(const std::string&);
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

// How many times fewer pixels than the full image (of `pixel_size` pixels) drawing it into
// `dest` on `canvas` as `params` says needs: the image's pixels per device pixel in the piece
// that is shrunk least; at least 1.
double ImageReduction(const Canvas& canvas, const Rect& dest, Size pixel_size,
                      const ImageSpec& params);

// Draws `image` into `dest` as `params` says.
void PaintImage(Canvas& canvas, const Rect& dest, const RasterImage& image,
                const ImageSpec& params);

}  // namespace lumitrove::ui
