// The ChaCha20-Poly1305 implementations the tunnel device could seal and open its transport
// messages with, called the way the device calls them: one key per session, records sealed and
// opened in the runs the device hands its threads (one packet, a job of 16 packets read one at a
// time, the 64 datagrams one coalesced receive holds, the 128 packets of a whole offloaded frame),
// records of a full 1,420-byte MTU padded to 1,424 and of a bare TCP acknowledgement padded to 48.
//
//   sodium     libsodium's one-shot IETF functions, given the key with every record
//   evp_keyed  OpenSSL 3's EVP with one cipher context per key, keyed once; per record only the
//              nonce is set, then the data, the final block and the tag
//   evp_fresh  OpenSSL 3's EVP keying its context again for every record
//   device     the device's own session key (dataplane/awg/crypto.h), whichever it is built on
//
// `openssl speed -evp chacha20-poly1305 -bytes 1420` measures the floor these are compared with.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dataplane/awg/crypto.h"

namespace lumitrove::awg {
namespace {

constexpr size_t kTag = 16;

void NonceOf(uint64_t counter, uint8_t (&nonce)[12]) {
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

[[noreturn]] void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  std::abort();
}

class Sodium {
 public:
  explicit Sodium(const Key& key) : key_(key) {}
  void Seal(uint64_t counter, const uint8_t* plain, size_t size, uint8_t* out) {
    uint8_t nonce[12];
    NonceOf(counter, nonce);
    crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, plain, size, nullptr, 0, nullptr, nonce,
                                              key_.data());
  }
  bool Open(uint64_t counter, const uint8_t* sealed, size_t size, uint8_t* out) {
    uint8_t nonce[12];
    NonceOf(counter, nonce);
    return crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, sealed, size, nullptr,
                                                     0, nonce, key_.data()) == 0;
  }

 private:
  Key key_;
};

// One context per key and direction. kRekey keys it again with every record, as a first loop
// over EVP would.
template <bool kRekey>
class Evp {
 public:
  explicit Evp(const Key& key) : key_(key) {
    cipher_ = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    seal_ = EVP_CIPHER_CTX_new();
    open_ = EVP_CIPHER_CTX_new();
    if (cipher_ == nullptr || seal_ == nullptr || open_ == nullptr ||
        EVP_CipherInit_ex(seal_, cipher_, nullptr, key.data(), nullptr, 1) != 1 ||
        EVP_CipherInit_ex(open_, cipher_, nullptr, key.data(), nullptr, 0) != 1) {
      std::abort();
    }
  }
  ~Evp() {
    EVP_CIPHER_CTX_free(seal_);
    EVP_CIPHER_CTX_free(open_);
    EVP_CIPHER_free(cipher_);
  }
  Evp(const Evp&) = delete;
  Evp& operator=(const Evp&) = delete;

  void Seal(uint64_t counter, const uint8_t* plain, size_t size, uint8_t* out) {
    uint8_t nonce[12];
    NonceOf(counter, nonce);
    int len = 0;
    int tail = 0;
    if (Init(seal_, nonce, 1) != 1 ||
        EVP_CipherUpdate(seal_, out, &len, plain, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(seal_, out + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(seal_, EVP_CTRL_AEAD_GET_TAG, kTag, out + size) != 1) {
      std::abort();
    }
  }
  bool Open(uint64_t counter, const uint8_t* sealed, size_t size, uint8_t* out) {
    uint8_t nonce[12];
    NonceOf(counter, nonce);
    const size_t plain = size - kTag;
    int len = 0;
    int tail = 0;
    if (Init(open_, nonce, 0) != 1 ||
        EVP_CipherUpdate(open_, out, &len, sealed, static_cast<int>(plain)) != 1 ||
        EVP_CIPHER_CTX_ctrl(open_, EVP_CTRL_AEAD_SET_TAG, kTag,
                            const_cast<uint8_t*>(sealed + plain)) != 1) {
      std::abort();
    }
    return EVP_CipherFinal_ex(open_, out + len, &tail) == 1;
  }

 private:
  int Init(EVP_CIPHER_CTX* ctx, const uint8_t* nonce, int enc) {
    if constexpr (kRekey) return EVP_CipherInit_ex(ctx, cipher_, nullptr, key_.data(), nonce, enc);
    return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, enc);
  }

  Key key_;
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* seal_ = nullptr;
  EVP_CIPHER_CTX* open_ = nullptr;
};

class Device {
 public:
  explicit Device(const Key& key) : key_(key) {}
  void Seal(uint64_t counter, const uint8_t* plain, size_t size, uint8_t* out) {
    key_.Seal(counter, {plain, size}, out);
  }
  bool Open(uint64_t counter, const uint8_t* sealed, size_t size, uint8_t* out) {
    return key_.Open(counter, {sealed, size}, out);
  }

