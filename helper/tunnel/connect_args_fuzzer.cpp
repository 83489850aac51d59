// Connect arguments arrive from the broker: decode them, check the runtime configuration inside
// and rewrite its device settings, with name lookups that always fail.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helper/tunnel/connect_args.h"
#include "helper/tunnel/peer_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumitrove;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  base::Result<tunnel::ConnectArgs> args = tunnel::DecodeConnectArgs(input);
  const std::string_view payload = args ? std::string_view(args->runtime_config_payload) : input;
  base::Result<tunnel::ParsedRuntime> runtime = tunnel::ParseRuntime(payload);
  const std::string_view settings = runtime ? std::string_view(runtime->config.settings) : input;
  net::Physical physical;
  physical.name = "eth0";
  physical.has_v4 = true;
  physical.has_v6 = true;
  tunnel::PeerLookup no_lookups = [](const base::Context&, const net::Physical&,
                                     std::string_view) -> base::Result<std::vector<ip::IpAddress>> {
    return base::Error("no lookups");
  };
  (void)tunnel::ResolveSettings(base::Context(), settings, physical, no_lookups);
  return 0;
}
