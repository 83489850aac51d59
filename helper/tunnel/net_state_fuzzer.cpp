// The helper's state file reader: net-state.json as an earlier (perhaps killed) run left it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "helper/tunnel/state_files.h"
#include "rpc/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace tunnel = lumitrove::tunnel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Whatever was read, written again, reads back as the same record.
  lumitrove::base::Result<std::string> written =
      lumitrove::rpc::Encode(tunnel::ParseNetState(text));
  if (!written) std::abort();
  lumitrove::base::Result<std::string> again =
      lumitrove::rpc::Encode(tunnel::ParseNetState(*written));
  if (!again || *again != *written) std::abort();
  return 0;
}
