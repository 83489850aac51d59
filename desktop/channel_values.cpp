#include "desktop/channel_values.h"

#include <glib.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace lumitrove::desktop {
namespace {

// Valid UTF-8 with no NUL anywhere: a NUL would cut the text short on the way, silently.
bool IsCleanUtf8(const std::string& text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

template <typename T>
bool NumbersToJson(const std::vector<T>& list, nlohmann::json& destination) {
  destination = nlohmann::json::array();
  for (T v : list) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(v)) return false;
      destination.push_back(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, uint8_t>) {
      destination.push_back(static_cast<uint64_t>(v));
    } else {
      destination.push_back(static_cast<int64_t>(v));
    }
  }
  return true;
}

}  // namespace

bool ChannelValueToJson(const ui::Value* value, nlohmann::json& destination, int depth) {
  if (depth > kMaxValueDepth) return false;
  if (value == nullptr) {
    destination = nullptr;
    return true;
  }
  using Kind = ui::Value::Kind;
  switch (value->kind()) {
    case Kind::kNull:
      destination = nullptr;
      return true;
    case Kind::kBool:
      destination = *value->AsBool();
      return true;
    case Kind::kInt:
      destination = *value->AsInt();
      return true;
    case Kind::kDouble:
      if (!std::isfinite(*value->AsDouble())) return false;
      destination = *value->AsDouble();
      return true;
    case Kind::kString:
      if (!IsCleanUtf8(*value->AsString())) return false;
      destination = *value->AsString();
      return true;
    case Kind::kByteList:
      return NumbersToJson(*value->AsByteList(), destination);
    case Kind::kInt32List:
      return NumbersToJson(*value->AsInt32List(), destination);
    case Kind::kInt64List:
      return NumbersToJson(*value->AsInt64List(), destination);
    case Kind::kFloat64List:
      return NumbersToJson(*value->AsFloat64List(), destination);
    case Kind::kList:
      destination = nlohmann::json::array();
      for (const ui::Value& member : *value->AsList()) {
        nlohmann::json converted;
        if (!ChannelValueToJson(&member, converted, depth + 1)) return false;
        destination.push_back(std::move(converted));
      }
      return true;
    case Kind::kMap:
      destination = nlohmann::json::object();
      for (const auto& [key, member] : *value->AsMap()) {
        const std::string* name = key.AsString();
        if (name == nullptr || !IsCleanUtf8(*name)) return false;
        nlohmann::json converted;
        if (!ChannelValueToJson(&member, converted, depth + 1)) return false;
        destination[*name] = std::move(converted);
      }
      return true;
    case Kind::kFloat32List:
    case Kind::kCustom:
      return false;
  }
  return false;
}

std::optional<ui::Value> JsonToChannelValue(const nlohmann::json& json, int depth) {
  if (depth > kMaxValueDepth) return std::nullopt;
  using Type = nlohmann::json::value_t;
  switch (json.type()) {
    case Type::null:
      return ui::Value();
    case Type::object: {
      ui::ValueMap map;
      for (const auto& [key, member] : json.items()) {
        auto converted = JsonToChannelValue(member, depth + 1);
        if (!converted) return std::nullopt;
        map.emplace_back(ui::Value(key), std::move(*converted));
      }
      return ui::Value(std::move(map));
    }
    case Type::array: {
      ui::ValueList list;
      for (const auto& member : json) {
        auto converted = JsonToChannelValue(member, depth + 1);
        if (!converted) return std::nullopt;
        list.push_back(std::move(*converted));
      }
      return ui::Value(std::move(list));
    }
    case Type::string: {
      const auto& text = json.get_ref<const std::string&>();
      if (!IsCleanUtf8(text)) return std::nullopt;
      return ui::Value(text);
    }
    case Type::boolean:
      return ui::Value(json.get<bool>());
    case Type::number_integer:
      return ui::Value(json.get<int64_t>());
    case Type::number_unsigned: {
      uint64_t n = json.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return ui::Value(static_cast<int64_t>(n));
    }
    case Type::number_float: {
      double d = json.get<double>();
      if (!std::isfinite(d)) return std::nullopt;
      return ui::Value(d);
    }
    case Type::binary:
    case Type::discarded:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lumitrove::desktop
