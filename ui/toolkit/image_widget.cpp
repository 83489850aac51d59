#include "ui/toolkit/image_widget.h"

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
  set_size(c.ConstrainKeepingAspect(natural));
}

void RenderImage::Paint(PaintContext& context, Offset offset) {
  if (!image_) return;
  PaintImage(context.canvas(), Rect::FromOriginSize(offset, size()), *image_, spec_);
}

}  // namespace lumitrove::ui
