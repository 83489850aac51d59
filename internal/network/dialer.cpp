/*
 * Opens a non-blocking TCP or UDP socket, lets an optional control hook act on it, and connects it
 * under two limits: the caller's context and the connect timeout. PhysicalDialOptions supplies a
 * hook that hands the socket to a Physical. The descriptor is held by a UniqueFd throughout, so an
 * early return closes it.
 */
#include "internal/network/dialer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "internal/base/wait.h"

namespace lumitrove::network {

DialOptions PhysicalDialOptions(const Physical& physical) {
  DialOptions options;
  // Physical is captured by copy, so the options may outlive the argument.
  options.control = [physical](std::string_view network, int fd) {
    return physical.Control(network, fd);
  };
  return options;
}

base::Result<base::UniqueFd> Dial(const base::Context& ctx, std::string_view network,
                                  const IpAddress& address, std::uint16_t port,
                                  const DialOptions& options) {
  const bool tcp = network == "tcp";
  if (!tcp && network != "udp") return base::Error("unsupported network " + QuoteText(network));
  if (ctx.Done()) return ctx.Err();
  const int family = address.is_v4() ? AF_INET : AF_INET6;
  base::UniqueFd fd(
      socket(family, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return base::Error::FromErrno("socket", errno);
  // The hook runs before connect, while the socket can still be set up for its route. It gets the
  // network with the address family added, such as "tcp4" or "udp6", and its error ends the dial.
  if (options.control) {
    std::string full(network);
    full += address.is_v4() ? '4' : '6';
    if (base::Status s = options.control(full, fd.get()); !s.ok()) return std::move(s).error();
  }
  if (tcp && options.keep_alive.count() > 0) {
    int on = 1;
    int seconds = static_cast<int>(options.keep_alive.count());
    setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds));
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds));
  }

  sockaddr_storage storage;
  socklen_t length = address.ToSockaddr(port, &storage);
  // Appended piece by piece: g++ 12 at -O3 misreads the temporaries of "[" + text + "]" as an
  // overlapping copy (-Wrestrict).
  std::string target;
  if (address.is_v6()) {
    target.append("[").append(address.ToString()).append("]");
  } else {
    target.append(address.ToString());
  }
  target.append(":").append(std::to_string(port));
  // For UDP this only fixes the peer and sends nothing. A non-blocking TCP connect normally
  // reports EINPROGRESS and is finished below.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0) return fd;
  if (errno != EINPROGRESS) return base::Error::FromErrno("dial " + target, errno);

  base::Context connecting = ctx.WithTimeout(options.connect_timeout);
  if (base::Status s = base::WaitWritable(fd.get(), connecting); !s.ok()) {
    // The derived context also ends with the caller's, so the caller's is checked first to report
    // its own error rather than a connect timeout.
    if (ctx.Done()) return ctx.Err();
    return base::Error("dial " + target + ": connect timed out");
  }
  // A socket becomes writable when the connect fails too; SO_ERROR tells the two apart.
  int error = 0;
  socklen_t error_length = sizeof(error);
  getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &error_length);
  if (error != 0) return base::Error::FromErrno("dial " + target, error);
  return fd;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast keeps bytes from 0x80 up, and so UTF-8 text, out of this branch where char is
        // signed. Byte 0x01 becomes \x01: four characters and the final null fill the buffer.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[5];
          std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace lumitrove::network
