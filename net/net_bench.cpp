// Discovery runs every two seconds while a tunnel is up and once a second for the home screen's
// network context; IsFake runs on every DNS answer and every new flow. Side by side: a whole
// discovery of this machine, the route table read alone, and one IsFake test.
#include <benchmark/benchmark.h>

#include "net/discovery.h"
#include "net/routes.h"
#include "net/synthetic.h"

namespace lumitrove::net {
namespace {

void BM_DiscoverThisMachine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Discover(kTunnelInterface));
}
BENCHMARK(BM_DiscoverThisMachine);

void BM_LoadRoutes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LoadRoutes(""));
}
BENCHMARK(BM_LoadRoutes);

void BM_IsFake(benchmark::State& state) {
  const ip::IpAddress addresses[] = {
      *ip::IpAddress::Parse("198.18.3.4"), *ip::IpAddress::Parse("10.0.0.1"),
      *ip::IpAddress::Parse("fd7a:115c:a1e0::9"), *ip::IpAddress::Parse("2001:db8::1")};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(IsFake(addresses[i++ % 4]));
}
BENCHMARK(BM_IsFake);

}  // namespace
}  // namespace lumitrove::net

BENCHMARK_MAIN();
