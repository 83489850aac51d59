#pragma once

// One configured peer: its keys, the handshake in progress, up to three keypairs, the
// endpoint, counters, timers and the packets waiting for a session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "dataplane/awg/cookie.h"
#include "dataplane/awg/crypto.h"
#include "dataplane/awg/endpoint.h"
#include "dataplane/awg/keypair.h"
#include "dataplane/awg/messages.h"
#include "dataplane/awg/noise.h"
#include "dataplane/awg/timers.h"

namespace lumitrove::awg {

struct Handshake {
  enum class State { kZeroed, kInitiationCreated, kResponseCreated };
  State state = State::kZeroed;
  HandshakeHash hash;
  Key ephemeral{};
  uint32_t local_index = 0;
  uint32_t remote_index = 0;
};

class Peer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Peer(const Key& public_key) : public_key(public_key) { cookies.Init(public_key); }

  const Key public_key;

  // Written under the device's state lock held exclusively, read under it shared.
  Key preshared_key{};
  Key static_shared{};  // DH(own private, public_key); zero when unusable
  uint16_t persistent_keepalive = 0;

  CookieGenerator cookies;
  PeerTimers timers;
  std::atomic<uint64_t> tx_bytes{0};
  std::atomic<uint64_t> rx_bytes{0};
  std::atomic<int64_t> last_handshake_unix_nanos{0};

  // Guards everything below.
  std::mutex mu;
  Handshake handshake;
  Tai64n latest_timestamp{};
  std::optional<Clock::time_point> last_initiation_consumed;
  std::optional<Clock::time_point> last_initiation_sent;
  std::shared_ptr<Keypair> previous, current, next;
  Endpoint endpoint;
  bool roaming_disabled = false;

  std::mutex staged_mu;
  std::deque<std::vector<uint8_t>> staged;
  // Serialises flushing the staged packets, so that "is anything going out under the new
  // session" has one answer.
  std::mutex flush_mu;
};

}  // namespace lumitrove::awg
