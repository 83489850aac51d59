#include "ui/toolkit/image_widget.h"

#include <algorithm>

namespace lumitrove::ui {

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
    auto result = LoadAssetImage(spec_.asset, spec_.scale);
    image_ = result.ok() ? *result : nullptr;
  }
  const BoxConstraints c = constraints().Tighten(width_, height_);
  Size natural = image_ ? image_->logical_size() : Size{};
  if (image_ && spec_.source_rect) {
    natural = {spec_.source_rect->width() / image_->scale(),
               spec_.source_rect->height() / image_->scale()};
  }
  if (c.IsTight() || natural.IsEmpty()) {
    set_size(c.Constrain(natural));
    return;
  }
  // The natural size, shrunk or grown to the limits with its aspect ratio kept.
  const double ratio = natural.width / natural.height;
  double w = natural.width, h = natural.height;
  if (w > c.max_width) {
    w = c.max_width;
    h = w / ratio;
  }
  if (h > c.max_height) {
    h = c.max_height;
    w = h * ratio;
  }
  if (w < c.min_width) {
    w = c.min_width;
    h = w / ratio;
  }
  if (h < c.min_height) {
    h = c.min_height;
    w = h * ratio;
  }
  set_size(c.Constrain({w, h}));
}

void RenderImage::Paint(PaintContext& context, Offset offset) {
  if (!image_) return;
  PaintImage(context.canvas(), Rect::FromOriginSize(offset, size()), *image_, spec_);
}

}  // namespace lumitrove::ui
