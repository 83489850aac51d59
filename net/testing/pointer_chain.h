#pragma once

// Test-only: the message shape that makes a reader of DNS names walk one chain of compression
// pointers again for every name, and its plain twin.

#include <cstddef>

#include "net/dns_exchange.h"

namespace lumitrove::net::testing {

// A query of exactly `bytes` bytes (at least 64) for "q.", whose additional section holds one
// record with a chain of pointers inside its data, each leading to the one 2 bytes before it and
// the first to the question's name, then as many records as fit. When chained, every later
// record's owner points at the chain's end; otherwise at the question's name, so that the twin
// holds the same bytes and names without the chain to follow.
DnsMessage PointerChainQuery(std::size_t bytes, bool chained);

}  // namespace lumitrove::net::testing
