#include "desktop/channel_values.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace lumitrove::desktop {
namespace {

// Valid UTF-8 with no NUL anywhere: a NUL would cut the text short on the way, silently.
bool IsCleanUtf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// A finite double as a JSON number that always has a fraction or an exponent: the shortest
// digits that read back as the same double, laid out as digits with ".0" up to 15 places before
// the point, as "0.000ddd" down to three zeros after it, and in exponent form otherwise.
std::string DoubleText(double value) {
  char buffer[32];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer, end - buffer);  // e.g. "-1.25e+20"
  std::string out;
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  constexpr int kMaxPlaces = 15;
  constexpr int kMinPlaces = -4;
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // where the point goes, counted from the first digit
  if (k <= n && n <= kMaxPlaces) {
    out += digits;
    out.append(n - k, '0');
    out += ".0";
  } else if (0 < n && n <= kMaxPlaces) {
    out += digits.substr(0, n);
    out.push_back('.');
    out += digits.substr(n);
  } else if (kMinPlaces < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
  }
  return out;
}

bool WriteDouble(rpc::JsonWriter& w, double value) {
  if (!std::isfinite(value)) return false;
  w.Raw(DoubleText(value));
  return true;
}

template <typename T>
bool WriteNumbers(rpc::JsonWriter& w, const std::vector<T>& list) {
  w.BeginList();
  for (T v : list) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!WriteDouble(w, v)) return false;
    } else {
      w.Int(v);
    }
  }
  w.EndList();
  return true;
}

bool WriteValue(rpc::JsonWriter& w, const ui::Value* value, int depth);

bool WriteMap(rpc::JsonWriter& w, const ui::ValueMap& map, int depth) {
  struct Member {
    const std::string* key;
    const ui::Value* value;
  };
  std::vector<Member> members;
  members.reserve(map.size());
  for (const auto& [key, member] : map) {
    const std::string* name = key.AsString();
    if (name == nullptr || !IsCleanUtf8(*name)) return false;
    members.push_back({name, &member});
  }
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return *a.key < *b.key; });
  w.BeginObject();
  for (size_t i = 0; i < members.size(); ++i) {
    const bool replaced = i + 1 < members.size() && *members[i + 1].key == *members[i].key;
    if (replaced) {
      // Not written, but it must still be a value JSON can carry.
      rpc::JsonWriter scratch;
      if (!WriteValue(scratch, members[i].value, depth + 1)) return false;
      continue;
    }
    w.Key(*members[i].key);
    if (!WriteValue(w, members[i].value, depth + 1)) return false;
  }
  w.EndObject();
  return true;
}

bool WriteValue(rpc::JsonWriter& w, const ui::Value* value, int depth) {
  if (depth > kMaxValueDepth) return false;
  if (value == nullptr) {
    w.Null();
    return true;
  }
  using Kind = ui::Value::Kind;
  switch (value->kind()) {
    case Kind::kNull:
      w.Null();
      return true;
    case Kind::kBool:
      w.Bool(*value->AsBool());
      return true;
    case Kind::kInt:
      w.Int(*value->AsInt());
      return true;
    case Kind::kDouble:
      return WriteDouble(w, *value->AsDouble());
    case Kind::kString:
      if (!IsCleanUtf8(*value->AsString())) return false;
      w.String(*value->AsString());
      return true;
    case Kind::kByteList:
      return WriteNumbers(w, *value->AsByteList());
    case Kind::kInt32List:
      return WriteNumbers(w, *value->AsInt32List());
    case Kind::kInt64List:
      return WriteNumbers(w, *value->AsInt64List());
    case Kind::kFloat64List:
      return WriteNumbers(w, *value->AsFloat64List());
    case Kind::kList:
      w.BeginList();
      for (const ui::Value& member : *value->AsList()) {
        if (!WriteValue(w, &member, depth + 1)) return false;
      }
      w.EndList();
      return true;
    case Kind::kMap:
      return WriteMap(w, *value->AsMap(), depth);
    case Kind::kFloat32List:
    case Kind::kCustom:
      return false;
  }
  return false;
}

// What a built value costs in memory. Every block the allocator hands out carries its
// bookkeeping and rounding (kBlock); a list element or map member is counted twice over, since a
// growing vector may reserve twice what it uses.
constexpr size_t kBlock = 16;
constexpr size_t kRootCell = sizeof(ui::Value);
constexpr size_t kListCell = 2 * sizeof(ui::Value);
constexpr size_t kMapCell = 2 * sizeof(ui::ValueMap::value_type);

}  // namespace

size_t HeldTextBytes(size_t length) { return length + kBlock; }

