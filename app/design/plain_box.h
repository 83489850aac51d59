#pragma once

#include <cairo.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/design/cairo_paint.h"
#include "app/design/palette.h"
#include "app/design/raster_image.h"

namespace lumitrove::app {

// One image slot of a painter: resolved once, kept decoded, released on dispose. An image that
// arrives after the registration asks for a repaint; one that is there at once does not.
class ImageSlot {
 public:
  void Resolve(ImageLoader& loader, const std::string& asset, const std::function<void()>& changed);
  const RasterImage* image() const { return image_.get(); }
  bool resolved() const { return resolved_; }
  void Release();

 private:
  bool resolved_ = false;
  bool registering_ = false;
  ImageRef image_;
  ImageSubscription subscription_;
};

// An image inside a plain box: covering the box, or stretched as a nine-slice.
struct BoxImage {
  enum class Fit { cover, nineSlice };
  std::string asset;
  Fit fit = Fit::cover;
  double scale = 1;      // nine-slice: image pixels per logical pixel
  ui::Rect centerSlice;  // nine-slice: the stretchable middle, logical pixels at `scale`
  std::optional<ui::Color> modulate;
  paint::FilterQuality quality = paint::FilterQuality::high;

  static BoxImage Cover(std::string asset) {
    BoxImage image;
    image.asset = std::move(asset);
    return image;
  }
  static BoxImage NineSlice(std::string asset, double scale, ui::Rect center) {
    BoxImage image;
    image.asset = std::move(asset);
    image.fit = Fit::nineSlice;
    image.scale = scale;
    image.centerSlice = center;
    return image;
  }

  friend bool operator==(const BoxImage&, const BoxImage&) = default;
};

struct BoxBorder {
  ui::Color color;
  double width = 1;
  friend bool operator==(const BoxBorder&, const BoxBorder&) = default;
};

// A box decoration of fills, an image, a border, a corner radius and shadows, painted in the
// usual order: shadows, fill, image (clipped to the corners), border.
struct PlainBox {
  std::optional<ui::Color> color;
  std::optional<BoxImage> image;
  std::optional<BoxBorder> border;
  double radius = 0;
  std::vector<AppShadow> shadows;

  friend bool operator==(const PlainBox&, const PlainBox&) = default;
};

class PlainBoxPainter {
 public:
  PlainBoxPainter(PlainBox box, ImageLoader& loader, std::function<void()> on_changed)
      : box_(std::move(box)), loader_(loader), on_changed_(std::move(on_changed)) {}
  void paint(cairo_t* cr, const ui::Rect& rect);
  void dispose() { image_.Release(); }
  const PlainBox& box() const { return box_; }

 private:
  PlainBox box_;
  ImageLoader& loader_;
  std::function<void()> on_changed_;
  ImageSlot image_;
};

}  // namespace lumitrove::app
