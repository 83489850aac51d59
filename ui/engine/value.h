#pragma once

// The values that travel on the channels between the desktop host and the application: every
// kind the standard codec carries, nested freely. A map keeps its entries in the order they were
// made, and its keys may be of any kind (two entries may even have equal keys; the codec keeps
// both, the receiver decides).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumitrove::ui {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::vector<std::pair<Value, Value>>;

// A value of a kind the codec does not know itself: a type number the two sides agree on and
// the bytes of its encoding.
struct CustomValue {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;

  friend bool operator==(const CustomValue&, const CustomValue&) = default;
};

class Value {
 public:
  enum class Kind {
    kNull,
    kBool,
    kInt,
    kDouble,
    kString,
    kByteList,
    kInt32List,
    kInt64List,
    kFloat32List,
    kFloat64List,
    kList,
    kMap,
    kCustom,
  };

  Value() = default;
  Value(std::nullptr_t) {}                             // NOLINT: implicit
  Value(bool v) : v_(v) {}                             // NOLINT: implicit
  Value(int v) : v_(int64_t{v}) {}                     // NOLINT: implicit
  Value(int64_t v) : v_(v) {}                          // NOLINT: implicit
  Value(double v) : v_(v) {}                           // NOLINT: implicit
  Value(std::string v) : v_(std::move(v)) {}           // NOLINT: implicit
  Value(std::string_view v) : v_(std::string(v)) {}    // NOLINT: implicit
  Value(const char* v) : v_(std::string(v)) {}         // NOLINT: implicit
  Value(std::vector<uint8_t> v) : v_(std::move(v)) {}  // NOLINT: implicit
  Value(std::vector<int32_t> v) : v_(std::move(v)) {}  // NOLINT: implicit
  Value(std::vector<int64_t> v) : v_(std::move(v)) {}  // NOLINT: implicit
  Value(std::vector<float> v) : v_(std::move(v)) {}    // NOLINT: implicit
  Value(std::vector<double> v) : v_(std::move(v)) {}   // NOLINT: implicit
  Value(ValueList v) : v_(std::move(v)) {}             // NOLINT: implicit
  Value(ValueMap v) : v_(std::move(v)) {}              // NOLINT: implicit
  Value(CustomValue v) : v_(std::move(v)) {}           // NOLINT: implicit
  // Unsigned numbers are no kind of their own; say which kind is meant.
  Value(uint64_t) = delete;
  Value(unsigned) = delete;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // The content when the value is of that kind, else null.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const int64_t* AsInt() const { return std::get_if<int64_t>(&v_); }
  const double* AsDouble() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const std::vector<uint8_t>* AsByteList() const { return std::get_if<std::vector<uint8_t>>(&v_); }
  const std::vector<int32_t>* AsInt32List() const { return std::get_if<std::vector<int32_t>>(&v_); }
  const std::vector<int64_t>* AsInt64List() const { return std::get_if<std::vector<int64_t>>(&v_); }
  const std::vector<float>* AsFloat32List() const { return std::get_if<std::vector<float>>(&v_); }
  const std::vector<double>* AsFloat64List() const { return std::get_if<std::vector<double>>(&v_); }
  const ValueList* AsList() const { return std::get_if<ValueList>(&v_); }
  const ValueMap* AsMap() const { return std::get_if<ValueMap>(&v_); }
  const CustomValue* AsCustom() const { return std::get_if<CustomValue>(&v_); }

  // For a map: the value of the first entry whose key is the string `key`; null when there is
  // none or this is no map.
  const Value* Find(std::string_view key) const;

  // Equal kinds and equal contents; doubles compare as numbers (NaN equals nothing).
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<uint8_t>,
               std::vector<int32_t>, std::vector<int64_t>, std::vector<float>, std::vector<double>,
               ValueList, ValueMap, CustomValue>
      v_;
};

}  // namespace lumitrove::ui
