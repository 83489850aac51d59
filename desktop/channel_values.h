#pragma once

// The two conversions between the channels' values and the JSON text of the broker's frames,
// by the wire rules of rpc/json.h. Both refuse rather than guess: a value that JSON cannot carry
// faithfully fails the whole conversion.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/json.h"
#include "ui/engine/value.h"

namespace lumitrove::desktop {

// The top-level value is at depth 0; a value at a depth above this fails whatever its kind.
inline constexpr int kMaxValueDepth = 48;

// Arguments to JSON text. `value` null means "no value at all" and gives null. A map is written
// in the order of its keys, a later equal key replacing an earlier one; a double always with a
// fraction or an exponent, so that it never reads back as an integer. Fails for NaN and
// infinities, strings or map keys that are not valid UTF-8 or hold a NUL, non-string map keys,
// float32 lists and custom values.
std::optional<std::string> ChannelValueToJson(const ui::Value* value);

// Builds one channel value from the events of a JSON value: objects become maps with string
// keys in key order (of repeated keys the last counts), arrays become lists. The value is
// refused when a string is not valid UTF-8 or holds a NUL or a number is an unsigned one above
// the int64 range, and given up (its further events ignored) once it is deeper than a channel
// value may be. What it holds in memory is counted as it grows; an event that would take it past
// the budget stops the reading.
class ChannelValueBuilder : public rpc::JsonEvents {
 public:
  explicit ChannelValueBuilder(size_t max_held_bytes) : max_held_bytes_(max_held_bytes) {}

  bool Null() override;
  bool Bool(bool value) override;
  bool Int(int64_t value) override;
  bool Uint(uint64_t value) override;
  bool Double(double value) override;
  bool String(std::string_view value) override;
  bool Key(std::string_view key) override;
  bool BeginObject() override;
  bool EndObject() override;
  bool BeginList() override;
  bool EndList() override;

  // Once the last event of the value has come: the value, or nullopt when it was refused or too
  // deep.
  std::optional<ui::Value> Take() &&;
  // What the value holds: its cells, the blocks of its lists and maps and its texts as the
  // allocator keeps them.
  size_t held_bytes() const { return held_bytes_; }

 private:
  struct Open {
    bool map = false;
    ui::ValueList list;
    ui::ValueMap members;
    std::string key;
  };

  bool Charge(size_t bytes);
  bool Add(ui::Value value, size_t own_bytes);
  void GiveUp();
  bool Begin(bool map);
  bool End();

  size_t max_held_bytes_;
  size_t held_bytes_ = 0;
  // The lists and maps being filled, innermost last (none once the value is given up).
  std::vector<Open> open_;
  int depth_ = 0;          // the lists and maps open around the next event
  bool given_up_ = false;  // refused or too deep
  bool complete_ = false;
  std::optional<ui::Value> value_;
};

// What a text of `length` bytes holds in memory as the builder counts it.
size_t HeldTextBytes(size_t length);

// One JSON text to a channel value, as the bridge reads a result.
std::optional<ui::Value> JsonToChannelValue(std::string_view text);

}  // namespace lumitrove::desktop
