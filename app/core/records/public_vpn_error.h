#pragma once

// The one filter through which the tunnel side's error messages reach the user: a message that
// looks technical or names a host or an address is replaced by a fixed text.

#include <optional>
#include <string>
#include <string_view>

namespace lumitrove::app {

// The message trimmed when it is fit to show, else `fallback`.
std::string PublicVpnErrorMessage(std::optional<std::string_view> message,
                                  std::string_view fallback);

}  // namespace lumitrove::app
