#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/design/tactile_theme.h"
#include "ui/toolkit/painting/decoration.h"

// The box decorations of the image-based materials and the painters they create. A painter
// resolves each of its images once, keeps it, and draws it into the box it is given.
namespace lumitrove::app {

// A measured rectangle of a sprite stretched over the whole box, never clipped to corners.
class CrystalRasterDecoration : public ui::Decoration {
 public:
  CrystalRasterDecoration(std::string asset_path, ui::Rect source_rect)
      : asset_path_(std::move(asset_path)), source_rect_(source_rect) {}
  const std::string& AssetPath() const { return asset_path_; }
  const ui::Rect& SourceRect() const { return source_rect_; }
  std::unique_ptr<ui::BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const override;
  bool Equals(const ui::Decoration& other) const override;

 private:
  std::string asset_path_;
  ui::Rect source_rect_;
};

// The lavender cushion framed by the nine-slice crystal frame.
class CrystalPanelDecoration : public ui::Decoration {
 public:
  explicit CrystalPanelDecoration(double radius) : radius_(radius) {}
  double radius() const { return radius_; }
  std::unique_ptr<ui::BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const override;
  bool Equals(const ui::Decoration& other) const override;

 private:
  double radius_;
};

// A plush sprite chosen by role and shape over a soft shadow.
class FluffySurfaceDecoration : public ui::Decoration {
 public:
  FluffySurfaceDecoration(double radius, CrystalSurfaceRole role, bool selected)
      : radius_(radius), role_(role), selected_(selected) {}
  double radius() const { return radius_; }
  CrystalSurfaceRole role() const { return role_; }
  bool selected() const { return selected_; }
  std::unique_ptr<ui::BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const override;
  bool Equals(const ui::Decoration& other) const override;
  ui::EdgeInsets PaintOutset() const override;

 private:
  double radius_;
  CrystalSurfaceRole role_;
  bool selected_;
};

// The plush subscription card: a pale fill tiled with a fluffy texture.
class FluffySubscriptionDecoration : public ui::Decoration {
 public:
  static constexpr double kRadius = 22;
  double radius() const { return kRadius; }
  std::unique_ptr<ui::BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const override;
  std::optional<ui::Path> ClipPath(const ui::Rect& rect) const override;
  bool Equals(const ui::Decoration& other) const override;
  ui::EdgeInsets PaintOutset() const override;
};

// Nature, paper and leather surfaces: a cropped sprite with shadows, tints, rims and stitching.
class PreviewMaterialDecoration : public ui::Decoration {
 public:
  PreviewMaterialDecoration(TactileTheme theme, CrystalSurfaceRole role, double radius,
                            bool selected, int variant)
      : theme_(theme), role_(role), radius_(radius), selected_(selected), variant_(variant) {}
  const TactileTheme& theme() const { return theme_; }
  CrystalSurfaceRole role() const { return role_; }
  double radius() const { return radius_; }
  bool selected() const { return selected_; }
  int variant() const { return variant_; }
  std::unique_ptr<ui::BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const override;
  std::optional<ui::Path> ClipPath(const ui::Rect& rect) const override;
  bool Equals(const ui::Decoration& other) const override;
  ui::EdgeInsets PaintOutset() const override;

 private:
  TactileTheme theme_;
  CrystalSurfaceRole role_;
  double radius_;
  bool selected_;
  int variant_;
};

// The power button body of nature, paper and leather: their power sprite's rectangle.
class PreviewPowerDecoration : public ui::Decoration {
 public:
  explicit PreviewPowerDecoration(TactileTheme theme) : theme_(theme) {}
  const TactileTheme& theme() const { return theme_; }
  // The raster decoration the painter is made from.
  CrystalRasterDecoration raster() const;
  std::unique_ptr<ui::BoxPainter> CreateBoxPainter(std::function<void()> on_changed) const override;
  bool Equals(const ui::Decoration& other) const override;

 private:
  TactileTheme theme_;
};

// A shared decoration of type T.
template <typename T, typename... Args>
ui::DecorationRef MakeDecoration(Args&&... args) {
  return ui::DecorationRef(std::shared_ptr<const ui::Decoration>(
      std::make_shared<const T>(std::forward<Args>(args)...)));
}

// The surface factory of the material themes, and the subscription card's surface.
ui::DecorationRef Surface(const TactileTheme& theme, double radius = 18,
                          CrystalSurfaceRole role = CrystalSurfaceRole::kPanel,
                          bool selected = false, int variant = 0);
ui::DecorationRef SubscriptionSurface(const TactileTheme& theme);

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

// The largest rectangle of `source`'s centre with the aspect ratio of `box`.
ui::Rect CoverSource(const ui::Rect& source, ui::Size box);

// The geometry of a crystal panel of a given size.
struct CrystalPanelGeometry {
  double radius;        // of the outer clip
  double frame_scale;   // k: the frame image's scale
  ui::Rect frame;       // where the frame is painted, relative to the box origin
  double inset;         // f: how much of the frame shows
  double inner_radius;  // of the cushion painted again inside the frame
};
CrystalPanelGeometry CrystalPanelGeometryFor(ui::Size box, double radius);

}  // namespace lumitrove::app
