// Frame time of the toolkit at 520 x 860 logical pixels in software: a full-window backdrop
// blur over a gradient page, a sweep-gradient ring that changes on every frame, 30 text rows
// and 20 images above it. Runs the scene twice side by side: with the page beneath the blur in
// a repaint boundary (the blur is kept while the page is unchanged) and with the page drawn
// live (blurred anew on every frame). Prints the median and 95th percentile frame time and
// the resident memory.
//   toolkit_frame_bench [frames]

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_status.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/image_widget.h"
#include "ui/toolkit/painting/png_encode.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/listenable.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/layout.h"

namespace ui = lumitrove::ui;

namespace {

using lumitrove::bench::StatusKb;

// Paints one state of the ring. The pulse value is fixed at construction, so animation means a new
// Ring for each value, with ShouldRepaint comparing the old and the new one.
class Ring final : public ui::CustomPainter {
 public:
  explicit Ring(double pulse) : pulse_(pulse) {}
  void Paint(ui::Canvas& canvas, ui::Size size) const override {
    const double m = std::min(size.width, size.height);
    const ui::Offset c{size.width / 2, size.height / 2};
    // Radii and the main stroke widths scale with the shorter side. At the scene's 202 x 202, m is
    // 202 and g about 71.7; the track is then about 12.9 wide and the arcs 10.5, which leaves some
    // 1.2 of track visible on either side of an arc.
    const double g = 0.355 * m;
    ui::Paint track;
    track.style = ui::PaintStyle::kStroke;
    track.stroke_width = 0.064 * m;
    track.cap = ui::StrokeCap::kRound;
    track.color = ui::Color(0xEB111923);
    canvas.DrawCircle(c, g, track);
    // Copied from the track to keep its stroke style and round caps; the shader and the narrower
    // width are what differ.
    ui::Paint arcs = track;
    arcs.stroke_width = 0.052 * m;
    const ui::Rect square{c.dx - g, c.dy - g, c.dx + g, c.dy + g};
    // The sweep covers one full turn from the top, and its first and last colours are equal so
    // that no seam shows where the ends meet.
    arcs.shader = ui::Shader{
        ui::Gradient::Sweep(ui::Alignment::Center(), -ui::kPi / 2, 3 * ui::kPi / 2,
                            {ui::Color(0xFF087F75), ui::Color(0xFF4C79FF), ui::Color(0xFF7657DC),
                             ui::Color(0xFF4C79FF), ui::Color(0xFF087F75)}),
        square};
    for (double start : {-1.46, 0.785, 3.173, 5.184})
      canvas.DrawArc(square, start, 1.6, false, arcs);
    ui::Paint pulse;
    pulse.style = ui::PaintStyle::kStroke;
    pulse.stroke_width = 1.6;
    // The circle fades as it grows: at pulse 0 it lies on the ring with opacity 0.32, at 0.5 it is
    // about 13 pixels further out with 0.16, and towards 1 it vanishes, which hides the jump back
    // to 0.
    pulse.color = ui::Color(0xFF087F75).WithOpacity(0.32 * (1 - pulse_));
    canvas.DrawCircle(c, g + 0.13 * m * pulse_, pulse);
    ui::Paint dot;
    dot.color = ui::Color(0xFF087F75).WithOpacity(0.34);
    dot.blur_sigma = 8;
    // Six blurred dots, 60 degrees apart, outside the ring; their blur is separate from the
    // backdrop's.
    for (int i = 0; i < 6; ++i) {
      const double a = i * ui::kPi / 3;
      canvas.DrawCircle({c.dx + 0.435 * m * std::cos(a), c.dy + 0.435 * m * std::sin(a)}, 0.017 * m,
                        dot);
    }
  }
  bool ShouldRepaint(const ui::CustomPainter& old) const override {
    // The cast is unchecked, so the previous painter must also be a Ring, as it is with the one
    // CustomPaint in this scene.
    return static_cast<const Ring&>(old).pulse_ != pulse_;
  }

 private:
  double pulse_;
};

// Writes the 20 sprites and returns the directory that serves as the asset root. The relative
// paths here must match the asset names in Scene::Build. The colours repeat after 15 images (5
// reds by 3 greens), so sprites 15 to 19 look like 0 to 4 but are still separate files.
std::string WriteImages() {
  const std::string dir = std::filesystem::temp_directory_path() / "lumitrove-bench-assets";
  std::filesystem::create_directories(dir + "/assets/images");
  for (int i = 0; i < 20; ++i) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 512, 512);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 512, 512);
    cairo_pattern_add_color_stop_rgb(p, 0, (i % 5) / 5.0, 0.4, 0.8);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.9, (i % 3) / 3.0, 0.2);
    cairo_set_source(cr, p);
    cairo_arc(cr, 256, 256, 250, 0, 2 * ui::kPi);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so this only drops ours. The surface has
    // to stay until the PNG is written.
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    ui::WriteSurfacePng(s, dir + "/assets/images/sprite" + std::to_string(i) + ".png");
    cairo_surface_destroy(s);
  }
  return dir;
}

