#pragma once

// Whole runs of bytes through a stream descriptor (a socket or a pipe, blocking or not), never
// past a Context: every wait wakes when the Context ends. Sockets are read and written with
// MSG_DONTWAIT whatever their mode, and written without SIGPIPE; writing to a pipe whose reader
// has gone raises SIGPIPE unless the program ignores it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace lumitrove::base {

// Reads what has arrived, waiting for at least one byte: the count read, 0 at the end of the
// stream.
Result<std::size_t> ReadSome(int fd, void* buffer, std::size_t size, const Context& ctx);

// Reads until size bytes have arrived or the stream ends: the count read.
Result<std::size_t> ReadFull(int fd, void* buffer, std::size_t size, const Context& ctx);

// Reads exactly size bytes; a stream that ends first fails with "connection closed".
Status ReadExactly(int fd, void* buffer, std::size_t size, const Context& ctx);

// Writes every byte, looping over partial writes. A write that writes nothing and reports no
// error fails with "short write".
Status WriteAll(int fd, std::string_view bytes, const Context& ctx);
inline Status WriteAll(int fd, std::span<const std::uint8_t> bytes, const Context& ctx) {
  return WriteAll(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, ctx);
}

}  // namespace lumitrove::base
