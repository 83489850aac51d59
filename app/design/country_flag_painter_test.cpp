/*
 * Checks the flags by painting them into a pixel canvas and reading colours back. Flag does the
 * painting for the drawing tests, which then either sample single points against a table or
 * compare two whole pictures. The remaining checks cover the repaint decision and the badge
 * measurements, which need no canvas.
 */
#include "app/design/country_flag_painter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/design/testing/pixel_probe.h"

namespace lumitrove::app {
namespace {

using testing::Near;
using testing::ProbeCanvas;
using ui::Color;
using ui::kBlack;
using ui::kWhite;

// A badge-sized flag: 30 by 20 logical pixels at 8 device pixels each.
constexpr ui::Size kFlag{30, 20};

// The canvas and the painter get the same size, so a fraction of the flag is the same fraction of
// the picture. The canvas is returned by owning pointer, and a temporary one lives until the end
// of the expression that compares it.
std::unique_ptr<ProbeCanvas> Flag(const std::string& code, ui::Size size = kFlag) {
  auto canvas = std::make_unique<ProbeCanvas>(size, 8);
  CountryFlagPainter(code).Paint(canvas->canvas(), size);
  return canvas;
}

// Shapes with fixed sizes are probed by writing the logical pixel over 30 or 20, the sides of
// kFlag: 3.5 / 30 turns back into x 3.5.
struct Probe {
  double fx, fy;  // fractions of the width and height
  uint32_t argb;
};

struct FlagCase {
  const char* code;
  std::vector<Probe> probes;
};

TEST(CountryFlagPainterTest, EachCountryDrawsItsFlag) {
  // Points are often chosen in pairs on either side of an edge. The KZ sun is centred at x 16.8
  // with radius 4.2, so 3.9 to its right is still gold and 4.6 is background. For US, x 5.0 lies
  // between the stars at 3.5 and 6.5 and must show the blue field.
  const FlagCase cases[] = {
      {"RU", {{0.5, 0.15, 0xFFFFFFFF}, {0.5, 0.5, 0xFF0039A6}, {0.5, 0.85, 0xFFD52B1E}}},
      {"NL", {{0.5, 0.15, 0xFFAE1C28}, {0.5, 0.5, 0xFFFFFFFF}, {0.5, 0.85, 0xFF21468B}}},
      {"DE", {{0.5, 0.15, 0xFF000000}, {0.5, 0.5, 0xFFDD0000}, {0.5, 0.85, 0xFFFFCE00}}},
      {"BG", {{0.5, 0.15, 0xFFFFFFFF}, {0.5, 0.5, 0xFF00966E}, {0.5, 0.85, 0xFFD62612}}},
      {"EE", {{0.5, 0.15, 0xFF4891D9}, {0.5, 0.5, 0xFF000000}, {0.5, 0.85, 0xFFFFFFFF}}},
      {"PL", {{0.5, 0.3, 0xFFFFFFFF}, {0.5, 0.7, 0xFFDC143C}}},
      {"UA", {{0.5, 0.3, 0xFF0057B7}, {0.5, 0.7, 0xFFFFD700}}},
      {"AT", {{0.5, 0.15, 0xFFED2939}, {0.5, 0.5, 0xFFFFFFFF}, {0.5, 0.85, 0xFFED2939}}},
      {"LT", {{0.5, 0.15, 0xFFFDB913}, {0.5, 0.5, 0xFF006A44}, {0.5, 0.85, 0xFFC1272D}}},
      // Weighted bands: 1 : 2 : 1 puts the yellow from a quarter to three quarters.
      {"ES", {{0.5, 0.2, 0xFFAA151B}, {0.5, 0.3, 0xFFF1BF00}, {0.5, 0.8, 0xFFAA151B}}},
      // 2 : 1 : 2 puts the white from 0.4 to 0.6.
      {"LV", {{0.5, 0.35, 0xFF9E3039}, {0.5, 0.45, 0xFFFFFFFF}, {0.5, 0.65, 0xFF9E3039}}},
      {"FR", {{0.15, 0.5, 0xFF0055A4}, {0.5, 0.5, 0xFFFFFFFF}, {0.85, 0.5, 0xFFEF4135}}},
      {"IT", {{0.15, 0.5, 0xFF009246}, {0.5, 0.5, 0xFFFFFFFF}, {0.85, 0.5, 0xFFCE2B37}}},
      {"BE", {{0.15, 0.5, 0xFF000000}, {0.5, 0.5, 0xFFFFD90C}, {0.85, 0.5, 0xFFEF3340}}},
      {"RO", {{0.15, 0.5, 0xFF002B7F}, {0.5, 0.5, 0xFFFCD116}, {0.85, 0.5, 0xFFCE1126}}},
      {"IE", {{0.15, 0.5, 0xFF169B62}, {0.5, 0.5, 0xFFFFFFFF}, {0.85, 0.5, 0xFFFF883E}}},
      {"SE", {{0.1, 0.1, 0xFF006AA7}, {0.38, 0.1, 0xFFFECC02}, {0.8, 0.5, 0xFFFECC02}}},
      {"DK", {{0.1, 0.1, 0xFFC8102E}, {0.38, 0.9, 0xFFFFFFFF}, {0.8, 0.5, 0xFFFFFFFF}}},
      {"NO",
       {{0.1, 0.1, 0xFFBA0C2F},
        {0.31, 0.1, 0xFFFFFFFF},
        {0.38, 0.1, 0xFF00205B},
        {0.8, 0.4, 0xFFFFFFFF},
        {0.8, 0.5, 0xFF00205B}}},
      {"FI", {{0.1, 0.1, 0xFFFFFFFF}, {0.37, 0.1, 0xFF002F6C}, {0.8, 0.49, 0xFF002F6C}}},
      {"CZ", {{0.9, 0.25, 0xFFFFFFFF}, {0.9, 0.75, 0xFFD7141A}, {0.1, 0.5, 0xFF11457E}}},
      // Red and white stripes of h/7, the canton to 0.45 w and 4/7 h, fixed-size stars.
      {"US",
       {{0.9, 0.5 / 7, 0xFFB22234},
        {0.9, 1.5 / 7, 0xFFFFFFFF},
        {0.3, 0.5, 0xFF3C3B6E},
        {0.3, 5.5 / 7, 0xFFFFFFFF},
        {3.5 / 30, 3.2 / 20, 0xFFFFFFFF},
        {12.5 / 30, 9.6 / 20, 0xFFFFFFFF},
        {5.0 / 30, 3.2 / 20, 0xFF3C3B6E}}},
      {"CH",
       {{0.1, 0.1, 0xFFFF0000},
        {0.5, 0.5, 0xFFFFFFFF},
        {0.3, 0.5, 0xFFFFFFFF},
        {0.5, 0.25, 0xFFFFFFFF},
        {0.3, 0.3, 0xFFFF0000}}},
      {"JP", {{0.5, 0.5, 0xFFBC002D}, {0.1, 0.1, 0xFFFFFFFF}, {0.5, 0.8, 0xFFFFFFFF}}},
      {"GB",
       {{0.5, 0.5, 0xFFC8102E},
        {0.5, 0.2, 0xFFC8102E},
        {0.43, 0.2, 0xFFFFFFFF},
        {0.25, 0.25, 0xFFC8102E},
        {0.9, 0.1, 0xFFC8102E},
        {0.25, 0.1, 0xFF012169}}},
      // The strip (x 3 to 5.2) and the sun (radius 4.2) keep fixed sizes; the lens lies
      // between the two curves at 0.6 h and 0.65 h in the middle.
      {"KZ",
       {{0.9, 0.1, 0xFF00AFCA},
        {4.1 / 30, 0.9, 0xFFFFD54A},
        {0.56, 0.43, 0xFFFFD54A},
        {(16.8 + 3.9) / 30, 0.43, 0xFFFFD54A},
        {(16.8 + 4.6) / 30, 0.43, 0xFF00AFCA},
        {0.56, 0.625, 0xFFFFD54A},
        {0.56, 0.75, 0xFF00AFCA}}},
      {"", {{0.5, 0.15, 0xFF087F75}, {0.5, 0.5, 0xFFFFFFFF}, {0.5, 0.85, 0xFF7657DC}}},
  };
  for (const FlagCase& c : cases) {
    // Names the code in each failure message, since all the cases share one test body.
    SCOPED_TRACE(std::string("code ") + c.code);
    auto canvas = Flag(c.code);
    for (const Probe& p : c.probes) {
      // The fractions become logical pixels here: 0.5 and 0.15 read the point (15, 3). A miss
      // prints the arguments and the loop goes on, so one run shows every wrong point.
      EXPECT_PRED3(Near, canvas->At(p.fx * kFlag.width, p.fy * kFlag.height), Color(p.argb), 2)
          << "at " << p.fx << "," << p.fy;
    }
  }
}

// Whole pictures are compared, not just probes. The last line makes sure that SameAs can tell two
// flags apart, without which the others would prove nothing.
TEST(CountryFlagPainterTest, CodesCompareWithoutLetterCase) {
  EXPECT_TRUE(Flag("de")->SameAs(*Flag("DE")));
  EXPECT_TRUE(Flag("uk")->SameAs(*Flag("GB")));
  EXPECT_TRUE(Flag("UK")->SameAs(*Flag("gb")));
  EXPECT_FALSE(Flag("DE")->SameAs(*Flag("RU")));
}

// The list holds a known code with an extra letter, a single letter, a code with a region and
// bytes above 0x7F, which also exercise the cast in the upper-casing step.
TEST(CountryFlagPainterTest, UnknownCodesDrawTheNeutralTricolour) {
  const auto fallback = Flag("");
  for (const char* code : {"XX", "RUS", "R", "de-DE", "\xD0\xA0\xD0\xA3"}) {
    EXPECT_TRUE(Flag(code)->SameAs(*fallback)) << code;
  }
}

TEST(CountryFlagPainterTest, TinyAreaDrawsWithoutFailure) {
  // Some details keep their size, so here they are larger than the area or start outside it: the
  // KZ strip begins at x 3 on a canvas 1 wide.
  for (const char* code : {"US", "KZ", "GB", "JP"}) {
    auto canvas = Flag(code, {1, 1});
    EXPECT_FALSE(canvas->IsBlank()) << code;
  }
  // A zero size takes the early return in Paint, so nothing is drawn.
  EXPECT_TRUE(Flag("US", {0, 0})->IsBlank());
  // The same flag in another letter case still asks for a repaint, because the stored strings
  // differ.
  EXPECT_TRUE(CountryFlagPainter("de").ShouldRepaint(CountryFlagPainter("DE")));
  EXPECT_FALSE(CountryFlagPainter("DE").ShouldRepaint(CountryFlagPainter("DE")));
}

// EXPECT_DOUBLE_EQ allows a few units in the last place, so rounded products such as 1.12 * 36 can
// be written as plain decimals. The flag inside is 37.08 wide, the box less a margin on both
// sides.
TEST(CountryFlagBadgeTest, GeometryFollowsTheBadgeSize) {
  const CountryFlagBadgeGeometry g = CountryFlagBadgeGeometry::ForSize(36);
  EXPECT_DOUBLE_EQ(g.box.width, 40.32);
  EXPECT_DOUBLE_EQ(g.box.height, 25.92);
  EXPECT_DOUBLE_EQ(g.margin, 1.62);
  EXPECT_DOUBLE_EQ(g.radius, 0.19 * 36);
  EXPECT_DOUBLE_EQ(g.flag_radius, 0.105 * 36);
  EXPECT_DOUBLE_EQ(g.FlagRect().width(), 40.32 - 2 * 1.62);
}

}  // namespace
}  // namespace lumitrove::app