struct Scene {
  ui::ValueNotifier<double>* pulse;
  bool cached_page;
  ui::WidgetRef Build(ui::BuildContext&) const {
    ui::WidgetRef page = ui::Container{
        .decoration = ui::BoxDecoration{
            .color = ui::Color(0xFF020808),
            .gradient = ui::Gradient::Linear(
                ui::Alignment::TopLeft(), ui::Alignment::BottomRight(),
                {ui::Color(0xFF020808), ui::Color(0xFF07111A), ui::Color(0xFF13071F)})}};
    // The one difference between the two runs; everything above the page is the same in both.
    if (cached_page) page = ui::RepaintBoundary{.child = page};
    std::vector<ui::WidgetRef> rows;
    for (int i = 0; i < 30; ++i) {
      rows.push_back(ui::Text{
          .text = "Локация " + std::to_string(i + 1) + " · Нидерланды · 42 мс",
          .style = {.color = ui::Color(0xFFF2F5F1), .size = 13, .weight = i % 2 ? 400 : 700},
          .max_lines = 1,
          .overflow = ui::TextOverflow::kEllipsis});
    }
    std::vector<ui::WidgetRef> images;
    for (int i = 0; i < 20; ++i) {
      images.push_back(
          ui::Image{.params = {.asset = "assets/images/sprite" + std::to_string(i) + ".png",
                               .fit = ui::BoxFit::kCover},
                    .width = 40,
                    .height = 40});
    }
    // Copied to a local so that the builder captures the notifier's pointer and not this Scene.
    ui::ValueNotifier<double>* p = pulse;
    // Only the ring is built from the pulse, so a new value gives this part a new painter while
    // page, images and rows take nothing from it.
    ui::WidgetRef ring = ui::ListenableBuilder{
        .listenable = p, .builder = [p](ui::BuildContext&) -> ui::WidgetRef {
          return ui::CustomPaint{.painter = std::make_shared<Ring>(p->value()), .size = {202, 202}};
        }};
    // Order matters: the page comes first and lies beneath the filter, while ring, images and text
    // are the filter's child and are drawn sharp above the blur.
    return ui::Stack{
        .children = {page,
                     ui::BackdropFilter{
                         .sigma = 9,
                         .child = ui::Padding{.padding = ui::EdgeInsets::All(16),
                                              .child = ui::Column{.children = {ui::Center{.child = ring}, ui::Wrap{.children = images, .spacing = 6, .run_spacing = 6},
                                                                               ui::Column{
                                                                                   .children = rows, .cross_axis_alignment = ui::CrossAxisAlignment::kStart}},
                                                                  .cross_axis_alignment = ui::CrossAxisAlignment::kStretch,
                                                                  .spacing = 10}}}},
        .fit = ui::StackFit::kExpand};
  }
};

struct Figures {
  double median_ms, p95_ms;
  uint64_t blurs;
};

// Measures one variant on a fresh host: a first frame at time zero, then 20 untimed frames to warm
// up, then the timed ones.
Figures Run(bool cached_page, int frames) {
  ui::TreeHost host;
  host.SetViewport({520, 860}, 1);
  ui::ValueNotifier<double> pulse(0);
  host.SetRoot(Scene{&pulse, cached_page});
  host.DrawFrame(ui::Duration{});
  ui::RenderBackdropFilter* blur = nullptr;
  std::function<void(ui::RenderObject&)> find = [&](ui::RenderObject& r) {
    // Walks the whole render tree and would keep the last match; the scene holds a single backdrop
    // filter.
    if (auto* b = dynamic_cast<ui::RenderBackdropFilter*>(&r)) blur = b;
    r.VisitChildren(find);
  };
  find(*host.render_root());
  std::vector<double> times;
  for (int i = 0; i < frames + 20; ++i) {
    // Steps through 0, 1/60 and so on to 59/60, then starts again, so each timed frame has a pulse
    // unlike the one before and the ring must be painted again. Setting it stays outside the
    // measured time.
    pulse.set_value((i % 60) / 60.0);
    const auto start = std::chrono::steady_clock::now();
    // The frame time is virtual, 16.667 ms a step; frames are drawn back to back without waiting
    // for a display.
    host.DrawFrame(std::chrono::microseconds(16667 * (i + 1)));
    const auto end = std::chrono::steady_clock::now();
    if (i >= 20) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 300 sorted times these are entries 150 and 285. The blur count is read once after the
  // loop, so it isn't limited to the timed frames.
  return {times[times.size() / 2], times[static_cast<size_t>(times.size() * 0.95)],
          blur ? blur->blur_count() : 0};
}

}  // namespace

int main(int argc, char** argv) {
  // At least 20 frames, also when the argument is no number and atoi gives 0, so the percentile
  // lookups never meet an empty list.
  const int frames = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
  // Set before the first scene is built, since its images are named relative to this directory.
  ui::SetAssetDirectory(WriteImages());
  const Figures cached = Run(true, frames);
  const Figures live = Run(false, frames);
  std::printf("toolkit frame, 520 x 860 logical px, scale 1, %d frames\n", frames);
  std::printf("%-32s %10s %10s %8s\n", "scene", "median ms", "p95 ms", "blurs");
  std::printf("%-32s %10.2f %10.2f %8llu\n", "page in a repaint boundary", cached.median_ms,
              cached.p95_ms, static_cast<unsigned long long>(cached.blurs));
  std::printf("%-32s %10.2f %10.2f %8llu\n", "page drawn live", live.median_ms, live.p95_ms,
              static_cast<unsigned long long>(live.blurs));
  // Read after both runs in the same process, so the figures cannot be split between the two
  // variants.
  std::printf("resident memory: %ld kB now, %ld kB peak\n", StatusKb("VmRSS:"), StatusKb("VmHWM:"));
  return 0;
}
