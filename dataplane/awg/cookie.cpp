/*
 * Computes and checks the two MACs at the tail of handshake messages and carries the cookie that
 * keys the second. The generator stamps mac1 with a key derived from the peer's public key and
 * remembers it; a cookie reply opens only with that mac1 as additional data, and the cookie inside
 * then keys mac2 until it ages out. The checker derives each cookie from a random secret and the
 * source address, so it keeps no state per source.
 */
#include "dataplane/awg/cookie.h"

#include <cstring>
#include <string_view>

#include "dataplane/awg/messages.h"

namespace lumitrove::awg {
namespace {

Key LabelledKey(std::string_view label, const Key& public_key) {
  return Hash({{reinterpret_cast<const uint8_t*>(label.data()), label.size()}, public_key});
}

// mac1 covers everything before it; mac2 everything before it, mac1 included.
size_t Mac1Offset(std::span<const uint8_t> msg) { return msg.size() - 2 * kMacSize; }
// In a 148-byte message mac1 starts at 116 and mac2 at 132. A message must hold at least 32 bytes,
// or the unsigned subtraction wraps.
size_t Mac2Offset(std::span<const uint8_t> msg) { return msg.size() - kMacSize; }

}  // namespace

void CookieGenerator::Init(const Key& peer_public) {
  std::lock_guard lock(mu_);
  mac1_key_ = LabelledKey("mac1----", peer_public);
  cookie_key_ = LabelledKey("cookie--", peer_public);
  // With these reset, replies are refused until the next AddMacs, and mac2 goes out as zeros until
  // a new cookie arrives.
  last_mac1_.reset();
  cookie_time_.reset();
}

void CookieGenerator::AddMacs(std::span<uint8_t> msg, Clock::time_point now) {
  std::lock_guard lock(mu_);
  Mac mac1 = KeyedMac(mac1_key_, msg.first(Mac1Offset(msg)));
  std::memcpy(msg.data() + Mac1Offset(msg), mac1.data(), kMacSize);
  last_mac1_ = mac1;
  if (cookie_time_ && now - *cookie_time_ < kCookieRefreshTime) {
    Mac mac2 = KeyedMac(cookie_, msg.first(Mac2Offset(msg)));
    std::memcpy(msg.data() + Mac2Offset(msg), mac2.data(), kMacSize);
  } else {
    std::memset(msg.data() + Mac2Offset(msg), 0, kMacSize);
  }
}

bool CookieGenerator::ConsumeReply(std::span<const uint8_t> reply, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!last_mac1_ || reply.size() != kCookieReplySize) return false;
  uint8_t nonce[kXNonceSize];
  std::memcpy(nonce, reply.data() + cookie_reply::kNonce, kXNonceSize);
  // Decrypting into a local keeps a failed open from disturbing the cookie already held.
  Mac cookie;
  if (!XAeadOpen(cookie_key_, nonce, reply.subspan(cookie_reply::kCookie), *last_mac1_,
                 cookie.data())) {
    return false;
  }
  cookie_ = cookie;
  cookie_time_ = now;
  return true;
}

void CookieChecker::Init(const Key& own_public) {
  std::lock_guard lock(mu_);
  mac1_key_ = LabelledKey("mac1----", own_public);
  cookie_key_ = LabelledKey("cookie--", own_public);
}

bool CookieChecker::CheckMac1(std::span<const uint8_t> msg) const {
  Mac mac1 = KeyedMac(mac1_key_, msg.first(Mac1Offset(msg)));
  return ConstantTimeEqual(mac1, msg.subspan(Mac1Offset(msg), kMacSize));
}

// Callers hold mu_, since this may replace the secret. A source gets the same cookie until then;
// afterwards a mac2 made with the old cookie no longer verifies.
Mac CookieChecker::CookieFor(const Endpoint& source, Clock::time_point now) {
  if (!secret_time_ || now - *secret_time_ >= kCookieRefreshTime) {
    RandomBytes(secret_);
    secret_time_ = now;
  }
  uint8_t bytes[18];
  size_t n = source.SourceBytes(bytes);
  return KeyedMac(secret_, {bytes, n});
}

bool CookieChecker::CheckMac2(std::span<const uint8_t> msg, const Endpoint& source,
                              Clock::time_point now) {
  std::lock_guard lock(mu_);
  Mac cookie = CookieFor(source, now);
  Mac mac2 = KeyedMac(cookie, msg.first(Mac2Offset(msg)));
  return ConstantTimeEqual(mac2, msg.subspan(Mac2Offset(msg), kMacSize));
}

void CookieChecker::MakeReply(std::span<const uint8_t> msg, uint32_t sender, const Endpoint& source,
                              Clock::time_point now, std::span<uint8_t, kCookieReplySize> reply) {
  std::lock_guard lock(mu_);
  Mac cookie = CookieFor(source, now);
  WriteLe32(reply.data() + cookie_reply::kReceiver, sender);
  uint8_t nonce[kXNonceSize];
  RandomBytes(nonce);
  std::memcpy(reply.data() + cookie_reply::kNonce, nonce, kXNonceSize);
  // The message's own mac1 is the additional data, matching the last_mac1_ that ConsumeReply
  // supplies.
  XAeadSeal(cookie_key_, nonce, cookie, msg.subspan(Mac1Offset(msg), kMacSize),
            reply.data() + cookie_reply::kCookie);
}

}  // namespace lumitrove::awg
