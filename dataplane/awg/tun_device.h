#pragma once

#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "dataplane/awg/packet_device.h"

namespace lumitrove::awg {

// A kernel TUN interface (no packet information header), for the tools and rigs.
class TunDevice : public PacketDevice {
 public:
  // Creates (or attaches to) the interface; mtu > 0 sets its MTU, otherwise it is read back.
  static base::Result<std::unique_ptr<TunDevice>> Open(std::string_view name, int mtu = 0);

  const std::string& name() const { return name_; }
  base::Result<size_t> Read(const base::Context& ctx, std::span<uint8_t> buffer) override;
  base::Result<size_t> TryRead(std::span<uint8_t> buffer) override;
  base::Status Write(std::span<const uint8_t> packet) override;
  int Mtu() const override { return mtu_; }
  void Close() override { fd_.Reset(); }

 private:
  TunDevice(base::UniqueFd fd, std::string name, int mtu)
      : fd_(std::move(fd)), name_(std::move(name)), mtu_(mtu) {}

  base::UniqueFd fd_;
  std::string name_;
  int mtu_;
};

}  // namespace lumitrove::awg
