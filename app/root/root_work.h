#pragma once

// What the application root keeps of its work between the steps of a flow: one record for the
// syncs, one for the activations and one for the timer of background syncs. Pending work is held
// as completers: the flows' coroutines hold the root, so holding them here would keep both alive
// for good.

#include <optional>
#include <string>

#include "app/core/awg2_session.h"
#include "app/core/iso_time.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
#include "ui/async/timer.h"

namespace lumitrove::app {

// The activation or sync that runs, and who waits for it.
struct SubscriptionWork {
  bool subscriptionBusy = false;
  std::optional<ui::Completer<void>> subscriptionTask;
  std::optional<ui::Completer<void>> syncTask;
  std::optional<ui::Completer<void>> pendingUserSync;
  // Taken by every sync; a user sync past its limit makes the late one's ticket stale.
  ui::LatestOnly syncGeneration;
};

// The activation in flight, which a second request for the same code joins.
struct InFlightActivation {
  std::string activationCode;
  ui::Future<void> activationFuture;
};

// The last activation that succeeded: the same code again, while its session and the
// library's generation stand, only fetches the manifest.
struct CachedActivation {
  std::string cachedActivationCode;
  Awg2DeviceSession cachedActivationSession;
  ui::LatestOnly::Ticket cachedActivationGeneration;  // of the library's generation
};

struct ActivationState {
  std::optional<InFlightActivation> in_flight;
  // The latest code that arrived while the root was busy.
  std::optional<std::string> queuedActivationCode;
  std::optional<CachedActivation> cached_activation;
  bool firstActivation = false;
};

// When the next background sync runs.
struct SubscriptionMonitor {
  ui::Timer monitorTimer;
  bool lastPreparing = false;
  int preparationAttempt = 0;
  std::optional<Instant> preparingSince;
};

}  // namespace lumitrove::app
