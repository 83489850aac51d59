/*
 * Runs a network stack made of kernel sockets behind a TUN device: Inject and InjectFrame feed
 * packets in, Next, NextFrame and TryNextFrame take out what the stack sends, and Conn wraps its
 * sockets. A promiscuous stack also catches new flows in Deliver: a SYN is held until its
 * TcpAttempt is accepted or reset, and a new UDP flow is offered to its forwarder. Dialling is
 * split into StartDial, which sends the SYN, and FinishDial, which waits for the handshake. Calls
 * that use the descriptors are counted by Use, so that Close can wake them and wait before it
 * releases anything.
 */
#include "dataplane/netstack/stack.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "dataplane/netstack/namespace_setup.h"
#include "dataplane/netstack/socket_address.h"
#include "dataplane/netstack/stack_core.h"
#include "dataplane/netstack/virtio_frame.h"

namespace lumitrove::netstack {
namespace detail {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

namespace {

// Closes a socket with a reset instead of an orderly finish.
void Abort(UniqueFd fd) {
  // Linger on with zero seconds makes the close drop unsent data and send a reset. The close
  // itself happens when fd, taken by value, goes out of scope at the end of this function.
  const linger hard{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Gives 0 when the address cannot be read, the same value SetUp passes on when there is no IPv6
// listener.
uint16_t ListenerPort(int fd) {
  auto local = LocalEndpoint(fd);
  return local ? local->port : 0;
}

}  // namespace

// Counts the caller first and looks at closed_ second, while Close sets closed_ first and reads
// the count second. So either this sees the flag and ok() is false, or Close sees the user and
// waits for it. With the two lines swapped, each could miss the other.
StackCore::Use::Use(StackCore& core) : core_(core) {
  core_.users_.fetch_add(1);
  ok_ = !core_.closed_.load();
}

StackCore::Use::~Use() {
  // Only the step to zero wakes Close: with two users left, going from 2 to 1 is silent and going
  // from 1 to 0 notifies.
  if (core_.users_.fetch_sub(1) == 1 && core_.closed_.load()) core_.users_.notify_all();
}

Result<std::shared_ptr<StackCore>> StackCore::Create(const StackOptions& options) {
  // Owned by a shared_ptr from the start, because weak_from_this and shared_from_this are used
  // later.
  std::shared_ptr<StackCore> core(new StackCore(options));
  if (Status status = core->SetUp(); !status.ok()) {
    core->Close();
    return status.error().Wrap("stack setup");
  }
  return core;
}

StackCore::~StackCore() { Close(); }

Status StackCore::SetUp() {
  // Both exist before anything else, as ReadTun polls them: one reports the close, the other a
  // packet in crafted_.
  closed_fd_.emplace();
  crafted_fd_.emplace();
  if (closed_fd_->get() < 0 || crafted_fd_->get() < 0) return Error::FromErrno("eventfd", errno);
  auto thread = NamespaceThread::Create();
  if (!thread.ok()) return thread.error();
  namespace_ = std::move(*thread);
  // Done through the namespace's thread, because a socket or device belongs to the network
  // namespace of the thread that creates it.
  auto configured = namespace_->Call<bool>([this]() -> Result<bool> {
    auto interface =
        SetUpInterface({options_.mtu, options_.addresses, options_.segmentation_offload});
    if (!interface.ok()) return interface.error();
    tun_ = std::move(interface->tun);
    // Without promiscuous mode there are no listeners, and Deliver passes packets on without
    // looking for flows.
    if (!options_.promiscuous) return true;
    auto listen4 = OpenTransparentListener(AF_INET);
    if (!listen4.ok()) return listen4.error();
    listen4_ = std::move(*listen4);
    // IPv6 requires a link MTU of at least 1280. Below that, listen6_ stays empty and port 0 is
    // passed on in its place.
    if (options_.mtu >= 1280) {
      auto listen6 = OpenTransparentListener(AF_INET6);
      if (!listen6.ok()) return listen6.error();
      listen6_ = std::move(*listen6);
    }
    Status delivery = SetUpTransparentDelivery(ListenerPort(listen4_.get()),
                                               listen6_ ? ListenerPort(listen6_.get()) : 0);
    if (!delivery.ok()) return delivery.error();
    return true;
  });
  if (!configured.ok()) return configured.error();
  return base::Ok();
}

// A TUN device takes one packet per write, so a short write cannot be continued with the rest.
// Only an interrupted call is repeated.
Status StackCore::WriteTun(std::span<const uint8_t> packet) {
  for (;;) {
    const ssize_t n = ::write(tun_.get(), packet.data(), packet.size());
    if (n == static_cast<ssize_t>(packet.size())) return base::Ok();
    if (n >= 0) return Error("short write to tun");
    if (errno == EINTR) continue;
    return Error::FromErrno("write to tun", errno);
  }
}

Status StackCore::Inject(std::span<const uint8_t> packet) {
  // Without a header in front, the packet already is the frame. Otherwise the empty frame tells
  // WritePacket to supply a header of its own.
  return Deliver(header_ == 0 ? packet : std::span<const uint8_t>(), packet);
}

Status StackCore::InjectFrame(std::span<const uint8_t> frame) {
  if (header_ == 0) return Error("segmentation offload is off");
  // A frame that is exactly one header long passes this check and is turned down in Deliver with
  // the same error.
  if (frame.size() < header_) return Error("empty packet");
  return Deliver(frame, frame.subspan(header_));
}

Status StackCore::WritePacket(std::span<const uint8_t> frame, std::span<const uint8_t> packet) {
  // Taken for InjectFrame, and for Inject with offload off. The code below therefore runs only
  // when header_ is not zero.
  if (!frame.empty()) return WriteTun(frame);
  static constexpr uint8_t kPlain[ip::kVirtioNetHeaderSize] = {};
  // One writev, so that the device sees header and packet as a single frame. The casts are there
  // because iovec has no const form; the call only reads the parts.
  const iovec parts[2] = {{const_cast<uint8_t*>(kPlain), header_},
                          {const_cast<uint8_t*>(packet.data()), packet.size()}};
  for (;;) {
    const ssize_t n = ::writev(tun_.get(), parts, 2);
    if (n == static_cast<ssize_t>(header_ + packet.size())) return base::Ok();
    if (n >= 0) return Error("short write to tun");
    if (errno == EINTR) continue;
    return Error::FromErrno("write to tun", errno);
  }
}

Status StackCore::Deliver(std::span<const uint8_t> frame, std::span<const uint8_t> packet) {
  if (packet.empty()) return Error("empty packet");
  // The version is the upper half of the first byte: 0x45 gives 4, 0x60 gives 6.
  const int version = packet[0] >> 4;
  if (version != 4 && version != 6) return Error("invalid IP version");
  Use use(*this);
  if (!use.ok()) return Error("stack closed");
  if (options_.promiscuous) {
    if (auto view = ip::ParseTransport(packet)) {
      // Only the opening SYN of a connection matches. A SYN-ACK or a segment with RST fails the
      // comparison and goes to the kernel, and other flags, such as those for ECN, do not matter.
      if (view->key.protocol == ip::kProtocolTcp &&
          (view->tcp_flags & (ip::kTcpFlagSyn | ip::kTcpFlagAck | ip::kTcpFlagRst)) ==
              ip::kTcpFlagSyn) {
        if (InterceptSyn(frame, packet, *view)) return base::Ok();
      } else if (view->key.protocol == ip::kProtocolUdp) {
        if (InterceptDatagram(packet, *view)) return base::Ok();
      }
    }
  }
  return WritePacket(frame, packet);
}

// Returns true when the packet has been dealt with, held or dropped, and false when the kernel
// should get it.
bool StackCore::InterceptSyn(std::span<const uint8_t> frame, std::span<const uint8_t> packet,
                             const ip::TransportView& view) {
  // Held until the forwarder returns, here and in InterceptDatagram, so new flows are offered one
  // at a time. flow_tables_mu_ guards only the tables and is released sooner.
  std::unique_lock new_flow(new_flow_mu_);
  std::unique_lock lock(flow_tables_mu_);
  if (auto it = tcp_flows_.find(view.key); it != tcp_flows_.end()) {
    // A repeated SYN: dropped while its attempt waits, else the stack's TCP answers it.
    return it->second->state == PendingTcp::State::kHeld;
  }
  // Dropped without an answer, so the client's TCP will repeat the SYN and may find room then.
  // With a limit of 64, the 65th attempt held at once ends here.
  if (!tcp_forwarder_ || pending_ >= max_pending_) return true;
  auto pending = std::make_shared<PendingTcp>();
  // A weak reference, so an attempt kept by the forwarder's owner does not keep a closed stack
  // alive.
  pending->core = weak_from_this();
  pending->view = view;
  if (frame.empty()) pending->syn.assign(header_, 0);  // a plain packet: a header of zeros
  // Stored as a whole frame, header included, because AcceptAttempt later writes it to the device
  // as it is. ResetAttempt cuts the header off again.
  pending->syn.insert(pending->syn.end(), frame.empty() ? packet.begin() : frame.begin(),
                      frame.empty() ? packet.end() : frame.end());
  pending->source = ToEndpoint(view.key.family, view.key.source, view.key.source_port);
  pending->destination =
      ToEndpoint(view.key.family, view.key.destination, view.key.destination_port);
  // Entered before the forwarder hears of it, so a repeated SYN is recognised even while the
  // forwarder runs.
  tcp_flows_.emplace(view.key, pending);
  ++pending_;
  // Copied so that it can be called without flow_tables_mu_, which accepting or resetting the
  // attempt takes again.
  TcpForwarder forwarder = tcp_forwarder_;
  lock.unlock();
  forwarder(TcpAttempt(std::move(pending)));
  return true;
}

bool StackCore::InterceptDatagram(std::span<const uint8_t> packet, const ip::TransportView& view) {
  std::unique_lock new_flow(new_flow_mu_);
  UdpForwarder forwarder;
  {
    std::lock_guard lock(flow_tables_mu_);
    // A flow that already has its socket: the kernel delivers the datagram to it.
    if (udp_flows_.contains(view.key)) return false;
    forwarder = udp_forwarder_;
  }
  // The request points at the key inside view and at this object, so the forwarder may use it only
  // until it returns.
  UdpFlowRequest request(
      this, &view.key, ToEndpoint(view.key.family, view.key.source, view.key.source_port),
      ToEndpoint(view.key.family, view.key.destination, view.key.destination_port));
  // No forwarder, or one that declines: the client gets a port-unreachable answer and the datagram
  // goes no further.
  if (!forwarder || !forwarder(request)) {
    QueueCrafted(ip::BuildPortUnreachable(packet, view));
    return true;
  }
  // Taken: the flow's socket now exists and the stack delivers the datagram to it.
  return !request.created_;
}

void StackCore::QueueCrafted(std::vector<uint8_t> packet) {
  // A header of zeros: a complete packet that needs neither checksum nor segmentation.
  packet.insert(packet.begin(), header_, 0);
  {
    std::lock_guard lock(crafted_mu_);
    crafted_.push_back(std::move(packet));
  }
  // Signalled after the push, so a reader woken by it finds the packet in the queue.
  crafted_fd_->Signal();
}

Result<size_t> StackCore::Next(std::span<uint8_t> buffer, const base::Context& ctx) {
  if (header_ == 0) return ReadTun(buffer, ctx);
  // Held through the wait as well: concurrent callers take turns, and the packets cut from one
  // frame come out in order.
  std::lock_guard lock(next_mu_);
  frame_buffer_.resize(kMaxFrameSize);
  // A frame cut into three packets serves three calls, and only the first of them reads the
  // device.
  while (segments_.empty()) {
    auto n = ReadTun(frame_buffer_, ctx);
    if (!n.ok()) return n.error();
    // A frame that cannot be cut is dropped, as a device drops a packet it cannot send.
    (void)SegmentFrame(std::span(frame_buffer_.data(), *n), [this](std::span<const uint8_t> p) {
      segments_.emplace_back(p.begin(), p.end());
    });
  }
  const std::vector<uint8_t>& packet = segments_.front();
  // A packet longer than the buffer is cut short and its rest discarded, so the buffer must hold a
  // full packet.
  const size_t n = std::min(packet.size(), buffer.size());
  std::copy_n(packet.begin(), n, buffer.begin());
  segments_.pop_front();
  return n;
}

Result<size_t> StackCore::NextFrame(std::span<uint8_t> buffer, const base::Context& ctx,
                                    int wake_fd) {
  if (header_ == 0) return Error("segmentation offload is off");
  return ReadTun(buffer, ctx, wake_fd);
}

Result<size_t> StackCore::TryNextFrame(std::span<uint8_t> buffer) {
  if (header_ == 0) return Error("segmentation offload is off");
  Use use(*this);
  // End of stream means closed. A result of 0 means only that nothing is ready now.
  if (!use.ok() || closed_) return Error::EndOfStream();
  // After a long wait for the last frame another right behind it is unlikely: the read would
  // most likely find nothing, one system call for nothing per frame of a sparse flow.
  return ReadReady(buffer, !read_order_.PollFirst());
}

Result<size_t> StackCore::ReadReady(std::span<uint8_t> buffer, bool read_device) {
  {
    // Crafted answers go first and are looked for even when read_device is false, since finding
    // them costs no system call.
    std::lock_guard lock(crafted_mu_);
    if (!crafted_.empty()) {
      const std::vector<uint8_t>& packet = crafted_.front();
      const size_t n = std::min(packet.size(), buffer.size());
      std::copy_n(packet.begin(), n, buffer.begin());
      crafted_.pop_front();
      return n;
    }
  }
  while (read_device) {
    const ssize_t n = ::read(tun_.get(), buffer.data(), buffer.size());
    // Nothing but a header, so there is no packet to pass on. With header_ at 0 this cannot hold.
    if (n > 0 && static_cast<size_t>(n) <= header_) continue;
    if (n > 0) {
      // The stacks never send multicast on purpose; what the kernel sends there on its own
      // (listener reports) has no business in the tunnel.
      if (ip::IsMulticastDestination(buffer.first(static_cast<size_t>(n)).subspan(header_))) {
        continue;
      }
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN is how the non-blocking device says it is empty. It leads to the 0 below, which tells
    // ReadTun to wait.
    if (n < 0 && errno != EAGAIN) return Error::FromErrno("read tun", errno);
    break;
  }
  return size_t{0};
}

Result<size_t> StackCore::ReadTun(std::span<uint8_t> buffer, const base::Context& ctx,
                                  int wake_fd) {
  // Counted for the whole wait. Close therefore has to wake this call through closed_fd_ before it
  // can finish.
  Use use(*this);
  if (!use.ok()) return Error::EndOfStream();
  // Read once, for the first pass only: after any poll the device must be read, or the packet that
  // ended the poll would be left there.
  bool poll_first = read_order_.PollFirst();
  for (;;) {
    if (closed_ || ctx.Done()) return Error::EndOfStream();
    auto ready = ReadReady(buffer, !poll_first);
    if (!ready.ok() || *ready > 0) return ready;
    poll_first = false;
    // A negative wake_fd is left out of the poll by the kernel.
    pollfd fds[5] = {{tun_.get(), POLLIN, 0},
                     {crafted_fd_->get(), POLLIN, 0},
                     {closed_fd_->get(), POLLIN, 0},
                     {ctx.WaitFd(), POLLIN, 0},
                     {wake_fd, POLLIN, 0}};
    const auto poll_started = read_order_.PollStarts();
    const int polled = ::poll(fds, 5, -1);
    read_order_.PollEnded(poll_started);
    if (polled < 0 && errno != EINTR) return Error::FromErrno("poll", errno);
    // Drained before the next look at the queue, so a signal that comes later still ends the next
    // poll. If one drain covers two packets, the second is found by the queue check at the start
    // of the next call.
    if (fds[1].revents != 0) crafted_fd_->Drain();
    // The caller's own wake-up comes back as 0 bytes and is not drained here. A packet that
    // arrived at the same moment stays for the next call.
    if (fds[4].revents != 0) return size_t{0};
  }
}

// Empties the listener's queue and gives each connection to the attempt whose flow key it matches.
// Stops early once the caller's own attempt is served.
void StackCore::AcceptReady(int listener, const PendingTcp* own) {
  for (;;) {
    SocketAddress peer;
    peer.length = sizeof peer.storage;
    UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                          SOCK_CLOEXEC | SOCK_NONBLOCK));
    // No more connections, or another waiting attempt took them first. The listener must be
    // non-blocking, or this loop would stop here.
    if (!fd) return;
    SocketAddress local;
    // On a transparently delivered connection the socket's own address is the destination the
    // client dialled. Together with the peer it rebuilds the key taken from the SYN.
    local.length = sizeof local.storage;
    ip::FlowKey key;
    key.family = peer.family() == AF_INET ? 4 : 6;
    key.protocol = ip::kProtocolTcp;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0 ||
        !ToKeySide(peer, key.source, key.source_port) ||
        !ToKeySide(local, key.destination, key.destination_port)) {
      Abort(std::move(fd));
      continue;
    }
    std::lock_guard lock(flow_tables_mu_);
    auto it = tcp_flows_.find(key);
    // An attempt takes one connection. A further one for the same key is reset like one that
    // nobody waits for.
    if (it == tcp_flows_.end() || !it->second->waiting || it->second->accepted) {
      // Its attempt gave up waiting: the client learns with a reset.
      Abort(std::move(fd));
      continue;
    }
    it->second->accepted = std::move(fd);
    // The caller's own is taken up by the caller; the rest wait in the listener for theirs.
    if (it->second.get() == own) return;
    // ready is sure to exist: AcceptAttempt creates it before it sets waiting, under this same
    // lock.
    it->second->ready->Signal();
  }
}

Result<std::unique_ptr<Conn>> StackCore::AcceptAttempt(const std::shared_ptr<PendingTcp>& pending,
                                                       const base::Context& ctx) {
  Use use(*this);
  if (!use.ok()) return Error("stack closed");
  {
    std::lock_guard lock(flow_tables_mu_);
    // An attempt is answered once. Whichever of Accept and Reset gets the lock first decides.
    if (pending->state != PendingTcp::State::kHeld) return Error("attempt already answered");
    // Created before the state changes, so that if it fails the attempt is still held and can be
    // reset.
    pending->ready.emplace();
    if (pending->ready->get() < 0) return Error::FromErrno("eventfd", errno);
    pending->state = PendingTcp::State::kAdmitted;
    pending->waiting = true;
    // Frees the slot at once: max_pending_ limits the undecided attempts, not those in their
    // handshake.
    --pending_;
  }
  auto forget = [this, pending] {
    std::lock_guard lock(flow_tables_mu_);
    auto it = tcp_flows_.find(pending->view.key);
    // Compared by pointer as well as key, because the client may have reused its port and a newer
    // attempt may own the entry.
    if (it != tcp_flows_.end() && it->second == pending) tcp_flows_.erase(it);
  };
  // The attempts that wait accept from the listener themselves, each handing on what belongs to
  // another: a new connection then wakes its own flow task, not the namespace's thread first.
  const int listener = pending->view.key.family == 4 ? listen4_.get() : listen6_.get();
  // The held SYN now reaches the kernel, whose TCP begins the handshake. The state is already
  // kAdmitted, so repeated SYNs pass through too.
  Status injected = WriteTun(pending->syn);
  UniqueFd accepted;
  // The handshake has only begun: the first look waits for the listener or a hand-over.
  for (bool first = true; injected.ok(); first = false) {
    if (!first) AcceptReady(listener, pending.get());
    {
      std::lock_guard lock(flow_tables_mu_);
      if (pending->accepted) {
        accepted = std::move(pending->accepted);
        // Cleared under the same lock that takes the socket, so AcceptReady cannot hand over
        // another one.
        pending->waiting = false;
        break;
      }
    }
    if (closed_) {
      injected = Error("stack closed");
      break;
    }
    if (ctx.Done()) {
      injected = ctx.Err().Wrap("accept");
      break;
    }
    // Several attempts may wake for one connection on the listener. Those that find the queue
    // empty come back here.
    pollfd fds[4] = {{pending->ready->get(), POLLIN, 0},
                     {closed_fd_->get(), POLLIN, 0},
                     {ctx.WaitFd(), POLLIN, 0},
                     {listener, POLLIN, 0}};
    ::poll(fds, 4, -1);
    if (fds[0].revents != 0) pending->ready->Drain();
  }
  if (!injected.ok()) {
    // A handshake that completed meanwhile is answered with a reset now rather than left in the
    // listener's queue for the next attempt to find.
    if (!closed_) AcceptReady(listener);
    {
      std::lock_guard lock(flow_tables_mu_);
      // From here on, a handshake that completes late is reset by the next AcceptReady.
      pending->waiting = false;
      if (pending->accepted) Abort(std::move(pending->accepted));
    }
    forget();
    return injected.error();
  }
  // The table entry stays while the connection is open and goes through on_close, so a stray SYN
  // of this flow is not taken for a new attempt.
  return Adopt(std::move(accepted), true, forget);
}

void StackCore::ResetAttempt(const std::shared_ptr<PendingTcp>& pending) {
  {
    std::lock_guard lock(flow_tables_mu_);
    // Makes a second answer do nothing. The destructor of an accepted TcpAttempt relies on this.
    if (pending->state != PendingTcp::State::kHeld) return;
    pending->state = PendingTcp::State::kAnswered;
    --pending_;
    auto it = tcp_flows_.find(pending->view.key);
    // With the entry gone, the client's next SYN from the same port starts a new attempt.
    if (it != tcp_flows_.end() && it->second == pending) tcp_flows_.erase(it);
  }
  Use use(*this);
  if (use.ok()) {
    // The reset is built from the bare packet; QueueCrafted puts a fresh header in front.
    QueueCrafted(ip::BuildResetForSyn(std::span(pending->syn).subspan(header_), pending->view));
  }
}

Result<std::unique_ptr<Conn>> StackCore::CreateUdpEndpoint(const ip::FlowKey& key) {
  const int family = key.family == 4 ? AF_INET : AF_INET6;
  // Wrapped in a lambda so that a failure at any step closes the half-prepared socket on return.
  auto fd = [&]() -> Result<UniqueFd> {
    auto made = NewSocket(family, SOCK_DGRAM);
    if (!made.ok()) return made.error();
    UniqueFd sock = std::move(*made);
    // Address reuse lets flows from several clients to the same destination each bind a socket to
    // that address and port.
    const int one = 1;
    const bool v4 = family == AF_INET;
    // Bound to the address the client asked for, so replies leave from it; connected to the
    // client, so the stack hands this socket every later datagram of the flow.
    if (::setsockopt(sock.get(), v4 ? SOL_IP : SOL_IPV6, v4 ? IP_TRANSPARENT : IPV6_TRANSPARENT,
                     &one, sizeof one) != 0 ||
        ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        (!v4 && ::setsockopt(sock.get(), SOL_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)) {
      return Error::FromErrno("udp flow socket", errno);
    }
    // The key is seen from the client, so its destination is this socket's local side and its
    // source the peer.
    const SocketAddress local = FromKeySide(key.family, key.destination, key.destination_port);
    const SocketAddress peer = FromKeySide(key.family, key.source, key.source_port);
    if (::bind(sock.get(), local.get(), local.length) != 0) {
      return Error::FromErrno("bind udp flow", errno);
    }
    if (::connect(sock.get(), peer.get(), peer.length) != 0) {
      return Error::FromErrno("connect udp flow", errno);
    }
    return sock;
  }();
  if (!fd.ok()) return fd.error();
  {
    std::lock_guard lock(flow_tables_mu_);
    // Recorded while InterceptDatagram still holds new_flow_mu_, so the flow's next datagram finds
    // the entry and skips the forwarder.
    udp_flows_.insert(key);
  }
  return Adopt(std::move(*fd), false, [this, key] {
    std::lock_guard lock(flow_tables_mu_);
    udp_flows_.erase(key);
  });
}

Result<UniqueFd> StackCore::NewSocket(int family, int type) {
  // Four pools: 0 for IPv4 datagrams, 1 for IPv4 streams, 2 for IPv6 datagrams and 3 for IPv6
  // streams.
  std::vector<UniqueFd>& spare =
      spare_sockets_[(family == AF_INET6 ? 2 : 0) + (type == SOCK_STREAM ? 1 : 0)];
  {
    std::lock_guard lock(spare_mu_);
    if (!spare.empty()) {
      UniqueFd fd = std::move(spare.back());
      spare.pop_back();
      return fd;
    }
  }
  // Sockets are made in batches, so that most dials take a spare and avoid a trip to the
  // namespace's thread. spare_mu_ is not held during the trip.
  auto batch = namespace_->Call<std::vector<UniqueFd>>([family, type] {
    std::vector<UniqueFd> made;
    for (size_t i = 0; i < kSpareSockets; ++i) {
      UniqueFd sock(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!sock) break;
      made.push_back(std::move(sock));
    }
    // A batch cut short is still useful. It is an error only when not even the first socket could
    // be made.
    if (made.empty()) return Result<std::vector<UniqueFd>>(Error::FromErrno("socket", errno));
    return Result<std::vector<UniqueFd>>(std::move(made));
  });
  if (!batch.ok()) return batch.error();
  // The last one goes to the caller and the others become spares.
  UniqueFd fd = std::move(batch->back());
  batch->pop_back();
  std::lock_guard lock(spare_mu_);
  if (closed_) return Error("stack closed");  // Close() has already emptied the spares
  for (UniqueFd& sock : *batch) spare.push_back(std::move(sock));
  return fd;
}

Result<std::unique_ptr<Conn>> StackCore::Adopt(UniqueFd fd, bool stream,
                                               std::function<void()> on_close) {
  std::unique_ptr<Conn> conn(
      new Conn(shared_from_this(), std::move(fd), stream, std::move(on_close)));
  std::lock_guard lock(conns_mu_);
  // Close sets closed_ before it takes conns_mu_. So either the flag is seen here, or the
  // connection is in conns_ by the time Close severs its entries.
  if (closed_) {
    conn->Sever(true);
    return Error("stack closed");
  }
  conns_.insert(conn.get());
  return conn;
}

// conns_ holds plain pointers, so a connection must be taken out before it is destroyed. After
// Close has emptied the set, this does nothing.
void StackCore::Forget(Conn* conn) {
  std::lock_guard lock(conns_mu_);
  conns_.erase(conn);
}

Status StackCore::WaitConnected(int fd, const base::Context& ctx) {
  pollfd fds[3] = {{fd, POLLOUT, 0}, {closed_fd_->get(), POLLIN, 0}, {ctx.WaitFd(), POLLIN, 0}};
  for (;;) {
    if (closed_) return Error("stack closed");
    if (ctx.Done()) return ctx.Err().Wrap("connect");
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return Error::FromErrno("poll", errno);
    // Any event on the socket ends the wait, a failure too. Other wake-ups go round to the checks
    // at the top.
    if (fds[0].revents != 0) break;
  }
  int error = 0;
  socklen_t length = sizeof error;
  // Tells success from failure: a refused connection makes the socket ready as well, and the
  // reason is found here.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return Error::FromErrno("connect", error);
  return base::Ok();
}

// Returns once the SYN is on its way. The descriptor is not yet in conns_, so Close does not sever
// it until FinishDial has adopted it.
Result<UniqueFd> StackCore::StartDial(std::string_view network, std::string_view address,
                                      uint16_t port) {
  int type;
  if (network == "tcp") {
    type = SOCK_STREAM;
  } else if (network == "udp") {
    type = SOCK_DGRAM;
  } else {
    return Error("unsupported transport");
  }
  auto remote = ParseSocketAddress(address, port);
  if (!remote) return Error("invalid address");
  Use use(*this);
  if (!use.ok()) return Error("stack closed");
  auto fd = NewSocket(remote->family(), type);
  if (!fd.ok()) return fd.error();
  // The sockets are non-blocking, so a TCP connect normally reports EINPROGRESS, which is not a
  // failure.
  if (::connect(fd->get(), remote->get(), remote->length) != 0 && errno != EINPROGRESS) {
    return Error::FromErrno("connect", errno);
  }
  return fd;
}

Result<UniqueFd> StackCore::DialSocket(const base::Context& ctx, std::string_view network,
                                       std::string_view address, uint16_t port) {
  auto fd = StartDial(network, address, port);
  if (!fd.ok()) return fd.error();
  // A UDP socket's connect is done when it returns; only a stream waits for its handshake.
  if (network != "tcp") return fd;
  Use use(*this);
  if (!use.ok()) return Error("stack closed");
  if (Status connected = WaitConnected(fd->get(), ctx); !connected.ok()) return connected.error();
  return fd;
}

Result<std::unique_ptr<Conn>> StackCore::FinishDial(const base::Context& ctx,
                                                    std::string_view network, UniqueFd started) {
  // Must be the same network that StartDial was given, since it decides whether to wait and
  // whether the result is a stream.
  const bool stream = network == "tcp";
  if (stream) {
    Use use(*this);
    if (!use.ok()) return Error("stack closed");
    if (Status connected = WaitConnected(started.get(), ctx); !connected.ok()) {
      return connected.error();
    }
  }
  // Dialled connections have no entry in the flow tables, so there is nothing to clean up on
  // close.
  return Adopt(std::move(started), stream, nullptr);
}

Result<std::unique_ptr<Conn>> StackCore::Dial(const base::Context& ctx, std::string_view network,
                                              std::string_view address, uint16_t port) {
  auto fd = StartDial(network, address, port);
  if (!fd.ok()) return fd.error();
  return FinishDial(ctx, network, std::move(*fd));
}

void StackCore::SetTcpForwarder(int max_pending, TcpForwarder forwarder) {
  std::lock_guard lock(flow_tables_mu_);
  max_pending_ = max_pending;
  tcp_forwarder_ = std::move(forwarder);
}

void StackCore::SetUdpForwarder(UdpForwarder forwarder) {
  std::lock_guard lock(flow_tables_mu_);
  udp_forwarder_ = std::move(forwarder);
}

void StackCore::Close() {
  // Runs once however often it is called; a second caller waits for the first to finish. A
  // forwarder must not call it, as it runs inside Deliver's Use and the wait below would be for
  // itself.
  std::call_once(close_once_, [this] {
    // Set before anything else: Use, Adopt and NewSocket all rely on seeing it once Close has
    // begun to clear up.
    closed_ = true;
    if (closed_fd_) closed_fd_->Signal();
    {
      std::lock_guard lock(conns_mu_);
      for (Conn* conn : conns_) conn->Sever(true);
      conns_.clear();
    }
    // Stopped before the wait, since a counted user may be in the middle of a Call. It is null
    // when SetUp failed early.
    if (namespace_) namespace_->Stop();
    // Waits until the count is zero, reading it again after each wake-up.
    for (int users = users_.load(); users != 0; users = users_.load()) users_.wait(users);
    {
      std::lock_guard lock(flow_tables_mu_);
      for (auto& [key, pending] : tcp_flows_) {
        if (pending->accepted) Abort(std::move(pending->accepted));
      }
      tcp_flows_.clear();
      udp_flows_.clear();
      tcp_forwarder_ = nullptr;
      udp_forwarder_ = nullptr;
    }
    {
      std::lock_guard lock(crafted_mu_);
      crafted_.clear();
    }
    {
      std::lock_guard lock(spare_mu_);
      for (auto& spare : spare_sockets_) spare.clear();
    }
    // The descriptors are released only now, because the counted users poll and read them without
    // a lock.
    listen4_.Reset();
    listen6_.Reset();
    tun_.Reset();
    namespace_.reset();
    closed_fd_.reset();
    crafted_fd_.reset();
  });
}

}  // namespace detail

TcpAttempt::TcpAttempt(std::shared_ptr<detail::PendingTcp> pending)
    : pending_(std::move(pending)) {}
TcpAttempt::TcpAttempt(TcpAttempt&&) noexcept = default;
TcpAttempt& TcpAttempt::operator=(TcpAttempt&& other) noexcept {
  if (this != &other) {
    // The attempt held so far is answered with a reset before it is replaced, or its client would
    // be left waiting.
    Reset();
    pending_ = std::move(other.pending_);
  }
  return *this;
}
// An attempt dropped without an answer is reset here; after Accept this changes nothing.
TcpAttempt::~TcpAttempt() { Reset(); }

// Both accessors need an attempt that has not been moved from.
const Endpoint& TcpAttempt::source() const { return pending_->source; }
const Endpoint& TcpAttempt::destination() const { return pending_->destination; }

base::Result<std::unique_ptr<Conn>> TcpAttempt::Accept(const base::Context& ctx) {
  if (!pending_) return base::Error("attempt already answered");
  auto core = pending_->core.lock();
  if (!core) return base::Error("stack closed");
  return core->AcceptAttempt(pending_, ctx);
}

void TcpAttempt::Reset() {
  if (!pending_) return;
  // pending_ is kept, so the endpoints can still be read after a reset. If the stack is gone,
  // there is nobody left to send one.
  if (auto core = pending_->core.lock()) core->ResetAttempt(pending_);
}

base::Result<std::unique_ptr<Conn>> UdpFlowRequest::CreateEndpoint() {
  if (created_) return base::Error("flow endpoint already created");
  auto conn = core_->CreateUdpEndpoint(*key_);
  // Set only on success, so a failed attempt can be repeated. InterceptDatagram reads it to decide
  // whether the datagram can be delivered.
  if (conn.ok()) created_ = true;
  return conn;
}

base::Result<std::unique_ptr<Stack>> Stack::Create(const StackOptions& options) {
  auto core = detail::StackCore::Create(options);
  if (!core.ok()) return core.error();
  return std::unique_ptr<Stack>(new Stack(std::move(*core)));
}

// Closed explicitly, because others may share ownership of the core and dropping this reference
// need not end it.
Stack::~Stack() { Close(); }

base::Status Stack::Inject(std::span<const uint8_t> packet) { return core_->Inject(packet); }

base::Result<size_t> Stack::Next(std::span<uint8_t> buffer, const base::Context& ctx) {
  return core_->Next(buffer, ctx);
}

base::Status Stack::InjectFrame(std::span<const uint8_t> frame) {
  return core_->InjectFrame(frame);
}

base::Result<size_t> Stack::NextFrame(std::span<uint8_t> buffer, const base::Context& ctx) {
  return core_->NextFrame(buffer, ctx);
}

base::Result<size_t> Stack::NextFrame(std::span<uint8_t> buffer, const base::Context& ctx,
                                      int wake_fd) {
  return core_->NextFrame(buffer, ctx, wake_fd);
}

base::Result<size_t> Stack::TryNextFrame(std::span<uint8_t> buffer) {
  return core_->TryNextFrame(buffer);
}

int Stack::mtu() const { return core_->mtu(); }

base::Result<std::unique_ptr<Conn>> Stack::Dial(const base::Context& ctx, std::string_view network,
                                                std::string_view address, uint16_t port) {
  return core_->Dial(ctx, network, address, port);
}

base::Result<base::UniqueFd> Stack::StartDial(std::string_view network, std::string_view address,
                                              uint16_t port) {
  return core_->StartDial(network, address, port);
}

base::Result<std::unique_ptr<Conn>> Stack::FinishDial(const base::Context& ctx,
                                                      std::string_view network,
                                                      base::UniqueFd started) {
  // Takes over the descriptor from StartDial, which is closed if the handshake fails.
  return core_->FinishDial(ctx, network, std::move(started));
}

base::Result<base::UniqueFd> Stack::DialSocket(const base::Context& ctx, std::string_view network,
                                               std::string_view address, uint16_t port) {
  return core_->DialSocket(ctx, network, address, port);
}

void Stack::SetTcpForwarder(int max_pending, TcpForwarder forwarder) {
  core_->SetTcpForwarder(max_pending, std::move(forwarder));
}

void Stack::SetUdpForwarder(UdpForwarder forwarder) {
  core_->SetUdpForwarder(std::move(forwarder));
}

void Stack::Close() { core_->Close(); }

}  // namespace lumitrove::netstack
