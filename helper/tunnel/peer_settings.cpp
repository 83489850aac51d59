/*
 * Turns device settings text into the same text with numeric endpoints. ResolveSettings walks the
 * lines, copies those that are not endpoints unchanged, and takes each endpoint through splitting,
 * port parsing and address selection before writing it back. The first failure ends the walk with
 * an error and no partial text. Host names are resolved only through the PeerLookup the caller
 * passes in.
 */
#include "helper/tunnel/peer_settings.h"

#include <optional>

#include "net/resolver.h"
#include "net/synthetic.h"

namespace lumitrove::tunnel {

using base::Error;
using base::Result;
using ip::IpAddress;

namespace {

// Both views point into the settings text, so they are valid only while it lives.
struct HostPort {
  std::string_view host;
  std::string_view port;
};

// "host:port" or "[ipv6]:port"; an unbracketed host may not contain a colon.
std::optional<HostPort> SplitHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The length test must come before text[close + 1] is read: "[::1]" ends at its bracket and is
    // refused, while "[::1]:443" gives host "::1" and port "443".
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    return HostPort{text.substr(1, close - 1), text.substr(close + 2)};
  }
  // For "2001:db8::1:51820" the last colon leaves "2001:db8::1" as the host, whose own colons get
  // it refused below.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  return HostPort{host, text.substr(colon + 1)};
}

std::optional<int> ParsePort(std::string_view text) {
  // Five digits keep the value within 99999, so the int cannot overflow; "65536" gets past this
  // test and fails the range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

Result<IpAddress> PeerAddress(const base::Context& ctx, std::string_view host,
                              const net::Physical& physical, const PeerLookup& lookup) {
  std::optional<IpAddress> address = IpAddress::Parse(host);
  if (!address || !address->zone().empty()) {
    address.reset();
    Result<std::vector<IpAddress>> answers = lookup(ctx, physical, host);
    if (!answers) return Error("peer address unavailable");
    for (const IpAddress& answer : *answers) {
      if ((answer.is_v4() && physical.HasIPv4()) || (answer.is_v6() && physical.HasIPv6())) {
        address = answer;
        break;
      }
    }
  }
  // Literals and answers face the same checks here, but only answers were matched to the network's
  // families, so an IPv6 literal is kept on an IPv4-only network.
  if (!address || !address->zone().empty() || address->IsUnspecified() || address->IsMulticast() ||
      net::IsFake(*address)) {
    return Error("peer address unavailable");
  }
  return *address;
}

}  // namespace

PeerLookup PhysicalPeerLookup() {
  return [](const base::Context& ctx, const net::Physical& physical, std::string_view host) {
    return physical.Resolver().LookupHost(ctx, host);
  };
}

Result<std::string> ResolveSettings(const base::Context& ctx, std::string_view settings,
                                    const net::Physical& physical, const PeerLookup& lookup) {
  constexpr std::string_view kEndpoint = "endpoint=";
  std::string out;
  int peers = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = settings.find('\n', start);
    std::string_view line = settings.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.rfind("public_key=", 0) == 0) ++peers;
    if (line.rfind(kEndpoint, 0) == 0) {
      std::optional<HostPort> parts = SplitHostPort(line.substr(kEndpoint.size()));
      if (!parts || parts->host.empty()) return Error("invalid peer address");
      std::optional<int> port = ParsePort(parts->port);
      // The port is checked before the address, so a bad port costs no lookup.
      if (!port) return Error("invalid peer port");
      Result<IpAddress> address = PeerAddress(ctx, parts->host, physical, lookup);
      if (!address) return address.error();
      const std::string text = address->ToString();
      out += std::string(kEndpoint) + (address->is_v6() ? "[" + text + "]" : text) + ":" +
             std::to_string(*port);
    } else {
      out += line;
    }
    // Text ending in a newline yields one last empty line, so the output ends just as the input
    // did.
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  // The count is known only after the walk, so a bad endpoint is reported ahead of a wrong number
  // of peers.
  if (peers != 1) return Error("exactly one tunnel peer required");
  return out;
}

}  // namespace lumitrove::tunnel
