#pragma once

#include <string>
#include <string_view>

namespace lumitrove::net {

// The SHA-256 of the bytes in 64 lowercase hexadecimal digits: a network's identity, a
// configuration's fingerprint, a package's digest as the update feed names it.
std::string Sha256Hex(std::string_view bytes);

}  // namespace lumitrove::net
