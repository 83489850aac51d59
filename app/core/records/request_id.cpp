#include "app/core/records/request_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "app/core/parsing/iso_time.h"

namespace lumitrove::app {
namespace {

uint32_t SecureRandomBelow2To30() {
  uint32_t value = 0;
  auto* bytes = reinterpret_cast<char*>(&value);
  for (size_t got = 0; got < sizeof value;) {
    ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // The kernel's source does not fail once it is seeded; without it ids are not safe to make.
    if (n < 0) std::abort();
    got += static_cast<size_t>(n);
  }
  return value & ((1u << 30) - 1);
}

}  // namespace

std::string NewRequestId() {
  // Touched only on the main loop.
  static uint64_t counter = 0;
  ++counter;
  return std::to_string(MicrosecondsSinceEpoch(WallNow())) + "-" + std::to_string(counter) + "-" +
         std::to_string(SecureRandomBelow2To30());
}

}  // namespace lumitrove::app
