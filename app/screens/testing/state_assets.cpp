/*
 * Registers screen states and dresses their pages. AddThemedState puts a state in the shared
 * ScreenRegistry under a themed name; the state's build function, run later, can hand its page to
 * ThemedPage, which loads the assets and then wraps the page in the theme, media, messenger and
 * library scopes. The assets and the quiet messenger hang on function-local statics, set up on
 * first use and kept from then on.
 */
#include "app/screens/testing/state_assets.h"

#include <utility>

#include "app/design/app_theme_scope.h"
#include "app/design/font_mapping.h"
#include "app/design/platform_messenger_scope.h"
#include "app/design/toolkit_themes.h"
#include "app/screens/shell/client_runtime_scope.h"
#include "ui/engine/testing/messenger_pair.h"
#include "ui/toolkit/painting/decoration.h"
#include "ui/toolkit/painting/image.h"
#include "ui/toolkit/tree/app.h"
#include "ui/toolkit/tree/media.h"

namespace lumitrove::app {

void UseDesignAssets() {
  // The static's initializer runs once however many pages are built, and a load that returned
  // false is not tried again.
  static const bool kLoaded = [] {
    ui::SetAssetDirectory(LUMITROVE_SCREENS_ASSET_DIR);
    return LoadFontMapping(LUMITROVE_SCREENS_ASSET_DIR);
  }();
  (void)kLoaded;
}

Awg2DeviceSession ActiveSession() {
  return Awg2DeviceSession{.device_token = "token",
                           .device_id = "device-1",
                           .subscription_id = "sub-1",
                           .status = "active"};
}

std::shared_ptr<const ClientRuntimeRegistry> RegistryOf(ClientLibrary library) {
  auto registry = std::make_shared<ClientRuntimeRegistry>();
  registry->SetLibrary(std::move(library));
  return registry;
}

ui::BinaryMessenger& QuietMessenger() {
  // Never destroyed, so that the calls it leaves unanswered stay reachable to the end.
  static auto* const kLoop = new ui::testing::ManualLoop();
  static auto* const kPair = new ui::testing::MessengerPair(kLoop->Poster());
  return kPair->app();
}

ui::WidgetRef ThemedPage(AppAccentTheme theme, ui::WidgetRef page, PageSetting setting) {
  UseDesignAssets();
  const AppToolkitThemes& themes = ToolkitThemesFor(theme);
  return ui::App{
      .home = [page](ui::BuildContext&) { return page; },
      .theme = themes.light,
      .dark_theme = themes.dark,
      .theme_mode = themes.mode,
      .builder = [theme, setting](ui::BuildContext& context,
                                  ui::WidgetRef screen) -> ui::WidgetRef {
        // A copy of the surrounding media, so that everything but the text scale carries over to
        // the page.
        ui::MediaData media = ui::MediaQuery::Of(context);
        media.text_scale = setting.text_scale;
        ui::WidgetRef scoped =
            PlatformMessengerScope{.messenger = setting.messenger, .child = std::move(screen)};
        // A page without a library gets no ClientRuntimeScope at all, rather than one holding
        // null.
        if (setting.library) {
          scoped = ClientRuntimeScope{
              .registry = setting.library, .library_revision = 1, .child = std::move(scoped)};
        }
        return ui::DecoratedBox{
            .decoration = ui::BoxDecoration{.color = ui::Theme::Of(context).scaffold_background},
            .child = AppThemeScope{.theme = theme,
                                   .child = ui::MediaQuery{.data = media, .child = scoped}}};
      }};
}

void AddThemedState(std::string_view side, AppAccentTheme theme, ui::testing::ScreenState state) {
  state.group = std::string(AccentThemeName(theme));
  // The group is set first because the name is built from it: side "other" and name "update-none"
  // give "other/", the theme's name, then "/update-none".
  state.name = std::string(side) + "/" + state.group + "/" + state.name;
  ui::testing::ScreenRegistry::Instance().Add(std::move(state));
}

void Unfocus(ui::testing::WidgetTester& tester) {
  tester.host().focus().SetPrimary(nullptr);
  tester.Pump();
}

}  // namespace lumitrove::app
