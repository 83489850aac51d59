#pragma once

#include "ui/engine/binary_messenger.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

// Carries the messenger to the desktop host down the view tree, for controls whose actions ask
// the host for something (opening the account page in a browser). The root places it.
struct PlatformMessengerScope {
  ui::BinaryMessenger* messenger = nullptr;
  ui::WidgetRef child{};
  ui::Key key{};
  bool UpdateShouldNotify(const PlatformMessengerScope& old) const {
    return old.messenger != messenger;
  }
  // The messenger of the nearest scope above `context`, or null without one.
  static ui::BinaryMessenger* Of(ui::BuildContext& context) {
    const PlatformMessengerScope* scope = context.DependOn<PlatformMessengerScope>();
    return scope ? scope->messenger : nullptr;
  }
};

}  // namespace lumitrove::app
