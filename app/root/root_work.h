#pragma once

// What the application root keeps of its work between the steps of a flow: one record for the
// syncs, one for the activations and one for the timer of background syncs. Pending work is held
// as completers: the flows' coroutines hold the root, so holding them here would keep both alive
// for good.

#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/subscription/awg2_session.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
#include "ui/async/timer.h"

namespace lumitrove::app {

// The activation or sync that runs, and who waits for it.
struct SubscriptionWork {
  bool subscription_busy = false;
  std::optional<ui::Completer<void>> subscription_task;
  std::optional<ui::Completer<void>> sync_task;
  std::optional<ui::Completer<void>> pending_user_sync;
  // Taken by every sync; a user sync past its limit makes the late one's ticket stale.
  ui::LatestOnly sync_generation;
};

// The activation in flight, which a second request for the same code joins.
struct InFlightActivation {
  std::string activation_code;
  ui::Future<void> activation_future;
};

// The last activation that succeeded: the same code again, while its session and the
// library's generation stand, only fetches the manifest.
struct CachedActivation {
  std::string cached_activation_code;
  Awg2DeviceSession cached_activation_session;
  ui::LatestOnly::Ticket cached_activation_generation;  // of the library's generation
};

struct ActivationState {
  std::optional<InFlightActivation> in_flight;
  // The latest code that arrived while the root was busy.
  std::optional<std::string> queued_activation_code;
  std::optional<CachedActivation> cached_activation;
  bool first_activation = false;
};

// When the next background sync runs.
struct SubscriptionMonitor {
  ui::Timer monitor_timer;
  bool last_preparing = false;
  int preparation_attempt = 0;
  std::optional<Instant> preparing_since;
};

}  // namespace lumitrove::app
