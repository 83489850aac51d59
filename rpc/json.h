#pragma once

// The JSON wire rules of the service programs, for every record they write or read (frames, the
// installer's reply line, journals, state files).
//
// Writing: output is compact, keys come in the order the record writes them; inside strings `<`,
// `>`, `&`, U+2028 and U+2029 are written as \u003c, \u003e, \u0026, \u2028, \u2029 (lowercase
// hex), other control characters as \n, \r, \t or \u00xx, and every byte that does not start a
// valid UTF-8 sequence as U+FFFD. An absent list or map (std::nullopt) is written as null, an
// empty one as [] or {}.
//
// Reading: keys are matched to the record's keys without regard to ASCII letter case (when
// several keys match, the last one in the text wins), keys the record does not read are ignored,
// and a value that does not fit its field fails the whole decode. null is the same as an absent
// key for a field (a RawJson field keeps the text null); as a list element or map value it fits
// only a std::optional or a RawJson.
//
// A record declares both directions with two functions found by argument-dependent lookup:
//
//   struct Peer {
//     std::string name;
//     uint64_t port = 0;
//     std::optional<std::vector<std::string>> routes;  // absent -> null
//   };
//   void WriteJson(rpc::ObjectWriter& o, const Peer& p) {
//     o.Field("name", p.name).Field("port", p.port).Field("routes", p.routes);
//   }
//   void ReadJson(rpc::ObjectReader& r, Peer& p) {
//     r.Required("name", p.name).Optional("port", p.port).Optional("routes", p.routes);
//   }
//
//   base::Result<std::string> text = rpc::Encode(peer);
//   base::Result<Peer> peer = rpc::Decode<Peer>(text);
//
// Field types: bool, integers of every width (range-checked on reading; an integer field takes
// only an integer literal, so 1.0 and 1e3 do not fit), float/double, std::string (reading) or
// anything convertible to std::string_view (writing), RawJson, std::optional<T>,
// std::vector<T>, std::map<std::string, T> and records with WriteJson/ReadJson. A record's
// ReadJson may also check its own rules and report a failure with ObjectReader::Fail.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace lumitrove::rpc {

// The raw text of one JSON value, kept byte for byte as it arrived so that the code that
// understands it decodes it later. Empty means there was no value at all, which differs from the
// four letters null. Written, it is compacted and escaped by the rules above with its numbers
// copied exactly as they stand; an empty one is written as null.
struct RawJson {
  std::string text;

  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

enum class JsonKind { kNull, kBool, kNumber, kString, kList, kObject };

// The kind of one well-formed JSON value (leading whitespace allowed); nullopt for empty text.
std::optional<JsonKind> KindOf(std::string_view value);

// Builds one compact JSON text. Commas and colons are placed by the writer. The first failure
// (a raw value that is not JSON, a NaN or infinite number) is kept and returned by Finish();
// after it the writer ignores further calls.
class JsonWriter {
 public:
  void Null();
  void Bool(bool value);
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Double(double value);
  void String(std::string_view value);
  // One complete JSON value as text; re-emitted compact and escaped.
  void Raw(std::string_view value);

  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginList();
  void EndList();

  void Fail(base::Error error);
  base::Result<std::string> Finish() &&;

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  std::vector<bool> empty_;  // one entry per open container: nothing written into it yet
  bool after_key_ = false;
  std::optional<base::Error> error_;
};

// The members of one object as a record writes them.
class ObjectWriter {
 public:
  explicit ObjectWriter(JsonWriter& writer) : writer_(writer) {}

  template <typename T>
  ObjectWriter& Field(std::string_view key, const T& value);

  JsonWriter& writer() { return writer_; }

 private:
  JsonWriter& writer_;
};

// The members of one JSON object as a record reads them. The reader looks into the text it was
// made from, which must outlive it. The first failure is kept (later calls do nothing) and is
// the outcome of the decode; it names the field, e.g. `field "id": expected an integer`.
class ObjectReader {
 public:
  // text must be one well-formed JSON object.
  static base::Result<ObjectReader> Parse(std::string_view text);

