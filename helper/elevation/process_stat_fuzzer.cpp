// The process start time read from /proc/PID/stat, whose process name the peer chooses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/elevation/peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view stat(reinterpret_cast<const char*>(data), size);
  lumitrove::base::Result<uint64_t> start = lumitrove::elevation::ParseProcessStartTime(stat);
  // A start time of 0 would name no process at all to polkit.
  if (start && *start == 0) std::abort();
  return 0;
}
