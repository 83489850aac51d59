#pragma once

// The shell's first tab: the connection hero, the "Локации" section with its refresh and Ping
// buttons, and one card per location group, all over the theme's backdrop in one scrolling
// list. The state behind it is HomeController; this widget owns one for as long as it is in
// the tree and rebuilds whenever it changes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/design/subscription_presentation.h"
#include "app/screens/home/home_controller.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

inline constexpr char kHomeListKey[] = "home-list";
inline constexpr char kRemovalConfirmKey[] = "removal-confirm";
inline constexpr char kRemovalCancelKey[] = "removal-cancel";

// What the home screen draws, given its state: the shell's tab builds it from the controller,
// the rendering tool from fixed values.
struct HomeLayout {
  LocationModel shown_location{};
  VpnConnectionSnapshot snapshot{};
  bool can_interrupt = false;
  bool refreshing = false;
  bool pinging = false;
  bool ping_enabled = true;
  std::vector<LocationSubscriptionGroup> groups{};
  std::set<std::string> collapsed_groups{};
  std::optional<std::string> selected_profile_id{};
  std::optional<std::string> removing_group_id{};
  bool can_remove_groups = true;
  Instant now{};
  // The subscription preparation or activation progress, shown under the section header.
  std::optional<std::string> progress_message{};
  // The renewal banner, in its own room under the list.
  std::optional<SubscriptionNoticePresentation> renewal_notice{};
  std::function<void()> on_toggle_protection{};
  std::function<void()> on_refresh_servers{};
  std::function<void()> on_ping{};
  std::function<void(std::string group_id)> on_toggle_group{};
  std::function<void(LocationSubscriptionGroup)> on_remove_group{};
  std::function<void(std::string profile_id)> on_select_location{};
  std::function<void()> on_open_account{};
  ui::Key key = kHomeListKey;
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

class HomeScreenState;

struct HomeScreen {
  // The gateways; outlives the screen.
  HomeNativeSide* native = nullptr;
  // A change means the profile library or the subscription changed: the list is reloaded.
  int64_t library_revision = 0;
  // The root's side. The notice and the removal dialog default to the window's snack bar and
  // a dialog of this screen's own.
  HomeCallbacks callbacks{};
  // The subscription preparation or activation progress, while there is one.
  std::optional<std::string> progress_message{};
  // Opens the user's account page of the service portal.
  std::function<void()> on_open_account{};
  ui::Key key{};
  using StateType = HomeScreenState;
};

class HomeScreenState final : public ui::State<HomeScreen> {
 public:
  void InitState() override;
  void DidUpdateWidget(const HomeScreen& old) override;
  void Dispose() override;
  ui::WidgetRef Build(ui::BuildContext& context) override;

  HomeController& controller() { return *controller_; }

 private:
  HomeCallbacks WithOwnPresentation(HomeCallbacks callbacks);
  ui::Future<bool> ConfirmRemoval(RemovalConfirmation confirmation);

  // The scope's registry, which the controller refers to: held for as long as the controller.
  std::shared_ptr<const ClientRuntimeRegistry> registry_;
  std::unique_ptr<HomeController> controller_;
  uint64_t lifecycle_observer_ = 0;
};

}  // namespace lumitrove::app
