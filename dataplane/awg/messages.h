#pragma once

// The tunnel protocol's wire: the size of every message and the offset of each of its fields,
// the sizes of the primitives the messages carry, and the limits on counters, timers and
// queues. Every integer on the wire is little-endian. The obfuscation (obfuscation.h) puts a
// random prefix in front of each message and may replace its type word; the offsets here are
// those of the message behind the prefix.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumitrove::awg {

// Primitives.
inline constexpr size_t kKeySize = 32;        // X25519 keys, symmetric keys, hashes
inline constexpr size_t kMacSize = 16;        // mac1, mac2 and cookies: keyed BLAKE2s-128
inline constexpr size_t kAeadTagSize = 16;    // Poly1305
inline constexpr size_t kXNonceSize = 24;     // the cookie reply's XChaCha20 nonce
inline constexpr size_t kTimestampSize = 12;  // TAI64N

// The four messages, in the order of their type words (1 to 4 unless replaced).
enum class MessageType { kInitiation = 0, kResponse = 1, kCookieReply = 2, kTransport = 3 };

// Handshake initiation.
namespace initiation {
inline constexpr size_t kType = 0, kSender = 4, kEphemeral = 8, kStatic = 40, kTimestamp = 88,
                        kMac1 = 116, kMac2 = 132;
}
inline constexpr size_t kInitiationSize = initiation::kMac2 + kMacSize;  // 148

// Handshake response.
namespace response {
inline constexpr size_t kType = 0, kSender = 4, kReceiver = 8, kEphemeral = 12, kEmpty = 44,
                        kMac1 = 60, kMac2 = 76;
}
inline constexpr size_t kResponseSize = response::kMac2 + kMacSize;  // 92

// Cookie reply.
namespace cookie_reply {
inline constexpr size_t kType = 0, kReceiver = 4, kNonce = 8, kCookie = 32;
}
inline constexpr size_t kCookieReplySize = cookie_reply::kCookie + kMacSize + kAeadTagSize;  // 64

// Transport data: the header, then the padded packet sealed under the counter.
namespace transport {
inline constexpr size_t kType = 0, kReceiver = 4, kCounter = 8, kPayload = 16;
}
inline constexpr size_t kTransportHeaderSize = transport::kPayload;
inline constexpr size_t kMinTransportSize = kTransportHeaderSize + kAeadTagSize;  // a keepalive
// Packets are zero-padded to a multiple of this before sealing, never beyond the MTU.
inline constexpr size_t kPaddingMultiple = 16;

// Datagrams: the largest one received (and so the largest prefix and message), and the number
// of signature datagrams sent before each initiation.
inline constexpr size_t kMaxDatagramSize = 65535;
inline constexpr int kSignatureCount = 5;
// Junk datagrams before each initiation: at most this many.
inline constexpr uint32_t kMaxJunkCount = 1024;

// Keys: a session is renewed after so many messages or so much time, and refused after more.
inline constexpr uint64_t kRekeyAfterMessages = 1ull << 60;
inline constexpr uint64_t kRejectAfterMessages = UINT64_MAX - (1ull << 13);
inline constexpr auto kRekeyAfterTime = std::chrono::seconds(120);
inline constexpr auto kRejectAfterTime = std::chrono::seconds(180);
// Received counters are accepted once each, up to this far behind the highest seen.
inline constexpr uint64_t kReplayWindow = 8128;

// Handshakes: an initiation is retried after the rekey time-out (plus up to the jitter), at most
// so many times; a peer that received data sends a keepalive after the keepalive time-out.
inline constexpr auto kRekeyTimeout = std::chrono::seconds(5);
inline constexpr auto kKeepaliveTimeout = std::chrono::seconds(10);
inline constexpr auto kMaxJitter = std::chrono::milliseconds(333);
inline constexpr int kMaxTimerHandshakes = 18;
// A cookie is good for this long, and the responder's cookie secret is renewed as often.
inline constexpr auto kCookieRefreshTime = std::chrono::seconds(120);
// A responder receiving more handshake messages than this in a second is under load, and then
// asks for cookies; it takes at most one initiation per peer in each flood interval.
inline constexpr int kUnderLoadHandshakesPerSecond = 128;
inline constexpr auto kInitiationFloodInterval = std::chrono::milliseconds(20);
// Packets a peer holds while it has no session, the oldest dropped first.
inline constexpr size_t kMaxStagedPackets = 128;

inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t ReadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadLe32(p)) | static_cast<uint64_t>(ReadLe32(p + 4)) << 32;
}
inline void WriteLe64(uint8_t* p, uint64_t v) {
  WriteLe32(p, static_cast<uint32_t>(v));
  WriteLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace lumitrove::awg
