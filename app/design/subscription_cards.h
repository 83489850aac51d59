#pragma once

#include <string>

#include "app/design/subscription_presentation.h"
#include "ui/toolkit/framework.h"

namespace lumitrove::app {

// The profile tab's card of the subscription's expiry.
struct SubscriptionExpiryCard {
  SubscriptionExpiryPresentation presentation;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

// The home screen's row while the service prepares servers or an activation runs: a spinner
// and `message`.
struct SubscriptionPreparationNotice {
  std::string message;
  ui::Key key = ui::Key("subscription-preparation-status");
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
