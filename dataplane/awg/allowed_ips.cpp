#include "dataplane/awg/allowed_ips.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "dataplane/awg/config_error.h"

namespace lumitrove::awg {
namespace {

void ClearHostBits(std::array<uint8_t, 16>& address, size_t size, uint8_t bits) {
  for (size_t i = 0; i < size; ++i) {
    int keep = std::clamp(static_cast<int>(bits) - static_cast<int>(i * 8), 0, 8);
    address[i] &= static_cast<uint8_t>(0xff00u >> keep);
  }
}

}  // namespace

base::Result<IpPrefix> IpPrefix::Parse(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return ConfigError("allowed ip needs a prefix length");
  std::string host(text.substr(0, slash));
  std::string_view length = text.substr(slash + 1);
  IpPrefix prefix;
  size_t size = 0;
  if (inet_pton(AF_INET, host.c_str(), prefix.address.data()) == 1) {
    prefix.family = AF_INET;
    size = 4;
  } else if (inet_pton(AF_INET6, host.c_str(), prefix.address.data()) == 1) {
    prefix.family = AF_INET6;
    size = 16;
  } else {
    return ConfigError("invalid allowed ip address");
  }
  if (length.empty() || length.size() > 3) return ConfigError("invalid allowed ip prefix length");
  unsigned bits = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return ConfigError("invalid allowed ip prefix length");
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  if (bits > size * 8) return ConfigError("invalid allowed ip prefix length");
  prefix.bits = static_cast<uint8_t>(bits);
  ClearHostBits(prefix.address, size, prefix.bits);
  return prefix;
}

std::string IpPrefix::ToString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, address.data(), buf, sizeof(buf));
  return std::string(buf) + "/" + std::to_string(bits);
}

AllowedIps::Address AllowedIps::Masked(const uint8_t* address, size_t size, uint8_t bits) {
  std::array<uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), address, size);
  ClearHostBits(bytes, size, bits);
  Address out;
  std::memcpy(out.words.data(), bytes.data(), 16);
  return out;
}

void AllowedIps::Insert(const IpPrefix& prefix, Peer* peer) {
  Family& fam = FamilyOf(prefix.family == AF_INET ? 4 : 6);
  auto it = std::find_if(fam.levels.begin(), fam.levels.end(),
                         [&](const Level& l) { return l.bits <= prefix.bits; });
  if (it == fam.levels.end() || it->bits != prefix.bits) {
    it = fam.levels.insert(it, Level{prefix.bits, {}});
  }
  Address key;
  std::memcpy(key.words.data(), prefix.address.data(), 16);
  it->entries[key] = peer;
}

void AllowedIps::Remove(const IpPrefix& prefix, const Peer* peer) {
  Family& fam = FamilyOf(prefix.family == AF_INET ? 4 : 6);
  for (auto level = fam.levels.begin(); level != fam.levels.end(); ++level) {
    if (level->bits != prefix.bits) continue;
    Address key;
    std::memcpy(key.words.data(), prefix.address.data(), 16);
    auto entry = level->entries.find(key);
    if (entry != level->entries.end() && entry->second == peer) level->entries.erase(entry);
    if (level->entries.empty()) fam.levels.erase(level);
    return;
  }
}

void AllowedIps::RemoveAll(const Peer* peer) {
  for (Family* fam : {&v4_, &v6_}) {
    for (Level& level : fam->levels) {
      std::erase_if(level.entries, [&](const auto& e) { return e.second == peer; });
    }
    std::erase_if(fam->levels, [](const Level& l) { return l.entries.empty(); });
  }
}

std::vector<IpPrefix> AllowedIps::PrefixesOf(const Peer* peer) const {
  std::vector<IpPrefix> out;
  for (int family : {4, 6}) {
    for (const Level& level : FamilyOf(family).levels) {
      for (const auto& [address, owner] : level.entries) {
        if (owner != peer) continue;
        IpPrefix p;
        p.family = family == 4 ? AF_INET : AF_INET6;
        std::memcpy(p.address.data(), address.words.data(), 16);
        p.bits = level.bits;
        out.push_back(p);
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const IpPrefix& a, const IpPrefix& b) {
    if (a.family != b.family) return a.family < b.family;
    if (a.address != b.address) return a.address < b.address;
    return a.bits < b.bits;
  });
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
