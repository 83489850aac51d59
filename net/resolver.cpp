/*
 * Resolves host names to addresses by asking a given set of DNS servers. LookupHost tries an
 * address literal, then the hosts file, then DNS, where each candidate name is queried for IPv4
 * and then IPv6 addresses. The resolver knows only how many servers there are; the dial function
 * chooses which one each connection goes to, and RotatingServerDial moves its starting point on
 * with each call. Physical::Resolver joins the two for one network's servers.
 */
#include "net/resolver.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/text.h"
#include "net/dns_message.h"
#include "net/file_text.h"
#include "net/physical.h"

namespace lumitrove::net {
namespace {

// The names to try for a host, in order, each ending with a dot.
std::vector<std::string> CandidateNames(std::string host, const ResolverConfig& config) {
  // A trailing dot marks the name as complete, so the search list is not applied.
  if (host.ends_with('.')) return {host};
  std::vector<std::string> names;
  // With ndots 1 and the search domain lan, "svc" gives "svc.lan." then "svc.", while "a.b" gives
  // "a.b." then "a.b.lan.".
  const bool enough_dots = std::count(host.begin(), host.end(), '.') >= config.ndots;
  if (enough_dots) names.push_back(host + ".");
  for (const std::string& domain : config.search) {
    std::string suffix = domain.ends_with('.') ? domain : domain + ".";
    names.push_back(host + "." + suffix);
  }
  if (!enough_dots) names.push_back(host + ".");
  return names;
}

// The hosts file's addresses for the name (compared without regard to case), in file order.
std::vector<ip::IpAddress> FromHostsFile(const std::string& path, std::string_view host) {
  // The final dot is dropped here and from the names in the file, so "host." and "host" match.
  std::string wanted =
      base::AsciiLower(host.ends_with('.') ? host.substr(0, host.size() - 1) : host);
  std::vector<ip::IpAddress> found;
  ReadLines(path, [&](std::string_view line) {
    // Cuts a comment off; without a '#', find returns npos and the whole line stays.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields = SplitFields(line);
    if (fields.size() < 2) return;
    auto address = ip::IpAddress::Parse(fields[0]);
    if (!address) return;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string_view name = fields[i];
      if (name.ends_with('.')) name.remove_suffix(1);
      // A name repeated on one line, or an address repeated on several, yields the address once.
      if (base::AsciiLower(name) == wanted &&
          std::find(found.begin(), found.end(), *address) == found.end()) {
        found.push_back(*address);
      }
    }
  });
  return found;
}

// Takes the settings of one resolv.conf line into config.
void ReadResolverSetting(std::string_view line, ResolverConfig& config) {
  auto option_value = [](std::string_view option, std::string_view name) -> std::optional<int> {
    if (!option.starts_with(name)) return std::nullopt;
    std::string_view digits = option.substr(name.size());
    // Four digits at most keeps the value within 9999, so the sum below cannot overflow; a longer
    // number is ignored, not clamped.
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  std::vector<std::string_view> fields = SplitFields(line);
  if (fields.empty()) return;
  if (fields[0] == "search" || fields[0] == "domain") {
    // Replaces the earlier list, so the last search or domain line wins, and one without names
    // clears it.
    config.search.assign(fields.begin() + 1, fields.end());
  } else if (fields[0] == "options") {
    for (std::size_t i = 1; i < fields.size(); ++i) {
      // Zero is allowed for ndots, unlike the two options below, where it leaves the current value
      // in place. Values above the cap are lowered: ndots:20 becomes 15.
      if (auto n = option_value(fields[i], "ndots:")) config.ndots = std::min(*n, 15);
      if (auto n = option_value(fields[i], "timeout:"); n && *n > 0) {
        config.timeout = std::chrono::seconds(std::min(*n, 30));
      }
      if (auto n = option_value(fields[i], "attempts:"); n && *n > 0) {
        config.attempts = std::min(*n, 5);
      }
    }
  }
}

}  // namespace

ResolverConfig LoadResolverConfig(const std::string& resolv_conf_path) {
  ResolverConfig config;
  ReadLines(resolv_conf_path, [&](std::string_view line) { ReadResolverSetting(line, config); });
  return config;
}

ResolverConfig ParseResolverConfig(std::string_view text) {
  ResolverConfig config;
  ForEachLine(text, [&](std::string_view line) { ReadResolverSetting(line, config); });
  return config;
}

StubResolver::StubResolver(DnsDial dial, std::size_t servers, ResolverConfig config,
                           std::string unavailable_error)
    : dial_(std::move(dial)),
      servers_(servers),
      config_(std::move(config)),
      unavailable_error_(std::move(unavailable_error)) {}

base::Result<std::vector<ip::IpAddress>> StubResolver::LookupHost(const base::Context& ctx,
                                                                  std::string_view host) const {
  // Literals and hosts file entries are answered before the server count is checked, so they work
  // without any DNS server.
  if (auto literal = ip::IpAddress::Parse(host)) return std::vector<ip::IpAddress>{*literal};
  const std::string what = "lookup " + std::string(host);
  if (host.empty()) return base::Error(what + ": no such host");
  if (auto listed = FromHostsFile(config_.hosts_path, host); !listed.empty()) return listed;
  if (servers_ == 0) return base::Error(unavailable_error_);

  auto query = [&](const std::string& fqdn, bool ipv6) -> base::Result<AddressAnswer> {
    std::string last_failure = "no answer";
    for (int attempt = 0; attempt < config_.attempts; ++attempt) {
      // The index only counts tries; dial_ picks the server. With two servers and two attempts,
      // one name and address family gets up to four exchanges.
      for (std::size_t server = 0; server < servers_; ++server) {
        auto message = BuildAddressQuery(fqdn, ipv6);
        if (!message.ok()) return std::move(message).error();
        // Every exchange has its own time limit, derived from the caller's context. Testing ctx
        // itself afterwards tells the two apart: if the caller's context has ended the lookup
        // stops, while an exchange that merely ran out of time is followed by the next try.
        auto answer = Exchange(ctx.WithTimeout(config_.timeout), *message, dial_);
        if (ctx.Done()) return ctx.Err();
        if (!answer.ok()) {
          last_failure = answer.error().text();
          continue;
        }
        AddressAnswer result = ReadAddressAnswer(*answer, ipv6);
        // Any outcome other than kFailed settles the question, even one without addresses; only a
        // failed answer leads to another try.
        if (result.outcome != AddressAnswer::Outcome::kFailed) return result;
        last_failure = result.failure;
      }
    }
    return base::Error(last_failure);
  };

  for (const std::string& fqdn : CandidateNames(std::string(host), config_)) {
    // An error here ends the whole lookup; only a name answered without addresses moves on to the
    // next candidate. Internal errors gain the "lookup <host>" prefix, and other kinds are
    // returned unchanged.
    auto v4 = query(fqdn, false);
    if (!v4.ok())
      return v4.error().Is(base::Error::Kind::kInternal) ? v4.error().Wrap(what) : v4.error();
    auto v6 = query(fqdn, true);
    if (!v6.ok())
      return v6.error().Is(base::Error::Kind::kInternal) ? v6.error().Wrap(what) : v6.error();
    std::vector<ip::IpAddress> addresses = std::move(v4->addresses);
    // IPv4 addresses stay ahead of IPv6 ones in the result.
    addresses.insert(addresses.end(), v6->addresses.begin(), v6->addresses.end());
    if (!addresses.empty()) return addresses;
  }
  return base::Error(what + ": no such host");
}

DnsDial RotatingServerDial(std::vector<std::string> servers, DialOptions options) {
  // Held by shared pointer because an atomic cannot be copied but the returned function can; its
  // copies then advance one common rotation.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  return [servers = std::move(servers), options = std::move(options), counter](
             const base::Context& ctx, std::string_view network) -> base::Result<base::UniqueFd> {
    if (servers.empty()) return base::Error("physical DNS unavailable");
    const std::uint64_t c = counter->fetch_add(1) + 1;
    std::optional<base::Error> last;
    for (std::size_t i = 0; i < servers.size(); ++i) {
      // With three servers the fifth call has c = 5 and tries positions 1, 2 and 0; the first call
      // starts at position 0.
      const std::string& server = servers[(c - 1 + i) % servers.size()];
      auto address = ip::IpAddress::Parse(server);
      if (!address) continue;
      auto conn = Dial(ctx, network, *address, 53, options);
      if (conn.ok()) return conn;
      // Once the caller's context has ended, the remaining servers are not tried.
      if (ctx.Done()) return ctx.Err();
      last = std::move(conn).error();
    }
    // The last dial error is reported; the general text below is left for a list in which no entry
    // parsed as an address.
    if (last) return *last;
    return base::Error("no usable DNS server");
  };
}

StubResolver Physical::Resolver() const {
  // The count passed on must be that of the list being dialled, since it sets the number of tries
  // per attempt. Each call reads the settings afresh and starts a new rotation.
  return StubResolver(RotatingServerDial(dns, PhysicalDialOptions(*this)), dns.size(),
                      LoadResolverConfig(), "physical DNS unavailable");
}

}  // namespace lumitrove::net
