#include "broker/dispatch.h"

#include <openssl/evp.h>

#include "base/text.h"
#include "base/version.h"
#include "broker/messages.h"
#include "broker/site_settings.h"
#include "rpc/helper_protocol.h"
#include "rpc/tunnel_status.h"

namespace lumitrove::broker {
namespace {

using base::Error;

using rpc::kConnectMethod;
using rpc::kStatusMethod;
using rpc::kVpnChannel;

constexpr size_t kMaxPingCache = 1024 * 1024;
constexpr size_t kMaxConfigText = 512 * 1024;
constexpr size_t kMaxLibrary = 8 * 1024 * 1024;
constexpr size_t kHostNameBytes = 110;

Error Unsupported() { return Error::User("unsupported", messages::kUnsupported); }
Error StorageFailed() { return Error::User("storage_failed", messages::kStorageFailed); }

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return base::HexEncode(std::span<const unsigned char>(digest, len));
}

// The library format the application writes; anything else is refused before it is stored.
bool IsLibrary(const std::string& text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return false;
  auto format = j.find("format");
  auto version = j.find("version");
  return format != j.end() && format->is_string() &&
         format->get<std::string>() == "lumitrove-client-library" && version != j.end() &&
         version->is_number() && version->get<double>() == 2.0;
}

}  // namespace

Json StatusFallback() { return Json::parse(*rpc::Encode(rpc::helper::StatusRecord::Reset())); }

Dispatcher::Dispatcher(DispatchDeps deps)
    : deps_(std::move(deps)), reconnect_(*deps_.vpn, deps_.refresh_presence) {}

base::Result<Json> Dispatcher::Handle(const base::Context& ctx, const std::string& channel,
                                      const std::string& method, std::string_view raw_args) {
  if (channel == kVpnChannel) return Vpn(ctx, method, raw_args);
  if (channel == rpc::kSessionChannel) return Session(ctx, method, raw_args);
  if (channel == rpc::kDeviceChannel) return Device(ctx, method);
  if (channel == rpc::kSiteRoutingChannel) return SiteRouting(ctx, method, raw_args);
  if (channel == rpc::kPingChannel) {
    if (!rpc::helper::IsPhysicalMethod(channel, method)) return Unsupported();
    auto args = ArgsValue(raw_args);
    if (!args) return Error::User("invalid_request", messages::kInvalidConnectionArgs);
    return deps_.physical_request(ctx, channel, method, *args);
  }
  if (channel == rpc::kServiceHttpChannel) {
    if (!rpc::helper::IsPhysicalMethod(channel, method)) return Unsupported();
    auto args = argsMap(raw_args);
    if (!args) return args.error();
    return deps_.physical_request(ctx, channel, method, *args);
  }
  if (channel == rpc::kUpdateChannel) {
    if (!deps_.update_channel) return Unsupported();
    return deps_.update_channel(ctx, method, raw_args);
  }
  if (channel == rpc::kRoutingChannel) {
    return Error::User("unsupported", messages::kAppExclusionsUnsupported);
  }
  return Unsupported();
}

Json StatusSnapshot(VpnCaller& vpn, const base::Context& ctx) {
  auto reply = vpn.Call(ctx, kVpnChannel, kStatusMethod, Json(nullptr));
  if (!reply || reply->is_null()) {
    return StatusFallback();
  }
  return *reply;
}

Json Dispatcher::Snapshot(const base::Context& ctx) { return StatusSnapshot(*deps_.vpn, ctx); }

std::pair<Json, bool> Dispatcher::helperStatus(const base::Context& ctx) {
  auto reply = deps_.vpn->Call(ctx, kVpnChannel, kStatusMethod, Json(nullptr));
  if (!reply) return {StatusFallback(), false};
  return {statusMap(*reply), true};
}

NetworkFacts Dispatcher::Network() const {
  if (deps_.network) {
    if (auto facts = deps_.network(); facts) return *facts;
  }
  return NetworkFacts{"", "unknown"};
}

base::Result<Json> Dispatcher::Vpn(const base::Context& ctx, const std::string& method,
                                   std::string_view raw_args) {
  if (method == kStatusMethod) return Snapshot(ctx);
  if (method == kConnectMethod) return Connect(ctx, raw_args);
  if (method == rpc::kDisconnectMethod || method == rpc::kDisconnectProfilesMethod) {
    return Disconnect(ctx, method, raw_args);
  }
  if (method == "readPingCache") {
    std::string cache;
    if (!deps_.store->Read(ctx, [&](const UserState& s) { cache = s.ping_cache; })) {
      return StorageFailed();
    }
    return Json(cache);
  }
  if (method == "writePingCache") {
    auto text = argString(raw_args);
    if (!text) return text.error();
    if (text->size() > kMaxPingCache) {
      return Error::User("invalid_request", messages::kPingCacheTooLarge);
    }
    auto changed = deps_.store->Change(ctx, [&](UserState& s) {
      s.ping_cache = std::move(*text);
      return base::Ok();
    });
    if (!changed) return StorageFailed();
    return Json(nullptr);
  }
  if (method == "networkIdentity") {
    NetworkFacts facts = Network();
    return Json(facts.identity.empty() ? "unknown" : facts.identity);
  }
  if (method == "networkTransport") {
    NetworkFacts facts = Network();
    return Json(facts.transport.empty() ? "unknown" : facts.transport);
  }
  if (method == "physicalNetworkContext") {
    NetworkFacts facts = Network();
    Json reply;
    reply["identity"] = facts.identity;
    reply["transport"] = facts.transport;
    return reply;
  }
  if (method == "configFingerprint") {
    auto text = argString(raw_args);
    if (!text) return text.error();
    if (text->empty() || text->size() > kMaxConfigText) {
      return Error::User("config_invalid", messages::kConfigUnreadable);
    }
    return Json(Sha256Hex(*text));
  }
  if (method == "configureAwg2Presence") {
    if (!deps_.configure_presence) return Unsupported();
    return deps_.configure_presence(ctx, method, raw_args);
  }
  return Unsupported();
}

