/*
 * Renders small widget trees into an in-memory window and compares the resulting pixels, counters
 * and sizes with values worked out by hand, or with a second rendering of the same content. A tree
 * goes into a WidgetTester through PumpWidget, which draws a frame; later changes need another
 * pump before their pixels can be read. The simple effects are a table of trees and probe points
 * run by one parameterized body, while blurs, repaint boundaries, damage and images have tests of
 * their own. Image tests share a generated asset directory and process-wide decoding settings, so
 * their fixtures set these up before a tree asks for an image.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/painting/blur.h"
#include "ui/toolkit/painting/effects.h"
#include "ui/toolkit/painting/image_widget.h"
#include "ui/toolkit/painting/png_encode.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/listenable.h"
#include "ui/toolkit/widgets/layout.h"
#include "ui/toolkit/widgets/scroll.h"

namespace lumitrove::ui {
namespace {

using testing::ByKey;
using testing::ByType;
using testing::DifferentPixels;
using testing::WidgetTester;

// Colours compared channel by channel within a tolerance (anti-aliasing, gradient steps).
::testing::AssertionResult Near(Color got, Color want, int tolerance = 3) {
  // The tolerance is inclusive and applies to each channel by itself, alpha included: with 3, a
  // red of 0x80 accepts 0x7D to 0x83. A pixel left transparent therefore never passes for an
  // opaque black one.
  auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
  if (close(got.alpha(), want.alpha()) && close(got.red(), want.red()) &&
      close(got.green(), want.green()) && close(got.blue(), want.blue())) {
    return ::testing::AssertionSuccess();
  }
  // The longest text is 4 + 8 + 7 + 8 = 27 characters and a terminating zero, well within 64.
  char buf[64];
  std::snprintf(buf, sizeof buf, "got %08X, want %08X", got.argb(), want.argb());
  return ::testing::AssertionFailure() << buf;
}

// Opaque white beneath the child makes translucent results readable as plain colours.
// Half-transparent black comes out as opaque grey 0x80 here, whereas on the bare surface its alpha
// would be about 128 and Near would compare that too.
WidgetRef OnWhite(WidgetRef child) {
  return Container{.child = std::move(child), .color = Color(0xFFFFFFFF)};
}

// Gives the child an exact box in window coordinates: At(30, 20, 40, 40, ...) covers x 30 to 70
// and y 20 to 60. The probes of the cases are worked out from these edges.
WidgetRef At(double left, double top, double w, double h, WidgetRef child) {
  return Stack{.children = {Positioned{
                   .child = std::move(child), .left = left, .top = top, .width = w, .height = h}}};
}

// One pixel to read and the colour expected there; the tolerance is handed to Near, and is raised
// where a blur or a gradient step makes the exact value uncertain.
struct Probe {
  Offset at;
  Color want;
  int tolerance = 3;
};

// The tree is a function, so its widgets are built inside the running test and not while the cases
// are being registered. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct PaintCase {
  const char* name;
  std::function<WidgetRef()> tree;
  std::vector<Probe> probes;
};

// Cases are shown by name, never by their bytes.
void PrintTo(const PaintCase& c, std::ostream* os) { *os << c.name; }

// The leading :: matters: inside this namespace a bare `testing` is the toolkit's own, which holds
// WidgetTester, and not GoogleTest's. The cases register as Effects/PaintTest, so they do not
// clash with the plain TEST of the suite PaintTest further down.
class PaintTest : public ::testing::TestWithParam<PaintCase> {};

// EXPECT and not ASSERT, so one run reports each probe that is off, with its position, rather than
// stopping at the first.
TEST_P(PaintTest, ProbesSeeTheEffect) {
  WidgetTester tester({100, 100});
  tester.PumpWidget(GetParam().tree());
  for (const Probe& p : GetParam().probes) {
    EXPECT_TRUE(Near(tester.PixelAt(p.at), p.want, p.tolerance))
        << "at " << p.at.dx << "," << p.at.dy;
  }
}

// Unless At gives it a smaller box, the content fills the 100 x 100 window. In the first case red
// is 0.14 * 8 + 0.86 * 255, about 220, and Over computes the same blend, so the painted fill is
// held to the Color arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Effects, PaintTest,
    ::testing::Values(
        PaintCase{"TranslucentFillCompositesOverTheBackground",
                  [] { return OnWhite(Container{.color = Color(0xFF087F75).WithOpacity(0.14)}); },
                  {{{50, 50}, Color(0xFF087F75).WithOpacity(0.14).Over(Color(0xFFFFFFFF))}}},
        PaintCase{"LinearGradientFromTopLeftToBottomRight",
                  [] {
                    // The outer probes lie half a pixel from the corners where the gradient starts
                    // and ends, so they are nearly pure red and blue. The centre is half-way: half
                    // of each, 0x80 red and 0x80 blue.
                    return Container{.decoration = BoxDecoration{.gradient = Gradient::Linear(
                                         Alignment::TopLeft(), Alignment::BottomRight(),
                                         {Color(0xFFFF0000), Color(0xFF0000FF)})}};
                  },
                  {{{0.5, 0.5}, Color(0xFFFF0000), 4},
                   {{99.5, 99.5}, Color(0xFF0000FF), 4},
                   {{50, 50}, Color(0xFF800080), 4}}},
        PaintCase{"LinearGradientStops",
                  [] {
                    // At x = 10.5 the position is 0.105, which is 0.525 of the way from stop 0 to
                    // stop 0.2. That gives 134 against the wanted 128, just inside the tolerance
                    // of 6. At x = 60 both neighbouring stops are white.
                    return Container{.decoration = BoxDecoration{.gradient = Gradient::Linear(
                                         Alignment::CenterLeft(), Alignment::CenterRight(),
                                         {Color(0xFF000000), Color(0xFFFFFFFF), Color(0xFFFFFFFF)},
                                         {0, 0.2, 1})}};
                  },
                  {{{10.5, 50}, Color(0xFF808080), 6}, {{60, 50}, Color(0xFFFFFFFF)}}},
        PaintCase{"RadialGradientFromTheCentre",
                  [] {
                    // The radius is a fraction of the box: 0.5 of 100 is 50 pixels. The probe at x
                    // = 75 is 25 from the centre, so half-way to black; (2, 2) is about 68 away,
                    // past the radius, where the last colour carries on.
                    return Container{.decoration = BoxDecoration{.gradient = Gradient::Radial(
                                         Alignment::Center(), 0.5,
                                         {Color(0xFFFFFFFF), Color(0xFF000000)})}};
                  },
                  {{{50, 50}, Color(0xFFFFFFFF), 8},
                   {{75, 50}, Color(0xFF808080), 8},
                   {{99.5, 50}, Color(0xFF000000), 8},
                   {{2, 2}, Color(0xFF000000)}}},
        PaintCase{"SweepGradientByAngleClockwiseFromPlusX",
                  [] {
                    // The seam between the last and the first colour runs right from the centre.
                    // The first probe uses y = 50.5, just below that line and so at the red start;
                    // a pixel just above it would be at the blue end.
                    return Container{.decoration = BoxDecoration{.gradient = Gradient::Sweep(
                                         Alignment::Center(), 0, 2 * kPi,
                                         {Color(0xFFFF0000), Color(0xFF0000FF)})}};
                  },
                  // Right of the centre is the start, below it a quarter, left half-way.
                  {{{95, 50.5}, Color(0xFFFF0000), 6},
                   {{50, 95}, Color::Lerp(Color(0xFFFF0000), Color(0xFF0000FF), 0.25), 8},
                   {{5, 50}, Color::Lerp(Color(0xFFFF0000), Color(0xFF0000FF), 0.5), 8},
                   {{50, 5}, Color::Lerp(Color(0xFFFF0000), Color(0xFF0000FF), 0.75), 8}}},
        PaintCase{"SweepStartingAtTheTopCoversTheWholeTurn",
                  [] {
                    // The turn starts at -90 degrees, the top. Right of the centre is a quarter of
                    // the way, 255 / 4 = 64 = 0x40, and left is three quarters, 191 = 0xBF. A
                    // start angle below zero must not leave part of the circle in an end colour.
                    return Container{.decoration = BoxDecoration{.gradient = Gradient::Sweep(
                                         Alignment::Center(), -kPi / 2, 3 * kPi / 2,
                                         {Color(0xFF000000), Color(0xFFFFFFFF)})}};
                  },
                  {{{95, 50}, Color(0xFF404040), 8}, {{5, 50}, Color(0xFFBFBFBF), 8}}},
        PaintCase{"RoundedCornersAndBorder",
                  [] {
                    // The box spans 10 to 90. The corner's circle is centred at (30, 30) and (11,
                    // 11) is about 27 from it, more than the radius of 20, so the white behind
                    // shows. (50, 11) falls in the border, which covers y 10 to 14.
                    return OnWhite(At(10, 10, 80, 80,
                                      Container{.decoration = BoxDecoration{
                                                    .color = Color(0xFF0000FF),
                                                    .border = Border::All(Color(0xFFFF0000), 4),
                                                    .border_radius = BorderRadius::Circular(20)}}));
                  },
                  {{{11, 11}, Color(0xFFFFFFFF)},
                   {{50, 11}, Color(0xFFFF0000)},
                   {{50, 50}, Color(0xFF0000FF)}}},
        PaintCase{"CircleShape",
                  [] {
                    // The circle fits the window with a radius of 50. (3, 3) is about 66 from the
                    // centre, so it stays white.
                    return OnWhite(Container{.decoration = BoxDecoration{
                                                 .color = Color(0xFF000000),
                                                 .shape = BoxShape::kCircle}});
                  },
                  {{{50, 50}, Color(0xFF000000)}, {{3, 3}, Color(0xFFFFFFFF)}}},
        PaintCase{"ShadowIsOffsetAndFades",
                  [] {
                    // The box covers y 20 to 60 and its shadow y 40 to 80. y = 70 is within the
                    // shadow and clear of the box, y = 18 is above both, and y = 88 is 8 past the
                    // shadow's edge, where the blur has nearly run out. The wide tolerances allow
                    // for that fading.
                    return OnWhite(At(30, 20, 40, 40,
                                      Container{.decoration = BoxDecoration{
                                                    .color = Color(0xFFFFFFFF),
                                                    .shadows = {{.color = Color(0xFF000000),
                                                                 .offset = {0, 20},
                                                                 .blur_radius = 10}}}}));
                  },
                  // Below the box the shadow shows; above it (opposite the offset) nothing.
                  {{{50, 70}, Color(0xFF000000), 40},
                   {{50, 18}, Color(0xFFFFFFFF), 2},
                   {{50, 88}, Color(0xFFFFFFFF), 40}}},
        PaintCase{"SpreadGrowsASharpShadow",
                  [] {
                    // Without blur the edges are sharp: the box from 30 to 70 grows by 6 to a
                    // shadow from 24 to 76. x = 27 is in the visible rim and x = 22 just outside
                    // it.
                    return OnWhite(At(30, 30, 40, 40,
                                      Container{.decoration = BoxDecoration{
                                                    .color = Color(0xFFFFFFFF),
                                                    .shadows = {{.color = Color(0xFF00FF00),
                                                                 .spread_radius = 6}}}}));
                  },
                  {{{27, 50}, Color(0xFF00FF00)}, {{22, 50}, Color(0xFFFFFFFF)}}},
        PaintCase{"SeveralShadowsEachDrawn",
                  [] {
                    // The box covers x 40 to 60, so the shadows land beside it at 20 to 40 and 60
                    // to 80 without overlapping. Drawing just one of the two would leave a probe
                    // white.
                    return OnWhite(At(40, 40, 20, 20,
                                      Container{.decoration = BoxDecoration{
                                                    .color = Color(0xFFFFFFFF),
                                                    .shadows = {{.color = Color(0xFFFF0000),
                                                                 .offset = {-20, 0}},
                                                                {.color = Color(0xFF0000FF),
                                                                 .offset = {20, 0}}}}}));
                  },
                  {{{25, 50}, Color(0xFFFF0000)}, {{75, 50}, Color(0xFF0000FF)}}},
        PaintCase{"InsetShadowGlowsInsideTheEdges",
                  [] {
                    // The centre is 40 from each edge, too far for a blur of 12 to tint it, and x
                    // = 8 is outside the box: an inset shadow must not leak past the edge it glows
                    // from.
                    return OnWhite(At(10, 10, 80, 80,
                                      Container{.decoration = BoxDecoration{
                                                    .color = Color(0xFFFFFFFF),
                                                    .shadows = {{.color = Color(0xFFFF0000),
                                                                 .blur_radius = 12,
                                                                 .inset = true}}}}));
                  },
                  {{{50, 50}, Color(0xFFFFFFFF), 2}, {{8, 50}, Color(0xFFFFFFFF), 2}}},
        PaintCase{"ClipRRectCutsTheCorners",
                  [] {
                    // (2, 2) is about 40 from the corner circle's centre at (30, 30), past the
                    // radius of 30, so it is cut away. (50, 2) lies on the straight part of the
                    // top edge and stays.
                    return OnWhite(ClipRRect{.border_radius = BorderRadius::Circular(30),
                                             .child = Container{.color = Color(0xFF000000)}});
                  },
                  {{{2, 2}, Color(0xFFFFFFFF)}, {{50, 2}, Color(0xFF000000)}}},
        PaintCase{"ClipPathTriangle",
                  [] {
                    return OnWhite(ClipPath{.clipper =
                                                [](Size s) {
                                                  // The path is in the coordinates of the box whose
                                                  // size is passed in. Its slanted side joins (100, 0)
                                                  // and (0, 100), so points with x + y below 100 are
                                                  // kept: (20, 20) is, (80, 80) is not.
                                                  return Path()
                                                      .MoveTo({0, 0})
                                                      .LineTo({s.width, 0})
                                                      .LineTo({0, s.height})
                                                      .Close();
                                                },
                                            .child = Container{.color = Color(0xFF000000)}});
                  },
                  {{{20, 20}, Color(0xFF000000)}, {{80, 80}, Color(0xFFFFFFFF)}}},
        PaintCase{"OpacityHalves",
                  [] {
                    // Black at half opacity over white is 255 * 0.5 = 127.5, hence 0x80 with a
                    // little room for rounding.
                    return OnWhite(Opacity{.opacity = 0.5,
                                           .child = Container{.color = Color(0xFF000000)}});
                  },
                  {{{50, 50}, Color(0xFF808080), 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stands apart from the table because the tint at the edge is checked against a bound, not against
// one colour.
TEST(PaintTest, InsetShadowTintsNearTheEdge) {
  WidgetTester tester({100, 100});
  tester.PumpWidget(OnWhite(
      Container{.decoration = BoxDecoration{
                    .color = Color(0xFFFFFFFF),
                    .shadows = {{.color = Color(0xFFFF0000), .blur_radius = 12, .inset = true}}}}));
  // Red blended over white leaves the red channel at 255 and lowers green and blue alike. Green
  // under 200 means that more than a fifth (55 of 255) of the shadow's colour reached this pixel,
  // one in from the left edge.
  const Color edge = tester.PixelAt({1, 50});
  EXPECT_EQ(edge.red(), 255);
  EXPECT_LT(edge.green(), 200);
  EXPECT_TRUE(Near(tester.PixelAt({50, 50}), Color(0xFFFFFFFF), 2));
}

// A painter using the raw cairo context as well as the canvas.
class RingPainter final : public CustomPainter {
 public:
  explicit RingPainter(Color c) : color_(c) {}
  void Paint(Canvas& canvas, Size size) const override {
    // The ui:: is needed: within this member function the bare name Paint finds the function
    // itself and not the struct.
    ui::Paint p;
    p.color = color_;
    p.style = PaintStyle::kStroke;
    p.stroke_width = 10;
    // A stroke of 10 is centred on the outline, so the ring covers distances 25 to 35 from the
    // middle and leaves the inside unpainted.
    canvas.DrawCircle({size.width / 2, size.height / 2}, 30, p);
    // The raw context carries the same transform as the canvas, so (0, 0) is the corner of the
    // painter's box. With the box at (10, 10) this square lands on window pixels 10 to 15.
    cairo_t* cr = canvas.cairo();
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 5, 5);
    cairo_fill(cr);
  }
  bool ShouldRepaint(const CustomPainter& old) const override {
    // The cast is unchecked and relies on the former painter being a RingPainter too. That holds
    // while a tree puts no other kind of painter in the same place between two pumps.
    return static_cast<const RingPainter&>(old).color_ != color_;
  }

 private:
  Color color_;
};

// The box starts at (10, 10) and is 80 wide, so its middle is (50, 50) and the ring passes through
// (80, 50). There is no white behind it, so the hollow middle must read as alpha 0.
TEST(CustomPaintTest, PaintsInTheBoxCoordinatesAndRepaintsOnChange) {
  WidgetTester tester({100, 100});
  auto tree = [](Color c) {
    return At(10, 10, 80, 80, CustomPaint{.painter = std::make_shared<RingPainter>(c)});
  };
  tester.PumpWidget(tree(Color(0xFFFF0000)));
  EXPECT_TRUE(Near(tester.PixelAt({50 + 30, 50}), Color(0xFFFF0000)));
  EXPECT_TRUE(Near(tester.PixelAt({12, 12}), Color(0xFF0000FF)));
  EXPECT_EQ(tester.PixelAt({50, 50}).alpha(), 0);
  // A new painter object arrives with the same box, so layout gives no reason to paint again; the
  // new ring shows because ShouldRepaint finds the colours different.
  tester.PumpWidget(tree(Color(0xFF00FF00)));
  EXPECT_TRUE(Near(tester.PixelAt({50 + 30, 50}), Color(0xFF00FF00)));
}

// Compares the readings with each other rather than with fixed values, so it does not depend on
// the exact kernel. For a true Gaussian, the dot's 12.6 pixels of ink at sigma 8 peak near 12.6 /
// (2 * pi * 64) = 0.03, about 8 of 255, with about 5 at one sigma and almost nothing 25 pixels
// away.
TEST(BlurTest, PaintBlurSpreadsADot) {
  class Dot final : public CustomPainter {
   public:
    void Paint(Canvas& canvas, Size) const override {
      ui::Paint p;
      p.color = Color(0xFF000000);
      p.blur_sigma = 8;
      canvas.DrawCircle({50, 50}, 2, p);
    }
    // The tree is pumped once, so there is no later painter to compare with.
    bool ShouldRepaint(const CustomPainter&) const override { return false; }
  };
  WidgetTester tester({100, 100});
  tester.PumpWidget(CustomPaint{.painter = std::make_shared<Dot>()});
  const int centre = tester.PixelAt({50, 50}).alpha();
  const int near = tester.PixelAt({58, 50}).alpha();
  const int far = tester.PixelAt({75, 50}).alpha();
  EXPECT_GT(centre, near);
  EXPECT_GT(near, far);
  EXPECT_GT(near, 0);
  EXPECT_LT(centre, 128);  // spread out, not a solid dot
}

// A long rounded rectangle's blurred mask is blurred shortened and its straight middle repeated;
// every pixel must come out as blurring the whole mask gives it, at each resolution the blur
// works at (sigma under 6 at full size, then halved, quartered and an eighth).
TEST(BlurTest, LongRoundedRectangleMaskMatchesBlurringItWhole) {
  // `mask` is the size of the surface in pixels and `shape` the rectangle filled in it before
  // blurring, given as left, top, right and bottom.
  struct Case {
    const char* name;
    Size mask;
    RRect shape;
    double sigma;
  };
  // The shapes keep about three sigmas between themselves and the mask's edge, such as 22.3 for
  // 7.43 and 15 for 5, so the blur has room to fade. Fractional coordinates add part-covered edge
  // pixels. In the last case two radii of 60 ask for 120 of an 80-pixel side, so no straight part
  // is left there.
  const Case cases[] = {
      {"tall list panel",
       {461, 2934},
       {Rect{22.3, 22.6, 438.7, 2911.2}, BorderRadius::Circular(24)},
       7.43},
      {"tall, fine blur", {446, 1400}, {Rect{15, 15, 431, 1385}, BorderRadius::Circular(18)}, 5},
      {"wide and tall, coarse blur",
       {900, 700},
       {Rect{90, 80, 810, 620}, BorderRadius::Circular(30)},
       27},
      {"uneven corners",
       {300, 900},
       {Rect{40.5, 40.25, 260.5, 860.75}, BorderRadius{{10, 40}, {30, 12}, {4, 4}, {50, 25}}},
       13},
      {"short card, nothing repeated",
       {160, 100},
       {Rect{20, 20, 140, 80}, BorderRadius::Circular(12)},
       6.5},
      {"corners meet along the side",
       {140, 400},
       {Rect{30, 30, 110, 370}, BorderRadius::Circular(60)},
       9},
  };
  for (const Case& c : cases) {
    // Adds the case's name to failures reported inside the loop, which would otherwise give bare
    // coordinates.
    SCOPED_TRACE(c.name);
    const int w = static_cast<int>(c.mask.width), h = static_cast<int>(c.mask.height);
    // A8 holds one byte of coverage per pixel and cairo clears a new image surface, so pixels the
    // fill does not reach start at 0.
    SurfacePtr whole(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
    {
      // The inner scope ends the drawing context before BlurSurface works on the surface's pixels.
      // Cairo's default source is opaque black, so the fill writes plain coverage.
      CairoPtr cr(cairo_create(whole.get()));
      Path().AddRRect(c.shape).Apply(cr.get());
      cairo_fill(cr.get());
    }
    BlurSurface(whole.get(), c.sigma);
    const SurfacePtr mask = BlurredRRectMask(w, h, c.shape, c.sigma);
    // These must be ASSERT: the loop below reads w by h pixels from both masks, and a smaller
    // result would be read past its end.
    ASSERT_EQ(cairo_image_surface_get_width(mask.get()), w);
    ASSERT_EQ(cairo_image_surface_get_height(mask.get()), h);
    const uint8_t* want = cairo_image_surface_get_data(whole.get());
    const uint8_t* got = cairo_image_surface_get_data(mask.get());
    // Rows are stepped by stride and not by width, as cairo pads them: a 461-pixel A8 row takes
    // 464 bytes. Each surface is asked for its own.
    const int want_stride = cairo_image_surface_get_stride(whole.get());
    const int got_stride = cairo_image_surface_get_stride(mask.get());
    int differing = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int a = want[y * want_stride + x], b = got[y * got_stride + x];
        // The counter goes up for each differing pixel, but a message is written just for the
        // first three. The tall panel alone has over 1.3 million pixels, and one message for each
        // would bury the log.
        if (a != b && differing++ < 3)
          ADD_FAILURE() << "at " << x << "," << y << ": " << b << " for " << a;
      }
    }
    EXPECT_EQ(differing, 0);
  }
}

// Left half black, right half white, under a full backdrop blur; `live` draws the background
// directly instead of inside a repaint boundary.
struct BackdropScene {
  Color left = Color(0xFF000000);
  bool live = false;
  WidgetRef Build(BuildContext&) const {
    WidgetRef background =
        Row{.children = {Expanded{.child = Container{.color = left}},
                         Expanded{.child = Container{.color = Color(0xFFFFFFFF)}}}};
    if (!live) background = RepaintBoundary{.child = background};
    // The blur is listed last, so it is painted over the background and has something to blur. Its
    // empty child adds no ink of its own, which leaves the probes reading the blurred backdrop
    // alone.
    return Stack{.children = {background, Positioned::Fill(BackdropFilter{
                                              .sigma = 6, .child = SizedBox{}, .key = "blur"})},
                 .fit = StackFit::kExpand};
  }
};

// Looked up afresh at each call. The cast is unchecked, so the key \"blur\" must stay on the
// BackdropFilter itself.
RenderBackdropFilter& BlurOf(WidgetTester& tester) {
  return static_cast<RenderBackdropFilter&>(*tester.Find(ByKey("blur")).render_object());
}

TEST(BackdropTest, BlursWhatLiesBeneath) {
  WidgetTester tester({100, 40});
  tester.PumpWidget(BackdropScene{});
  // The black and white halves meet at x = 50. Unblurred, this pixel would be 0 or 255; the bounds
  // of 60 and 200 accept just a mix. The probes at 5 and 95 are 45 pixels from the seam, over
  // seven sigmas, so they keep their pure colours.
  const Color at_edge = tester.PixelAt({50, 20});
  EXPECT_GT(at_edge.red(), 60);
  EXPECT_LT(at_edge.red(), 200);
  EXPECT_TRUE(Near(tester.PixelAt({5, 20}), Color(0xFF000000), 3));
  EXPECT_TRUE(Near(tester.PixelAt({95, 20}), Color(0xFFFFFFFF), 3));
}

TEST(BackdropTest, IsBlurredOnceWhileNothingBeneathChanges) {
  WidgetTester tester({100, 40});
  tester.PumpWidget(BackdropScene{});
  EXPECT_EQ(BlurOf(tester).blur_count(), 1u);
  for (int i = 0; i < 3; ++i) {
    // Marking the root makes the frame paint again although nothing in the tree has changed.
    // Without it Pump could have nothing to draw, and the unchanged count would prove nothing.
    tester.host().render_root()->MarkNeedsPaint();
    tester.Pump();
  }
  EXPECT_EQ(BlurOf(tester).blur_count(), 1u);
  // A change beneath is blurred anew, and the picture shows it.
  tester.PumpWidget(BackdropScene{.left = Color(0xFF0000FF)});
  // The count goes on from 1 to 2, which also shows that the render object survived the new tree;
  // a fresh one would have started over.
  EXPECT_EQ(BlurOf(tester).blur_count(), 2u);
  EXPECT_TRUE(Near(tester.PixelAt({5, 20}), Color(0xFF0000FF), 3));
}

TEST(BackdropTest, LiveContentBeneathIsNeverServedStale) {
  WidgetTester tester({100, 40});
  tester.PumpWidget(BackdropScene{.live = true});
  tester.PumpWidget(BackdropScene{.left = Color(0xFFFF0000), .live = true});
  EXPECT_TRUE(Near(tester.PixelAt({5, 20}), Color(0xFFFF0000), 3));
  // Two pumps, two blurs: with the background drawn directly, the second frame may not reuse the
  // first one's blur.
  EXPECT_EQ(BlurOf(tester).blur_count(), 2u);
}

TEST(RepaintBoundaryTest, RecordsAgainOnlyWhenSomethingInsideChanged) {
  WidgetTester tester({100, 100});
  // The key and the types stay the same between pumps, so an update reaches the existing render
  // object. The reference taken below and its running count depend on that.
  auto tree = [](Color c) { return RepaintBoundary{.child = Container{.color = c}, .key = "b"}; };
  tester.PumpWidget(tree(Color(0xFF00FF00)));
  auto& boundary = static_cast<RenderRepaintBoundary&>(*tester.Find(ByKey("b")).render_object());
  tester.host().render_root()->MarkNeedsPaint();
  tester.Pump();
  // Painting the root again replays the recording: the count stays at the one made for the first
  // frame.
  EXPECT_EQ(boundary.record_count(), 1u);
  tester.PumpWidget(tree(Color(0xFFFF0000)));
  EXPECT_EQ(boundary.record_count(), 2u);
  EXPECT_TRUE(Near(tester.PixelAt({50, 50}), Color(0xFFFF0000)));
  // Recorded again at the same size, nothing of the recording before shows through.
  tester.PumpWidget(tree(Color(0x00000000)));
  EXPECT_EQ(boundary.record_count(), 3u);
  EXPECT_EQ(tester.PixelAt({50, 50}).alpha(), 0);
}

// A frame repaints only the boxes of the repaint boundaries that changed inside; whatever it
// skips or clips must come out exactly as a whole repaint of the same tree would.
struct DamageModel : ChangeNotifier {
  // Setting a field tells no one. Listeners rebuild when Changed() is called, so a change is the
  // assignments first and then that call.
  Color inside = Color(0xFF00AA00);
  Color outside = Color(0xFF0000AA);
  double inset = 0;
  double width = 40;
  // Casts a shadow past the boundary's box.
  bool shadow = false;
  void Changed() { NotifyListeners(); }
};

// The values are colour, offset, blur radius and spread: half-transparent black, 4 down, blurred
// by 6, not grown. Both lists are named vectors so that the scene can choose between them with ?:,
// which does not accept braced lists.
const std::vector<BoxShadow> kShadow{BoxShadow{Color(0x80000000), {0, 4}, 6, 0}};
const std::vector<BoxShadow> kNone{};

// White, a boundary at (10, 10) sized by its content, a live box at (70, 10), and a backdrop
// blur clipped to a band across the middle when asked for.
WidgetRef DamageScene(DamageModel& m, bool backdrop) {
  // The builders keep a reference to `m` and read it at each rebuild, so the model has to outlive
  // the tree. The tests declare it before the tester, which makes it the later of the two to be
  // destroyed.
  std::vector<WidgetRef> children{
      Positioned::Fill(Container{.color = Color(0xFFFFFFFF)}),
      Positioned{.child = RepaintBoundary{.child =
                                              ListenableBuilder{
                                                  .listenable = &m,
                                                  .builder = [&m](BuildContext&) -> WidgetRef {
                                                    // The SizedBox fixes the outer size and the inset
                                                    // works inside it. Changing the inset therefore lays
                                                    // out the content again while the boundary's box
                                                    // stays 40 x 40; changing the width resizes the box
                                                    // itself.
                                                    return SizedBox{
                                                        .width = m.width,
                                                        .height = 40,
                                                        .child = Padding{
                                                            .padding = EdgeInsets::All(m.inset),
                                                            .child = Container{
                                                                .decoration = BoxDecoration{
                                                                    .color = m.inside,
                                                                    .shadows = m.shadow ? kShadow
                                                                                        : kNone}}}};
                                                  }}},
                 .left = 10,
                 .top = 10},
      Positioned{.child = ListenableBuilder{.listenable = &m,
                                            .builder = [&m](BuildContext&) -> WidgetRef {
                                              // No repaint boundary surrounds this box, so a new
                                              // colour here cannot be confined to a recorded
                                              // picture.
                                              return Container{.color = m.outside};
                                            }},
                 .left = 70,
                 .top = 10,
                 .width = 40,
                 .height = 40}};
  // Added last, so it lies over both boxes. The clip holds the blur to y 30 to 60 across the full
  // width of 120, which overlaps the lower part of the boundary's box at y 10 to 50.
  if (backdrop) {
    children.push_back(
        Positioned{.child = ClipRect{.child = BackdropFilter{.sigma = 4, .child = SizedBox{}}},
                   .left = 0,
                   .top = 30,
                   .width = 120,
                   .height = 30});
  }
  return Stack{.children = children};
}

// `change` is run on two models, so it has to set fields to fixed values and not depend on what
// ran before.
struct DamageCase {
  const char* name;
  std::function<void(DamageModel&)> change;
  bool backdrop;
  Rect repainted;  // device pixels; the window is 120 x 80
};

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, RepaintsWhatChangedAndMatchesAWholeRepaint) {
  const DamageCase& c = GetParam();
  DamageModel model;
  WidgetTester tester({120, 80});
  tester.PumpWidget(DamageScene(model, c.backdrop));
  // Change first, then notify: the rebuild reads the fields as they are when the frame is pumped.
  // Even the case that changes nothing notifies, so its empty bounds show that a rebuild with
  // equal values repaints nothing.
  c.change(model);
  model.Changed();
  tester.Pump();
  EXPECT_EQ(tester.host().last_repaint_bounds(), c.repainted);

  // The reference starts from the changed state and draws its first frame whole. Requiring 0
  // differing pixels catches both a region left out and one painted twice, such as a translucent
  // shadow darkened by a second pass.
  DamageModel fresh_model;
  c.change(fresh_model);
  WidgetTester fresh({120, 80});
  fresh.PumpWidget(DamageScene(fresh_model, c.backdrop));
  EXPECT_EQ(DifferentPixels(tester.host().surface(), fresh.host().surface()), 0);
}

// Given as left, top, right, bottom: the box from 10 to 50, widened by 1 on each side, is 9 to 51.
constexpr Rect kBoundaryBox{9, 9, 51, 51};  // its 40 x 40 box and a pixel of slack
// With an inset of 8 the coloured part shrinks to 18 to 42, yet the whole box is repainted, as the
// old colour must go. Under the backdrop the result joins the boundary's 9 to 51 with the blur's
// band of 30 to 60 over the full width, giving {0, 9, 120, 60}. A change of the boundary's own
// size, or of the box outside it, takes the whole window.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamageTest,
    ::testing::Values(
        DamageCase{"PaintInside", [](DamageModel& m) { m.inside = Color(0xFFFF0000); }, false,
                   kBoundaryBox},
        // What was drawn before is cleared, not left under a now transparent picture.
        DamageCase{"InsideTurnsClear", [](DamageModel& m) { m.inside = Color(0); }, false,
                   kBoundaryBox},
        DamageCase{"LayoutInsideKeepsEveryBoxOutside", [](DamageModel& m) { m.inset = 8; }, false,
                   kBoundaryBox},
        // The picture holds the shadow past the box (three sigmas of its blur and a pixel),
        // and so does what is repainted.
        DamageCase{"ShadowPastTheBox",
                   [](DamageModel& m) {
                     // The shadow sits 4 lower than the box, at y 14 to 54. The repainted area
                     // reaches 14 past it, to 50 + 14 = 64 on the right and 54 + 14 = 68 at the
                     // bottom; on the left 10 - 14 is negative and is cut off at the window's
                     // edge.
                     m.shadow = true;
                     m.inside = Color(0xFFFF0000);
                   },
                   false,
                   {0, 0, 64, 68}},
        DamageCase{"BoundaryGrows", [](DamageModel& m) { m.width = 70; }, false, {0, 0, 120, 80}},
        DamageCase{"PaintOutsideEveryBoundary",
                   [](DamageModel& m) { m.outside = Color(0xFFFF00FF); },
                   false,
                   {0, 0, 120, 80}},
        // The blur takes in all that lies beneath it, so all of it is repainted.
        DamageCase{"UnderABackdrop",
                   [](DamageModel& m) { m.inside = Color(0xFFFF0000); },
                   true,
                   {0, 9, 120, 60}},
        DamageCase{"NothingChanged", [](DamageModel&) {}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A boundary's picture comes out as its subtree painted live would, shadows past its box too,
// wherever it lands within a device pixel and at any device scale.
TEST(RepaintBoundaryTest, PaintsAsItsSubtreeLiveAtAFractionOfAPixel) {
  for (const double scale : {1.0, 2.0}) {
    // The two scenes differ in the boundary alone. The offsets 20.3 and 15.6 stay off the pixel
    // grid at scale 2 as well, at 40.6 and 31.2, so a picture placed on whole pixels would blur or
    // shift the rounded corners and the shadow.
    auto scene = [](bool boundary) {
      WidgetRef box =
          Container{.decoration = BoxDecoration{.color = Color(0xFFD02020),
                                                .border_radius = BorderRadius::Circular(4),
                                                .shadows = kShadow}};
      if (boundary) box = RepaintBoundary{.child = box};
      return Stack{
          .children = {
              Positioned::Fill(Container{.color = Color(0xFFFFFFFF)}),
              Positioned{.child = box, .left = 20.3, .top = 15.6, .width = 40, .height = 30}}};
    };
    WidgetTester cached({100, 80}, scale), live({100, 80}, scale);
    cached.PumpWidget(scene(true));
    live.PumpWidget(scene(false));
    EXPECT_EQ(DifferentPixels(cached.host().surface(), live.host().surface()), 0)
        << "at scale " << scale;
  }
}

TEST(RepaintBoundaryTest, OutOfViewRecordsNothingUntilItComesIntoView) {
  DamageModel model;
  // The window is 80 high, so an offset of 200 puts the 40-pixel box wholly below it. Like the
  // model, it is declared before the tester whose tree listens to it.
  ValueNotifier<double> down(200);
  WidgetTester tester({120, 80});
  // Moved by a translation, which repaints without laying the boundary out again.
  tester.PumpWidget(ListenableBuilder{
      .listenable = &down, .builder = [&](BuildContext&) -> WidgetRef {
        return Transform{
            .child =
                Align{.alignment = Alignment::TopLeft(),
                      .child =
                          RepaintBoundary{.child =
                                              ListenableBuilder{
                                                  .listenable = &model,
                                                  .builder = [&model](BuildContext&) -> WidgetRef {
                                                    return SizedBox{
                                                        .width = 40,
                                                        .height = 40,
                                                        .child = Container{.color = model.inside}};
                                                  }},
                                          .key = "b"}},
            .transform = Matrix::Translation({0, down.value()})};
      }});
  auto& boundary = static_cast<RenderRepaintBoundary&>(*tester.Find(ByKey("b")).render_object());
  // The boundary has been laid out but is out of view, so the first frame must not spend a
  // recording on it.
  EXPECT_EQ(boundary.record_count(), 0u);
  // Now at y 20 to 60, in full view, so it is recorded for the first time.
  down.set_value(20);
  tester.Pump();
  EXPECT_EQ(boundary.record_count(), 1u);
  // Changed while out of view, in a frame that repaints the rest, the old picture must not
  // come back with it.
  down.set_value(200);
  tester.Pump();
  model.inside = Color(0xFFFF0000);
  model.Changed();
  // Moving from 200 to 210 keeps the box out of view but gives the frame something to repaint. The
  // change of colour is thus handled in a frame in which the boundary itself is not drawn.
  down.set_value(210);
  tester.Pump();
  down.set_value(20);
  tester.Pump();
  // The box is back at y 20 to 60. A kept picture would show the former green here.
  EXPECT_TRUE(Near(tester.PixelAt({20, 40}), Color(0xFFFF0000)));
}

// Test images are drawn here and written into a temporary asset directory.
class ImageTest : public ::testing::Test {
 protected:
  static constexpr const char* kAssetDirName = "toolkit-assets-";
  static void SetUpTestSuite() {
    // One directory per process: ctest runs each case as a process of its own, in parallel,
    // and a case reading an image another is rewriting would see half a file.
    dir = ::testing::TempDir() + "/" + kAssetDirName + std::to_string(::getpid());
    // The images subdirectory has to exist before Write puts files into it, and the asset
    // directory is set to its parent, so the tests name assets as \"assets/images/...\".
    std::filesystem::create_directories(dir + "/assets/images");
    SetAssetDirectory(dir);
    // 40 x 40 in four quadrants: red, green / blue, white.
    Write("quadrants.png", 40, 40, [](cairo_t* cr) {
      Fill(cr, 0, 0, 20, 20, 1, 0, 0);
      Fill(cr, 20, 0, 20, 20, 0, 1, 0);
      Fill(cr, 0, 20, 20, 20, 0, 0, 1);
      Fill(cr, 20, 20, 20, 20, 1, 1, 1);
    });
    // 30 x 30 nine-slice: red corners, green edges, blue centre, slices at 10 and 20.
    Write("slice.png", 30, 30, [](cairo_t* cr) {
      Fill(cr, 0, 0, 30, 30, 0, 1, 0);
      // Painted over the green, so the order counts: the whole square first, then the four corners
      // at 0 and 20, then the centre. What stays green is the four edges.
      for (int x : {0, 20})
        for (int y : {0, 20}) Fill(cr, x, y, 10, 10, 1, 0, 0);
      Fill(cr, 10, 10, 10, 10, 0, 0, 1);
    });
    Write("white.png", 8, 8, [](cairo_t* cr) { Fill(cr, 0, 0, 8, 8, 1, 1, 1); });
    // 10 x 10: left half red, right half blue.
    Write("tile.png", 10, 10, [](cairo_t* cr) {
      Fill(cr, 0, 0, 5, 10, 1, 0, 0);
      Fill(cr, 5, 0, 5, 10, 0, 0, 1);
    });
  }
  // BackgroundImageTest inherits this pair, so in a process that runs both suites the directory is
  // removed and written again under the same name.
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  static void Fill(cairo_t* cr, double x, double y, double w, double h, double r, double g,
                   double b) {
    cairo_set_source_rgb(cr, r, g, b);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  }
  static void Write(const std::string& name, int w, int h,
                    const std::function<void(cairo_t*)>& draw) {
    // A new ARGB32 surface is fully transparent, so what `draw` leaves out stays so in the file.
    // The context is destroyed before the pixels are written and the surface after, as the writer
    // still needs it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    WriteSurfacePng(s, dir + "/assets/images/" + name);
    cairo_surface_destroy(s);
  }
  static std::string dir;
  // GoogleTest builds a new fixture for each test, so each starts with an empty 100 x 100 window.
  // What they share is the directory, and the image cache within a process.
  WidgetTester tester_{{100, 100}};
};
// A static data member that is not inline needs this one definition outside the class to link.
std::string ImageTest::dir;

// The rectangle is left 20, top 0, right 40, bottom 20: the green quadrant. Drawing the whole
// image instead would give red at (5, 5) and white at (95, 95).
TEST_F(ImageTest, SourceRectangleIsStretchedOverTheBox) {
  tester_.PumpWidget(Image{.params = {.asset = "assets/images/quadrants.png",
                                      .fit = BoxFit::kFill,
                                      .source_rect = Rect{20, 0, 40, 20}}});
  EXPECT_TRUE(Near(tester_.PixelAt({5, 5}), Color(0xFF00FF00)));
  EXPECT_TRUE(Near(tester_.PixelAt({95, 95}), Color(0xFF00FF00)));
}

TEST_F(ImageTest, CoverCropsAndContainLetterboxes) {
  // Cover scales the 40-pixel square by 100 / 40 = 2.5 to 100 x 100 and shows its middle 50 rows,
  // image rows 10 to 30. So (2, 2) reads image pixel (0.8, 10.8), still red, and (98, 48) reads
  // (39.2, 29.2), white.
  tester_.SetSize({100, 50});
  tester_.PumpWidget(
      Image{.params = {.asset = "assets/images/quadrants.png", .fit = BoxFit::kCover}});
  // Cover: the middle band of the square, so the top-left pixel is the red quadrant's.
  EXPECT_TRUE(Near(tester_.PixelAt({2, 2}), Color(0xFFFF0000)));
  EXPECT_TRUE(Near(tester_.PixelAt({98, 48}), Color(0xFFFFFFFF)));
  tester_.PumpWidget(
      Image{.params = {.asset = "assets/images/quadrants.png", .fit = BoxFit::kContain}});
  // Contain scales by 50 / 40 = 1.25 and centres the square at x 25 to 75, leaving x = 10
  // unpainted.
  EXPECT_EQ(tester_.PixelAt({10, 25}).alpha(), 0);  // beside the 50 x 50 square
  EXPECT_TRUE(Near(tester_.PixelAt({30, 10}), Color(0xFFFF0000)));
}

TEST_F(ImageTest, NineSliceKeepsTheCornersAndStretchesTheRest) {
  // The slice from 10 to 20 leaves corners of 10 pixels that keep their size in the 100-pixel box,
  // while the middle 10 are stretched to 80. (9, 9) and (12, 5) lie on either side of a corner's
  // edge, where interpolation may mix the colours, hence the tolerance of 20.
  tester_.PumpWidget(
      Image{.params = {.asset = "assets/images/slice.png", .center_slice = Rect{10, 10, 20, 20}}});
  EXPECT_TRUE(Near(tester_.PixelAt({5, 5}), Color(0xFFFF0000)));
  EXPECT_TRUE(Near(tester_.PixelAt({95, 95}), Color(0xFFFF0000)));
  EXPECT_TRUE(Near(tester_.PixelAt({9, 9}), Color(0xFFFF0000), 20));
  EXPECT_TRUE(Near(tester_.PixelAt({12, 5}), Color(0xFF00FF00), 20));
  EXPECT_TRUE(Near(tester_.PixelAt({50, 5}), Color(0xFF00FF00)));
  EXPECT_TRUE(Near(tester_.PixelAt({50, 50}), Color(0xFF0000FF)));
}

TEST_F(ImageTest, NineSliceAtAnImageScaleMeasuresTheSliceInLogicalPixels) {
  // At scale 2 the 30-pixel image is 15 logical pixels; its corners are 5 logical pixels.
  tester_.PumpWidget(Image{.params = {.asset = "assets/images/slice.png",
                                      .scale = 2,
                                      .center_slice = Rect{5, 5, 10, 10}}});
  EXPECT_TRUE(Near(tester_.PixelAt({3, 3}), Color(0xFFFF0000)));
  // Tells the two readings apart: with corners of 10 logical pixels x = 8 would still be red, with
  // corners of 5 it is on the green edge.
  EXPECT_TRUE(Near(tester_.PixelAt({8, 3}), Color(0xFF00FF00), 20));
}

TEST_F(ImageTest, TintModulatesOrReplacesTheColour) {
  // Modulate multiplies channel by channel: white times 0x80 is 0x80 grey, and pure red becomes
  // 0x800000. Source-in takes the tint's colour and keeps just the image's alpha, so the red
  // quadrant turns fully green.
  tester_.PumpWidget(Image{.params = {.asset = "assets/images/quadrants.png",
                                      .fit = BoxFit::kFill,
                                      .color = Color(0xFF808080),
                                      .color_blend = BlendMode::kModulate}});
  EXPECT_TRUE(Near(tester_.PixelAt({95, 95}), Color(0xFF808080)));
  EXPECT_TRUE(Near(tester_.PixelAt({5, 5}), Color(0xFF800000)));
  tester_.PumpWidget(Image{.params = {.asset = "assets/images/quadrants.png",
                                      .fit = BoxFit::kFill,
                                      .color = Color(0xFF00FF00),
                                      .color_blend = BlendMode::kSrcIn}});
  EXPECT_TRUE(Near(tester_.PixelAt({5, 5}), Color(0xFF00FF00)));
}

TEST_F(ImageTest, RepeatTilesAcross) {
  // The tiles start at the top left and repeat every 10 pixels: x = 12 and x = 92 both fall on
  // column 2, red, and x = 17 on column 7, blue.
  tester_.PumpWidget(Image{.params = {.asset = "assets/images/tile.png",
                                      .fit = BoxFit::kNone,
                                      .alignment = Alignment::TopLeft(),
                                      .repeat = ImageRepeat::kRepeat}});
  EXPECT_TRUE(Near(tester_.PixelAt({12, 3}), Color(0xFFFF0000)));
  EXPECT_TRUE(Near(tester_.PixelAt({17, 3}), Color(0xFF0000FF)));
  EXPECT_TRUE(Near(tester_.PixelAt({92, 93}), Color(0xFFFF0000)));
}

TEST_F(ImageTest, ImagesInDecorationsAreClippedToTheCorners) {
  // The image file is opaque to its corners, so alpha 0 at (1, 1) can come just from the
  // decoration's radius of 30.
  tester_.PumpWidget(
      Container{.decoration = BoxDecoration{
                    .image = ImageSpec{.asset = "assets/images/white.png", .fit = BoxFit::kFill},
                    .border_radius = BorderRadius::Circular(30)}});
  EXPECT_TRUE(Near(tester_.PixelAt({50, 50}), Color(0xFFFFFFFF)));
  EXPECT_EQ(tester_.PixelAt({1, 1}).alpha(), 0);
}

TEST_F(ImageTest, CacheKeepsOneDecodingAndRefusesPathsOutsideTheAssets) {
  auto a = LoadAssetImage("assets/images/white.png");
  auto b = LoadAssetImage("assets/images/white.png");
  ASSERT_TRUE(a.ok() && b.ok());
  // Compares the pointers and not the pixels: the second load must hand back the same object. A
  // different scale gives a different one, since its logical size differs.
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(LoadAssetImage("assets/images/white.png", 10)->get(), a->get());
  // The directory's own last component. With it the next path leads out and straight back to a
  // file that exists, so the refusal has to come from the path's form and not from a failed open.
  const std::string own_dir = std::filesystem::path(dir).filename();
  EXPECT_FALSE(LoadAssetImage("../" + own_dir + "/assets/images/white.png").ok());
  EXPECT_FALSE(LoadAssetImage("/etc/passwd").ok());
  EXPECT_FALSE(LoadAssetImage("assets/images/missing.png").ok());
  // A missing image paints nothing and does not fail the frame.
  tester_.PumpWidget(
      Image{.params = {.asset = "assets/images/missing.png"}, .width = 10, .height = 10});
  EXPECT_EQ(tester_.PixelAt({5, 5}).alpha(), 0);
}

// Background decoding, as a window does it: the decode's end comes back on the GLib main loop.
class BackgroundImageTest : public ImageTest {
 protected:
  // The cache belongs to the process, so an image decoded by an earlier test would be there at
  // once and the frame without it could not be seen. The switch to background decoding is global
  // as well, so TearDown turns it off for the tests that expect an image in the first frame.
  void SetUp() override {
    ImageCache::Instance().Clear();
    SetBackgroundImageDecoding(true);
  }
  void TearDown() override { SetBackgroundImageDecoding(false); }
};

TEST_F(BackgroundImageTest, AFrameDrawsWithoutImagesNotDecodedYetAndTheNextOneWithThem) {
  tester_.PumpWidget(Column{
      .children = {Image{.params = {.asset = "assets/images/quadrants.png"}, .key = "image"},
                   Container{
                       .width = 30,
                       .height = 30,
                       .decoration =
                           BoxDecoration{.image = ImageSpec{.asset = "assets/images/white.png",
                                                            .fit = BoxFit::kFill}}}},
      .cross_axis_alignment = CrossAxisAlignment::kStart});
  // The image's size comes from its file before its pixels do.
  EXPECT_EQ(tester_.RectOf(ByKey("image")), Rect::FromLTWH(0, 0, 40, 40));
  // The image fills y 0 to 40 and the decorated box y 40 to 70, so (15, 55) is the box's middle.
  // Both are transparent in the first frame: waiting for a decode must not hold it up.
  EXPECT_EQ(tester_.PixelAt({5, 5}).alpha(), 0);
  EXPECT_EQ(tester_.PixelAt({15, 55}).alpha(), 0);

  // The predicate pumps as well, since a finished decode just marks what needs painting and the
  // pixels change with the next frame. It waits for both images, as either decode may end first.
  ASSERT_TRUE(testing::RunMainLoopUntil([&] {
    tester_.Pump();
    return tester_.PixelAt({5, 5}).alpha() != 0 && tester_.PixelAt({15, 55}).alpha() != 0;
  }));
  EXPECT_TRUE(Near(tester_.PixelAt({5, 5}), Color(0xFFFF0000)));
  EXPECT_TRUE(Near(tester_.PixelAt({15, 55}), Color(0xFFFFFFFF)));
}

TEST_F(BackgroundImageTest, OnlyRequestersStillThereHearOfTheEndAndAFileIsDecodedOnce) {
  int heard = 0, heard_by_gone = 0;
  // The callback takes no arguments and tells that an image asked for has finished, well or badly;
  // the image itself has to be fetched with another Get.
  ImageRequester requester([&heard] { ++heard; });
  auto gone = std::make_unique<ImageRequester>([&heard_by_gone] { ++heard_by_gone; });
  EXPECT_EQ(requester.Get("assets/images/white.png"), nullptr);
  EXPECT_EQ(requester.Get("assets/images/white.png", 10), nullptr);  // told once, not twice
  EXPECT_EQ(gone->Get("assets/images/white.png"), nullptr);
  // Destroyed while its request is still pending and before the main loop runs, so the end of the
  // decode must find it gone. Calling it then would raise heard_by_gone.
  gone.reset();
  ASSERT_TRUE(testing::RunMainLoopUntil([&heard] { return heard > 0; }));
  const ImageRef one = requester.Get("assets/images/white.png");
  const ImageRef ten = requester.Get("assets/images/white.png", 10);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(ten, nullptr);
  // Two images at different scales share one surface: the pixels are decoded once and the scale
  // just divides the size, 8 / 10 = 0.8.
  EXPECT_EQ(one->surface(), ten->surface());
  EXPECT_EQ(ten->logical_size(), (Size{0.8, 0.8}));
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(heard_by_gone, 0);

  // A file that is not an image ends its decode too, and is not read again.
  std::ofstream(dir + "/assets/images/broken.png") << "not a picture";
  heard = 0;
  EXPECT_EQ(requester.Get("assets/images/broken.png"), nullptr);
  ASSERT_TRUE(testing::RunMainLoopUntil([&heard] { return heard > 0; }));
  // The failure is remembered: this Get returns null without starting another decode, and the
  // refused path after it starts none either. That is why the count below is still 1.
  EXPECT_EQ(requester.Get("assets/images/broken.png"), nullptr);
  EXPECT_EQ(requester.Get("../etc/passwd"), nullptr);
  EXPECT_EQ(heard, 1);
}

TEST_F(ImageTest, PixelSizeComesFromTheFileHeader) {
  // Begins like a PNG signature and then breaks off, so looking at the first few bytes is not
  // enough to accept it. The result is nullopt, which RenderImage turns into an empty size and
  // then paints nothing.
  std::ofstream(dir + "/assets/images/text.png") << "\x89PNG but no header";
  EXPECT_EQ(AssetPixelSize("assets/images/quadrants.png"), (Size{40, 40}));
  EXPECT_EQ(AssetPixelSize("assets/images/missing.png"), std::nullopt);
  EXPECT_EQ(AssetPixelSize("assets/images/text.png"), std::nullopt);
  EXPECT_EQ(AssetPixelSize("/etc/passwd"), std::nullopt);
}

TEST_F(ImageTest, WritesTheTreeAndOneWidgetAsPng) {
  // At a device scale of 2 the files are in device pixels: the 60 x 40 window gives 120 x 80, and
  // the 20 x 10 box gives 40 x 20.
  WidgetTester hi_dpi({60, 40}, 2);
  hi_dpi.PumpWidget(Center{
      .child = Container{.width = 20, .height = 10, .color = Color(0xFFFF0000), .key = "box"}});
  const std::string whole = dir + "/whole.png";
  const std::string part = dir + "/part.png";
  ASSERT_TRUE(hi_dpi.WritePng(whole).ok());
  ASSERT_TRUE(hi_dpi.WriteWidgetPng(ByKey("box"), part).ok());
  cairo_surface_t* w = cairo_image_surface_create_from_png(whole.c_str());
  cairo_surface_t* p = cairo_image_surface_create_from_png(part.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(w), 120);
  EXPECT_EQ(cairo_image_surface_get_height(w), 80);
  EXPECT_EQ(cairo_image_surface_get_width(p), 40);
  EXPECT_EQ(cairo_image_surface_get_height(p), 20);
  // Row 10, column 20 at 4 bytes a pixel is the middle of the 40 x 20 picture. Cairo stores ARGB32
  // as whole 32-bit words in the machine's own order, so reading a word gives 0xAARRGGBB directly.
  const uint32_t px = *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(p) +
                                                   10 * cairo_image_surface_get_stride(p) + 20 * 4);
  EXPECT_EQ(px, 0xFFFF0000u);
  cairo_surface_destroy(w);
  cairo_surface_destroy(p);
}

// How many pixels of `s` are `color`, give or take the edge of a glyph.
int PixelsOf(cairo_surface_t* s, Color color) {
  // Cairo may hold back drawing, so it has to be flushed before the bytes are read directly.
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int count = 0;
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                        y * cairo_image_surface_get_stride(s));
    // Exact matches are counted, each adding 1. The words hold colour already multiplied by alpha,
    // so the comparison suits opaque colours; smoothed glyph edges match neither text nor
    // background.
    for (int x = 0; x < w; ++x) count += row[x] == color.argb();
  }
  return count;
}

// The contrast check paints a settled tree again with its texts hidden and marked: texts kept
// in a cached picture (a repaint boundary, a scrolled list) are painted that way too, and the
// next frame is drawn as before.
TEST(TextPaintTest, HiddenAndMarkedTextsReachIntoCachedPictures) {
  // The same text, painted directly and by way of two cached pictures. A picture recorded with
  // normal text and replayed as it is would fail the checks for hidden and marked text below.
  const std::vector<std::pair<const char*, std::function<WidgetRef(WidgetRef)>>> wrappers{
      {"plain", [](WidgetRef w) { return w; }},
      {"repaint boundary", [](WidgetRef w) -> WidgetRef { return RepaintBoundary{.child = w}; }},
      {"list", [](WidgetRef w) -> WidgetRef { return ListView{.children = {w}}; }}};
  for (const auto& [name, wrap] : wrappers) {
    WidgetTester tester({120, 40});
    tester.PumpWidget(Container{
        .child = wrap(Text{.text = "ЖЖЖ", .style = {.color = Color(0xFF000000), .size = 30}}),
        .color = kWhite});
    tester.PumpAndSettle();
    RenderObject& root = *tester.host().render_root();
    // The white count doubles as a check that there is text at all: fewer than 120 * 40 = 4800
    // white pixels means that some glyphs were drawn. With the texts hidden all 4800 must be
    // white.
    const int background = PixelsOf(tester.host().surface(), kWhite);
    ASSERT_LT(background, 120 * 40) << name;
    SurfacePtr hidden = tester.host().PaintSubtree(root, TextPaint::kHidden);
    EXPECT_EQ(PixelsOf(hidden.get(), kWhite), 120 * 40) << name;
    SurfacePtr marked = tester.host().PaintSubtree(root, TextPaint::kMarked);
    EXPECT_GT(PixelsOf(marked.get(), kTextMarker), 100) << name;
    // Black left over here would be text painted in its own colour, for instance from an old
    // recording, in place of the marker.
    EXPECT_EQ(PixelsOf(marked.get(), Color(0xFF000000)), 0) << name;
    // Painted normally again, the subtree must equal the window's surface, which the hidden and
    // marked passes must not have touched. The Pump that follows checks the same of the next real
    // frame, in case a picture recorded in those passes was kept.
    SurfacePtr again = tester.host().PaintSubtree(root);
    EXPECT_EQ(DifferentPixels(again.get(), tester.host().surface()), 0) << name;
    tester.Pump();
    EXPECT_EQ(PixelsOf(tester.host().surface(), kWhite), background) << name;
  }
}

}  // namespace
}  // namespace lumitrove::ui
