// Reading a DNS message costs time linear in its size, whatever its pointers do. Side by side, at
// the largest message and at a datagram that fits a 1500-byte MTU: a message whose owner names
// all point at the end of a chain of pointers hidden in one record's data, and its plain twin
// whose names point at the question instead. The two times per iteration should stay close.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "net/dns_wire.h"
#include "net/testing/pointer_chain.h"

namespace lumitrove::net {
namespace {

constexpr std::int64_t kDatagramBytes = 1472;  // 1500 less the IPv4 and UDP headers
constexpr std::int64_t kLargestBytes = kMaxDnsMessageBytes;

void ReadMessage(benchmark::State& state, bool chained) {
  const DnsMessage message =
      testing::PointerChainQuery(static_cast<std::size_t>(state.range(0)), chained);
  std::uint32_t steps = 0;
  for (auto _ : state) {
    const std::optional<DnsWire> wire = ReadDnsWire(message);
    if (!wire) state.SkipWithError("the message does not read");
    steps = wire ? wire->name_steps : 0;
    benchmark::DoNotOptimize(steps);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["name_steps"] = steps;
}

void BM_ReadPointerChain(benchmark::State& state) { ReadMessage(state, true); }
BENCHMARK(BM_ReadPointerChain)->Arg(kLargestBytes)->Arg(kDatagramBytes);

void BM_ReadPlainTwin(benchmark::State& state) { ReadMessage(state, false); }
BENCHMARK(BM_ReadPlainTwin)->Arg(kLargestBytes)->Arg(kDatagramBytes);

}  // namespace
}  // namespace lumitrove::net

BENCHMARK_MAIN();
