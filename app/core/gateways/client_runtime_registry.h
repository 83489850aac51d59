#pragma once

// The application's current profile library, so that the gateways, the location catalogue and
// the screens can look profiles up without holding the application root. The root owns the one
// registry and replaces its library every time its own changes; the gateways get the registry
// when they are made, the screens through ClientRuntimeScope. Everything runs on the one main
// loop.

#include <optional>
#include <string_view>
#include <utility>

#include "app/core/records/client_library.h"

namespace lumitrove::app {

class ClientRuntimeRegistry {
 public:
  // The empty library until the root sets the first one.
  const ClientLibrary& library() const { return library_; }
  void SetLibrary(ClientLibrary library) { library_ = std::move(library); }

  // A copy of the first profile with that id: callers keep it across waits, during which the
  // library may be replaced.
  std::optional<AwgClientProfile> ProfileById(std::string_view id) const;

 private:
  ClientLibrary library_ = ClientLibrary::Empty();
};

}  // namespace lumitrove::app
