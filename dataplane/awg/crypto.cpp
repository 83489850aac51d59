#include "dataplane/awg/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lumitrove::awg {
namespace {

[[noreturn]] void CryptoFailure() {
  // A failing digest or MAC of the crypto library means the process cannot speak the protocol
  // safely at all; carrying on with a garbage key would be worse.
  std::abort();
}

EVP_MAC* Blake2sMac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
    if (m == nullptr) CryptoFailure();
    return m;
  }();
  return mac;
}

void NonceOf(uint64_t counter, uint8_t (&nonce)[12]) {
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

}  // namespace

void InitCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) CryptoFailure();
  });
}

Key Hash(std::initializer_list<Bytes> parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_blake2s256(), nullptr) != 1) CryptoFailure();
  for (Bytes part : parts) {
    if (EVP_DigestUpdate(ctx, part.data(), part.size()) != 1) CryptoFailure();
  }
  Key out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != out.size()) CryptoFailure();
  EVP_MD_CTX_free(ctx);
  return out;
}

Mac KeyedMac(Bytes key, Bytes data) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(Blake2sMac());
  if (ctx == nullptr) CryptoFailure();
  size_t size = kMacSize;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_end(),
  };
  Mac out;
  size_t len = 0;
  if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx, data.data(), data.size()) != 1 ||
      EVP_MAC_final(ctx, out.data(), &len, out.size()) != 1 || len != out.size()) {
    CryptoFailure();
  }
  EVP_MAC_CTX_free(ctx);
  return out;
}

Key Hmac(Bytes key, std::initializer_list<Bytes> parts) {
  // The one-shot HMAC() takes a single buffer; the inputs here are at most 33 bytes or one
  // handshake field, so they are joined on the stack.
  uint8_t joined[256];
  size_t total = 0;
  for (Bytes part : parts) {
    if (total + part.size() > sizeof(joined)) CryptoFailure();
    if (part.empty()) continue;
    std::memcpy(joined + total, part.data(), part.size());
    total += part.size();
  }
  Key out;
  unsigned int len = 0;
  if (HMAC(EVP_blake2s256(), key.data(), static_cast<int>(key.size()), joined, total, out.data(),
           &len) == nullptr ||
      len != out.size()) {
    CryptoFailure();
  }
  sodium_memzero(joined, total);
  return out;
}

void Kdf(const Key& key, Bytes input, std::span<Key> out) {
  Key prk = Hmac(key, {input});
  const uint8_t one = 1;
  out[0] = Hmac(prk, {Bytes(&one, 1)});
  for (size_t i = 1; i < out.size(); ++i) {
    const uint8_t n = static_cast<uint8_t>(i + 1);
    out[i] = Hmac(prk, {out[i - 1], Bytes(&n, 1)});
  }
  Wipe(prk);
}

void AeadSeal(const Key& key, uint64_t counter, Bytes plain, Bytes ad, uint8_t* out) {
  uint8_t nonce[12];
  NonceOf(counter, nonce);
  crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(),
                                            ad.size(), nullptr, nonce, key.data());
}

bool AeadOpen(const Key& key, uint64_t counter, Bytes sealed, Bytes ad, uint8_t* out) {
  if (sealed.size() < kAeadTagSize) return false;
  uint8_t nonce[12];
  NonceOf(counter, nonce);
  return crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed.data(),
                                                   sealed.size(), ad.data(), ad.size(), nonce,
                                                   key.data()) == 0;
}

void XAeadSeal(const Key& key, const uint8_t (&nonce)[kXNonceSize], Bytes plain, Bytes ad,
               uint8_t* out) {
  crypto_aead_xchacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), ad.data(),
                                             ad.size(), nullptr, nonce, key.data());
}

bool XAeadOpen(const Key& key, const uint8_t (&nonce)[kXNonceSize], Bytes sealed, Bytes ad,
               uint8_t* out) {
  if (sealed.size() < kAeadTagSize) return false;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed.data(),
                                                    sealed.size(), ad.data(), ad.size(), nonce,
                                                    key.data()) == 0;
}

bool Dh(const Key& private_key, const Key& public_key, Key& shared) {
  return crypto_scalarmult_curve25519(shared.data(), private_key.data(), public_key.data()) == 0;
}

Key PublicKeyOf(const Key& private_key) {
  Key out;
  crypto_scalarmult_curve25519_base(out.data(), private_key.data());
  return out;
}

void Clamp(Key& private_key) {
  private_key[0] &= 248;
  private_key[31] = static_cast<uint8_t>((private_key[31] & 127) | 64);
}

Key NewPrivateKey() {
  Key key;
  RandomBytes(key);
  Clamp(key);
  return key;
}

bool IsZero(Bytes bytes) { return sodium_is_zero(bytes.data(), bytes.size()) == 1; }

bool ConstantTimeEqual(Bytes a, Bytes b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Wipe(std::span<uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

void RandomBytes(std::span<uint8_t> out) { randombytes_buf(out.data(), out.size()); }

}  // namespace lumitrove::awg
