/*
 * Translates between the raw JSON of the session interface and the typed calls of one user's
 * tunnel manager. Connect and Disconnect first settle what null or malformed arguments mean, then
 * call the tunnel and encode the status record it returns. The factory at the end pairs a new
 * adapter with a new tunnel manager on each call.
 */
#include "helper/elevation/manager_adapter.h"

#include "helper/tunnel/connect_args.h"
#include "helper/tunnel/messages.h"
#include "rpc/helper_protocol.h"

namespace lumitrove::elevation {

using base::Error;
using base::Result;
using rpc::RawJson;

namespace {

bool IsNull(const RawJson& raw) { return rpc::KindOf(raw.text) == rpc::JsonKind::kNull; }

Result<RawJson> Encoded(const tunnel::StatusRecord& record) {
  Result<std::string> text = rpc::Encode(record);
  if (!text) return text.error().Wrap("encode status record");
  return RawJson{std::move(*text)};
}

}  // namespace

base::Status ManagerAdapter::Close() {
  tunnel_->Close();
  return base::Ok();
}

Result<RawJson> ManagerAdapter::Connect(const base::Context& ctx, const RawJson& args) {
  // null decodes as a record with every field empty, which the manager then refuses itself.
  Result<tunnel::ConnectArgs> decoded =
      IsNull(args) ? tunnel::ConnectArgs{} : tunnel::DecodeConnectArgs(args.text);
  if (!decoded) return tunnel::InvalidConnectArgs();
  Result<tunnel::StatusRecord> status = tunnel_->Connect(ctx, *decoded);
  if (!status) return status.error();
  return Encoded(*status);
}

Result<RawJson> ManagerAdapter::Disconnect(const base::Context&, const RawJson& args) {
  std::string request_id;
  // Absent and null arguments reach the tunnel as an empty request_id, which names no particular
  // connect.
  if (!args.empty() && !IsNull(args)) {
    Result<rpc::helper::DisconnectArgs> decoded =
        rpc::Decode<rpc::helper::DisconnectArgs>(args.text);
    if (!decoded) return Error::User("invalid_request", tunnel::messages::kInvalidDisconnectArgs);
    request_id = std::move(decoded->request_id);
  }
  return Encoded(tunnel_->Disconnect(request_id));
}

// The interface has no way to return an error here, so a record that fails to encode becomes an
// empty RawJson.
RawJson ManagerAdapter::Status() {
  Result<RawJson> status = Encoded(tunnel_->Status());
  return status ? std::move(*status) : RawJson{};
}

NewManagerFunc NewTunnelManagers(tunnel::ManagerOptions options) {
  // The options are captured by value, so the returned function can outlive the argument.
  return [options](const std::string& state_dir, uint32_t uid) -> std::unique_ptr<Manager> {
    return std::make_unique<ManagerAdapter>(
        std::make_unique<tunnel::Manager>(state_dir, uid, options));
  };
}

}  // namespace lumitrove::elevation
