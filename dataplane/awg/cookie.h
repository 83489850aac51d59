#pragma once

// MAC1 and MAC2 of handshake messages and the cookie reply that a loaded responder sends
// instead of answering.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "dataplane/awg/crypto.h"
#include "dataplane/awg/endpoint.h"
#include "dataplane/awg/messages.h"

namespace lumitrove::awg {

// The sender's side, per peer: writes the MACs of messages to that peer (keyed by the peer's
// public key) and takes the cookies it sends back.
class CookieGenerator {
 public:
  using Clock = std::chrono::steady_clock;

  void Init(const Key& peer_public);
  // Writes mac1 and mac2 into the last 32 bytes of an unpadded handshake message whose type
  // field is already set; mac2 stays zero unless a fresh cookie is held.
  void AddMacs(std::span<uint8_t> msg, Clock::time_point now);
  // Takes a cookie reply (64 bytes, prefix stripped); false when it does not decrypt.
  bool ConsumeReply(std::span<const uint8_t> reply, Clock::time_point now);

 private:
  std::mutex mu_;
  Key mac1_key_{};
  Key cookie_key_{};
  std::optional<Mac> last_mac1_;
  Mac cookie_{};
  std::optional<Clock::time_point> cookie_time_;
};

// The receiver's side, per device: checks the MACs of incoming handshake messages against our
// own public key and makes cookie replies.
class CookieChecker {
 public:
  using Clock = std::chrono::steady_clock;

  void Init(const Key& own_public);
  bool CheckMac1(std::span<const uint8_t> msg) const;
  bool CheckMac2(std::span<const uint8_t> msg, const Endpoint& source, Clock::time_point now);
  // A 64-byte reply (type field left for the caller) to msg, whose sender index is given.
  void MakeReply(std::span<const uint8_t> msg, uint32_t sender, const Endpoint& source,
                 Clock::time_point now, std::span<uint8_t, kCookieReplySize> reply);

 private:
  Mac CookieFor(const Endpoint& source, Clock::time_point now);

  std::mutex mu_;
  Key mac1_key_{};
  Key cookie_key_{};
  Key secret_{};
  std::optional<Clock::time_point> secret_time_;
};

}  // namespace lumitrove::awg
