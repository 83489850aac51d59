#pragma once

// The shell's profile tab: the account, the counts, the subscription's state, the traffic of the
// current tunnel session (read every 2 seconds for as long as the tab lives) and the update card,
// with the way to the settings and to the import page.

#include <functional>
#include <memory>
#include <optional>

#include "app/core/gateways/native_vpn_controller.h"
#include "app/core/records/app_session.h"
#include "app/core/records/vpn_snapshot.h"
#include "app/design/accent_theme.h"
#include "app/screens/update/app_update_controller.h"
#include "ui/async/task_group.h"
#include "ui/async/timer.h"
#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

inline constexpr char kProfileSettingsButtonKey[] = "profile-settings";
inline constexpr char kProfileAddConfigurationKey[] = "profile-add-configuration";
inline constexpr char kProfileTrafficKey[] = "profile-traffic";
inline constexpr char kProfileCountKey[] = "profile-count";
inline constexpr char kProfileSubscriptionKey[] = "profile-subscription";

// The traffic is read this often while the tab lives.
inline constexpr ui::Duration kTrafficRefreshPeriod = std::chrono::seconds(2);

// The account card: the initials, the e-mail (or the display name) and the note that the
// profiles are stored encrypted on this device.
struct ProfileHero {
  AppSession session;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

class ProfileScreenState;

struct ProfileScreen {
  AppSession session;
  AppAccentTheme accent_theme = kDefaultAccentTheme;
  std::function<void(AppAccentTheme)> on_accent_theme_changed{};
  std::function<void()> on_add_configuration{};
  AppUpdateController* update_controller = nullptr;
  // The native side: the tunnel's status here, and the site settings behind the settings page.
  ui::BinaryMessenger* messenger = nullptr;
  ui::Key key{};
  using StateType = ProfileScreenState;
};

class ProfileScreenState final : public ui::State<ProfileScreen> {
 public:
  void InitState() override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

 private:
  void RefreshTraffic();
  ui::Future<void> ReadTraffic();
  void ShowProfileSettings();

  VpnConnectionSnapshot traffic_ = VpnConnectionSnapshot::Disconnected();
  bool reading_ = false;
  ui::Timer traffic_timer_;
  std::unique_ptr<ui::TaskGroup> tasks_ = std::make_unique<ui::TaskGroup>();
};

}  // namespace lumitrove::app
