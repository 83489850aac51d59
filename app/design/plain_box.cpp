#include "app/design/plain_box.h"

namespace lumitrove::app {

void ImageSlot::Resolve(ImageLoader& loader, const std::string& asset,
                        const std::function<void()>& changed) {
  if (resolved_) return;
  resolved_ = true;
  registering_ = true;
  subscription_ = loader.Load(asset, [this, changed](ImageRef image) {
    image_ = std::move(image);
    if (!registering_ && changed) changed();
  });
  registering_ = false;
}

void ImageSlot::Release() {
  subscription_.Cancel();
  image_.reset();
}

void PlainBoxPainter::paint(cairo_t* cr, const ui::Rect& rect) {
  const paint::RRect shape{rect, box_.radius};
  for (const AppShadow& s : box_.shadows) {
    paint::FillBoxShadow(cr, shape, s.color, s.offset, s.blurRadius, s.spreadRadius);
  }
  if (box_.color) {
    cairo_save(cr);
    cairo_new_path(cr);
    shape.AddTo(cr);
    paint::SetColor(cr, *box_.color);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  if (box_.image) {
    image_.Resolve(loader_, box_.image->asset, on_changed_);
    if (const RasterImage* image = image_.image()) {
      const BoxImage& spec = *box_.image;
      auto draw = [&] {
        if (spec.fit == BoxImage::Fit::nineSlice) {
          paint::DrawNineSlice(cr, image->surface(), spec.scale, spec.centerSlice, rect,
                               spec.quality);
        } else {
          paint::DrawImageRect(cr, image->surface(),
                               paint::CoverSource(image->bounds(), rect.size()), rect,
                               spec.quality);
        }
      };
      cairo_save(cr);
      cairo_new_path(cr);
      shape.AddTo(cr);
      cairo_clip(cr);
      if (spec.modulate) {
        paint::DrawModulated(cr, *spec.modulate, draw);
      } else {
        draw();
      }
      cairo_restore(cr);
    }
  }
  if (box_.border && box_.border->width > 0) {
    cairo_save(cr);
    cairo_new_path(cr);
    shape.Deflate(box_.border->width / 2).AddTo(cr);
    cairo_set_line_width(cr, box_.border->width);
    paint::SetColor(cr, box_.border->color);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

}  // namespace lumitrove::app
