#include "app/design/material_surfaces.h"

#include <algorithm>
#include <cmath>

#include "app/design/material_sprites.h"

namespace lumitrove::app {
namespace {

using ui::Color;
using Role = CrystalSurfaceRole;

constexpr Color kWhite(0xFFFFFFFF);
constexpr Color kBlack(0xFF000000);

ui::Rect BoxAt(ui::Offset offset, ui::Size size) { return ui::Rect::FromOriginSize(offset, size); }

bool Drawable(std::optional<ui::Size> size) { return size && size->width > 0 && size->height > 0; }

class PlainSurfacePainter : public SurfaceBoxPainter {
 public:
  PlainSurfacePainter(PlainBox box, ImageLoader& loader, std::function<void()> on_changed)
      : box_(std::move(box), loader, std::move(on_changed)) {}
  void paint(cairo_t* cr, ui::Offset offset, std::optional<ui::Size> size) override {
    if (size) box_.paint(cr, BoxAt(offset, *size));
  }
  void dispose() override { box_.dispose(); }

 private:
  PlainBoxPainter box_;
};

class CrystalRasterPainter : public SurfaceBoxPainter {
 public:
  CrystalRasterPainter(std::string asset, ui::Rect source, ImageLoader& loader,
                       std::function<void()> on_changed)
      : asset_(std::move(asset)), source_(source), loader_(loader), on_changed_(on_changed) {}
  void paint(cairo_t* cr, ui::Offset offset, std::optional<ui::Size> size) override {
    image_.Resolve(loader_, asset_, on_changed_);
    if (!size || !image_.image()) return;
    paint::DrawImageRect(cr, image_.image()->surface(), source_, BoxAt(offset, *size));
  }
  void dispose() override { image_.Release(); }

 private:
  std::string asset_;
  ui::Rect source_;
  ImageLoader& loader_;
  std::function<void()> on_changed_;
  ImageSlot image_;
};

class FluffySubscriptionPainter : public SurfaceBoxPainter {
 public:
  FluffySubscriptionPainter(ImageLoader& loader, std::function<void()> on_changed)
      : base_(PlainBox{Color(0xFFF2E9FA),
                       std::nullopt,
                       BoxBorder{kWhite.WithOpacity(0.78), 1.2},
                       FluffySubscriptionDecoration::kRadius,
                       {AppShadow{Color(0x245D427E), {0, 5}, 16, 0}}},
              loader, on_changed),
        loader_(loader),
        on_changed_(std::move(on_changed)) {}

  void paint(cairo_t* cr, ui::Offset offset, std::optional<ui::Size> size) override {
    if (size) base_.paint(cr, BoxAt(offset, *size));
    texture_.Resolve(loader_, ImageAsset("lavender-fluffy-tile"), on_changed_);
    if (!Drawable(size) || !texture_.image()) return;
    const ui::Rect d = BoxAt(offset, *size).Inflate(-1.2);
    constexpr double kCellWidth = 120, kCellHeight = 100;
    cairo_save(cr);
    cairo_new_path(cr);
    paint::RoundedRect(cr, d, 20.8);
    cairo_clip(cr);
    for (double top = d.top; top < d.bottom; top += kCellHeight) {
      for (double left = d.left; left < d.right; left += kCellWidth) {
        paint::DrawImageRect(cr, texture_.image()->surface(), kFluffySubscriptionTexture,
                             ui::Rect::FromLTWH(left, top, kCellWidth, kCellHeight),
                             paint::FilterQuality::medium, Color(0x7AFFFFFF).opacity());
      }
    }
    cairo_restore(cr);
  }
  void dispose() override {
    base_.dispose();
    texture_.Release();
  }

 private:
  PlainBoxPainter base_;
  ImageLoader& loader_;
  std::function<void()> on_changed_;
  ImageSlot texture_;
};

class CrystalPanelPainter : public SurfaceBoxPainter {
 public:
  CrystalPanelPainter(double radius, ImageLoader& loader, std::function<void()> on_changed)
      : radius_(radius),
        base_(PlainBox{std::nullopt,
                       BoxImage::Cover(ImageAsset("lavender-cushion")),
                       std::nullopt,
                       radius,
                       {}},
              loader, on_changed),
        loader_(loader),
        on_changed_(std::move(on_changed)) {}

