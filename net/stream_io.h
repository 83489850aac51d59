#pragma once

// Whole byte runs over a connected stream socket (blocking or not), never past a Context.

#include <cstddef>
#include <cstdint>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::net {

// Sends every byte, looping over partial sends.
base::Status SendAll(const base::Context& ctx, int fd, const std::uint8_t* data, std::size_t size);

// Receives exactly size bytes; fails when the peer closes first.
base::Status ReceiveExactly(const base::Context& ctx, int fd, std::uint8_t* data, std::size_t size);

}  // namespace lumitrove::net
