// Every registered state of the home side draws with all its images and glyphs; the rendering
// tool writes their pictures.
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <string>
#include <vector>

#include "app/design/design_images.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/text_widget.h"

namespace lumitrove::app {
namespace {

using ui::testing::ByType;
using ui::testing::WidgetTester;

int UnknownGlyphs(WidgetTester& tester) {
  int unknown = 0;
  for (ui::Element* e : tester.FindAll(ByType<ui::RichText>())) {
    const auto* paragraph = dynamic_cast<const ui::RenderParagraph*>(e->render_object());
    if (paragraph && paragraph->layout()) {
      unknown += pango_layout_get_unknown_glyphs_count(paragraph->layout()->pango_layout());
    }
  }
  return unknown;
}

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
