#pragma once

#include <memory>

#include "app/design/power_ring_geometry.h"
#include "ui/toolkit/painting/canvas.h"
#include "ui/toolkit/painting/effects.h"

namespace lumitrove::app {

struct AppPalette;

// The vector ring around the power button of the flat themes: glows, a pulse ring, an outer
// ring with six dots, a thick track with four bright arcs and two inner rings. The power
// control owns the animation and hands in its state; the painter keeps nothing between frames.
class LumitrovePowerRingPainter : public ui::CustomPainter {
 public:
  ui::Color accent;
  ui::Color accent_secondary;
  ui::Color accent_tertiary;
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
    return a.accent == b.accent && a.accent_secondary == b.accent_secondary &&
           a.accent_tertiary == b.accent_tertiary && a.line == b.line && a.muted == b.muted &&
           a.active == b.active && a.pulse == b.pulse && a.pressed == b.pressed &&
           a.atmospheric == b.atmospheric;
  }
};

// Two large soft glows behind the page content of the atmospheric themes.
class BackgroundMeshPainter : public ui::CustomPainter {
 public:
  BackgroundMeshPainter(ui::Color accent, ui::Color accent_secondary, bool is_dark)
      : accent(accent), accent_secondary(accent_secondary), is_dark(is_dark) {}

  ui::Color accent;
  ui::Color accent_secondary;
  bool is_dark;

  void Paint(ui::Canvas& canvas, ui::Size size) const override;
  bool ShouldRepaint(const ui::CustomPainter& old) const override;

  friend bool operator==(const BackgroundMeshPainter& a, const BackgroundMeshPainter& b) {
    return a.accent == b.accent && a.accent_secondary == b.accent_secondary &&
           a.is_dark == b.is_dark;
  }
};

}  // namespace lumitrove::app
