#pragma once

#include "app/design/subscription_presentation.h"
#include "ui/toolkit/framework.h"

namespace lumitrove::app {

// The profile tab's card of the subscription's expiry.
struct SubscriptionExpiryCard {
  SubscriptionExpiryPresentation presentation;
  ui::Key key{};
  ui::WidgetRef Build(ui::BuildContext& context) const;
};

}  // namespace lumitrove::app
