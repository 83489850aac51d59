/*
 * Converts transport kinds to their wire names and back through one table, where the position of a
 * name is the numeric value of its kind.
 */
#include "app/core/records/network_context.h"

#include <array>

#include "app/core/parsing/unicode_text.h"

namespace lumitrove::app {
namespace {

// Must keep the order of NetworkTransportKind: "wifi" at index 1 is kWifi. A kind added to the
// enum needs its name at the same position.
constexpr std::array<std::string_view, 5> kNames = {"unknown", "wifi", "mobile", "ethernet",
                                                    "other"};

}  // namespace

NetworkTransportKind NetworkTransportFromWire(std::string_view text) {
  const std::string name = ToLower(Trim(text));
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (name == kNames[i]) return static_cast<NetworkTransportKind>(i);
  }
  return NetworkTransportKind::kUnknown;
}

std::string_view NetworkTransportName(NetworkTransportKind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace lumitrove::app
