/*
 * Maps the failure, call and answer records to and from JSON objects. Writers fix the key order by
 * the order of their Field calls. Readers take every key as optional, so an empty object decodes
 * to the defaults, while a value of the wrong type fails the whole decode.
 */
#include "rpc/records.h"

namespace lumitrove::rpc {

std::optional<Error> Error::FromBase(const base::Error& error) {
  if (!error.Is(base::Error::Kind::kUser)) return std::nullopt;
  // Takes user_message(), so that context added by Wrap, such as "connect", stays out of the
  // record.
  return Error{error.code(), error.user_message()};
}

void WriteJson(ObjectWriter& o, const Error& e) {
  o.Field("code", e.code).Field("message", e.message);
}

void ReadJson(ObjectReader& r, Error& e) {
  r.Optional("code", e.code).Optional("message", e.message);
}

void WriteJson(ObjectWriter& o, const Request& request) {
  o.Field("id", request.id).Field("channel", request.channel).Field("method", request.method);
  // Left out when empty, so that the reader sees absent arguments again.
  if (!request.args.empty()) o.Field("args", request.args);
}

void ReadJson(ObjectReader& r, Request& request) {
  r.Optional("id", request.id)
      .Optional("channel", request.channel)
      .Optional("method", request.method)
      .Optional("args", request.args);
}

void WriteJson(ObjectWriter& o, const Response& response) {
  o.Field("id", response.id).Field("result", response.result);
  if (response.error) o.Field("error", *response.error);
}

void ReadJson(ObjectReader& r, Response& response) {
  r.Optional("id", response.id)
      .Optional("result", response.result)
      .Optional("error", response.error);
}

}  // namespace lumitrove::rpc
