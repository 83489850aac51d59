#pragma once

// The transport the device sends its UDP datagrams through, supplied by the caller: the product
// binds its sockets to the physical interface, tests use a plain UDP bind.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "dataplane/awg/endpoint.h"

namespace lumitrove::awg {

// One received datagram: the caller provides buffer; the receiver sets size and source.
struct Datagram {
  std::span<uint8_t> buffer;
  size_t size = 0;
  Endpoint source;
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
