#pragma once

// The arguments of the application's requests as the broker reads them, and its replies as it
// writes them: raw JSON text throughout, read and written by the JSON wire rules (rpc/json.h).
// What the broker only relays to the helper stays the text it came as.

#include <string>
#include <string_view>

#include "base/result.h"
#include "rpc/json.h"

namespace lumitrove::broker {

// Empty args or exactly "null" give an empty object; otherwise the args must be a JSON object,
// else invalid_request "Недопустимые параметры".
base::Result<rpc::RawJson> ArgsMap(std::string_view raw);

// The args must be a JSON string (null gives the empty text), else invalid_request
// "Недопустимый текст запроса".
base::Result<std::string> ArgString(std::string_view raw);

// The text of a JSON string; any other value, or none, gives the empty text.
std::string TextOrEmpty(const rpc::RawJson& value);

// The value as an object; anything else gives an object without keys.
rpc::RawJson StatusMap(const rpc::RawJson& value);

// The reply null.
rpc::RawJson NullReply();

// A value (a record, a text, ...) as the JSON text of a reply.
template <typename T>
base::Result<rpc::RawJson> JsonReply(const T& value) {
  base::Result<std::string> text = rpc::Encode(value);
  if (!text) return std::move(text).error();
  return rpc::RawJson{std::move(*text)};
}

}  // namespace lumitrove::broker
