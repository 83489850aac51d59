#include "ui/toolkit/painting/image_widget.h"

namespace lumitrove::ui {

// The pixels only change what is painted; the size came from the file's header.
RenderImage::RenderImage() : images_([this] { MarkNeedsPaint(); }) {}

void RenderImage::Set(const ImageSpec& params, std::optional<double> width,
                      std::optional<double> height) {
  if (!(params.asset == spec_.asset) || params.scale != spec_.scale) {
    loaded_ = false;
    image_.reset();
    MarkNeedsLayout();
  }
  if (!(params == spec_)) MarkNeedsPaint();
  spec_ = params;
  SetLayoutField(width_, width);
  SetLayoutField(height_, height);
}

void RenderImage::PerformLayout() {
  if (!loaded_) {
    loaded_ = true;
    pixel_size_ = AssetPixelSize(spec_.asset).value_or(Size{});
  }
  const BoxConstraints c = constraints().Tighten(width_, height_);
  const double scale = spec_.scale > 0 ? spec_.scale : 1;
  Size natural{pixel_size_.width / scale, pixel_size_.height / scale};
  if (!pixel_size_.IsEmpty() && spec_.source_rect) {
    natural = {spec_.source_rect->width() / scale, spec_.source_rect->height() / scale};
  }
  set_size(c.ConstrainKeepingAspect(natural));
}

void RenderImage::Paint(PaintContext& context, Offset offset) {
  if (pixel_size_.IsEmpty()) return;
  const Rect dest = Rect::FromOriginSize(offset, size());
  // Decoded at the level this box needs; a finer one held already serves as well.
  const double reduction = ImageReduction(context.canvas(), dest, pixel_size_, spec_);
  if (!image_ || image_->reduction() > reduction) {
    if (ImageRef image = images_.Get(spec_.asset, spec_.scale, reduction))
      image_ = std::move(image);
  }
  if (image_) PaintImage(context.canvas(), dest, *image_, spec_);
}

}  // namespace lumitrove::ui
