/*
 * Turns the raw strings and numbers of a Config into a ValidatedConfig, or returns the first error
 * it meets. ValidateConfig runs the checks one after another, filling its result as each step
 * passes, so a refused configuration yields an error and no partial result. Both list parsers go
 * through Usable and store the unmapped address; the later MTU and IPv6 decisions rest on that
 * form. The only look outside the arguments is a stat of the mapping path.
 */
#include "dataplane/engine/engine_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "net/synthetic.h"

namespace lumitrove::engine {
namespace {

using ip::IpAddress;

constexpr std::size_t kMaxListEntries = 16;
constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 9000;
constexpr int kMinIPv6Mtu = 1280;

// A prefix length written as a decimal number without sign or leading zero.
bool ValidPrefixLength(std::string_view text, int max_bits) {
  // Three digits at most keep the value below 1000, so the sum cannot overflow. "0" passes, "032"
  // does not.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
  int bits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  return bits <= max_bits;
}

std::optional<IpAddress> ParseEntry(std::string_view text, bool allow_prefix) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return IpAddress::Parse(text);
  if (!allow_prefix) return std::nullopt;
  std::optional<IpAddress> address = IpAddress::Parse(text.substr(0, slash));
  if (!address || !address->zone().empty()) return std::nullopt;
  if (!ValidPrefixLength(text.substr(slash + 1), address->is_v4() ? 32 : 128)) return std::nullopt;
  return address;
}

// Neither unspecified, nor multicast, nor synthetic, as written and once unmapped: an IPv4-mapped
// form must not carry a synthetic or unspecified IPv4 address past the test.
bool Usable(const IpAddress& address) {
  for (const IpAddress& form : {address, address.Unmap()}) {
    if (form.IsUnspecified() || form.IsMulticast() || net::IsFake(form)) return false;
  }
  return true;
}

// nullopt when the list is too long or any entry is refused.
std::optional<std::vector<IpAddress>> ParseAddressList(const std::vector<std::string>& entries,
                                                       bool allow_prefix) {
  if (entries.size() > kMaxListEntries) return std::nullopt;
  std::vector<IpAddress> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    std::optional<IpAddress> address = ParseEntry(entry, allow_prefix);
    // The zone is tested again because ParseEntry returns an entry without a slash just as it was
    // parsed.
    if (!address || !address->zone().empty() || !Usable(*address)) return std::nullopt;
    out.push_back(address->Unmap());
  }
  return out;
}

// Unlike ParseAddressList, this keeps zones, splits off no prefix and tells a long list from a bad
// entry. An empty list is accepted here; ValidateConfig decides whether that will do.
base::Result<std::vector<IpAddress>> ParsePhysicalDns(const std::vector<std::string>& entries) {
  if (entries.size() > kMaxListEntries) return base::Error("too many DNS servers");
  std::vector<IpAddress> out;
  out.reserve(entries.size());
  for (const std::string& entry : entries) {
    std::optional<IpAddress> address = IpAddress::Parse(entry);
    if (!address || !Usable(*address)) return base::Error("invalid physical DNS");
    out.push_back(address->Unmap());
  }
  return out;
}

bool FileMissing(const std::string& path) {
  struct stat st;
  // Other stat failures, such as a denied permission, do not count as missing.
  return stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

base::Result<ValidatedConfig> ValidateConfig(const Config& config) {
  ValidatedConfig out;
  base::Result<siterouting::Policy> policy =
      siterouting::NewPolicy(config.russian_domains, config.domains);
  if (!policy.ok()) return std::move(policy).error();
  out.policy = *std::move(policy);

  std::optional<std::vector<IpAddress>> addresses = ParseAddressList(config.addresses, true);
  // A refused entry, an overlong list and an empty one all end in this same error.
  if (!addresses || addresses->empty()) return base::Error("missing tunnel address");
  out.addresses = *std::move(addresses);
  bool any_ipv6 = std::any_of(out.addresses.begin(), out.addresses.end(),
                              [](const IpAddress& a) { return a.is_v6(); });
  // This comes before the range check, so MTU 500 with an IPv6 address is reported here, and with
  // IPv4 alone further down.
  if (config.mtu < kMinIPv6Mtu && any_ipv6) return base::Error("IPv6 requires MTU 1280");

  std::optional<std::vector<IpAddress>> tunnel_dns = ParseAddressList(config.tunnel_dns, false);
  if (!tunnel_dns || tunnel_dns->empty()) return base::Error("missing tunnel DNS");
  out.tunnel_dns = *std::move(tunnel_dns);

  base::Result<std::vector<IpAddress>> physical_dns = ParsePhysicalDns(config.physical_dns);
  if (!physical_dns.ok()) return std::move(physical_dns).error();
  out.physical_dns = *std::move(physical_dns);
  if (config.HasDirectRules() && out.physical_dns.empty()) {
    return base::Error("physical DNS unavailable");
  }

  if (config.version != 1 || config.mtu < kMinMtu || config.mtu > kMaxMtu) {
    return base::Error("invalid routing configuration");
  }
  if (config.require_existing_mapping && FileMissing(config.mapping_path)) {
    return base::Error("existing mapping unavailable");
  }

  out.mtu = config.mtu;
  // Below 1280 only IPv4 tunnels get this far, so disable_ipv6 implies tunnel_ipv4_only. The
  // reverse does not hold: IPv4 alone at MTU 1420 sets just the second.
  out.disable_ipv6 = config.mtu < kMinIPv6Mtu;
  out.tunnel_ipv4_only = !any_ipv6;
  out.mapping_path = config.mapping_path;
  out.require_existing_mapping = config.require_existing_mapping;
  return out;
}

}  // namespace lumitrove::engine