base::Result<Json> Dispatcher::Connect(const base::Context& ctx, std::string_view raw_args) {
  auto args = argsMap(raw_args);
  if (!args) return args.error();
  auto sites = Sites(ctx, *deps_.store);
  if (!sites) return sites.error();
  reconnect_.Remember(*args);
  (*args)["siteRouting"] = ConnectSiteRouting(*sites);
  auto reply = deps_.vpn->Call(ctx, kVpnChannel, kConnectMethod, *args);
  if (deps_.refresh_presence) deps_.refresh_presence();
  return reply;
}

base::Result<Json> Dispatcher::Disconnect(const base::Context& ctx, const std::string& method,
                                          std::string_view raw_args) {
  auto args = ArgsValue(raw_args);
  if (!args) return Error::User("invalid_request", messages::kInvalidDisconnect);
  reconnect_.Forget();
  auto reply = deps_.vpn->Call(ctx, kVpnChannel, method, *args);
  if (deps_.refresh_presence) deps_.refresh_presence();
  return reply;
}

base::Result<Json> Dispatcher::Session(const base::Context& ctx, const std::string& method,
                                       std::string_view raw_args) {
  if (method == "read") {
    Json library(nullptr);
    if (!deps_.store->Read(ctx, [&](const UserState& s) {
          if (s.library) library = *s.library;
        })) {
      return Error::User("storage_read_failed", messages::kProfilesUnreadable);
    }
    return library;
  }
  if (method == "save") {
    auto text = argString(raw_args);
    if (!text) return text.error();
    if (text->size() > kMaxLibrary) {
      return Error::User("storage_failed", messages::kProfilesTooLarge);
    }
    if (!IsLibrary(*text)) return Error::User("storage_failed", messages::kProfilesBadFormat);
    auto changed = deps_.store->Change(ctx, [&](UserState& s) {
      s.library = std::move(*text);
      return base::Ok();
    });
    if (!changed) return Error::User("storage_failed", messages::kProfilesSaveFailed);
    return Json(nullptr);
  }
  if (method == "clear") {
    auto changed = deps_.store->Change(ctx, [](UserState& s) {
      s.library.reset();
      return base::Ok();
    });
    if (!changed) return StorageFailed();
    return Json(nullptr);
  }
  return Unsupported();
}

base::Result<Json> Dispatcher::Device(const base::Context& ctx, const std::string& method) {
  if (method != "id" && method != "info") return Unsupported();
  std::string id;
  if (!deps_.store->Read(ctx, [&](const UserState& s) { id = s.device_id; })) {
    return Error::User("device_identity_unavailable", messages::kDeviceIdUnreadable);
  }
  if (method == "id") return Json(id);
  std::string host = deps_.host_name ? deps_.host_name() : "";
  Json info;
  info["id"] = id;
  info["name"] = "Linux · " + host.substr(0, std::min(host.size(), kHostNameBytes));
  info["appVersion"] = base::kVersionName;
  return info;
}

base::Result<Json> Dispatcher::SiteRouting(const base::Context& ctx, const std::string& method,
                                           std::string_view raw_args) {
  auto status = [this](const base::Context& c) { return helperStatus(c); };
  if (method == "getSettings") return siteMap(ctx, *deps_.store, status);
  if (method == "saveSettings") {
    auto apply = [this](const Json& helper, const SiteSettings& sites) {
      return reconnect_.Start(helper, ConnectSiteRouting(sites));
    };
    return saveSites(ctx, *deps_.store, status, apply, raw_args);
  }
  if (method == "normalizeDomain") {
    auto args = argsMap(raw_args);
    if (!args) return args.error();
    std::string input;
    if (auto it = args->find("input"); it != args->end() && it->is_string()) {
      input = it->get<std::string>();
    }
    auto domain = NormalizeDomainInput(input);
    if (!domain) {
      return Error::User("site_routing_domain_invalid", messages::kDomainInput);
    }
    Json reply;
    reply["ascii"] = domain->ascii;
    reply["display"] = domain->display;
    return reply;
  }
  return Unsupported();
}

}  // namespace lumitrove::broker
