#include "broker/args.h"
#include "broker/messages.h"

namespace lumitrove::broker {

std::optional<Json> ArgsValue(std::string_view raw) {
  if (raw.empty()) return Json(nullptr);
  Json value = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

base::Result<Json> argsMap(std::string_view raw) {
  if (raw.empty() || raw == "null") return Json::object();
  Json value = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return base::Error::User("invalid_request", messages::kInvalidArgs);
  return value;
}

base::Result<std::string> argString(std::string_view raw) {
  Json value = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (value.is_null()) return std::string();
  if (!value.is_string()) {
    return base::Error::User("invalid_request", messages::kInvalidText);
  }
  return value.get<std::string>();
}

Json statusMap(const Json& value) { return value.is_object() ? value : Json::object(); }

base::Result<rpc::helper::StatusRecord> DecodeStatus(const Json& value) {
  return rpc::Decode<rpc::helper::StatusRecord>(
      value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace lumitrove::broker
