// Test-only program: holds an outbound and an inbound stack with a connection between them,
// names their namespaces on standard output and waits to be killed.

#include <unistd.h>

#include <cstdio>
#include <future>
#include <thread>

#include "dataplane/netstack/stack.h"
#include "dataplane/netstack/testing/test_support.h"

int main() {
  using namespace lumitrove::netstack;
  using lumitrove::netstack::testing::Pump;
  auto out = Stack::Create({.mtu = 1420, .addresses = {"10.1.0.2"}});
  auto in = Stack::Create({.mtu = 1420, .addresses = {}, .promiscuous = true});
  if (!out.ok() || !in.ok()) return 1;
  // The detached thread below fills this promise by reference, which holds because main never
  // returns and its locals stay in place.
  std::promise<std::unique_ptr<Conn>> accepted;
  (*in)->SetTcpForwarder(64, [&](TcpAttempt attempt) {
    // Accept waits for the handshake, so it runs on a thread of its own and the forwarder returns
    // at once.
    std::thread([&, a = std::make_shared<TcpAttempt>(std::move(attempt))] {
      auto conn = a->Accept(lumitrove::base::Context());
      if (conn.ok()) accepted.set_value(std::move(*conn));
    }).detach();
  });
  Pump to_in([&](std::span<uint8_t> b, const auto& ctx) { return (*out)->Next(b, ctx); },
             [&](std::span<const uint8_t> p) { return (*in)->Inject(p); });
  Pump to_out([&](std::span<uint8_t> b, const auto& ctx) { return (*in)->Next(b, ctx); },
              [&](std::span<const uint8_t> p) { return (*out)->Inject(p); });
  // Both pumps must already run here, since the handshake's packets cross between the stacks
  // through them.
  auto conn = (*out)->Dial(lumitrove::base::Context(), "tcp", "203.0.113.9", 443);
  if (!conn.ok()) return 1;
  auto server = accepted.get_future().get();
  for (const std::string& ns : lumitrove::netstack::testing::HeldNamespaces())
    std::printf("%s\n", ns.c_str());
  std::printf("ready\n");
  // Output to a pipe is buffered in full, and a killed process never flushes it.
  std::fflush(stdout);
  // pause returns after a handled signal, hence the loop.
  for (;;) ::pause();
}
