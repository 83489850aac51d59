/*
 * Sends the three site-routing calls over the method channel and turns each reply into a record.
 * The public methods share Invoke, which adds the time limit and reduces the channel's failures to
 * one exception type with a code. The reply then goes to the record's FromNative, whose
 * FormatError passes on to the caller unchanged. Only GetSettings absorbs a failure, and only the
 * one for a missing handler.
 */
#include "app/core/gateways/site_routing_gateway.h"

#include <chrono>
#include <optional>

#include "rpc/wire_names.h"
#include "ui/async/invoke_method.h"
#include "ui/async/timeout.h"

namespace lumitrove::app {
namespace {

constexpr auto kCallLimit = std::chrono::seconds(30);

ui::Value SaveArguments(bool bypass_russian_domains, bool enabled,
                        const std::set<std::string>& domains) {
  ui::ValueList list(domains.begin(), domains.end());  // a set iterates in ascending order
  return ui::ValueMap{{rpc::kSitesEnabledKey, enabled},
                      {rpc::kSitesBypassRussianDomainsKey, bypass_russian_domains},
                      {rpc::kSitesExcludedDomainsKey, std::move(list)}};
}

ui::Value InputArguments(std::string input) { return ui::ValueMap{{"input", std::move(input)}}; }

}  // namespace

ui::Future<ui::Value> NativeSiteRoutingGateway::Invoke(std::string method, ui::Value arguments) {
  // Each handler only notes a code, and the one throw below turns it into the exception; errors of
  // other types leave unchanged.
  std::optional<std::string> failure_code;
  try {
    ui::Future<ui::Value> call =
        ui::Timeout(ui::InvokeMethod(channel_, method, std::move(arguments)), kCallLimit);
    co_return co_await std::move(call);
  } catch (const ui::MissingPluginError&) {
    failure_code = "unsupported";
  } catch (const ui::PlatformError& e) {
    failure_code = e.code();
  } catch (const ui::TimeoutError&) {
    failure_code = "site_routing_timeout";
  }
  // A successful call returns from inside the try, so this line is reached only through a handler
  // and the code is set.
  throw SiteRoutingException(*failure_code);
}

ui::Future<SiteRoutingSettings> NativeSiteRoutingGateway::GetSettings() {
  try {
    ui::Future<ui::Value> call = Invoke("getSettings", ui::Value());
    const ui::Value reply = co_await std::move(call);
    co_return SiteRoutingSettings::FromNative(reply);
  } catch (const SiteRoutingException& e) {
    // The text must match the one Invoke sets for a missing plugin. Timeouts and the broker's own
    // codes go on to the caller.
    if (e.code() != "unsupported") throw;
  }
  co_return SiteRoutingSettings::Unavailable();
}

ui::Future<SiteRoutingSaveResult> NativeSiteRoutingGateway::SaveSettings(
    bool bypass_russian_domains, bool enabled, std::set<std::string> domains) {
  ui::Future<ui::Value> call =
      Invoke("saveSettings", SaveArguments(bypass_russian_domains, enabled, domains));
  const ui::Value reply = co_await std::move(call);
  co_return SiteRoutingSaveResult::FromNative(reply);
}

ui::Future<SiteRoutingDomain> NativeSiteRoutingGateway::NormalizeDomain(std::string input) {
  ui::Future<ui::Value> call = Invoke("normalizeDomain", InputArguments(std::move(input)));
  const ui::Value reply = co_await std::move(call);
  co_return SiteRoutingDomain::FromNative(reply);
}

}  // namespace lumitrove::app
