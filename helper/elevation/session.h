#pragma once

// One user's session: shared by every admitted connection of that user, opened by the first
// and closed, together with the tunnel, when the last one ends.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "helper/elevation/manager.h"

namespace lumitrove::elevation {

// A counting semaphore that is only ever tried, never waited on: a burst beyond its
// capacity is refused at once.
class NetworkSlots {
 public:
  explicit NetworkSlots(int capacity) : free_(capacity) {}
  bool TryAcquire();
  void Release() { free_.fetch_add(1); }

 private:
  std::atomic<int> free_;
};

// A running probe, stopped by cancelling its context.
struct NetworkTask {
  base::Context ctx;
};

struct Session {
  static constexpr int kPhysicalRequestSlots = 8;
  // The broker's kept connection, its physical requests and their cancels fit with room to
  // spare; more would only let one user pile up threads and buffers in the helper.
  static constexpr int kMaxConnections = 32;

  Session(uint32_t uid, std::string state_dir, std::unique_ptr<Manager> manager)
      : uid(uid),
        state_dir(std::move(state_dir)),
        manager(std::move(manager)),
        run_ctx(base::Context::Background().WithCancel()) {}

  const uint32_t uid;
  const std::string state_dir;
  const std::unique_ptr<Manager> manager;
  // Every request of the session runs under it; cancelled when the session closes. Not
  // derived from the server's context, so a session ends only through its connections.
  const base::Context run_ctx;

  // Guarded by the server's mutex.
  int conns = 1;
  bool closing = false;

  NetworkSlots network_slots{kPhysicalRequestSlots};
  std::mutex pings_mu;
  std::map<std::string, std::shared_ptr<NetworkTask>> pings;  // by probe request id
};

}  // namespace lumitrove::elevation
