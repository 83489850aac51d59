/*
 * Builds a running engine around a TUN descriptor, moves packets through it and takes it down
 * again. The reader thread sorts what the TUN delivers: DNS queries are answered apart, other TCP
 * and UDP goes to the inbound stack, and the rest goes to the wire shared with the tunnel device.
 * The writer thread carries the inbound stack's packets back to the TUN. Both loops use the
 * engine's context to tell a shutdown from a failure, which Failed() then reports. The build
 * creates its parts in order of need and starts the threads last; Close has to cope with a build
 * that stopped at any step.
 */
#include "dataplane/engine/engine.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "dataplane/engine/engine_impl.h"
#include "dataplane/netstack/virtio_frame.h"
#include "ip/packet_transport.h"
#include "net/dialer.h"
#include "siterouting/dns_upstream.h"

namespace lumitrove::engine {
namespace {

using base::Error;
using ip::IpAddress;

constexpr size_t kTunBuffer = 65535;
constexpr int kMaxPendingTcp = 64;
constexpr auto kHandshakePoll = std::chrono::milliseconds(100);

std::vector<std::string> AddressTexts(const std::vector<IpAddress>& addresses) {
  std::vector<std::string> texts;
  for (const IpAddress& a : addresses) texts.push_back(a.ToString());
  return texts;
}

SocketDial ProtectedDial(Protector protector, std::chrono::milliseconds connect_timeout) {
  net::DialOptions options;
  options.connect_timeout = connect_timeout;
  options.keep_alive = std::chrono::seconds(30);
  // A refused socket becomes an error instead of being used, since its traffic could be routed
  // back into the tunnel.
  options.control = [protector = std::move(protector)](std::string_view, int fd) -> base::Status {
    if (!protector(fd)) return Error("socket protection failed");
    return base::Ok();
  };
  // The options are captured by value, so the returned function keeps its own protector and may
  // outlive this call.
  return [options](const base::Context& ctx, std::string_view network, const IpAddress& address,
                   std::uint16_t port) { return net::Dial(ctx, network, address, port, options); };
}

// The allowed IPs of every peer.
std::vector<ip::IpPrefix> AllowedIps(const awg::DeviceSnapshot& device) {
  std::vector<ip::IpPrefix> prefixes;
  for (const awg::PeerSnapshot& peer : device.peers) {
    prefixes.insert(prefixes.end(), peer.allowed_ips.begin(), peer.allowed_ips.end());
  }
  return prefixes;
}

bool Covered(const std::vector<ip::IpPrefix>& prefixes, const IpAddress& address) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const ip::IpPrefix& p) { return p.Contains(address); });
}

// Some peer's handshake time is set (whole seconds, as the device counts them).
bool HandshakeSeen(const awg::DeviceSnapshot& device) {
  for (const awg::PeerSnapshot& peer : device.peers) {
    // Integer division drops the fraction: 999'999'999 ns still counts as no handshake,
    // 1'000'000'000 ns as one.
    if (peer.last_handshake_unix_nanos / 1'000'000'000 != 0) return true;
  }
  return false;
}

// The device shakes hands only when it has something to send: one datagram to the discard
// port of the first host of the first IPv4 route gives it that.
void TriggerHandshake(Engine::Impl& e, const std::vector<ip::IpPrefix>& allowed,
                      const base::Context& ctx) {
  for (const auto& p : allowed) {
    if (!p.address.is_v4() || p.bits > 30) continue;
    auto conn = e.outbound->Dial(ctx, "udp", IpAddress::V4(p.address.v4_value() + 1).ToString(), 9);
    if (!conn.ok()) continue;
    const std::uint8_t nothing[1] = {0};
    (void)(*conn)->Write(nothing, ctx);
    (*conn)->Close();
    return;
  }
}

}  // namespace

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Engine::~Engine() { Close(); }

awg::DeviceSnapshot Engine::Snapshot() { return impl_->awg->Snapshot(); }

