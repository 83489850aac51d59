#include "dataplane/netstack/namespace_setup.h"

#include <fcntl.h>
#include <net/if.h>
// net/if.h first: the kernel's headers then leave out what it already defines.
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/child_process.h"
#include "dataplane/netstack/netlink.h"
#include "dataplane/netstack/socket_address.h"
#include "dataplane/netstack/stack.h"
#include "ip/tun_open.h"

namespace lumitrove::netstack::detail {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::UniqueFd;

constexpr uint32_t kTransparentMark = 1;
constexpr uint32_t kTransparentTable = 100;
// The stack's TCP buffer ranges: minimum, default, maximum. A flow's window is capped by the
// maximum, and the far side of the outbound stack is a tunnel away: at 256 KiB one flow could
// not pass about 100 MB/s over a round trip of 2 ms, which a loaded machine reaches.
constexpr char kTcpBuffers[] = "4096 131072 4194304";
// Packets the device holds for Next() before it drops them. The kernel's TCP fills a queue of
// 512 with a few dozen flows and then loses packets to it (a third of the throughput at 64
// flows); a few thousand keeps those flows loss-free.
constexpr int kDeviceQueue = 4096;
// Loading a few rules takes nft milliseconds; a child that hangs must not hold the stack up.
constexpr std::chrono::seconds kNftWithin{10};

Status WriteSysctl(const std::string& key, const std::string& value) {
  const std::string path = "/proc/sys/net/" + key;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return Error::FromErrno("open " + path, errno);
  if (::write(fd.get(), value.data(), value.size()) != static_cast<ssize_t>(value.size())) {
    return Error::FromErrno("write " + path, errno);
  }
  return base::Ok();
}

Status SetSysctls(const std::vector<std::pair<std::string, std::string>>& settings) {
  for (const auto& [key, value] : settings) {
    if (Status status = WriteSysctl(key, value); !status.ok()) return status;
  }
  return base::Ok();
}

Status SetLink(const char* name, int mtu) {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return Error::FromErrno("socket", errno);
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (mtu > 0) {
    request.ifr_mtu = mtu;
    if (::ioctl(sock.get(), SIOCSIFMTU, &request) != 0) return Error::FromErrno("set mtu", errno);
    request.ifr_qlen = kDeviceQueue;
    if (::ioctl(sock.get(), SIOCSIFTXQLEN, &request) != 0) {
      return Error::FromErrno("set queue length", errno);
    }
  }
  if (::ioctl(sock.get(), SIOCGIFFLAGS, &request) != 0) return Error::FromErrno("get flags", errno);
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(sock.get(), SIOCSIFFLAGS, &request) != 0) {
    return Error::FromErrno(std::string("set ") + name + " up", errno);
  }
  return base::Ok();
}

// Runs `nft -f -` with the ruleset on its standard input; the child starts from the calling
// thread and so enters its namespace.
Status RunNft(const std::string& ruleset) {
  base::ChildOptions options;
  options.argv = {"nft", "-f", "-"};
  options.search_path = true;
  options.input = ruleset;
  // Services write no log of their own (no sinks: the child's output goes to /dev/null), and
  // nft's complaints become the returned error.
  Result<base::ChildExit> exit =
      base::RunChild(base::Context().WithTimeout(kNftWithin), std::move(options));
  if (!exit.ok() || !exit->Succeeded()) {
    return Error("nft refused the transparent delivery rules");
  }
  return base::Ok();
}

}  // namespace

