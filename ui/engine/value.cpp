/*
 * Finds map entries by a linear scan that passes over keys that are not strings; the returned
 * pointer refers into this Value.
 */
#include "ui/engine/value.h"

namespace lumitrove::ui {

const Value* Value::Find(std::string_view key) const {
  const ValueMap* map = AsMap();
  if (map == nullptr) return nullptr;
  for (const auto& [k, v] : *map) {
    const std::string* text = k.AsString();
    if (text != nullptr && *text == key) return &v;
  }
  return nullptr;
}

}  // namespace lumitrove::ui
