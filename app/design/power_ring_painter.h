#pragma once

#include <memory>

#include "ui/toolkit/canvas.h"
#include "ui/toolkit/effects.h"

namespace lumitrove::app {

struct AppPalette;

// The vector ring around the power button of the flat themes: glows, a pulse ring, an outer
// ring with six dots, a thick track with four bright arcs and two inner rings. The power
// control owns the animation and hands in its state; the painter keeps nothing between frames.
class LumitrovePowerRingPainter : public ui::CustomPainter {
 public:
  ui::Color accent;
  ui::Color accentSecondary;
  ui::Color accentTertiary;
  ui::Color line;
  ui::Color muted;
  bool active = false;  // the connection is being prepared or is up
  double pulse = 0;     // the pulse animation, 0 to 1
  bool pressed = false;
  bool atmospheric = false;

  // A ring at rest in the colours of `palette`.
  static std::shared_ptr<LumitrovePowerRingPainter> InColoursOf(const AppPalette& palette);

  void Paint(ui::Canvas& canvas, ui::Size size) const override;
  bool ShouldRepaint(const ui::CustomPainter& old) const override;

  friend bool operator==(const LumitrovePowerRingPainter& a, const LumitrovePowerRingPainter& b) {
    return a.accent == b.accent && a.accentSecondary == b.accentSecondary &&
           a.accentTertiary == b.accentTertiary && a.line == b.line && a.muted == b.muted &&
           a.active == b.active && a.pulse == b.pulse && a.pressed == b.pressed &&
           a.atmospheric == b.atmospheric;
  }
};

// The four bright arcs of the track as (start, sweep) in radians, clockwise from +x.
struct RingArc {
  double start;
  double sweep;
};
inline constexpr RingArc kPowerRingArcs[4] = {
    {-1.4607963267948965, 1.9477874452256718},
    {0.7854866776461628, 1.7278759594743864},
    {3.1730970943744055, 1.6336281798666925},
    {5.183716392671873, 0.9424777960769379},
};
// The angles of the six dots on the outer ring.
inline constexpr double kPowerRingDotAngles[6] = {-1.5707963267948966, 0,
                                                  1.5707963267948966,  3.141592653589793,
                                                  0.8168140899333463,  3.958406743523139};

// Two large soft glows behind the page content of the atmospheric themes.
class BackgroundMeshPainter : public ui::CustomPainter {
 public:
  BackgroundMeshPainter(ui::Color accent, ui::Color accentSecondary, bool isDark)
      : accent(accent), accentSecondary(accentSecondary), isDark(isDark) {}

  ui::Color accent;
  ui::Color accentSecondary;
  bool isDark;

  void Paint(ui::Canvas& canvas, ui::Size size) const override;
  bool ShouldRepaint(const ui::CustomPainter& old) const override;

  friend bool operator==(const BackgroundMeshPainter& a, const BackgroundMeshPainter& b) {
    return a.accent == b.accent && a.accentSecondary == b.accentSecondary && a.isDark == b.isDark;
  }
};

}  // namespace lumitrove::app
