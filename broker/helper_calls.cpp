#include "broker/helper_calls.h"

#include "broker/messages.h"

namespace lumitrove::broker {
namespace {

// Arguments that hold text which is not UTF-8 are refused rather than sent altered.
base::Result<rpc::RawJson> ArgsText(const Json& args) {
  try {
    return rpc::RawJson{args.dump(-1, ' ', false, Json::error_handler_t::strict)};
  } catch (const Json::exception&) {
    return base::Error::User("invalid_request", messages::kInvalidConnectionArgs);
  }
}

// No result at all reads as null.
base::Result<Json> ResultValue(base::Result<rpc::RawJson> reply) {
  if (!reply) return std::move(reply).error();
  if (reply->empty()) return Json(nullptr);
  Json value = Json::parse(reply->text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? Json(nullptr) : std::move(value);
}

}  // namespace

base::Result<Json> HelperVpn::Call(const base::Context& ctx, std::string_view channel,
                                   std::string_view method, const Json& args) {
  base::Result<rpc::RawJson> text = ArgsText(args);
  if (!text) return std::move(text).error();
  return ResultValue(client_.Call(ctx, channel, method, *text));
}

PhysicalRequest HelperPhysicalRequests(ClientOptions options) {
  return [options = std::move(options)](const base::Context& ctx, const std::string& channel,
                                        const std::string& method,
                                        const Json& args) -> base::Result<Json> {
    base::Result<rpc::RawJson> text = ArgsText(args);
    if (!text) return std::move(text).error();
    return ResultValue(helperPhysicalRequest(ctx, channel, method, *text, options));
  };
}

}  // namespace lumitrove::broker
