/*
 * Each side of the handshake runs the same sequence of hash and key-chain updates, so their states
 * agree only if keys and message bytes agree. An initiation is written in one step but read in
 * two, because the initiator's static key must be decrypted before the caller can supply the
 * matching static DH result. The response then continues from the state the initiation left. The
 * chain key it returns is split into one transport key per direction.
 */
#include "dataplane/awg/noise.h"

#include <cstring>
#include <string_view>

namespace lumitrove::awg {
namespace {

Bytes Text(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The static local is computed on first use and then shared; C++ makes that initialisation
// thread-safe.
const Key& InitialChain() {
  static const Key kC0 = Hash({Text("Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s")});
  return kC0;
}

const Key& InitialHash() {
  static const Key kH0 = Hash({InitialChain(), Text("WireGuard v1 zx2c4 Jason@zx2c4.com")});
  return kH0;
}

void MixHash(Key& hash, Bytes data) { hash = Hash({hash, data}); }

// chain = KDF1(chain, input)
void MixKey(Key& chain, Bytes input) {
  Key out[1];
  Kdf(chain, input, out);
  chain = out[0];
}

// (chain, key) = KDF2(chain, input)
void MixKeyAndKey(Key& chain, Bytes input, Key& key) {
  Key out[2];
  Kdf(chain, input, out);
  chain = out[0];
  key = out[1];
  // The caller's copy in key remains and is the caller's to wipe.
  Wipe(out[1]);
}

// A response's ephemeral key enters both the transcript and the chain.
void MixEphemeral(HandshakeHash& s, const Key& ephemeral_public) {
  MixHash(s.hash, ephemeral_public);
  MixKey(s.chain, ephemeral_public);
}

// chain = KDF1(chain, DH(private, public)); false when the result is the zero point.
bool MixDh(Key& chain, const Key& private_key, const Key& public_key) {
  // The DH result is wiped on both outcomes, and a failed DH leaves the chain untouched.
  Key shared;
  const bool agreed = Dh(private_key, public_key, shared);
  if (agreed) MixKey(chain, shared);
  Wipe(shared);
  return agreed;
}

// (chain, tau, key) = KDF3(chain, preshared) with tau mixed into the transcript; returns the key
// that seals the response's empty payload.
Key MixPresharedKey(HandshakeHash& s, const Key& preshared) {
  Key out[3];
  Kdf(s.chain, preshared, out);
  s.chain = out[0];
  // Mixing tau into the hash before the empty payload is sealed makes its tag depend on the
  // preshared key through the associated data as well as through the key.
  MixHash(s.hash, out[1]);
  const Key key = out[2];
  Wipe(out[2]);
  return key;
}

uint32_t Read32(std::span<const uint8_t> msg, size_t at) { return ReadLe32(msg.data() + at); }

}  // namespace

Tai64n Tai64nFromUnixNanos(int64_t unix_nanos) {
  uint64_t seconds = 0x400000000000000aull + static_cast<uint64_t>(unix_nanos / 1000000000);
  // Masking leaves the top byte: 999999999 is 0x3b9ac9ff and becomes 0x3b000000.
  uint32_t nanos = static_cast<uint32_t>(unix_nanos % 1000000000) & ~0xffffffu;
  Tai64n out;
  // Both parts are big-endian, unlike the integers in the message headers, so comparing the bytes
  // in order compares the times.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(seconds >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(nanos >> (24 - 8 * i));
  return out;
}

std::optional<HandshakeHash> WriteInitiation(const Key& own_public, const Key& peer_public,
                                             const Key& static_shared, const Key& ephemeral,
                                             const Tai64n& timestamp, uint32_t sender,
                                             std::span<uint8_t, kInitiationSize> msg) {
  HandshakeHash s{InitialChain(), InitialHash()};
  // The responder's public key enters the transcript without being sent, which ties the message to
  // that one recipient.
  MixHash(s.hash, peer_public);
  Key ephemeral_public = PublicKeyOf(ephemeral);
  MixKey(s.chain, ephemeral_public);
  MixHash(s.hash, ephemeral_public);
  std::memcpy(msg.data() + initiation::kEphemeral, ephemeral_public.data(), kKeySize);

  Key shared, key;
  if (!Dh(ephemeral, peer_public, shared)) return std::nullopt;
  MixKeyAndKey(s.chain, shared, key);
  // The hash so far is the associated data, so the ciphertext may be mixed in only after sealing;
  // the reader keeps the same order. Nonce 0 can be used each time because every seal has a
  // freshly derived key.
  AeadSeal(key, 0, own_public, s.hash, msg.data() + initiation::kStatic);
  MixHash(s.hash, msg.subspan(initiation::kStatic, kKeySize + kAeadTagSize));

  MixKeyAndKey(s.chain, static_shared, key);
  AeadSeal(key, 0, timestamp, s.hash, msg.data() + initiation::kTimestamp);
  MixHash(s.hash, msg.subspan(initiation::kTimestamp, timestamp.size() + kAeadTagSize));
  // The sender index is not mixed into the transcript, so writing it last does not affect the
  // hash.
  WriteLe32(msg.data() + initiation::kSender, sender);
  Wipe(shared);
  Wipe(key);
  return s;
}

std::optional<InitiationStart> ReadInitiationStatic(const Key& own_private, const Key& own_public,
                                                    std::span<const uint8_t, kInitiationSize> msg) {
  InitiationStart start;
  HandshakeHash& s = start.state;
  s.hash = Hash({InitialHash(), own_public});
  std::memcpy(start.peer_ephemeral.data(), msg.data() + initiation::kEphemeral, kKeySize);
  MixHash(s.hash, start.peer_ephemeral);
  s.chain = InitialChain();
  MixKey(s.chain, start.peer_ephemeral);

  Key shared, key;
  if (!Dh(own_private, start.peer_ephemeral, shared)) return std::nullopt;
  MixKeyAndKey(s.chain, shared, key);
  Wipe(shared);
  Bytes sealed = msg.subspan(initiation::kStatic, kKeySize + kAeadTagSize);
  // The opened key is the initiator's claimed identity, which the caller needs to find the static
  // DH result for ReadInitiationTimestamp.
  bool opened = AeadOpen(key, 0, sealed, s.hash, start.peer_public.data());
  Wipe(key);
  if (!opened) return std::nullopt;
  MixHash(s.hash, sealed);
  start.sender = Read32(msg, initiation::kSender);
  return start;
}

std::optional<Tai64n> ReadInitiationTimestamp(InitiationStart& start, const Key& static_shared,
                                              std::span<const uint8_t, kInitiationSize> msg) {
  Key key;
  // This advances the chain in place, even if opening then fails. Call it once per start, after
  // ReadInitiationStatic and before WriteResponse.
  MixKeyAndKey(start.state.chain, static_shared, key);
  Tai64n timestamp;
  Bytes sealed = msg.subspan(initiation::kTimestamp, timestamp.size() + kAeadTagSize);
  bool opened = AeadOpen(key, 0, sealed, start.state.hash, timestamp.data());
  Wipe(key);
  if (!opened) return std::nullopt;
  MixHash(start.state.hash, sealed);
  return timestamp;
}

std::optional<Key> WriteResponse(const InitiationStart& start, const Key& preshared,
                                 const Key& ephemeral, uint32_t sender,
                                 std::span<uint8_t, kResponseSize> msg) {
  // Working on a copy leaves start as it was.
  HandshakeHash s = start.state;
  Key ephemeral_public = PublicKeyOf(ephemeral);
  std::memcpy(msg.data() + response::kEphemeral, ephemeral_public.data(), kKeySize);
  MixEphemeral(s, ephemeral_public);
  // The order of the two DH steps is fixed by the chain: ephemeral with ephemeral first, then
  // ephemeral with the initiator's static key. ReadResponse mirrors it with the private and public
  // halves swapped.
  if (!MixDh(s.chain, ephemeral, start.peer_ephemeral) ||
      !MixDh(s.chain, ephemeral, start.peer_public)) {
    return std::nullopt;
  }

  Key key = MixPresharedKey(s, preshared);
  AeadSeal(key, 0, {}, s.hash, msg.data() + response::kEmpty);
  Wipe(key);
  WriteLe32(msg.data() + response::kSender, sender);
  WriteLe32(msg.data() + response::kReceiver, start.sender);
  return s.chain;
}

std::optional<Key> ReadResponse(const HandshakeHash& state, const Key& own_private,
                                const Key& ephemeral, const Key& preshared,
                                std::span<const uint8_t, kResponseSize> msg) {
  // A copy again, so a response that fails to open does not disturb the pending handshake state.
  HandshakeHash s = state;
  Key peer_ephemeral;
  std::memcpy(peer_ephemeral.data(), msg.data() + response::kEphemeral, kKeySize);
  MixEphemeral(s, peer_ephemeral);
  if (!MixDh(s.chain, ephemeral, peer_ephemeral) || !MixDh(s.chain, own_private, peer_ephemeral)) {
    return std::nullopt;
  }

  Key key = MixPresharedKey(s, preshared);
  // The sealed payload is only a 16-byte tag with no plaintext; the buffer just gives AeadOpen
  // somewhere to point.
  uint8_t nothing[1];
  bool opened = AeadOpen(key, 0, msg.subspan(response::kEmpty, kAeadTagSize), s.hash, nothing);
  Wipe(key);
  if (!opened) return std::nullopt;
  return s.chain;
}

void DeriveTransportKeys(const Key& chain, bool initiator, Key& send, Key& receive) {
  Key out[2];
  Kdf(chain, {}, out);
  // The outputs are swapped by role, so one side's send key is the other's receive key.
  send = initiator ? out[0] : out[1];
  receive = initiator ? out[1] : out[0];
  Wipe(out[0]);
  Wipe(out[1]);
}

}  // namespace lumitrove::awg
