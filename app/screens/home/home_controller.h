#pragma once

// The state behind the home screen: the location list with its probes and ranking, the one
// selected location, the tunnel's stage as the screen shows it, and every action the screen
// offers (connect, disconnect, switch location, ping, refresh, remove a group). Everything runs
// on the UI event loop. Overlapping work is kept apart by tickets: each load, action and ping run
// takes one of its kind (`load_generation_`, `action_generation_`, `ping_generation_`) and after
// every wait goes on only while it is the latest, so only the latest of each may change what is
// shown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/gateways/client_runtime_registry.h"
#include "app/core/parsing/iso_time.h"
#include "app/core/records/location_model.h"
#include "app/core/records/vpn_snapshot.h"
#include "app/screens/home/home_native_side.h"
#include "app/screens/probing/probe_book.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
#include "ui/async/task_group.h"
#include "ui/async/timer.h"
#include "ui/toolkit/tree/tree_host.h"

namespace lumitrove::app {

// What a group's removal asks the user to confirm.
struct RemovalConfirmation {
  std::string title;
  std::string text;
  bool operator==(const RemovalConfirmation&) const = default;
};
RemovalConfirmation RemovalConfirmationFor(const LocationSubscriptionGroup& group);

// The application root's side of the screen.
struct HomeCallbacks {
  // The user-visible subscription sync (the refresh button).
  std::function<ui::Future<void>()> on_refresh_servers;
  // The silent sync that accompanies every ping run; its failure is ignored.
  std::function<ui::Future<void>()> on_before_ping;
  // Persists the library's selection.
  std::function<ui::Future<void>(std::string profile_id)> on_select_profile;
  std::function<ui::Future<void>(std::string group_id)> on_remove_collection;
  // The screen's own presentation: a 4-second notice, and the removal dialog (false when
  // dismissed).
  std::function<void(std::string text)> show_notice;
  std::function<ui::Future<bool>(RemovalConfirmation)> confirm_removal;
};

bool IsBusyStage(VpnConnectionStage stage);
bool IsConnectedStage(VpnConnectionStage stage);

class HomeController {
 public:
  // The native side and the registry outlive the controller.
  HomeController(HomeNativeSide& native, const ClientRuntimeRegistry& registry,
                 HomeCallbacks callbacks, int64_t library_revision);
  // Disposal: every running operation stops touching the screen, a running probe is cancelled.
  ~HomeController();
  HomeController(const HomeController&) = delete;
  HomeController& operator=(const HomeController&) = delete;

  // Reads the status, the network and the probe cache, loads the list, then polls the status.
  void Start();
  // Called after every change the view must show.
  void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

  void LibraryRevisionChanged(int64_t revision);
  // The window's visibility: polling runs only while the application is in the foreground.
  void LifecycleChanged(ui::AppLifecycleState state);

  // The user's actions.
  void ToggleProtection();
  void SelectLocation(std::size_t index);
  void SelectProfile(const std::string& profile_id);
  void RefreshPing();
  void RefreshServers();
  void RemoveCollection(const LocationSubscriptionGroup& group);
  void ToggleGroup(const std::string& group_id);

  // What the view shows.
  const VpnConnectionSnapshot& snapshot() const { return snapshot_; }
  const std::vector<LocationModel>& locations() const { return locations_; }
  // The selected location, or the placeholder while the list is empty.
  LocationModel ShownLocation() const;
  std::optional<std::string> SelectedProfileId() const;
  bool pinging() const { return pinging_; }
  bool acting() const { return acting_; }
  bool LoadingLocations() const { return loading_locations_; }
  bool RefreshingServers() const { return refreshing_servers_; }
  const std::optional<std::string>& RemovingGroupId() const { return removing_group_id_; }
  const std::set<std::string>& CollapsedGroups() const { return collapsed_groups_; }
  bool IsCollapsed(const std::string& group_id) const {
    return collapsed_groups_.count(group_id) > 0;
  }
  // A busy stage the tunnel reported itself may be interrupted; the screen's own action not.
  bool CanInterrupt() const { return IsBusyStage(snapshot_.stage) && !acting_ && !pinging_; }
  bool PingEnabled() const { return !IsBusyStage(snapshot_.stage) && !acting_; }
  bool CanRemoveGroups() const { return !pinging_ && !acting_ && !removing_group_id_; }
  const ProbeBook& probes() const { return probes_; }
  bool StatusPolling() const { return status_timer_.is_active(); }
  bool NoticeTimerRunning() const { return notice_timer_.is_active(); }
  Instant now() const;

