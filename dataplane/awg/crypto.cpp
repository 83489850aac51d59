/*
 * Wraps OpenSSL and libsodium behind fixed-size keys, MACs and spans, and adds a session key that
 * many threads can use at once. Hashing and MACs abort the process on a library error, while
 * opening a sealed message reports a bad tag as false. SessionKey sends short or oversized records
 * to libsodium and the rest through keyed OpenSSL contexts, which Take removes from a small
 * lock-free array and PutBack returns. Both routes build the nonce with NonceOf and produce the
 * same bytes, so either can open what the other sealed.
 */
#include "dataplane/awg/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <sodium.h>

#include <climits>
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

// Fetching an algorithm is a costly lookup, so it happens on first use and the result is kept for
// the life of the process; initialisation of a function-local static is safe between threads.
EVP_MAC* Blake2sMac() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr);
    if (m == nullptr) CryptoFailure();
    return m;
  }();
  return mac;
}

const EVP_CIPHER* ChaChaPoly() {
  static EVP_CIPHER* cipher = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    if (c == nullptr) CryptoFailure();
    return c;
  }();
  return cipher;
}

// Four zero bytes, then the counter with its lowest byte first: counter 0x0102 gives 00 00 00 00
// 02 01 and six more zeros. A counter must not repeat under one key for sealing, as the nonce has
// no other varying part.
void NonceOf(uint64_t counter, uint8_t (&nonce)[12]) {
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

// Records past an int's range are beyond what EVP's calls take.
bool ThroughContext(size_t size) {
  return size >= SessionKey::kContextMinSize && size <= static_cast<size_t>(INT_MAX);
}

// Where a thread starts looking for an idle context of a key: threads of their own places
// rarely touch each other's cache lines.
size_t IdleStart(size_t places) {
  // Numbers are handed out on a thread's first call and serve every key. With 16 places, threads
  // numbered 1 and 17 both start at place 1, which costs contention but not correctness.
  static std::atomic<size_t> next_thread{0};
  thread_local size_t start = next_thread.fetch_add(1, std::memory_order_relaxed);
  return start % places;
}

}  // namespace

void InitCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure.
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
  // The parameter array holds a pointer to this variable, so it must stay alive until EVP_MAC_init
  // has read it.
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
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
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
  // The joined input can contain key material, such as the previous output that Kdf feeds back in.
  sodium_memzero(joined, total);
  return out;
}

// Extracts a pseudorandom key from input, then chains the outputs: for three, T1 = HMAC(prk, 1),
// T2 = HMAC(prk, T1 || 2) and T3 = HMAC(prk, T2 || 3). out must have at least one element. key and
// input are read before out is first written, so either may overlap it.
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

SessionKey::SessionKey(const Key& key) : key_(key) {}

SessionKey::~SessionKey() {
  // EVP_CIPHER_CTX_free clears the key schedule in the context.
  for (Idle& idle : idle_) EVP_CIPHER_CTX_free(idle.ctx.load(std::memory_order_acquire));
  Wipe(key_);
}

// Hands the caller sole use of a keyed context until PutBack. The scan wraps round from the
// thread's own place, and a new context is made when it finds nothing.
EVP_CIPHER_CTX* SessionKey::Take() const {
  const size_t start = IdleStart(idle_.size());
  for (size_t i = 0; i < idle_.size(); ++i) {
    std::atomic<EVP_CIPHER_CTX*>& place = idle_[(start + i) % idle_.size()].ctx;
    // The plain load passes over empty places without the write an exchange would make to another
    // thread's cache line. The exchange below can still return null if another thread wins in
    // between.
    if (place.load(std::memory_order_relaxed) == nullptr) continue;
    if (EVP_CIPHER_CTX* ctx = place.exchange(nullptr, std::memory_order_acquire)) return ctx;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr ||
      EVP_CipherInit_ex(ctx, ChaChaPoly(), nullptr, key_.data(), nullptr, 1) != 1) {
    CryptoFailure();
  }
  return ctx;
}

void SessionKey::PutBack(EVP_CIPHER_CTX* ctx) const {
  const size_t start = IdleStart(idle_.size());
  for (size_t i = 0; i < idle_.size(); ++i) {
    std::atomic<EVP_CIPHER_CTX*>& place = idle_[(start + i) % idle_.size()].ctx;
    // Must be set afresh on each pass, because a failed compare-exchange overwrites it with the
    // pointer it found.
    EVP_CIPHER_CTX* empty = nullptr;
    // Release pairs with the acquire in Take, so the next thread sees everything this one wrote to
    // the context.
    if (place.compare_exchange_strong(empty, ctx, std::memory_order_release,
                                      std::memory_order_relaxed)) {
      return;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
}

void SessionKey::Seal(uint64_t counter, Bytes plain, uint8_t* out) const {
  uint8_t nonce[12];
  NonceOf(counter, nonce);
  if (!ThroughContext(plain.size())) {
    crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, plain.data(), plain.size(), nullptr, 0,
                                              nullptr, nonce, key_.data());
    return;
  }
  EVP_CIPHER_CTX* ctx = Take();
  int len = 0;
  int tail = 0;
  // Null cipher and key keep the key schedule from Take; this sets just the nonce and the
  // direction, which matters because Open may have used the context last.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, out + plain.size()) != 1) {
    CryptoFailure();
  }
  PutBack(ctx);
}

bool SessionKey::Open(uint64_t counter, Bytes sealed, uint8_t* out) const {
  if (sealed.size() < kAeadTagSize) return false;
  const size_t plain_size = sealed.size() - kAeadTagSize;
  uint8_t nonce[12];
  NonceOf(counter, nonce);
  if (!ThroughContext(plain_size)) {
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed.data(),
                                                  sealed.size(), nullptr, 0, nonce,
                                                  key_.data()) == 0) {
      return true;
    }
    Wipe({out, plain_size});
    return false;
  }
  // The context copies the tag; opening in place overwrote only what is in front of it.
  auto* tag = const_cast<uint8_t*>(sealed.data() + plain_size);
  EVP_CIPHER_CTX* ctx = Take();
  int len = 0;
  int tail = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0) != 1 ||
      EVP_CipherUpdate(ctx, out, &len, sealed.data(), static_cast<int>(plain_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag) != 1) {
    CryptoFailure();
  }
  // OpenSSL compares the tag in constant time; what it decrypted of a forgery is cleared.
  const bool opened = EVP_CipherFinal_ex(ctx, out + len, &tail) == 1;
  // A context goes back even after a forgery, since the next use starts by setting a new nonce and
  // direction.
  PutBack(ctx);
  if (!opened) Wipe({out, plain_size});
  return opened;
}

bool Dh(const Key& private_key, const Key& public_key, Key& shared) {
  return crypto_scalarmult_curve25519(shared.data(), private_key.data(), public_key.data()) == 0;
}

Key PublicKeyOf(const Key& private_key) {
  Key out;
  crypto_scalarmult_curve25519_base(out.data(), private_key.data());
  return out;
}

// Clears the low three bits and the top bit and sets the second highest, as X25519 scalars
// require: a first byte of 0xff becomes 0xf8, and a last byte of 0x00 becomes 0x40.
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
  // Unequal lengths return early, so the timing hides the contents but not the sizes.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// sodium_memzero is not optimised away as a plain memset before the end of a buffer's life could
// be.
void Wipe(std::span<uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

void RandomBytes(std::span<uint8_t> out) { randombytes_buf(out.data(), out.size()); }

}  // namespace lumitrove::awg
