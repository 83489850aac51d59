/*
 * Runs each listed material through the theme and compares its image paths, layout flags and
 * colours with what is expected. Paths and flags are written out in the table, while colours are
 * read from the shared colour table. A new material needs a row of its own here to be covered.
 */
#include "app/design/tactile_theme.h"

#include <gtest/gtest.h>

namespace lumitrove::app {
namespace {

using M = TactileMaterial;

struct ThemeCase {
  TactileMaterial material;
  const char* stem;
  const char* background;
  const char* power;
  bool plush;
  bool reference_layout;
};

TEST(TactileThemeTest, ImagesAndLayoutFamilyFollowTheMaterial) {
  // The paths are spelled out in full rather than built with ImageAsset, so a changed prefix or
  // extension fails here too. Satin is the one row without the reference layout.
  const ThemeCase cases[] = {
      {M::kPlush, "lavender", "assets/images/lavender-background.png",
       "assets/images/lavender-fluffy-power.png", true, true},
      {M::kSatin, "rose", "assets/images/rose-background.png", "assets/images/rose-power.png",
       false, false},
      // Crystal sits on the lavender page but has its own power button.
      {M::kCrystal, "crystal", "assets/images/lavender-background.png",
       "assets/images/crystal-power.png", true, true},
      {M::kNature, "nature", "assets/images/nature-background.png",
       "assets/images/nature-power.png", false, true},
      {M::kPaper, "paper", "assets/images/paper-background.png", "assets/images/paper-power.png",
       false, true},
      {M::kLeather, "leather", "assets/images/leather-background.png",
       "assets/images/leather-power.png", false, true},
  };
  for (const ThemeCase& c : cases) {
    const TactileTheme theme(c.material);
    SCOPED_TRACE(c.stem);
    EXPECT_EQ(theme.stem(), c.stem);
    EXPECT_EQ(theme.BackgroundAsset(), c.background);
    EXPECT_EQ(theme.PowerAsset(), c.power);
    EXPECT_EQ(theme.IsPlush(), c.plush);
    EXPECT_EQ(theme.UsesReferenceLayout(), c.reference_layout);
    // This checks that each accessor returns its own field for the right material, not what the
    // colour values are.
    const MaterialColors& colors = MaterialColorsOf(c.material);
    EXPECT_EQ(theme.primary(), colors.primary);
    EXPECT_EQ(theme.selected(), colors.selected);
    EXPECT_EQ(theme.paper(), colors.paper);
    EXPECT_EQ(theme.card(), colors.card);
    EXPECT_EQ(theme.ink(), colors.ink);
    EXPECT_EQ(theme.muted(), colors.muted);
  }
}

}  // namespace
}  // namespace lumitrove::app