std::optional<std::string> ChannelValueToJson(const ui::Value* value) {
  rpc::JsonWriter w;
  if (!WriteValue(w, value, 0)) return std::nullopt;
  auto text = std::move(w).Finish();
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool ChannelValueBuilder::Charge(size_t bytes) {
  if (bytes > max_held_bytes_ - held_bytes_) return false;
  held_bytes_ += bytes;
  return true;
}

// A scalar, or a list or map just closed, at the current depth; own_bytes is what it holds
// beyond its cell.
bool ChannelValueBuilder::Add(ui::Value value, size_t own_bytes) {
  if (given_up_) {
    if (depth_ == 0) complete_ = true;
    return true;
  }
  if (depth_ > kMaxValueDepth) {
    GiveUp();
    if (depth_ == 0) complete_ = true;
    return true;
  }
  if (open_.empty()) {
    if (!Charge(kRootCell + own_bytes)) return false;
    value_ = std::move(value);
    complete_ = true;
    return true;
  }
  Open& parent = open_.back();
  if (parent.map) {
    if (!Charge(kMapCell + HeldTextBytes(parent.key.size()) + own_bytes)) return false;
    parent.members.emplace_back(ui::Value(std::move(parent.key)), std::move(value));
    parent.key.clear();
  } else {
    if (!Charge(kListCell + own_bytes)) return false;
    parent.list.push_back(std::move(value));
  }
  return true;
}

void ChannelValueBuilder::GiveUp() {
  // Nothing of it can be answered: let its memory go and ignore the rest of it.
  given_up_ = true;
  open_.clear();
  value_.reset();
  held_bytes_ = 0;
}

bool ChannelValueBuilder::Null() { return Add(ui::Value(), 0); }
bool ChannelValueBuilder::Bool(bool value) { return Add(ui::Value(value), 0); }
bool ChannelValueBuilder::Int(int64_t value) { return Add(ui::Value(value), 0); }
bool ChannelValueBuilder::Double(double value) { return Add(ui::Value(value), 0); }

bool ChannelValueBuilder::Uint(uint64_t value) {
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Add(ui::Value(static_cast<int64_t>(value)), 0);
  }
  // A channel integer is an int64.
  GiveUp();
  return Add(ui::Value(), 0);
}

bool ChannelValueBuilder::String(std::string_view value) {
  if (!given_up_ && !IsCleanUtf8(value)) GiveUp();
  if (given_up_ || depth_ > kMaxValueDepth) return Add(ui::Value(), 0);
  return Add(ui::Value(std::string(value)), HeldTextBytes(value.size()));
}

bool ChannelValueBuilder::Key(std::string_view key) {
  if (given_up_) return true;
  if (!IsCleanUtf8(key)) {
    GiveUp();
    return true;
  }
  open_.back().key.assign(key);
  return true;
}

bool ChannelValueBuilder::Begin(bool map) {
  if (!given_up_) {
    if (depth_ > kMaxValueDepth) {
      GiveUp();
    } else {
      // The container's own block; its cell is counted when it closes into its parent.
      if (!Charge(kBlock)) return false;
      open_.emplace_back().map = map;
    }
  }
  ++depth_;
  return true;
}

bool ChannelValueBuilder::End() {
  --depth_;
  if (given_up_) {
    if (depth_ == 0) complete_ = true;
    return true;
  }
  Open closed = std::move(open_.back());
  open_.pop_back();
  if (!closed.map) return Add(ui::Value(std::move(closed.list)), 0);
  // In key order; of repeated keys the last one counts (the earlier one's count stays, so the
  // count stays an upper bound).
  ui::ValueMap& members = closed.members;
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return *a.first.AsString() < *b.first.AsString();
  });
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() &&
        *members[i + 1].first.AsString() == *members[i].first.AsString()) {
      continue;
    }
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
  return Add(ui::Value(std::move(members)), 0);
}

bool ChannelValueBuilder::BeginObject() { return Begin(true); }
bool ChannelValueBuilder::EndObject() { return End(); }
bool ChannelValueBuilder::BeginList() { return Begin(false); }
bool ChannelValueBuilder::EndList() { return End(); }

std::optional<ui::Value> ChannelValueBuilder::Take() && {
  if (given_up_ || !complete_) return std::nullopt;
  return std::move(value_);
}

std::optional<ui::Value> JsonToChannelValue(std::string_view text) {
  ChannelValueBuilder builder(std::numeric_limits<size_t>::max());
  if (!rpc::ReadEvents(text, builder)) return std::nullopt;
  return std::move(builder).Take();
}

}  // namespace lumitrove::desktop
