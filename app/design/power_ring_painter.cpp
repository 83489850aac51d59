#include "app/design/power_ring_painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/design/palette.h"

namespace lumitrove::app {
namespace {

using ui::Color;
using ui::Gradient;
using ui::kBlack;
using ui::kWhite;

constexpr double kPi = std::numbers::pi;
constexpr Color kTransparent(0x00000000);

ui::Rect Square(ui::Offset c, double half) {
  return {c.dx - half, c.dy - half, c.dx + half, c.dy + half};
}

ui::Paint WithShader(ui::Paint p, Gradient gradient, ui::Rect rect) {
  p.shader = ui::Shader{std::move(gradient), rect};
  return p;
}

}  // namespace

std::shared_ptr<LumitrovePowerRingPainter> LumitrovePowerRingPainter::InColoursOf(
    const AppPalette& palette) {
  auto ring = std::make_shared<LumitrovePowerRingPainter>();
  ring->accent = palette.accent;
  ring->accent_secondary = palette.accent_secondary;
  ring->accent_tertiary = palette.accent_tertiary;
  ring->line = palette.line;
  ring->muted = palette.muted;
  ring->atmospheric = palette.atmospheric;
  return ring;
}

void LumitrovePowerRingPainter::Paint(ui::Canvas& canvas, ui::Size size) const {
  const double m = std::min(size.width, size.height);
  if (m <= 0) return;
  const ui::Offset c{size.width / 2, size.height / 2};
  const double k = active ? 1 : 0;
  const double p = pressed ? 0.74 : 1;
  const double g = 0.355 * m;
  const double o = 0.435 * m;
  const ui::Rect square = Square(c, m / 2);

  if (atmospheric && !active) {
    canvas.DrawCircle(
        c, m / 2,
        WithShader(Fill(kBlack),
                   Gradient::Radial(ui::Alignment::Center(), 0.5,
                                    {accent.WithOpacity(0.065), accent_secondary.WithOpacity(0.035),
                                     kTransparent}),
                   square));
  }
  canvas.DrawCircle(
      c, m / 2,
      WithShader(Fill(kBlack),
                 Gradient::Radial(ui::Alignment::Center(), 0.5,
                                  {accent.WithOpacity(0.2 * k * p),
                                   accent_secondary.WithOpacity(0.12 * k * p), kTransparent}),
                 square));
  if (pulse > 0) {
    canvas.DrawCircle(c, g + 0.13 * m * pulse,
                      Stroke(Color::Lerp(accent, accent_secondary, pulse)
                                 .WithOpacity(0.32 * std::clamp(1 - pulse, 0.0, 1.0)),
                             1.6));
  }
  if (atmospheric) {
    const double a1 = active ? 0.3 : 0.16;
    const double a2 = active ? 0.3 : 0.27;
    const double a3 = active ? 0.18 : 0.08;
    canvas.DrawCircle(
        c, o,
        WithShader(Stroke(kBlack, 1),
                   Gradient::Sweep(ui::Alignment::Center(), 0, 2 * kPi,
                                   {accent.WithOpacity(a1), accent_secondary.WithOpacity(a2),
                                    muted.WithOpacity(a3), accent.WithOpacity(a1)}),
                   Square(c, o)));
  } else {
    canvas.DrawCircle(c, o, Stroke(active ? accent.WithOpacity(0.3) : muted.WithOpacity(0.16), 1));
  }

  canvas.DrawCircle(c, g,
                    Stroke(Color(0xFF111923).WithOpacity(0.92), 0.064 * m, ui::StrokeCap::kRound));
  canvas.DrawCircle(c, g, Stroke(kBlack.WithOpacity(0.28), 0.084 * m, ui::StrokeCap::kRound));
  const std::vector<Color> lit = {accent, accent_secondary, accent_tertiary, accent_secondary,
                                  accent};
  const std::vector<Color> dim = {muted.WithOpacity(0.25), muted.WithOpacity(0.16),
                                  muted.WithOpacity(0.22), muted.WithOpacity(0.16)};
  const ui::Paint arcs = WithShader(
      Stroke(kBlack, 0.052 * m, ui::StrokeCap::kRound),
      Gradient::Sweep(ui::Alignment::Center(), -kPi / 2, 3 * kPi / 2, active ? lit : dim),
      Square(c, g));
  for (const RingArc& arc : kPowerRingArcs) {
    canvas.DrawArc(Square(c, g), arc.start, arc.sweep, false, arcs);
  }
  const ui::Paint edge = Stroke(kWhite.WithOpacity(active ? 0.22 : 0.06), 1.1);
  canvas.DrawCircle(c, g - 0.047 * m, edge);
  canvas.DrawCircle(c, g + 0.047 * m, edge);

  for (double angle : kPowerRingDotAngles) {
    const ui::Offset at{c.dx + o * std::cos(angle), c.dy + o * std::sin(angle)};
    ui::Paint glow = Fill(active ? accent.WithOpacity(0.34) : muted.WithOpacity(0.08));
    glow.blur_sigma = 8;
    canvas.DrawCircle(at, 0.017 * m, glow);
    canvas.DrawCircle(at, 0.009 * m,
                      Fill(active ? kWhite.WithOpacity(0.9) : muted.WithOpacity(0.34)));
  }

  canvas.DrawCircle(c, 0.235 * m, Stroke(line.WithOpacity(0.5), 1));
  canvas.DrawCircle(c, 0.275 * m, Stroke(kWhite.WithOpacity(0.06), 1));
}

bool LumitrovePowerRingPainter::ShouldRepaint(const ui::CustomPainter& old) const {
  const auto* previous = dynamic_cast<const LumitrovePowerRingPainter*>(&old);
  return previous == nullptr || !(*previous == *this);
}

void BackgroundMeshPainter::Paint(ui::Canvas& canvas, ui::Size size) const {
  const double w = size.width;
  const double h = size.height;
  if (w <= 0 || h <= 0) return;
  canvas.Save();
  canvas.ClipRect({0, 0, w, h});
  auto glow = [&canvas](ui::Offset center, double radius, Color color) {
    canvas.DrawCircle(
        center, radius,
        WithShader(Fill(kBlack),
                   Gradient::Radial(ui::Alignment::Center(), 0.5, {color, kTransparent}),
                   Square(center, radius)));
  };
  glow({0.94 * w, 0.18 * h}, 0.94 * w, accent.WithOpacity(is_dark ? 0.19 : 0.06));
  glow({0.08 * w, 0.86 * h}, 0.88 * w, accent_secondary.WithOpacity(is_dark ? 0.16 : 0.05));
  canvas.Restore();
}

bool BackgroundMeshPainter::ShouldRepaint(const ui::CustomPainter& old) const {
  const auto* previous = dynamic_cast<const BackgroundMeshPainter*>(&old);
  return previous == nullptr || !(*previous == *this);
}

}  // namespace lumitrove::app
