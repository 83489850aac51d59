/*
 * Draws the textured surfaces of the material themes. Surface picks a decoration for a theme's
 * material, and the decoration creates a painter that does the drawing. On each paint the painter
 * takes a sprite and its source rectangle, loads the image through a slot that keeps it between
 * paints, and stretches it onto the box. Images may arrive late, so painters carry a change
 * callback and draw what they can until then. Shadow lists and constants are shared between
 * painting and PaintOutset, so that the reported reach matches what is drawn.
 */
#include "app/design/material_surfaces.h"

#include <cairo.h>
#include <algorithm>
#include <cmath>

#include "app/design/design_images.h"
#include "app/design/material_sprites.h"
#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/image.h"

namespace lumitrove::app {
namespace {

using Role = CrystalSurfaceRole;
using ui::Canvas;
using ui::Color;
using ui::kBlack;
using ui::kWhite;

ui::Rect BoxAt(ui::Offset offset, ui::Size size) { return ui::Rect::FromOriginSize(offset, size); }

// Painters test this before working with the box's aspect ratio, which would otherwise divide by a
// zero height.
bool Drawable(std::optional<ui::Size> size) { return size && size->width > 0 && size->height > 0; }

// Callers may pass a radius already reduced by an inset, so a negative one becomes a square
// corner.
ui::RRect Rounded(const ui::Rect& rect, double radius) {
  return ui::RRect::FromRectAndRadius(rect, std::max(0.0, radius));
}

// The soft shadows under the plush surfaces and the plush subscription card.
std::vector<ui::BoxShadow> FluffySurfaceShadows(bool selected) {
  // Selection changes just the opacity, so the outset is the same in both states.
  return {ui::BoxShadow{Color(0xFF63418C).WithOpacity(selected ? 0.23 : 0.15), {0, 5}, 9, -2}};
}
std::vector<ui::BoxShadow> FluffySubscriptionShadows() {
  return {ui::BoxShadow{Color(0x245D427E), {0, 5}, 16, 0}};
}
// The blurred shadow under nature and leather surfaces, and how far it reaches (three sigmas
// and a pixel, shifted down).
constexpr double kPreviewShadowSigma = 5;
constexpr ui::Offset kPreviewShadowShift{0, 4};

// How a sprite's source rectangle is stretched onto its box.
ui::ImageSpec SpriteDrawing(const ui::Rect& source, ui::FilterQuality quality, double opacity) {
  // ImageSlot::Get measures with the same fit and source rectangle that DrawSprite paints with, so
  // the decoded level suits the actual drawing.
  ui::ImageSpec drawing;
  drawing.source_rect = source;
  drawing.fit = ui::BoxFit::kFill;
  drawing.filter_quality = quality;
  drawing.opacity = opacity;
  return drawing;
}

// One image of a painter: checked on first use and kept once it is there. Until then the
// painter draws without it, and `onChanged` repaints its box when it arrives. It is resolved
// with the paint call's configuration: the level decoded is the smallest whose pixels still
// cover `source` drawn into `dest` on the canvas, and it is asked for again only when a paint
// needs more pixels than the one held.
class ImageSlot {
 public:
  explicit ImageSlot(std::function<void()> on_changed) : images_(std::move(on_changed)) {}

  const ui::RasterImage* Get(const std::string& asset, const Canvas& canvas, const ui::Rect& source,
                             const ui::Rect& dest) {
    Check(asset);
    const double reduction = ui::ImageReduction(canvas, dest, ui::CachedAssetPixelSize(asset),
                                                SpriteDrawing(source, ui::FilterQuality::kHigh, 1));
    // A larger reduction means fewer pixels. An image held at 4 is asked for again when a paint
    // needs 2, while one held at 2 also serves a paint that needs 4.
    if (!image_ || image_->reduction() > reduction) {
      // The held image is replaced only once the finer one is there, so a growing box keeps
      // showing the coarser image instead of going blank.
      if (ui::ImageRef image = images_.Get(asset, 1, reduction)) image_ = std::move(image);
    }
    // The slot keeps the reference; a caller should use the pointer within the same paint, since a
    // later Get can swap the image.
    return image_.get();
  }