  void paint(cairo_t* cr, ui::Offset offset, std::optional<ui::Size> size) override {
    if (!size) return;
    const ui::Rect box = BoxAt(offset, *size);
    const CrystalPanelGeometry g = CrystalPanelGeometryFor(*size, radius_);
    cairo_save(cr);
    cairo_new_path(cr);
    paint::RoundedRect(cr, box, g.radius);
    cairo_clip(cr);
    base_.paint(cr, box);
    frameFor(g.frameScale).paint(cr, g.frame.Shift(offset));
    cairo_save(cr);
    cairo_new_path(cr);
    paint::RoundedRect(cr, box.Inflate(-g.inset), g.innerRadius);
    cairo_clip(cr);
    base_.paint(cr, box);
    cairo_restore(cr);
    cairo_restore(cr);
  }

  PlainBoxPainter& frameFor(double scale) {
    auto it = frames_.find(scale);
    if (it == frames_.end()) {
      const ui::Rect c = kCrystalFrameCenter;
      PlainBox frame{
          std::nullopt,
          BoxImage::NineSlice(ImageAsset("crystal-frame"), scale,
                              {c.left / scale, c.top / scale, c.right / scale, c.bottom / scale}),
          std::nullopt,
          0,
          {}};
      it = frames_.emplace(scale, std::make_unique<PlainBoxPainter>(frame, loader_, on_changed_))
               .first;
    }
    return *it->second;
  }

  void dispose() override {
    base_.dispose();
    for (auto& [scale, frame] : frames_) frame->dispose();
    frames_.clear();
  }

 private:
  double radius_;
  PlainBoxPainter base_;
  ImageLoader& loader_;
  std::function<void()> on_changed_;
  std::map<double, std::unique_ptr<PlainBoxPainter>> frames_;
};

class FluffySurfacePainter : public SurfaceBoxPainter {
 public:
  FluffySurfacePainter(const FluffySurfaceDecoration& d, ImageLoader& loader,
                       std::function<void()> on_changed)
      : radius_(d.radius()),
        selected_(d.selected()),
        role_(d.role()),
        shadow_(
            PlainBox{
                std::nullopt,
                std::nullopt,
                std::nullopt,
                d.radius(),
                {AppShadow{
                    Color(0xFF63418C).WithOpacity(d.selected() ? 0.23 : 0.15), {0, 5}, 9, -2}}},
            loader, on_changed),
        loader_(loader),
        on_changed_(std::move(on_changed)) {}

  void paint(cairo_t* cr, ui::Offset offset, std::optional<ui::Size> size) override {
    if (!Drawable(size)) return;
    const ui::Rect box = BoxAt(offset, *size);
    const std::string_view sprite = FluffySpriteFor(role_, selected_, *size);
    shadow_.paint(cr, box);
    SurfaceBoxPainter& painter = spriteFor(sprite);
    if (IsFluffyTile(sprite)) {
      cairo_save(cr);
      cairo_new_path(cr);
      paint::RoundedRect(cr, box, radius_ + 7);
      cairo_clip(cr);
      painter.paint(cr, offset, size);
      cairo_restore(cr);
    } else {
      painter.paint(cr, offset, size);
    }
  }

  void dispose() override {
    shadow_.dispose();
    for (auto& [name, painter] : sprites_) painter->dispose();
    sprites_.clear();
  }

 private:
  SurfaceBoxPainter& spriteFor(std::string_view sprite) {
    auto it = sprites_.find(std::string(sprite));
    if (it == sprites_.end()) {
      it = sprites_
               .emplace(std::string(sprite),
                        CrystalRasterDecoration(ImageAsset(sprite), FluffySpriteSource(sprite))
                            .createBoxPainter(loader_, on_changed_))
               .first;
    }
    return *it->second;
  }

  double radius_;
  bool selected_;
  Role role_;
  PlainBoxPainter shadow_;
  ImageLoader& loader_;
  std::function<void()> on_changed_;
  std::map<std::string, std::unique_ptr<SurfaceBoxPainter>> sprites_;
};

class PreviewMaterialPainter : public SurfaceBoxPainter {
 public:
  PreviewMaterialPainter(const PreviewMaterialDecoration& d, ImageLoader& loader,
                         std::function<void()> on_changed)
      : decoration_(d), loader_(loader), on_changed_(std::move(on_changed)) {}

