// Whatever a broker's reply holds as its result: refused, or a channel value that converts back
// to the same JSON and that the channels' codec carries to the application unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/channel_values.h"
#include "ui/engine/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove;
  // Parsed as the bridge parses a reply frame.
  const nlohmann::json json =
      nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr,
                            /*allow_exceptions=*/false,
                            /*ignore_comments=*/false);
  if (json.is_discarded()) return 0;
  const std::optional<ui::Value> value = desktop::JsonToChannelValue(json, 0);
  if (!value) return 0;
  nlohmann::json back;
  if (!desktop::ChannelValueToJson(&*value, back, 0) || back != json) std::abort();
  const ui::Bytes bytes = ui::EncodeValue(*value);
  const std::optional<ui::Value> carried = ui::DecodeValue(bytes);
  if (!carried || ui::EncodeValue(*carried) != bytes) std::abort();
  return 0;
}
