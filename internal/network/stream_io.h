#pragma once

// Whole byte runs over a connected stream socket (blocking or not), never past a Context.

#include <cstddef>
#include <cstdint>

#include "internal/base/context.h"
#include "internal/base/result.h"

namespace lumitrove::network {

// Sends every byte, looping over partial sends.
base::Status SendAll(const base::Context& ctx, int fd, const std::uint8_t* data, std::size_t size);

// Receives exactly size bytes; fails when the peer closes first.
base::Status ReceiveExactly(const base::Context& ctx, int fd, std::uint8_t* data, std::size_t size);

}  // namespace lumitrove::network