  void paint(cairo_t* cr, ui::Offset offset, std::optional<ui::Size> size) override {
    if (!Drawable(size)) return;
    const ui::Rect box = BoxAt(offset, *size);
    const paint::RRect rr{box,
                          std::min(decoration_.radius(), std::min(size->width, size->height) / 2)};
    const TactileTheme& theme = decoration_.theme();
    const TactileMaterial material = theme.material();
    const bool leather = material == TactileMaterial::leather;
    const std::string_view sprite = PreviewSpriteFor(material, decoration_.role(),
                                                     decoration_.selected(), decoration_.variant());
    if (material != TactileMaterial::paper) {
      const Color shadow = leather ? kBlack.WithOpacity(0.4) : Color(0xFF76804A).WithOpacity(0.16);
      const paint::RRect moved = rr.Shift({0, 4});
      paint::FillBlurredPath(
          cr, [&](cairo_t* c) { moved.AddTo(c); }, 5, shadow);
    }
    cairo_save(cr);
    cairo_new_path(cr);
    rr.AddTo(cr);
    cairo_clip(cr);
    Fill(cr, rr, theme.card());
    if (const RasterImage* image = load(sprite)) {
      paint::DrawImageRect(cr, image->surface(), PreviewSpriteSource(sprite, *size), box);
    }
    if (leather && decoration_.role() == Role::row && !decoration_.selected()) {
      Fill(cr, rr, kBlack.WithOpacity(0.22));
    }
    if (decoration_.selected()) {
      Fill(cr, rr.Deflate(1), theme.selected().WithOpacity(leather ? 0.28 : 0.22));
    }
    cairo_restore(cr);

    if (leather && decoration_.role() == Role::panel) {
      const Color rim[] = {Color(0xFFB2754B), Color(0xFF48210F), Color(0xFF91512D)};
      paint::Pattern gradient(paint::LinearGradient(box.origin(), {box.right, box.bottom}, rim));
      cairo_set_source(cr, gradient.get());
      Stroke(cr, rr.Deflate(2.5), 5);
      paint::SetColor(cr, Color(0xFFDDB18A));
      Stroke(cr, rr.Deflate(1), 0.8);
      // Stitching: dashes restart at the start of the contour and the last one is cut at its end.
      const double dashes[] = {3.5, 3.0};
      cairo_save(cr);
      cairo_set_dash(cr, dashes, 2, 0);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      paint::SetColor(cr, Color(0xFFE8C79B));
      Stroke(cr, rr.Deflate(6), 0.9);
      cairo_restore(cr);
    } else if (material == TactileMaterial::paper) {
      paint::SetColor(cr, theme.ink().WithOpacity(0.85));
      Stroke(cr, rr.Deflate(0.8), 1.25);
    } else if (material == TactileMaterial::nature) {
      paint::SetColor(cr, Color(0xFFFFFDF0).WithOpacity(0.92));
      Stroke(cr, rr.Deflate(0.8), 1.4);
      paint::SetColor(cr, Color(0xFFFDFDEB).WithOpacity(0.35));
      Stroke(cr, rr.Deflate(2.2), 1);
    }
  }

  const RasterImage* load(std::string_view sprite) {
    ImageSlot& slot = images_[std::string(sprite)];
    slot.Resolve(loader_, ImageAsset(sprite), on_changed_);
    return slot.image();
  }

  void dispose() override {
    for (auto& [name, slot] : images_) slot.Release();
    images_.clear();
  }

 private:
  static void Fill(cairo_t* cr, const paint::RRect& rr, Color color) {
    cairo_new_path(cr);
    rr.AddTo(cr);
    paint::SetColor(cr, color);
    cairo_fill(cr);
  }
  static void Stroke(cairo_t* cr, const paint::RRect& rr, double width) {
    cairo_new_path(cr);
    rr.AddTo(cr);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
  }

