#pragma once

// Test-only: kernel hosts on the far side of a stack's TUN device, the packet pumps between
// them, and the leak accounting of a process.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/unique_fd.h"
#include "dataplane/netstack/stack.h"
#include "tests/rigs/rig.h"

namespace lumitrove::netstack::testing {

using PacketSource = std::function<base::Result<size_t>(std::span<uint8_t>, const base::Context&)>;
using PacketSink = std::function<base::Status(std::span<const uint8_t>)>;
// Decides the fate of one packet: call emit for each packet to pass on (none drops it).
using Impairment = std::function<void(std::vector<uint8_t> packet,
                                      const std::function<void(std::span<const uint8_t>)>& emit)>;

// Moves packets from a source to a sink on a thread of its own until destroyed.
class Pump {
 public:
  Pump(PacketSource source, PacketSink sink, Impairment impairment = nullptr);
  ~Pump();

 private:
  base::Context ctx_;
  std::thread thread_;
};

// A network namespace whose kernel talks to a stack through a TUN device, as a user's
// programs (or a server behind the tunnel) would: addresses on the device, default routes
// through it, and packets pumped to and from the stack.
class KernelHost {
 public:
  KernelHost(Stack& stack, const std::vector<std::string>& addresses, int mtu = 1420);
  ~KernelHost();

  const rigs::Netns& netns() const { return netns_; }
  // A socket made inside the host's namespace.
  base::UniqueFd Socket(int family, int type) const;

 private:
  rigs::Netns netns_;
  base::UniqueFd tun_;
  std::unique_ptr<Pump> to_stack_;
  std::unique_ptr<Pump> from_stack_;
};

// Connects within timeout; returns the socket's errno (0 when connected).
int ConnectWithin(int fd, const std::string& address, uint16_t port, int timeout_ms);
// Creates a TCP listener in the host bound to address:port.
base::UniqueFd ListenIn(const KernelHost& host, const std::string& address, uint16_t port);
// Reads exactly n bytes or fails; returns what was read.
std::string ReadExactly(int fd, size_t n, int timeout_ms = 5000);
std::string ReadAll(Conn& conn, size_t limit = 1 << 20);
void WriteAll(int fd, std::string_view data);

// Process-wide descriptor and thread counts, and whether any thread or descriptor of this
// process still refers to the network namespace with this inode.
int OpenDescriptorCount();
int ThreadCount();
// Network namespaces ("net:[inode]") that descriptors of this process refer to.
std::vector<std::string> HeldNamespaces();
// Whether any thread or descriptor of any process refers to the namespace.
bool AnyProcessRefersTo(const std::string& ns);
bool ProcessRefersTo(const std::string& ns);

}  // namespace lumitrove::netstack::testing
