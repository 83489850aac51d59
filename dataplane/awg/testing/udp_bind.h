#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "base/unique_fd.h"
#include "dataplane/awg/bind.h"

namespace lumitrove::awg {

// A plain UDP bind on the wildcard addresses, the runner's and the tests': an IPv4 socket and,
// where the host has IPv6, an IPv6-only socket on the same port. The helper's device sends on
// the tunnel's bind to the physical interface instead (helper/tunnel/device_bind.h). Receives and
// sends in batches (recvmmsg/sendmmsg); runs of equal-sized datagrams go out as one UDP
// segmentation offload send where the kernel can.
class UdpBind : public Bind {
 public:
  base::Result<OpenedBind> Open(uint16_t port) override;
  base::Status Close() override;
  base::Status SetMark(uint32_t mark) override;
  base::Status Send(std::span<const std::span<const uint8_t>> datagrams,
                    const Endpoint& to) override;

 private:
  std::mutex mu_;
  std::shared_ptr<base::UniqueFd> v4_;
  std::shared_ptr<base::UniqueFd> v6_;
  std::atomic<bool> segmentation_{true};
};

}  // namespace lumitrove::awg
