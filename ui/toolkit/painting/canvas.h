#pragma once

#include <cstdint>
#include <vector>

#include "ui/toolkit/painting/painting.h"

typedef struct _cairo_surface cairo_surface_t;

namespace lumitrove::ui {

class RasterImage;
class TextLayout;

// How a canvas paints texts: as styled, not at all, or every glyph filled in `kTextMarker`.
// Pictures painted the last two ways tell which pixels are a text's glyphs and what lies under
// them, whatever colour the text has; they are painted live, never from a cached picture.
enum class TextPaint { kStyled, kHidden, kMarked };
inline constexpr Color kTextMarker(0xFFFF00FF);

// What painters draw on: a cairo context in logical pixels, origin at the top-left of the
// painted box, y down. `cairo()` hands out the context itself for anything the methods below
// do not cover; the canvas's transform and clip are already applied to it.
class Canvas {
 public:
  Canvas(cairo_t* cr, double device_scale);

  cairo_t* cairo();
  double device_scale() const { return device_scale_; }

  void Save();
  void Restore();
  void Translate(Offset by);
  void Scale(double sx, double sy);
  void Transform(const Matrix& m);
  Matrix transform() const;

  void ClipRect(const Rect& rect, bool anti_alias = true);
  void ClipRRect(const RRect& rrect, bool anti_alias = true);
  void ClipPath(const Path& path, bool anti_alias = true);
  // Where drawing can still show, in the current user space: the clip's rectangles, or its
  // bounding box when it is not made of rectangles.
  std::vector<Rect> ClipRects() const;

  void DrawRect(const Rect& rect, const Paint& paint);
  void DrawRRect(const RRect& rrect, const Paint& paint);
  void DrawCircle(Offset center, double radius, const Paint& paint);
  // An arc of the ellipse in `oval`; with `use_center` a wedge closed through the centre.
  void DrawArc(const Rect& oval, double start, double sweep, bool use_center, const Paint& paint);
  void DrawLine(Offset from, Offset to, const Paint& paint);
  void DrawPath(const Path& path, const Paint& paint);
  // `source` in image pixels onto `dest`; the paint's colour alpha is the image's opacity.
  void DrawImageRect(const RasterImage& image, const Rect& source, const Rect& dest,
                     const Paint& paint);
  void DrawText(const TextLayout& layout, Offset at);
  TextPaint text_paint() const { return text_paint_; }
  void set_text_paint(TextPaint mode) { text_paint_ = mode; }

  // Everything drawn until the matching RestoreLayer is composited at `opacity`.
  void SaveLayer(double opacity);
  void RestoreLayer();
  // Ends the layer as RestoreLayer does, with `mask`'s alpha in place of a single opacity.
  void RestoreLayer(cairo_pattern_t* mask);

  // Counts every drawing operation (and every hand-out of the raw context); repaint caches use
  // it to tell whether anything was drawn outside them.
  uint64_t draw_count() const { return draw_count_; }
  // Composites a cached surface (which carries its device scale) at `at` without counting it
  // as a drawing.
  void CompositeCached(cairo_surface_t* surface, Offset at, double opacity = 1);
  // The same, each pixel at the alpha `mask` has there.
  void CompositeCached(cairo_surface_t* surface, Offset at, cairo_pattern_t* mask);
  // The context for reading back and compositing cached pixels; not counted as a drawing.
  cairo_t* cairo_for_cache() const { return cr_; }

 private:
  template <typename F>
  void DrawShape(F&& shape, const Rect& bounds, const Paint& paint);
  void SetSource(const Paint& paint);

  cairo_t* cr_{};
  double device_scale_{};
  uint64_t draw_count_ = 0;
  TextPaint text_paint_ = TextPaint::kStyled;
  std::vector<double> layer_opacities_{};
};

// A cairo pattern painting `shader` in the current user space of a context at `device_scale`.
// The caller owns the pattern.
cairo_pattern_t* CreateShaderPattern(const Shader& shader, double device_scale);

}  // namespace lumitrove::ui