  // Reads key into out when it is present and not null (a RawJson takes null too); otherwise
  // leaves out as it is.
  template <typename T>
  ObjectReader& Optional(std::string_view key, T& out);
  // Like Optional, but an absent or null key fails the decode.
  template <typename T>
  ObjectReader& Required(std::string_view key, T& out);

  // The raw text of key's value (null included); nullopt when the key is absent.
  std::optional<std::string_view> Find(std::string_view key) const;

  void Fail(base::Error error);
  bool ok() const { return status_.ok(); }
  const base::Status& status() const { return status_; }

 private:
  struct Member {
    std::string key;
    std::string_view value;
  };
  friend base::Result<ObjectReader> ReadObjectValue(std::string_view value);

  template <typename T>
  void Read(std::string_view key, T& out, bool required);

  std::vector<Member> members_;
  base::Status status_;
};

// The events of one JSON text in order, for a reader that builds something other than a record
// (the desktop host builds channel values from them). Texts and keys are handed over decoded and
// are valid only during the call. Each event returns false to stop the reading.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool Null() = 0;
  virtual bool Bool(bool value) = 0;
  // An integer literal with a minus sign, within int64's range.
  virtual bool Int(int64_t value) = 0;
  // An integer literal without one, within uint64's range.
  virtual bool Uint(uint64_t value) = 0;
  // Every other number: with a fraction or an exponent, or an integer beyond those ranges.
  virtual bool Double(double value) = 0;
  virtual bool String(std::string_view value) = 0;
  virtual bool Key(std::string_view key) = 0;
  virtual bool BeginObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool BeginList() = 0;
  virtual bool EndList() = 0;
};

// Reads text, which must be one JSON value with nothing after it but whitespace, event by event,
// keeping nothing itself beyond the open containers' kinds. Fails where the text stops being JSON
// (with no event for the rest) or where an event stops the reading.
base::Status ReadEvents(std::string_view text, JsonEvents& events);

// Encodes value (a record or any field type) as one JSON text.
template <typename T>
base::Result<std::string> Encode(const T& value);

// Decodes text, which must be one JSON value of T's shape.
template <typename T>
base::Result<T> Decode(std::string_view text);

// ---- details: for the templates above only; code outside rpc reads through records ----

// The value parsers below take one well-formed JSON value (already checked by the caller).
base::Status ReadValue(std::string_view value, bool& out);
base::Status ReadValue(std::string_view value, std::string& out);
base::Status ReadValue(std::string_view value, RawJson& out);
base::Status ReadValue(std::string_view value, double& out);
base::Status ReadValue(std::string_view value, float& out);
base::Result<ObjectReader> ReadObjectValue(std::string_view value);

namespace detail {

base::Status ReadUnsigned(std::string_view value, uint64_t max, uint64_t& out);
base::Status ReadSigned(std::string_view value, int64_t min, int64_t max, int64_t& out);
// The raw elements of a list, or an error when value is not a list.
base::Result<std::vector<std::string_view>> ReadListElements(std::string_view value);
// The decoded keys and raw values of an object in text order, or an error when value is not one.
base::Result<std::vector<std::pair<std::string, std::string_view>>> ReadObjectMembers(
    std::string_view value);
bool IsNull(std::string_view value);
base::Status CheckWellFormed(std::string_view text);
base::Error FieldError(std::string_view key, const base::Error& error);
base::Error MissingField(std::string_view key);

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <typename T>
inline constexpr bool kIsVector = false;
template <typename T, typename A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;
template <typename T>
inline constexpr bool kIsStringMap = false;
template <typename T, typename C, typename A>
inline constexpr bool kIsStringMap<std::map<std::string, T, C, A>> = true;

template <typename T>
constexpr bool IsInteger() {
  return std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;
}

}  // namespace detail

