/*
 * Sorts raw argument and status text by its JSON kind before handlers use it. Request arguments of
 * the wrong kind become a user error, while values that merely inform a reply fall back to an
 * empty text or object.
 */
#include "broker/args.h"

#include <optional>

#include "broker/messages.h"

namespace lumitrove::broker {

rpc::RawJson NullReply() { return rpc::RawJson{"null"}; }

base::Result<rpc::RawJson> ArgsMap(std::string_view raw) {
  if (raw.empty() || raw == "null") return rpc::RawJson{"{}"};
  if (rpc::KindOf(raw) != rpc::JsonKind::kObject) {
    return base::Error::User("invalid_request", messages::kInvalidArgs);
  }
  return rpc::RawJson{std::string(raw)};
}

base::Result<std::string> ArgString(std::string_view raw) {
  // Decoding into an optional lets null succeed as an empty value, so null ends as "" and not as
  // an error.
  auto text = rpc::Decode<std::optional<std::string>>(raw);
  if (!text) return base::Error::User("invalid_request", messages::kInvalidText);
  return std::move(*text).value_or("");
}

std::string TextOrEmpty(const rpc::RawJson& value) {
  std::string text;
  if (rpc::KindOf(value.text) != rpc::JsonKind::kString || !rpc::ReadValue(value.text, text)) {
    return "";
  }
  return text;
}

rpc::RawJson StatusMap(const rpc::RawJson& value) {
  return rpc::KindOf(value.text) == rpc::JsonKind::kObject ? value : rpc::RawJson{"{}"};
}

}  // namespace lumitrove::broker
