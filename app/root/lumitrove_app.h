#pragma once

// The application's root view: it owns the root controller, follows the application's
// lifecycle, and shows the start-up screen while the library is read, then the import screen or
// the shell, in the frame and theme every screen runs in.
//
// The import screen, the shell and the update banner come from the screens' library; the root
// reaches them through RootScreens, so that the product (product_screens.h) and the tests can
// hand it theirs.

#include <functional>
#include <memory>
#include <string>

#include "app/design/navigation_controls.h"
#include "app/root/app_root_controller.h"
#include "ui/toolkit/tree/framework.h"
#include "ui/toolkit/tree/tree_host.h"
#include "ui/toolkit/widgets/overlay.h"
#include "ui/toolkit/widgets/theme.h"

namespace lumitrove::app {

// The root's values and callbacks, as the shell, the home screen and the import screen take
// them.
struct RootHandles {
  // The native side the screens' gateways talk to; it outlives every screen.
  ui::BinaryMessenger* messenger = nullptr;
  AppSession session;
  AppAccentTheme accent_theme = kDefaultAccentTheme;
  int64_t library_revision = 0;
  // The root's location catalogue, and the registry it and the tunnel gateway read profiles from.
  const LocalVpnServersGateway* gateway = nullptr;
  std::shared_ptr<const ClientRuntimeRegistry> registry;
  std::shared_ptr<AppUpdateController> update_controller;
  std::function<void(AppAccentTheme)> on_accent_theme_changed;
  std::function<ui::Future<void>(ImportResult)> on_import_result;
  std::shared_ptr<ProgressMessage> progress_message;
  std::function<bool()> is_subscription_busy;
  std::function<ui::Future<void>()> on_refresh_servers;
  std::function<ui::Future<void>()> on_before_ping;
  std::function<ui::Future<void>(std::string)> on_select_profile;
  std::function<ui::Future<void>(std::string)> on_remove_collection;
};

// The screens and pieces of other libraries that the root puts together.
struct RootScreens {
  // The import screen as the root (it does not close when it finishes).
  std::function<ui::WidgetRef(const RootHandles&)> import{};
  std::function<ui::WidgetRef(const RootHandles&)> shell{};
  // The floating update banner over `child`, standing above `bar` (the shell's navigation; none
  // when its height is 0).
  std::function<ui::WidgetRef(std::shared_ptr<AppUpdateController> controller,
                              BottomNavPlacement bar, ui::WidgetRef child)>
      update_host{};
  // The room the update banner takes at the bottom, at `context` below the update host.
  std::function<double(ui::BuildContext& context)> update_overlay_padding{};
  // One of the application's notifications.
  std::function<ui::SnackBar(const std::string& text, bool error)> notification{};
};

class LumitroveAppState;

struct LumitroveApp {
  ui::BinaryMessenger* messenger = nullptr;
  AppRootController::Options options{};
  RootScreens screens{};
  ui::Key key{};
  using StateType = LumitroveAppState;
};

class LumitroveAppState final : public ui::State<LumitroveApp> {
 public:
  void InitState() override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

  AppRootController& controller() const { return *controller_; }

 private:
  RootHandles Handles() const;
  ui::WidgetRef RootScreen() const;
  ui::WidgetRef Frame(ui::BuildContext& context, ui::WidgetRef screen) const;
  void OnLifecycle(ui::AppLifecycleState state);
  // After the next frame, while the root is still there.
  void ShowMessage(std::string text, bool error);

  std::shared_ptr<AppRootController> controller_;
  ui::Key messenger_key_ = ui::Key::Global();
  uint64_t lifecycle_observer_ = 0;
  uint64_t controller_listener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumitrove::app
