// Reads arbitrary bytes as one reply frame's body. The reading must agree with nlohmann's own
// parse of the same text (which ends at a NUL byte, where the wire rules refuse the text): a
// reply exactly when the text is an object with an unsigned `id`, that id, an error answer where
// `error` is an object, and otherwise the result as a channel value when it converts to one (no
// deeper than a channel value may be). A reply that was built must be refused by a budget of
// nothing.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/broker_reply.h"
#include "desktop/channel_values.h"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto ours = lumitrove::desktop::ReadBrokerReply(body, size_t{1} << 30);
  const json theirs = json::parse(body, nullptr, /*allow_exceptions=*/false,
                                  /*ignore_comments=*/false);
  const auto id = theirs.is_object() ? theirs.find("id") : theirs.end();
  // nlohmann's parse ends the text at a NUL byte; the wire rules refuse any raw NUL.
  const bool well_formed = body.find('\0') == std::string_view::npos && theirs.is_object() &&
                           id != theirs.end() && id->is_number_unsigned();
  if (ours.has_value() != well_formed) std::abort();
  if (!ours) return 0;
  if (ours->id != id->get<uint64_t>()) std::abort();

  const auto error = theirs.find("error");
  const auto result = theirs.find("result");
  const lumitrove::desktop::BridgeReply& answer = ours->answer;
  if (error != theirs.end() && error->is_object()) {
    if (answer.ok) std::abort();
  } else if (const auto value = result == theirs.end()
                                    ? std::nullopt
                                    : lumitrove::desktop::JsonToChannelValue(result->dump())) {
    if (!answer.ok || answer.result != *value) std::abort();
    if (lumitrove::desktop::ReadBrokerReply(body, 0)) std::abort();
  } else if (answer.ok || answer.code != lumitrove::desktop::kResponseInvalidCode) {
    std::abort();
  }
  return 0;
}
