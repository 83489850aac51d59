#pragma once

// The Noise IKpsk2 handshake as message steps. The type field (bytes 0-3) and the two MACs are
// not part of the Noise transcript: the caller writes them (cookie.h) around these steps.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "dataplane/awg/crypto.h"
#include "dataplane/awg/messages.h"

namespace lumitrove::awg {

using Tai64n = std::array<uint8_t, kTimestampSize>;
// Seconds since the Unix epoch in TAI64 form, with the nanoseconds' low 24 bits cleared so the
// timestamp does not leak fine timing.
Tai64n Tai64nFromUnixNanos(int64_t unix_nanos);

struct HandshakeHash {
  Key chain{};
  Key hash{};
};

// Initiator: bytes 4..115 of an initiation. Returns nullopt when a DH result is zero.
std::optional<HandshakeHash> WriteInitiation(const Key& own_public, const Key& peer_public,
                                             const Key& static_shared, const Key& ephemeral,
                                             const Tai64n& timestamp, uint32_t sender,
                                             std::span<uint8_t, kInitiationSize> msg);

// Responder, first half: decrypts the initiator's static key.
struct InitiationStart {
  HandshakeHash state;
  Key peer_public{};
  Key peer_ephemeral{};
  uint32_t sender = 0;
};
std::optional<InitiationStart> ReadInitiationStatic(const Key& own_private, const Key& own_public,
                                                    std::span<const uint8_t, kInitiationSize> msg);
// Responder, second half: decrypts the timestamp with the peer's precomputed static DH.
std::optional<Tai64n> ReadInitiationTimestamp(InitiationStart& start, const Key& static_shared,
                                              std::span<const uint8_t, kInitiationSize> msg);

// Responder: bytes 4..59 of a response; the returned chain key yields the transport keys.
std::optional<Key> WriteResponse(const InitiationStart& start, const Key& preshared,
                                 const Key& ephemeral, uint32_t sender,
                                 std::span<uint8_t, kResponseSize> msg);

// Initiator: checks a response against its state; the chain key on success.
std::optional<Key> ReadResponse(const HandshakeHash& state, const Key& own_private,
                                const Key& ephemeral, const Key& preshared,
                                std::span<const uint8_t, kResponseSize> msg);

// (T1, T2) = KDF2(chain, empty); the initiator sends with T1, the responder with T2.
void DeriveTransportKeys(const Key& chain, bool initiator, Key& send, Key& receive);

}  // namespace lumitrove::awg
