/*
 * Turns loosely typed channel values into text or integers, telling absence apart from real
 * content. ValueText switches on the value's kind and calls itself, directly or through ListText,
 * for nested lists and maps. MemberText puts a map lookup in front of it, and ValueInt goes its
 * own way, trying integer, double and string in turn. Nothing here keeps state, so calls may come
 * in any order.
 */
#include "app/core/gateways/channel_value_readers.h"

#include <cmath>

#include "app/core/parsing/json_readers.h"
#include "app/core/parsing/number_text.h"

namespace lumitrove::app {
namespace {

// "[a, b]" with each item in its text form.
template <typename Items, typename TextOfItem>
std::string ListText(const Items& items, TextOfItem text_of) {
  // An empty list gives "[]", since the separator is written only before the second and later
  // items.
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += text_of(items[i]);
  }
  return text + "]";
}

// Taking int64_t widens bytes and 32-bit items to numbers, and a single non-overloaded function
// can be passed to ListText, which std::to_string cannot.
std::string IntegerText(int64_t n) { return std::to_string(n); }

}  // namespace

std::string ValueText(const ui::Value& value) {
  using Kind = ui::Value::Kind;
  // Each case dereferences the accessor of the very kind it matched, so a case must not be paired
  // with another kind's accessor.
  switch (value.kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return *value.AsBool() ? "true" : "false";
    case Kind::kInt:
      return std::to_string(*value.AsInt());
    case Kind::kDouble:
      return DoubleText(*value.AsDouble());
    case Kind::kString:
      return *value.AsString();
    case Kind::kByteList:
      return ListText(*value.AsByteList(), IntegerText);
    case Kind::kInt32List:
      return ListText(*value.AsInt32List(), IntegerText);
    case Kind::kInt64List:
      return ListText(*value.AsInt64List(), IntegerText);
    case Kind::kFloat32List:
      return ListText(*value.AsFloat32List(), DoubleText);
    case Kind::kFloat64List:
      return ListText(*value.AsFloat64List(), DoubleText);
    case Kind::kList:
      return ListText(*value.AsList(), ValueText);
    case Kind::kMap: {
      std::string text = "{";
      bool first = true;
      for (const auto& [key, member] : *value.AsMap()) {
        if (!first) text += ", ";
        first = false;
        text += ValueText(key) + ": " + ValueText(member);
      }
      return text + "}";
    }
    case Kind::kCustom:
      return "Instance of custom value";
  }
  return "";
}

std::optional<std::string> MemberText(const ui::Value& map, std::string_view key) {
  const ui::Value* member = map.Find(key);
  // Without the null check a null member would come back as the word "null" and defeat the
  // callers' value_or defaults.
  if (member == nullptr || member->is_null()) return std::nullopt;
  return ValueText(*member);
}

std::optional<int64_t> ValueInt(const ui::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const int64_t* i = value->AsInt()) return *i;
  if (const double* d = value->AsDouble()) {
    // Truncated toward zero when the result fits; NaN and infinities have no integer.
    const double truncated = std::trunc(*d);
    // The bounds are 2^63, which a double holds exactly: -2^63 still fits in int64_t, +2^63 does
    // not, hence < below and >= above. The cast is undefined outside that range. For example, -3.9
    // becomes -3, and 1e19 gives nothing.
    if (!std::isfinite(truncated) || truncated < -9.2233720368547758e18 ||
        truncated >= 9.2233720368547758e18) {
      return std::nullopt;
    }
    return static_cast<int64_t>(truncated);
  }
  if (const std::string* s = value->AsString()) return ParseInteger(*s);
  return std::nullopt;
}

}  // namespace lumitrove::app
