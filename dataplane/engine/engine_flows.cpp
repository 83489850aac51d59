#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "dataplane/engine/engine_impl.h"
#include "dataplane/engine/task_pool.h"
#include "net/dns_message.h"
#include "net/synthetic.h"
#include "siterouting/dns_service.h"

namespace lumitrove::engine {
namespace {

using base::Error;
using ip::IpAddress;
using Clock = FlowConn::Clock;

constexpr size_t kMaxDatagram = 65535;
constexpr auto kDnsIdle = std::chrono::seconds(15);
constexpr auto kDnsWrite = std::chrono::seconds(6);
constexpr auto kDnsQuery = std::chrono::seconds(7);

}  // namespace

void Engine::Impl::EnterHomeNamespace() const {
  // A switch of namespaces costs the thread a new set of them each time, and pool threads are
  // nearly always in the home namespace already: each remembers the one it last entered.
  thread_local std::pair<dev_t, ino_t> entered{0, 0};
  if (!home_netns || (home_netns_id.second != 0 && entered == home_netns_id)) return;
  if (::setns(home_netns.get(), CLONE_NEWNET) == 0) entered = home_netns_id;
}

bool Engine::Impl::Acquire() {
  std::lock_guard lock(flows_mu);
  if (closed || flow_slots == 0) return false;
  --flow_slots;
  flow_tasks.Add();
  return true;
}

void Engine::Impl::Release() {
  {
    std::lock_guard lock(flows_mu);
    ++flow_slots;
  }
  flow_tasks.Done();  // last: the engine may be gone once nothing runs
}

bool Engine::Impl::Track(FlowConn* conn) {
  std::lock_guard lock(flows_mu);
  if (closed) {
    conn->Close();
    return false;
  }
  flows.insert(conn);
  return true;
}

void Engine::Impl::Untrack(FlowConn* conn) {
  conn->Close();
  std::lock_guard lock(flows_mu);
  flows.erase(conn);
}

void Engine::Impl::ForwardTcp(netstack::TcpAttempt attempt) {
  if (!Acquire()) {
    attempt.Reset();
    return;
  }
  struct Held {
    netstack::TcpAttempt attempt;
    std::optional<base::Result<base::UniqueFd>> started;
  };
  auto held = std::make_shared<Held>(Held{std::move(attempt), std::nullopt});
  // A destination given by its address is connected from here, so that its SYN is on its way
  // while the flow's task wakes; a synthetic one needs its name looked up first, on the task.
  const netstack::Endpoint& destination = held->attempt.destination();
  if (destination.port != kDnsPort) {
    const auto address = IpAddress::Parse(destination.address);
    if (address && !net::IsFake(*address)) {
      held->started = outbound->StartDial("tcp", destination.address, destination.port);
    }
  }
  TaskPool::Shared().Run([this, held = std::move(held)]() mutable {
    EnterHomeNamespace();
    {
      auto mine = std::move(held);
      HandleTcp(std::move(mine->attempt), std::move(mine->started));
    }
    Release();
  });
}

void Engine::Impl::HandleTcp(netstack::TcpAttempt attempt,
                             std::optional<base::Result<base::UniqueFd>> started) {
  const netstack::Endpoint destination = attempt.destination();
  const auto address = IpAddress::Parse(destination.address);
  if (!address) return attempt.Reset();
  std::unique_ptr<FlowConn> far;
  if (destination.port != kDnsPort) {
    const base::Context dial_ctx = ctx.WithTimeout(options.dial_timeout);
    auto dialled = [&]() -> base::Result<std::unique_ptr<FlowConn>> {
      if (!started) return Dial(dial_ctx, "tcp", *address, destination.port);
      if (!started->ok()) return started->error();
      auto conn = outbound->FinishDial(dial_ctx, "tcp", std::move(**started));
      if (!conn.ok()) return conn.error();
      return StackFlowConn(std::move(*conn));
    }();
    if (!dialled.ok()) return attempt.Reset();
    far = std::move(*dialled);
    if (!Track(far.get())) return attempt.Reset();
  }
  // Only now, with the far side connected, does the client see its connection accepted.
  auto accepted = attempt.Accept(ctx.WithTimeout(options.dial_timeout));
  if (!accepted.ok()) {
    attempt.Reset();
    if (far) Untrack(far.get());
    return;
  }
  // The DNS loop works the client's socket directly; closing the tracked connection wakes it.
  const int client_fd = (*accepted)->fd();
  std::unique_ptr<FlowConn> client = StackFlowConn(std::move(*accepted));
  if (Track(client.get())) {
    if (far) {
      CopyStreamBothWays(*client, *far, options.tcp);
    } else {
      siterouting::ServeDnsTcp(ctx, *dns, client_fd);
    }
    Untrack(client.get());
  }
  if (far) Untrack(far.get());
}

bool Engine::Impl::ForwardUdp(netstack::UdpFlowRequest& request) {
  if (!Acquire()) return false;
  const netstack::Endpoint destination = request.destination();
  auto endpoint = request.CreateEndpoint();
  if (!endpoint.ok()) {
    Release();
    return true;
  }
  auto client = StackFlowConn(std::move(*endpoint));
  if (!Track(client.get())) {
    Release();
    return true;
  }
  TaskPool::Shared().Run(
      [this, client = std::shared_ptr<FlowConn>(std::move(client)), destination]() mutable {
        EnterHomeNamespace();
        {
          auto mine = std::move(client);
          HandleUdp(*mine, destination);
        }
        Release();
      });
  return true;
}

void Engine::Impl::HandleUdp(FlowConn& client, netstack::Endpoint destination) {
  const auto address = IpAddress::Parse(destination.address);
  if (address && destination.port == kDnsPort) {
    ServeDns(client);
  } else if (address) {
    auto far = Dial(ctx.WithTimeout(options.dial_timeout), "udp", *address, destination.port);
    if (far.ok() && Track(far->get())) {
      CopyDatagramsBothWays(client, **far, options.udp);
      Untrack(far->get());
    }
  }
  Untrack(&client);
}

// One query at a time, in arrival order. Before the first answer the flow waits 15 seconds for
// a query; once it has answered, only dns_answered_idle: a resolver asking from a new source
// port per lookup would otherwise hold a flow slot per lookup for the full wait.
void Engine::Impl::ServeDns(FlowConn& client) {
  std::vector<std::uint8_t> buffer(kMaxDatagram);
  bool answered = false;
  for (;;) {
    client.SetReadDeadline(Clock::now() + (answered ? Clock::duration(options.dns_answered_idle)
                                                    : Clock::duration(kDnsIdle)));
    auto n = client.Read(buffer);
    if (!n.ok()) return;
    const net::DnsMessage query(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    auto answer = dns->Handle(ctx, query, false);
    std::optional<net::DnsMessage> reply =
        answer.ok() ? std::optional<net::DnsMessage>(std::move(*answer)) : net::DnsFailure(query);
    if (!reply) continue;
    client.SetWriteDeadline(Clock::now() + kDnsWrite);
    if (!client.Write(*reply).ok()) return;
    answered = true;
  }
}

void Engine::Impl::WriteDnsReply(const ip::FlowKey& query_key, const net::DnsMessage& query,
                                 base::Result<net::DnsMessage> answer) {
  const std::optional<net::DnsMessage> reply =
      answer.ok() ? std::optional<net::DnsMessage>(*std::move(answer)) : net::DnsFailure(query);
  if (!reply) return;
  const std::vector<std::uint8_t> packet = DnsReplyPacket(query_key, *reply);
  if (!packet.empty()) (void)WriteLocal(packet);
}

void Engine::Impl::AnswerDns(DnsDatagram query) {
  const siterouting::RoutedQuery routed = dns->Route(query.message);
  switch (routed.route) {
    case siterouting::DnsRoute::kInvalid:
    case siterouting::DnsRoute::kEmpty:
      // Answered from the query alone, here and now.
      return WriteDnsReply(query.key, query.message,
                           dns->Handle(ctx, query.message, routed, false));
    case siterouting::DnsRoute::kTunnel:
      // Out as a packet of its own, answered on the thread that opens the tunnel's answer.
      return tunnel_dns->Ask(
          std::move(query.message), *routed.summary,
          [this, key = query.key](const net::DnsMessage& q, base::Result<net::DnsMessage> answer) {
            WriteDnsReply(key, q, std::move(answer));
          });
    case siterouting::DnsRoute::kDirect:
      // Over a protected socket of its own, sent from here; one thread waits for every answer.
      // A query beyond those already out is dropped, as a full queue drops a datagram, and the
      // client asks again.
      (void)direct_dns->Ask(std::move(query.message), *routed.summary,
                            [this, key = query.key, routed](const net::DnsMessage& q,
                                                            base::Result<net::DnsMessage> answer) {
                              AnswerDirectDns(key, routed, q, std::move(answer));
                            });
      return;
  }
}

void Engine::Impl::AnswerDirectDns(const ip::FlowKey& query_key,
                                   const siterouting::RoutedQuery& routed,
                                   const net::DnsMessage& query,
                                   base::Result<net::DnsMessage> answer) {
  if (!answer.ok()) return WriteDnsReply(query_key, query, std::move(answer));
  if (auto reply = dns->AnswerDirect(query, routed, *std::move(answer))) {
    return WriteDnsReply(query_key, query, *std::move(reply));
  }
  // Truncated: asked again over TCP, which may take seconds, on a task of its own. The waiting
  // thread adds it before Close joins that thread, so Close waits for the task.
  flow_tasks.Add();
  TaskPool::Shared().Run([this, query_key, routed, query] {
    EnterHomeNamespace();
    WriteDnsReply(query_key, query, dns->Handle(ctx.WithTimeout(kDnsQuery), query, routed, true));
    flow_tasks.Done();
  });
}

base::Result<std::unique_ptr<FlowConn>> Engine::Impl::Dial(const base::Context& dial_ctx,
                                                           std::string_view network,
                                                           const IpAddress& address,
                                                           std::uint16_t port) {
  const SocketKind kind = network == "tcp" ? SocketKind::kStream : SocketKind::kDatagram;
  auto through_tunnel = [&](const IpAddress& to) -> base::Result<std::unique_ptr<FlowConn>> {
    auto conn = outbound->Dial(dial_ctx, network, to.ToString(), port);
    if (!conn.ok()) return conn.error();
    return StackFlowConn(std::move(*conn));
  };
  if (!net::IsFake(address)) return through_tunnel(address);
  const std::optional<std::string> domain = mapping->Domain(address);
  if (!domain) return Error("unknown synthetic address");
  // The rules may have changed since the address was handed out: the policy decides now.
  const bool direct = policy.Direct(*domain);
  auto destinations =
      ResolveDestination(dial_ctx, direct ? *physical_resolver : *tunnel_resolver, *domain, port);
  if (!destinations.ok()) return destinations.error();
  Error last("no usable destination");
  for (const auto& [to, to_port] : *destinations) {
    if (direct) {
      auto fd = direct_dial(dial_ctx, network, to, to_port);
      if (fd.ok()) return SocketFlowConn(std::move(*fd), kind);
      last = std::move(fd).error();
    } else {
      auto conn = through_tunnel(to);
      if (conn.ok()) return conn;
      last = std::move(conn).error();
    }
  }
  return last;
}

}  // namespace lumitrove::engine
