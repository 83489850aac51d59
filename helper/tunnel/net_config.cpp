/*
 * Turns a tunnel's addresses, routes, DNS and fail-closed rules into `ip`, `nft` and `resolvectl`
 * argument lists and hands them to the CommandRunner. Nothing is remembered between calls: the
 * texts a set-up step reports as done are what a caller passes back as present when one tunnel
 * replaces another, or as OwnedNetState when it is undone. The link must already exist, since the
 * commands here configure or delete it but do not create it.
 */
#include "helper/tunnel/net_config.h"

#include <algorithm>
#include <set>

namespace lumitrove::tunnel {

using base::Error;
using base::Status;

namespace {

const std::string kLink(kTunnelLink);

std::vector<std::string> RouteCommand(std::string_view verb, const std::string& text) {
  std::vector<std::string> args;
  // Among the prefix texts only IPv6 ones hold a colon, so the text alone picks the family: "::/1"
  // with "del" becomes `ip -6 route del ::/1 dev lumitrove0`.
  if (text.find(':') != std::string::npos) args.push_back("-6");
  args.insert(args.end(), {"route", std::string(verb), text, "dev", kLink});
  return args;
}

bool ValidInterfaceName(std::string_view name) {
  // Linux limits an interface name to 15 bytes plus the terminating zero.
  if (name.empty() || name.size() > 15) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

bool Holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

StepOutcome ConfigureInterface(const base::Context& ctx, CommandRunner& runner,
                               const std::vector<ip::IpPrefix>& addresses, int mtu,
                               const std::vector<std::string>& present) {
  StepOutcome outcome;
  const bool any_v6 = std::any_of(addresses.begin(), addresses.end(),
                                  [](const ip::IpPrefix& a) { return a.address.is_v6(); });
  // IPv6 is always routed into the tunnel, and IPv6 needs at least 1280 on the link.
  outcome.status = runner.Run(
      ctx, "ip",
      {"link", "set", "dev", kLink, "mtu", std::to_string(std::max(mtu, kMinLinkMTU)), "up"});
  if (!outcome.status) return outcome;
  std::vector<std::string> texts;
  for (const ip::IpPrefix& address : addresses) texts.push_back(address.ToString());
  if (!any_v6) texts.emplace_back(kFallbackIPv6Address);
  for (const std::string& text : present) {
    if (Holds(texts, text)) {
      outcome.done.push_back(text);
      continue;
    }
    outcome.status = runner.Run(ctx, "ip", {"address", "del", text, "dev", kLink});
    if (!outcome.status) return outcome;
  }
  for (const std::string& text : texts) {
    if (Holds(present, text)) continue;
    outcome.status = runner.Run(ctx, "ip", {"address", "add", text, "dev", kLink});
    if (!outcome.status) return outcome;
    outcome.done.push_back(text);
  }
  return outcome;
}

std::vector<std::string> RoutePlan(const std::vector<ip::IpPrefix>& routes) {
  std::set<std::string> plan = {"198.18.0.0/15", "fd7a:115c:a1e0::/96", "::/1", "8000::/1"};
  for (const ip::IpPrefix& route : routes) {
    if (route.bits == 0 && route.address.is_v4()) {
      // Two /1 routes cover the same range as a /0 but are more specific, so they win over the
      // system's own default route without replacing it.
      plan.insert({"0.0.0.0/1", "128.0.0.0/1"});
    } else if (route.bits == 0) {
      plan.insert({"::/1", "8000::/1"});
    } else {
      plan.insert(route.ToString());
    }
  }
  return {plan.begin(), plan.end()};  // std::set<std::string> orders bytewise
}

StepOutcome InstallRoutes(const base::Context& ctx, CommandRunner& runner,
                          const std::vector<ip::IpPrefix>& routes,
                          const std::vector<std::string>& present) {
  StepOutcome outcome;
  const std::vector<std::string> plan = RoutePlan(routes);
  for (const std::string& text : present) {
    if (Holds(plan, text)) {
      outcome.done.push_back(text);
      continue;
    }
    outcome.status = runner.Run(ctx, "ip", RouteCommand("del", text));
    if (!outcome.status) return outcome;
  }
  for (const std::string& text : plan) {
    if (Holds(present, text)) continue;
    outcome.status = runner.Run(ctx, "ip", RouteCommand("add", text));
    // Leaves the loop rather than the function, so that a partial result is sorted as well.
    if (!outcome.status) break;
    outcome.done.push_back(text);
  }
  std::sort(outcome.done.begin(), outcome.done.end());  // in plan order, kept ones among them
  return outcome;
}

void RemoveRoutes(const base::Context& ctx, CommandRunner& runner,
                  const std::vector<std::string>& texts) {
  for (const std::string& text : texts) (void)runner.Run(ctx, "ip", RouteCommand("del", text));
}

base::Result<std::string> NftRuleset(std::uint32_t uid, std::string_view physical) {
  if (physical.empty()) return Error("physical interface unknown");
  if (!ValidInterfaceName(physical)) return Error("invalid physical interface name");
  std::string text;
  // The `add` does nothing when the table exists and keeps the `flush` from failing when it does
  // not. nft applies its input as one transaction, so a reload leaves no moment without rules.
  text += "add table inet lumitrove_client\n";
  text += "flush table inet lumitrove_client\n";
  text += "table inet lumitrove_client {\n";
  text += "    chain output {\n";
  // Runs after chains at the plain filter priority. An accept there does not end the packet's
  // path, so this chain can still reject it.
  text += "        type filter hook output priority filter + 10; policy accept;\n";
  text += "        meta skuid " + std::to_string(uid) + " jump client\n";
  text += "    }\n";
  text += "    chain client {\n";
  // The first matching verdict ends the chain, so both accepts must stand before the rejects. The
  // last reject covers interfaces other than the named one, including those that appear later.
  text += "        oifname \"lo\" accept\n";
  text += "        oifname \"" + kLink + "\" accept\n";
  text += "        oifname \"" + std::string(physical) + "\" reject\n";
  text += "        reject\n";
  text += "    }\n";
  text += "}\n";
  return text;
}

Status InstallFailClosed(const base::Context& ctx, CommandRunner& runner, std::uint32_t uid,
                         std::string_view physical) {
  base::Result<std::string> ruleset = NftRuleset(uid, physical);
  // A refused name ends here, before nft is run.
  if (!ruleset) return ruleset.error();
  return runner.RunInput(ctx, *ruleset, "nft", {"-f", "-"});
}

Status ConfigureDns(const base::Context& ctx, CommandRunner& runner) {
  const std::string address(kTunnelDnsAddress);
  // The first list spells out its type so that the loop can deduce the element type of the others.
  // A failure leaves the earlier settings on the link until `resolvectl revert` clears them.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dns", kLink, address},
                                               {"domain", kLink, "~."},
                                               {"default-route", kLink, "yes"}}) {
    if (Status status = runner.Run(ctx, "resolvectl", args); !status) return status;
  }
  return base::Ok();
}

void RemoveTunnelLink(const base::Context& ctx, CommandRunner& runner) {
  (void)runner.Run(ctx, "ip", {"link", "del", "dev", kLink});
}

void TeardownNetwork(const base::Context& ctx, CommandRunner& runner, const OwnedNetState* state) {
  if (state == nullptr) return;
  // DNS and routes go while the link they name still exists, and the table stays until both are
  // gone, so the user's packets cannot leave another way in the meantime.
  if (state->dns) (void)runner.Run(ctx, "resolvectl", {"revert", kLink});
  if (state->routes) RemoveRoutes(ctx, runner, *state->routes);
  if (state->nft) (void)runner.Run(ctx, "nft", {"delete", "table", "inet", "lumitrove_client"});
  if (!state->link.empty()) RemoveTunnelLink(ctx, runner);
}

}  // namespace lumitrove::tunnel
