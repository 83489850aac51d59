#include "app/design/power_ring_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "app/design/testing/pixel_probe.h"

namespace lumitrove::app {
namespace {

using testing::Near;
using testing::ProbeCanvas;
using ui::Color;
using ui::kBlack;
using ui::kWhite;

constexpr double kPi = std::numbers::pi;
constexpr Color kBackground(0xFF808080);

LumitrovePowerRingPainter Ring() {
  LumitrovePowerRingPainter p;
  p.accent = Color(0xFF087F75);
  p.accent_secondary = Color(0xFF4C79FF);
  p.accent_tertiary = Color(0xFF7657DC);
  p.line = Color(0x17FFFFFF);
  p.muted = Color(0xFF9AA4AE);
  return p;
}

ui::Offset Polar(ui::Offset c, double radius, double degrees) {
  const double a = degrees * kPi / 180;
  return {c.dx + radius * std::cos(a), c.dy + radius * std::sin(a)};
}

// Paints the ring at scale 4 so every hairline covers whole device pixels at its centre line.
struct Painted {
  explicit Painted(const LumitrovePowerRingPainter& ring, ui::Size size = {200, 200})
      : canvas(size, 4, kBackground) {
    ring.Paint(canvas.canvas(), size);
  }
  ProbeCanvas canvas;
};

// The track at a gap between the arcs: the shade stroked over the track.
Color TrackOver(Color below) {
  return kBlack.WithOpacity(0.28).Over(Color(0xFF111923).WithOpacity(0.92).Over(below));
}

TEST(PowerRingPainterTest, IdleRingShowsNoGlowNoPulseAndMutedTints) {
  const LumitrovePowerRingPainter ring = Ring();
  Painted p(ring);
  const ui::Offset c{100, 100};
  EXPECT_EQ(p.canvas.At(c), kBackground) << "no glow at the centre";
  EXPECT_EQ(p.canvas.At(Polar(c, 84, 200)), kBackground) << "no pulse ring";
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 87, 60)), ring.muted.WithOpacity(0.16).Over(kBackground),
               2)
      << "outer ring";
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 71, 162)), TrackOver(kBackground), 2) << "track gap";
  // Arc 2 at its middle (94.5 degrees) sits between the dim stops muted at 0.16 and 0.22.
  const double t = (94.5 + 90) / 360;
  const double alpha = 0.16 + 0.06 * (t - 1.0 / 3) * 3;
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 71, 94.5)),
               ring.muted.WithOpacity(alpha).Over(TrackOver(kBackground)), 3)
      << "dim arc";
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 87, -90)), ring.muted.WithOpacity(0.34).Over(kBackground),
               8)
      << "muted dot";
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 47, 30)), ring.line.WithOpacity(0.5).Over(kBackground), 2)
      << "inner ring";
}

TEST(PowerRingPainterTest, ActiveRingLightsArcsDotsAndGlow) {
  LumitrovePowerRingPainter ring = Ring();
  ring.active = true;
  Painted p(ring);
  const ui::Offset c{100, 100};
  EXPECT_PRED3(Near, p.canvas.At(c), ring.accent.WithOpacity(0.2).Over(kBackground), 2);
  const ui::Gradient lit =
      ui::Gradient::Sweep(ui::Alignment::Center(), 0, 1,
                          {ring.accent, ring.accent_secondary, ring.accent_tertiary,
                           ring.accent_secondary, ring.accent});
  // Sweep angles start at -pi/2, so 94.5 degrees is 0.5125 of the turn and -45 is 0.125.
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 71, 94.5)), lit.At(0.5125), 4);
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 71, -45)), lit.At(0.125), 4);
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 87, 60)), ring.accent.WithOpacity(0.3).Over(kBackground),
               3);
  EXPECT_PRED3(Near, p.canvas.At(Polar(c, 87, 180)), kWhite.WithOpacity(0.9).Over(kBackground), 12)
      << "bright dot";
}

TEST(PowerRingPainterTest, PressingDimsTheActiveGlowTo74Percent) {
  LumitrovePowerRingPainter ring = Ring();
  ring.active = true;
  ring.pressed = true;
  Painted p(ring);
  EXPECT_PRED3(Near, p.canvas.At(100, 100), ring.accent.WithOpacity(0.2 * 0.74).Over(kBackground),
               2);
}

