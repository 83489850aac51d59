#pragma once

// The allowed-IP table: which peer a packet to an address goes to (longest prefix wins), and
// which peer may send from an address.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "ip/ip_address.h"

namespace lumitrove::awg {

class Peer;

using ip::IpPrefix;

// An allowed IP as the configuration text writes it ("a.b.c.d/n" or "x::y/n"), its host bits
// cleared.
base::Result<IpPrefix> ParseAllowedIp(std::string_view text);

class AllowedIps {
 public:
  // Gives the prefix to peer, taking it from any peer that had it.
  void Insert(const IpPrefix& prefix, Peer* peer);
  // Removes the prefix if peer holds it.
  void Remove(const IpPrefix& prefix, const Peer* peer);
  void RemoveAll(const Peer* peer);
  std::vector<IpPrefix> PrefixesOf(const Peer* peer) const;

  // The peer of the longest prefix holding the address (4 or 16 bytes), or null.
  Peer* Lookup(int family, const uint8_t* address) const;

  // Destination and source address of an IP packet; nullptr when it is not IPv4 or IPv6.
  Peer* LookupDestination(std::span<const uint8_t> packet) const;
  Peer* LookupSource(std::span<const uint8_t> packet) const;

 private:
  struct Address {
    std::array<uint64_t, 2> words{};
    bool operator==(const Address&) const = default;
  };
  struct AddressHash {
    size_t operator()(const Address& a) const {
      return static_cast<size_t>(a.words[0] * 0x9E3779B97F4A7C15ull ^ a.words[1]);
    }
  };
  struct Level {
    uint8_t bits;
    std::unordered_map<Address, Peer*, AddressHash> entries;
  };
  struct Family {
    std::vector<Level> levels;  // longest prefix first
  };

  static Address Masked(const uint8_t* address, size_t size, uint8_t bits);
  static Address KeyOf(const IpPrefix& prefix);
  Family& FamilyOf(int family) { return family == 4 ? v4_ : v6_; }
  const Family& FamilyOf(int family) const { return family == 4 ? v4_ : v6_; }

  Family v4_;
  Family v6_;
};

}  // namespace lumitrove::awg