bool Engine::Failed() const { return impl_->read_error.load(); }

void Engine::Close() { impl_->Close(); }

base::Status Engine::ProbeTunnel(const base::Context& ctx) {
  const auto& targets = impl_->options.probe_targets;
  const auto allowed = AllowedIps(impl_->awg->Snapshot());
  bool routed = false;
  for (const ProbeTarget& t : targets) {
    // One covered target is enough to choose the TCP probe. The address is unmapped first so that
    // an IPv4 address written in IPv6 form is compared with the IPv4 prefixes.
    if (auto a = IpAddress::Parse(t.address); a && Covered(allowed, a->Unmap())) routed = true;
  }
  if (!routed) {
    // A split tunnel carries neither target: the handshake is all there is to see.
    const base::Context wait = ctx.WithTimeout(impl_->options.handshake_wait);
    TriggerHandshake(*impl_, allowed, wait);
    for (;;) {
      if (HandshakeSeen(impl_->awg->Snapshot())) return base::Ok();
      // The snapshot is checked before each sleep, so a handshake already on record succeeds
      // without waiting. A false return means that the wait ran out or the caller's context ended.
      if (!wait.SleepFor(kHandshakePoll)) return Error("no tunnel handshake");
    }
  }
  Error last("no probe target");
  for (const ProbeTarget& t : targets) {
    auto address = IpAddress::Parse(t.address);
    if (!address) continue;
    // Each target gets a fresh timeout below ctx, not a share of one: with the default 4 seconds,
    // two silent targets take about 8 seconds to fail.
    auto conn = impl_->outbound->Dial(ctx.WithTimeout(impl_->options.probe_timeout), "tcp",
                                      address->ToString(), t.port);
    if (conn.ok()) {
      (*conn)->Close();
      return base::Ok();
    }
    last = std::move(conn).error();
  }
  return last;
}

void Engine::Impl::ReadTun() {
  // In frame mode a header precedes each packet. The buffer grows by its size, so that a packet of
  // 65535 bytes still fits behind it.
  const size_t header = tun->frames() ? ip::kVirtioNetHeaderSize : 0;
  std::vector<std::uint8_t> buffer(kTunBuffer + header);
  for (;;) {
    auto n = tun->Read(buffer, ctx);
    if (!n.ok()) break;
    // Nothing follows the header, and a shorter read would make the subspan below run past the
    // end.
    if (*n <= header) continue;
    const std::span<const std::uint8_t> frame(buffer.data(), *n);
    const std::span<const std::uint8_t> packet = frame.subspan(header);
    // A large segment's IP header gives the length of the whole segment.
    auto t = ip::PacketTransport(packet);
    // A packet that cannot be parsed is dropped alone; the reader goes on with the next one.
    if (!t.ok()) continue;
    if (t->protocol == ip::kProtocolUdp) {
      // This has to come before the hand-over to the stack. A datagram that ParseDnsQuery
      // declines, such as a fragment, falls through to the inbound stack like other UDP.
      if (auto query = ParseDnsQuery(packet)) {
        AnswerDns(std::move(*query));
        continue;
      }
    }
    if (t->protocol == ip::kProtocolTcp || t->protocol == ip::kProtocolUdp) {
      (void)(header == 0 ? inbound->Inject(packet) : inbound->InjectFrame(frame));
      continue;
    }
    base::Status queued = base::Ok();
    if (header == 0) {
      queued = wire->WriteRaw(packet);
    } else {
      // Into the tunnel only as plain packets, any checksum the header leaves open completed.
      (void)netstack::SegmentFrame(frame, [&](std::span<const std::uint8_t> p) {
        // One frame may yield several packets. After the first refused write the others are
        // skipped, and the refusal then ends the reader below.
        if (queued.ok()) queued = wire->WriteRaw(p);
      });
    }
    if (!queued.ok()) break;
  }
  // Reached when a TUN read or a write to the wire failed. With the context still live nobody is
  // closing the engine, so this counts as a failure.
  if (!ctx.Done()) read_error = true;
}

