// Whatever bytes reach a channel: refused, or a value, method call or answer whose encoding
// decodes to the same thing again and encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ui/engine/standard_codec.h"

// Feeds the same bytes to three decoders and aborts when an accepted result does not survive
// another round of encoding and decoding. The comparison is between two encodings, not with the
// input, because Size accepts padded forms: 0x80 0x00 reads as 0 and is written back as the single
// byte 0x00.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumitrove::ui;
  const std::span<const uint8_t> bytes(data, size);
  if (std::optional<Value> value = DecodeValue(bytes)) {
    const Bytes encoded = EncodeValue(*value);
    const std::optional<Value> again = DecodeValue(encoded);
    // Bytes are compared instead of Values because NaN equals nothing, so an intact NaN would look
    // like a failure.
    if (!again || EncodeValue(*again) != encoded) std::abort();
  }
  if (std::optional<MethodCall> call = DecodeMethodCall(bytes)) {
    const Bytes encoded = EncodeMethodCall(*call);
    const std::optional<MethodCall> again = DecodeMethodCall(encoded);
    if (!again || EncodeMethodCall(*again) != encoded) std::abort();
  }
  const MethodResult result = DecodeEnvelope(bytes);
  if (result.kind() == MethodResult::Kind::kSuccess ||
      result.kind() == MethodResult::Kind::kError) {
    const Bytes encoded =
        result.ok() ? EncodeSuccessEnvelope(result.value()) : EncodeErrorEnvelope(result.error());
    const MethodResult again = DecodeEnvelope(encoded);
    if (again.kind() != result.kind()) std::abort();
    const Bytes reencoded =
        again.ok() ? EncodeSuccessEnvelope(again.value()) : EncodeErrorEnvelope(again.error());
    if (reencoded != encoded) std::abort();
  } else if (result.kind() != MethodResult::Kind::kFailed) {
    // NotImplemented stands for an absent answer, so decoding actual bytes must not produce it.
    std::abort();
  }
  return 0;
}
