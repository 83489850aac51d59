#pragma once

#include <cairo.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ui/toolkit/painting/canvas.h"

#include "ui/toolkit/painting/color.h"
#include "ui/toolkit/painting/geometry.h"

namespace lumitrove::app::testing {

// An offscreen cairo image of a logical size drawn at `scale` device pixels per logical pixel,
// read back in logical coordinates. A scale above 1 makes hairlines wide enough to probe
// without anti-aliasing deciding the answer.
class ProbeCanvas {
 public:
  ProbeCanvas(ui::Size size, double scale = 1, ui::Color background = ui::Color(0));
  ~ProbeCanvas();
  ProbeCanvas(const ProbeCanvas&) = delete;
  ProbeCanvas& operator=(const ProbeCanvas&) = delete;

  cairo_t* cr() const { return cr_; }
  // The toolkit's canvas over the same context, at the canvas's device scale.
  ui::Canvas& canvas();
  ui::Size size() const { return size_; }

  // The unpremultiplied colour of the device pixel under logical point p.
  ui::Color At(ui::Offset p) const;
  ui::Color At(double x, double y) const { return At(ui::Offset{x, y}); }
  // True when every device pixel equals the other canvas's.
  bool SameAs(const ProbeCanvas& other) const;
  // True when no device pixel has any alpha.
  bool IsBlank() const;
  void WritePng(const std::string& path) const;

 private:
  ui::Size size_;
  double scale_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::unique_ptr<ui::Canvas> canvas_;
};

// A rectangle of one colour inside a stand-in image.
struct Patch {
  ui::Rect rect;  // image pixels
  ui::Color color;
};

// A temporary asset directory of stand-in images, made the toolkit's asset directory while it
// lives (the image cache is emptied on the way in and out).
class StandInAssets {
 public:
  StandInAssets();
  ~StandInAssets();
  StandInAssets(const StandInAssets&) = delete;
  StandInAssets& operator=(const StandInAssets&) = delete;
  // Writes assets/images/<name>.png of one colour with patches over it.
  void Put(const std::string& name, int width, int height, ui::Color color,
           const std::vector<Patch>& patches = {});

 private:
  std::string dir_;
  std::string previous_;
};

// Channel-wise closeness within `tolerance` steps of 255.
bool Near(ui::Color a, ui::Color b, int tolerance);

}  // namespace lumitrove::app::testing

namespace lumitrove::ui {
// Lets gtest print colours as eight hex digits.
void PrintTo(Color color, std::ostream* os);
}  // namespace lumitrove::ui
