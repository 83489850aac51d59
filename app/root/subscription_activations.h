#pragma once

// The activation of subscription codes: from the import screen, from the desktop host's links
// and from the launch, one at a time, with the last success remembered.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/gateways/device_identity_bridge.h"
#include "app/core/records/progress_message.h"
#include "app/core/subscription/awg2_api_client.h"
#include "app/core/subscription/awg2_session.h"
#include "app/root/root_common.h"
#include "app/root/root_library.h"
#include "app/root/subscription_syncs.h"
#include "ui/async/future.h"
#include "ui/async/latest_only.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

class SubscriptionActivations {
 public:
  // The messenger outlives the activations; the root owns the library, the syncs, the client and
  // the progress text, and outlives them too.
  SubscriptionActivations(ui::BinaryMessenger& messenger, RootLink link, RootLibrary& library,
                          SubscriptionSyncs& syncs, Awg2ApiClient& api, ProgressMessage& progress);

  // An activation that started with an empty library runs: the import screen stays the root.
  bool first_activation() const { return state_.first_activation; }
  void EndFirstActivation() { state_.first_activation = false; }
  // The subscription was removed: nothing of its activations is kept.
  void Forget();

  // A code from the desktop host's link events.
  void Receive(std::string code);
  // The latest code that arrived while the root was busy, taken.
  std::optional<std::string> TakeQueuedCode();
  // Runs the activation of the queued code, if any.
  void StartQueued();
  // Runs the activation and shows its outcome; never fails.
  ui::Future<void> Report(std::string code);
  ui::Future<void> Activate(std::string code);

 private:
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

  struct State {
    std::optional<InFlightActivation> in_flight;
    // The latest code that arrived while the root was busy.
    std::optional<std::string> queued_activation_code;
    std::optional<CachedActivation> cached_activation;
    bool first_activation = false;
  };

  ui::Future<void> RunActivation(std::string code, ui::Completer<void> result);
  ui::Future<void> WaitThenActivate(std::string code, ui::LatestOnly::Ticket generation);
  ui::Future<void> PerformActivation(std::string code);
  ui::Future<int64_t> FetchActivationManifest(Awg2DeviceSession session,
                                              ui::LatestOnly::Ticket generation);

  RootLink link_;
  RootLibrary& library_;
  SubscriptionSyncs& syncs_;
  Awg2ApiClient& api_;
  ProgressMessage& progress_;
  DeviceIdentityBridge device_identity_;
  State state_;
};

}  // namespace lumitrove::app
