/*
 * Writes and reads the tunnel's status as a JSON object, with the stage carried by name. Writing
 * puts out the six basic keys first and then the optional ones that are set. Reading goes key by
 * key through ReadIfWellTyped, so a bad value costs only its own field, and the stage name is
 * turned back into a Stage last.
 */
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
  // Reads into a temporary, so a value that fails partway cannot disturb out. The failure is
  // dropped and not passed to the reader: rxBytes of -1 leaves 0 and the decode still succeeds.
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
  // Gives a usable name even to a Stage value outside the enumerators.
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
      .Field(kStatusRxBytesKey, s.rx_bytes)
      .Field(kStatusTxBytesKey, s.tx_bytes)
      .Field(kStatusLastHandshakeKey, s.last_handshake_at_millis);
  if (s.profile_id) o.Field(kStatusProfileIdKey, *s.profile_id);
  if (s.request_id) o.Field(kStatusRequestIdKey, *s.request_id);
  // Tests whether the value is present, not whether it is true: a known false is written as false.
  if (s.is_probe) o.Field(kStatusIsProbeKey, *s.is_probe);
  if (s.network_identity) o.Field(kStatusNetworkIdentityKey, *s.network_identity);
  if (s.network_transport) o.Field(kStatusNetworkTransportKey, *s.network_transport);
  if (s.diagnostics) o.Field(kStatusDiagnosticsKey, *s.diagnostics);
}

void ReadJson(ObjectReader& r, StatusRecord& s) {
  // Optional, to tell a stage that is absent or mistyped, which keeps the record's default, from a
  // name that is present but unknown, which becomes kError.
  std::optional<std::string> stage;
  ReadIfWellTyped(r, kStatusStageKey, stage);
  ReadIfWellTyped(r, kStatusDetailKey, s.detail);
  ReadIfWellTyped(r, kStatusConfirmedKey, s.confirmed);
  ReadIfWellTyped(r, kStatusRxBytesKey, s.rx_bytes);
  ReadIfWellTyped(r, kStatusTxBytesKey, s.tx_bytes);
  ReadIfWellTyped(r, kStatusLastHandshakeKey, s.last_handshake_at_millis);
  ReadIfWellTyped(r, kStatusProfileIdKey, s.profile_id);
  ReadIfWellTyped(r, kStatusRequestIdKey, s.request_id);
  ReadIfWellTyped(r, kStatusIsProbeKey, s.is_probe);
  ReadIfWellTyped(r, kStatusNetworkIdentityKey, s.network_identity);
  ReadIfWellTyped(r, kStatusNetworkTransportKey, s.network_transport);
  if (!stage) return;
  s.stage = Stage::kError;
  // Names are compared exactly, so "Connected" stays kError. A new stage must be added to this
  // list as well as to StageName, or it will be written by name and read back as kError.
  for (Stage known : {Stage::kDisconnected, Stage::kPreparing, Stage::kConnecting,
                      Stage::kConnected, Stage::kError}) {
    if (*stage == StageName(known)) s.stage = known;
  }
}

}  // namespace lumitrove::rpc::helper
