// Test-only: looks a name up again and again through the physical resolver of a record with the
// given interface and DNS server, as the helper resolves names, and prints how many lookups failed
// and its resident memory after the first WARMUP lookups and after the last, so that a rig can
// watch a resolver's memory while a hostile server answers it.
// Usage: lookup_probe INTERFACE SERVER NAME WARMUP COUNT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/context.h"
#include "net/physical.h"
#include "net/resolver.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Freed memory goes back to the allocator at once, so that resident memory measures what is held
// rather than the sanitizer's quarantine of what was freed.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif
#endif

namespace {

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = -1;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      break;
    }
    status.ignore(1 << 16, '\n');
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: lookup_probe INTERFACE SERVER NAME WARMUP COUNT\n");
    return 2;
  }
  lumitrove::net::Physical physical;
  physical.name = argv[1];
  physical.dns = {argv[2]};
  physical.has_v4 = true;
  const std::string name = argv[3];
  const int warmup = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]);
  const lumitrove::net::StubResolver resolver = physical.Resolver();
  int failures = 0;
  long warm_kib = ResidentKib();
  for (int i = 0; i < count; ++i) {
    if (i == warmup) warm_kib = ResidentKib();
    auto found =
        resolver.LookupHost(lumitrove::base::Context().WithTimeout(std::chrono::seconds(20)), name);
    if (!found.ok()) {
      if (failures == 0) std::printf("first_failure=%s\n", found.error().text().c_str());
      ++failures;
    }
  }
  std::printf("failures=%d\nwarm_kib=%ld\nend_kib=%ld\n", failures, warm_kib, ResidentKib());
  return 0;
}
