/*
 * Routes each application request by channel and then by method to the user store, the helper or a
 * hook in the dependencies, and returns JSON text or a user error. Connecting and disconnecting
 * also update the reconnect state, which saving site settings later uses to apply new settings to
 * the tunnel. The store, vpn and physical_request dependencies are used without a check and must
 * be set; the other hooks may be left unset.
 */
#include "broker/dispatch.h"

#include "base/text.h"
#include "base/version.h"
#include "broker/messages.h"
#include "broker/site_settings.h"
#include "net/digest.h"
#include "rpc/helper_protocol.h"
#include "rpc/tunnel_status.h"

namespace lumitrove::broker {
namespace {

using base::Error;

using rpc::kConnectMethod;
using rpc::kStatusMethod;
using rpc::kVpnChannel;

// The limits count bytes, not characters, and a text of exactly the limit is still accepted:
// 1048576 bytes of ping cache are stored, 1048577 are refused.
constexpr size_t kMaxPingCache = 1024 * 1024;
constexpr size_t kMaxConfigText = 512 * 1024;
constexpr size_t kMaxLibrary = 8 * 1024 * 1024;
constexpr size_t kHostNameBytes = 110;

Error Unsupported() { return Error::User("unsupported", messages::kUnsupported); }
Error StorageFailed() { return Error::User("storage_failed", messages::kStorageFailed); }

// The keys of a stored library that say what it is.
struct LibraryHead {
  std::optional<std::string> format;
  std::optional<double> version;
};
void ReadJson(rpc::ObjectReader& r, LibraryHead& h) {
  r.Optional("format", h.format).Optional("version", h.version);
}

// The library format the application writes; anything else is refused before it is stored.
bool IsLibrary(const std::string& text) {
  // An empty optional equals no value, so a library lacking either key is refused like one with
  // the wrong value. The version is read as a double, so 2 and 2.0 both match and 2.1 does not.
  auto head = rpc::Decode<LibraryHead>(text);
  return head && head->format == "lumitrove-client-library" && head->version == 2.0;
}

struct NetworkContextReply {
  std::string identity;
  std::string transport;
};
void WriteJson(rpc::ObjectWriter& o, const NetworkContextReply& r) {
  o.Field("identity", r.identity).Field("transport", r.transport);
}

struct DeviceInfo {
  std::string id;
  std::string name;
  std::string app_version;
};
void WriteJson(rpc::ObjectWriter& o, const DeviceInfo& d) {
  o.Field("id", d.id).Field("name", d.name).Field("appVersion", d.app_version);
}

struct DomainReply {
  std::string ascii;
  std::string display;
};
void WriteJson(rpc::ObjectWriter& o, const DomainReply& d) {
  o.Field("ascii", d.ascii).Field("display", d.display);
}

struct DomainArgs {
  // Kept raw so that an input of another JSON kind does not fail the decoding; TextOrEmpty later
  // turns it into the empty text.
  rpc::RawJson input;
};
void ReadJson(rpc::ObjectReader& r, DomainArgs& a) { r.Optional("input", a.input); }

// The connect arguments as the application sent them, with the stored site settings.
base::Result<rpc::RawJson> ConnectWithSites(const rpc::RawJson& args, const SiteSettings& sites) {
  return rpc::helper::WithSiteRouting(args, {.enabled = sites.enabled,
                                             .bypass_russian_domains = sites.bypass_russian_domains,
                                             .excluded_domains = sites.excluded_domains});
}

}  // namespace

rpc::RawJson StatusFallback() {
  // Only a raw value or a non-finite number can fail to encode; the record holds neither.
  return rpc::RawJson{std::move(rpc::Encode(rpc::helper::StatusRecord::Reset())).value()};
}

// reconnect_ is built from the members of deps_, not from the moved-from parameter, so deps_ must
// stay declared before reconnect_ in the class.
Dispatcher::Dispatcher(DispatchDeps deps)
    : deps_(std::move(deps)), reconnect_(*deps_.vpn, deps_.refresh_presence) {}

base::Result<rpc::RawJson> Dispatcher::Handle(const base::Context& ctx, const std::string& channel,
                                              const std::string& method,
                                              std::string_view raw_args) {
  if (channel == kVpnChannel) return Vpn(ctx, method, raw_args);
  if (channel == rpc::kSessionChannel) return Session(ctx, method, raw_args);
  if (channel == rpc::kDeviceChannel) return Device(ctx, method);
  if (channel == rpc::kSiteRoutingChannel) return SiteRouting(ctx, method, raw_args);
  if (channel == rpc::kPingChannel) {
    // The method is checked here because physical_request would otherwise receive whatever name
    // the application sent. The ping arguments then pass on unread, whereas the service HTTP
    // channel below also insists on an object.
    if (!rpc::helper::IsPhysicalMethod(channel, method)) return Unsupported();
    return deps_.physical_request(ctx, channel, method, rpc::RawJson{std::string(raw_args)});
  }
  if (channel == rpc::kServiceHttpChannel) {
    if (!rpc::helper::IsPhysicalMethod(channel, method)) return Unsupported();
    auto args = ArgsMap(raw_args);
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

rpc::RawJson StatusSnapshot(VpnCaller& vpn, const base::Context& ctx) {
  auto reply = vpn.Call(ctx, kVpnChannel, kStatusMethod, NullReply());
  // A failed call, a null reply and a reply whose kind cannot be told all end in the fallback
  // record; any other kind is passed on untouched, even when it is not an object.
  if (!reply || rpc::KindOf(reply->text).value_or(rpc::JsonKind::kNull) == rpc::JsonKind::kNull) {
    return StatusFallback();
  }
  return *reply;
}

rpc::RawJson Dispatcher::Snapshot(const base::Context& ctx) {
  return StatusSnapshot(*deps_.vpn, ctx);
}

// The flag tells only that the call succeeded. A null reply therefore gives an empty object with
// true, where StatusSnapshot would give the fallback record.
std::pair<rpc::RawJson, bool> Dispatcher::HelperStatus(const base::Context& ctx) {
  auto reply = deps_.vpn->Call(ctx, kVpnChannel, kStatusMethod, NullReply());
  if (!reply) return {StatusFallback(), false};
  return {StatusMap(*reply), true};
}

// An unset lookup and a failed one look the same to callers: an empty identity with the transport
// "unknown".
NetworkFacts Dispatcher::Network() const {
  if (deps_.network) {
    if (auto facts = deps_.network(); facts) return *facts;
  }
  return NetworkFacts{"", "unknown"};
}

base::Result<rpc::RawJson> Dispatcher::Vpn(const base::Context& ctx, const std::string& method,
                                           std::string_view raw_args) {
  if (method == kStatusMethod) return Snapshot(ctx);
  if (method == kConnectMethod) return Connect(ctx, raw_args);
  if (method == rpc::kDisconnectMethod || method == rpc::kDisconnectProfilesMethod) {
    return Disconnect(ctx, method, raw_args);
  }
  if (method == rpc::kReadPingCacheMethod) {
    std::string cache;
    if (!deps_.store->Read(ctx, [&](const UserState& s) { cache = s.ping_cache; })) {
      return StorageFailed();
    }
    return JsonReply(cache);
  }
  if (method == rpc::kWritePingCacheMethod) {
    auto text = ArgString(raw_args);
    if (!text) return text.error();
    // Checked before the store is touched, so an oversized text leaves the earlier cache in place.
    if (text->size() > kMaxPingCache) {
      return Error::User("invalid_request", messages::kPingCacheTooLarge);
    }
    auto changed = deps_.store->Change(ctx, [&](UserState& s) {
      // The text is moved into the state, so this callback can supply it just once.
      s.ping_cache = std::move(*text);
      return base::Ok();
    });
    if (!changed) return StorageFailed();
    return NullReply();
  }
  if (method == rpc::kNetworkIdentityMethod) {
    NetworkFacts facts = Network();
    // The single-value methods replace an empty text with "unknown", but the combined context
    // below does not. Without a lookup this answers "unknown", while the context carries an empty
    // identity.
    return JsonReply(facts.identity.empty() ? "unknown" : facts.identity);
  }
  if (method == rpc::kNetworkTransportMethod) {
    NetworkFacts facts = Network();
    return JsonReply(facts.transport.empty() ? "unknown" : facts.transport);
  }
  if (method == rpc::kPhysicalNetworkContextMethod) {
    NetworkFacts facts = Network();
    return JsonReply(NetworkContextReply{facts.identity, facts.transport});
  }
  if (method == rpc::kConfigFingerprintMethod) {
    auto text = ArgString(raw_args);
    if (!text) return text.error();
    // ArgString turns null into the empty text, so null is refused here as well. The digest covers
    // the decoded text, not its quoted JSON form.
    if (text->empty() || text->size() > kMaxConfigText) {
      return Error::User("config_invalid", messages::kConfigUnreadable);
    }
    return JsonReply(net::Sha256Hex(*text));
  }
  if (method == rpc::kConfigurePresenceMethod) {
    if (!deps_.configure_presence) return Unsupported();
    return deps_.configure_presence(ctx, method, raw_args);
  }
  return Unsupported();
}

// Everything that can refuse the request locally runs before Remember, so bad arguments or
// unreadable settings leave the previously remembered connection as it was.
base::Result<rpc::RawJson> Dispatcher::Connect(const base::Context& ctx,
                                               std::string_view raw_args) {
  auto args = ArgsMap(raw_args);
  if (!args) return args.error();
  auto sites = Sites(ctx, *deps_.store);
  if (!sites) return sites.error();
  auto with_sites = ConnectWithSites(*args, *sites);
  if (!with_sites) return with_sites.error();
  // The arguments are remembered without the site settings, because a reconnect merges in the
  // settings of its own time. They stay remembered even if the helper call below fails.
  reconnect_.Remember(*args);
  auto reply = deps_.vpn->Call(ctx, kVpnChannel, kConnectMethod, *with_sites);
  // Runs whether or not the call succeeded, since a failed connect may also have changed the
  // tunnel.
  if (deps_.refresh_presence) deps_.refresh_presence();
  return reply;
}

base::Result<rpc::RawJson> Dispatcher::Disconnect(const base::Context& ctx,
                                                  const std::string& method,
                                                  std::string_view raw_args) {
  // Forgotten before the helper is asked, and not restored if that call fails, so the old
  // arguments are gone by the time the disconnect is sent.
  reconnect_.Forget();
  auto reply = deps_.vpn->Call(ctx, kVpnChannel, method, rpc::RawJson{std::string(raw_args)});
  if (deps_.refresh_presence) deps_.refresh_presence();
  return reply;
}

base::Result<rpc::RawJson> Dispatcher::Session(const base::Context& ctx, const std::string& method,
                                               std::string_view raw_args) {
  if (method == "read") {
    // Stays optional up to the reply, so a missing library is not mistaken for an empty text.
    std::optional<std::string> library;
    if (!deps_.store->Read(ctx, [&](const UserState& s) { library = s.library; })) {
      return Error::User("storage_read_failed", messages::kProfilesUnreadable);
    }
    return JsonReply(library);
  }
  if (method == "save") {
    auto text = ArgString(raw_args);
    if (!text) return text.error();
    // The size is tested before IsLibrary, so an oversized text is never parsed a second time.
    if (text->size() > kMaxLibrary) {
      return Error::User("storage_failed", messages::kProfilesTooLarge);
    }
    if (!IsLibrary(*text)) return Error::User("storage_failed", messages::kProfilesBadFormat);
    auto changed = deps_.store->Change(ctx, [&](UserState& s) {
      s.library = std::move(*text);
      return base::Ok();
    });
    if (!changed) return Error::User("storage_failed", messages::kProfilesSaveFailed);
    return NullReply();
  }
  if (method == "clear") {
    auto changed = deps_.store->Change(ctx, [](UserState& s) {
      // Only the library goes; the ping cache and the device id in the same state remain.
      s.library.reset();
      return base::Ok();
    });
    if (!changed) return StorageFailed();
    return NullReply();
  }
  return Unsupported();
}

base::Result<rpc::RawJson> Dispatcher::Device(const base::Context& ctx, const std::string& method) {
  // Unknown methods are turned away before the store is read, so they answer unsupported even when
  // the store cannot be read.
  if (method != "id" && method != "info") return Unsupported();
  std::string id;
  if (!deps_.store->Read(ctx, [&](const UserState& s) { id = s.device_id; })) {
    return Error::User("device_identity_unavailable", messages::kDeviceIdUnreadable);
  }
  if (method == "id") return JsonReply(id);
  std::string host = deps_.host_name ? deps_.host_name() : "";
  // Only the host name is cut: one of 130 bytes keeps its first 110, and the 9-byte prefix comes
  // on top, giving 119 bytes.
  return JsonReply(DeviceInfo{id,
                              "Linux · " + host.substr(0, std::min(host.size(), kHostNameBytes)),
                              std::string(base::kVersionName)});
}

base::Result<rpc::RawJson> Dispatcher::SiteRouting(const base::Context& ctx,
                                                   const std::string& method,
                                                   std::string_view raw_args) {
  // The site settings code receives the helper's status and the reconnect as callbacks, so it
  // needs neither the dispatcher nor its private members. Both capture this and must not outlive
  // the dispatcher.
  auto status = [this](const base::Context& c) { return HelperStatus(c); };
  if (method == "getSettings") return SiteMap(ctx, *deps_.store, status);
  if (method == "saveSettings") {
    auto apply = [this](const rpc::RawJson& helper, const SiteSettings& sites) {
      // The inner callback merges the new settings into the arguments that reconnect_ hands it, by
      // the same path as a normal connect. It holds sites by reference, so it is valid only while
      // the settings passed to apply exist.
      return reconnect_.Start(
          helper, [&sites](const rpc::RawJson& args) { return ConnectWithSites(args, sites); });
    };
    return SaveSites(ctx, *deps_.store, status, apply, raw_args);
  }
  if (method == "normalizeDomain") {
    auto args = ArgsMap(raw_args);
    if (!args) return args.error();
    auto read = rpc::Decode<DomainArgs>(args->text);
    // Undecodable arguments and a non-string input both reach the normaliser as empty text, so its
    // verdict decides the reply.
    auto domain = NormalizeDomainInput(read ? TextOrEmpty(read->input) : "");
    if (!domain) {
      return Error::User("site_routing_domain_invalid", messages::kDomainInput);
    }
    return JsonReply(DomainReply{domain->ascii, domain->display});
  }
  return Unsupported();
}

}  // namespace lumitrove::broker
