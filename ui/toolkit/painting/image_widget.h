#pragma once

#include <optional>

#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::ui {

class RenderImage final : public RenderObject {
 public:
  RenderImage();
  void Set(const ImageSpec& params, std::optional<double> width, std::optional<double> height);
  void Paint(PaintContext& context, Offset offset) override;
  // The decoded image (at the level last painted), null until painted or while it cannot be read.
  const RasterImage* image() const { return image_.get(); }

 protected:
  void PerformLayout() override;

 private:
  ImageSpec spec_{};
  std::optional<double> width_{}, height_{};
  ImageRef image_{};
  // The image's size in pixels, known from its file before it is decoded; empty when it
  // cannot be read.
  Size pixel_size_{};
  bool loaded_ = false;
  ImageRequester images_;
};

// An asset image: `params.asset` under the asset directory, drawn with the params's fit, source
// rectangle, nine-slice centre, tint and repeat. Without width and height it takes the image's
// logical size within the constraints (keeping its aspect ratio), known from the file's header
// before the image is decoded.
struct Image {
  ImageSpec params{};
  std::optional<double> width{};
  std::optional<double> height{};
  Key key{};
  using RenderType = RenderImage;
  void UpdateRenderObject(BuildContext&, RenderImage& r) const { r.Set(params, width, height); }
};

}  // namespace lumitrove::ui
