#pragma once

// The key=value configuration text: "set" is parsed and checked as a whole into a
// ConfigChange before anything is applied; "get" is written from a DeviceStatus.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dataplane/awg/allowed_ips.h"
#include "dataplane/awg/crypto.h"
#include "dataplane/awg/endpoint.h"
#include "dataplane/awg/obfuscation.h"

namespace lumitrove::awg {

struct ObfuscationChange {
  std::optional<uint32_t> jc, jmin, jmax;
  std::array<std::optional<uint32_t>, 4> s;
  std::array<std::optional<HeaderRange>, 4> h;
  // Outer optional: whether the key was given; inner: the value (nullopt unsets it).
  std::array<std::optional<std::optional<Signature>>, kSignatureCount> i;

  bool empty() const;
  void ApplyTo(Obfuscation& obfuscation) const;
};

struct AllowedIpChange {
  IpPrefix prefix;
  bool remove = false;
};

struct PeerChange {
  Key public_key{};
  bool remove = false;
  bool update_only = false;
  bool replace_allowed_ips = false;
  std::optional<Key> preshared_key;
  std::optional<Endpoint> endpoint;
  std::optional<uint16_t> persistent_keepalive;
  std::vector<AllowedIpChange> allowed_ips;
};

struct ConfigChange {
  std::optional<Key> private_key;  // all zeros clears the identity
  std::optional<uint16_t> listen_port;
  std::optional<uint32_t> fwmark;
  bool replace_peers = false;
  ObfuscationChange obfuscation;
  std::vector<PeerChange> peers;
};

// Parses a whole "set" text. Errors carry the protocol's errno (EINVAL, EPROTO) and never
// quote a value, since values may be keys.
base::Result<ConfigChange> ParseSetText(std::string_view text);

struct PeerStatus {
  Key public_key{};
  Key preshared_key{};
  std::optional<Endpoint> endpoint;
  int64_t last_handshake_unix_nanos = 0;
  uint64_t tx_bytes = 0;
  uint64_t rx_bytes = 0;
  uint16_t persistent_keepalive = 0;
  std::vector<IpPrefix> allowed_ips;
};

struct DeviceStatus {
  std::optional<Key> private_key;
  uint16_t listen_port = 0;
  uint32_t fwmark = 0;
  Obfuscation obfuscation;
  std::vector<PeerStatus> peers;
};

// The "get" text: key lines only, each ending in a line feed.
std::string FormatGetText(const DeviceStatus& status);

std::string KeyToHex(const Key& key);
std::optional<Key> KeyFromHex(std::string_view hex);

}  // namespace lumitrove::awg