  PreviewMaterialDecoration decoration_;
  ImageLoader& loader_;
  std::function<void()> on_changed_;
  std::map<std::string, ImageSlot> images_;
};

}  // namespace

std::unique_ptr<SurfaceBoxPainter> PlainBoxDecoration::createBoxPainter(
    ImageLoader& loader, std::function<void()> onChanged) const {
  return std::make_unique<PlainSurfacePainter>(box_, loader, std::move(onChanged));
}

std::unique_ptr<SurfaceBoxPainter> CrystalRasterDecoration::createBoxPainter(
    ImageLoader& loader, std::function<void()> onChanged) const {
  return std::make_unique<CrystalRasterPainter>(assetPath_, sourceRect_, loader,
                                                std::move(onChanged));
}

std::unique_ptr<SurfaceBoxPainter> CrystalPanelDecoration::createBoxPainter(
    ImageLoader& loader, std::function<void()> onChanged) const {
  return std::make_unique<CrystalPanelPainter>(radius_, loader, std::move(onChanged));
}

std::unique_ptr<SurfaceBoxPainter> FluffySurfaceDecoration::createBoxPainter(
    ImageLoader& loader, std::function<void()> onChanged) const {
  return std::make_unique<FluffySurfacePainter>(*this, loader, std::move(onChanged));
}

std::unique_ptr<SurfaceBoxPainter> FluffySubscriptionDecoration::createBoxPainter(
    ImageLoader& loader, std::function<void()> onChanged) const {
  return std::make_unique<FluffySubscriptionPainter>(loader, std::move(onChanged));
}

std::unique_ptr<SurfaceBoxPainter> PreviewMaterialDecoration::createBoxPainter(
    ImageLoader& loader, std::function<void()> onChanged) const {
  return std::make_unique<PreviewMaterialPainter>(*this, loader, std::move(onChanged));
}

CrystalRasterDecoration PreviewPowerDecoration::raster() const {
  const std::string sprite = std::string(theme_.stem()) + "-power";
  return CrystalRasterDecoration(theme_.powerAsset(), *FindSprite(kPreviewSprites, sprite));
}

std::unique_ptr<SurfaceBoxPainter> PreviewPowerDecoration::createBoxPainter(
    ImageLoader& loader, std::function<void()> onChanged) const {
  return raster().createBoxPainter(loader, std::move(onChanged));
}

std::unique_ptr<SurfaceDecoration> surface(const TactileTheme& theme, double radius,
                                           CrystalSurfaceRole role, bool selected, int variant) {
  switch (theme.material()) {
    case TactileMaterial::nature:
    case TactileMaterial::paper:
    case TactileMaterial::leather:
      return std::make_unique<PreviewMaterialDecoration>(theme, role, radius, selected, variant);
    case TactileMaterial::plush:
      return std::make_unique<FluffySurfaceDecoration>(radius, role, selected);
    case TactileMaterial::satin: {
      PlainBox box;
      box.color = kWhite.WithOpacity(0.3);
      box.image =
          BoxImage::NineSlice(ImageAsset("rose-cushion"), kRoseCushionScale, kRoseCushionCenter);
      if (selected) {
        box.image->modulate = theme.selected();
        box.border = BoxBorder{theme.primary(), 1.5};
      }
      box.radius = radius;
      box.shadows = {AppShadow{theme.primary().WithOpacity(selected ? 0.15 : 0.08), {0, 4}, 12, 0}};
      return std::make_unique<PlainBoxDecoration>(std::move(box));
    }
    case TactileMaterial::crystal:
      if (role == Role::panel) return std::make_unique<CrystalPanelDecoration>(radius);
      const SpriteChoice sprite = CrystalSpriteFor(role, selected, variant);
      return std::make_unique<CrystalRasterDecoration>(ImageAsset(sprite.name), sprite.rect);
  }
  return nullptr;
}

std::unique_ptr<SurfaceDecoration> subscriptionSurface(const TactileTheme& theme) {
  if (theme.material() == TactileMaterial::plush) {
    return std::make_unique<FluffySubscriptionDecoration>();
  }
  return surface(theme, FluffySubscriptionDecoration::kRadius);
}

SpriteChoice CrystalSpriteFor(CrystalSurfaceRole role, bool selected, int variant) {
  std::string_view name;
  switch (role) {
    case Role::tile:
      name = "crystal-tile-lavender";
      break;
    case Role::mintTile:
      name = "crystal-tile-mint";
      break;
    case Role::row:
      name = selected           ? "crystal-row-mint"
             : variant % 2 != 0 ? "crystal-row-pink"
                                : "crystal-row-blue";
      break;
    case Role::pill:
      name = "crystal-pill-pink";
      break;
    case Role::bluePill:
      name = "crystal-pill-blue";
      break;
    case Role::navigation:
    case Role::panel:
      // A panel never uses a sprite; it is the framed cushion.
      name = "crystal-nav";
      break;
  }
  return {name, *FindSprite(kCrystalSprites, name)};
}

std::string_view FluffySpriteFor(CrystalSurfaceRole role, bool selected, ui::Size box) {
  switch (role) {
    case Role::row:
      return selected ? "lavender-fluffy-row-mint" : "lavender-fluffy-row";
    case Role::navigation:
      return "lavender-fluffy-row";
    case Role::pill:
    case Role::bluePill:
      return "lavender-fluffy-pill";
    case Role::tile:
      return "lavender-fluffy-tile";
    case Role::mintTile:
      return "lavender-fluffy-tile-mint";
    case Role::panel:
      break;
  }
  const double a = box.width / box.height;
  if (a > 3.4) return "lavender-fluffy-row";
  if (a > 2.2) return "lavender-fluffy-pill";
  if (a >= 0.9) return "lavender-fluffy-tile";
  return "lavender-fluffy-panel";
}

bool IsFluffyTile(std::string_view sprite) {
  return sprite == "lavender-fluffy-tile" || sprite == "lavender-fluffy-tile-mint";
}

ui::Rect FluffySpriteSource(std::string_view sprite) {
  ui::Rect r = *FindSprite(kPlushSprites, sprite);
  if (IsFluffyTile(sprite)) r.bottom -= kPlushTileCut;
  return r;
}

std::string_view PreviewSpriteFor(TactileMaterial material, CrystalSurfaceRole role, bool selected,
                                  int variant) {
  switch (material) {
    case TactileMaterial::nature:
      if (role == Role::tile) return "nature-location";
      if (role == Role::mintTile) return "nature-route";
      return "nature-panel";
    case TactileMaterial::paper:
      switch (role) {
        case Role::mintTile:
        case Role::navigation:
          return "paper-mint";
        case Role::bluePill:
          return "paper-blue";
        case Role::row:
          if (selected) return "paper-mint";
          return variant % 2 != 0 ? "paper-panel" : "paper-blue";
        case Role::panel:
        case Role::tile:
        case Role::pill:
          return "paper-panel";
      }
      break;
    case TactileMaterial::leather:
      switch (role) {
        case Role::tile:
        case Role::mintTile:
          return "leather-tile";
        case Role::row:
        case Role::navigation:
          return "leather-row";
        case Role::pill:
        case Role::bluePill:
          return "leather-pill";
        case Role::panel:
          return "leather-panel";
      }
      break;
    default:
      break;
  }
  return "nature-panel";
}

ui::Rect PreviewSpriteSource(std::string_view sprite, ui::Size box) {
  const ui::Rect r = *FindSprite(kPreviewSprites, sprite);
  const bool cropped =
      sprite == "nature-panel" || sprite == "leather-panel" || sprite.starts_with("paper-");
  if (!cropped) return r;
  return paint::CoverSource(r.Inflate(-0.18 * std::min(r.width(), r.height())), box);
}

CrystalPanelGeometry CrystalPanelGeometryFor(ui::Size box, double radius) {
  const double s = std::min(box.width, box.height);
  const double r = std::clamp(s > 150 ? 32.0 : radius, 0.0, std::max(0.0, s / 2));
  const double k = s < 45 ? 20 : s > 150 ? 8 : 12;
  const double f = s < 45 ? 3.5 : 6;
  const ui::Offset o = kCrystalFrameOverhang;
  return {r,
          k,
          {-o.dx / k, -o.dy / k, box.width + o.dx / k, box.height + o.dy / k},
          f,
          std::clamp(r - f, 0.0, r)};
}

}  // namespace lumitrove::app
