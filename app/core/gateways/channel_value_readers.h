#pragma once

// The defensive readers of replies that arrive on the channels: a value of the wrong kind falls
// back to a default instead of failing the reply.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/engine/value.h"

namespace lumitrove::app {

// The plain text form of a value: a string as it is, numbers in decimal, true and false, null as
// "null", lists as "[a, b]" and maps as "{key: value}".
std::string ValueText(const ui::Value& value);

// The text of `key` in a map; nothing when the key is missing or its value is null.
std::optional<std::string> MemberText(const ui::Value& map, std::string_view key);

// An integer as it is, another number truncated toward zero, a text trimmed and parsed as a
// decimal integer; anything else (and a number beyond 64 bits) gives nothing.
std::optional<int64_t> ValueInt(const ui::Value* value);

}  // namespace lumitrove::app
