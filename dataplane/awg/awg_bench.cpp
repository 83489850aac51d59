// The floor under the tunnel device's cost per byte, on this machine at its current load:
// sealing and opening one full-size packet on one core with a session key as the device does,
// and the randomness every obfuscated
// transport message takes (a header value from a range and the prefix), from the per-thread
// keystream and from the kernel's source. bench/awg_throughput.sh runs it beside the tunnel.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "dataplane/awg/crypto.h"
#include "dataplane/awg/wire_random.h"

namespace lumitrove::awg {
namespace {

constexpr size_t kPacket = 1424;  // a packet of the runners' MTU of 1420, padded

void BM_SealPacket(benchmark::State& state) {
  InitCrypto();
  SessionKey key(Key{});
  std::vector<uint8_t> buffer(kPacket + kAeadTagSize, 0x5a);
  uint64_t counter = 0;
  for (auto _ : state) {
    key.Seal(counter++, {buffer.data(), kPacket}, buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}
BENCHMARK(BM_SealPacket);

void BM_OpenPacket(benchmark::State& state) {
  InitCrypto();
  SessionKey key(Key{});
  std::vector<uint8_t> sealed(kPacket + kAeadTagSize, 0x5a);
  key.Seal(7, {sealed.data(), kPacket}, sealed.data());
  std::vector<uint8_t> plain(kPacket);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.Open(7, sealed, plain.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}
BENCHMARK(BM_OpenPacket);

// A transport message's randomness: a header value from a range and a prefix of nine bytes.
template <bool kKernel>
void BM_TransportRandomness(benchmark::State& state) {
  InitCrypto();
  std::array<uint8_t, 9> prefix;
  for (auto _ : state) {
    if constexpr (kKernel) {
      uint32_t v;
      RandomBytes({reinterpret_cast<uint8_t*>(&v), sizeof v});
      benchmark::DoNotOptimize(v);
      RandomBytes(prefix);
    } else {
      benchmark::DoNotOptimize(WireRandomInRange(400000, 499999));
      WireRandomBytes(prefix);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TransportRandomness<false>)->Name("BM_TransportRandomness/keystream");
BENCHMARK(BM_TransportRandomness<true>)->Name("BM_TransportRandomness/kernel");

}  // namespace
}  // namespace lumitrove::awg

BENCHMARK_MAIN();
