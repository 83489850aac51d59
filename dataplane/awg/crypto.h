#pragma once

// The primitives of the handshake and the data path: BLAKE2s (plain, keyed and as HMAC) from
// OpenSSL, X25519 and the ChaCha20-Poly1305 AEADs from libsodium, and the transport messages'
// session keys, which seal and open full-size records with OpenSSL.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "dataplane/awg/messages.h"

struct evp_cipher_ctx_st;

namespace lumitrove::awg {

using Key = std::array<uint8_t, kKeySize>;
using Mac = std::array<uint8_t, kMacSize>;
using Bytes = std::span<const uint8_t>;

// Initialises libsodium once; every other function here may assume it.
void InitCrypto();

// HASH: BLAKE2s-256 over the concatenation of parts.
Key Hash(std::initializer_list<Bytes> parts);
// MAC: keyed BLAKE2s with a 16-byte digest (the digest length is part of BLAKE2's parameter
// block, so this is not a truncated 32-byte MAC).
Mac KeyedMac(Bytes key, Bytes data);
// HMAC-BLAKE2s-256.
Key Hmac(Bytes key, std::initializer_list<Bytes> parts);
// KDF1..KDF3: HKDF with salt = key and the empty info; out.size() is 1, 2 or 3.
void Kdf(const Key& key, Bytes input, std::span<Key> out);

// ChaCha20-Poly1305 IETF with the nonce 0^4 || counter (little-endian). out holds
// plain.size() + 16 bytes. in-place use (out.data() == plain.data()) is allowed.
void AeadSeal(const Key& key, uint64_t counter, Bytes plain, Bytes ad, uint8_t* out);
// Returns false when the tag does not verify; out holds sealed.size() - 16 bytes.
[[nodiscard]] bool AeadOpen(const Key& key, uint64_t counter, Bytes sealed, Bytes ad, uint8_t* out);
void XAeadSeal(const Key& key, const uint8_t (&nonce)[kXNonceSize], Bytes plain, Bytes ad,
               uint8_t* out);
[[nodiscard]] bool XAeadOpen(const Key& key, const uint8_t (&nonce)[kXNonceSize], Bytes sealed,
                             Bytes ad, uint8_t* out);

// One direction's key of a session: ChaCha20-Poly1305 IETF with the nonce 0^4 || counter and
// no additional data, as AeadSeal and AeadOpen, for any number of threads at once.
//
// A record of at least kContextMinSize bytes goes through one of the key's OpenSSL cipher
// contexts, keyed once when first needed and kept while the key lives, so that a record costs
// only its nonce, data and tag; OpenSSL's vector code then seals and opens a full-size packet
// in about three quarters of libsodium's time. A shorter one goes through libsodium, whose
// one-shot call costs less than setting a context's nonce and reading its tag.
// (bench/aead_bench measures both.) Freeing the contexts wipes the key in them.
class SessionKey {
 public:
  static constexpr size_t kContextMinSize = 1024;

  explicit SessionKey(const Key& key);
  ~SessionKey();
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;

  // out holds plain.size() + 16 bytes; in place (out == plain.data()) is allowed.
  void Seal(uint64_t counter, Bytes plain, uint8_t* out) const;
  // out holds sealed.size() - 16 bytes, zeros when the tag does not verify; in place is allowed.
  [[nodiscard]] bool Open(uint64_t counter, Bytes sealed, uint8_t* out) const;

 private:
  // Idle keyed contexts: a thread takes one for a record and puts it back. As many as there
  // are threads sealing or opening with one key at once; a thread finding none makes one and
  // frees it after the record if every place is taken by then.
  static constexpr size_t kIdleContexts = 16;
  struct alignas(64) Idle {
    std::atomic<evp_cipher_ctx_st*> ctx{nullptr};
  };

  evp_cipher_ctx_st* Take() const;
  void PutBack(evp_cipher_ctx_st* ctx) const;

  Key key_;
  mutable std::array<Idle, kIdleContexts> idle_;
};

// X25519 of a private key with a public key; false when the shared secret is all zeros.
[[nodiscard]] bool Dh(const Key& private_key, const Key& public_key, Key& shared);
Key PublicKeyOf(const Key& private_key);
void Clamp(Key& private_key);
Key NewPrivateKey();

bool IsZero(Bytes bytes);
bool ConstantTimeEqual(Bytes a, Bytes b);
void Wipe(std::span<uint8_t> bytes);
// The kernel's secure source, for keys, indices and nonces (wire_random.h serves the rest).
void RandomBytes(std::span<uint8_t> out);

}  // namespace lumitrove::awg
