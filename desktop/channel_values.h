#pragma once

// The two converters between the channels' values and the JSON the broker speaks. Both are
// pure and refuse rather than guess: a value that JSON cannot carry faithfully fails the whole
// conversion.

#include <optional>

#include <nlohmann/json.hpp>

#include "ui/engine/value.h"

namespace lumitrove::desktop {

// The top-level value is at depth 0; a value at a depth above this fails whatever its kind.
inline constexpr int kMaxValueDepth = 48;

// Arguments to JSON. `value` null means "no value at all" and gives JSON null. Fails for NaN and
// infinities, strings or map keys that are not valid UTF-8 or hold a NUL, non-string map keys,
// float32 lists and custom values. After a failure `destination` is not to be used.
bool ChannelValueToJson(const ui::Value* value, nlohmann::json& destination, int depth);

// Results to values: objects become maps with string keys in key order, arrays become lists.
// Fails for strings that are not valid UTF-8 or hold a NUL, unsigned numbers above the int64
// range, and NaN and infinities.
std::optional<ui::Value> JsonToChannelValue(const nlohmann::json& json, int depth);

}  // namespace lumitrove::desktop
