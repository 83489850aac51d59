#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumitrove::net {

// The usable name servers of one resolver file, canonical text, each once, in file order:
// only "nameserver <address>" lines of exactly two fields count; an IPv4-mapped address is
// taken as IPv4; loopback, unspecified, multicast and synthetic addresses are dropped. A line
// over the length limit ends the reading with what was found so far. Empty when the file cannot
// be opened.
std::vector<std::string> ParseResolvConf(const std::string& path);
// The same reading of a resolver file's content.
std::vector<std::string> ParseResolvConfText(std::string_view text);

// The servers of <root>/run/systemd/resolve/resolv.conf, or when that yields none, of
// <root>/etc/resolv.conf; empty when neither yields any. root is "" for the running system.
std::vector<std::string> DiscoverDns(const std::string& root);

}  // namespace lumitrove::net
