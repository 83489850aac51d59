#pragma once

// The helper's protocol, shared by the helper, its clients (the broker, the root worker) and the
// test stand-ins: where it listens, which of its methods a root worker runs, and the records the
// two ends exchange (a connect's arguments in connect_args.h). The channel and method names are
// wire_names.h, the frames and the request, response and error records frame.h and records.h; the
// helper's side of writing them is helper_wire.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "rpc/connect_args.h"
#include "rpc/json.h"
#include "rpc/wire_names.h"

namespace lumitrove::rpc::helper {

inline constexpr char kSocketPath[] = "/run/lumitrove/helper.sock";

// Whether the pair is run by a root worker outside the tunnel.
constexpr bool IsPhysicalMethod(std::string_view channel, std::string_view method) {
  return (channel == kServiceHttpChannel && method == kServiceRequestMethod) ||
         (channel == kPingChannel &&
          (method == kProbeLocationsMethod || method == kCancelMethod)) ||
         (channel == kUpdateFetchChannel && method == kFetchManifestMethod);
}

// The result of the frame with id 0 that an admitted connection opens with.
struct Hello {
  bool authenticated = false;
  std::uint32_t uid = 0;
};
void WriteJson(ObjectWriter& o, const Hello& h);
void ReadJson(ObjectReader& r, Hello& h);

// The arguments of `disconnect` (absent or null act as an empty requestId): a non-empty id acts
// only when it names the latest connect.
struct DisconnectArgs {
  std::string request_id;
};
void WriteJson(ObjectWriter& o, const DisconnectArgs& a);
void ReadJson(ObjectReader& r, DisconnectArgs& a);

// The answer of a root worker to a service request and to `fetchManifest`: the service's
// status code and the body it sent. The broker reads the body's kind itself, so it stays raw.
struct ServiceReply {
  std::optional<std::int64_t> status_code;
  RawJson body;
};
void ReadJson(ObjectReader& r, ServiceReply& s);

// The arguments of `disconnectProfiles`: the ids of the profiles just removed.
using RemovedProfiles = std::vector<std::string>;

// The probe a `lumitrove/ping` request names; the rest of its arguments is the worker's.
struct ProbeRef {
  std::string request_id;
};
void ReadJson(ObjectReader& r, ProbeRef& p);

// The answer to `lumitrove/ping` `cancel`.
struct CancelReply {
  bool cancelled = false;
};
void WriteJson(ObjectWriter& o, const CancelReply& r);

}  // namespace lumitrove::rpc::helper
