/*
 * Turns Values, method calls and answer envelopes into bytes and back. Writer appends to a buffer
 * the caller owns, and Reader moves one cursor over the input, so consecutive calls on the same
 * object build or take apart a message piece by piece. Lists and maps recurse through Encode and
 * Decode. A failed read travels up as an empty optional, and the public decoders also demand that
 * the cursor has reached the end.
 */
#include "ui/engine/standard_codec.h"

#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

namespace lumitrove::ui {
namespace {

// These numbers are the wire format, shared by Encode and Decode: renumbering one makes bytes from
// a peer with the old numbers unreadable or, worse, readable as another kind.
enum Tag : uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt64 = 3,
  kFloat64 = 4,
  kString = 5,
  kByteList = 6,
  kInt32List = 7,
  kInt64List = 8,
  kFloat32List = 9,
  kFloat64List = 10,
  kList = 11,
  kMap = 12,
  kCustom = 13,
};

// The first byte of an answer, numbered apart from Tag: a leading 0 means success here but null in
// a value, so an envelope cannot be read with DecodeValue.
enum EnvelopeTag : uint8_t { kSuccessEnvelope = 0, kErrorEnvelope = 1 };

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void Byte(uint8_t b) { out_.push_back(b); }

  // Writes seven bits per byte, lowest first, with the high bit set while more follow. 300 gives
  // 0xAC, then 300 >> 7 = 2 gives 0x02. Zero still takes one byte.
  void Size(uint64_t n) {
    while (n >= 0x80) {
      out_.push_back(static_cast<uint8_t>(n | 0x80));
      n >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(n));
  }

  template <typename T>
  void Fixed(T v) {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    // Shifting the integer image instead of copying memory gives little-endian bytes whatever the
    // machine's byte order, and keeps NaN payloads and the sign of zero. T must be 4 or 8 bytes
    // wide for the cast to compile.
    U bits = std::bit_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }

  void Raw(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
  }

  template <typename T>
  void FixedList(Tag tag, const std::vector<T>& list) {
    Byte(tag);
    Size(list.size());
    for (T v : list) Fixed(v);
  }

  void Encode(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::kNull:
        Byte(kNull);
        return;
      case Value::Kind::kBool:
        Byte(*value.AsBool() ? kTrue : kFalse);
        return;
      case Value::Kind::kInt:
        Byte(kInt64);
        Fixed(*value.AsInt());
        return;
      case Value::Kind::kDouble:
        Byte(kFloat64);
        Fixed(*value.AsDouble());
        return;
      case Value::Kind::kString: {
        const std::string& s = *value.AsString();
        Byte(kString);
        Size(s.size());
        Raw(s.data(), s.size());
        return;
      }
      case Value::Kind::kByteList: {
        const auto& b = *value.AsByteList();
        Byte(kByteList);
        Size(b.size());
        Raw(b.data(), b.size());
        return;
      }
      case Value::Kind::kInt32List:
        FixedList(kInt32List, *value.AsInt32List());
        return;
      case Value::Kind::kInt64List:
        FixedList(kInt64List, *value.AsInt64List());
        return;
      case Value::Kind::kFloat32List:
        FixedList(kFloat32List, *value.AsFloat32List());
        return;
      case Value::Kind::kFloat64List:
        FixedList(kFloat64List, *value.AsFloat64List());
        return;
      case Value::Kind::kList:
        Byte(kList);
        Size(value.AsList()->size());
        for (const Value& v : *value.AsList()) Encode(v);
        return;
      case Value::Kind::kMap:
        Byte(kMap);
        Size(value.AsMap()->size());
        // Entries go out in stored order with duplicates kept, so two maps that differ only in
        // order encode differently.
        for (const auto& [k, v] : *value.AsMap()) {
          Encode(k);
          Encode(v);
        }
        return;
      case Value::Kind::kCustom: {
        const CustomValue& c = *value.AsCustom();
        Byte(kCustom);
        Fixed(c.type);
        Size(c.bytes.size());
        Raw(c.bytes.data(), c.bytes.size());
        return;
      }
    }
  }

 private:
  Bytes& out_;
};