  // The flag belongs to the slot and not to the asset name, so a slot must be used for one asset
  // throughout.
  void Check(const std::string& asset) {
    if (checked_) return;
    checked_ = true;
    CheckDesignImage(asset);
  }

 private:
  bool checked_ = false;
  ui::ImageRef image_;
  ui::ImageRequester images_;
};

// Sprites are cut from images many times the size they are shown at; going through the image
// painter scales each one once per size and scale (kept in the image cache) instead of filtering
// the whole source rectangle again in every repainted strip.
void DrawSprite(Canvas& canvas, const ui::RasterImage& image, const ui::Rect& source,
                const ui::Rect& dest, ui::FilterQuality quality = ui::FilterQuality::kHigh,
                double opacity = 1) {
  ui::PaintImage(canvas, dest, image, SpriteDrawing(source, quality, opacity));
}

// Stretches one source rectangle onto the whole box. A paint without a size draws nothing but
// still checks the asset.
class CrystalRasterPainter : public ui::BoxPainter {
 public:
  CrystalRasterPainter(std::string asset, ui::Rect source, std::function<void()> on_changed)
      : asset_(std::move(asset)), source_(source), image_(std::move(on_changed)) {}
  void Paint(Canvas& canvas, ui::Offset offset, std::optional<ui::Size> size) override {
    if (!size) {
      image_.Check(asset_);
      return;
    }
    const ui::Rect box = BoxAt(offset, *size);
    if (const ui::RasterImage* image = image_.Get(asset_, canvas, source_, box)) {
      DrawSprite(canvas, *image, source_, box);
    }
  }

 private:
  std::string asset_;
  ui::Rect source_;
  ImageSlot image_;
};

// Paints a bordered, shadowed base and then a translucent plush texture, repeated in fixed cells
// inside the border. The base appears even while the texture is still loading.
class FluffySubscriptionPainter : public ui::BoxPainter {
 public:
  // The callback is copied into both members because either one may have an image arrive later.
  explicit FluffySubscriptionPainter(std::function<void()> on_changed)
      : images_(on_changed), texture_(on_changed) {
    base_.color = Color(0xFFF2E9FA);
    base_.border = ui::Border::All(kWhite.WithOpacity(0.78), 1.2);
    base_.border_radius = ui::BorderRadius::Circular(FluffySubscriptionDecoration::kRadius);
    base_.shadows = FluffySubscriptionShadows();
  }

  void Paint(Canvas& canvas, ui::Offset offset, std::optional<ui::Size> size) override {
    if (size) ui::PaintBoxDecoration(canvas, BoxAt(offset, *size), base_, images_);
    const std::string asset = ImageAsset("lavender-fluffy-tile");
    constexpr double kCellWidth = 120, kCellHeight = 100;
    if (!Drawable(size)) {
      texture_.Check(asset);
      return;
    }
    // The inset equals the border's width, so the texture starts where the border ends.
    const ui::Rect d = BoxAt(offset, *size).Inflate(-1.2);
    // Asking for the size of one cell is enough, as each repetition is drawn at that size.
    const ui::RasterImage* texture =
        texture_.Get(asset, canvas, kFluffySubscriptionTexture,
                     ui::Rect::FromLTWH(d.left, d.top, kCellWidth, kCellHeight));
    if (!texture) return;
    canvas.Save();
    canvas.ClipRRect(Rounded(d, 20.8));
    // Cells start at the top left, and those in the last row and column may run past the edge,
    // where the clip cuts them. An inner width of 300 takes columns at 0, 120 and 240, the last
    // reaching 360. The 480 by 400 source shrinks fourfold on both axes, so the texture is not
    // distorted.
    for (double top = d.top; top < d.bottom; top += kCellHeight) {
      for (double left = d.left; left < d.right; left += kCellWidth) {
        DrawSprite(canvas, *texture, kFluffySubscriptionTexture,
                   ui::Rect::FromLTWH(left, top, kCellWidth, kCellHeight),
                   ui::FilterQuality::kMedium, Color(0x7AFFFFFF).opacity());
      }
    }
    canvas.Restore();
  }

