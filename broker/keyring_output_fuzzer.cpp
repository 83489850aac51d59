// Whatever `secret-tool lookup` prints: refused, or a 32-byte key whose hexadecimal digits are
// exactly what it printed between the white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "broker/keyring.h"
#include "broker/state_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> key = lumitrove::broker::DecodeLookupOutput(output);
  if (!key) return 0;
  if (key->size() != lumitrove::broker::kStateKeyBytes) std::abort();
  const std::string hex = lumitrove::base::HexEncode(*key);
  const std::size_t at = output.find_first_not_of(" \t\r\n\v\f");
  if (at == std::string::npos || output.size() - at < hex.size()) std::abort();
  for (std::size_t i = 0; i < hex.size(); ++i) {
    char c = output[at + i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != hex[i]) std::abort();
  }
  if (output.find_first_not_of(" \t\r\n\v\f", at + hex.size()) != std::string::npos) std::abort();
  return 0;
}
