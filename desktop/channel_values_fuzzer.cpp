// Whatever a broker's reply holds as its result: refused, or a channel value that converts back
// to the same JSON and that the channels' codec carries to the application unchanged. What is
// no JSON by nlohmann's own parse is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/channel_values.h"
#include "ui/engine/standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<ui::Value> value = desktop::JsonToChannelValue(text);
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false,
                                                    /*ignore_comments=*/false);
  if (json.is_discarded()) {
    if (value) std::abort();
    return 0;
  }
  if (!value) return 0;
  const std::optional<std::string> back = desktop::ChannelValueToJson(&*value);
  if (!back || desktop::JsonToChannelValue(*back) != value) std::abort();
  if (nlohmann::json::parse(*back) != json) std::abort();
  const ui::Bytes bytes = ui::EncodeValue(*value);
  const std::optional<ui::Value> carried = ui::DecodeValue(bytes);
  if (!carried || ui::EncodeValue(*carried) != bytes) std::abort();
  return 0;
}
