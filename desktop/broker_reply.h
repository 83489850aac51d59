#pragma once

// The broker's reply frames, read into the answers of the calls they name.
//
// A body is parsed once, event by event, and only what the answer needs is kept: the `id`, the
// `error` record's `code` and `message` (when `error` is an object), and the `result`. Every
// other member is checked for well-formed JSON and dropped as it is read, however deep it is.
// The result is built into a channel value as it is read (ChannelValueBuilder), only as deep as
// a channel value may be and only while what it holds in memory stays within the caller's
// budget; one it cannot be (too deep, or holding what a channel value cannot) answers the call
// native_response_invalid. Where a key repeats, its last value counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/bridge_reply.h"

namespace lumitrove::desktop {

// Longest broker error texts passed on; longer ones become native_host_error.
inline constexpr size_t kMaxBrokerCodeBytes = 128;
inline constexpr size_t kMaxBrokerMessageBytes = 2048;
// The answer to a reply that carries neither an error record nor a result the application can
// take.
inline constexpr char kResponseInvalidCode[] = "native_response_invalid";
inline constexpr char kResponseInvalidMessage[] = "Получен некорректный ответ службы подключения.";

struct InboundReply {
  uint64_t id = 0;
  BridgeReply answer;
  // What the reply holds in memory: its result's values, containers and text as the allocator
  // keeps them, and the error texts.
  size_t held_bytes = 0;
};

// nullopt when the body is no JSON object (comments are not JSON) with an unsigned integer `id`,
// or when its result would hold more than `max_held_bytes`; parsing stops there.
std::optional<InboundReply> ReadBrokerReply(std::string_view body, size_t max_held_bytes);

}  // namespace lumitrove::desktop
