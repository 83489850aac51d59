#pragma once

// Recognises the service's activation codes in what the user typed or pasted, in activation
// links and in the desktop host's link events.

#include <optional>
#include <string>
#include <string_view>

namespace lumitrove::app {

// What the import screen hands the root when the user entered an activation code or link.
struct Awg2ActivationImport {
  std::string code;

  bool operator==(const Awg2ActivationImport&) const = default;
};

// The activation-code prefix followed by exactly 43 characters of the URL-safe Base64 alphabet.
bool IsAwg2ActivationCode(std::string_view text);

// The code of a bare code, of a "lumitrove://connect" link or of the messenger bot's connect
// page link (its `code` parameter); nothing for anything else.
std::optional<std::string> ParseAwg2ActivationInput(std::optional<std::string_view> text);

}  // namespace lumitrove::app
