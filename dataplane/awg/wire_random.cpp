#include "dataplane/awg/wire_random.h"

#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "dataplane/awg/crypto.h"

namespace lumitrove::awg {
namespace {

// Bumped in every child process: a generator keyed before the fork must not hand the child
// the bytes it will also hand the parent.
std::atomic<uint64_t> fork_generation{0};

void CountFork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

class ThreadStream {
 public:
  ThreadStream() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, CountFork); });
  }
  ThreadStream(const ThreadStream&) = delete;
  ThreadStream& operator=(const ThreadStream&) = delete;
  ~ThreadStream() {
    sodium_memzero(key_, sizeof key_);
    sodium_memzero(block_, sizeof block_);
  }

  void Fill(std::span<uint8_t> out) {
    if (out.size() > kOutput) {
      // More than a block's worth (long junk): a keystream of its own under a key taken from
      // this one, which is then forgotten.
      uint8_t key[kKeySize];
      Fill(key);
      crypto_stream_chacha20_ietf(out.data(), out.size(), kNonce, key);
      sodium_memzero(key, sizeof key);
      return;
    }
    while (!out.empty()) {
      if (available_ == 0 || generation_ != fork_generation.load(std::memory_order_relaxed)) {
        Refill();
      }
      const size_t n = std::min(out.size(), available_);
      uint8_t* from = block_ + kKeySize + (kOutput - available_);
      std::memcpy(out.data(), from, n);
      sodium_memzero(from, n);
      available_ -= n;
      out = out.subspan(n);
    }
  }

 private:
  static constexpr size_t kOutput = 1024;
  // Every block is made under a key used for that block alone, so one nonce serves.
  static constexpr uint8_t kNonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};

  void Refill() {
    const uint64_t generation = fork_generation.load(std::memory_order_relaxed);
    if (!keyed_ || generation != generation_) {
      InitCrypto();
      RandomBytes(key_);
      keyed_ = true;
      generation_ = generation;
    }
    crypto_stream_chacha20_ietf(block_, sizeof block_, kNonce, key_);
    std::memcpy(key_, block_, kKeySize);
    sodium_memzero(block_, kKeySize);
    available_ = kOutput;
  }

  uint8_t key_[kKeySize];
  uint8_t block_[kKeySize + kOutput];
  size_t available_ = 0;
  uint64_t generation_ = 0;
  bool keyed_ = false;
};

ThreadStream& Stream() {
  thread_local ThreadStream stream;
  return stream;
}

}  // namespace

void WireRandomBytes(std::span<uint8_t> out) { Stream().Fill(out); }

uint32_t WireRandomInRange(uint32_t low, uint32_t high) {
  if (low == high) return low;
  auto next = [] {
    uint32_t v;
    Stream().Fill({reinterpret_cast<uint8_t*>(&v), sizeof v});
    return v;
  };
  const uint32_t width = high - low;
  if (width == UINT32_MAX) return next();
  // Values below the remainder of 2^32 by the range size would make the low end likelier.
  const uint32_t size = width + 1;
  const uint32_t reject_below = static_cast<uint32_t>(-size) % size;
  for (;;) {
    const uint32_t v = next();
    if (v >= reject_below) return low + v % size;
  }
}

}  // namespace lumitrove::awg
