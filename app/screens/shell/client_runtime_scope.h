#pragma once

#include <cstdint>
#include <memory>

#include "app/core/gateways/client_runtime_registry.h"
#include "ui/toolkit/tree/framework.h"

namespace lumitrove::app {

// Carries the application's registry down the view tree; dependants rebuild when the library's
// revision changes. The root places it; a screen without one above it sees an empty library.
struct ClientRuntimeScope {
  std::shared_ptr<const ClientRuntimeRegistry> registry;
  int64_t library_revision = 0;
  ui::WidgetRef child{};
  ui::Key key{};

  bool UpdateShouldNotify(const ClientRuntimeScope& old) const;
  // The registry above `context`, registering a dependency.
  static const ClientRuntimeRegistry& Of(ui::BuildContext& context);
  // The same without a dependency, for states that keep it beyond a build (InitState).
  static std::shared_ptr<const ClientRuntimeRegistry> Find(ui::BuildContext& context);
};

}  // namespace lumitrove::app
