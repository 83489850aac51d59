#pragma once

// The names every side of the system puts on the wire: the channels, the methods the services
// route on, the keys of a connect's arguments, and the keys and stages of the tunnel's status
// record. Header only, so that the application, which links none of the services' libraries,
// includes it as well. Each name is a character array, which becomes a std::string or a
// std::string_view without a cast.

#include <array>
#include <string_view>

namespace lumitrove::rpc {

// The method channels the desktop host registers, and its one event channel.
inline constexpr char kSessionChannel[] = "lumitrove/session";
inline constexpr char kDeviceChannel[] = "lumitrove/device";
inline constexpr char kVpnChannel[] = "lumitrove/vpn";
inline constexpr char kPingChannel[] = "lumitrove/ping";
inline constexpr char kServiceHttpChannel[] = "lumitrove/awg2-http";
inline constexpr char kSiteRoutingChannel[] = "lumitrove/site_routing";
inline constexpr char kRoutingChannel[] = "lumitrove/routing";
inline constexpr char kUpdateChannel[] = "lumitrove/update";
inline constexpr char kFilesChannel[] = "lumitrove/files";
inline constexpr char kLinksChannel[] = "lumitrove/links";
inline constexpr char kLinkEventsChannel[] = "lumitrove/links/events";

// In the order the desktop host registers them.
inline constexpr std::array<const char*, 10> kHostMethodChannels = {
    kSessionChannel,     kDeviceChannel,  kVpnChannel,    kPingChannel,  kServiceHttpChannel,
    kSiteRoutingChannel, kRoutingChannel, kUpdateChannel, kFilesChannel, kLinksChannel};

// Used only between the broker and the helper's root worker.
inline constexpr char kUpdateFetchChannel[] = "lumitrove/linux-update";

// The tunnel's methods on lumitrove/vpn, which the helper answers on a kept connection.
inline constexpr char kStatusMethod[] = "status";
inline constexpr char kConnectMethod[] = "connect";
inline constexpr char kDisconnectMethod[] = "disconnect";
inline constexpr char kDisconnectProfilesMethod[] = "disconnectProfiles";

// The rest of lumitrove/vpn, which the broker answers itself.
inline constexpr char kReadPingCacheMethod[] = "readPingCache";
inline constexpr char kWritePingCacheMethod[] = "writePingCache";
inline constexpr char kNetworkIdentityMethod[] = "networkIdentity";
inline constexpr char kNetworkTransportMethod[] = "networkTransport";
inline constexpr char kPhysicalNetworkContextMethod[] = "physicalNetworkContext";
inline constexpr char kConfigFingerprintMethod[] = "configFingerprint";
inline constexpr char kConfigurePresenceMethod[] = "configureAwg2Presence";

// Work that leaves outside the tunnel, one request per helper connection.
inline constexpr char kProbeLocationsMethod[] = "probeLocations";  // lumitrove/ping
inline constexpr char kCancelMethod[] = "cancel";                  // lumitrove/ping
inline constexpr char kServiceRequestMethod[] = "request";         // lumitrove/awg2-http
inline constexpr char kFetchManifestMethod[] = "fetchManifest";    // lumitrove/linux-update

// The keys of `connect`'s arguments. The application writes the first six; the broker adds the
// site settings, in place of any the application sent.
inline constexpr char kConnectProfileIdKey[] = "profileId";
inline constexpr char kConnectProfileNameKey[] = "profileName";
inline constexpr char kConnectProtocolKey[] = "protocol";
inline constexpr char kConnectRuntimeConfigKey[] = "runtimeConfigPayload";
inline constexpr char kConnectIsProbeKey[] = "isProbe";
inline constexpr char kConnectRequestIdKey[] = "requestId";
inline constexpr char kConnectSiteRoutingKey[] = "siteRouting";

// The keys of the site settings: inside siteRouting, and on lumitrove/site_routing.
inline constexpr char kSitesEnabledKey[] = "enabled";
inline constexpr char kSitesBypassRussianDomainsKey[] = "bypassRussianDomains";
inline constexpr char kSitesExcludedDomainsKey[] = "excludedDomains";

// The keys of the runtime configuration, the JSON object whose text is runtimeConfigPayload (a
// profile keeps the same text as its settingsPayload).
inline constexpr char kRuntimeSettingsKey[] = "settings";
inline constexpr char kRuntimeAddressesKey[] = "addresses";
inline constexpr char kRuntimeRoutesKey[] = "routes";
inline constexpr char kRuntimeDnsServersKey[] = "dnsServers";
inline constexpr char kRuntimeMtuKey[] = "mtu";

// The keys of the tunnel's status record. The helper writes the first eleven; the last three
// are read by the application only.
inline constexpr char kStatusStageKey[] = "stage";
inline constexpr char kStatusDetailKey[] = "detail";
inline constexpr char kStatusConfirmedKey[] = "confirmed";
inline constexpr char kStatusRxBytesKey[] = "rxBytes";
inline constexpr char kStatusTxBytesKey[] = "txBytes";
inline constexpr char kStatusLastHandshakeKey[] = "lastHandshakeAtMillis";
inline constexpr char kStatusProfileIdKey[] = "profileId";
inline constexpr char kStatusRequestIdKey[] = "requestId";
inline constexpr char kStatusIsProbeKey[] = "isProbe";
inline constexpr char kStatusNetworkIdentityKey[] = "networkIdentity";
inline constexpr char kStatusNetworkTransportKey[] = "networkTransport";
inline constexpr char kStatusProbeLatencyKey[] = "probeLatencyMs";
inline constexpr char kStatusProbeMeasuredAtKey[] = "probeMeasuredAtMillis";
inline constexpr char kStatusDiagnosticsKey[] = "diagnostics";

// The stages by name. The helper writes the first five.
inline constexpr char kDisconnectedStage[] = "disconnected";
inline constexpr char kPreparingStage[] = "preparing";
inline constexpr char kConnectingStage[] = "connecting";
inline constexpr char kConnectedStage[] = "connected";
inline constexpr char kErrorStage[] = "error";
inline constexpr char kBootstrapStage[] = "bootstrap";
inline constexpr char kRoutingStage[] = "routing";
inline constexpr char kReadyStage[] = "ready";
inline constexpr char kDisconnectingStage[] = "disconnecting";

// The stages the application knows (it reads any other as disconnected), in the order of its
// own stage enumeration.
inline constexpr std::array<std::string_view, 9> kStageNames = {
    kDisconnectedStage, kPreparingStage,     kBootstrapStage, kRoutingStage,   kReadyStage,
    kConnectedStage,    kDisconnectingStage, kErrorStage,     kConnectingStage};

// The detail of a tunnel that is down, and of the status the broker answers when it cannot ask
// the helper.
inline constexpr char kDisconnectedDetail[] = "Отключено";

}  // namespace lumitrove::rpc
