#pragma once

// The one binary codec of the channels: Values, method calls and their answers as bytes.
//
// A value is one tag byte and its content; numbers are little-endian, sizes and counts are
// unsigned LEB128:
//   0 null | 1 false | 2 true | 3 int64 (8 bytes) | 4 float64 (8 bytes, IEEE 754)
//   5 string (size, bytes) | 6 byte list (size, bytes)
//   7 int32 list | 8 int64 list | 9 float32 list | 10 float64 list (count, elements)
//   11 list (count, values) | 12 map (count, then key and value per entry)
//   13 custom (type as 4 bytes, size, bytes)
// A method call is the method name as a string value followed by the arguments value. An answer
// (an envelope) is 0 followed by the result value, or 1 followed by the code and the message as
// string values and the details value. Strings are carried as bytes; the codec does not judge
// their encoding.
//
// Decoding accepts exactly one encoding and nothing after it, at most kMaxDecodeDepth containers
// deep, and never trusts a size to allocate more than the input holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui/engine/method_call.h"
#include "ui/engine/value.h"

namespace lumitrove::ui {

using Bytes = std::vector<uint8_t>;

inline constexpr int kMaxDecodeDepth = 256;

Bytes EncodeValue(const Value& value);
std::optional<Value> DecodeValue(std::span<const uint8_t> bytes);

Bytes EncodeMethodCall(const MethodCall& call);
std::optional<MethodCall> DecodeMethodCall(std::span<const uint8_t> bytes);

Bytes EncodeSuccessEnvelope(const Value& result);
Bytes EncodeErrorEnvelope(const MethodError& error);
// kSuccess or kError; kFailed for bytes that are no envelope.
MethodResult DecodeEnvelope(std::span<const uint8_t> bytes);

}  // namespace lumitrove::ui
