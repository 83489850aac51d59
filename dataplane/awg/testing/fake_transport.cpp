/*
 * Carries datagrams and packets between threads in memory, so that a device can run without
 * sockets or a TUN interface. A datagram goes from Send through Deliver, which records it, asks
 * the filter and looks up the destination port, into the queue of the bind registered there; the
 * receiver that Open handed out then drains that queue in batches. The packet device uses two
 * queues of the same kind, one for each direction. Binds are held by raw pointer, and the
 * network's mutex keeps one from being unregistered in the middle of a delivery.
 */
#include "dataplane/awg/testing/fake_transport.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "base/wait.h"

namespace lumitrove::awg::testing {

// In semaphore mode each read takes exactly 1 off the counter, so one successful read is the right
// to one item: after three pushes, three reads succeed. Nonblocking lets TryPop return at once and
// Pop go on to wait with its context.
WaitQueue::WaitQueue() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}

void WaitQueue::Push(Bytes data, Endpoint from) {
  std::lock_guard lock(mu_);
  // The item goes in before the counter rises, so whoever reads the counter finds the deque
  // non-empty and can take front() unchecked.
  items_.emplace_back(std::move(data), from);
  uint64_t one = 1;
  (void)!::write(event_.get(), &one, sizeof(one));
}

base::Result<std::pair<Bytes, Endpoint>> WaitQueue::Pop(const base::Context& ctx) {
  for (;;) {
    uint64_t value;
    if (::read(event_.get(), &value, sizeof(value)) == sizeof(value)) {
      std::lock_guard lock(mu_);
      auto item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    // Readiness is no claim on an item: another reader may take it first, so the loop goes back to
    // the read.
    if (auto s = base::WaitReadable(event_.get(), ctx); !s.ok()) return s.error();
  }
}

std::optional<std::pair<Bytes, Endpoint>> WaitQueue::TryPop() {
  uint64_t value;
  if (::read(event_.get(), &value, sizeof(value)) != sizeof(value)) return std::nullopt;
  std::lock_guard lock(mu_);
  auto item = std::move(items_.front());
  items_.pop_front();
  return item;
}

Endpoint Loopback(uint16_t port) { return *Endpoint::Parse("127.0.0.1:" + std::to_string(port)); }

uint16_t FakeNetwork::Register(FakeBind* bind, uint16_t port) {
  std::lock_guard lock(mu_);
  // Port 0 asks for a free port: two such calls on a fresh network give 40000 and 40001. A result
  // of 0 means that the requested port is taken.
  if (port == 0) {
    while (binds_.count(next_port_)) ++next_port_;
    port = next_port_++;
  }
  if (binds_.count(port)) return 0;
  binds_[port] = bind;
  return port;
}

void FakeNetwork::Unregister(uint16_t port) {
  std::lock_guard lock(mu_);
  binds_.erase(port);
}

void FakeNetwork::Deliver(uint16_t from_port, const Endpoint& to, Bytes bytes) {
  std::lock_guard lock(mu_);
  // The record keeps its own copy, since bytes is moved into the receiver's queue below. Datagrams
  // to a port nobody holds are recorded too.
  WireRecord record{from_port, to.port(), bytes};
  records_.push_back(record);
  // The filter runs with mu_ held, so it must not call back into this network: the mutex is not
  // recursive.
  if (filter_ && !filter_(record)) return;
  auto it = binds_.find(to.port());
  if (it != binds_.end()) it->second->Receive(std::move(bytes), Loopback(from_port));
}

// Bypasses both the records and the filter, and from_port need not belong to a bind.
void FakeNetwork::Inject(uint16_t from_port, uint16_t to_port, Bytes bytes) {
  std::lock_guard lock(mu_);
  auto it = binds_.find(to_port);
  if (it != binds_.end()) it->second->Receive(std::move(bytes), Loopback(from_port));
}

std::vector<WireRecord> FakeNetwork::Records() {
  std::lock_guard lock(mu_);
  return records_;
}

void FakeNetwork::ClearRecords() {
  std::lock_guard lock(mu_);
  records_.clear();
}

void FakeNetwork::SetFilter(std::function<bool(const WireRecord&)> filter) {
  std::lock_guard lock(mu_);
  filter_ = std::move(filter);
}

base::Result<OpenedBind> FakeBind::Open(uint16_t port) {
  std::lock_guard lock(mu_);
  uint16_t got = network_.Register(this, port);
  if (got == 0) return base::Error::FromErrno("bind", EADDRINUSE);
  port_ = got;
  queue_ = std::make_shared<WaitQueue>();
  OpenedBind opened;
  opened.port = got;
  // The receiver owns the queue and the counter jointly with the bind and does not touch the bind
  // itself.
  opened.receivers.push_back(
      [queue = queue_, calls = receive_calls_](const base::Context& ctx,
                                               std::span<Datagram> batch) -> base::Result<size_t> {
        ++*calls;
        auto first = queue->Pop(ctx);
        if (!first.ok()) return first.error();
        // Whatever else is waiting comes in the same batch, as from a socket.
        std::optional<std::pair<Bytes, Endpoint>> item = std::move(*first);
        size_t count = 0;
        while (item) {
          Datagram& d = batch[count++];
          // A datagram longer than the buffer is cut to fit, and size tells the cut length.
          size_t n = std::min(item->first.size(), d.buffer.size());
          std::copy_n(item->first.begin(), n, d.buffer.begin());
          d.size = n;
          d.source = item->second;
          // Room is checked before TryPop, so a full batch leaves the next datagram queued instead
          // of losing it.
          item = count < batch.size() ? queue->TryPop() : std::nullopt;
        }
        return count;
      });
  return opened;
}

// Port 0 marks the bind as closed, so a second Close, such as the destructor's, does nothing. A
// receiver already waiting is not woken by this; its context ends the wait.
base::Status FakeBind::Close() {
  std::lock_guard lock(mu_);
  if (port_ != 0) network_.Unregister(port_);
  port_ = 0;
  return base::Ok();
}

base::Status FakeBind::Send(std::span<const std::span<const uint8_t>> datagrams,
                            const Endpoint& to) {
  uint16_t from;
  {
    std::lock_guard lock(mu_);
    from = port_;
  }
  if (from == 0) return base::Error("bind closed");
  for (auto d : datagrams) network_.Deliver(from, to, Bytes(d.begin(), d.end()));
  return base::Ok();
}

std::optional<Bytes> FakePacketDevice::NextWritten(std::chrono::milliseconds timeout) {
  auto item = written_.Pop(base::Context().WithTimeout(timeout));
  if (!item.ok()) return std::nullopt;
  return std::move(item->first);
}

base::Result<size_t> FakePacketDevice::Read(const base::Context& ctx, std::span<uint8_t> buffer) {
  auto item = inbound_.Pop(ctx);
  if (!item.ok()) return item.error();
  // The packet has left the queue by now, so one that does not fit is gone after the error.
  if (item->first.size() > buffer.size()) return base::Error("short buffer");
  std::copy(item->first.begin(), item->first.end(), buffer.begin());
  return item->first.size();
}

base::Result<size_t> FakePacketDevice::TryRead(std::span<uint8_t> buffer) {
  auto item = inbound_.TryPop();
  // Zero stands for an empty queue, not an error.
  if (!item) return size_t{0};
  if (item->first.size() > buffer.size()) return base::Error("short buffer");
  std::copy(item->first.begin(), item->first.end(), buffer.begin());
  return item->first.size();
}

base::Status FakePacketDevice::Write(std::span<const uint8_t> packet) {
  written_.Push(Bytes(packet.begin(), packet.end()), Endpoint());
  return base::Ok();
}

// The 28 bytes are a 20-byte IPv4 header without options and an 8-byte UDP header. A 300-byte
// payload gives an IP length of 328, stored as 0x01 0x48, and a UDP length of 308. Both ports are
// 0x3039, which is 12345.
Bytes Ipv4Udp(const char* src, const char* dst, const Bytes& payload) {
  Bytes p(28 + payload.size(), 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = 64;
  p[9] = 17;
  inet_pton(AF_INET, src, p.data() + 12);
  inet_pton(AF_INET, dst, p.data() + 16);
  p[20] = 0x30;
  p[21] = 0x39;
  p[22] = 0x30;
  p[23] = 0x39;
  p[24] = static_cast<uint8_t>((8 + payload.size()) >> 8);
  p[25] = static_cast<uint8_t>(8 + payload.size());
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  return p;
}

}  // namespace lumitrove::awg::testing
