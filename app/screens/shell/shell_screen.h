#pragma once

// The main screen once there is something to connect to: the home tab and the profile tab,
// switched by the bottom navigation and both kept alive (so the home screen's status polling and
// the profile tab's traffic polling run whichever is shown), and the import page opened from
// the profile tab.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/records/app_session.h"
#include "app/core/records/import_result.h"
#include "app/design/accent_theme.h"
#include "app/screens/import/import_profile_screen.h"
#include "app/screens/update/app_update_controller.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

inline constexpr char kShellProfileTabKey[] = "shell-profile-tab";
inline constexpr char kShellHomeTabKey[] = "shell-home-tab";
inline constexpr char kShellNavigationKey[] = "shell-navigation";

class LumitroveShellState;

struct LumitroveShell {
  AppSession session{};
  AppAccentTheme accent_theme = kDefaultAccentTheme;
  int64_t library_revision = 0;
  AppUpdateController* update_controller = nullptr;
  std::function<void(AppAccentTheme)> on_accent_theme_changed{};
  std::function<ui::Future<void>(ImportResult)> on_import_result{};
  ProgressMessage* progress_message = nullptr;
  std::function<bool()> is_subscription_busy{};
  // The native side: the tunnel, the file picker and the site settings.
  ui::BinaryMessenger* messenger = nullptr;
  // The first tab's content.
  ui::WidgetRef home{};
  ui::Key key{};
  using StateType = LumitroveShellState;
};

class LumitroveShellState final : public ui::State<LumitroveShell> {
 public:
  ui::WidgetRef Build(ui::BuildContext& context) override;
  int TabIndex() const { return tab_index_; }

 private:
  void OpenImporter();
  void SelectTab(int index);

  int tab_index_ = 0;
};

}  // namespace lumitrove::app
