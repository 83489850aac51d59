#pragma once

// The transport the device sends its UDP datagrams through, supplied by the caller: the product
// binds its sockets to the physical interface, tests use a plain UDP bind.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "dataplane/awg/endpoint.h"

namespace lumitrove::awg {

// One received datagram: the caller provides buffer; the receiver sets size and source. A
// receiver whose kernel coalesces may hand over several datagrams of one source in one buffer:
// then segment_size is nonzero and each segment_size bytes are one datagram (the last may be
// shorter).
struct Datagram {
  std::span<uint8_t> buffer;
  size_t size = 0;
  size_t segment_size = 0;
  Endpoint source;

  // How many datagrams the buffer holds.
  size_t Segments() const {
    return segment_size == 0 || size == 0 ? 1 : (size + segment_size - 1) / segment_size;
  }
  // Datagram i of the buffer.
  std::span<uint8_t> Segment(size_t i) {
    if (segment_size == 0) return buffer.first(size);
    const size_t start = i * segment_size;
    return buffer.subspan(start, std::min(segment_size, size - start));
  }
};

// Fills up to batch.size() datagrams, blocking until at least one arrives; returns how many.
// Fails with ctx.Err() once ctx ends, and with the socket's error otherwise.
using Receiver =
    std::function<base::Result<size_t>(const base::Context& ctx, std::span<Datagram> batch)>;

struct OpenedBind {
  std::vector<Receiver> receivers;  // one per socket, each called in a loop by its own thread
  uint16_t port = 0;                // the port actually bound
};

class Bind {
 public:
  virtual ~Bind() = default;

  // Opens the sockets on port (0: any free port). The device calls Close before opening again.
  virtual base::Result<OpenedBind> Open(uint16_t port) = 0;
  // Closes the sockets. The device calls it only once no receiver is running any more.
  virtual base::Status Close() = 0;
  virtual base::Status SetMark(uint32_t mark) = 0;
  // Sends each buffer as one datagram to the endpoint, in order, stopping at the first error.
  // Called from several threads at once.
  virtual base::Status Send(std::span<const std::span<const uint8_t>> datagrams,
                            const Endpoint& to) = 0;
};

}  // namespace lumitrove::awg