 private:
  // The ping run whose batches are out, and how to end it early.
  struct RunningPing {
    // Completed when the run's batches have all answered, or at disposal.
    ui::Completer<void> ping_completer{};
    ui::LatestOnly::Ticket owner{};
    std::vector<std::string> request_ids{};
  };

  ui::Future<void> StartUp();
  ui::Future<void> InitializeHome();
  ui::Future<bool> LoadLocations(bool show_loading, bool show_error_on_failure);
  void ReplaceLocations(std::vector<LocationModel> list,
                        std::optional<std::string> selected_id = std::nullopt);
  std::vector<LocationModel> RankAndRecommend(const std::vector<LocationModel>& list) const;
  void RemergeLocations();
  void StartStatusMonitoring();
  ui::Future<void> RefreshVpnStatus();
  ui::Future<void> StatusTick(ui::LatestOnly::Ticket action);
  void UpdateSubscriptionNoticeMonitoring();
  bool IsForeignError(const VpnConnectionSnapshot& snapshot,
                      const std::optional<std::string>& profile_id) const;
  std::optional<std::string> SelectedLocationId() const;
  ui::Future<void> SaveLocationSelection(LocationModel location);
  ui::Future<void> PersistSelectedLocation(LocationModel location);
  ui::Future<void> ConnectLocation(LocationModel location, std::string detail);
  ui::Future<void> DisconnectTunnel();
  ui::Future<void> RefreshServersFlow();
  ui::Future<void> RemoveCollectionFlow(LocationSubscriptionGroup group);

  ui::Future<void> PingRun();
  ui::Future<void> PingSteps(ui::LatestOnly::Ticket run);
  ui::Future<PhysicalNetworkContext> ReadPingContext();
  bool AdoptNetworkContext(const PhysicalNetworkContext& context);
  void SetLocationProbe(const std::string& profile_id, const PingProbeResult& result);
  ui::Future<void> ReadProbeCache();
  ui::Future<void> WriteProbeCache();

  void Notify();
  void ShowNotice(std::string text);

  HomeNativeSide& native_;
  const ClientRuntimeRegistry& registry_;
  HomeCallbacks callbacks_;
  int64_t library_revision_;
  std::function<void()> listener_;
  bool disposed_ = false;

  std::vector<LocationModel> locations_;
  std::size_t selected_index_ = 0;
  std::set<std::string> collapsed_groups_;
  std::optional<std::string> removing_group_id_;
  VpnConnectionSnapshot snapshot_ = VpnConnectionSnapshot::Disconnected();
  // The screen's own connect failed, and its error stays shown until a status other than a
  // plain "disconnected" arrives or the user acts again.
  bool holding_connect_error_ = false;

  ProbeBook probes_;
  bool pinging_ = false;
  ui::LatestOnly ping_generation_;
  std::optional<RunningPing> running_ping_;

  bool loading_locations_ = false;
  bool refreshing_servers_ = false;
  ui::LatestOnly load_generation_;
  // The load that shows the loading state and so ends it; a later quiet load does not.
  std::optional<ui::LatestOnly::Ticket> loading_generation_;
  ui::LatestOnly action_generation_;
  bool acting_ = false;
  bool status_tick_running_ = false;
  bool foreground_ = true;
  ui::Timer status_timer_;
  ui::Timer notice_timer_;

  // Last: destroying it ends every operation of this screen before the fields above go.
  ui::TaskGroup tasks_;
};

}  // namespace lumitrove::app
