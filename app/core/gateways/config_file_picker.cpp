/*
 * Asks the host for a configuration file and turns its reply into a selection, nothing or an
 * error. Host errors are rethrown before the reply is looked at.
 */
#include "app/core/gateways/config_file_picker.h"

#include "app/core/gateways/channel_call.h"
#include "app/core/gateways/channel_value_readers.h"
#include "app/core/parsing/unicode_text.h"
#include "app/core/records/app_errors.h"
#include "rpc/wire_names.h"

namespace lumitrove::app {
namespace {

ui::Future<std::optional<ConfigFileSelection>> CallPick(ui::BinaryMessenger* messenger) {
  ui::Future<ChannelOutcome> call = CallChannel(messenger, rpc::kFilesChannel, "pickConfig", {});
  const ChannelOutcome outcome = co_await call;
  outcome.RethrowIfFailed();
  // Null means cancelled, so it must be caught before the missing content would count as an empty
  // file.
  if (outcome.value.is_null()) co_return std::nullopt;
  ConfigFileSelection selection{Trim(MemberText(outcome.value, "name").value_or("")),
                                MemberText(outcome.value, "content").value_or("")};
  // Blankness is only tested; the content itself is returned untrimmed.
  if (IsBlank(selection.content)) throw FormatError("Выбранный файл пуст");
  if (selection.name.empty()) selection.name = "VPN-профиль.conf";
  co_return selection;
}

}  // namespace

ui::Future<std::optional<ConfigFileSelection>> ConfigFilePicker::Pick() const {
  return CallPick(messenger_);
}

}  // namespace lumitrove::app
