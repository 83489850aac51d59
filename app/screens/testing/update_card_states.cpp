// The update banner in each of its stages over a page with the profile tab's update card, as the
// shell shows them above its navigation bar, in every accent theme, under
// screens/other/<theme>/update-<stage>; also the card while a check the user asked for runs and
// when the installed version cannot be told.
#include <functional>
#include <string>
#include <vector>

#include "app/design/app_theme_scope.h"
#include "app/design/navigation_controls.h"
#include "app/design/shared_controls.h"
#include "app/screens/testing/state_assets.h"
#include "app/screens/testing/update_rig.h"
#include "app/screens/update/update_card.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/testing/widget_tester.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;

struct UpdateState {
  const char* name;
  AppUpdateStage stage;
  testing::UpdateRigOptions options;
  // The window is narrow enough for the card's two-row form.
  bool narrow = false;
  // Large text puts the card in its two-row form in a wide window too.
  double text_scale = 1;
  // What the user does once the stage is reached.
  std::function<void(ui::testing::WidgetTester&)> drive{};
};

void TapCheck(ui::testing::WidgetTester& tester) {
  tester.Tap(ui::testing::ByKey(kProfileUpdateCheckKey));
  tester.Pump();
}

// The banner stands where it does over the shell, above the theme's navigation bar.
WidgetRef Page(AppAccentTheme theme, AppUpdateController* controller) {
  const BottomNavPlacement bar = BottomNavPlacementFor(theme);
  return GlobalAppUpdateHost{
      .controller = controller,
      .child =
          CyberBackground{
              .child =
                  ui::Padding{
                      .padding = ui::EdgeInsets{24, 24, 24, 0},
                      .child = ui::Column{.children = {ProfileUpdateCard{.controller = controller}},
                                          .main_axis_size = ui::MainAxisSize::kMin}}},
      .bottom_inset = bar.height,
      .bottom_lift = bar.lift};
}

bool RegisterUpdateStates() {
  const std::vector<UpdateState> states = {
      {"update-available", AppUpdateStage::kAvailable, {}},
      {"update-available-narrow", AppUpdateStage::kAvailable, {}, true},
      {"update-available-mandatory", AppUpdateStage::kAvailable, {.mandatory = true}},
      {"update-downloading", AppUpdateStage::kDownloading, {.size_known = false}},
      {"update-downloaded", AppUpdateStage::kDownloaded, {}},
      {"update-installing", AppUpdateStage::kInstalling, {}},
      {"update-error", AppUpdateStage::kError, {}},
      {"update-none", AppUpdateStage::kAvailable, {.latest = true}},
      {"update-available-large-text", AppUpdateStage::kAvailable, {}, false, 1.4},
      {"update-downloading-partway", AppUpdateStage::kDownloading, {.download_stalls = true}},
      {"update-checking",
       AppUpdateStage::kAvailable,
       {.latest = true, .later_checks_held = true},
       false,
       1,
       TapCheck},
      {"update-version-unknown", AppUpdateStage::kAvailable, {.version_unknown = true}},
  };
  for (AppAccentTheme theme : AllAccentThemes()) {
    const auto page = [theme](AppUpdateController* controller) { return Page(theme, controller); };
    for (const UpdateState& state : states) {
      AddThemedState("other", theme,
                     {.name = state.name,
                      .build =
                          [theme, state, page] {
                            return ThemedPage(theme,
                                              testing::UpdateStagePreview{.stage = state.stage,
                                                                          .options = state.options,
                                                                          .builder = page},
                                              {.text_scale = state.text_scale});
                          },
                      .size = state.narrow ? ui::Size{330, 640} : ui::Size{420, 640},
                      .drive = state.drive,
                      // The controller's check timer never lets the page settle (and the share of a
                      // download of unknown size sweeps for good).
                      .animates = true});
    }
  }
  return true;
}

[[maybe_unused]] const bool kUpdateStatesRegistered = RegisterUpdateStates();

}  // namespace
}  // namespace lumitrove::app