 private:
  ui::BoxDecoration base_;
  ui::ImageRequester images_;
  ImageSlot texture_;
};

// Builds a framed panel in three layers: the cushion, the nine-slice frame over it, and the
// cushion again inside the frame's inner edge. The second cushion hides whatever the frame image
// draws across the middle.
class CrystalPanelPainter : public ui::BoxPainter {
 public:
  CrystalPanelPainter(double radius, std::function<void()> on_changed)
      : radius_(radius), images_(std::move(on_changed)) {
    base_.image = DesignImage(ImageAsset("lavender-cushion"));
    base_.border_radius = ui::BorderRadius::Circular(radius);
  }

  void Paint(Canvas& canvas, ui::Offset offset, std::optional<ui::Size> size) override {
    if (!size) return;
    const ui::Rect box = BoxAt(offset, *size);
    const CrystalPanelGeometry g = CrystalPanelGeometryFor(*size, radius_);
    canvas.Save();
    // The frame's rectangle is larger than the box, so this clip trims its overhang to the panel's
    // rounded outline.
    canvas.ClipRRect(Rounded(box, g.radius));
    ui::PaintBoxDecoration(canvas, box, base_, images_);
    // The geometry is relative to the box's own corner, so the frame has to be moved by the paint
    // offset.
    ui::PaintBoxDecoration(canvas, g.frame.Shift(offset), FrameFor(g.frame_scale), images_);
    canvas.Save();
    canvas.ClipRRect(Rounded(box.Inflate(-g.inset), g.inner_radius));
    // The cushion is painted into the full box again, not the inset one, so that its picture lines
    // up with the first layer.
    ui::PaintBoxDecoration(canvas, box, base_, images_);
    canvas.Restore();
    canvas.Restore();
  }

 private:
  // One nine-slice frame per scale, made once.
  const ui::BoxDecoration& FrameFor(double scale) {
    // Exact comparison of the double key works because CrystalPanelGeometryFor yields just the
    // constants 20, 12 and 8. Map nodes do not move, so a returned reference stays valid when
    // another scale is added.
    auto it = frames_.find(scale);
    if (it == frames_.end()) {
      const ui::Rect c = kCrystalFrameCenter;
      ui::BoxDecoration frame;
      const std::string asset = ImageAsset("crystal-frame");
      CheckDesignImage(asset);
      ui::ImageSpec image;
      image.asset = asset;
      image.scale = scale;
      image.fit = ui::BoxFit::kFill;
      // The slice is given in logical pixels, image pixels divided by the scale. At scale 12 the
      // left edge 300 becomes 25 and the bottom edge 750 becomes 62.5.
      image.center_slice =
          ui::Rect{c.left / scale, c.top / scale, c.right / scale, c.bottom / scale};
      image.filter_quality = ui::FilterQuality::kHigh;
      frame.image = image;
      it = frames_.emplace(scale, frame).first;
    }
    return it->second;
  }

  double radius_;
  ui::BoxDecoration base_;
  std::map<double, ui::BoxDecoration> frames_;
  ui::ImageRequester images_;
};

// Paints the shadow and then a sprite chosen anew on each paint, since a panel's sprite depends on
// the box's shape. The drawing itself is handed to a CrystalRasterPainter kept for each sprite.
class FluffySurfacePainter : public ui::BoxPainter {
 public:
  // `on_changed_` copies the callback before `images_` moves it away. Members are initialised in
  // declaration order, so `on_changed_` has to stay declared ahead of `images_`.
  FluffySurfacePainter(const FluffySurfaceDecoration& d, std::function<void()> on_changed)
      : radius_(d.radius()),
        selected_(d.selected()),
        role_(d.role()),
        on_changed_(on_changed),
        images_(std::move(on_changed)) {
    shadow_.border_radius = ui::BorderRadius::Circular(d.radius());
    shadow_.shadows = FluffySurfaceShadows(d.selected());
  }

