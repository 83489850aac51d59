// Whatever a launch's command line holds: no code, or a well-formed activation code that is also
// taken on its own and inside the application's own link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/activation_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::desktop;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> code = ParseActivationLink(text);
  if (!code) return 0;
  if (text.size() > kMaxActivationLinkBytes || !IsActivationCode(*code)) std::abort();
  if (ParseActivationLink(*code) != code) std::abort();
  if (ParseActivationLink("lumitrove://connect?code=" + *code) != code) std::abort();
  return 0;
}
