/*
 * Checks the stage predicates and the material look against hand-written tables. The first test
 * goes through the stages once and calls each predicate directly. The second crosses six material
 * themes with seven stages, deriving a palette per theme and asking PastelPowerLookFor for each
 * pair.
 */
#include "app/screens/home/power_control_state.h"

#include <gtest/gtest.h>

#include <string>

#include "app/design/accent_theme.h"

namespace lumitrove::app {
namespace {

using S = VpnConnectionStage;

TEST(PowerControlTest, StagesDecideTapsAndLooks) {
  // The two accepts columns are PowerAcceptsTap with can_interrupt true and false. They differ
  // only in the busy rows: disconnecting gives true and false, while the error stage gives true
  // for both.
  struct Case {
    S stage;
    bool accepts_interruptible, accepts_own_action;
    bool active, working, on;
  } cases[] = {
      {S::kDisconnected, true, true, false, false, false},
      {S::kPreparing, true, false, true, true, false},
      {S::kBootstrap, true, false, true, true, false},
      {S::kRouting, true, false, true, true, false},
      {S::kConnecting, true, false, true, true, false},
      {S::kReady, true, true, true, false, true},
      {S::kConnected, true, true, true, false, true},
      {S::kDisconnecting, true, false, false, false, false},
      {S::kError, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    const auto name = VpnConnectionStageName(c.stage);
    EXPECT_EQ(PowerAcceptsTap(c.stage, true), c.accepts_interruptible) << name;
    EXPECT_EQ(PowerAcceptsTap(c.stage, false), c.accepts_own_action) << name;
    EXPECT_EQ(IsPowerActiveStage(c.stage), c.active) << name;
    EXPECT_EQ(IsPowerWorkingStage(c.stage), c.working) << name;
    EXPECT_EQ(IsPowerOnStage(c.stage), c.on) << name;
  }
}

// Each material theme over every kind of stage: which ring, how thick, the crystal's marks, and
// an ink that is the accent only where the knob image is not too close to it.
TEST(PowerControlTest, MaterialLookFollowsTheStage) {
  using Ring = PastelPowerLook::Ring;
  using T = AppAccentTheme;
  // Expected look for one stage. Two ring columns suffice because satin is the only material whose
  // ring depends on the stage outside busy ones.
  struct Stages {
    S stage;
    Ring plain;  // every material but satin
    Ring satin;
    double stroke;
    bool crystal_marks;
  } stages[] = {
      {S::kDisconnected, Ring::kNone, Ring::kEmpty, 1.2, false},
      {S::kPreparing, Ring::kSpinning, Ring::kSpinning, 1.2, false},
      {S::kRouting, Ring::kSpinning, Ring::kSpinning, 1.2, false},
      {S::kReady, Ring::kNone, Ring::kFull, 3, true},
      {S::kConnected, Ring::kNone, Ring::kFull, 3, true},
      {S::kDisconnecting, Ring::kSpinning, Ring::kSpinning, 1.2, false},
      {S::kError, Ring::kNone, Ring::kEmpty, 1.2, false},
  };
  // Ink depends on the theme alone, so one value per theme is compared at every stage. Nature and
  // leather share the fixed ink, and paper takes its theme's own.
  const struct {
    T theme;
    uint32_t ink;
  } themes[] = {
      {T::kLavenderCloud, 0xFF63418C}, {T::kRoseSatin, 0xFF9A2755},
      {T::kCrystalCloud, 0xFF63418C},  {T::kNatureGlass, 0xFFFFF0CB},
      {T::kPaperSketch, 0xFF30291E},   {T::kSaddleLeather, 0xFFFFF0CB},
  };
  for (const auto& t : themes) {
    const AppPalette palette = AppPalette::Derive(t.theme, false);
    for (const Stages& c : stages) {
      const std::string name = std::string(AccentThemeName(t.theme)) + " " +
                               std::string(VpnConnectionStageName(c.stage));
      const PastelPowerLook look = PastelPowerLookFor(palette, c.stage);
      EXPECT_EQ(look.ring, t.theme == T::kRoseSatin ? c.satin : c.plain) << name;
      // The stroke is set even when no ring is drawn, so it is compared only where one shows. The
      // value 3 is thus checked on satin alone: at the connected stage the other materials have no
      // ring.
      if (look.ring != Ring::kNone) {
        EXPECT_EQ(look.ring_stroke, c.stroke) << name;
      }
      EXPECT_EQ(look.crystal_marks, t.theme == T::kCrystalCloud && c.crystal_marks) << name;
      EXPECT_EQ(look.ink.argb(), t.ink) << name;
    }
  }
}

}  // namespace
}  // namespace lumitrove::app
