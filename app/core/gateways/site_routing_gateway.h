#pragma once

// The application's side of the broker's site-routing channel: the stored settings, their save,
// and the normalisation of a domain or link the user typed. Every call waits at most 30 s.

#include <set>
#include <string>

#include "app/core/gateways/site_routing_settings.h"
#include "rpc/wire_names.h"
#include "ui/async/future.h"
#include "ui/engine/binary_messenger.h"
#include "ui/engine/method_channel.h"

namespace lumitrove::app {

class NativeSiteRoutingGateway {
 public:
  // The messenger must outlive the gateway.
  explicit NativeSiteRoutingGateway(ui::BinaryMessenger& messenger)
      : channel_(messenger, rpc::kSiteRoutingChannel) {}

  // A channel without a handler gives the unavailable settings; every other failure reaches the
  // caller.
  ui::Future<SiteRoutingSettings> GetSettings();
  // The domains go as a list sorted in ascending order.
  ui::Future<SiteRoutingSaveResult> SaveSettings(bool bypass_russian_domains, bool enabled,
                                                 std::set<std::string> domains);
  // `input` goes as the user typed it.
  ui::Future<SiteRoutingDomain> NormalizeDomain(std::string input);

 private:
  // The call under its limit, with the channel's failures as SiteRoutingException.
  ui::Future<ui::Value> Invoke(std::string method, ui::Value arguments);

  ui::MethodChannel channel_;
};

}  // namespace lumitrove::app
