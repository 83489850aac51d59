// Every registered home state of the default theme draws with all its images and glyphs; here
// under the sanitizers, for the memory faults of the flows that reach them, one case a state.
// The rendering tool draws every theme's states and runs the same checks on each.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/design/accent_theme.h"
#include "app/design/design_images.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/testing/widget_tester.h"

namespace lumitrove::app {
namespace {

using ui::testing::ScreenRegistry;
using ui::testing::ScreenState;
using ui::testing::WidgetTester;

std::vector<const ScreenState*> DefaultThemeHomeStates() {
  const std::string prefix = "home/" + std::string(AccentThemeName(kDefaultAccentTheme)) + "/";
  std::vector<const ScreenState*> states;
  for (const ScreenState& state : ScreenRegistry::Instance().states()) {
    if (state.name.rfind(prefix, 0) == 0) states.push_back(&state);
  }
  return states;
}

class HomeScreenStatesTest : public ::testing::TestWithParam<const ScreenState*> {};

TEST_P(HomeScreenStatesTest, DrawsWithItsImagesAndGlyphs) {
  const ScreenState& state = *GetParam();
  ASSERT_FALSE(ScreenRegistry::Instance().checks().empty());
  ClearMissingDesignImages();
  WidgetTester tester(state.size, state.device_scale);
  tester.PumpWidget(state.build());
  if (state.drive) state.drive(tester);
  tester.Pump(std::chrono::milliseconds(300));
  for (const ui::testing::AfterDrawCheck& check : ScreenRegistry::Instance().checks()) {
    const base::Status checked = check(tester);
    EXPECT_TRUE(checked.ok()) << checked.error().text();
  }
}

INSTANTIATE_TEST_SUITE_P(States, HomeScreenStatesTest,
                         ::testing::ValuesIn(DefaultThemeHomeStates()),
                         [](const ::testing::TestParamInfo<const ScreenState*>& info) {
                           std::string name =
                               info.param->name.substr(info.param->name.rfind('/') + 1);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Every stage, list and sheet state is there to be drawn, and the least window width.
TEST(HomeScreenStatesCountTest, EveryHomeStateIsRegistered) {
  EXPECT_EQ(DefaultThemeHomeStates().size(), 17u + 1 + 1 + 1 + 1 + 2 + 2 + 1 + 3 + 4 + 1);
}

}  // namespace
}  // namespace lumitrove::app
