/*
 * Collects the usable nameserver addresses from resolv.conf files, in file order and without
 * duplicates. DiscoverDNS returns the list of the first file that yields one, or an empty list.
 */
#include "internal/network/resolv_conf.h"

#include <algorithm>

#include "internal/network/file_text.h"
#include "internal/network/ip_address.h"
#include "internal/network/synthetic.h"

namespace lumitrove::network {

std::vector<std::string> ParseResolvConf(const std::string& path) {
  std::vector<std::string> servers;
  ReadLines(path, [&](std::string_view line) {
    std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() != 2 || fields[0] != "nameserver") return;
    auto parsed = IpAddress::Parse(fields[1]);
    if (!parsed) return;
    IpAddress address = parsed->Unmap();
    if (address.IsLoopback() || address.IsUnspecified() || address.IsMulticast() ||
        IsFake(address)) {
      return;
    }
    std::string text = address.ToString();
    if (std::find(servers.begin(), servers.end(), text) == servers.end()) {
      servers.push_back(std::move(text));
    }
  });
  return servers;
}

std::vector<std::string> DiscoverDNS(const std::string& root) {
  for (const char* file : {"/run/systemd/resolve/resolv.conf", "/etc/resolv.conf"}) {
    std::vector<std::string> servers = ParseResolvConf(root + file);
    if (!servers.empty()) return servers;
  }
  return {};
}

}  // namespace lumitrove::network
