#pragma once

// The defensive readers of the application's JSON records: a value of the wrong kind falls back
// to a default instead of failing the record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/parsing/json.h"

namespace lumitrove::app {

// The plain text form of a value: a string as it is, numbers in decimal (a floating-point
// number always shows a fraction or an exponent, 1400.0 stays "1400.0"), true and false, lists
// as "[a, b]" and objects as "{key: value}".
std::string TextOf(const Json& value);

// A non-null value as its text; null (or a missing key) gives nothing.
std::optional<std::string> OptionalText(const Json& value);
// The text of `key` in `object`, or `fallback` when the key is missing or null.
std::string TextOr(const Json& object, const char* key, std::string_view fallback);
// The value of `key`, or null when `object` is not an object or lacks the key.
const Json& Member(const Json& object, const char* key);

// An integer as it is; any other non-null value as its text, parsed as a decimal integer with
// white space around it allowed. A fraction ("12.5", 1400.0) or anything else gives nothing.
std::optional<int64_t> ReadInt(const Json& value);

// The texts of a list's elements, trimmed, without nulls and empty texts; anything that is not
// a list gives none.
std::vector<std::string> StringList(const Json& value);

// Text parsed as a decimal integer, white space around it allowed.
std::optional<int64_t> ParseInteger(std::string_view text);

}  // namespace lumitrove::app
