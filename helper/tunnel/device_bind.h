#pragma once

// The tunnel's own encrypted traffic must leave through the physical interface even while every
// route points into the tunnel, so the device's UDP sockets are bound to that interface before
// they are bound to an address.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "dataplane/awg/bind.h"
#include "net/physical.h"

namespace lumitrove::tunnel {

// Opens one UDP socket of the family (AF_INET, or AF_INET6 as IPv6-only) on the wildcard address
// and port, bound to the physical interface first.
using UdpSocketOpener = std::function<base::Result<base::UniqueFd>(int family, std::uint16_t port)>;

// The real opener over the physical record's Control; its binding failure reads
// "physical socket binding failed: <cause>".
UdpSocketOpener PhysicalUdpSocketOpener(net::Physical physical);

class DeviceBind final : public awg::Bind {
 public:
  // Nothing is opened until the device calls Open.
  explicit DeviceBind(const net::Physical& physical);
  DeviceBind(bool has4, bool has6, UdpSocketOpener open_socket);

  // The sockets take coalesced runs of datagrams (UDP GRO) where the kernel can, so that a
  // peer's segmented sends arrive in one buffer each.
  // With port 0 the IPv4/IPv6 pair is tried on up to 4 random ports, since the port the kernel
  // picked for IPv4 may be taken for IPv6; a given port is tried once.
  base::Result<awg::OpenedBind> Open(std::uint16_t port) override;
  base::Status Close() override;
  // Marks are not used: the interface binding takes their place.
  base::Status SetMark(std::uint32_t mark) override;
  // IPv4 and IPv4-mapped peers go through the IPv4 socket, all others through the IPv6 one.
  // The datagrams go to the kernel in as few calls as it allows (see awg::SendDatagramBatch).
  base::Status Send(std::span<const std::span<const std::uint8_t>> datagrams,
                    const awg::Endpoint& to) override;

  // A numeric address and port, IPv6 in brackets.
  static base::Result<awg::Endpoint> ParseEndpoint(std::string_view text);

 private:
  struct Socket;

  const bool has4_;
  const bool has6_;
  const UdpSocketOpener open_socket_;
  std::mutex mu_;
  std::shared_ptr<Socket> v4_;
  std::shared_ptr<Socket> v6_;
};

}  // namespace lumitrove::tunnel