  void Paint(Canvas& canvas, ui::Offset offset, std::optional<ui::Size> size) override {
    if (!Drawable(size)) return;
    const ui::Rect box = BoxAt(offset, *size);
    const std::string_view sprite = FluffySpriteFor(role_, selected_, *size);
    ui::PaintBoxDecoration(canvas, box, shadow_, images_);
    ui::BoxPainter& painter = SpriteFor(sprite);
    // Tile sprites are clipped to rounded corners, 7 wider in radius than the surface's own; the
    // other sprites are drawn with the outline their image has.
    if (IsFluffyTile(sprite)) {
      canvas.Save();
      canvas.ClipRRect(Rounded(box, radius_ + 7));
      painter.Paint(canvas, offset, size);
      canvas.Restore();
    } else {
      painter.Paint(canvas, offset, size);
    }
  }

 private:
  ui::BoxPainter& SpriteFor(std::string_view sprite) {
    auto it = sprites_.find(std::string(sprite));
    if (it == sprites_.end()) {
      // Keeping the painter keeps its loaded image, so a box that changes shape and back does not
      // start again without a picture.
      it = sprites_
               .emplace(std::string(sprite),
                        std::make_unique<CrystalRasterPainter>(
                            ImageAsset(sprite), FluffySpriteSource(sprite), on_changed_))
               .first;
    }
    return *it->second;
  }

