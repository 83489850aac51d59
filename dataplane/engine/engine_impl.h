#pragma once

// The engine's insides, shared by its build and lifecycle (engine.cpp) and its flows
// (engine_flows.cpp).

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dataplane/awg/device.h"
#include "dataplane/engine/direct_dns.h"
#include "dataplane/engine/dns_packets.h"
#include "dataplane/engine/engine.h"
#include "dataplane/engine/flow_conn.h"
#include "dataplane/engine/local_tun.h"
#include "dataplane/engine/mux_tun.h"
#include "dataplane/engine/resolvers.h"
#include "dataplane/engine/tunnel_dns.h"
#include "dataplane/netstack/stack.h"
#include "net/resolver.h"
#include "siterouting/dns_proxy.h"
#include "siterouting/mapping.h"

namespace lumitrove::engine {

// Counts running tasks; Wait returns once none is left.
class WaitGroup {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) zero_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

struct Engine::Impl {
  Impl(base::UniqueFd tun_fd, EngineOptions opts)
      : tun(std::make_unique<LocalTun>(std::move(tun_fd))), options(std::move(opts)) {}

  // Flows (engine_flows.cpp).
  void ForwardTcp(netstack::TcpAttempt attempt);
  bool ForwardUdp(netstack::UdpFlowRequest& request);
  // started: the far side's connection set off by ForwardTcp, if it could be.
  void HandleTcp(netstack::TcpAttempt attempt, std::optional<base::Result<base::UniqueFd>> started);
  void HandleUdp(FlowConn& client, netstack::Endpoint destination);
  base::Result<std::unique_ptr<FlowConn>> Dial(const base::Context& ctx, std::string_view network,
                                               const ip::IpAddress& address, std::uint16_t port);
  bool Acquire();
  void Release();
  bool Track(FlowConn* conn);
  void Untrack(FlowConn* conn);
  // Answers the queries of a UDP flow to port 53.
  void ServeDns(FlowConn& client);
  // Answers one UDP query that the TUN reader took out of its packet, writing the answer back
  // to the local TUN as a packet; the reader goes on at once.
  void AnswerDns(DnsDatagram query);
  void WriteDnsReply(const ip::FlowKey& query_key, const net::DnsMessage& query,
                     base::Result<net::DnsMessage> answer);
  // The physical DNS's answer to a direct query, on the exchange's waiting thread: the reply is
  // made and written at once, unless it was truncated and a task asks over TCP.
  void AnswerDirectDns(const ip::FlowKey& query_key, const siterouting::RoutedQuery& routed,
                       const net::DnsMessage& query, base::Result<net::DnsMessage> answer);

  // Forwarders run inside the inbound stack's private namespace, and a thread they start would
  // stay there: flow tasks move back to the engine's own namespace, where the physical network
  // and its protected sockets are.
  void EnterHomeNamespace() const;

  // Lifecycle (engine.cpp).
  void ReadTun();
  void WriteTun();
  base::Status WriteLocal(std::span<const std::uint8_t> packet);
  void Close();

  base::Context ctx = base::Context().WithCancel();
  base::UniqueFd home_netns;
  std::pair<dev_t, ino_t> home_netns_id{0, 0};  // its device and inode: the namespace's identity
  const std::unique_ptr<LocalTun> tun;
  const EngineOptions options;
  std::shared_ptr<netstack::Stack> inbound;
  std::shared_ptr<netstack::Stack> outbound;
  std::shared_ptr<MuxTun> wire;
  std::unique_ptr<awg::Device> awg;
  std::shared_ptr<awg::Bind> bind;
  std::shared_ptr<siterouting::Mapping> mapping;
  siterouting::Policy policy;
  std::unique_ptr<siterouting::DNSProxy> dns;
  // The packet-level queries' questions to the tunnel's DNS servers, and those for direct names
  // to the physical network's.
  std::unique_ptr<TunnelDnsExchange> tunnel_dns;
  std::unique_ptr<DirectDnsExchange> direct_dns;
  SocketDial direct_dial;  // through the physical network
  std::optional<net::StubResolver> physical_resolver;
  std::optional<net::StubResolver> tunnel_resolver;

  std::once_flag close_once;
  std::thread tun_reader;
  std::thread tun_writer;
  WaitGroup flow_tasks;

  std::mutex flows_mu;
  std::unordered_set<FlowConn*> flows;
  int flow_slots = kMaxFlows;  // free slots
  bool closed = false;
  std::atomic<bool> read_error{false};
};

}  // namespace lumitrove::engine
