#include "rpc/tunnel_status.h"

#include <ostream>

#include "rpc/wire_names.h"

namespace lumitrove::rpc::helper {
namespace {

// A key of another type reads as absent, as everywhere the status is read: one odd field does
// not cost the others.
template <typename T>
void ReadIfWellTyped(const ObjectReader& r, std::string_view key, T& out) {
  const std::optional<std::string_view> raw = r.Find(key);
  if (!raw || detail::IsNull(*raw)) return;
  T value{};
  if (ReadValue(*raw, value).ok()) out = std::move(value);
}

}  // namespace

std::string_view StageName(Stage stage) {
  switch (stage) {
    case Stage::kDisconnected:
      return kDisconnectedStage;
    case Stage::kPreparing:
      return kPreparingStage;
    case Stage::kConnecting:
      return kConnectingStage;
    case Stage::kConnected:
      return kConnectedStage;
    case Stage::kError:
      return kErrorStage;
  }
  return kErrorStage;
}

std::ostream& operator<<(std::ostream& out, Stage stage) { return out << StageName(stage); }

StatusRecord StatusRecord::Reset() {
  StatusRecord s;
  s.stage = Stage::kDisconnected;
  s.detail = kDisconnectedDetail;
  return s;
}

void WriteJson(ObjectWriter& o, const StatusRecord& s) {
  o.Field(kStatusStageKey, StageName(s.stage))
      .Field(kStatusDetailKey, s.detail)
      .Field(kStatusConfirmedKey, s.confirmed)
      .Field(kStatusRxBytesKey, s.rxBytes)
      .Field(kStatusTxBytesKey, s.txBytes)
      .Field(kStatusLastHandshakeKey, s.lastHandshakeAtMillis);
  if (s.profileId) o.Field(kStatusProfileIdKey, *s.profileId);
  if (s.requestId) o.Field(kStatusRequestIdKey, *s.requestId);
  if (s.isProbe) o.Field(kStatusIsProbeKey, *s.isProbe);
  if (s.networkIdentity) o.Field(kStatusNetworkIdentityKey, *s.networkIdentity);
  if (s.networkTransport) o.Field(kStatusNetworkTransportKey, *s.networkTransport);
  if (s.diagnostics) o.Field(kStatusDiagnosticsKey, *s.diagnostics);
}

void ReadJson(ObjectReader& r, StatusRecord& s) {
  std::optional<std::string> stage;
  ReadIfWellTyped(r, kStatusStageKey, stage);
  ReadIfWellTyped(r, kStatusDetailKey, s.detail);
  ReadIfWellTyped(r, kStatusConfirmedKey, s.confirmed);
  ReadIfWellTyped(r, kStatusRxBytesKey, s.rxBytes);
  ReadIfWellTyped(r, kStatusTxBytesKey, s.txBytes);
  ReadIfWellTyped(r, kStatusLastHandshakeKey, s.lastHandshakeAtMillis);
  ReadIfWellTyped(r, kStatusProfileIdKey, s.profileId);
  ReadIfWellTyped(r, kStatusRequestIdKey, s.requestId);
  ReadIfWellTyped(r, kStatusIsProbeKey, s.isProbe);
  ReadIfWellTyped(r, kStatusNetworkIdentityKey, s.networkIdentity);
  ReadIfWellTyped(r, kStatusNetworkTransportKey, s.networkTransport);
  if (!stage) return;
  s.stage = Stage::kError;
  for (Stage known : {Stage::kDisconnected, Stage::kPreparing, Stage::kConnecting,
                      Stage::kConnected, Stage::kError}) {
    if (*stage == StageName(known)) s.stage = known;
  }
}

}  // namespace lumitrove::rpc::helper
