/*
 * Sizes an image box from the asset's pixel size, which can be known before the pixels are, and
 * paints the pixels once the callback given to images_ has fetched them.
 */
#include "ui/toolkit/image_widget.h"

namespace lumitrove::ui {

RenderImage::RenderImage()
    : images_([this] {
        // The size came from the file's header; the pixels only change what is painted.
        image_ = images_.Get(spec_.asset, spec_.scale);
        MarkNeedsPaint();
      }) {}

void RenderImage::Set(const ImageSpec& params, std::optional<double> width,
                      std::optional<double> height) {
  if (!(params.asset == spec_.asset) || params.scale != spec_.scale) {
    loaded_ = false;
    image_.reset();
    MarkNeedsLayout();
  }
  // Must compare before the next line overwrites the old spec.
  if (!(params == spec_)) MarkNeedsPaint();
  spec_ = params;
  SetLayoutField(width_, width);
  SetLayoutField(height_, height);
}

void RenderImage::PerformLayout() {
  if (!loaded_) {
    // Set whatever Get returns, so later layouts do not ask again; the callback above brings late
    // pixels.
    loaded_ = true;
    image_ = images_.Get(spec_.asset, spec_.scale);
    pixel_size_ = image_ ? Size{double(image_->width()), double(image_->height())}
                         : AssetPixelSize(spec_.asset).value_or(Size{});
  }
  const BoxConstraints c = constraints().Tighten(width_, height_);
  const double scale = spec_.scale > 0 ? spec_.scale : 1;
  Size natural{pixel_size_.width / scale, pixel_size_.height / scale};
  if (!pixel_size_.IsEmpty() && spec_.source_rect) {
    // A 500 by 300 source_rect at scale 2 gives a natural size of 250 by 150.
    natural = {spec_.source_rect->width() / scale, spec_.source_rect->height() / scale};
  }
  set_size(c.ConstrainKeepingAspect(natural));
}

void RenderImage::Paint(PaintContext& context, Offset offset) {
  if (!image_) return;
  PaintImage(context.canvas(), Rect::FromOriginSize(offset, size()), *image_, spec_);
}

}  // namespace lumitrove::ui
