// Every registered state of the home side draws with all its images and glyphs; the rendering
// tool writes their pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/design/design_images.h"
#include "app/design/testing/glyph_count.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app {
namespace {

using testing::UnknownGlyphs;
using ui::testing::WidgetTester;

TEST(HomeScreenStatesTest, EveryStateDrawsWithItsImagesAndGlyphs) {
  ClearMissingDesignImages();
  int drawn = 0;
  for (const ui::testing::ScreenState& state : ui::testing::ScreenRegistry::Instance().states()) {
    if (state.name.rfind("home/", 0) != 0) continue;
    WidgetTester tester(state.size, state.device_scale);
    tester.PumpWidget(state.build());
    if (state.drive) state.drive(tester);
    tester.Pump(std::chrono::milliseconds(300));
    EXPECT_EQ(UnknownGlyphs(tester), 0) << state.name;
    ++drawn;
  }
  EXPECT_EQ(drawn, 3 * (13 + 1 + 1 + 4));
  EXPECT_EQ(MissingDesignImages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumitrove::app
