#pragma once

// The state behind the home screen: the location list with its probes and ranking, the one
// selected location, the tunnel's stage as the screen shows it, and every action the screen
// offers (connect, disconnect, switch location, ping, refresh, remove a group). Everything runs
// on the UI event loop. Overlapping work is kept apart by tickets: each load, action and ping run
// takes one of its kind (`loadGeneration_`, `actionGeneration_`, `pingGeneration_`) and after
// every wait goes on only while it is the latest, so only the latest of each may change what is
// shown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/client_runtime_registry.h"
#include "app/core/iso_time.h"
#include "app/core/location_model.h"
#include "app/core/vpn_snapshot.h"
#include "app/screens/home/home_native_side.h"
#include "app/screens/probing/probe_book.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
#include "ui/async/task_group.h"
#include "ui/async/timer.h"
#include "ui/toolkit/tree_host.h"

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
  std::function<ui::Future<void>()> onRefreshServers;
  // The silent sync that accompanies every ping run; its failure is ignored.
  std::function<ui::Future<void>()> onBeforePing;
  // Persists the library's selection.
  std::function<ui::Future<void>(std::string profile_id)> onSelectProfile;
  std::function<ui::Future<void>(std::string group_id)> onRemoveCollection;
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
  void start();
  // Called after every change the view must show.
  void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

  void LibraryRevisionChanged(int64_t revision);
  // The window's visibility: polling runs only while the application is in the foreground.
  void LifecycleChanged(ui::AppLifecycleState state);

  // The user's actions.
  void toggleProtection();
  void selectLocation(std::size_t index);
  void selectProfile(const std::string& profile_id);
  void refreshPing();
  void refreshServers();
  void removeCollection(const LocationSubscriptionGroup& group);
  void ToggleGroup(const std::string& group_id);

  // What the view shows.
  const VpnConnectionSnapshot& snapshot() const { return snapshot_; }
  const std::vector<LocationModel>& locations() const { return locations_; }
  // The selected location, or the placeholder while the list is empty.
  LocationModel ShownLocation() const;
  std::optional<std::string> selectedProfileId() const;
  bool pinging() const { return pinging_; }
  bool acting() const { return acting_; }
  bool loadingLocations() const { return loadingLocations_; }
  bool refreshingServers() const { return refreshingServers_; }
  const std::optional<std::string>& removingGroupId() const { return removingGroupId_; }
  const std::set<std::string>& collapsedGroups() const { return collapsedGroups_; }
  bool IsCollapsed(const std::string& group_id) const {
    return collapsedGroups_.count(group_id) > 0;
  }
  // A busy stage the tunnel reported itself may be interrupted; the screen's own action not.
  bool canInterrupt() const { return IsBusyStage(snapshot_.stage) && !acting_ && !pinging_; }
  bool PingEnabled() const { return !IsBusyStage(snapshot_.stage) && !acting_; }
  bool CanRemoveGroups() const { return !pinging_ && !acting_ && !removingGroupId_; }
  const ProbeBook& probes() const { return probes_; }
  bool StatusPolling() const { return statusTimer_.is_active(); }
  bool NoticeTimerRunning() const { return noticeTimer_.is_active(); }
  Instant now() const;

 private:
  // The ping run whose batches are out, and how to end it early.
  struct RunningPing {
    // Completed when the run's batches have all answered, or at disposal.
    ui::Completer<void> pingCompleter{};
    ui::LatestOnly::Ticket owner{};
    std::vector<std::string> request_ids{};
  };

  ui::Future<void> StartUp();
  ui::Future<void> initializeHome();
  ui::Future<bool> loadLocations(bool show_loading, bool show_error_on_failure);
  void replaceLocations(std::vector<LocationModel> list,
                        std::optional<std::string> selected_id = std::nullopt);
  std::vector<LocationModel> rankAndRecommend(const std::vector<LocationModel>& list) const;
  void RemergeLocations();
  void startStatusMonitoring();
  ui::Future<void> refreshVpnStatus();
  ui::Future<void> StatusTick(ui::LatestOnly::Ticket action);
  void updateSubscriptionNoticeMonitoring();
  bool isForeignError(const VpnConnectionSnapshot& snapshot,
                      const std::optional<std::string>& profile_id) const;
  std::optional<std::string> selectedLocationId() const;
  ui::Future<void> saveLocationSelection(LocationModel location);
  ui::Future<void> persistSelectedLocation(LocationModel location);
  ui::Future<void> connectLocation(LocationModel location, std::string detail);
  ui::Future<void> DisconnectTunnel();
  ui::Future<void> RefreshServersFlow();
  ui::Future<void> RemoveCollectionFlow(LocationSubscriptionGroup group);

  ui::Future<void> PingRun();
  ui::Future<void> PingSteps(ui::LatestOnly::Ticket run);
  ui::Future<PhysicalNetworkContext> readPingContext();
  bool adoptNetworkContext(const PhysicalNetworkContext& context);
  void setLocationProbe(const std::string& profile_id, const PingProbeResult& result);
  ui::Future<void> readProbeCache();
  ui::Future<void> writeProbeCache();

  void notify();
  void ShowNotice(std::string text);

  HomeNativeSide& native_;
  const ClientRuntimeRegistry& registry_;
  HomeCallbacks callbacks_;
  int64_t libraryRevision_;
  std::function<void()> listener_;
  bool disposed_ = false;

  std::vector<LocationModel> locations_;
  std::size_t selectedIndex_ = 0;
  std::set<std::string> collapsedGroups_;
  std::optional<std::string> removingGroupId_;
  VpnConnectionSnapshot snapshot_ = VpnConnectionSnapshot::disconnected();

  ProbeBook probes_;
  bool pinging_ = false;
  ui::LatestOnly pingGeneration_;
  std::optional<RunningPing> running_ping_;

  bool loadingLocations_ = false;
  bool refreshingServers_ = false;
  ui::LatestOnly loadGeneration_;
  // The load that shows the loading state and so ends it; a later quiet load does not.
  std::optional<ui::LatestOnly::Ticket> loadingGeneration_;
  ui::LatestOnly actionGeneration_;
  bool acting_ = false;
  bool statusTickRunning_ = false;
  bool foreground_ = true;
  ui::Timer statusTimer_;
  ui::Timer noticeTimer_;

  // Last: destroying it ends every operation of this screen before the fields above go.
  ui::TaskGroup tasks_;
};

}  // namespace lumitrove::app
