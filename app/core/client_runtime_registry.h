#pragma once

// The process-wide current profile library, so that the gateways, the location catalogue and the
// home screen can look profiles up without holding the application root. Only the root replaces
// it, every time its own library changes; everything runs on the one main loop.

#include <optional>
#include <string_view>

#include "app/core/client_library.h"

namespace lumitrove::app {

class ClientRuntimeRegistry {
 public:
  ClientRuntimeRegistry() = delete;

  // The empty library until the root sets the first one.
  static const ClientLibrary& library();
  static void setLibrary(ClientLibrary library);

  // A copy of the first profile with that id: callers keep it across waits, during which the
  // library may be replaced.
  static std::optional<AwgClientProfile> profileById(std::string_view id);
};

}  // namespace lumitrove::app
