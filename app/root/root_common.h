#pragma once

// What the root's parts share: what each is given of the root, the wall clock as the library's
// records keep it, the error of work that was called off, and how a failed activation or sync is
// told to the user.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/parsing/iso_time.h"
#include "app/core/records/client_library.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "app/core/subscription/awg2_session.h"

namespace lumitrove::app {

// Where the root is in its life.
struct RootPhase {
  bool restoring = true;
  bool foreground = true;
  bool disposed = false;
};

// What the root's parts get of the root, which owns them.
struct RootLink {
  // The root's, never null.
  const RootPhase* phase;
  // The view builds again from the root (while it is mounted).
  std::function<void()> notify;
  // Shows a message to the user (while the root is mounted).
  std::function<void(const std::string& text, bool error)> show_message;
  // Keeps the root, and so every part of it, alive: a flow holds it across its waits.
  std::function<std::shared_ptr<const void>()> hold;

  bool mounted() const { return !phase->disposed; }
};

// The event loop's wall clock (virtual in tests), to the microsecond.
Instant RootNow();

// The error a flow ends with when a newer one took its place.
Awg2ApiException CancelledError();

std::optional<std::string> SessionTokenOf(const std::optional<Awg2DeviceSession>& session);
bool HasProfile(const ClientLibrary& library, const std::string& id);

// How a failed activation or sync is told: the service's own public text, a text for a
// configuration the application cannot take, or the flow's fallback. Nothing for work that
// was called off.
std::optional<std::string> FailureText(const std::exception_ptr& error, const char* format_text,
                                       const char* fallback);

}  // namespace lumitrove::app