  double radius_;
  bool selected_;
  Role role_;
  std::function<void()> on_changed_;
  ui::BoxDecoration shadow_;
  ui::ImageRequester images_;
  std::map<std::string, std::unique_ptr<ui::BoxPainter>> sprites_;
};

// Dashes of a stitch along a rounded rectangle: they restart at the start of each contour and
// the last one is cut at its end.
void StrokeStitches(Canvas& canvas, const ui::RRect& rr, double dash, double gap, double width,
                    Color color) {
  // The stitches go straight to cairo. Save and restore contain the dash, cap, width and colour,
  // but cairo's current path is not part of that state, so any leftover path is dropped first.
  cairo_t* cr = canvas.cairo();
  cairo_save(cr);
  cairo_new_path(cr);
  ui::Path().AddRRect(rr).Apply(cr);
  const double pattern[] = {dash, gap};
  cairo_set_dash(cr, pattern, 2, 0);
  // Round caps lengthen each dash by half the line width at both ends. A dash of 3.5 with a gap of
  // 3.0 at width 0.9 shows as 4.4 drawn and 2.1 open.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, width);
  cairo_set_source_rgba(cr, color.r(), color.g(), color.b(), color.a());
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Paints nature, paper and leather surfaces in a fixed order: shadow, card colour, sprite, tints,
// then the edge lines. The middle steps are clipped to the rounded shape, while the shadow and
// edge lines are drawn outside that clip.
class PreviewMaterialPainter : public ui::BoxPainter {
 public:
  PreviewMaterialPainter(const PreviewMaterialDecoration& d, std::function<void()> on_changed)
      : decoration_(d), on_changed_(std::move(on_changed)) {}

  void Paint(Canvas& canvas, ui::Offset offset, std::optional<ui::Size> size) override {
    if (!Drawable(size)) return;
    const ui::Rect box = BoxAt(offset, *size);
    // The radius is limited to half the shorter side. A 200 by 40 box with radius 28 gets 20,
    // which makes its ends half circles.
    const ui::RRect rr =
        Rounded(box, std::min(decoration_.radius(), std::min(size->width, size->height) / 2));
    const TactileTheme& theme = decoration_.theme();
    const TactileMaterial material = theme.material();
    const bool leather = material == TactileMaterial::kLeather;
    const Role role = decoration_.role();
    const std::string_view sprite =
        PreviewSpriteFor(material, role, decoration_.selected(), decoration_.variant());
    // The shadow comes before the clip because it reaches beyond the shape, which then covers its
    // inner part.
    if (material != TactileMaterial::kPaper) {
      ui::Paint shadow =
          Fill(leather ? kBlack.WithOpacity(0.4) : Color(0xFF76804A).WithOpacity(0.16));
      shadow.blur_sigma = kPreviewShadowSigma;
      canvas.DrawRRect(rr.Shift(kPreviewShadowShift), shadow);
    }
    canvas.Save();
    canvas.ClipRRect(rr);
    // The card colour fills the shape until the sprite arrives, and shows through wherever the
    // sprite is transparent.
    canvas.DrawRRect(rr, Fill(theme.card()));
    const ui::Rect source = PreviewSpriteSource(sprite, *size);
    if (const ui::RasterImage* image = Load(sprite, canvas, source, box)) {
      DrawSprite(canvas, *image, source, box);
    }
    // An unselected leather row is darkened; a selected one gets the theme's tint below instead.
    if (leather && role == Role::kRow && !decoration_.selected()) {
      canvas.DrawRRect(rr, Fill(kBlack.WithOpacity(0.22)));
    }
    if (decoration_.selected()) {
      canvas.DrawRRect(rr.Deflate(1), Fill(theme.selected().WithOpacity(leather ? 0.28 : 0.22)));
    }
    canvas.Restore();

    if (leather && role == Role::kPanel) {
      ui::Paint rim = Stroke(kBlack, 5);
      rim.shader = ui::Shader{
          ui::Gradient::Linear(ui::Alignment::TopLeft(), ui::Alignment::BottomRight(),
                               {Color(0xFFB2754B), Color(0xFF48210F), Color(0xFF91512D)}),
          box};
      // A stroke is centred on its outline, so an inset of half the width puts the 5 wide rim
      // exactly from the box's edge to 5 inside it. The stitches at inset 6 then run just within
      // the rim.
      canvas.DrawRRect(rr.Deflate(2.5), rim);
      canvas.DrawRRect(rr.Deflate(1), Stroke(Color(0xFFDDB18A), 0.8));
      StrokeStitches(canvas, rr.Deflate(6), 3.5, 3.0, 0.9, Color(0xFFE8C79B));
    } else if (material == TactileMaterial::kPaper) {
      canvas.DrawRRect(rr.Deflate(0.8), Stroke(theme.ink().WithOpacity(0.85), 1.25));
    } else if (material == TactileMaterial::kNature) {
      // The first line covers about 0.1 to 1.5 inside the edge and the second 1.7 to 2.7, so they
      // stay apart and neither crosses the box's edge.
      canvas.DrawRRect(rr.Deflate(0.8), Stroke(Color(0xFFFFFDF0).WithOpacity(0.92), 1.4));
      canvas.DrawRRect(rr.Deflate(2.2), Stroke(Color(0xFFFDFDEB).WithOpacity(0.35), 1));
    }
  }

 private:
  const ui::RasterImage* Load(std::string_view sprite, const Canvas& canvas, const ui::Rect& source,
                              const ui::Rect& box) {
    // try_emplace builds a slot just the first time a sprite is needed. Each sprite gets its own,
    // since a slot's check and held image belong to one asset.
    return images_.try_emplace(std::string(sprite), on_changed_)
        .first->second.Get(ImageAsset(sprite), canvas, source, box);
  }

  PreviewMaterialDecoration decoration_;
  std::function<void()> on_changed_;
  std::map<std::string, ImageSlot> images_;
};

template <typename T>
const T* Same(const ui::Decoration& other) {
  // A decoration of another type gives null, which makes the Equals methods return false before
  // they read a field.
  return dynamic_cast<const T*>(&other);
}

}  // namespace

std::unique_ptr<ui::BoxPainter> CrystalRasterDecoration::CreateBoxPainter(
    std::function<void()> on_changed) const {
  return std::make_unique<CrystalRasterPainter>(asset_path_, source_rect_, std::move(on_changed));
}

bool CrystalRasterDecoration::Equals(const ui::Decoration& other) const {
  const auto* o = Same<CrystalRasterDecoration>(other);
  // These are the two values handed to the painter, so equal decorations draw the same picture. A
  // new field that affects painting belongs in this comparison too.
  return o && o->asset_path_ == asset_path_ && o->source_rect_ == source_rect_;
}

std::unique_ptr<ui::BoxPainter> CrystalPanelDecoration::CreateBoxPainter(
    std::function<void()> on_changed) const {
  return std::make_unique<CrystalPanelPainter>(radius_, std::move(on_changed));
}

bool CrystalPanelDecoration::Equals(const ui::Decoration& other) const {
  const auto* o = Same<CrystalPanelDecoration>(other);
  return o && o->radius_ == radius_;
}

ui::EdgeInsets FluffySurfaceDecoration::PaintOutset() const {
  // Uses the list the painter draws from, so a changed shadow changes the reported reach with it.
  return ui::ShadowOutset(FluffySurfaceShadows(selected_));
}

std::unique_ptr<ui::BoxPainter> FluffySurfaceDecoration::CreateBoxPainter(
    std::function<void()> on_changed) const {
  return std::make_unique<FluffySurfacePainter>(*this, std::move(on_changed));
}

bool FluffySurfaceDecoration::Equals(const ui::Decoration& other) const {
  const auto* o = Same<FluffySurfaceDecoration>(other);
  return o && o->radius_ == radius_ && o->role_ == role_ && o->selected_ == selected_;
}

ui::EdgeInsets FluffySubscriptionDecoration::PaintOutset() const {
  return ui::ShadowOutset(FluffySubscriptionShadows());
}

std::unique_ptr<ui::BoxPainter> FluffySubscriptionDecoration::CreateBoxPainter(
    std::function<void()> on_changed) const {
  return std::make_unique<FluffySubscriptionPainter>(std::move(on_changed));
}

std::optional<ui::Path> FluffySubscriptionDecoration::ClipPath(const ui::Rect& rect) const {
  return ui::Path().AddRRect(Rounded(rect, kRadius));
}

bool FluffySubscriptionDecoration::Equals(const ui::Decoration& other) const {
  // Matching types are enough here, because the painter is built from constants and receives
  // nothing but the callback.
  return Same<FluffySubscriptionDecoration>(other) != nullptr;
}

ui::EdgeInsets PreviewMaterialDecoration::PaintOutset() const {
  // Paper casts no shadow.
  if (theme_.material() == TactileMaterial::kPaper) return {};
  // The reach is 3 * 5 + 1 = 16. With the shadow moved down by 4, the outset is 16 left, 12 above,
  // 16 right and 20 below.
  const double reach = 3 * kPreviewShadowSigma + 1;
  return {reach - kPreviewShadowShift.dx, reach - kPreviewShadowShift.dy,
          reach + kPreviewShadowShift.dx, reach + kPreviewShadowShift.dy};
}

std::unique_ptr<ui::BoxPainter> PreviewMaterialDecoration::CreateBoxPainter(
    std::function<void()> on_changed) const {
  return std::make_unique<PreviewMaterialPainter>(*this, std::move(on_changed));
}

std::optional<ui::Path> PreviewMaterialDecoration::ClipPath(const ui::Rect& rect) const {
  return ui::Path().AddRRect(Rounded(rect, radius_));
}

bool PreviewMaterialDecoration::Equals(const ui::Decoration& other) const {
  const auto* o = Same<PreviewMaterialDecoration>(other);
  return o && o->theme_ == theme_ && o->role_ == role_ && o->radius_ == radius_ &&
         o->selected_ == selected_ && o->variant_ == variant_;
}

CrystalRasterDecoration PreviewPowerDecoration::raster() const {
  const std::string sprite = std::string(theme_.stem()) + "-power";
  // The lookup is dereferenced unchecked, so the theme's stem must have a "-power" entry in
  // kPreviewSprites. That holds for the nature, paper and leather entries.
  return CrystalRasterDecoration(theme_.PowerAsset(), *FindSprite(kPreviewSprites, sprite));
}

std::unique_ptr<ui::BoxPainter> PreviewPowerDecoration::CreateBoxPainter(
    std::function<void()> on_changed) const {
  // The raster decoration is a temporary; the painter keeps its own asset name and rectangle and
  // does not refer back to it.
  return raster().CreateBoxPainter(std::move(on_changed));
}

bool PreviewPowerDecoration::Equals(const ui::Decoration& other) const {
  const auto* o = Same<PreviewPowerDecoration>(other);
  return o && o->theme_ == theme_;
}

// Maps a theme's material to its decoration. Not every argument matters to each material: crystal
// sprites take no radius, and plush and satin ignore the variant.
ui::DecorationRef Surface(const TactileTheme& theme, double radius, CrystalSurfaceRole role,
                          bool selected, int variant) {
  switch (theme.material()) {
    case TactileMaterial::kNature:
    case TactileMaterial::kPaper:
    case TactileMaterial::kLeather:
      return MakeDecoration<PreviewMaterialDecoration>(theme, role, radius, selected, variant);
    case TactileMaterial::kPlush:
      return MakeDecoration<FluffySurfaceDecoration>(radius, role, selected);
    case TactileMaterial::kSatin: {
      ui::BoxDecoration box;
      box.color = kWhite.WithOpacity(0.3);
      ui::ImageSpec cushion = DesignImage(ImageAsset("rose-cushion"), ui::BoxFit::kFill);
      cushion.scale = kRoseCushionScale;
      cushion.center_slice = kRoseCushionCenter;
      // Selection multiplies the cushion's pixels by the theme's colour, which keeps the folds
      // visible, and adds a border.
      if (selected) {
        cushion.color = theme.selected();
        cushion.color_blend = ui::BlendMode::kModulate;
        box.border = ui::Border::All(theme.primary(), 1.5);
      }
      box.image = cushion;
      box.border_radius = ui::BorderRadius::Circular(radius);
      box.shadows = {
          ui::BoxShadow{theme.primary().WithOpacity(selected ? 0.15 : 0.08), {0, 4}, 12, 0}};
      return box;
    }
    case TactileMaterial::kCrystal:
      // Panels leave here, before the sprite lookup, because they are assembled from a cushion and
      // a frame.
      if (role == Role::kPanel) return MakeDecoration<CrystalPanelDecoration>(radius);
      const SpriteChoice sprite = CrystalSpriteFor(role, selected, variant);
      return MakeDecoration<CrystalRasterDecoration>(ImageAsset(sprite.name), sprite.rect);
  }
  return {};
}

ui::DecorationRef SubscriptionSurface(const TactileTheme& theme) {
  if (theme.material() == TactileMaterial::kPlush) {
    return MakeDecoration<FluffySubscriptionDecoration>();
  }
  // Other materials use their ordinary surface with the plush card's radius, so the card keeps its
  // corner size across themes.
  return Surface(theme, FluffySubscriptionDecoration::kRadius);
}

// Returns the largest centred part of `source` with the box's proportions, so stretching it onto
// the box does not distort it. A 400 by 200 source for a square box keeps the full height and the
// columns from 100 to 300. An empty box or source returns `source` unchanged, which avoids
// dividing by zero.
ui::Rect CoverSource(const ui::Rect& source, ui::Size box) {
  if (box.IsEmpty() || source.IsEmpty()) return source;
  const double aspect = box.width / box.height;
  double w = source.width(), h = source.height();
  if (w / h > aspect) {
    w = h * aspect;
  } else {
    h = w / aspect;
  }
  const ui::Offset c = source.center();
  return {c.dx - w / 2, c.dy - h / 2, c.dx + w / 2, c.dy + h / 2};
}

SpriteChoice CrystalSpriteFor(CrystalSurfaceRole role, bool selected, int variant) {
  std::string_view name;
  switch (role) {
    case Role::kTile:
      name = "crystal-tile-lavender";
      break;
    case Role::kMintTile:
      name = "crystal-tile-mint";
      break;
    case Role::kRow:
      // Selection outranks the variant; otherwise odd variants are pink and even ones blue.
      // Comparing with 0 also works for negative odd numbers, whose remainder is -1.
      name = selected           ? "crystal-row-mint"
             : variant % 2 != 0 ? "crystal-row-pink"
                                : "crystal-row-blue";
      break;
    case Role::kPill:
      name = "crystal-pill-pink";
      break;
    case Role::kBluePill:
      name = "crystal-pill-blue";
      break;
    case Role::kNavigation:
    case Role::kPanel:
      // A panel never uses a sprite; it is the framed cushion.
      name = "crystal-nav";
      break;
  }
  // The dereference relies on each name above being in kCrystalSprites, so a renamed sprite must
  // change in both places.
  return {name, *FindSprite(kCrystalSprites, name)};
}

std::string_view FluffySpriteFor(CrystalSurfaceRole role, bool selected, ui::Size box) {
  switch (role) {
    case Role::kRow:
      return selected ? "lavender-fluffy-row-mint" : "lavender-fluffy-row";
    case Role::kNavigation:
      return "lavender-fluffy-row";
    case Role::kPill:
    case Role::kBluePill:
      return "lavender-fluffy-pill";
    case Role::kTile:
      return "lavender-fluffy-tile";
    case Role::kMintTile:
      return "lavender-fluffy-tile-mint";
    case Role::kPanel:
      break;
  }
  // Just panels get here, and they need a positive height. The bounds are strict at the top: 340
  // by 100 is exactly 3.4 and takes the pill, 350 by 100 the row, a square the tile, and 80 by 100
  // the panel.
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
  // Works on a copy, so the table keeps the full rectangle. The mint tile's bottom edge goes from
  // 815 to 737.
  if (IsFluffyTile(sprite)) r.bottom -= kPlushTileCut;
  return r;
}

// The box's size plays no part in this choice. Nature tells just the two tile roles apart, and
// leather ignores selection and variant, which the painter shows with tints instead. A material
// without a case ends at the nature panel.
std::string_view PreviewSpriteFor(TactileMaterial material, CrystalSurfaceRole role, bool selected,
                                  int variant) {
  switch (material) {
    case TactileMaterial::kNature:
      if (role == Role::kTile) return "nature-location";
      if (role == Role::kMintTile) return "nature-route";
      return "nature-panel";
    case TactileMaterial::kPaper:
      switch (role) {
        case Role::kMintTile:
        case Role::kNavigation:
          return "paper-mint";
        case Role::kBluePill:
          return "paper-blue";
        case Role::kRow:
          if (selected) return "paper-mint";
          return variant % 2 != 0 ? "paper-panel" : "paper-blue";
        case Role::kPanel:
        case Role::kTile:
        case Role::kPill:
          return "paper-panel";
      }
      break;
    case TactileMaterial::kLeather:
      switch (role) {
        case Role::kTile:
        case Role::kMintTile:
          return "leather-tile";
        case Role::kRow:
        case Role::kNavigation:
          return "leather-row";
        case Role::kPill:
        case Role::kBluePill:
          return "leather-pill";
        case Role::kPanel:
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
  // These sprites are used as plain texture: 18% of the shorter side is trimmed from each edge,
  // then the rest is cropped to the box's shape. The paper panel's 1150 by 1122 shrinks to about
  // 746 by 718, and a 300 by 100 box takes a strip about 249 high from its middle.
  return CoverSource(r.Inflate(-0.18 * std::min(r.width(), r.height())), box);
}

// Derives the frame from the shorter side, with a finer frame for small boxes, since a larger
// scale draws the image smaller. For a 300 by 100 box with radius 40, the radius stays 40, the
// scale is 12, the inset 6 and the inner radius 34. The frame then spans -1.25 to 301.25 across
// and -8 to 108 down.
CrystalPanelGeometry CrystalPanelGeometryFor(ui::Size box, double radius) {
  const double s = std::min(box.width, box.height);
  // Above 150 the given radius is replaced by 32. The inner maximum keeps the upper bound from
  // falling below the lower one, which std::clamp requires.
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
