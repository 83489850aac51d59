/*
 * Picks the physical interface from the default routes and describes it in one record. Discover
 * loads routes and links, keeps the best eligible route of each family and lets the IPv4 one, if
 * present, decide the interface; DNS servers, transport and identity are then filled in.
 * PhysicalContext runs a discoverer with the tunnel excluded and keeps only identity and
 * transport.
 */
#include "net/discovery.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/text.h"
#include "net/file_text.h"
#include "net/identity.h"
#include "net/resolv_conf.h"
#include "net/routes.h"

namespace lumitrove::net {
namespace {

bool Eligible(const RouteEntry& route, const std::map<std::string, const LinkInfo*>& links,
              std::string_view excluded) {
  auto link = links.find(route.iface);
  // Routes over unlisted interfaces stop here, so Discover can use by_name[...] on the remaining
  // ones without meeting a null pointer.
  if (link == links.end() || !link->second->up || link->second->tunnel) return false;
  if (route.iface == excluded) return false;
  std::string lower = base::AsciiLower(route.iface);
  // Compared in lowercase, so "Tun7" is refused by name even if its link type is not a tunnel's.
  for (std::string_view prefix : {"lumitrove", "tun", "wg", "lo"}) {
    if (lower.starts_with(prefix)) return false;
  }
  return true;
}

// Lower metric wins, then the lower interface index; a full tie keeps the earlier route.
bool Better(const RouteEntry& candidate, int candidate_index, const RouteEntry& best,
            int best_index) {
  if (candidate.metric != best.metric) return candidate.metric < best.metric;
  return candidate_index < best_index;
}

}  // namespace

base::Result<Physical> Discover(std::string_view excluded, const DiscoverySources& sources) {
  auto routes = LoadRoutes(sources.root);
  if (!routes.ok()) return std::move(routes).error();
  auto links = LoadLinks(sources.root, sources.list_interfaces);
  if (!links.ok()) return std::move(links).error();

  std::map<std::string, const LinkInfo*> by_name;
  // The map points into *links, which must stay unchanged while it is in use.
  for (const LinkInfo& link : *links) by_name[link.name] = &link;

  const RouteEntry* best[2] = {nullptr, nullptr};  // [v6]
  for (const RouteEntry& route : *routes) {
    if (!Eligible(route, by_name, excluded)) continue;
    // A reference to the array element, so the assignment below updates best itself.
    const RouteEntry*& slot = best[route.v6 ? 1 : 0];
    if (slot == nullptr ||
        Better(route, by_name[route.iface]->index, *slot, by_name[slot->iface]->index)) {
      slot = &route;
    }
  }
  const RouteEntry* best4 = best[0];
  const RouteEntry* best6 = best[1];
  if (best4 == nullptr && best6 == nullptr) return base::Error("no physical network");

  const LinkInfo& chosen = *by_name[best4 != nullptr ? best4->iface : best6->iface];
  Physical p;
  p.name = chosen.name;
  p.index = chosen.index;
  p.source_ipv4 = chosen.source_ipv4;
  p.dns = DiscoverDns(sources.root);
  if (best4 != nullptr) {
    p.gateway4 = best4->gateway;
    p.has_v4 = true;
  }
  // The record describes one interface: with IPv4 on eth0 and the best IPv6 route on eth1, it has
  // no IPv6.
  if (best6 != nullptr && best6->iface == chosen.name) {
    p.gateway6 = best6->gateway;
    p.has_v6 = true;
  }
  if (chosen.wireless) {
    p.transport = "wifi";
  } else if (chosen.mobile) {
    p.transport = "mobile";
  } else if (chosen.ethernet) {
    p.transport = "ethernet";
  } else {
    p.transport = "other";
  }
  // Computed last, because it reads the fields filled in above.
  p.identity = NetworkIdentity(p);
  return p;
}

PhysicalContextResult PhysicalContext() {
  return PhysicalContext([](std::string_view excluded) { return Discover(excluded); });
}

PhysicalContextResult PhysicalContext(const Discoverer& discover) {
  auto physical = discover(kTunnelInterface);
  if (!physical.ok()) return {{"", "unknown"}, std::move(physical).error()};
  return {{physical->identity, physical->transport}, base::Ok()};
}

}  // namespace lumitrove::net
