#pragma once

#include <string>

#include "app/design/subscription_presentation.h"
#include "ui/toolkit/tree/framework.h"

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

// The home screen's banner when the subscription has run out or runs out within a day, with
// the portal's host name and a button that opens the account page.
struct SubscriptionRenewalNotice {
  SubscriptionNoticePresentation presentation;
  ui::Key key = ui::Key("subscription-renewal-notice");
  ui::WidgetRef Build(ui::BuildContext& context) const;
  // Whether the host name and the button stand in one row at this width and text scale.
  static bool ActionsInRow(double width, double text_scale);
};

}  // namespace lumitrove::app
