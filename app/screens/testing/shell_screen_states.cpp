// The shell's screen states for the rendering tool: the profile tab, the import page opened from
// it and the settings page, in every accent theme, under screens/other/<theme>/.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/navigation_controls.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "app/screens/shell/profile_screen.h"
#include "app/screens/shell/settings_screen.h"
#include "app/screens/shell/shell_screen.h"
#include "app/screens/testing/locations.h"
#include "app/screens/testing/state_assets.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/widgets/layout.h"

namespace lumitrove::app {
namespace {

using ui::WidgetRef;
using ui::testing::WidgetTester;

// The library of a user with an active subscription of six servers and no end date.
std::shared_ptr<const ClientRuntimeRegistry> SubscribedLibrary() {
  ClientLibrary library;
  for (const char* id : {"de", "fi", "nl", "se", "us", "jp"}) {
    library.profiles.push_back(testing::Profile(id));
  }
  library.awg2_session = ActiveSession();
  return RegistryOf(std::move(library));
}

void Register(AppAccentTheme theme, const std::string& name, std::function<WidgetRef()> build,
              std::function<void(WidgetTester&)> drive = {}, bool animates = false) {
  AddThemedState("other", theme,
                 {.name = name,
                  .build = std::move(build),
                  .size = kPageWindow,
                  .drive = std::move(drive),
                  .animates = animates});
}

WidgetRef Shell(AppAccentTheme theme) {
  AppSession session;
  session.email = "anna.petrova@example.org";
  session.display_name = "Анна Петрова";
  return ThemedPage(theme,
                    LumitroveShell{.session = session,
                                   .accent_theme = theme,
                                   .messenger = &QuietMessenger(),
                                   .home = ui::SizedBox{}},
                    {.library = SubscribedLibrary()});
}

void ShowProfileTab(WidgetTester& tester) {
  tester.Tap(
      ui::testing::Descendant(ui::testing::ByType<BottomNav>(), ui::testing::ByText("Профиль")));
  tester.Pump();
}

bool RegisterShellStates() {
  for (AppAccentTheme theme : AllAccentThemes()) {
    // The profile tab reads the traffic every two seconds for as long as it is open.
    Register(
        theme, "shell-profile", [theme] { return Shell(theme); }, ShowProfileTab,
        /*animates=*/true);
    // The import page opened over the profile tab, with its way back.
    Register(
        theme, "shell-import", [theme] { return Shell(theme); },
        [](WidgetTester& tester) {
          ShowProfileTab(tester);
          tester.Tap(ui::testing::ByKey(kProfileAddConfigurationKey));
          tester.Pump(std::chrono::milliseconds(400));
        },
        /*animates=*/true);
    Register(theme, "settings", [theme] {
      return ThemedPage(
          theme, ProfileSettingsScreen{.accent_theme = theme, .messenger = &QuietMessenger()});
    });
  }
  return true;
}

[[maybe_unused]] const bool kShellStatesRegistered = RegisterShellStates();

}  // namespace
}  // namespace lumitrove::app
