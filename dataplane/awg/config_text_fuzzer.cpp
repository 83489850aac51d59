// Configuration texts from outside: parse, check the combination, write the read-back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dataplane/awg/config_text.h"
#include "dataplane/awg/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::awg;
  InitCrypto();
  auto change = ParseSetText({reinterpret_cast<const char*>(data), size});
  if (!change.ok()) return 0;
  DeviceStatus status;
  change->obfuscation.ApplyTo(status.obfuscation);
  if (!status.obfuscation.Validate(1420).ok()) return 0;
  status.private_key = change->private_key;
  for (const PeerChange& p : change->peers) {
    PeerStatus& s = status.peers.emplace_back();
    s.public_key = p.public_key;
    s.endpoint = p.endpoint;
    for (const auto& a : p.allowed_ips) s.allowed_ips.push_back(a.prefix);
  }
  // The device lines of the read-back parse again to the same parameters (peer lines carry
  // read-only keys such as the counters).
  std::string text = FormatGetText(status);
  size_t peers = text.find("\npublic_key=");
  auto again = ParseSetText(peers == std::string::npos ? text : text.substr(0, peers + 1));
  if (!again.ok()) __builtin_trap();
  Obfuscation round;
  again->obfuscation.ApplyTo(round);
  for (int k = 0; k < 4; ++k) {
    if (!(round.h[k] == status.obfuscation.h[k]) || round.s[k] != status.obfuscation.s[k]) {
      __builtin_trap();
    }
  }
  return 0;
}
