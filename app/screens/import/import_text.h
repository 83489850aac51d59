#pragma once

// What the import screen tells apart in a typed or pasted text before it tries to read it, and
// the profile name a picked file suggests.

#include <string>
#include <string_view>

namespace lumitrove::app {

// Something that was meant as an activation link or code: it begins with the activation-code
// prefix, or is one of the service's connect links, even when no code can be read from it.
bool LooksLikeActivation(std::string_view text);

// An http or https address with a host.
bool LooksLikeUrl(std::string_view text);

// The file's name without a final ".conf" in any letter case.
std::string PreferredConfigName(std::string_view file_name);

}  // namespace lumitrove::app
