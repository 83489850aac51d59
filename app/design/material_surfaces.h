#pragma once

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/design/cairo_paint.h"
#include "app/design/plain_box.h"
#include "app/design/raster_image.h"
#include "app/design/tactile_theme.h"

// The box decorations of the image-based materials and the painters they create. A painter
// loads its images through an ImageLoader once, keeps them decoded and draws them into the box
// it is given; it asks for a repaint (on_changed) when an image arrives later.
namespace lumitrove::app {

class SurfaceBoxPainter {
 public:
  virtual ~SurfaceBoxPainter() = default;
  // Paints into the box at `offset`; without a size nothing can be drawn.
  virtual void paint(cairo_t* cr, ui::Offset offset, std::optional<ui::Size> size) = 0;
  virtual void dispose() = 0;
};

class SurfaceDecoration {
 public:
  virtual ~SurfaceDecoration() = default;
  virtual std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const = 0;
  // The shape the decorated box clips its content to, when the decoration has one.
  virtual std::optional<paint::RRect> getClipPath(const ui::Rect&) const { return std::nullopt; }
};

// A plain box (the satin surfaces).
class PlainBoxDecoration : public SurfaceDecoration {
 public:
  explicit PlainBoxDecoration(PlainBox box) : box_(std::move(box)) {}
  const PlainBox& box() const { return box_; }
  std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const override;

 private:
  PlainBox box_;
};

// A measured rectangle of a sprite stretched over the whole box, never clipped to corners.
class CrystalRasterDecoration : public SurfaceDecoration {
 public:
  CrystalRasterDecoration(std::string assetPath, ui::Rect sourceRect)
      : assetPath_(std::move(assetPath)), sourceRect_(sourceRect) {}
  const std::string& assetPath() const { return assetPath_; }
  const ui::Rect& sourceRect() const { return sourceRect_; }
  std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const override;

 private:
  std::string assetPath_;
  ui::Rect sourceRect_;
};

// The lavender cushion framed by the nine-slice crystal frame.
class CrystalPanelDecoration : public SurfaceDecoration {
 public:
  explicit CrystalPanelDecoration(double radius) : radius_(radius) {}
  double radius() const { return radius_; }
  std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const override;

 private:
  double radius_;
};

// A plush sprite chosen by role and shape over a soft shadow.
class FluffySurfaceDecoration : public SurfaceDecoration {
 public:
  FluffySurfaceDecoration(double radius, CrystalSurfaceRole role, bool selected)
      : radius_(radius), role_(role), selected_(selected) {}
  double radius() const { return radius_; }
  CrystalSurfaceRole role() const { return role_; }
  bool selected() const { return selected_; }
  std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const override;

 private:
  double radius_;
  CrystalSurfaceRole role_;
  bool selected_;
};

// The plush subscription card: a pale fill tiled with a fluffy texture.
class FluffySubscriptionDecoration : public SurfaceDecoration {
 public:
  static constexpr double kRadius = 22;
  double radius() const { return kRadius; }
  std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const override;
  std::optional<paint::RRect> getClipPath(const ui::Rect& rect) const override {
    return paint::RRect{rect, kRadius};
  }
};

// Nature, paper and leather surfaces: a cropped sprite with shadows, tints, rims and stitching.
class PreviewMaterialDecoration : public SurfaceDecoration {
 public:
  PreviewMaterialDecoration(TactileTheme theme, CrystalSurfaceRole role, double radius,
                            bool selected, int variant)
      : theme_(theme), role_(role), radius_(radius), selected_(selected), variant_(variant) {}
  const TactileTheme& theme() const { return theme_; }
  CrystalSurfaceRole role() const { return role_; }
  double radius() const { return radius_; }
  bool selected() const { return selected_; }
  int variant() const { return variant_; }
  std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const override;
  std::optional<paint::RRect> getClipPath(const ui::Rect& rect) const override {
    return paint::RRect{rect, radius_};
  }

 private:
  TactileTheme theme_;
  CrystalSurfaceRole role_;
  double radius_;
  bool selected_;
  int variant_;
};

// The power button body of nature, paper and leather: their power sprite's rectangle.
class PreviewPowerDecoration : public SurfaceDecoration {
 public:
  explicit PreviewPowerDecoration(TactileTheme theme) : theme_(theme) {}
  const TactileTheme& theme() const { return theme_; }
  // The raster decoration the painter is made from.
  CrystalRasterDecoration raster() const;
  std::unique_ptr<SurfaceBoxPainter> createBoxPainter(
      ImageLoader& loader, std::function<void()> onChanged) const override;

 private:
  TactileTheme theme_;
};

// The surface factory of the material themes, and the subscription card's surface.
std::unique_ptr<SurfaceDecoration> surface(const TactileTheme& theme, double radius = 18,
                                           CrystalSurfaceRole role = CrystalSurfaceRole::panel,
                                           bool selected = false, int variant = 0);
std::unique_ptr<SurfaceDecoration> subscriptionSurface(const TactileTheme& theme);

// The choices the painters make, exposed so they can be checked without pixels.

// The crystal sprite and rectangle of a non-panel role.
struct SpriteChoice {
  std::string_view name;
  ui::Rect rect;
};
SpriteChoice CrystalSpriteFor(CrystalSurfaceRole role, bool selected, int variant);

// The plush sprite for a role (a panel picks by its box's aspect ratio), and the rectangle that
// is drawn (tiles lose their bottom strip).
std::string_view FluffySpriteFor(CrystalSurfaceRole role, bool selected, ui::Size box);
ui::Rect FluffySpriteSource(std::string_view sprite);
bool IsFluffyTile(std::string_view sprite);

// The nature, paper or leather sprite for a role.
std::string_view PreviewSpriteFor(TactileMaterial material, CrystalSurfaceRole role, bool selected,
                                  int variant);
// The part of the sprite drawn onto a box: panels and every paper sprite are cropped to their
// middle and cover-fitted; the others are stretched whole.
ui::Rect PreviewSpriteSource(std::string_view sprite, ui::Size box);

// The geometry of a crystal panel of a given size.
struct CrystalPanelGeometry {
  double radius;       // of the outer clip
  double frameScale;   // k: the frame image's scale
  ui::Rect frame;      // where the frame is painted, relative to the box origin
  double inset;        // f: how much of the frame shows
  double innerRadius;  // of the cushion painted again inside the frame
};
CrystalPanelGeometry CrystalPanelGeometryFor(ui::Size box, double radius);

}  // namespace lumitrove::app
