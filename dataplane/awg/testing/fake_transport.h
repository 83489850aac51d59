#pragma once

// Test doubles: an in-memory network of binds that records every datagram, and a packet
// device fed and read by the test.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "dataplane/awg/bind.h"
#include "dataplane/awg/packet_device.h"

namespace lumitrove::awg::testing {

using Bytes = std::vector<uint8_t>;

// A queue that a blocked reader can wait on together with its context.
class WaitQueue {
 public:
  WaitQueue();
  void Push(Bytes data, Endpoint from);
  // Blocks until an item arrives or ctx ends.
  base::Result<std::pair<Bytes, Endpoint>> Pop(const base::Context& ctx);
  // The next item if one is waiting.
  std::optional<std::pair<Bytes, Endpoint>> TryPop();

 private:
  std::mutex mu_;
  std::deque<std::pair<Bytes, Endpoint>> items_;
  base::UniqueFd event_;
};

struct WireRecord {
  uint16_t from_port;
  uint16_t to_port;
  Bytes bytes;
};

class FakeBind;

// All binds live on 127.0.0.1; a datagram to a port nobody holds is lost.
class FakeNetwork {
 public:
  void Deliver(uint16_t from_port, const Endpoint& to, Bytes bytes);
  std::vector<WireRecord> Records();
  void ClearRecords();
  // Returning false drops the datagram (after recording it).
  void SetFilter(std::function<bool(const WireRecord&)> filter);
  // Injects a datagram as if sent from from_port.
  void Inject(uint16_t from_port, uint16_t to_port, Bytes bytes);

 private:
  friend class FakeBind;
  uint16_t Register(FakeBind* bind, uint16_t port);
  void Unregister(uint16_t port);

  std::mutex mu_;
  std::map<uint16_t, FakeBind*> binds_;
  uint16_t next_port_ = 40000;
  std::vector<WireRecord> records_;
  std::function<bool(const WireRecord&)> filter_;
};

class FakeBind : public Bind {
 public:
  explicit FakeBind(FakeNetwork& network) : network_(network) {}
  ~FakeBind() override { (void)Close(); }

  base::Result<OpenedBind> Open(uint16_t port) override;
  base::Status Close() override;
  base::Status SetMark(uint32_t) override { return base::Ok(); }
  base::Status Send(std::span<const std::span<const uint8_t>> datagrams,
                    const Endpoint& to) override;

  uint16_t port() const { return port_; }
  // How often the device asked for datagrams: once it asks again after an injected datagram,
  // that datagram has been handled.
  uint64_t receive_calls() const { return receive_calls_->load(); }
  void Receive(Bytes bytes, Endpoint from) { queue_->Push(std::move(bytes), from); }

 private:
  FakeNetwork& network_;
  std::mutex mu_;
  uint16_t port_ = 0;
  std::shared_ptr<WaitQueue> queue_ = std::make_shared<WaitQueue>();
  std::shared_ptr<std::atomic<uint64_t>> receive_calls_ =
      std::make_shared<std::atomic<uint64_t>>(0);
};

class FakePacketDevice : public PacketDevice {
 public:
  // reads_frames: what is injected are offloaded frames, read whole through ReadFrame.
  explicit FakePacketDevice(int mtu = 1420, bool reads_frames = false)
      : mtu_(mtu), reads_frames_(reads_frames) {}

  // A packet (or frame) for the device to read (as if an application sent it).
  void Inject(Bytes packet) { inbound_.Push(std::move(packet), Endpoint()); }
  // The next packet the device wrote, or nullopt after the timeout.
  std::optional<Bytes> NextWritten(std::chrono::milliseconds timeout);

  // Reads, like the kernel's devices, hand over whatever else is waiting in one go.
  base::Result<size_t> Read(const base::Context& ctx, std::span<uint8_t> buffer) override;
  base::Result<size_t> TryRead(std::span<uint8_t> buffer) override;
  bool ReadsFrames() const override { return reads_frames_; }
  base::Result<size_t> ReadFrame(const base::Context& ctx, std::span<uint8_t> buffer) override {
    return Read(ctx, buffer);
  }
  base::Result<size_t> TryReadFrame(std::span<uint8_t> buffer) override { return TryRead(buffer); }
  base::Status Write(std::span<const uint8_t> packet) override;
  int Mtu() const override { return mtu_; }
  void Close() override {}

 private:
  int mtu_;
  bool reads_frames_;
  WaitQueue inbound_;
  WaitQueue written_;
};

// An IPv4 UDP packet (checksums left zero) with the payload.
Bytes Ipv4Udp(const char* src, const char* dst, const Bytes& payload);

}  // namespace lumitrove::awg::testing