// Keeps a view of the input, which must outlive it. A failed read may leave the cursor partway
// through a value, so callers give up instead of trying another read.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  bool AtEnd() const { return pos_ == in_.size(); }
  size_t left() const { return in_.size() - pos_; }

  std::optional<uint8_t> Byte() {
    if (AtEnd()) return std::nullopt;
    return in_[pos_++];
  }

  // A size or count of things that each take at least `unit` bytes of what is left.
  std::optional<size_t> Size(size_t unit) {
    uint64_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      auto b = Byte();
      if (!b) return std::nullopt;
      uint64_t part = *b & 0x7f;
      // The tenth byte lands at bit 63, where a single bit still fits; a larger part would lose
      // its upper bits in the shift and pass as a smaller size.
      if (shift == 63 && part > 1) return std::nullopt;
      n |= part << shift;
      if ((*b & 0x80) == 0) {
        // Dividing avoids the overflow that n * unit could have. With 8 bytes left and a unit of 8
        // the limit is 1, so a count of 2 is refused before any memory is reserved.
        if (unit != 0 && n > left() / unit) return std::nullopt;
        return static_cast<size_t>(n);
      }
    }
    // Reached when the tenth byte still announces another one, which no 64-bit size needs.
    return std::nullopt;
  }

  template <typename T>
  std::optional<T> Fixed() {
    if (left() < sizeof(T)) return std::nullopt;
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(in_[pos_ + i]) << (8 * i);
    pos_ += sizeof(T);
    return std::bit_cast<T>(bits);
  }

  template <typename T>
  std::optional<std::vector<T>> FixedList() {
    auto count = Size(sizeof(T));
    if (!count) return std::nullopt;
    std::vector<T> list;
    list.reserve(*count);
    // Size has already shown that count * sizeof(T) bytes are left, so Fixed cannot come back
    // empty here.
    for (size_t i = 0; i < *count; ++i) list.push_back(*Fixed<T>());
    return list;
  }

  template <typename Container>
  std::optional<Container> Blob() {
    auto size = Size(1);
    if (!size) return std::nullopt;
    // Size(1) has bounded the length by what is left, which keeps both iterators inside the input.
    Container c(in_.begin() + pos_, in_.begin() + pos_ + *size);
    pos_ += *size;
    return c;
  }

  // Here depth counts the lists and maps around this value, and the limit keeps hostile nesting
  // from exhausting the stack. Only containers check it: a list at depth 255 is accepted and may
  // hold a null at depth 256, but a list at 256 is refused.
  std::optional<Value> Decode(int depth) {
    auto tag = Byte();
    if (!tag) return std::nullopt;
    switch (*tag) {
      case kNull:
        return Value();
      case kFalse:
        return Value(false);
      case kTrue:
        return Value(true);
      case kInt64:
        return Wrap(Fixed<int64_t>());
      case kFloat64:
        return Wrap(Fixed<double>());
      case kString:
        return Wrap(Blob<std::string>());
      case kByteList:
        return Wrap(Blob<std::vector<uint8_t>>());
      case kInt32List:
        return Wrap(FixedList<int32_t>());
      case kInt64List:
        return Wrap(FixedList<int64_t>());
      case kFloat32List:
        return Wrap(FixedList<float>());
      case kFloat64List:
        return Wrap(FixedList<double>());
      case kList: {
        if (depth >= kMaxDecodeDepth) return std::nullopt;
        // Every element has at least its tag byte, so a count above the bytes left cannot be
        // honest.
        auto count = Size(1);
        if (!count) return std::nullopt;
        ValueList list;
        list.reserve(*count);
        for (size_t i = 0; i < *count; ++i) {
          auto v = Decode(depth + 1);
          if (!v) return std::nullopt;
          list.push_back(std::move(*v));
        }
        return Value(std::move(list));
      }
      case kMap: {
        if (depth >= kMaxDecodeDepth) return std::nullopt;
        // An entry is a key and a value, hence at least two tag bytes.
        auto count = Size(2);
        if (!count) return std::nullopt;
        ValueMap map;
        map.reserve(*count);
        for (size_t i = 0; i < *count; ++i) {
          auto k = Decode(depth + 1);
          if (!k) return std::nullopt;
          auto v = Decode(depth + 1);
          if (!v) return std::nullopt;
          map.emplace_back(std::move(*k), std::move(*v));
        }
        return Value(std::move(map));
      }
      case kCustom: {
        auto type = Fixed<uint32_t>();
        if (!type) return std::nullopt;
        auto bytes = Blob<std::vector<uint8_t>>();
        if (!bytes) return std::nullopt;
        return Value(CustomValue{*type, std::move(*bytes)});
      }
      default:
        return std::nullopt;
    }
  }

  // Consumes a whole value of whatever kind before checking that it is a string.
  std::optional<std::string> String() {
    auto v = Decode(0);
    if (!v || v->kind() != Value::Kind::kString) return std::nullopt;
    return std::move(*v->AsString());
  }

 private:
  template <typename T>
  static std::optional<Value> Wrap(std::optional<T> v) {
    // Passes a failed read on; otherwise the type T selects the Value constructor and with it the
    // kind.
    if (!v) return std::nullopt;
    return Value(std::move(*v));
  }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

}  // namespace

