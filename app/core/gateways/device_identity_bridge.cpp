/*
 * Reads the installation's identity from the device channel, trims its members and checks the id
 * before handing it on. Failures leave as Awg2ApiException, so callers deal with one type.
 */
#include "app/core/gateways/device_identity_bridge.h"

#include "app/core/gateways/channel_call.h"
#include "app/core/gateways/channel_value_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/subscription/awg2_api_exception.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

ui::Future<DeviceIdentity> CallRead(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = CallChannel(messenger, rpc::kDeviceChannel, "info", {});
  const ChannelOutcome outcome = co_await call;
  if (!outcome.ok()) {
    // Rethrown here only to sort by type: an Awg2ApiException passes with its own code, anything
    // else is replaced.
    try {
      outcome.RethrowIfFailed();
    } catch (const Awg2ApiException&) {
      throw;
    } catch (...) {
      throw Awg2ApiException("device_identity_unavailable", 0);
    }
  }
  // A reply that is not a map reads as an empty one.
  const ui::Value& reply = outcome.value;
  DeviceIdentity identity{Trim(MemberText(reply, "id").value_or("")),
                          Trim(MemberText(reply, "name").value_or("")),
                          Trim(MemberText(reply, "appVersion").value_or(""))};
  // Counts code points of the trimmed id, not bytes, so 15 two-byte letters are still too short. A
  // missing id counts as 0.
  if (CodePointCount(identity.id) < 16) throw Awg2ApiException("device_identity_unavailable", 0);
  if (identity.name.empty()) identity.name = "Linux";
  co_return identity;
}

}  // namespace

ui::Future<DeviceIdentity> DeviceIdentityBridge::Read() const { return CallRead(messenger_); }

}  // namespace lumitrove::app