 private:
  SessionKey key_;
};

Key TestKey() {
  Key key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  return key;
}

// A run of records as the device seals them: in place, each in its own slot.
template <class Aead>
void BM_Seal(benchmark::State& state) {
  InitCrypto();
  const auto batch = static_cast<size_t>(state.range(0));
  const auto size = static_cast<size_t>(state.range(1));
  const size_t stride = (size + kTag + 63) & ~size_t{63};
  std::vector<uint8_t> slots(batch * stride, 0x5a);
  Aead aead(TestKey());
  uint64_t counter = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < batch; ++i) {
      uint8_t* slot = slots.data() + i * stride;
      aead.Seal(counter++, slot, size, slot);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * size));
}

// A run of received records opened; they are opened out of place so that every round opens the
// same authentic records (the device opens in place, which costs the same).
template <class Aead>
void BM_Open(benchmark::State& state) {
  InitCrypto();
  const auto batch = static_cast<size_t>(state.range(0));
  const auto size = static_cast<size_t>(state.range(1));
  const size_t stride = (size + kTag + 63) & ~size_t{63};
  std::vector<uint8_t> sealed(batch * stride, 0x5a);
  std::vector<uint8_t> plain(batch * stride);
  Aead aead(TestKey());
  for (size_t i = 0; i < batch; ++i) {
    uint8_t* slot = sealed.data() + i * stride;
    aead.Seal(i, slot, size, slot);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < batch; ++i) {
      if (!aead.Open(i, sealed.data() + i * stride, size + kTag, plain.data() + i * stride)) {
        Fail(state, "a record did not open");
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * size));
}

// Several threads sealing with one key at once, as the sealing threads of one peer do.
template <class Aead>
void BM_SealShared(benchmark::State& state) {
  InitCrypto();
  static Aead aead(TestKey());
  static std::atomic<uint64_t> next_counter{0};
  constexpr size_t kBatch = 16;
  constexpr size_t kSize = 1424;
  constexpr size_t kStride = (kSize + kTag + 63) & ~size_t{63};
  std::vector<uint8_t> slots(kBatch * kStride, 0x5a);
  for (auto _ : state) {
    uint64_t counter = next_counter.fetch_add(kBatch, std::memory_order_relaxed);
    for (size_t i = 0; i < kBatch; ++i) {
      uint8_t* slot = slots.data() + i * kStride;
      aead.Seal(counter++, slot, kSize, slot);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kSize));
}

void DeviceRuns(benchmark::internal::Benchmark* b) {
  for (int64_t size : {1424, 48}) {
    for (int64_t batch : {1, 16, 64, 128}) b->Args({batch, size});
  }
  b->ArgNames({"batch", "bytes"});
}

BENCHMARK(BM_Seal<Sodium>)->Name("Seal/sodium")->Apply(DeviceRuns);
BENCHMARK(BM_Seal<Evp<false>>)->Name("Seal/evp_keyed")->Apply(DeviceRuns);
BENCHMARK(BM_Seal<Evp<true>>)->Name("Seal/evp_fresh")->Apply(DeviceRuns);
BENCHMARK(BM_Seal<Device>)->Name("Seal/device")->Apply(DeviceRuns);
BENCHMARK(BM_SealShared<Sodium>)->Name("SealShared/sodium")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SealShared<Device>)->Name("SealShared/device")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Open<Sodium>)->Name("Open/sodium")->Apply(DeviceRuns);
BENCHMARK(BM_Open<Evp<false>>)->Name("Open/evp_keyed")->Apply(DeviceRuns);
BENCHMARK(BM_Open<Evp<true>>)->Name("Open/evp_fresh")->Apply(DeviceRuns);
BENCHMARK(BM_Open<Device>)->Name("Open/device")->Apply(DeviceRuns);

}  // namespace
}  // namespace lumitrove::awg

BENCHMARK_MAIN();
