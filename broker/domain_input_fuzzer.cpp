// Whatever the user types as a site: either refused, or an ASCII name that the engine's own
// normalisation accepts unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "broker/site_settings.h"
#include "siterouting/policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto forms = lumitrove::broker::NormalizeDomainInput(input);
  if (!forms) return 0;
  auto engine = lumitrove::siterouting::NormalizeDomain(forms->ascii);
  if (!engine || *engine != forms->ascii) std::abort();
  return 0;
}
