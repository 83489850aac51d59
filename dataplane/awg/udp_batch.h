#pragma once

// Batched UDP system calls shared by the binds: several datagrams per call, and runs of
// equal-sized datagrams to one peer as one segmented send where the kernel can.

#include <atomic>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "dataplane/awg/bind.h"
#include "dataplane/awg/endpoint.h"

namespace lumitrove::awg {

// Sends each datagram to `to`, in order, stopping at the first error (the datagrams before it
// are sent, those after it are not). While `segmentation` is true, runs of equal-sized
// datagrams go out as one UDP_SEGMENT buffer; a path that refuses that clears the flag and the
// send goes on datagram by datagram. A full send buffer is waited for, up to a second.
base::Status SendDatagramBatch(int fd, std::span<const std::span<const uint8_t>> datagrams,
                               const Endpoint& to, std::atomic<bool>& segmentation);

// Lets the kernel hand over runs of datagrams from one source in one buffer (UDP_GRO), so that
// a segmented send arrives without being cut up. False where the kernel cannot.
bool EnableReceiveCoalescing(int fd);

// Receives what is waiting, without waiting: up to batch.size() buffers, 0 when none is. A
// buffer holds several datagrams (segment_size set) only on a socket with coalescing enabled.
base::Result<size_t> ReceiveDatagramBatch(int fd, std::span<Datagram> batch);

// The port a bound UDP socket of either family has; 0 when the socket cannot say.
uint16_t LocalPort(int fd);

}  // namespace lumitrove::awg
