/*
 * Keeps, for each address family, one hash table per prefix length in use, ordered from the
 * longest length to the shortest. A lookup masks the address to each length in turn, so its first
 * hit is the longest match. Stored prefixes and looked-up addresses get their keys from the same
 * masking, which is what makes them comparable. Nothing here takes a lock, so a change must not
 * overlap a lookup on another thread.
 */
#include "dataplane/awg/allowed_ips.h"

#include <algorithm>
#include <cstring>

#include "dataplane/awg/config_error.h"

namespace lumitrove::awg {
namespace {

// For a /20, bytes 0 and 1 keep 8 bits, byte 2 keeps 4, and byte 3 would keep -4, which the clamp
// turns into 0.
void ClearHostBits(std::array<uint8_t, 16>& address, size_t size, uint8_t bits) {
  for (size_t i = 0; i < size; ++i) {
    int keep = std::clamp(static_cast<int>(bits) - static_cast<int>(i * 8), 0, 8);
    // The cast takes the low byte as the mask: keep 4 gives 0x0ff0 and so 0xf0, keep 0 gives 0x00,
    // keep 8 gives 0xff.
    address[i] &= static_cast<uint8_t>(0xff00u >> keep);
  }
}

}  // namespace

base::Result<IpPrefix> ParseAllowedIp(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return ConfigError("allowed ip needs a prefix length");
  std::optional<IpPrefix> prefix = IpPrefix::Parse(text);
  if (!prefix) {
    std::optional<ip::IpAddress> address = ip::IpAddress::Parse(text.substr(0, slash));
    if (!address || !address->zone().empty()) return ConfigError("invalid allowed ip address");
    return ConfigError("invalid allowed ip prefix length");
  }
  return prefix->Masked();
}

AllowedIps::Address AllowedIps::Masked(const uint8_t* address, size_t size, uint8_t bits) {
  // An IPv4 address fills 4 bytes and the other 12 must be zero, since the key is compared and
  // hashed over all 16.
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), address, size);
  ClearHostBits(bytes, size, bits);
  Address out;
  std::memcpy(out.words.data(), bytes.data(), 16);
  return out;
}

AllowedIps::Address AllowedIps::KeyOf(const IpPrefix& prefix) {
  const auto bits = static_cast<uint8_t>(prefix.bits);
  if (prefix.address.is_v4()) return Masked(prefix.address.v4_bytes().data(), 4, bits);
  return Masked(prefix.address.v6_bytes().data(), 16, bits);
}

void AllowedIps::Insert(const IpPrefix& prefix, Peer* peer) {
  Family& fam = FamilyOf(prefix.address.is_v4() ? 4 : 6);
  // Finds the prefix's own level or the place for a new one: with levels 32 and 8, a /16 stops at
  // 8 and goes in before it.
  auto it = std::find_if(fam.levels.begin(), fam.levels.end(),
                         [&](const Level& l) { return l.bits <= prefix.bits; });
  if (it == fam.levels.end() || it->bits != prefix.bits) {
    it = fam.levels.insert(it, Level{static_cast<uint8_t>(prefix.bits), {}});
  }
  it->entries[KeyOf(prefix)] = peer;
}

void AllowedIps::Remove(const IpPrefix& prefix, const Peer* peer) {
  Family& fam = FamilyOf(prefix.address.is_v4() ? 4 : 6);
  for (auto level = fam.levels.begin(); level != fam.levels.end(); ++level) {
    if (level->bits != prefix.bits) continue;
    auto entry = level->entries.find(KeyOf(prefix));
    if (entry != level->entries.end() && entry->second == peer) level->entries.erase(entry);
    // Erasing invalidates the loop's iterator, hence the return right after. A length has at most
    // one level, so nothing is left to search.
    if (level->entries.empty()) fam.levels.erase(level);
    return;
  }
}

void AllowedIps::RemoveAll(const Peer* peer) {
  for (Family* fam : {&v4_, &v6_}) {
    for (Level& level : fam->levels) {
      std::erase_if(level.entries, [&](const auto& e) { return e.second == peer; });
    }
    // Without this, Lookup would go on masking and probing for lengths that no longer have an
    // entry.
    std::erase_if(fam->levels, [](const Level& l) { return l.entries.empty(); });
  }
}

std::vector<IpPrefix> AllowedIps::PrefixesOf(const Peer* peer) const {
  std::vector<IpPrefix> out;
  for (int family : {4, 6}) {
    for (const Level& level : FamilyOf(family).levels) {
      for (const auto& [address, owner] : level.entries) {
        if (owner != peer) continue;
        // The key's words hold the address bytes in memory order, so copying them back restores
        // network order whatever the machine's endianness.
        ip::IpAddress::V6Bytes bytes;
        std::memcpy(bytes.data(), address.words.data(), 16);
        out.push_back({family == 4 ? ip::IpAddress::V4({bytes[0], bytes[1], bytes[2], bytes[3]})
                                   : ip::IpAddress::V6(bytes),
                       level.bits});
      }
    }
  }
  // IPv4 first, then by address and length.
  std::sort(out.begin(), out.end());
  return out;
}

Peer* AllowedIps::Lookup(int family, const uint8_t* address) const {
  const size_t size = family == 4 ? 4 : 16;
  for (const Level& level : FamilyOf(family).levels) {
    auto it = level.entries.find(Masked(address, size, level.bits));
    if (it != level.entries.end()) return it->second;
  }
  return nullptr;
}

Peer* AllowedIps::LookupDestination(std::span<const uint8_t> packet) const {
  if (packet.empty()) return nullptr;
  int version = packet[0] >> 4;
  // The destination ends exactly at the minimum header length checked here: 16 + 4 = 20 for IPv4,
  // 24 + 16 = 40 for IPv6.
  if (version == 4 && packet.size() >= 20) return Lookup(4, packet.data() + 16);
  if (version == 6 && packet.size() >= 40) return Lookup(6, packet.data() + 24);
  return nullptr;
}

Peer* AllowedIps::LookupSource(std::span<const uint8_t> packet) const {
  if (packet.empty()) return nullptr;
  int version = packet[0] >> 4;
  if (version == 4 && packet.size() >= 20) return Lookup(4, packet.data() + 12);
  if (version == 6 && packet.size() >= 40) return Lookup(6, packet.data() + 8);
  return nullptr;
}

}  // namespace lumitrove::awg
