/*
 * Adds addresses, default routes and mark-based rules by sending rtnetlink messages to the kernel.
 * Each public function gives Request() a lambda that appends its own header and attributes;
 * Request() opens a socket, sends the message and turns the kernel's reply into a status. No
 * socket outlives a call, so a request acts on the network namespace of the calling thread.
 */
#include "dataplane/netstack/netlink.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace lumitrove::netstack::detail {
namespace {

using base::Error;
using base::Status;

struct SocketCloser {
  void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

// Sends one request built by `fill` and waits for the kernel's acknowledgement.
template <typename Fill>
Status Request(const char* what, uint16_t type, Fill fill) {
  std::unique_ptr<mnl_socket, SocketCloser> nl(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
  if (!nl) return Error::FromErrno(what, errno);
  if (mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) return Error::FromErrno(what, errno);
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* header = mnl_nlmsg_put_header(buffer.data());
  header->nlmsg_type = type;
  // NLM_F_ACK makes the kernel answer success too, which the receive below waits for. NLM_F_EXCL
  // turns an entry that already exists into an error instead of replacing it.
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  header->nlmsg_seq = 1;
  fill(header);
  if (mnl_socket_sendto(nl.get(), header, header->nlmsg_len) < 0) {
    return Error::FromErrno(what, errno);
  }
  const ssize_t n = mnl_socket_recvfrom(nl.get(), buffer.data(), buffer.size());
  if (n < 0) return Error::FromErrno(what, errno);
  // A kernel refusal arrives as a message, not as a failed receive; mnl_cb_run checks it against
  // sequence 1 and our port, then puts its code in errno.
  if (mnl_cb_run(buffer.data(), n, 1, mnl_socket_get_portid(nl.get()), nullptr, nullptr) < 0) {
    return Error::FromErrno(what, errno);
  }
  return base::Ok();
}

}  // namespace

Status AddHostAddress(int ifindex, int family, std::span<const uint8_t> address) {
  return Request("add address", RTM_NEWADDR, [&](nlmsghdr* header) {
    auto* msg = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
    msg->ifa_family = static_cast<uint8_t>(family);
    // The prefix covers the whole address: 4 bytes give 32, 16 bytes give 128.
    msg->ifa_prefixlen = static_cast<uint8_t>(address.size() * 8);
    msg->ifa_flags = IFA_F_NODAD;
    msg->ifa_scope = RT_SCOPE_UNIVERSE;
    msg->ifa_index = static_cast<unsigned>(ifindex);
    mnl_attr_put(header, IFA_LOCAL, address.size(), address.data());
    mnl_attr_put(header, IFA_ADDRESS, address.size(), address.data());
    mnl_attr_put_u32(header, IFA_FLAGS, IFA_F_NODAD);
  });
}

Status AddDefaultRoute(int family, uint32_t table, uint8_t type, int ifindex) {
  return Request("add route", RTM_NEWROUTE, [&](nlmsghdr* header) {
    auto* msg = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
    msg->rtm_family = static_cast<uint8_t>(family);
    msg->rtm_dst_len = 0;
    // This field has only 8 bits, so the table number travels in the 32-bit RTA_TABLE attribute.
    msg->rtm_table = RT_TABLE_UNSPEC;
    msg->rtm_protocol = RTPROT_STATIC;
    msg->rtm_scope = type == RTN_LOCAL ? RT_SCOPE_HOST : RT_SCOPE_LINK;
    msg->rtm_type = type;
    mnl_attr_put_u32(header, RTA_TABLE, table);
    mnl_attr_put_u32(header, RTA_OIF, static_cast<uint32_t>(ifindex));
  });
}

Status AddFwmarkRule(int family, uint32_t mark, uint32_t table) {
  return Request("add rule", RTM_NEWRULE, [&](nlmsghdr* header) {
    auto* msg =
        static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(header, sizeof(fib_rule_hdr)));
    msg->family = static_cast<uint8_t>(family);
    msg->table = RT_TABLE_UNSPEC;
    msg->action = FR_ACT_TO_TBL;
    mnl_attr_put_u32(header, FRA_FWMARK, mark);
    mnl_attr_put_u32(header, FRA_TABLE, table);
    // Lower numbers are tried first, so marked packets consult this table before the main one,
    // whose rule sits at 32766.
    mnl_attr_put_u32(header, FRA_PRIORITY, 100);
  });
}

}  // namespace lumitrove::netstack::detail
