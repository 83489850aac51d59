#pragma once

// Session keys after a handshake, the replay filter that guards their receive side, and the
// table of local indices that maps a message's receiver field to its handshake or keypair.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "dataplane/awg/crypto.h"
#include "dataplane/awg/messages.h"

namespace lumitrove::awg {

class Peer;

// Accepts each counter once, up to kReplayWindow behind the highest seen.
class ReplayFilter {
 public:
  bool Accept(uint64_t counter);

 private:
  // One block more than the window covers: the block of the highest counter is only partly
  // behind it.
  static constexpr int kBlocks = kReplayWindow / 64 + 1;

  uint64_t last_ = 0;
  std::array<uint64_t, kBlocks> bitmap_{};
};

struct Keypair {
  using Clock = std::chrono::steady_clock;

  Keypair(const Key& send, const Key& receive) : send_key(send), receive_key(receive) {}

  const SessionKey send_key;
  const SessionKey receive_key;
  std::atomic<uint64_t> send_counter{0};
  Clock::time_point created;
  bool initiator = false;
  uint32_t local_index = 0;
  uint32_t remote_index = 0;

  // Checked only after the message authenticated.
  bool AcceptCounter(uint64_t counter) {
    std::lock_guard lock(replay_mu_);
    return replay_.Accept(counter);
  }

 private:
  std::mutex replay_mu_;
  ReplayFilter replay_;
};

// Local indices: random, unique within the device. An entry names its peer and, once the
// handshake finished, the keypair.
class IndexTable {
 public:
  struct Entry {
    Peer* peer = nullptr;
    std::shared_ptr<Keypair> keypair;  // null while the index belongs to a handshake
  };

  uint32_t Allocate(Peer* peer);
  void AttachKeypair(uint32_t index, std::shared_ptr<Keypair> keypair);
  void Release(uint32_t index);
  std::optional<Entry> Lookup(uint32_t index) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace lumitrove::awg
