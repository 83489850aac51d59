/*
 * Reads loosely typed JSON by turning values into text and, where a number is wanted, parsing that
 * text. Member maps a missing key or a non-object to null, and OptionalText maps null to nothing,
 * so TextOr needs just one check for its fallback. ReadInt and StringList build on the same text
 * form.
 */
#include "app/core/parsing/json_readers.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "app/core/parsing/number_text.h"
#include "app/core/parsing/unicode_text.h"

namespace lumitrove::app {
std::string TextOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return DoubleText(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      std::string text = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) text += ", ";
        // Nested strings come out without quotes or escapes, so the result is for showing and
        // comparing and cannot be parsed back.
        text += TextOf(value[i]);
      }
      return text + "]";
    }
    case Json::value_t::object: {
      std::string text = "{";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) text += ", ";
        first = false;
        text += key + ": " + TextOf(member);
      }
      return text + "}";
    }
    default:
      return "null";
  }
}

std::optional<std::string> OptionalText(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return TextOf(value);
}

const Json& Member(const Json& object, const char* key) {
  // Static, so the reference outlives the call. A found member is instead a reference into the
  // object and lasts no longer than it does.
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string TextOr(const Json& object, const char* key, std::string_view fallback) {
  std::optional<std::string> text = OptionalText(Member(object, key));
  // An empty string counts as present and is returned; the fallback covers just missing and null.
  return text ? *text : std::string(fallback);
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  std::string trimmed = Trim(text);
  std::string_view digits = trimmed;
  // std::from_chars accepts a minus but no plus, so the plus is removed here. The digit check then
  // keeps "+-5" from being read as -5.
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow and empty text set ec; leftover characters, as in "12.5", leave end short of the
  // text's end.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> ReadInt(const Json& value) {
  // Unsigned values take the text route, where one above INT64_MAX is refused instead of wrapping
  // to a negative number.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_null()) return std::nullopt;
  return ParseInteger(TextOf(value));
}

std::vector<std::string> StringList(const Json& value) {
  std::vector<std::string> list;
  if (!value.is_array()) return list;
  for (const Json& element : value) {
    if (element.is_null()) continue;
    std::string text = Trim(TextOf(element));
    if (!text.empty()) list.push_back(std::move(text));
  }
  return list;
}

}  // namespace lumitrove::app
