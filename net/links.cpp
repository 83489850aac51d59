/*
 * Lists the network interfaces with their addresses and classifies them by name and by what sysfs
 * says of them. ListSystemInterfaces turns the getifaddrs list into one record per link; LoadLinks
 * takes such records from whichever lister it is given and adds the type, the wireless flag and a
 * source address. With both the lister and the root directory passed in, classification can run
 * against a prepared directory tree.
 */
#include "net/links.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "base/text.h"
#include "net/file_text.h"

namespace lumitrove::net {
namespace {

bool StartsWithAny(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

// A file that cannot be opened and one holding only whitespace both give an empty string, which
// matches no type number below. Trimming matters because sysfs ends its values with a line feed:
// "1\n" must compare equal to "1".
std::string ReadTrimmed(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Result<std::vector<SystemInterface>> ListSystemInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return base::Error::FromErrno("list interfaces", errno);
  // Frees the list on every way out. The records copy names and addresses, so nothing points into
  // it afterwards.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);

  // Links come first in the list, in the kernel's order, then their IPv4, then IPv6 addresses.
  std::vector<SystemInterface> interfaces;
  // Holds positions rather than pointers, because push_back may move the records while the vector
  // grows.
  std::map<std::string, std::size_t> by_name;
  for (ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
    // The packet entry is the one that carries the interface index, so it creates the record;
    // ifa_addr may be null and has to be tested first.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    by_name[entry->ifa_name] = interfaces.size();
    interfaces.push_back(
        {entry->ifa_name, link->sll_ifindex, (entry->ifa_flags & IFF_UP) != 0, {}});
  }
  for (ifaddrs* entry = raw; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    socklen_t length =
        entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    auto address = ip::IpAddress::FromSockaddr(entry->ifa_addr, length);
    auto owner = by_name.find(entry->ifa_name);
    // Skips entries that give no IP address and those whose name matches no link from the first
    // pass.
    if (!address || owner == by_name.end()) continue;
    interfaces[owner->second].addresses.push_back(*address);
  }
  return interfaces;
}

base::Result<std::vector<LinkInfo>> LoadLinks(const std::string& root,
                                              const InterfaceLister& list_interfaces) {
  auto interfaces = list_interfaces();
  // The lister's own error is replaced by this fixed text.
  if (!interfaces.ok()) return base::Error("physical interfaces unavailable");

  std::vector<LinkInfo> links;
  for (const SystemInterface& iface : *interfaces) {
    LinkInfo link;
    link.name = iface.name;
    link.index = iface.index;
    link.up = iface.up;
    std::string lower = base::AsciiLower(iface.name);
    link.mobile = StartsWithAny(lower, {"ppp", "wwan", "rmnet"});

    std::string dir = root + "/sys/class/net/" + iface.name;
    std::string type = ReadTrimmed(dir + "/type");
    link.ethernet = type == "1";
    // 512 is the kernel's type for PPP, which carries PPP and PPPoE uplinks as well as PPP
    // tunnels; an uplink is recognised by its name.
    bool ppp_uplink = type == "512" && lower.starts_with("ppp");
    // For example, type 512 named ppp0 is not a tunnel, while type 512 under a name such as vpn0
    // is. The exception covers 512 only: a ppp name with type 65534 still counts as a tunnel.
    link.tunnel = !ppp_uplink && (type == "512" || type == "768" || type == "769" ||
                                  type == "772" || type == "65534");
    link.wireless = IsDirectory(dir + "/wireless");

    for (const ip::IpAddress& address : iface.addresses) {
      // An IPv4-mapped IPv6 address is reduced to IPv4 first, so it can serve as the source too.
      // The first match wins, in the lister's order.
      ip::IpAddress plain = address.Unmap();
      if (plain.is_v4() && !plain.IsLoopback()) {
        link.source_ipv4 = plain.ToString();
        break;
      }
    }
    links.push_back(std::move(link));
  }
  return links;
}

}  // namespace lumitrove::net
