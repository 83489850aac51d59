/*
 * Checks Color's arithmetic and the luminance and contrast functions against fixed values. Single
 * tests cover channel order, clamping and rounding, while compositing runs as a table of named
 * cases through one parameterised test. Expected colours must match bit for bit, so rounding
 * instead of truncating in Over would already fail here; contrast is compared within a tolerance.
 */
#include "ui/toolkit/painting/color.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lumitrove::ui {
namespace {

TEST(ColorTest, ChannelsComeFromTheArgbWordAlphaFirst) {
  constexpr Color kC(0x80FF4C01);
  EXPECT_EQ(kC.alpha(), 0x80);
  EXPECT_EQ(kC.red(), 0xFF);
  EXPECT_EQ(kC.green(), 0x4C);
  EXPECT_EQ(kC.blue(), 0x01);
  EXPECT_EQ(Color::FromArgb(0x80, 0xFF, 0x4C, 0x01), kC);
  // Channels are clamped before they are packed, 300 to 255 and -4 to 0, so a bad value cannot
  // spill into its neighbours.
  EXPECT_EQ(Color::FromArgb(300, -4, 0, 0), Color(0xFF000000));
}

TEST(ColorTest, AtReplacesTheAlphaRoundedToTheNearestStep) {
  // 0.14 * 255 is 35.7, which rounds to 36, or 0x24.
  EXPECT_EQ(Color(0xFF087F75).WithOpacity(0.14), Color(0x24087F75));
  EXPECT_EQ(Color(0x10087F75).WithOpacity(1.0), Color(0xFF087F75));
  EXPECT_EQ(Color(0xFF087F75).WithOpacity(-1), Color(0x00087F75));
}

// `name` also becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct OverCase {
  const char* name;
  uint32_t top;
  uint32_t below;
  uint32_t expected;
};

// Cases are shown by name, never by their bytes.
void PrintTo(const OverCase& c, std::ostream* os) { *os << c.name; }

class ColorOverTest : public testing::TestWithParam<OverCase> {};

TEST_P(ColorOverTest, CompositesSourceOver) {
  EXPECT_EQ(Color(GetParam().top).Over(Color(GetParam().below)), Color(GetParam().expected));
}

// In the last case the lower colour weighs 128 * 127 / 255 = 63, so alpha is 128 + 63 = 191
// (0xBF), red 255 * 128 / 191 = 170 (0xAA) and blue 255 * 63 / 191 = 84 (0x54), each division
// truncating.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColorOverTest,
    testing::Values(OverCase{"TransparentLeavesTheBackground", 0x00FFFFFF, 0xFF102030, 0xFF102030},
                    OverCase{"OpaqueHidesTheBackground", 0xFF087F75, 0xFF151A22, 0xFF087F75},
                    OverCase{"HalfOnOpaqueIsOpaqueAndMixed", 0x80FFFFFF, 0xFF000000, 0xFF808080},
                    OverCase{"OnTransparentKeepsTheTopColour", 0x40FF0000, 0x00000000, 0x40FF0000},
                    OverCase{"OnTranslucentAddsTheAlphas", 0x80FF0000, 0x800000FF, 0xBFAA0054}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorTest, LerpMovesEveryChannel) {
  // Halfway is 127.5, which rounds away from zero to 128 (0x80).
  EXPECT_EQ(Color::Lerp(Color(0x00000000), Color(0xFFFFFFFF), 0.5), Color(0x80808080));
  EXPECT_EQ(Color::Lerp(Color(0xFF102030), Color(0xFF405060), 0), Color(0xFF102030));
  EXPECT_EQ(Color::Lerp(Color(0xFF102030), Color(0xFF405060), 2), Color(0xFF405060));
}

// The pairs that bound what text needs: the grey that just misses 4.5 on white and the one that
// just makes it, so a slip in the linearisation or the weights shows.
TEST(ColorTest, ContrastRatioMeasuresLuminanceApartEitherWayRound) {
  struct Case {
    uint32_t a, b;
    double ratio;
  };
  for (const Case& c : {Case{0xFF000000, 0xFFFFFFFF, 21.0}, Case{0xFF3A3A3A, 0xFF3A3A3A, 1.0},
                        Case{0xFF777777, 0xFFFFFFFF, 4.478}, Case{0xFF767676, 0xFFFFFFFF, 4.542},
                        Case{0xFF625578, 0xFFF3EAFB, 5.817}, Case{0xFFFF0000, 0xFFFFFFFF, 3.998}}) {
    EXPECT_NEAR(ContrastRatio(Color(c.a), Color(c.b)), c.ratio, 0.001) << std::hex << c.a;
    EXPECT_NEAR(ContrastRatio(Color(c.b), Color(c.a)), c.ratio, 0.001) << std::hex << c.a;
  }
  EXPECT_DOUBLE_EQ(RelativeLuminance(Color(0x00FFFFFF)), 1.0);
  EXPECT_NEAR(RelativeLuminance(Color(0xFF808080)), 0.2159, 0.0001);
}

}  // namespace
}  // namespace lumitrove::ui
