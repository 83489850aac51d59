#pragma once

// The screen states the rendering tool and the view tests draw share one set-up.

#include <memory>
#include <string_view>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/accent_theme.h"
#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/painting/geometry.h"
#include "ui/toolkit/testing/screen_registry.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

// The window a whole page is drawn in.
inline constexpr ui::Size kPageWindow{460, 900};

// Loads the design system's images and fonts once, before the first state is built.
void UseDesignAssets();

// The device session of a user whose subscription is active and open-ended.
Awg2DeviceSession ActiveSession();

// `library` as the screens read it.
std::shared_ptr<const ClientRuntimeRegistry> RegistryOf(ClientLibrary library);

// A native side that never answers, for pages whose states do not reach it.
ui::BinaryMessenger& QuietMessenger();

struct PageSetting {
  // The root keeps text at 1; a state drawn larger shows what the layout does with it.
  double text_scale = 1;
  // The desktop host's messenger, for controls that ask the host (the account page).
  ui::BinaryMessenger* messenger = nullptr;
  // The profile library the screens read, when the page needs one.
  std::shared_ptr<const ClientRuntimeRegistry> library{};
};

// A page as the application shows it in the theme: in the app with the toolkit themes the root
// gives the window, with the page colour, the theme's scope and the scopes the root puts above
// every screen, so that dialogs, sheets and snack bars look as they do in the window.
ui::WidgetRef ThemedPage(AppAccentTheme theme, ui::WidgetRef page, PageSetting setting = {});

// Registers `state` with the rendering tool as <side>/<theme>/<its name>, in the theme's group
// (a shard draws all of a theme's states, so it loads the theme's images once).
void AddThemedState(std::string_view side, AppAccentTheme theme, ui::testing::ScreenState state);

// Takes the keyboard focus away, as a click elsewhere does, so that a typed-in field is drawn
// without its blinking caret.
void Unfocus(ui::testing::WidgetTester& tester);

}  // namespace lumitrove::app
