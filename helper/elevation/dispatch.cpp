#include "helper/elevation/dispatch.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "helper/tunnel/messages.h"
#include "rpc/helper_protocol.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using rpc::RawJson;

namespace {

constexpr size_t kMaxRemovedProfiles = 4096;
constexpr size_t kMaxProfileIdBytes = 256;

Error InvalidDisconnect() {
  return Error::User("invalid_request", tunnel::messages::kInvalidDisconnectArgs);
}

// The ids of the profiles the application has just removed, within the helper's limits.
std::optional<rpc::helper::RemovedProfiles> ReadRemovedProfiles(const RawJson& args) {
  Result<rpc::helper::RemovedProfiles> ids = rpc::Decode<rpc::helper::RemovedProfiles>(args.text);
  if (!ids || ids->size() > kMaxRemovedProfiles) return std::nullopt;
  for (const std::string& id : *ids) {
    if (id.size() > kMaxProfileIdBytes) return std::nullopt;
  }
  return std::move(*ids);
}

struct TunnelOfStatus {
  std::string profile_id;
  std::string request_id;
};

void ReadJson(rpc::ObjectReader& r, TunnelOfStatus& t) {
  r.Optional("profileId", t.profile_id).Optional("requestId", t.request_id);
}

// Brings the tunnel down when it belongs to one of the removed profiles; the reply is the
// status record either way. The disconnect names the tunnel's own connect, so a connect
// that superseded it meanwhile stays up (and the reply says so with confirmed false).
Result<RawJson> DisconnectProfiles(const base::Context& ctx, Manager& manager,
                                   const RawJson& args) {
  std::optional<rpc::helper::RemovedProfiles> removed = ReadRemovedProfiles(args);
  if (!removed) return InvalidDisconnect();
  RawJson status = manager.Status();
  Result<TunnelOfStatus> tunnel = rpc::Decode<TunnelOfStatus>(status.text);
  if (!tunnel || tunnel->profile_id.empty() ||
      std::find(removed->begin(), removed->end(), tunnel->profile_id) == removed->end()) {
    return status;
  }
  Result<std::string> disconnect = rpc::Encode(rpc::helper::DisconnectArgs{tunnel->request_id});
  if (!disconnect) return disconnect.error();
  return manager.Disconnect(ctx, RawJson{std::move(*disconnect)});
}

}  // namespace

Result<RawJson> Dispatch(const base::Context& ctx, Manager& manager, std::string_view channel,
                         std::string_view method, const RawJson& args) {
  if (channel == rpc::kVpnChannel) {
    if (method == rpc::kStatusMethod) return manager.Status();
    if (method == rpc::kConnectMethod) return manager.Connect(ctx, args);
    if (method == rpc::kDisconnectMethod) return manager.Disconnect(ctx, args);
    if (method == rpc::kDisconnectProfilesMethod) return DisconnectProfiles(ctx, manager, args);
  }
  return Error::User("unsupported", tunnel::messages::kUnsupported);
}

}  // namespace lumitrove::elevation
