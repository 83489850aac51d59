#pragma once

// Activation codes and the links that carry them, as a launch's command line gives them.

#include <optional>
#include <string>
#include <string_view>

namespace lumitrove::desktop {

inline constexpr size_t kActivationCodeBytes = 49;
inline constexpr size_t kMaxActivationLinkBytes = 2048;

// Exactly 49 bytes: the service's six-character prefix, then 43 of A-Z, a-z, 0-9, "_" and "-".
bool IsActivationCode(std::string_view text);

// The code of a bare code, of a "lumitrove://connect" link or of a link to the bot's connect
// page, each with exactly one "code=" parameter (percent escapes decoded, "+" kept); nullopt
// for anything else.
std::optional<std::string> ParseActivationLink(std::string_view text);

}  // namespace lumitrove::desktop