void Engine::Impl::WriteTun() {
  const bool frames = tun->frames();
  std::vector<std::uint8_t> buffer(frames ? netstack::kMaxFrameSize : netstack::kMaxPacketSize);
  for (;;) {
    auto n = frames ? inbound->NextFrame(buffer, ctx) : inbound->Next(buffer, ctx);
    // The inbound stack's end is no fault of the TUN, so read_error stays as it is; only a failed
    // write below sets it.
    if (!n.ok()) return;
    const std::span<const std::uint8_t> out = std::span(buffer).first(*n);
    if (!(frames ? tun->WriteFrame(out) : WriteLocal(out)).ok()) {
      if (!ctx.Done()) read_error = true;
      return;
    }
  }
}

// Used by the writer thread for plain packets and by the callback given to MuxTun.
base::Status Engine::Impl::WriteLocal(std::span<const std::uint8_t> packet) {
  return tun->Write(packet);
}

void Engine::Impl::Close() {
  // Also runs from the destructor, so an explicit Close followed by destruction does the work
  // once.
  std::call_once(close_once, [this] {
    // Must come first: the loops check the context when a read or write fails, and closing the TUN
    // before this would be recorded as a device failure.
    ctx.Cancel();
    {
      // The flag is set and the list walked under one lock, so a flow added under that lock is
      // either closed here or can see that it came too late.
      std::lock_guard lock(flows_mu);
      closed = true;
      for (FlowConn* conn : flows) conn->Close();
    }
    tun->Close();
    if (inbound) inbound->Close();
    if (awg) {
      awg->Close();  // closes the multiplexer, with it the outbound stack, and the bind
    } else if (outbound) {
      outbound->Close();
    }
    if (tunnel_dns) tunnel_dns->Close();  // after the device: nothing offers it answers now
    if (direct_dns) direct_dns->Close();  // questions out are dropped, later ones refused
    // Joined only after the closes above, which end the calls the threads may be blocked in. A
    // build that failed early never started them, hence the joinable checks.
    if (tun_reader.joinable()) tun_reader.join();
    if (tun_writer.joinable()) tun_writer.join();
    // A flow task calling Close would wait here for itself.
    flow_tasks.Wait();
  });
}

