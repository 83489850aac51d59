#include "app/design/power_ring_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/design/cairo_paint.h"

namespace lumitrove::app {
namespace {

using paint::Pattern;
using ui::Color;

constexpr double kPi = std::numbers::pi;
constexpr Color kWhite(0xFFFFFFFF);
constexpr Color kBlack(0xFF000000);
constexpr Color kTransparent(0x00000000);

void StrokeCircle(cairo_t* cr, ui::Offset c, double radius, double width) {
  cairo_new_path(cr);
  cairo_arc(cr, c.dx, c.dy, radius, 0, 2 * kPi);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void FillCircleWith(cairo_t* cr, ui::Offset c, double radius, cairo_pattern_t* source) {
  cairo_new_path(cr);
  cairo_arc(cr, c.dx, c.dy, radius, 0, 2 * kPi);
  cairo_set_source(cr, source);
  cairo_fill(cr);
}

}  // namespace

void LumitrovePowerRingPainter::paint(cairo_t* cr, ui::Size size) const {
  const double m = std::min(size.width, size.height);
  if (m <= 0) return;
  const ui::Offset c{size.width / 2, size.height / 2};
  const double k = active ? 1 : 0;
  const double p = pressed ? 0.74 : 1;
  const double g = 0.355 * m;
  const double o = 0.435 * m;

  cairo_save(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

  if (atmospheric && !active) {
    const Color colors[] = {accent.WithOpacity(0.065), accentSecondary.WithOpacity(0.035),
                            kTransparent};
    Pattern glow(paint::RadialGradient(c, m / 2, colors));
    FillCircleWith(cr, c, m / 2, glow.get());
  }
  {
    const Color colors[] = {accent.WithOpacity(0.2 * k * p),
                            accentSecondary.WithOpacity(0.12 * k * p), kTransparent};
    Pattern glow(paint::RadialGradient(c, m / 2, colors));
    FillCircleWith(cr, c, m / 2, glow.get());
  }
  if (pulse > 0) {
    paint::SetColor(cr, Color::Lerp(accent, accentSecondary, pulse)
                            .WithOpacity(0.32 * std::clamp(1 - pulse, 0.0, 1.0)));
    StrokeCircle(cr, c, g + 0.13 * m * pulse, 1.6);
  }
  if (atmospheric) {
    const double a1 = active ? 0.3 : 0.16;
    const double a2 = active ? 0.3 : 0.27;
    const double a3 = active ? 0.18 : 0.08;
    const Color colors[] = {accent.WithOpacity(a1), accentSecondary.WithOpacity(a2),
                            muted.WithOpacity(a3), accent.WithOpacity(a1)};
    Pattern sweep(paint::SweepGradient(c, o * 1.5, 0, 2 * kPi, colors));
    cairo_set_source(cr, sweep.get());
    StrokeCircle(cr, c, o, 1);
  } else {
    paint::SetColor(cr, active ? accent.WithOpacity(0.3) : muted.WithOpacity(0.16));
    StrokeCircle(cr, c, o, 1);
  }

  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  paint::SetColor(cr, Color(0xFF111923).WithOpacity(0.92));
  StrokeCircle(cr, c, g, 0.064 * m);
  paint::SetColor(cr, kBlack.WithOpacity(0.28));
  StrokeCircle(cr, c, g, 0.084 * m);
  {
    const Color lit[] = {accent, accentSecondary, accentTertiary, accentSecondary, accent};
    const Color dim[] = {muted.WithOpacity(0.25), muted.WithOpacity(0.16), muted.WithOpacity(0.22),
                         muted.WithOpacity(0.16)};
    Pattern sweep(active ? paint::SweepGradient(c, g * 1.5, -kPi / 2, 3 * kPi / 2, lit)
                         : paint::SweepGradient(c, g * 1.5, -kPi / 2, 3 * kPi / 2, dim));
    cairo_set_source(cr, sweep.get());
    cairo_set_line_width(cr, 0.052 * m);
    for (const RingArc& arc : kPowerRingArcs) {
      cairo_new_path(cr);
      cairo_arc(cr, c.dx, c.dy, g, arc.start, arc.start + arc.sweep);
      cairo_stroke(cr);
    }
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  paint::SetColor(cr, kWhite.WithOpacity(active ? 0.22 : 0.06));
  StrokeCircle(cr, c, g - 0.047 * m, 1.1);
  StrokeCircle(cr, c, g + 0.047 * m, 1.1);

  for (double angle : kPowerRingDotAngles) {
    const ui::Offset at{c.dx + o * std::cos(angle), c.dy + o * std::sin(angle)};
    paint::FillBlurredCircle(cr, at, 0.017 * m, 8,
                             active ? accent.WithOpacity(0.34) : muted.WithOpacity(0.08));
    paint::SetColor(cr, active ? kWhite.WithOpacity(0.9) : muted.WithOpacity(0.34));
    cairo_new_path(cr);
    cairo_arc(cr, at.dx, at.dy, 0.009 * m, 0, 2 * kPi);
    cairo_fill(cr);
  }

  paint::SetColor(cr, line.WithOpacity(0.5));
  StrokeCircle(cr, c, 0.235 * m, 1);
  paint::SetColor(cr, kWhite.WithOpacity(0.06));
  StrokeCircle(cr, c, 0.275 * m, 1);
  cairo_restore(cr);
}

void BackgroundMeshPainter::paint(cairo_t* cr, ui::Size size) const {
  const double w = size.width;
  const double h = size.height;
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_clip(cr);
  auto glow = [cr](ui::Offset center, double radius, Color color) {
    const Color colors[] = {color, kTransparent};
    Pattern pattern(paint::RadialGradient(center, radius, colors));
    FillCircleWith(cr, center, radius, pattern.get());
  };
  glow({0.94 * w, 0.18 * h}, 0.94 * w, accent.WithOpacity(isDark ? 0.19 : 0.06));
  glow({0.08 * w, 0.86 * h}, 0.88 * w, accentSecondary.WithOpacity(isDark ? 0.16 : 0.05));
  cairo_restore(cr);
}

}  // namespace lumitrove::app