Bytes EncodeValue(const Value& value) {
  Bytes out;
  Writer(out).Encode(value);
  return out;
}

std::optional<Value> DecodeValue(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  auto v = r.Decode(0);
  if (!v || !r.AtEnd()) return std::nullopt;
  return v;
}

Bytes EncodeMethodCall(const MethodCall& call) {
  Bytes out;
  Writer w(out);
  w.Encode(Value(call.method));
  w.Encode(call.arguments);
  return out;
}

std::optional<MethodCall> DecodeMethodCall(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  // The name and the arguments share one Reader, so the second read starts where the first ended.
  auto method = r.String();
  if (!method) return std::nullopt;
  auto args = r.Decode(0);
  if (!args || !r.AtEnd()) return std::nullopt;
  return MethodCall{std::move(*method), std::move(*args)};
}

Bytes EncodeSuccessEnvelope(const Value& result) {
  Bytes out{kSuccessEnvelope};
  Writer(out).Encode(result);
  return out;
}

Bytes EncodeErrorEnvelope(const MethodError& error) {
  // Braces make the tag the first byte. Parentheses would build a vector of length 1 holding 0,
  // which is the success tag.
  Bytes out{kErrorEnvelope};
  Writer w(out);
  w.Encode(Value(error.code));
  w.Encode(Value(error.message));
  w.Encode(error.details);
  return out;
}

MethodResult DecodeEnvelope(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  auto tag = r.Byte();
  // For empty input the optional holds nothing and equals neither tag, so control falls through to
  // Failed.
  if (tag == kSuccessEnvelope) {
    auto v = r.Decode(0);
    if (v && r.AtEnd()) return MethodResult::Success(std::move(*v));
  } else if (tag == kErrorEnvelope) {
    auto code = r.String();
    // Each part is read only if the one before it succeeded, so a broken code is never followed by
    // a read from a stray position.
    auto message = code ? r.String() : std::nullopt;
    auto details = message ? r.Decode(0) : std::nullopt;
    if (details && r.AtEnd()) {
      return MethodResult::Error({std::move(*code), std::move(*message), std::move(*details)});
    }
  }
  return MethodResult::Failed("the answer is not a well-formed envelope");
}

}  // namespace lumitrove::ui