base::Result<std::unique_ptr<Engine>> NewEngineWithProtectedBind(
    const std::string& settings, base::UniqueFd tun, Protector protector,
    std::shared_ptr<awg::Bind> bind, const Config& config, EngineOptions options) {
  // tun is closed when it goes out of scope on any failure before the engine owns it.
  if (!bind) return Error("missing protected transport");
  if (!tun || !protector) return Error("missing TUN or socket protector");
  auto valid = ValidateConfig(config);
  if (!valid.ok()) return valid.error();
  auto mapping = siterouting::OpenMapping(valid->mapping_path);
  if (!mapping.ok()) return mapping.error();

  auto impl = std::make_unique<Engine::Impl>(std::move(tun), std::move(options));
  Engine::Impl& e = *impl;
  // From here on an early return destroys the engine, whose destructor closes whatever has been
  // built so far. The reference e stays valid, because moving the unique_ptr does not move the
  // Impl.
  auto engine = std::make_unique<Engine>(std::move(impl));
  e.home_netns.Reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  // Device and inode number together identify the namespace. If it cannot be opened or examined,
  // the build goes on without an identity.
  if (struct stat st{}; e.home_netns && ::fstat(e.home_netns.get(), &st) == 0) {
    e.home_netns_id = {st.st_dev, st.st_ino};
  }
  e.bind = bind;
  e.mapping = *mapping;
  e.policy = valid->policy;

  // With a TUN that speaks frames, the local side's large segments cross the inbound stack
  // whole, both ways.
  auto inbound = netstack::Stack::Create({.mtu = valid->mtu,
                                          .addresses = {},
                                          .promiscuous = true,
                                          .segmentation_offload = e.tun->frames()});
  if (!inbound.ok()) return inbound.error();  // the engine closes what it holds
  e.inbound = std::move(*inbound);
  // This stack holds the tunnel's own addresses and takes only what is meant for them, while the
  // inbound one accepts flows to whatever destination the programs chose.
  auto outbound = netstack::Stack::Create({.mtu = valid->mtu,
                                           .addresses = AddressTexts(valid->addresses),
                                           .promiscuous = false,
                                           .segmentation_offload = true});
  if (!outbound.ok()) return outbound.error();
  e.outbound = std::move(*outbound);

  e.direct_dial = ProtectedDial(std::move(protector), e.options.dial_timeout);
  // A DNS question through the tunnel is one exchange on a socket of the outbound stack, asked
  // and answered on the caller's own task; ctx (a child of the engine's) bounds it.
  SocketDial tunnel_dial = [&e](const base::Context& ctx, std::string_view network,
                                const IpAddress& address, std::uint16_t port) {
    return e.outbound->DialSocket(ctx, network, address.ToString(), port);
  };
  e.physical_resolver.emplace(ResolverWith(valid->physical_dns, e.direct_dial));
  e.tunnel_resolver.emplace(ResolverWith(valid->tunnel_dns, tunnel_dial));

  e.dns = std::make_unique<siterouting::DNSProxy>();
  e.dns->policy = valid->policy;
  e.dns->mapping = e.mapping;
  e.dns->physical = siterouting::ExchangeDns(valid->physical_dns, e.direct_dial);
  e.dns->tunnel = siterouting::ExchangeDns(valid->tunnel_dns, tunnel_dial);
  e.dns->disable_ipv6 = valid->disable_ipv6;
  e.dns->tunnel_ipv4_only = valid->tunnel_ipv4_only;

  // The send callback looks up e.wire when it is called, not now: the wire is created further
  // down, so nothing may be sent through this exchange before then.
  e.tunnel_dns = std::make_unique<TunnelDnsExchange>(TunnelDnsExchange::Options{
      .servers = valid->tunnel_dns,
      .sources = valid->addresses,
      .send = [&e](std::span<const std::uint8_t> packet) { return e.wire->WriteRaw(packet); }});
  auto direct_dns =
      DirectDnsExchange::Create({.servers = valid->physical_dns, .dial = e.direct_dial});
  if (!direct_dns.ok()) return direct_dns.error().Wrap("stack setup");
  e.direct_dns = std::move(*direct_dns);
  // Needs the outbound stack and tunnel_dns to exist already, as its last callback offers packets
  // to the exchange, which in turn sends through this wire.
  e.wire = std::make_shared<MuxTun>(
      OutboundPacketsOf(e.outbound),
      [&e](std::span<const std::uint8_t> packet) { return e.WriteLocal(packet); },
      [&e](std::span<const std::uint8_t> packet) { return e.tunnel_dns->Offer(packet); });
  e.awg = awg::Device::Create(e.wire, bind);
  // Settings go in before the device is brought up. Both failures return a fixed text in place of
  // the device's own error.
  if (!e.awg->IpcSet(settings).ok()) return Error("invalid AWG configuration");
  e.awg->DisableRoaming();
  if (!e.awg->Up().ok()) return Error("AWG startup failed");

  e.inbound->SetTcpForwarder(
      kMaxPendingTcp, [&e](netstack::TcpAttempt attempt) { e.ForwardTcp(std::move(attempt)); });
  e.inbound->SetUdpForwarder([&e](netstack::UdpFlowRequest& r) { return e.ForwardUdp(r); });
  // The threads start last, when the forwarders and the DNS parts they reach are in place; no
  // return after this point can fail.
  e.tun_reader = std::thread([&e] { e.ReadTun(); });
  e.tun_writer = std::thread([&e] { e.WriteTun(); });
  return engine;
}

}  // namespace lumitrove::engine