Result<Interface> SetUpInterface(const InterfaceSettings& settings) {
  const bool ipv6 = settings.mtu >= 1280;
  Status status = SetSysctls({
      {"ipv4/conf/all/rp_filter", "0"},
      {"ipv4/conf/default/rp_filter", "0"},
      {"ipv6/conf/all/accept_dad", "0"},
      {"ipv6/conf/default/accept_dad", "0"},
      {"ipv4/tcp_rmem", kTcpBuffers},
      {"ipv4/tcp_wmem", kTcpBuffers},
      {"ipv4/ip_local_port_range", "32768 " + std::to_string(kEphemeralPortsLast)},
  });
  if (!status.ok()) return status.error();
  if (Status up = SetLink("lo", 0); !up.ok()) return up.error();

  auto tun = ip::OpenTun(kTunName, {.nonblocking = true, .frames = settings.segmentation_offload});
  if (!tun.ok()) return tun.error();
  const std::string conf = std::string("ipv6/conf/") + kTunName + "/";
  // No link-local address, so the device sends no router or neighbour solicitations of its own.
  status = SetSysctls({
      {std::string("ipv4/conf/") + kTunName + "/rp_filter", "0"},
      {conf + "addr_gen_mode", "1"},
      {conf + "accept_dad", "0"},
      {conf + "accept_ra", "0"},
      {conf + "router_solicitations", "0"},
  });
  if (!status.ok()) return status.error();
  if (Status up = SetLink(kTunName, settings.mtu); !up.ok()) return up.error();

  Interface out;
  out.tun = std::move(*tun);
  out.index = static_cast<int>(::if_nametoindex(kTunName));
  if (out.index == 0) return Error::FromErrno("interface index", errno);
  for (const std::string& text : settings.addresses) {
    auto address = ParseAddressBytes(text);
    if (!address) return Error("invalid address " + text);
    if (address->first == 6 && !ipv6) return Error("IPv6 requires MTU 1280");
    const size_t length = address->first == 4 ? 4 : 16;
    status = AddHostAddress(out.index, address->first == 4 ? AF_INET : AF_INET6,
                            std::span(address->second.data(), length));
    if (!status.ok()) return status.error();
  }
  if (status = AddDefaultRoute(AF_INET, kMainTable, RTN_UNICAST, out.index); !status.ok()) {
    return status.error();
  }
  if (ipv6) {
    if (status = AddDefaultRoute(AF_INET6, kMainTable, RTN_UNICAST, out.index); !status.ok()) {
      return status.error();
    }
  }
  return out;
}

Result<UniqueFd> OpenTransparentListener(int family) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Error::FromErrno("listener socket", errno);
  const int one = 1;
  const bool v4 = family == AF_INET;
  if (::setsockopt(fd.get(), v4 ? SOL_IP : SOL_IPV6, v4 ? IP_TRANSPARENT : IPV6_TRANSPARENT, &one,
                   sizeof one) != 0) {
    return Error::FromErrno("transparent listener", errno);
  }
  if (!v4 && ::setsockopt(fd.get(), SOL_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
    return Error::FromErrno("ipv6-only listener", errno);
  }
  auto address = ParseSocketAddress(v4 ? "127.0.0.1" : "::1", 0);
  if (::bind(fd.get(), address->get(), address->length) != 0) {
    return Error::FromErrno("bind listener", errno);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return Error::FromErrno("listen", errno);
  return fd;
}

Status SetUpTransparentDelivery(uint16_t port4, uint16_t port6) {
  const std::pair<int, uint16_t> families[] = {{AF_INET, port4}, {AF_INET6, port6}};
  for (const auto& [family, port] : families) {
    if (port == 0) continue;
    if (Status s = AddFwmarkRule(family, kTransparentMark, kTransparentTable); !s.ok()) return s;
    const int lo = static_cast<int>(::if_nametoindex("lo"));
    if (Status s = AddDefaultRoute(family, kTransparentTable, RTN_LOCAL, lo); !s.ok()) return s;
  }
  // tproxy first looks for an existing socket of the packet's own 4-tuple (accepted TCP
  // connections, connected UDP flow sockets) and only then for the listener. UDP has no
  // listener: a datagram of no known flow finds no socket and is dropped.
  std::string rules = std::string("table inet lumitrove {\n chain prerouting {\n") +
                      "  type filter hook prerouting priority mangle; policy accept;\n";
  const std::string in = std::string("  iifname \"") + kTunName + "\" ";
  if (port4 != 0) {
    const std::string to = " tproxy ip to 127.0.0.1:" + std::to_string(port4) + " meta mark set " +
                           std::to_string(kTransparentMark) + " accept\n";
    rules += in + "meta nfproto ipv4 meta l4proto tcp" + to;
    rules += in + "meta nfproto ipv4 meta l4proto udp" + to;
  }
  if (port6 != 0) {
    const std::string to = " tproxy ip6 to [::1]:" + std::to_string(port6) + " meta mark set " +
                           std::to_string(kTransparentMark) + " accept\n";
    rules += in + "meta nfproto ipv6 meta l4proto tcp" + to;
    rules += in + "meta nfproto ipv6 meta l4proto udp" + to;
  }
  rules += " }\n}\n";
  return RunNft(rules);
}

}  // namespace lumitrove::netstack::detail