TEST(PowerRingPainterTest, AtmosphericIdleRingHasASoftGlow) {
  LumitrovePowerRingPainter ring = Ring();
  ring.atmospheric = true;
  Painted p(ring);
  EXPECT_PRED3(Near, p.canvas.At(100, 100), ring.accent.WithOpacity(0.065).Over(kBackground), 2);
  // The outer ring is a sweep that starts at accent at 0.16 at angle 0.
  EXPECT_PRED3(Near, p.canvas.At(Polar({100, 100}, 87, 3)),
               ring.accent.WithOpacity(0.16).Over(kBackground), 4);
}

TEST(PowerRingPainterTest, PulseRingGrowsAndFades) {
  LumitrovePowerRingPainter ring = Ring();
  ring.pulse = 0.5;
  Painted half(ring);
  // Radius 0.355 m + 0.13 m * 0.5 = 84, colour halfway from accent to the second accent.
  EXPECT_PRED3(
      Near, half.canvas.At(Polar({100, 100}, 84, 200)),
      Color::Lerp(ring.accent, ring.accent_secondary, 0.5).WithOpacity(0.16).Over(kBackground), 3);
  ring.pulse = 1;
  Painted full(ring);
  EXPECT_EQ(full.canvas.At(Polar({100, 100}, 97, 200)), kBackground) << "fully faded";
}

TEST(PowerRingPainterTest, NonSquareSizeUsesTheShorterSideAndStaysCentred) {
  Painted p(Ring(), {300, 200});
  EXPECT_PRED3(Near, p.canvas.At(Polar({150, 100}, 71, 162)), TrackOver(kBackground), 2);
  EXPECT_EQ(p.canvas.At(Polar({100, 100}, 71, 162)), kBackground);
}

TEST(PowerRingPainterTest, RepaintsWhenAnyFieldChanges) {
  const LumitrovePowerRingPainter a = Ring();
  EXPECT_FALSE(a.ShouldRepaint(Ring()));
  LumitrovePowerRingPainter b = Ring();
  b.pulse = 0.25;
  EXPECT_TRUE(b.ShouldRepaint(a));
  b = Ring();
  b.muted = Color(0xFF9AA4AF);
  EXPECT_TRUE(b.ShouldRepaint(a));
  b = Ring();
  b.atmospheric = true;
  EXPECT_TRUE(b.ShouldRepaint(a));
}

TEST(BackgroundMeshPainterTest, TwoGlowsInsideItsOwnRectangleOnly) {
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const BackgroundMeshPainter mesh(Color(0xFF6AD3C0), Color(0xFFACA0E6), dark);
    ProbeCanvas canvas({400, 300}, 1, kBackground);
    canvas.canvas().Translate({50, 50});
    mesh.Paint(canvas.canvas(), {200, 100});
    // Centres of the two glows, in canvas coordinates.
    EXPECT_PRED3(Near, canvas.At(50 + 188, 50 + 18),
                 mesh.accent.WithOpacity(dark ? 0.19 : 0.06).Over(kBackground), 2);
    EXPECT_PRED3(Near, canvas.At(50 + 16, 50 + 86),
                 mesh.accent_secondary.WithOpacity(dark ? 0.16 : 0.05).Over(kBackground), 2);
    // Both circles reach far beyond the rectangle, but nothing is drawn there.
    for (ui::Offset outside :
         {ui::Offset{45, 120}, ui::Offset{120, 155}, ui::Offset{255, 60}, ui::Offset{200, 45}}) {
      EXPECT_EQ(canvas.At(outside), kBackground) << outside.dx << "," << outside.dy;
    }
  }
  const BackgroundMeshPainter dark(Color(1), Color(2), true);
  EXPECT_TRUE(dark.ShouldRepaint(BackgroundMeshPainter(Color(1), Color(2), false)));
  EXPECT_FALSE(dark.ShouldRepaint(BackgroundMeshPainter(Color(1), Color(2), true)));
  EXPECT_TRUE(dark.ShouldRepaint(Ring())) << "a painter of another kind";
}

}  // namespace
}  // namespace lumitrove::app
