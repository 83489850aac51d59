#pragma once

// The application's progress text during an activation or while the service prepares servers:
// the root sets it, the import screen and the home screen show it.

#include <optional>
#include <string>

#include "app/core/records/value_notifier.h"

namespace lumitrove::app {

using ProgressMessage = ValueNotifier<std::optional<std::string>>;

}  // namespace lumitrove::app