template <typename T>
void WriteValue(JsonWriter& w, const T& value) {
  static_assert(!std::is_same_v<T, char>, "write a char as a string or an integer");
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(value);
  } else if constexpr (detail::IsInteger<T>() && std::is_signed_v<T>) {
    w.Int(value);
  } else if constexpr (detail::IsInteger<T>()) {
    w.Uint(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, RawJson>) {
    if (value.empty()) {
      w.Null();
    } else {
      w.Raw(value.text);
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(value));
  } else if constexpr (detail::kIsOptional<T>) {
    if (value) {
      WriteValue(w, *value);
    } else {
      w.Null();
    }
  } else if constexpr (detail::kIsVector<T>) {
    w.BeginList();
    for (const auto& element : value) WriteValue(w, element);
    w.EndList();
  } else if constexpr (detail::kIsStringMap<T>) {
    w.BeginObject();
    for (const auto& [key, element] : value) {
      w.Key(key);
      WriteValue(w, element);
    }
    w.EndObject();
  } else {
    w.BeginObject();
    ObjectWriter members(w);
    WriteJson(members, value);
    w.EndObject();
  }
}

template <typename T>
ObjectWriter& ObjectWriter::Field(std::string_view key, const T& value) {
  writer_.Key(key);
  WriteValue(writer_, value);
  return *this;
}

template <typename T>
base::Status ReadValue(std::string_view value, T& out) {
  if constexpr (detail::IsInteger<T>()) {
    if constexpr (std::is_signed_v<T>) {
      int64_t v = 0;
      auto status = detail::ReadSigned(value, std::numeric_limits<T>::min(),
                                       std::numeric_limits<T>::max(), v);
      if (status) out = static_cast<T>(v);
      return status;
    } else {
      uint64_t v = 0;
      auto status = detail::ReadUnsigned(value, std::numeric_limits<T>::max(), v);
      if (status) out = static_cast<T>(v);
      return status;
    }
  } else if constexpr (detail::kIsOptional<T>) {
    if (detail::IsNull(value)) {
      out.reset();
      return base::Ok();
    }
    typename T::value_type element{};
    auto status = ReadValue(value, element);
    if (status) out = std::move(element);
    return status;
  } else if constexpr (detail::kIsVector<T>) {
    auto elements = detail::ReadListElements(value);
    if (!elements) return std::move(elements).error();
    T list;
    list.reserve(elements->size());
    for (size_t i = 0; i < elements->size(); ++i) {
      typename T::value_type element{};
      auto status = ReadValue((*elements)[i], element);
      if (!status) return std::move(status).error().Wrap("element " + std::to_string(i));
      list.push_back(std::move(element));
    }
    out = std::move(list);
    return base::Ok();
  } else if constexpr (detail::kIsStringMap<T>) {
    auto members = detail::ReadObjectMembers(value);
    if (!members) return std::move(members).error();
    T map;
    for (auto& [key, raw] : *members) {
      typename T::mapped_type element{};
      auto status = ReadValue(raw, element);
      if (!status) return detail::FieldError(key, status.error());
      map.insert_or_assign(std::move(key), std::move(element));
    }
    out = std::move(map);
    return base::Ok();
  } else {
    auto reader = ReadObjectValue(value);
    if (!reader) return std::move(reader).error();
    T record{};
    ReadJson(*reader, record);
    if (!reader->ok()) return reader->status();
    out = std::move(record);
    return base::Ok();
  }
}

template <typename T>
void ObjectReader::Read(std::string_view key, T& out, bool required) {
  if (!status_) return;
  auto value = Find(key);
  if (!value || (detail::IsNull(*value) && !std::is_same_v<T, RawJson>)) {
    if (required) status_ = detail::MissingField(key);
    return;
  }
  auto status = ReadValue(*value, out);
  if (!status) status_ = detail::FieldError(key, status.error());
}

template <typename T>
ObjectReader& ObjectReader::Optional(std::string_view key, T& out) {
  Read(key, out, false);
  return *this;
}

template <typename T>
ObjectReader& ObjectReader::Required(std::string_view key, T& out) {
  Read(key, out, true);
  return *this;
}

template <typename T>
base::Result<std::string> Encode(const T& value) {
  JsonWriter writer;
  WriteValue(writer, value);
  return std::move(writer).Finish();
}

template <typename T>
base::Result<T> Decode(std::string_view text) {
  if (auto status = detail::CheckWellFormed(text); !status) return std::move(status).error();
  T value{};
  if (auto status = ReadValue(text, value); !status) return std::move(status).error();
  return value;
}

}  // namespace lumitrove::rpc
