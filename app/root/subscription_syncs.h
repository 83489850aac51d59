#pragma once

// The syncs of the subscription's manifest and the timer that keeps syncing while the service
// prepares servers. It also keeps the subscription task, the one activation or sync that runs at
// a time: an activation takes it and gives it back here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/progress_message.h"
#include "app/core/subscription/awg2_api_client.h"
#include "app/core/subscription/awg2_session.h"
#include "app/root/root_common.h"
#include "app/root/root_library.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
#include "ui/async/timer.h"

namespace lumitrove::app {

class SubscriptionSyncs {
 public:
  // `task_finished` runs when a subscription task ends while the root is mounted. The root owns
  // the library, the client and the progress text, and outlives the syncs.
  SubscriptionSyncs(RootLink link, RootLibrary& library, Awg2ApiClient& api,
                    ProgressMessage& progress, std::function<void()> task_finished);

  // An activation or a sync runs.
  bool busy() const { return work_.subscription_busy; }
  bool IsPreparing() const;
  // The preparation text the screens show while the service prepares servers.
  std::optional<std::string> PreparationMessage() const;

  // Decides when the next background sync runs.
  void UpdateMonitoring();
  // A save made its library current: without a subscription the preparation starts over.
  void LibrarySaving();

  // With `show_success` (the refresh control) one sync at a time within 20 s that reports its
  // outcome; without it a quiet background sync.
  ui::Future<void> Sync(bool show_success);
  // Fetches the manifest for `session` and stores the library it makes; gives the number of
  // profiles in it.
  ui::Future<int64_t> FetchAndApplyManifest(Awg2DeviceSession session, bool retry_transient,
                                            std::function<bool()> should_continue);

  // An activation takes the subscription task and gives it back when it ends.
  void StartActivationTask();
  void FinishActivationTask() { FinishSubscriptionTask(std::nullopt); }
  // Completes when the running task ends; none when none runs.
  std::optional<ui::Future<void>> RunningTask() const;

  void Dispose();

 private:
  // The activation or sync that runs, and who waits for it. Pending work is held as completers:
  // the flows hold the root, so holding their futures here would keep both alive for good.
  struct Work {
    bool subscription_busy = false;
    std::optional<ui::Completer<void>> subscription_task;
    std::optional<ui::Completer<void>> sync_task;
    std::optional<ui::Completer<void>> pending_user_sync;
    // Taken by every sync; a user sync past its limit makes the late one's ticket stale.
    ui::LatestOnly sync_generation;
  };

  // When the next background sync runs.
  struct Monitor {
    ui::Timer monitor_timer;
    bool last_preparing = false;
    int preparation_attempt = 0;
    std::optional<Instant> preparing_since;
  };

  ui::Future<void> RunUserSync(ui::Completer<void> pending);
  ui::Future<void> WaitThenRefreshSubscription(ui::LatestOnly::Ticket generation,
                                               std::optional<std::string> token,
                                               std::shared_ptr<bool> stopped);
  ui::Future<void> RunSubscriptionSync(bool show);
  void FinishSubscriptionTask(std::optional<ui::Completer<void>> expected);

  RootLink link_;
  RootLibrary& library_;
  Awg2ApiClient& api_;
  ProgressMessage& progress_;
  std::function<void()> task_finished_;
  Work work_;
  Monitor monitor_;
};

}  // namespace lumitrove::app
