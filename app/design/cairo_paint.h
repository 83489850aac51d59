#pragma once

#include <cairo.h>

#include <functional>
#include <span>

#include "ui/toolkit/color.h"
#include "ui/toolkit/geometry.h"

// Small cairo drawing steps shared by the design system's painters. All coordinates are
// logical pixels in the cairo context's user space.
namespace lumitrove::app::paint {

void SetColor(cairo_t* cr, ui::Color color);

// Adds a rectangle with circular corners of `radius` (clamped to half the shorter side) as a
// new sub-path.
void RoundedRect(cairo_t* cr, const ui::Rect& rect, double radius);

// A rectangle with circular corners, shrunk by `by` on every side with its radius shrunk too.
struct RRect {
  ui::Rect rect;
  double radius = 0;

  RRect Deflate(double by) const;
  RRect Shift(ui::Offset by) const { return {rect.Shift(by), radius}; }
  void AddTo(cairo_t* cr) const { RoundedRect(cr, rect, radius); }
};

// Colour stops spaced evenly from 0 to 1 on a linear or radial pattern.
void AddEvenStops(cairo_pattern_t* pattern, std::span<const ui::Color> colors);
void AddStops(cairo_pattern_t* pattern, std::span<const ui::Color> colors,
              std::span<const double> stops);

// A linear gradient from `from` to `to` with the given colours; `stops` empty means evenly.
cairo_pattern_t* LinearGradient(ui::Offset from, ui::Offset to, std::span<const ui::Color> colors,
                                std::span<const double> stops = {});

// A radial gradient centred at `center` running out to `radius`.
cairo_pattern_t* RadialGradient(ui::Offset center, double radius,
                                std::span<const ui::Color> colors);

// A sweep (conic) gradient around `center` from `start_angle` to `end_angle` (radians,
// clockwise from +x), colours spaced evenly, clamped to the end colours outside the range.
// cairo has no conic pattern, so it is a mesh of thin wedges out to `radius`.
cairo_pattern_t* SweepGradient(ui::Offset center, double radius, double start_angle,
                               double end_angle, std::span<const ui::Color> colors);

// The colour of a list of evenly spaced stops at position t in 0..1.
ui::Color EvenGradientAt(std::span<const ui::Color> colors, double t);

// Fills a disc of `radius` blurred with a Gaussian of `sigma` (what a normal blur mask filter
// makes of a filled circle). A disc blurs to a radial profile, so this is one radial gradient.
void FillBlurredCircle(cairo_t* cr, ui::Offset center, double radius, double sigma,
                       ui::Color color);

// Fills the shape that `add_path` adds, blurred with a Gaussian of `sigma`, in `color`. The blur
// runs on an alpha mask at the device resolution of `cr`.
void FillBlurredPath(cairo_t* cr, const std::function<void(cairo_t*)>& add_path, double sigma,
                     ui::Color color);

// How smoothly a scaled image is sampled.
enum class FilterQuality { medium, high };

// Draws the part `source` (image pixels) of `image` stretched onto `dest` (logical pixels).
void DrawImageRect(cairo_t* cr, cairo_surface_t* image, const ui::Rect& source,
                   const ui::Rect& dest, FilterQuality quality = FilterQuality::high,
                   double opacity = 1);

// The largest rectangle of `source`'s centre with the aspect ratio of `box` (what a cover fit
// shows of an image).
ui::Rect CoverSource(const ui::Rect& source, ui::Size box);

// Draws `image` as a nine-slice stretched onto `dest`. The image is taken at `scale` image
// pixels per logical pixel and `center` is its stretchable middle in those logical pixels;
// the corners keep their logical size (shrunk evenly when the box is smaller than two corners).
void DrawNineSlice(cairo_t* cr, cairo_surface_t* image, double scale, const ui::Rect& center,
                   const ui::Rect& dest, FilterQuality quality = FilterQuality::high);

// Draws whatever `draw` paints, multiplied channel by channel (alpha included) with `tint`.
void DrawModulated(cairo_t* cr, ui::Color tint, const std::function<void()>& draw);

// A box shadow: the box's rounded rectangle moved by `offset`, grown by `spread` and blurred
// with the sigma a blur radius stands for.
void FillBoxShadow(cairo_t* cr, const RRect& box, ui::Color color, ui::Offset offset,
                   double blur_radius, double spread);
double BlurSigma(double blur_radius);

// Owns one cairo pattern reference.
class Pattern {
 public:
  explicit Pattern(cairo_pattern_t* pattern) : pattern_(pattern) {}
  ~Pattern() { cairo_pattern_destroy(pattern_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  cairo_pattern_t* get() const { return pattern_; }

 private:
  cairo_pattern_t* pattern_;
};

}  // namespace lumitrove::app::paint
