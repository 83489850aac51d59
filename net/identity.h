#pragma once

#include <string>
#include <string_view>

#include "net/physical.h"

namespace lumitrove::net {

// The compact JSON record {Name, Gw4, Gw6, Source, DNS} of the network (DNS null when empty),
// written by the services' JSON rules. Index, transport and flags stay out of it, so only a
// change of interface, gateway, source address or DNS list changes the identity.
std::string IdentityText(const Physical& physical);

// "linux-" followed by the first 24 hex digits of the Sha256Hex of IdentityText.
std::string NetworkIdentity(const Physical& physical);

}  // namespace lumitrove::net
