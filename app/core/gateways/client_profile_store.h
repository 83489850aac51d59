#pragma once

// Keeps the profile library as one JSON text in the broker's encrypted user state, on
// `lumitrove/session`. The store holds no copy of the library.
//
// Saves go out one at a time, in the order they were made: the broker runs several requests at
// once, so two saves in flight together could land in either order and an older text overwrite
// the user's last change. A save made while another is in flight waits for it; when several
// wait, only the newest text is sent, and every waiting caller gets that save's outcome.

#include <memory>

#include "app/core/records/client_library.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"

namespace lumitrove::app {

namespace internal {
struct ProfileStoreState;
}  // namespace internal

class ClientProfileStore {
 public:
  explicit ClientProfileStore(ui::BinaryMessenger& messenger);

  // Never fails: nothing stored gives the empty library; a failed or unreadable read (a time-out
  // after 2 s, a channel error, text that is not JSON or not a library) gives the empty library
  // and leaves ReadFailed set, which refuses every later save.
  ui::Future<ClientLibrary> Read();
  // After a failed read, fails at once with a StateError; otherwise every failure of the
  // channel reaches the caller unchanged. Has no time limit of its own.
  ui::Future<void> Save(const ClientLibrary& library);

  bool ReadFailed() const;

 private:
  // Shared with the running read and the sending saves, which may outlive the store.
  std::shared_ptr<internal::ProfileStoreState> state_;
};

}  // namespace lumitrove::app
